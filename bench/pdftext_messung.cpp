// The measuring tool of bench/pdftext.sh (no Google Benchmark: the anchors
// are other programs run over the same files by the script).
//   pdftext_messung erzeugen DIR   1,000 invoice PDFs (half of 1, half of 4
//                                  pages, each with its CII XML attached) in
//                                  DIR/pdf and 10,000 XRechnung documents
//                                  (CII and UBL) in DIR/xml
//   pdftext_messung text DIR       PDFText over DIR/pdf
//   pdftext_messung anhang DIR     ExtractZugferdAlle over DIR/pdf
//   pdftext_messung xml DIR        ParseXRechnungXML over DIR/xml (files read)
//   pdftext_messung zeigen FILE    the text layer of one file
// The timed modes print "<files> <seconds>" and fail on a file that does
// not give what it should.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "betriebe/erkennung/pdftext.h"
#include "betriebe/erkennung/xrechnung_reader.h"
#include "betriebe/erkennung/zugferd_extract.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "pdfa/pdfa.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"

namespace fs = std::filesystem;
using namespace kh;

namespace {

void schreiben(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f.write(s.data(), std::streamsize(s.size()));
}

std::string lesen(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<fs::path> dateien(const fs::path& dir) {
  std::vector<fs::path> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

std::string rechnungsPDF(int seiten, int nr) {
  pdfgen::Dokument d;
  d.AddFont("Sans", "", schriften::Datei("LiberationSans", "Regular"));
  d.SetFont("Sans", "", 10);
  for (int s = 1; s <= seiten; ++s) {
    d.AddPage();
    d.Cell(0, 6, "Tischlerei Holzwurm GmbH · Werkstattweg 3 · 10115 Berlin", "", 1);
    d.Cell(0, 6, "Rechnung Nr. RE-2026-" + std::to_string(nr) + "   Datum 02.03.2026   Seite " + std::to_string(s), "", 1);
    for (int z = 1; z <= 25; ++z) {
      d.Cell(15, 6, std::to_string(z), "", 0, "R");
      d.Cell(90, 6, "Eichenbrett geölt, Länge " + std::to_string(z * 10) + " cm");
      d.Cell(25, 6, std::to_string(z) + " Stk.", "", 0, "R");
      d.Cell(30, 6, std::to_string(z * 12) + ",50 €", "", 1, "R");
    }
    d.Cell(0, 6, "Zahlbar bis 16.03.2026 ohne Abzug – IBAN DE02 1203 0000 0000 2020 51", "", 1);
  }
  return d.Output();
}

int erzeugen(const fs::path& dir) {
  fs::create_directories(dir / "pdf");
  fs::create_directories(dir / "xml");
  auto r = erechnung::testbasis::rechnung();
  const auto v = erechnung::testbasis::verkaeufer();
  const auto k = erechnung::testbasis::kaeufer();
  pdfa::Angaben a;
  a.Titel = "Rechnung";
  for (int i = 0; i < 1000; ++i) {
    r.DocumentNumber = "RE-2026-" + std::to_string(i);
    const std::string xml = erechnung::GenerateXRechnungCII(r, v, k, "Hauptstraße 12a");
    char name[32];
    std::snprintf(name, sizeof name, "r%04d.pdf", i);
    schreiben(dir / "pdf" / name, pdfa::PDFA3(rechnungsPDF(i % 2 ? 4 : 1, i), xml, {}, a));
  }
  for (int i = 0; i < 10000; ++i) {
    r.DocumentNumber = "RE-2026-" + std::to_string(i);
    char name[32];
    std::snprintf(name, sizeof name, "x%05d.xml", i);
    schreiben(dir / "xml" / name, i % 2 ? erechnung::GenerateXRechnungUBL(r, v, k, "Hauptstraße 12a")
                                        : erechnung::GenerateXRechnungCII(r, v, k, "Hauptstraße 12a"));
  }
  return 0;
}

template <class F>
int messen(const std::vector<fs::path>& liste, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& p : liste)
    if (!f(p)) {
      std::fprintf(stderr, "falsches Ergebnis: %s\n", p.c_str());
      return 1;
    }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%zu %.4f\n", liste.size(), s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "aufruf: %s erzeugen|text|anhang|xml DIR | zeigen FILE\n", argv[0]);
    return 2;
  }
  const std::string modus = argv[1];
  const fs::path dir = argv[2];
  try {
    if (modus == "erzeugen") return erzeugen(dir);
    if (modus == "zeigen") {
      std::fputs(betriebe::PDFText(dir.string()).c_str(), stdout);
      return 0;
    }
    if (modus == "text")
      return messen(dateien(dir / "pdf"), [](const fs::path& p) {
        return betriebe::PDFText(p.string()).find("Seite 1") != std::string::npos;
      });
    if (modus == "anhang")
      return messen(dateien(dir / "pdf"), [](const fs::path& p) {
        auto alle = betriebe::ExtractZugferdAlle(p.string());
        return alle.size() == 1 && alle[0].Filename == "xrechnung.xml";
      });
    if (modus == "xml")
      return messen(dateien(dir / "xml"), [](const fs::path& p) {
        return betriebe::ParseXRechnungXML(lesen(p)).TotalGross > 0;
      });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "unbekannter Modus %s\n", modus.c_str());
  return 2;
}

// Text layer and embedded e-invoices of real PDFs: pdfgen invoices compared
// with poppler's pdftotext and pdfdetach, attachments added by qpdf.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <sstream>

#include "betriebe/erkennung/pdftext.h"
#include "betriebe/erkennung/zugferd_extract.h"
#include "common/strings.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "pdfa/pdfa.h"
#include "pdfgen/pdfgen.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace kh::betriebe {
namespace {

std::string ausfuehren(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}

std::string rechnungsPDF(int seiten) {
  pdfgen::Dokument d;
  d.AddFont("Sans", "", schriften::Datei("LiberationSans", "Regular"));
  d.SetFont("Sans", "", 11);
  for (int s = 1; s <= seiten; ++s) {
    d.AddPage();
    d.Cell(0, 6, "Tischlerei Holzwurm GmbH · Werkstattweg 3 · 10115 Berlin", "", 1);
    d.Cell(0, 6, "Rechnung Nr. RE-2026-0017   Datum 02.03.2026   Seite " + std::to_string(s), "", 1);
    d.Cell(60, 6, "Eichentisch (Wildeiche, geölt)");
    d.Cell(30, 6, "1.200,00 €", "", 1, "R");
    d.Cell(60, 6, "Überweisung fällig bis 16.03.2026 – ÄÖÜ äöü ß", "", 1);
  }
  return d.Output();
}

// Words per line, as pdftotext -layout gives them.
std::vector<std::vector<std::string>> woerter(const std::string& text) {
  std::vector<std::vector<std::string>> z;
  for (const auto& zeile : split(text, '\n')) {
    std::vector<std::string> w;
    std::istringstream in(zeile);
    std::string x;
    while (in >> x) w.push_back(x);
    if (!w.empty()) z.push_back(w);
  }
  return z;
}

TEST(PDFText, WieDerPopplerText) {
  testutil::TempDir d;
  std::string pfad = d.file("r.pdf");
  testutil::writeFile(pfad, rechnungsPDF(6));
  std::string unser = PDFText(pfad);
  std::string poppler = ausfuehren("pdftotext -layout -f 1 -l 4 " + pfad + " -");
  ASSERT_FALSE(poppler.empty());
  EXPECT_EQ(woerter(unser), woerter(poppler));
  EXPECT_NE(unser.find("Seite 4"), std::string::npos);
  EXPECT_EQ(unser.find("Seite 5"), std::string::npos);
  EXPECT_EQ(unser.back(), '\n');
}

TEST(PDFText, GroesseUndFehler) {
  testutil::TempDir d;
  std::string gross = d.file("g.pdf");
  testutil::writeFile(gross, std::string(size_t(PDFTextMaxBytes) + 1, ' '));
  try {
    PDFText(gross);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Datei zu groß für die Textauswertung");
  }
  testutil::writeFile(gross, "kein pdf");
  EXPECT_THROW(PDFText(gross), Error);
}

TEST(PDFText, Zeilenregeln) {
  auto g = [](std::string s, double x, double y, double fs = 10, double w = 5) { return pdfGlyphe{std::move(s), x, y, w, fs}; };
  // gaps of 2 (nothing), 18 (one blank), 21 (three blanks) at size 10
  EXPECT_EQ(textZeilen({g("a", 0, 100), g("b", 7, 100), g("c", 30, 100), g("d", 56, 100)}),
            (std::vector<std::string>{"ab c   d"}));
  // right to left in the stream, left to right out; a superscript joins its line
  EXPECT_EQ(textZeilen({g("z", 50, 100), g("y", 44, 100), g("2", 56, 102), g("u", 0, 50)}),
            (std::vector<std::string>{"yz2", "u"}));
}

TEST(ZugferdExtrakt, PDFA3UndDreiAnhaenge) {
  testutil::TempDir d;
  auto r = erechnung::testbasis::rechnung();
  std::string xml = erechnung::GenerateXRechnungCII(r, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(),
                                                    "Hauptstraße 12a");
  pdfa::Angaben a;
  a.Titel = "Rechnung";
  std::string pdf = pdfa::PDFA3(rechnungsPDF(1), xml, {}, a);
  testutil::writeFile(d.file("z.pdf"), pdf);
  auto e = ExtractZugferd(d.file("z.pdf"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Filename, "xrechnung.xml");
  EXPECT_EQ(e->XML, xml);

  // Three XMLs attached by qpdf, one of them twice: what pdfdetach saves, once each.
  std::string ubl = erechnung::GenerateXRechnungUBL(r, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(), "x");
  testutil::writeFile(d.file("b.xml"), ubl);
  testutil::writeFile(d.file("c.xml"), xml);
  testutil::writeFile(d.file("plain.pdf"), rechnungsPDF(1));
  ausfuehren("qpdf " + d.file("plain.pdf") + " --add-attachment " + d.file("b.xml") + " --key=b.xml -- --add-attachment " +
             d.file("c.xml") + " --key=c.xml -- " + d.file("drei.pdf"));
  auto alle = ExtractZugferdAlle(d.file("drei.pdf"));
  ASSERT_EQ(alle.size(), 2u);
  EXPECT_EQ(alle[0].Filename, "b.xml");
  EXPECT_EQ(alle[0].XML, ubl);
  EXPECT_EQ(alle[1].Filename, "c.xml");
  std::filesystem::create_directory(d.file("det"));
  ausfuehren("pdfdetach -saveall -o " + d.file("det") + " " + d.file("drei.pdf"));
  EXPECT_EQ(testutil::readFile(d.file("det/b.xml")), alle[0].XML);
  EXPECT_EQ(testutil::readFile(d.file("det/c.xml")), alle[1].XML);

  // A byte-order mark hides the declaration; no file at all is an error.
  testutil::writeFile(d.file("bom.xml"), "\xEF\xBB\xBF" + xml);
  ausfuehren("qpdf " + d.file("plain.pdf") + " --add-attachment " + d.file("bom.xml") + " -- " + d.file("bom.pdf"));
  EXPECT_TRUE(ExtractZugferdAlle(d.file("bom.pdf")).empty());
  EXPECT_THROW(ExtractZugferdAlle(d.file("fehlt.pdf")), Error);
}

// Raw DEFLATE of text, ended (Z_FINISH) or left open at a byte boundary.
std::string rohDeflate(const std::string& text, bool ende) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(uLong(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, ende ? Z_FINISH : Z_FULL_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(ZugferdExtrakt, EinBudgetFuerDieDatei) {
  // 500 different invoice XMLs of 100 MiB each, from about 50 MB of file:
  // one budget of 160 MiB covers the whole file, so only the first is read.
  std::string rumpf = rohDeflate(std::string(100 << 20, ' '), true);
  std::string pdf = "%PDF-1.7\n";
  for (int i = 1; i <= 500; ++i)
    pdf += std::to_string(i) + " 0 obj\n<< /Filter /FlateDecode >>\nstream\n" +
           rohDeflate("<?xml version=\"1.0\"?><rsm:CrossIndustryInvoice n=\"" + std::to_string(i) + "\">", false) +
           rumpf + "\nendstream\nendobj\n";
  testutil::TempDir d;
  testutil::writeFile(d.file("b.pdf"), pdf);
  pdf.clear();
  auto alle = ExtractZugferdAlle(d.file("b.pdf"));
  ASSERT_EQ(alle.size(), 1u);
  EXPECT_EQ(alle[0].XML.size(), (100u << 20) + 53);
}

}  // namespace
}  // namespace kh::betriebe

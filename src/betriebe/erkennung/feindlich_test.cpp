// Hostile files from strangers through the entry points that read them:
// each ends in an error or a bounded result, in a child process whose peak
// memory stays under 512 MiB and that ends in time. The figures are printed
// for the benchmark note ("feindlich <Fall>: <MiB> MiB, <s> s").
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>

#include "betriebe/erkennung/pdftext.h"
#include "betriebe/erkennung/quittungen.h"
#include "betriebe/erkennung/zugferd_extract.h"
#include "bilder/bilder.h"
#include "bilder/testbilder.h"
#include "pdfgen/testhilfe.h"
#include "pdfreader/pdfreader.h"
#include "pdfreader/pdfreader_testbasis.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"

namespace kh::betriebe {
namespace {

using pdfreader::testbasis::flateNullen;
using pdfreader::testbasis::ImStrom;
using pdfreader::testbasis::objektStrom;
using pdfreader::testbasis::pdfAus;
using pdfreader::testbasis::xrefStromPdf;

const std::string Katalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string Seiten = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string Seite =
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>";
const std::string Helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// A stream object body with the bytes flate-compressed (or already compressed).
std::string strom(const std::string& daten, bool roh = false) {
  std::string z = roh ? daten : pdfgen::testhilfe::deflate(daten);
  return "<< /Length " + std::to_string(z.size()) + " /Filter /FlateDecode >>\nstream\n" + z + "\nendstream";
}

// One page showing content with font F1 (object 5); further objects from 6 on.
std::string seite(const std::string& inhalt, const std::string& schrift = Helvetica,
                  const std::vector<std::string>& mehr = {}) {
  std::vector<std::string> o{Katalog, Seiten, Seite, inhalt, schrift};
  o.insert(o.end(), mehr.begin(), mehr.end());
  return pdfAus(o);
}

// A Type0 font (Identity-H) whose descendant's W array is object 6.
const std::string Type0 =
    "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
    "/Subtype /CIDFontType2 /BaseFont /X /DW 500 /W 6 0 R >>] /ToUnicode 7 0 R >>";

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

std::string wiederholt(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

std::string pdfTextBericht(const std::string& pfad) {
  std::string t = PDFText(pfad);
  return "Text " + std::to_string(t.size());
}

TEST(Feindlich, BeschraenktImKindprozess) {
  testutil::TempDir d;
  struct Fall {
    std::string name;
    std::function<std::string(const std::string&)> lauf;
    std::string erwartet;  // the start of the child's report
  };
  auto text = [](const std::string& p) { return pdfTextBericht(p); };
  auto xml = [](const std::string& p) { return "XML " + std::to_string(ExtractZugferdAlle(p).size()); };
  // The files go to disk at once, so that the parent stays small for the
  // children it forks.
  std::vector<Fall> faelle;
  auto dazu = [&](std::string name, const std::string& datei, std::function<std::string(const std::string&)> lauf,
                  std::string erwartet) {
    testutil::writeFile(d.file(name + ".pdf"), datei);
    faelle.push_back({std::move(name), std::move(lauf), std::move(erwartet)});
  };

  // 1 GiB of zeros from about 1 MB: the stream stops at its cap.
  {
    std::string bombe = seite(strom(flateNullen(1024), true));
    dazu("flate-1GiB-text", bombe, text, "Text 0");
    dazu("flate-1GiB-xml", bombe, xml, "XML 0");
  }

  // 500 different invoice XMLs of 100 MiB each, from about 50 MB of file:
  // one budget of 160 MiB covers the whole file, so only the first is read.
  {
    std::string rumpf = rohDeflate(std::string(100 << 20, ' '), true);
    std::string pdf = "%PDF-1.7\n";
    for (int i = 1; i <= 500; ++i)
      pdf += std::to_string(i) + " 0 obj\n<< /Filter /FlateDecode >>\nstream\n" +
             rohDeflate("<?xml version=\"1.0\"?><rsm:CrossIndustryInvoice n=\"" + std::to_string(i) + "\">", false) +
             rumpf + "\nendstream\nendobj\n";
    dazu("xml-500x100MiB", std::move(pdf),
                      [](const std::string& p) {
                        auto alle = ExtractZugferdAlle(p);
                        return "XML " + std::to_string(alle.size()) + " " +
                               std::to_string(alle.empty() ? 0 : alle[0].XML.size());
                      },
                      "XML 1 " + std::to_string((100u << 20) + 53));
  }

  // Endless walks.
  dazu("seitenbaum-schleife",
                    pdfAus({Katalog, "<< /Type /Pages /Kids [2 0 R] /Count 3 >>"}), text, "Ausnahme: PDF nicht lesbar: malformed PDF");
  dazu("parent-schleife",
                    pdfAus({Katalog, Seiten, "<< /Type /Page /Parent 3 0 R /Contents 4 0 R >>", strom("BT ET")}), text,
                    "Ausnahme: PDF nicht lesbar: malformed PDF");
  dazu("outline-schleife",
                    pdfAus({"<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>", Seiten,
                            "<< /First 4 0 R >>", "<< /Title (a) /Next 4 0 R >>"}),
                    [](const std::string& p) {
                      auto r = pdfreader::NewReader(pdfreader::FileSource(p), int64_t(std::filesystem::file_size(p)));
                      return std::to_string(r->Outline().Child.size());
                    },
                    "Ausnahme: malformed PDF: outline loops");
  // The page tree lives in object streams that lead back to each other.
  dazu("objektstrom-zyklus",
                    xrefStromPdf({{1, Katalog}}, {{2, 4, 0}, {3, 4, 1}, {4, 5, 0}, {5, 4, 1}}), text,
                    "Text 0");

  // 10⁶ width ranges of 65,536 codes each, and 10⁶ bfranges, from an object stream.
  {
    std::string w = "[" + wiederholt("0 65535 500 ", 1000000) + "]";
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1000000 beginbfrange\n" +
                       wiederholt("<0000> <FFFF> <0041>\n", 1000000) + "endbfrange endcmap end end";
    dazu("breitenbereiche",
                      xrefStromPdf({{1, Katalog}, {2, Seiten}, {3, Seite},
                                    {4, strom("BT /F1 10 Tf 72 700 Td <00010002> Tj ET")},
                                    {5, Type0}, {7, strom(cmap)},
                                    {8, objektStrom({{6, w}})}},
                                   {{6, 8, 0}}),
                      text, "Text");
  }

  // 10⁷ glyphs in one stream, with text and without (codes no CMap maps).
  dazu("glyphen-1e7", seite(strom("BT /F1 10 Tf 72 700 Td (" + std::string(10000000, 'a') + ") Tj ET")), text,
                    "Text");
  dazu("glyphen-1e7-ohne-text",
                    seite(strom("BT /F1 10 Tf 72 700 Td <" + wiederholt("FFFF", 5000000) + "> Tj ET"), Type0,
                          {"[0 [500]]", strom("begincmap 1 beginbfchar <0001> <0041> endbfchar endcmap")}),
                    text, "Text 0");
  // A content stream of 64 MiB numbers and nothing else, and of "q" alone.
  dazu("operanden", seite(strom(wiederholt("0 ", 32 << 20))), text, "Text 0");
  dazu("q-ohne-Q", seite(strom(wiederholt("q ", 32 << 20))), text, "Text 0");

  // Cross-reference sizes.
  dazu("xref-size-2hoch31", xrefStromPdf({{1, Katalog}}, {}, 2147483648LL), text,
                    "Ausnahme: malformed PDF: xref stream lists more than");
  {
    std::string t = pdfAus({Katalog, Seiten});
    t.replace(t.find("trailer"), 7, "8388607 1\n0000000009 00000 n \ntrailer");
    t.replace(t.find("/Size 3"), 7, "/Size 2147483648");
    dazu("xref-hoechste-nummer", t, text, "Text 0");
  }

  // A PNG whose header declares 60,000 × 60,000 pixels.
  const std::string png = bilder::testbilder::pngKopf(60000, 60000);

  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string pfad = d.file(f.name + ".pdf");
    auto e = testutil::imKind([&] { return f.lauf(pfad); }, std::chrono::seconds(120));
    std::printf("feindlich %s: %.1f MiB, %.2f s: %s\n", f.name.c_str(), e.spitzeMiB(), e.sekunden,
                e.bericht.substr(0, 120).c_str());
    EXPECT_TRUE(e.beendet);
    EXPECT_EQ(e.exitCode, 0);
    EXPECT_LT(e.spitzeMiB(), 512);
    EXPECT_EQ(e.bericht.rfind(f.erwartet, 0), 0u) << e.bericht;
    std::filesystem::remove(pfad);
  }
  auto e = testutil::imKind(
      [&] {
        auto b = QuittungBildKomprimieren("q.png", png);
        return std::string(b.umgewandelt ? "umgewandelt" : "unveraendert");
      },
      std::chrono::seconds(60));
  std::printf("feindlich png-60000: %.1f MiB, %.2f s: %s\n", e.spitzeMiB(), e.sekunden, e.bericht.c_str());
  // Too large to decode: refused with its reason, within the memory bound.
  EXPECT_EQ(e.bericht, std::string("Ausnahme: ") + bilder::kZuGrossText);
  EXPECT_LT(e.spitzeMiB(), 512);
}

}  // namespace
}  // namespace kh::betriebe

/*
 * Builds small documents with the generator, writes the results into a temporary directory and
 * reads them back with command-line tools (qpdf, poppler, cwebp, zbarimg), so the checks rest on
 * what other programs see and not on the generator's own view. Most tests share one path: set up a
 * Dokument, draw, take the bytes from Output, store them, run a tool and search its output. Text
 * and fonts are looked up in printed listings, colours in a rendered page, links and dash patterns
 * in qpdf's uncompressed form. Broken, oversized and unsupported input must raise Error. The tools
 * must be installed, and fonts must be registered on each document before it selects them.
 */
#include "pdfgen/pdfgen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "common/error.h"
#include "pdfgen/testhilfe.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace kh::pdfgen {
namespace {

using testhilfe::ausfuehren;

// Registers the regular and the bold face only. ZellenAusrichtungUndZeilenumbruch relies on the
// missing italic to provoke an Error, so adding a face here changes that test.
void liberation(Dokument& d) {
  d.AddFont("Arial", "", schriften::Datei("LiberationSans", "Regular"));
  d.AddFont("Arial", "B", schriften::Datei("LiberationSans", "Bold"));
}

using testhilfe::deflate;
using testhilfe::pngChunk;
using testhilfe::pngKopf;
using testhilfe::rotesPng;

// The colour of the pixel at (x, y) millimetres of page 1, rendered at 72 dpi.
std::array<int, 3> pixel(const std::string& pdf, double xmm, double ymm, const testutil::TempDir& tmp) {
  // The fixed names p.pdf and seite.ppm are overwritten by each call, so one temporary directory
  // serves several probes. The PDF is written and rendered anew each time.
  testutil::writeFile(tmp.path() / "p.pdf", pdf);
  auto [rc, out] = ausfuehren("pdftoppm -r 72 -f 1 -l 1 -singlefile " + tmp.file("p.pdf") + " " +
                              tmp.file("seite") + " && cat " + tmp.file("seite") + ".ppm");
  EXPECT_EQ(rc, 0);
  // P6\n<w> <h>\n255\n<data>
  std::size_t p = 0;
  int w = 0, h = 0, max = 0;
  EXPECT_EQ(std::sscanf(out.c_str(), "P6 %d %d %d", &w, &h, &max), 3);
  // Skips the three header lines. The loop's last ++p still runs after the third newline is
  // counted, so p ends on the first byte of pixel data.
  for (int nl = 0; nl < 3 && p < out.size(); ++p)
    if (out[p] == '\n') ++nl;
  // Millimetres become pixels because one pixel is one point at 72 dpi: x = 130 mm gives 368.5,
  // cut to column 368, and y = 50 mm gives 141.7, cut to row 141. Each pixel takes three bytes and
  // rows follow each other without padding.
  int px = int(xmm * 72 / 25.4), py = int(ymm * 72 / 25.4);
  std::size_t o = p + (std::size_t(py) * w + px) * 3;
  // A short or failed rendering ends here. No channel can be -1, so a comparison with a full 255
  // channel fails in the caller instead of reading past the buffer.
  if (o + 2 >= out.size()) return {-1, -1, -1};
  return {(unsigned char)out[o], (unsigned char)out[o + 1], (unsigned char)out[o + 2]};
}

// Runs the automatic page break through both kinds of text flow, MultiCell and single cells, with
// a header and footer that draw during the break. The last check cuts the strip below 272 mm (297
// - 25) out of page 2 and counts body lines there. The footer lies in that strip too, but it says
// "Seite" and not "Zeile", so it does not count. grep's exit status is nonzero when it counts 0,
// hence only its printed digit is compared.
TEST(Pdfgen, SeitenumbruchKopfFussUndSeitenzahl) {
  testutil::TempDir tmp;
  Dokument d;
  liberation(d);
  d.SetMargins(20, 20, 20);
  d.SetAutoPageBreak(true, 25);
  // The callbacks hold d by reference and ask for PageNo when they run, so each page gets its own
  // number. They also change the font, in the middle of whatever the body is writing.
  d.SetHeaderFunc([&] {
    d.SetFont("Arial", "B", 12);
    d.Cell(0, 8, "Kopf Seite " + std::to_string(d.PageNo()), "", 1);
  });
  d.SetFooterFunc([&] {
    d.SetY(-20);
    d.SetFont("Arial", "", 8);
    d.Cell(0, 5, "Seite " + std::to_string(d.PageNo()) + " von {nb}", "T", 0, "R");
  });
  d.AliasNbPages("{nb}");
  d.AddPage();
  d.SetFont("Arial", "", 10);
  std::string lang;
  // Umlauts, the ampersand and the angle brackets are there on purpose: the search for "Söhne
  // <GmbH>" below shows that they arrive as plain text and are not taken for markup.
  for (int i = 0; i < 60; ++i) lang += "Grüße aus der Werkstatt Müller & Söhne <GmbH> Nummer " + std::to_string(i) + ". ";
  d.MultiCell(0, 5, lang);
  for (int i = 0; i < 80; ++i) d.Cell(0, 6, "Zeile " + std::to_string(i), "", 1);
  EXPECT_GE(d.PageNo(), 3);
  // Taken before Output, this is the number that {nb} has to turn into. The first and the last
  // footer are compared with it, and no {nb} may be left in the text.
  int seiten = d.PageNo();
  std::string pdf = d.Output();
  testutil::writeFile(tmp.path() / "a.pdf", pdf);
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("a.pdf")).first, 0);
  auto [rc, fonts] = ausfuehren("pdffonts " + tmp.file("a.pdf"));
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
  EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
  std::string text = ausfuehren("pdftotext -layout " + tmp.file("a.pdf") + " -").second;
  std::string n = std::to_string(seiten);
  EXPECT_NE(text.find("Seite 1 von " + n), std::string::npos) << text;
  EXPECT_NE(text.find("Seite " + n + " von " + n), std::string::npos);
  EXPECT_EQ(text.find("{nb}"), std::string::npos);
  EXPECT_NE(text.find("Kopf Seite 2"), std::string::npos);
  EXPECT_NE(text.find("Söhne <GmbH>"), std::string::npos);
  EXPECT_NE(text.find("Nummer 59."), std::string::npos);
  EXPECT_NE(text.find("Zeile 79"), std::string::npos);
  // The body never runs into the bottom margin (25 mm = 70.9 pt).
  EXPECT_EQ(ausfuehren("pdftotext -f 2 -l 2 -y 772 -H 70 -x 0 -W 595 " + tmp.file("a.pdf") + " - | grep -c Zeile")
                .second.substr(0, 1),
            "0");
}

// A long document keeps its finished pages in a temporary file until it is
// written: what the first page shows (text with the page-count alias in
// two faces, a filled frame, a dashed rounded frame, an image, a web link
// and a jump to a late page) still arrives, as on the pages held in memory.
TEST(Pdfgen, LangesDokumentZeichnetAuchAusgelagerteSeiten) {
  testutil::TempDir tmp;
  Dokument d;
  liberation(d);
  d.AliasNbPages("{nb}");
  // The link is created before its target is known. Page 1 uses it, and only page 28 (n - 2) gives
  // it a position, so the jump points forward across many finished pages.
  int ziel = d.AddLink();
  const int n = 30;
  for (int s = 1; s <= n; ++s) {
    d.AddPage();
    // Odd pages are bold and even ones regular, so pages 1 and 2 checked below cover both faces
    // with the page-count alias in them.
    d.SetFont("Arial", s % 2 ? "B" : "", 11);
    d.Cell(0, 8, "Blatt " + std::to_string(s) + " von {nb}", "", 1, "R");
    d.SetFillColor(0, 0, 255);
    d.Rect(20, 40, 30, 20, "F");
    d.SetDashPattern({1.4, 0.9});
    d.RoundedRect(20, 150, 70, 40, 1.5);
    // Ends the dash pattern on the same page, so each page sets it afresh and the count of
    // patterns below comes to exactly one a page.
    d.SetDashPattern({});
    d.Image(rotesPng(), 120, 40, 20, 20);
    d.Link(20, 80, 40, 6, "https://beleg.example.org/" + std::to_string(s));
    if (s == 1) d.LinkTo(20, 100, 30, 5, ziel);
    if (s == n - 2) d.SetLink(ziel, 50);
  }
  const std::string pdf = d.Output();
  testutil::writeFile(tmp.path() / "l.pdf", pdf);
  ASSERT_EQ(ausfuehren("qpdf --check " + tmp.file("l.pdf")).first, 0);
  // Two early pages and the last one: the first two were finished long before the document was
  // written, the last was still being drawn when Output was called.
  for (int s : {1, 2, n}) {
    std::string text = ausfuehren("pdftotext -f " + std::to_string(s) + " -l " + std::to_string(s) + " " +
                                  tmp.file("l.pdf") + " -")
                           .second;
    EXPECT_NE(text.find("Blatt " + std::to_string(s) + " von " + std::to_string(n)), std::string::npos) << text;
  }
  // The probe at (130, 50) lies in the middle of the image, which covers 120 to 140 by 40 to 60
  // mm, and (35, 50) in the middle of the blue frame, 20 to 50 by 40 to 60 mm.
  EXPECT_EQ(pixel(pdf, 130, 50, tmp), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(pdf, 35, 50, tmp), (std::array<int, 3>{0, 0, 255}));
  // The qdf form writes streams uncompressed, which is what makes link targets and drawing
  // operators findable as plain text.
  std::string qdf = ausfuehren("qpdf --qdf " + tmp.file("l.pdf") + " -").second;
  EXPECT_NE(qdf.find("/URI (https://beleg.example.org/1)"), std::string::npos);
  EXPECT_NE(qdf.find("/URI (https://beleg.example.org/" + std::to_string(n) + ")"), std::string::npos);
  // 1.4 mm and 0.9 mm are 3.968504 and 2.551181 points (times 72 / 25.4). Thirty hits mean that no
  // page lost its dashed frame and none was written twice.
  std::size_t striche = 0;
  for (std::size_t p = qdf.find("[ 3.968504 2.551181] 0 d"); p != std::string::npos;
       p = qdf.find("[ 3.968504 2.551181] 0 d", p + 1))
    ++striche;
  EXPECT_EQ(striche, std::size_t(n));
  auto v = testhilfe::gotoVerweise(tmp.file("l.pdf"));
  ASSERT_EQ(v.size(), 1u);
  // Both page numbers count from 1 here: the jump stands on page 1 and leads to page 28.
  EXPECT_EQ(v[0].Seite, 1);
  EXPECT_EQ(v[0].Ziel, n - 2);
  auto [rc, fonts] = ausfuehren("pdffonts " + tmp.file("l.pdf"));
  EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
}

TEST(Pdfgen, ZellenAusrichtungUndZeilenumbruch) {
  Dokument d;
  liberation(d);
  d.SetMargins(20, 20, 20);
  d.AddPage();
  d.SetFont("Arial", "", 10);
  // The width is in millimetres and depends on the font set just before. The bounds are loose, and
  // the doubled word must be twice as wide to within rounding.
  double w = d.StringWidth("Betrag");
  EXPECT_GT(w, 8);
  EXPECT_LT(w, 16);
  EXPECT_NEAR(d.StringWidth("BetragBetrag"), 2 * w, 0.05);
  // Lines break at word boundaries within the width less the cell margins.
  auto zeilen = d.SplitLines("eins zwei drei vier fünf sechs sieben\nacht", 30);
  // A width of 30 mm leaves 28 mm for text, and the extra 0.01 absorbs rounding. The \n forces a
  // break of its own, so "acht" stands alone on the last line although it would fit behind
  // "sieben" or on a line with it.
  ASSERT_GE(zeilen.size(), 3u);
  for (auto& z : zeilen) EXPECT_LE(d.StringWidth(z), 28.01) << z;
  EXPECT_EQ(zeilen.back(), "acht");
  // Empty text yields one empty line, not an empty list, so a caller that counts lines still gets
  // one.
  EXPECT_EQ(d.SplitLines("", 30), std::vector<std::string>{""});
  // Cell positions: ln 0 moves right, 1 to the next line, 2 below.
  d.SetXY(20, 50);
  d.Cell(40, 5, "a");
  // 20 + 40 = 60: the cursor stands at the right edge of the cell, still on the same line.
  EXPECT_DOUBLE_EQ(d.GetX(), 60);
  d.Cell(40, 5, "b", "", 2);
  // With ln 2 the cell starting at x = 60 leaves x there and only y grows, 50 + 5 = 55.
  EXPECT_DOUBLE_EQ(d.GetX(), 60);
  EXPECT_DOUBLE_EQ(d.GetY(), 55);
  d.Cell(0, 5, "c", "", 1);
  // With ln 1 the cursor returns to the left margin, 20, and y goes on to 60.
  EXPECT_DOUBLE_EQ(d.GetX(), 20);
  EXPECT_DOUBLE_EQ(d.GetY(), 60);
  // A known family with an unregistered style is refused just like an unknown family; no other
  // face is put in silently.
  EXPECT_THROW(d.SetFont("Arial", "I", 10), Error);
  EXPECT_THROW(d.SetFont("Unbekannt", "", 10), Error);
}

TEST(Pdfgen, VerweisErgibtUnbeschaedigtesPdf) {
  testutil::TempDir tmp;
  Dokument d;
  liberation(d);
  d.AddPage();
  d.SetFont("Arial", "", 10);
  // The ampersand and the single quotes are characters that quoting could damage on the way. The
  // address must reach /URI unchanged and the file must still pass qpdf's check.
  d.Cell(0, 5, "online bezahlen", "", 1, "L", false, "https://pay.example.org/x?a=1&b='2'");
  testutil::writeFile(tmp.path() / "v.pdf", d.Output());
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("v.pdf")).first, 0);
  EXPECT_NE(ausfuehren("qpdf --qdf " + tmp.file("v.pdf") + " -").second.find("/URI (https://pay.example.org/x?a=1&b='2')"),
            std::string::npos);
}

// Properties of the information dictionary and the catalogue, a link that
// jumps to another page (a GoTo action), a dashed rounded frame and a cell
// whose text stands at its top.
TEST(Pdfgen, EigenschaftenInterneVerweiseUndStriche) {
  testutil::TempDir tmp;
  Dokument d;
  liberation(d);
  d.SetTitle("Rechnung Nr. 7 – Müller & Söhne");
  d.SetAuthor("Müller & Söhne");
  d.SetSubject("Rechnung Nr. 7");
  d.SetCreator("Lesepult");
  d.SetProducer("Lesepult (" + GeneratorName() + ")");
  d.SetLang("de-DE");
  // Nine o'clock in UTC, so the expected dates below end in Z whatever time zone the machine is
  // set to.
  auto t = std::chrono::sys_days(std::chrono::year(2025) / 3 / 5) + std::chrono::hours(9);
  d.SetCreationDate(t);
  d.SetModificationDate(t);
  // Without a cell margin the text position checked at the end depends on the cell and the font
  // alone.
  d.SetCellMargin(0);
  int ziel = d.AddLink();
  d.AddPage();
  d.SetFont("Arial", "", 20);
  d.Cell(100, 30, "Oben", "", 0, "LT");
  d.LinkTo(20, 100, 30, 5, ziel);
  d.SetDashPattern({1.4, 0.9});
  d.SetLineWidth(0.4);
  d.RoundedRect(20, 150, 70, 40, 1.5);
  d.SetDashPattern({});
  d.AddPage();
  // Called while page 2 is current, so the link made on page 1 gets page 2 as its target, 100 mm
  // below the top edge.
  d.SetLink(ziel, 100);
  std::string pdf = d.Output();
  testutil::writeFile(tmp.path() / "e.pdf", pdf);
  ASSERT_EQ(ausfuehren("qpdf --check " + tmp.file("e.pdf")).first, 0);
  std::string info = ausfuehren("pdfinfo -isodates " + tmp.file("e.pdf")).second;
  // The runs of blanks belong to pdfinfo's column layout and must match it exactly. The producer
  // is compared only up to "cairo", which leaves the rest of the generator's name open.
  for (const char* z : {"Title:           Rechnung Nr. 7 – Müller & Söhne", "Subject:         Rechnung Nr. 7",
                        "Author:          Müller & Söhne", "Creator:         Lesepult", "Producer:        Lesepult (cairo",
                        "CreationDate:    2025-03-05T09:00:00Z", "ModDate:         2025-03-05T09:00:00Z"})
    EXPECT_NE(info.find(z), std::string::npos) << z << "\n" << info;
  std::string qdf = ausfuehren("qpdf --qdf " + tmp.file("e.pdf") + " -").second;
  EXPECT_NE(qdf.find("/Lang (de-DE)"), std::string::npos);
  auto v = testhilfe::gotoVerweise(tmp.file("e.pdf"));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Seite, 1);
  EXPECT_EQ(v[0].Ziel, 2);
  // PDF counts y from the bottom edge: 100 mm from the top is 197 mm from the bottom, or 558.43
  // points. The tolerance covers the two decimals with which abschlussEinsetzen writes the number.
  EXPECT_NEAR(v[0].Oben, (297 - 100) * 72 / 25.4, 0.01);
  // The dash pattern [1.4 0.9] mm in points reaches the content stream.
  EXPECT_NE(qdf.find("[ 3.968504 2.551181] 0 d"), std::string::npos);
  // The top-aligned text: the baseline 0.8 × 20 pt below the cell's top at
  // 10 mm puts the font box's top near it (centred it would be near 21 mm).
  std::string bbox = ausfuehren("pdftotext -bbox -f 1 -l 1 " + tmp.file("e.pdf") + " -").second;
  std::smatch m;
  // Picks the yMin of the one word "Oben" out of the word boxes. The value is in points from the
  // top of the page and is turned into millimetres for the two bounds.
  ASSERT_TRUE(std::regex_search(bbox, m, std::regex(R"re(yMin="([0-9.]+)"[^>]*>Oben<)re")));
  double oben = std::stod(m[1]) * 25.4 / 72;
  EXPECT_GT(oben, 8.5);
  EXPECT_LT(oben, 10.5);
}

TEST(Pdfgen, BilderNachInhaltErkannt) {
  testutil::TempDir tmp;
  // PNG and JPEG from poppler, so that the decoder reads another writer's files.
  Dokument q;
  q.AddPage();
  // One page filled edge to edge with blue, so any pixel of the converted images has the expected
  // colour.
  q.SetFillColor(0, 0, 255);
  q.Rect(0, 0, 210, 297, "F");
  testutil::writeFile(tmp.path() / "blau.pdf", q.Output());
  ASSERT_EQ(ausfuehren("pdftoppm -r 5 -singlefile -png " + tmp.file("blau.pdf") + " " + tmp.file("blau") +
                       " && pdftoppm -r 5 -singlefile -jpeg " + tmp.file("blau.pdf") + " " + tmp.file("blau"))
                .first,
            0);
  std::string png = testutil::readFile(tmp.path() / "blau.png");
  std::string jpg = testutil::readFile(tmp.path() / "blau.jpg");
  // At 5 dpi a page of 210 mm becomes 210 / 25.4 × 5 = 41.3 pixels wide. The tolerance of 1 leaves
  // the rounding to poppler.
  auto [w, h] = BildGroesse(png);
  EXPECT_NEAR(w, 41.3, 1);  // A4 at 5 dpi
  EXPECT_NEAR(h, 58.5, 1);
  // A GIF of one red pixel, and a WEBP made by the reference encoder.
  const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                        ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 35);
  testutil::writeFile(tmp.path() / "rot.png", rotesPng());
  // Lossless, so that the red pixel keeps its exact colour.
  ASSERT_EQ(ausfuehren("cwebp -quiet -lossless " + tmp.file("rot.png") + " -o " + tmp.file("rot.webp")).first, 0);
  std::string webp = testutil::readFile(tmp.path() / "rot.webp");

  struct Fall {
    const char* name;
    std::string bytes;
    std::array<int, 3> farbe;
  } faelle[] = {{"png", png, {0, 0, 255}}, {"jpeg", jpg, {0, 0, 255}}, {"gif", gif, {255, 0, 0}}, {"webp", webp, {255, 0, 0}}};
  for (auto& f : faelle) {
    Dokument d;
    d.AddPage();
    // Height 0 stands for a height not given. The probe at (70, 60) lies 20 mm inside the left
    // edge and 10 mm below the top, so an image really drawn without height would leave it
    // uncoloured.
    d.Image(f.bytes, 50, 50, 40, 0);
    auto c = pixel(d.Output(), 70, 60, tmp);
    // The wide tolerance allows for JPEG's colour loss and still tells red, blue and blank paper
    // apart.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], f.farbe[i], 40) << f.name << " Kanal " << i;
  }
  // Content decides, not a name: text and a PDF are refused.
  Dokument d;
  d.AddPage();
  EXPECT_THROW(d.Image("<svg xmlns='http://www.w3.org/2000/svg'/>", 0, 0, 10, 10), Error);
  EXPECT_THROW(d.Image(q.Output().empty() ? "" : "%PDF-1.4", 0, 0, 10, 10), Error);
  // 40 bytes hold the 8-byte signature, the 25-byte header chunk and the start of the next chunk:
  // the size can be read, the pixels cannot.
  EXPECT_THROW(d.Image(png.substr(0, 40), 0, 0, 10, 10), Error);  // cut off
}

TEST(Pdfgen, BildbombeWirdVorDemDekodierenAbgelehnt) {
  // 100000 × 100000 pixels claimed, a few kilobytes of compressed zeros.
  std::string bombe = pngKopf(100000, 100000, deflate(std::string(1 << 20, '\0')));
  auto t0 = std::chrono::steady_clock::now();
  Dokument d;
  d.AddPage();
  // Written out instead of EXPECT_THROW because the message matters too: the refusal must name the
  // size and not some decoding error.
  try {
    d.Image(bombe, 0, 0, 10, 10);
    FAIL() << "Bildbombe angenommen";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
  }
  // Asking for the size alone is refused as well. The time limit covers both calls and would be
  // hard to keep if the claimed pixels were allocated and filled.
  EXPECT_THROW(BildGroesse(bombe), Error);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A one-page letterhead with a bold line at the top and a green bar from 280 to 297 mm. Several
// tests use it as the outside PDF: the text shows up in extracted text, the bar in a rendered
// pixel.
std::string briefkopf() {
  Dokument k;
  liberation(k);
  k.AddPage();
  k.SetFont("Arial", "B", 20);
  k.SetXY(20, 10);
  k.Cell(0, 10, "Briefkopf Beispiel GmbH");
  k.SetFillColor(0, 128, 0);
  k.Rect(0, 280, 210, 17, "F");
  return k.Output();
}

TEST(Pdfgen, PdfSeiteAlsHintergrund) {
  testutil::TempDir tmp;
  std::string kopf = briefkopf();
  EXPECT_EQ(Seitenzahl(kopf), 1);
  Dokument d;
  liberation(d);
  // The header runs for each page, so the same source page is placed twice. The second page has no
  // content of its own, which means that its text can come only from the letterhead.
  d.SetHeaderFunc([&] { d.PdfPage(kopf, 1, 0, 0, 210, 297); });
  d.AddPage();
  d.SetFont("Arial", "", 11);
  d.SetXY(20, 100);
  d.Cell(0, 5, "Inhalt der ersten Seite");
  d.AddPage();
  std::string pdf = d.Output();
  testutil::writeFile(tmp.path() / "b.pdf", pdf);
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("b.pdf")).first, 0);
  std::string s2 = ausfuehren("pdftotext -f 2 -l 2 " + tmp.file("b.pdf") + " -").second;
  EXPECT_NE(s2.find("Briefkopf Beispiel GmbH"), std::string::npos) << s2;
  std::string s1 = ausfuehren("pdftotext -f 1 -l 1 " + tmp.file("b.pdf") + " -").second;
  EXPECT_NE(s1.find("Inhalt der ersten Seite"), std::string::npos);
  EXPECT_TRUE(testhilfe::alleSchriftenEingebettet(ausfuehren("pdffonts " + tmp.file("b.pdf")).second));
  // Height 290 mm lies inside the green bar, so this shows that the drawing arrived and in the
  // right place, not merely the text.
  auto c = pixel(pdf, 100, 290, tmp);
  EXPECT_NEAR(c[1], 128, 30);
  EXPECT_LT(c[0], 30);
  // One copy of the letterhead, used by both pages.
  EXPECT_LT(pdf.size(), kopf.size() * 2);
}

// Written into a file, a document has the same pages, properties and links
// as written into memory, on each way of finishing it: none, a web link
// (rewritten), properties with a jump inside the document, a page of
// another PDF. Compared as qpdf's normalised form, without dates and ID.
TEST(Pdfgen, InDateiGeschriebenWieImSpeicher) {
  testutil::TempDir tmp;
  const std::string kopf = briefkopf();
  struct Fall {
    const char* name;
    std::function<void(Dokument&)> bauen;
  } faelle[] = {
      {"schlicht", [](Dokument& d) { d.Cell(0, 5, "nur Text {nb}", "", 1); }},
      {"weblink", [](Dokument& d) { d.Cell(0, 5, "online", "", 1, "L", false, "https://pay.example.org/x"); }},
      {"abschluss",
       [](Dokument& d) {
         d.SetTitle("Journal – Müller & Söhne");
         d.SetCreationDate(std::chrono::sys_days(std::chrono::year(2025) / 3 / 5));
         int ziel = d.AddLink();
         d.LinkTo(20, 100, 30, 5, ziel);
         d.AddPage();
         d.SetLink(ziel, 40);
         d.Cell(0, 5, "Seite 2", "", 1, "L", false, "../belege/a.pdf");
       }},
      {"eingebettet", [&](Dokument& d) { d.PdfPage(kopf, 1, 0, 0, 210, 297); }},
  };
  // The pattern removes only the first half of the file ID, which qpdf takes over from its input;
  // --static-id fixes the second half. Dates are cut out in every case, even where the test sets
  // one.
  auto normal = [&](const std::string& datei) {
    auto [rc, qdf] = ausfuehren("qpdf --qdf --static-id " + datei + " -");
    EXPECT_EQ(rc, 0) << datei;
    // cairo stamps the drawing time when no date is set; the file ID is
    // made from the time as well.
    return std::regex_replace(qdf, std::regex(R"(/(CreationDate|ModDate) \([^)]*\)|/ID \[<[0-9a-f]*>)"), "");
  };
  for (const auto& f : faelle) {
    std::string speicher, datei = tmp.file(std::string(f.name) + ".pdf");
    // Each way of writing gets a freshly built document with the same steps, so that a difference
    // can come only from the way it was finished.
    for (bool inDatei : {false, true}) {
      Dokument d;
      liberation(d);
      d.AliasNbPages("{nb}");
      d.AddPage();
      d.SetFont("Arial", "", 10);
      f.bauen(d);
      if (inDatei) d.OutputToFile(datei);
      else speicher = d.Output();
    }
    testutil::writeFile(tmp.path() / "speicher.pdf", speicher);
    EXPECT_EQ(ausfuehren("qpdf --check " + datei).first, 0) << f.name;
    EXPECT_EQ(normal(datei), normal(tmp.file("speicher.pdf"))) << f.name;
    // The intermediate file next to the target must be gone once writing has succeeded.
    EXPECT_FALSE(std::filesystem::exists(datei + ".roh")) << f.name;
  }
  Dokument d;
  d.AddPage();
  // The directory does not exist, so the failure to create the file must surface as an Error.
  EXPECT_THROW(d.OutputToFile(tmp.file("fehlt/x.pdf")), Error);
}

TEST(Pdfgen, KaputteUndBoesePdfsZeichnenNichts) {
  std::string gut = briefkopf();
  // The inner page node lists its own parent and itself as children, so a walk through the tree
  // without a loop check would not end.
  std::string schleife =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 1 >> endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF\n";
  // 80 MiB of blanks exceed the 64 MiB cap on decoded page content but compress to a small
  // fraction. Blanks are valid content that draws nothing, so only the size can be the reason for
  // refusal.
  std::string zlibNull = deflate(std::string(80u << 20, ' '));
  std::string bombe = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >> endobj\n"
                      "4 0 obj << /Length " +
                      std::to_string(zlibNull.size()) + " /Filter /FlateDecode >> stream\n" + zlibNull +
                      "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  struct Fall {
    const char* name;
    std::string pdf;
    int seite;
  } faelle[] = {{"leer", "", 1},
                {"kein pdf", "Hallo Welt", 1},
                {"nur Kopf", "%PDF-1.7\n%%EOF", 1},
                {"abgeschnitten", gut.substr(0, gut.size() / 3), 1},
                {"Seitenbaum-Schleife", schleife, 1},
                {"Inhaltsbombe", bombe, 1},
                {"Seite fehlt", gut, 2}};
  for (auto& f : faelle) {
    auto t0 = std::chrono::steady_clock::now();
    Dokument d;
    d.AddPage();
    // The refusal must come from PdfPage itself and not later from Output, where the caller could
    // no longer tell which source was at fault. The last case asks for page 2 of a sound one-page
    // file.
    EXPECT_THROW(d.PdfPage(f.pdf, f.seite, 0, 0, 210, 297), Error) << f.name;
    // Nothing was placed: the page stays empty and writes cleanly.
    std::string out = d.Output();
    // SeitenEinsetzen gives embedded pages names with this prefix, so a hit would mean that
    // something of the refused file was placed after all.
    EXPECT_EQ(out.find("/KhSeite"), std::string::npos) << f.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << f.name;
  }
}

TEST(Pdfgen, QrCodeLiestSichZurueck) {
  testutil::TempDir tmp;
  // Line breaks, empty lines and umlauts must come back byte for byte. The text ends in a digit,
  // so stripping the reader's trailing newlines below takes nothing away from it.
  const std::string daten = "BCD\n002\n1\nSCT\n\nBäckerei Größe & Söhne\nDE02120300000000202051\nEUR12.30\n\n\nRE-2026-0001";
  Dokument d;
  d.AddPage();
  d.QRCode(daten, 30, 30, 40);
  testutil::writeFile(tmp.path() / "q.pdf", d.Output());
  ASSERT_EQ(ausfuehren("pdftoppm -r 200 -png -singlefile " + tmp.file("q.pdf") + " " + tmp.file("q")).first, 0);
  // The binary setting makes zbarimg hand out the raw bytes instead of guessing a character set,
  // which could alter the umlauts.
  auto [rc, out] = ausfuehren("zbarimg --quiet --raw -Sbinary " + tmp.file("q.png"));
  ASSERT_EQ(rc, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_EQ(out, daten);
  // The largest QR code holds 2953 bytes, so 5000 cannot fit in any version.
  EXPECT_THROW(d.QRCode(std::string(5000, 'x'), 0, 0, 10), Error);
}

TEST(Pdfgen, ZusammenfuegenMitLeerseitenFuerDuplex) {
  auto doc = [](int seiten, const std::string& name) {
    Dokument d;
    liberation(d);
    for (int i = 0; i < seiten; ++i) {
      d.AddPage();
      d.SetFont("Arial", "", 10);
      d.Cell(0, 5, name);
    }
    return d.Output();
  };
  std::vector<std::string> teile = {doc(1, "A"), doc(2, "B"), doc(3, "C"), doc(1, "D")};
  // 1 + 2 + 3 + 1 pages. With duplex the parts A and C, which have an odd count and a successor,
  // each gain a blank page, giving 9.
  EXPECT_EQ(Seitenzahl(Zusammenfuegen(teile, false)), 7);
  // 1 + blank, 2, 3 + blank, 1 (no blank after the last)
  std::string duplex = Zusammenfuegen(teile, true);
  EXPECT_EQ(Seitenzahl(duplex), 9);
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "m.pdf", duplex);
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("m.pdf")).first, 0);
  // Page 1 is A and page 2 its blank back, so B has to start on page 3, a front side.
  std::string s3 = ausfuehren("pdftotext -f 3 -l 3 " + tmp.file("m.pdf") + " -").second;
  EXPECT_NE(s3.find('B'), std::string::npos);
  std::string s2 = ausfuehren("pdftotext -f 2 -l 2 " + tmp.file("m.pdf") + " -").second;
  // pdftotext ends a page with a form feed even when it is blank, so that character is allowed
  // along with spaces and newlines.
  EXPECT_EQ(s2.find_first_not_of("\n\f "), std::string::npos) << s2;
  // One unreadable part fails the whole merge; no shortened result is returned.
  EXPECT_THROW(Zusammenfuegen({teile[0], "kaputt"}, true), Error);
}

TEST(Pdfgen, SchriftPruefung) {
  EXPECT_NO_THROW(SchriftPruefen(schriften::Datei("LiberationSerif", "Italic")));
  EXPECT_THROW(SchriftPruefen(""), Error);
  EXPECT_THROW(SchriftPruefen("kein Font, nur Text in einer .ttf-Datei"), Error);
  // Begins like a real font and stops after 2000 bytes, so a look at the first bytes alone would
  // accept it.
  std::string kaputt(schriften::Datei("LiberationMono", "Regular").substr(0, 2000));
  EXPECT_THROW(SchriftPruefen(kaputt), Error);
}

}  // namespace
}  // namespace kh::pdfgen

namespace kh::pdfgen {
namespace {

// One dot stands for one character, not for one byte: the arrow takes three bytes in UTF-8 and
// becomes a single dot. The literal with \xFF is split in two because the hex escape would
// otherwise swallow the following b.
TEST(Cp1252Filter, KeepsWhatThePageHasAndDotsTheRest) {
  struct Fall {
    std::string ein, aus;
  } faelle[] = {
      {"Grüße € 12 – „gut“ ‰ Ÿ", "Grüße € 12 – „gut“ ‰ Ÿ"},
      {"A → B", "A . B"},
      {"Ω und 中", ". und ."},
      {"\xC2\x81", "."},           // U+0081: a control code, not a character of the page
      {std::string("a\xFF" "b"), "a.b"},  // a byte that is no UTF-8
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(Cp1252Filter(f.ein), f.aus) << f.ein;
}

TEST(Dokument, LandscapeWithCoreFontsAndFilteredText) {
  testutil::TempDir tmp;
  Dokument d(Format::A4Quer);
  EXPECT_EQ(d.PageWidth(), 297);
  EXPECT_EQ(d.PageHeight(), 210);
  d.AddCoreSansFonts();
  d.SetCp1252(true);
  // On a page 210 mm high this puts the limit for the body at 190 mm. The cell set at 185 mm with
  // height 8 would reach 193 mm and must therefore move to page 2.
  d.SetAutoPageBreak(true, 20);
  d.AddPage();
  d.SetFont("Helvetica", "B", 12);
  d.Cell(0, 8, "Anlage → Verzeichnis", "", 1);
  d.SetFont("Arial", "I", 10);
  // Text up to the right margin of the wide page, then down past 190 mm.
  d.Cell(0, 8, "rechts", "", 1, "R");
  // Measuring applies the same filter as drawing. If it did not, aligned text with replaced
  // characters would be placed by the wrong width.
  EXPECT_NEAR(d.StringWidth("→"), d.StringWidth("."), 1e-9);
  d.SetY(185);
  d.Cell(50, 8, "zweite Seite", "", 1);
  EXPECT_EQ(d.PageNo(), 2);
  testutil::writeFile(tmp.path() / "q.pdf", d.Output());
  auto [rc, info] = ausfuehren("pdfinfo " + tmp.file("q.pdf"));
  ASSERT_EQ(rc, 0);
  // 297 by 210 mm in points, wide side first, so the page is truly landscape and not a rotated
  // portrait page.
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +841.89 x 595.276 pts \\(A4\\)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +2\n"))) << info;
  auto [rf, fonts] = ausfuehren("pdffonts " + tmp.file("q.pdf"));
  ASSERT_EQ(rf, 0);
  EXPECT_TRUE(testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
  EXPECT_NE(fonts.find("LiberationSans-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("LiberationSans-Italic"), std::string::npos) << fonts;
  auto [rt, text] = ausfuehren("pdftotext -layout " + tmp.file("q.pdf") + " -");
  ASSERT_EQ(rt, 0);
  EXPECT_NE(text.find("Anlage . Verzeichnis"), std::string::npos) << text;
  // The right-aligned cell ends at the right margin of the landscape page.
  bool gefunden = false;
  for (const auto& w : testhilfe::woerter(tmp.file("q.pdf")))
    if (w.text == "rechts") {
      gefunden = true;
      // 297 less the right margin of 10 and the cell margin of 1 gives 286 mm. A layout that still
      // used the portrait width would end near 199.
      EXPECT_NEAR(w.xMax, 297 - 10 - 1, 0.5);
    }
  EXPECT_TRUE(gefunden);
}

}  // namespace
}  // namespace kh::pdfgen

/*
 * Checks the PDF renderer from the outside: documents built in code are rendered, written to a
 * temporary directory and read back with command-line tools for PDF files, pictures and QR codes.
 * The expected texts and sizes are therefore those a reader of the finished file gets. Stamp and
 * logo sizes are the exception, as they are asked from pdfDoc directly and compared with sums
 * worked out by hand. The options carry a fixed time, so dates in the output can be compared
 * literally. The tools must be installed, since their output is what the tests compare.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "common/strings.h"
#include "bilder/testbilder.h"
#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"
#include "xrviewer/render/pdf.h"
#include "xrviewer/render/testbeleg.h"

namespace kh::xrviewer::render {
namespace {

using pdfgen::testhilfe::ausfuehren;
using testbeleg::dec;

using testbeleg::optionen;

// Drops the exit status and keeps the output. A command that fails shows up as missing text in the
// comparison that follows.
std::string lauf(const std::string& cmd) { return ausfuehren(cmd).second; }

// Decoded QR codes of a PNG, each without its trailing line feed.
std::string qrLesen(const std::string& datei) {
  std::string out = lauf("zbarimg --quiet --raw -Sbinary " + datei + " 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Zahlcode, NutzlastUndRuecklesen) {
  auto d = testbeleg::rechnung(1);
  d.Totals.Payable = dec("100");
  // The first part has 15 characters, so a name cut at 70 keeps 55 of the 70 x; the expected text
  // further down relies on this.
  d.Payment.AccountName = "Bäckerei Größe " + std::string(70, 'x');  // 85 characters
  // Spaces and lower case on purpose: giroOf has to bring both numbers into the plain form that
  // the scanned code must show.
  d.Payment.IBAN = "de02 1203 0000 0000 2020 51";
  d.Payment.BIC = "byla dem1 001";
  auto p = giroPayload(d.Payment.AccountName, "DE02120300000000202051", d.Payment.BIC, "RE 1", d.Totals.Payable);
  ASSERT_TRUE(p);
  auto z = split(*p, '\n');
  // An ASSERT, because the checks below index up to z[10].
  ASSERT_EQ(z.size(), 11u);
  EXPECT_EQ(z[4], "BYLADEM1001");
  // Counts characters, not bytes: ä, ö and ß take two bytes each in UTF-8, so the same name is 73
  // bytes long.
  EXPECT_EQ(zeichen(z[5]), 70u);
  EXPECT_EQ(z[7], "EUR100.00");
  EXPECT_EQ(z[8], "");
  EXPECT_EQ(z[10], "RE 1");
  // A third decimal is rounded with halves going up, 12.345 to 12.35, while 12.5 stays without a
  // padding zero.
  EXPECT_EQ(split(*giroPayload("A", "DE02120300000000202051", "", "", dec("12.345")), '\n')[7], "EUR12.35");
  EXPECT_EQ(split(*giroPayload("A", "DE02120300000000202051", "", "", dec("12.5")), '\n')[7], "EUR12.5");

  testutil::TempDir tmp;
  auto png = giroOf(d);
  ASSERT_TRUE(png);
  testutil::writeFile(tmp.file("g.png"), *png);
  // The purpose text comes from the payment data of the document, not from the "RE 1" passed to
  // giroPayload above.
  std::string erwartet = "BCD\n002\n1\nSCT\nBYLADEM1001\nBäckerei Größe " + std::string(55, 'x') +
                         "\nDE02120300000000202051\nEUR100.00\n\n\nRE-2025-0042";
  EXPECT_EQ(qrLesen(tmp.file("g.png")), erwartet);
  // The same code read back from the rendered PDF.
  testutil::writeFile(tmp.file("g.pdf"), PDF(d, optionen()));
  ASSERT_EQ(ausfuehren("pdftoppm -r 300 -png " + tmp.file("g.pdf") + " " + tmp.file("s")).first, 0);
  EXPECT_EQ(qrLesen(tmp.file("s-1.png")), erwartet);

  struct {
    const char* name;
    // Each case changes one thing in a document that does give a code, so a failure points at that
    // one rule. The wrong IBAN differs in its last digit and thus fails the checksum.
    std::function<void(model::Document&)> f;
  } ohne[] = {{"Gutschrift", [](model::Document& x) { x.Kind = model::KindCreditNote; }},
              {"SEPA-Lastschrift", [](model::Document& x) { x.Payment.MeansCode = "59"; }},
              {"Lastschrift", [](model::Document& x) { x.Payment.MeansCode = "49"; }},
              {"Mandat", [](model::Document& x) { x.Payment.MandateRef = "M-1"; }},
              {"Fremdwährung", [](model::Document& x) { x.Currency = "CHF"; }},
              {"Null", [](model::Document& x) { x.Totals.Payable = dec("0"); }},
              {"ohne Betrag", [](model::Document& x) { x.Totals = {}; }},
              {"IBAN falsch", [](model::Document& x) { x.Payment.IBAN = "DE02120300000000202052"; }}};
  for (const auto& f : ohne) {
    // A fresh copy per case, or the changes would pile up and later cases would pass for an
    // earlier reason.
    auto x = d;
    f.f(x);
    EXPECT_FALSE(giroOf(x)) << f.name;
  }
  auto klein = d;
  klein.Currency = "eur";
  EXPECT_TRUE(giroOf(klein));
}

// A document of three pages with a carry-over sum of 1.234.567,89 and an
// attachment linked from the first line.
model::Document dreiSeiten() {
  auto d = testbeleg::rechnung(60);
  // With all other amounts at zero the carry-over is 1,234,567.89 at whichever line the page
  // breaks. The totals of the document keep the values they were built with.
  for (auto& l : d.Lines) l.NetAmount = dec("0.00");
  d.Lines[0].NetAmount = dec("1234567.89");
  // The link is set on both sides: the line names the attachment key, the attachment names the
  // line ID.
  d.Lines[0].AttachmentKeys = {"A1"};
  model::Attachment a;
  a.Key = "A1";
  a.Filename = "stundenzettel.txt";
  a.Data = std::string("Stunden");
  a.LineIDs = {"1"};
  d.Attachments.push_back(a);
  return d;
}

TEST(PDF, AufbauSchriftenEigenschaftenUebertrag) {
  testutil::TempDir tmp;
  auto o = optionen();
  o.ColorPrint = true;
  testutil::writeFile(tmp.file("d.pdf"), PDF(dreiSeiten(), o));
  std::string f = tmp.file("d.pdf");
  EXPECT_EQ(ausfuehren("qpdf --check " + f).first, 0);
  std::string info = lauf("pdfinfo -isodates " + f);
  // The producer text stops after the library name, so its version does not matter. The creation
  // date is the fixed noon in UTC from the options.
  for (const char* z : {"Title:           Rechnung Nr. RE-2025-0042 – Schreinerei Holzwurm GmbH",
                        "Subject:         Rechnung Nr. RE-2025-0042", "Author:          Schreinerei Holzwurm GmbH",
                        "Creator:         Lesepult", "Producer:        Lesepult (cairo", "Pages:           3",
                        "Page size:       595.276 x 841.89 pts (A4)", "CreationDate:    2025-03-05T12:00:00Z"})
    EXPECT_NE(info.find(z), std::string::npos) << z << "\n" << info;
  // The QDF form writes the objects uncompressed, so the language entry can be found as plain
  // text.
  EXPECT_NE(lauf("qpdf --qdf " + f + " -").find("/Lang (de-DE)"), std::string::npos);
  std::string fonts = lauf("pdffonts " + f);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
  for (const char* s : {"SourceSans3-Regular", "SourceSans3-Semibold", "SourceSans3-Bold", "SourceSans3-It"})
    EXPECT_NE(fonts.find(s), std::string::npos) << s << "\n" << fonts;
  std::string s1 = lauf("pdftotext -layout -f 1 -l 1 " + f + " -");
  std::string s2 = lauf("pdftotext -layout -f 2 -l 2 " + f + " -");
  EXPECT_NE(s1.find("Seite 1 von 3"), std::string::npos);
  // Just blanks may stand between the word and the amount, which tells the sum at the foot of page
  // 1 from the "von Seite 1" line at the head of page 2.
  EXPECT_TRUE(std::regex_search(s1, std::regex("Übertrag +1\\.234\\.567,89"))) << s1;
  EXPECT_TRUE(std::regex_search(s2, std::regex("Übertrag von Seite 1 +1\\.234\\.567,89"))) << s2;
  EXPECT_NE(s2.find("Seite 2 von 3"), std::string::npos);
  // "Anhang A1" in the first line jumps to the attachment list on the last page.
  auto v = pdfgen::testhilfe::gotoVerweise(f);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Seite, 1);
  EXPECT_EQ(v[0].Ziel, 3);
  // Monochrome has the same pages.
  o.ColorPrint = false;
  EXPECT_EQ(pdfgen::Seitenzahl(PDF(dreiSeiten(), o)), 3);
}

// A note or a line item taller than a page goes on on the next page between
// its lines: no text of the body reaches the space above the footer.
TEST(PDF, UeberlangeBloeckeLaufenWeiter) {
  testutil::TempDir tmp;
  testutil::writeFile(tmp.file("u.pdf"), PDF(testbeleg::ueberlang(90), optionen()));
  std::string bbox = lauf("pdftotext -bbox " + tmp.file("u.pdf") + " -");
  // Footer: three lines, its rule at 290 − (1.45 + 3 × 3.087) mm; the body
  // ends 3 mm above it.
  const double fuss = 290 - (1.45 + 3 * 3.087), ende = fuss - 3;
  // Captures top, bottom and text of a word. The raw string needs its own delimiter because the
  // pattern itself contains a closing bracket followed by a quote.
  std::regex wort(R"re(yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)<)re");
  int woerter = 0;
  for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), wort); it != std::sregex_iterator(); ++it) {
    // The tool reports points from the top of the page; 25.4 / 72 turns them into millimetres.
    double oben = std::stod((*it)[1]) * 25.4 / 72, unten = std::stod((*it)[2]) * 25.4 / 72;
    ++woerter;
    if (oben >= fuss) continue;  // the footer
    EXPECT_LE(unten, ende + 0.8) << (*it)[3];
  }
  // Without this a pattern that matches nothing would let the loop above pass with no word
  // checked.
  EXPECT_GT(woerter, 500);
  std::string text = lauf("pdftotext " + tmp.file("u.pdf") + " -");
  // The last of the 90 lines of each block must be there, so nothing was cut off at a page break.
  EXPECT_NE(text.find("Hinweiszeile 90"), std::string::npos);
  EXPECT_NE(text.find("Detail 90 der langen Position"), std::string::npos);
  EXPECT_NE(text.find("Übertrag von Seite"), std::string::npos);
}

TEST(PDF, StempelUndLogo) {
  auto d = testbeleg::rechnung(1);
  pdfDoc p(newView(d, optionen()), optionen(), true);
  // The options hold no stamp, so newView fills in the invoice template: five fields of 5.6 and
  // one signature field of 9.
  EXPECT_NEAR(p.stampHeight(p.v.Stamp), 2 + 3.714984 + 1.2 + 5 * 5.6 + 9 + 2.5, 1e-9);
  EXPECT_NEAR(p.stampHeight(p.v.Stamp), 46.41, 0.01);
  testutil::TempDir tmp;
  struct {
    const char* groesse;
    double w, h;
  } logos[] = {{"300x100", 24, 8}, {"100x100", 8, 8}, {"400x50", 24, 3}};
  for (const auto& l : logos) {
    std::string datei = tmp.file(std::string(l.groesse) + ".png");
    ASSERT_EQ(ausfuehren(std::string("convert -size ") + l.groesse + " xc:navy " + datei).first, 0);
    RenderOptions o = optionen();
    // Title and fields have to be set along with the logo: newView replaces a stamp that has
    // neither as a whole, and the logo would go with it.
    o.Stamp = DefaultStamp(model::KindInvoice, o.Now);
    o.Stamp.Logo = "data:image/png;base64," + base64Encode(testutil::readFile(datei));
    pdfDoc q(newView(d, o), o, true);
    auto [w, h] = q.stampLogoSize();
    EXPECT_NEAR(w, l.w, 1e-9) << l.groesse;
    EXPECT_NEAR(h, l.h, 1e-9) << l.groesse;
    EXPECT_NEAR(q.stampHeight(q.v.Stamp), 46.41 - 3.714984 + std::max(3.714984, l.h), 0.01) << l.groesse;
  }
  // Two columns: 92 mm wide; a logo of 400,001 characters is refused.
  RenderOptions o = optionen();
  o.Stamp = DefaultStamp(model::KindInvoice, o.Now);
  // The prefix has 22 characters, and 22 + 399,979 is one above the limit.
  o.Stamp.Logo = "data:image/png;base64," + std::string(399979, 'A');
  EXPECT_TRUE(newView(d, o).StampLogo.text.empty());
}

TEST(PDF, BildseitenUndSchlechteBilder) {
  testutil::TempDir tmp;
  auto d = testbeleg::rechnung(1);
  // A path with backslashes; the page must show just the last part, as checked below.
  d.FileName = "C:\\Belege\\eingang\\RE-7.xml";
  // The ASSERT leaves this lambda and not the test, so after a failed convert the attachment is
  // missing and the later checks report it.
  auto bild = [&](const std::string& key, const std::string& args, const std::string& datei) {
    ASSERT_EQ(ausfuehren("convert " + args + " " + tmp.file(datei)).first, 0) << args;
    model::Attachment a;
    a.Key = key;
    a.Filename = datei;
    a.Data = testutil::readFile(tmp.file(datei));
    d.Attachments.push_back(a);
  };
  bild("A1", "-size 4000x3000 gradient:red-blue", "gross.jpg");
  bild("A2", "-size 100x50 xc:green", "klein.png");
  bild("A3", "-size 5000x1 xc:blue", "lang.png");
  // A long edge above 2400 pixels is scaled down to it: 4000 × 3000 becomes 2400 × 1800, and 5000
  // × 1 keeps a height of 1 although 0.48 would result. The small picture is not enlarged: 100
  // pixels at 72 per inch are 35.28 mm.
  struct {
    const char* key;
    const char* pixel;
    double breiteMM;
  } faelle[] = {{"A1", "2400  1800", 165}, {"A2", "100    50", 35.28}, {"A3", "2400     1", 165}};
  for (const auto& f : faelle) {
    auto pdf = ImagePage(d, f.key, optionen());
    ASSERT_TRUE(pdf) << f.key;
    std::string datei = tmp.file(std::string(f.key) + ".pdf");
    testutil::writeFile(datei, *pdf);
    EXPECT_EQ(ausfuehren("qpdf --check " + datei).first, 0);
    std::string liste = lauf("pdfimages -list " + datei);
    EXPECT_NE(liste.find(f.pixel), std::string::npos) << f.key << "\n" << liste;
    // The drawn width from the resolution pdfimages reports (columns: page
    // num type width height color comp bpc enc interp object ID x-ppi ...).
    auto zeilen = split(liste, '\n');
    // Two heading lines come first, so the third line is the picture.
    ASSERT_GE(zeilen.size(), 3u);
    std::istringstream in(zeilen[2]);
    std::vector<std::string> spalten;
    for (std::string w; in >> w;) spalten.push_back(w);
    ASSERT_GE(spalten.size(), 13u);
    // The resolution is printed as a whole number, hence the tolerance: 2400 pixels on 165 mm are
    // about 369.5 per inch, and 369 gives back 165.2 mm.
    double breite = std::stod(spalten[3]) / std::stod(spalten[12]) * 25.4;
    EXPECT_NEAR(breite, f.breiteMM, 0.6) << f.key;
    std::string text = lauf("pdftotext " + datei + " -");
    EXPECT_NE(text.find("Anhang " + std::string(f.key) + " · "), std::string::npos);
    EXPECT_NE(text.find("Originaldatei RE-7.xml"), std::string::npos) << text;
  }
  EXPECT_FALSE(ImagePage(d, "A9", optionen()));

  // Pictures that cannot be shown give no page and no error, at once.
  auto schlecht = d;
  schlecht.Attachments.clear();
  // A header that claims 100,000 pixels each way; the time limit below would catch an attempt to
  // decode such a picture.
  std::string kopf = bilder::testbilder::pngKopf(100000, 100000);
  std::string jpeg = testutil::readFile(tmp.file("gross.jpg"));
  // A bitmap of 54 header bytes with no pixel data; width and height stay zero.
  std::string bmp("BM", 2);
  bmp += std::string(52, '\0');
  bmp[10] = 54;
  bmp[14] = 40;
  std::string inhalte[] = {kopf, jpeg.substr(0, jpeg.size() / 3), bmp};
  for (size_t i = 0; i < 3; ++i) {
    model::Attachment a;
    a.Key = "B" + std::to_string(i);
    a.Filename = "b.png";
    a.Data = inhalte[i];
    schlecht.Attachments.push_back(a);
  }
  auto t0 = std::chrono::steady_clock::now();
  for (const char* k : {"B0", "B1", "B2"}) EXPECT_FALSE(ImagePage(schlecht, k, optionen())) << k;
  // The whole document must still render when none of its pictures can be shown.
  EXPECT_NO_THROW(PDF(schlecht, optionen()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

}  // namespace
}  // namespace kh::xrviewer::render

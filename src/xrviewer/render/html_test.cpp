/*
 * Checks the finished HTML page against hostile input and against the PDF of the same document.
 * The first test searches the page as a string and reads the PDF back with command line tools. The
 * second writes eight documents to a directory, lets a Node script open them in a browser and
 * compares the JSON line it prints for each with the page count of the PDF. Both use the same
 * hostile document, so its values are tested as source text and as a live page.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/strings.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"
#include "xrviewer/render/testbeleg.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {
namespace {

using pdfgen::testhilfe::ausfuehren;
using testbeleg::dec;

using testbeleg::optionen;

// Texts that must stay text: markup, attribute breakers, script addresses,
// control characters and characters above U+FFFF.
const std::string kBoese = "<script>window.__pwned=true</script>\"><img src=x onerror=\"window.__pwned=true\">\x01\x1f\t😀";

// An ordinary invoice of three lines with markup or script addresses put into its text fields,
// lists and attachment. The rest stays valid, so the document still renders through the normal
// path.
model::Document feindlich() {
  auto d = testbeleg::rechnung(3);
  d.Number = kBoese;
  d.FileName = kBoese;
  d.Standard = kBoese;
  d.Seller.Name = kBoese;
  d.Seller.TradingName = kBoese;
  d.Seller.Address.Lines = {kBoese};
  d.Seller.LegalInfo = kBoese;
  d.Seller.Contact.Email = "javascript:window.__pwned=true";
  d.Buyer.Name = kBoese;
  d.Buyer.Address.City = kBoese;
  d.References.push_back({kBoese, "javascript:window.__pwned=true", "BT-12"});
  d.Notes = {kBoese};
  d.Lines[0].Name = kBoese;
  d.Lines[0].Notes = {kBoese};
  d.Lines[0].ID = "1\"><b>";
  // Matches the key of the attachment below, so that the hostile text also passes through the link
  // between a line and its attachment.
  d.Lines[0].AttachmentKeys = {"A1\" onclick=\"window.__pwned=true"};
  d.Payment.TermsText = kBoese;
  d.Payment.BankName = kBoese;
  d.Extras.push_back({"a/" + kBoese, kBoese, 1});
  model::Attachment a;
  a.Key = "A1\" onclick=\"window.__pwned=true";
  a.Filename = kBoese;
  a.MimeType = "image/png\" onerror=\"window.__pwned=true";
  a.URI = "javascript:window.__pwned=true";
  // The length is given explicitly: eight bytes of PNG signature and six of "kaputt" make 14. The
  // data starts like a PNG, but no picture follows.
  a.Data = std::string("\x89PNG\r\n\x1a\nkaputt", 14);
  d.Attachments.push_back(a);
  return d;
}

TEST(HTML, EigenstaendigUndUnschaedlich) {
  std::string html = HTML(feindlich(), optionen());
  EXPECT_EQ(html.find("<script>window.__pwned"), std::string::npos);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("href=\"javascript:"), std::string::npos);
  EXPECT_EQ(html.find("onerror=\"window"), std::string::npos);
  // The escaped form must be present; without this check, a page that simply dropped the values
  // would pass as well.
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
  // Everything inline: no address outside the page.
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  EXPECT_EQ(html.find("url(http"), std::string::npos);
  EXPECT_NE(html.find("@font-face{font-family:'Source Sans 3'"), std::string::npos);
  // The PDF takes the same values as text.
  std::string pdf = PDF(feindlich(), optionen());
  testutil::TempDir tmp;
  testutil::writeFile(tmp.file("b.pdf"), pdf);
  // qpdf ends with 0 only if it finds neither errors nor warnings in the file structure.
  EXPECT_EQ(ausfuehren("qpdf --check " + tmp.file("b.pdf")).first, 0);
  std::string text = ausfuehren("pdftotext " + tmp.file("b.pdf") + " -").second;
  // In a PDF the markup is plain text, so here it must appear unescaped, the opposite of what the
  // page is checked for.
  EXPECT_NE(text.find("<script>window.__pwned=true</script>"), std::string::npos);
}

// The pages in Chromium: as many sheets as the PDF has pages, carry rows on
// every sheet the table leaves and enters, the ready message reaches a
// sandboxed parent, no request leaves the page, no console error, and no
// script of the file runs.
TEST(HTML, SeitenImBrowserWieImPDF) {
  auto node = testutil::sourceDir() / "tests" / "e2e";
  if (!std::filesystem::exists(node / "node_modules" / "playwright-core")) {
    // With CI set, a missing browser package is a failure, so the test cannot drop out there
    // unnoticed. Elsewhere it is skipped.
    if (std::getenv("CI")) FAIL() << "playwright-core fehlt in tests/e2e";
    GTEST_SKIP() << "playwright-core fehlt (scripts/setup.sh)";
  }
  testutil::TempDir tmp;
  std::map<std::string, int> pdfSeiten;
  // Renders one document both ways with the same options. The page count is stored under the HTML
  // file name, which is the name the script reports back.
  auto ablegen = [&](const std::string& name, const model::Document& d, RenderOptions o) {
    testutil::writeFile(tmp.file(name + ".html"), HTML(d, o));
    pdfSeiten[name + ".html"] = pdfgen::Seitenzahl(PDF(d, o));
  };
  ablegen("z001", testbeleg::rechnung(1), optionen());
  ablegen("z040", testbeleg::rechnung(40), optionen());
  ablegen("z120", testbeleg::rechnung(120), optionen());
  auto lieferschein = testbeleg::rechnung(50);
  lieferschein.Kind = model::KindDeliveryNote;
  ablegen("lieferschein", lieferschein, optionen());
  auto notiz = testbeleg::rechnung(5);
  // A single note of at least 6000 characters, so that running text and not only table rows has to
  // be paginated.
  std::string lang;
  while (zeichen(lang) < 6000) lang += "Die Lieferung erfolgt frei Haus an die Baustelle, Anlieferung werktags. ";
  notiz.Notes = {lang};
  ablegen("notiz", notiz, optionen());
  RenderOptions en = optionen();
  en.Lang = "en";
  ablegen("englisch", testbeleg::rechnung(40), en);
  ablegen("boese", feindlich(), optionen());
  ablegen("ueberlang", testbeleg::ueberlang(90), optionen());

  // boese.html is also passed by name; it is the one file for which the ready message is checked
  // below. Error output is merged in, so a failure shows up in the assertion text.
  auto [rc, out] =
      ausfuehren("node " + (node / "xrviewer.js").string() + " " + tmp.path().string() + " boese.html 2>&1");
  ASSERT_EQ(rc, 0) << out;
  int gelesen = 0;
  for (const auto& zeile : split(out, '\n')) {
    // Only lines that start with a brace are results; anything else the script or Node prints is
    // skipped.
    if (zeile.empty() || zeile[0] != '{') continue;
    ++gelesen;
    auto j = boost::json::parse(zeile).as_object();
    std::string datei(j.at("file").as_string());
    SCOPED_TRACE(datei);
    int seiten = int(j.at("pages").as_int64());
    // A file name that was never stored would read as 0 pages here and fail the comparison.
    EXPECT_EQ(seiten, pdfSeiten[datei]);
    EXPECT_TRUE(j.at("requests").as_array().empty()) << zeile;
    EXPECT_TRUE(j.at("errors").as_array().empty()) << zeile;
    EXPECT_FALSE(j.at("pwned").as_bool());
    if (datei == "boese.html") {
      ASSERT_TRUE(j.at("message").is_object()) << zeile;
      EXPECT_EQ(j.at("message").at("pages").as_int64(), seiten);
    }
    const auto& sheets = j.at("sheets").as_array();
    ASSERT_EQ(int(sheets.size()), seiten);
    // The label on the last sheet has to name the same number twice, such as "Seite 3 von 3", in
    // the language of the document.
    EXPECT_EQ(std::string(sheets.back().at("pnum").as_string()),
              datei == "englisch.html" ? "Page " + std::to_string(seiten) + " of " + std::to_string(seiten)
                                       : "Seite " + std::to_string(seiten) + " von " + std::to_string(seiten));
    for (const auto& s : sheets) EXPECT_FALSE(s.at("overflow").as_bool());
    if (datei == "z120.html") {
      ASSERT_GE(seiten, 3);
      // Finds the last sheet that holds table rows. Every sheet before it must end with one
      // outgoing carry row, and the sheet after each must begin with one incoming row. For i = 0,
      // the second sheet has to say "Übertrag von Seite 1".
      int letzteMitTabelle = 0;
      for (size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].at("items").as_int64() > 0) letzteMitTabelle = int(i);
      for (int i = 0; i < letzteMitTabelle; ++i) {
        EXPECT_EQ(sheets[i].at("out").as_array().size(), 1u) << i;
        const auto& ein = sheets[i + 1].at("in").as_array();
        ASSERT_EQ(ein.size(), 1u) << i;
        EXPECT_NE(std::string(ein[0].as_string()).find("Übertrag von Seite " + std::to_string(i + 1)),
                  std::string::npos);
      }
    }
    // The delivery note has 50 lines but must show no outgoing carry row on any sheet.
    if (datei == "lieferschein.html")
      for (const auto& s : sheets) EXPECT_TRUE(s.at("out").as_array().empty());
  }
  // One result for each document stored above. Without this count, output with no JSON at all
  // would pass, as the loop would check nothing.
  EXPECT_EQ(gelesen, 8) << out;
}

}  // namespace
}  // namespace kh::xrviewer::render

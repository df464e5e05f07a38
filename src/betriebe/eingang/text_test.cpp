/*
 * Checks how the text of an invoice PDF is obtained when the file holds only page images. A helper
 * builds such a PDF by hand from rendered JPEGs, the test stores it beside an invoice row, and the
 * repository must read it by OCR, keep the result in `ocr_text` and serve later requests from
 * there. The real programs tesseract and ImageMagick are needed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "betriebe/eingang/eingang_testbasis.h"
#include "betriebe/erkennung/ocr.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_text {

// Reads the file in binary mode, since the JPEG bytes must reach the PDF unchanged for its lengths
// to hold.
std::string lies(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// A scan: one grey JPEG page image a page, no text layer.
std::string scanPDF(const testutil::TempDir& d, const std::vector<std::string>& seiten) {
  // Object numbers are index + 1. The catalog is object 1; object 2, the page tree, stays empty
  // until the page numbers are known.
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t i = 0; i < seiten.size(); ++i) {
    const std::string png = d.file("s" + std::to_string(i) + ".png"), jpg = d.file("s" + std::to_string(i) + ".jpg");
    // The page text stands in single quotes for the shell, so it must not contain one itself.
    const std::string cmd = "convert -size 1240x600 xc:white -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "
                            "-pointsize 40 -fill black -annotate +60+150 '" +
                            seiten[i] + "' -colorspace Gray -quality 90 '" + jpg + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string bild = lies(jpg);
    // Each page adds three objects in a row: page, image, content stream. The first page gets 3, 4
    // and 5, the second 6, 7 and 8.
    const size_t seite = objs.size() + 1;
    kids += std::to_string(seite) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 288] /Resources << /XObject << /Im1 " +
                   std::to_string(seite + 1) + " 0 R >> >> /Contents " + std::to_string(seite + 2) + " 0 R >>");
    // DCTDecode takes the JPEG as it is; width, height and the single grey channel must match what
    // convert was told to write.
    objs.push_back("<< /Type /XObject /Subtype /Image /Width 1240 /Height 600 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8 /Filter /DCTDecode /Length " +
                   std::to_string(bild.size()) + " >>\nstream\n" + bild + "\nendstream");
    // An image is drawn into the unit square, so the matrix stretches it to the full 595 x 288
    // page.
    const std::string c = "q 595 0 0 288 0 0 cm /Im1 Do Q";
    objs.push_back("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(seiten.size()) + " >>";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offs;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended, because the xref table must point at its
    // first byte.
    offs.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offs) {
    char b[32];
    // PDF demands xref entries of exactly 20 bytes, which is why a space precedes the newline.
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    out += b;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace ein_text

TEST(EingangText, ScanWirdErkanntUndGanzGespeichert) {
  // A developer machine without the programs skips the test, while CI must not pass without having
  // run it.
  if (betriebe::tesseractFinden().first.empty() || betriebe::imageMagick().empty()) {
    if (std::getenv("CI")) FAIL() << "tesseract or ImageMagick missing in CI";
    GTEST_SKIP() << "no tesseract or ImageMagick";
  }
  Frisch f;
  Eingang e(f.db);
  testutil::TempDir dir;
  auto repo = NeuesIncomingInvoiceRepository(e.db, dir.path().string());
  std::filesystem::create_directories(dir.path() / "s");
  std::ofstream(dir.path() / "s/scan.pdf", std::ios::binary)
      << ein_text::scanPDF(dir, {"Rechnung Nr. RE-7788", "Gesamtbetrag 119,00 EUR"});
  auto in = e.eingabe("NEU-1", 100, 19);
  in.PdfPath = "s/scan.pdf";
  const int64_t id = repo.insertRaw(e.betrieb, in);
  auto inv = repo.Get(id);

  // OCR not allowed and nothing stored: empty, no error.
  EXPECT_EQ(repo.EingangPDFText(&inv, false), std::make_pair(std::string(), std::string()));

  auto [text, quelle] = repo.EingangPDFText(&inv, true);
  EXPECT_EQ(quelle, "ocr");
  EXPECT_NE(text.find("RE-7788"), std::string::npos) << text;
  // The bytes are em dashes in UTF-8: a heading line separates the second page from the first.
  EXPECT_NE(text.find("\n\xE2\x80\x94 Seite 2 \xE2\x80\x94\n"), std::string::npos) << text;
  EXPECT_NE(text.find("119,00"), std::string::npos) << text;
  EXPECT_EQ(e.db.queryRow("SELECT `ocr_text` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0), text);

  // The stored text serves later requests, also without OCR.
  e.db.exec("UPDATE `incoming_invoices` SET `ocr_text` = 'gespeicherter Text' WHERE `id` = ?", {id});
  // The row was changed behind the already loaded `inv`, so this answer must come from the table;
  // its source is still reported as "ocr".
  EXPECT_EQ(repo.EingangPDFText(&inv, false), std::make_pair(std::string("gespeicherter Text"), std::string("ocr")));

  // An invoice without PDF.
  auto ohne = e.eingabe("X-1", 10, 1.9);
  auto o = repo.Get(repo.insertRaw(e.betrieb, ohne));
  EXPECT_EQ(meldung([&] { repo.EingangPDFText(&o, true); }), "zu dieser Rechnung gibt es keine PDF");
}

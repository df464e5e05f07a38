// Logo, letterhead, layout texts and DATEV numbers of a business: the
// separate forms and the business form's upload fields.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdfgen/testhilfe.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;
namespace th = pdfgen::testhilfe;

// Just enough of a PDF for the upload checks: header, one empty object, end marker, no page. The
// tests put bytes in front of it or pad it to reach a size limit.
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// id has to stay above basis: members are initialised in this order, and basis is made from id.
struct Druckstand : Stand {
  int64_t id = betrieb("Druckerei");
  std::string basis = "/betriebe/" + std::to_string(id);
};

TEST(BetriebDruck, LogoHochladenZeigenErsetzenEntfernen) {
  Druckstand s;
  // The width comes with a decimal comma and the extension in capitals; below they have to come
  // out as 12.5 and .png.
  auto a = s.senden(s.basis + "/logo/upload",
                    {{"logo_width_mm", "12,5", ""}, {"logo_file", th::rotesPng(), "Firmenlogo.PNG"}});
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), s.basis + "/edit");
  std::string erst = s.spalte("logo_path", s.id);
  EXPECT_EQ(erst.rfind("uploads/betriebe/logos/bt" + std::to_string(s.id) + "_", 0), 0u) << erst;
  EXPECT_EQ(erst.substr(erst.size() - 4), ".png");
  EXPECT_EQ(s.spalte("pdf_logo_width_mm", s.id), "12.5");
  // The eight characters cut off are "uploads/", which the column keeps in front of the path and
  // the line adds again below the test's own directory.
  auto datei = s.dir.file("uploads") + "/" + erst.substr(8);
  EXPECT_EQ(std::filesystem::status(datei).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  auto bild = s.admin.get(s.basis + "/logo/preview");
  EXPECT_EQ(bild.status, 200);
  EXPECT_EQ(bild.header.get("Content-Type"), "image/png");
  EXPECT_EQ(bild.body, th::rotesPng());

  // A PDF logo replaces the image, whose file goes; its preview is no image.
  a = s.senden(s.basis + "/logo/upload", {{"logo_file", "junk" + kPdf, "logo.pdf"}});
  ASSERT_EQ(a.status, 303);
  EXPECT_FALSE(std::filesystem::exists(datei));
  EXPECT_EQ(s.admin.get(s.basis + "/logo/preview").header.get("Content-Type"), "application/octet-stream");
  // One file, the PDF: the replaced image must not stay behind.
  EXPECT_EQ(s.dateien(), 1u);
  EXPECT_EQ(s.admin.postForm(s.basis + "/logo/delete").status, 303);
  EXPECT_EQ(s.spalte("logo_path", s.id), "");
  EXPECT_EQ(s.dateien(), 0u);
  EXPECT_EQ(s.admin.get(s.basis + "/logo/preview").status, 404);
}

// Every bad file has the same outcome: a redirect to the edit page, the reason as a message, no
// path and no file stored. All cases share one business, so a file left behind by one would fail
// the later ones too.
TEST(BetriebDruck, SchlechteDateienAendernNichts) {
  Druckstand s;
  // One pixel over the limit of 10000 in one direction only, so the side length alone is enough
  // for a refusal.
  const std::string grosserKopf = th::pngKopf(10001, 1, th::deflate(std::string(30004, '\0')));
  // A PNG padded to 10485761 bytes, one above 10 MB; its good start leaves the size as the reason
  // for the refusal. The PDF below is padded the same way to 20971521 bytes.
  const std::string zehnMB = th::rotesPng() + std::string((10 << 20) + 1 - th::rotesPng().size(), '\0');
  const std::string zwanzigMB = kPdf + std::string((20 << 20) + 1 - kPdf.size(), ' ');
  struct Fall {
    std::string pfad, feld, inhalt, name, param, meldung;
  } faelle[] = {
      {"/logo/upload", "logo_file", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "logo.svg", "logo_error",
       "Nur PDF, PNG, JPEG, GIF oder WEBP erlaubt."},
      {"/logo/upload", "logo_file", "nur Text, kein Bild", "logo.png", "logo_error",
       "Nur PDF, PNG, JPEG, GIF oder WEBP erlaubt."},
      {"/logo/upload", "logo_file", th::rotesPng(), "logo", "logo_error", "Nur PDF, PNG, JPEG, GIF oder WEBP erlaubt."},
      {"/logo/upload", "logo_file", grosserKopf, "breit.png", "logo_error",
       "Bild zu groß, höchstens 10000 × 10000 Bildpunkte."},
      // Too many pixels to read at all: the same reason, not "unreadable".
      {"/logo/upload", "logo_file", th::pngKopf(30000, 30000, th::deflate(std::string(4096, '\0'))), "riesig.png",
       "logo_error", "Bild zu groß, höchstens 10000 × 10000 Bildpunkte."},
      {"/logo/upload", "logo_file", zehnMB, "gross.png", "logo_error", "Datei ist größer als 10 MB"},
      {"/letterhead-pdf/upload", "pdf_letterhead_pdf", "kein PDF", "kopf.pdf", "letterhead_pdf_error",
       "Die Datei ist kein PDF."},
      {"/letterhead-pdf/upload", "pdf_letterhead_pdf", kPdf, "kopf.png", "letterhead_pdf_error",
       "Nur PDF-Dateien erlaubt."},
      {"/letterhead-pdf/upload", "pdf_letterhead_pdf", zwanzigMB, "kopf.pdf", "letterhead_pdf_error",
       "Datei ist größer als 20 MB"},
  };
  for (const auto& f : faelle) {
    auto a = s.senden(s.basis + f.pfad, {{f.feld, f.inhalt, f.name}});
    ASSERT_EQ(a.status, 303) << f.name;
    // ziel() still has the error parameter, location() gives the address without it; the page is
    // fetched through the second.
    const std::string ort = a.ziel();
    EXPECT_EQ(a.location(), s.basis + "/edit");
    EXPECT_EQ(ort.rfind(s.basis + "/edit?" + f.param + "=", 0), 0u) << ort;
    // The edit page shows the message of the flash.
    auto seite = s.admin.get(a.location());
    EXPECT_TRUE(enthaelt(seite.body, f.meldung)) << f.name;
    EXPECT_EQ(s.spalte("logo_path", s.id), "") << f.name;
    EXPECT_EQ(s.spalte("pdf_letterhead_pdf_path", s.id), "") << f.name;
    EXPECT_EQ(s.dateien(), 0u) << f.name;
  }
}

TEST(BetriebDruck, BriefpapierNurModusHochladenEntfernen) {
  Druckstand s;
  // No file field at all: the mode alone is a valid save.
  auto a = s.senden(s.basis + "/letterhead-pdf/upload", {{"pdf_layout_mode", "background_only", ""}});
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(s.spalte("pdf_layout_mode", s.id), "background_only");
  // An unknown mode is stored as "letterhead". The upload is accepted in spite of the byte order
  // mark before the PDF header, the backslash path and the capitals in the extension.
  a = s.senden(s.basis + "/letterhead-pdf/upload",
               {{"pdf_layout_mode", "irgendwas", ""}, {"pdf_letterhead_pdf", "\xEF\xBB\xBF" + kPdf, "Ordner\\Kopf.PDF"}});
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), s.basis + "/edit");
  EXPECT_EQ(s.spalte("pdf_layout_mode", s.id), "letterhead");
  EXPECT_NE(s.spalte("pdf_letterhead_pdf_path", s.id), "");
  EXPECT_EQ(s.dateien(), 1u);
  // Set directly in the database, because the upload above left the mode at "letterhead" and the
  // reset on deletion would not show otherwise.
  s.db.exec("UPDATE `betriebe` SET `pdf_layout_mode` = 'background_only' WHERE `id` = ?", {s.id});
  EXPECT_EQ(s.admin.postForm(s.basis + "/letterhead-pdf/delete").status, 303);
  EXPECT_EQ(s.spalte("pdf_letterhead_pdf_path", s.id), "");
  EXPECT_EQ(s.spalte("pdf_layout_mode", s.id), "letterhead");
  EXPECT_EQ(s.dateien(), 0u);
}

TEST(BetriebDruck, TexteAusgabeUndDatev) {
  Druckstand s;
  // Written past the form: the next request does not send this field, and a missing field has to
  // keep its stored text.
  s.db.exec("UPDATE `betriebe` SET `pdf_self_billing_text` = 'Gutschrift gemäß Vereinbarung' WHERE `id` = ?", {s.id});
  ASSERT_EQ(s.admin.postForm(s.basis + "/pdf-layout", "pdf_header_text=Kopf&pdf_show_recipient_address=false").status,
            303);
  EXPECT_EQ(s.spalte("pdf_header_text", s.id), "Kopf");
  EXPECT_EQ(s.spalte("pdf_self_billing_text", s.id), "Gutschrift gemäß Vereinbarung");
  EXPECT_EQ(s.spalte("pdf_show_recipient_address", s.id), "1");
  // Sent but empty is different from missing: here the text is cleared.
  ASSERT_EQ(s.admin.postForm(s.basis + "/pdf-layout", "pdf_self_billing_text=&pdf_show_recipient_address=0").status,
            303);
  EXPECT_EQ(s.spalte("pdf_self_billing_text", s.id), "");
  EXPECT_EQ(s.spalte("pdf_show_recipient_address", s.id), "0");
  // A font size that is no whole number of points is refused, nothing stored.
  ASSERT_EQ(s.admin.postForm(s.basis + "/pdf-layout", "pdf_header_text=Kopf&pdf_footer_size=9").status, 303);
  EXPECT_EQ(s.spalte("pdf_footer_size", s.id), "9");
  // 99 and -3 are whole numbers and refused too. Each request also carries a new header text,
  // which must not be stored either.
  for (const char* groesse : {"abc", "1e9", "99", "-3"}) {
    auto a = s.admin.postForm(s.basis + "/pdf-layout", std::string("pdf_header_text=Neu&pdf_footer_size=") + groesse);
    EXPECT_EQ(a.status, 303) << groesse;
    EXPECT_NE(a.ziel().find("pdf_layout_error="), std::string::npos) << groesse << " " << a.ziel();
    EXPECT_EQ(s.spalte("pdf_header_text", s.id), "Kopf") << groesse;
    EXPECT_EQ(s.spalte("pdf_footer_size", s.id), "9") << groesse;
  }

  ASSERT_EQ(s.admin.postForm(s.basis + "/pdf-output", "pdf_duplex_print=1").status, 303);
  EXPECT_EQ(s.spalte("pdf_duplex_print", s.id), "1");
  EXPECT_EQ(s.spalte("pdf_header_first_page_only", s.id), "0");

  struct Fall {
    // Lengths 4 and 9 are kept, 3 and 10 become 0. The cases run in order on one business, so the
    // third also shows that a form without the consultant number clears the 12345 of the second.
    std::string eingabe, berater, laenge;
  } faelle[] = {// no number is kept as the column keeps none, not as "0"
                {"datev_consultant_number=-5&datev_account_length=3", "", "0"},
                {"datev_consultant_number=12345&datev_account_length=4", "12345", "4"},
                {"datev_account_length=9", "", "9"},
                {"datev_account_length=10", "", "0"}};
  for (const auto& f : faelle) {
    ASSERT_EQ(s.admin.postForm(s.basis + "/datev", f.eingabe).status, 303);
    EXPECT_EQ(s.spalte("datev_consultant_number", s.id), f.berater) << f.eingabe;
    EXPECT_EQ(s.spalte("datev_account_length", s.id), f.laenge) << f.eingabe;
  }
}

TEST(BetriebDruck, FormularUploadsWarnenUndSpeichernDenRest) {
  Druckstand s;
  const std::string pfad = s.basis + "/edit";
  // The logo has the signature of a GIF but no usable image after it. Width 5 and height 75 lie
  // outside the limits and are expected back as 10 and 60.
  auto a = s.senden(pfad, {{"name", "Druckerei", ""},
                           {"_tab", "tab-pdf", ""},
                           {"pdf_logo_width_mm", "5", ""},
                           {"pdf_logo_height_mm", "75", ""},
                           {"logo", "GIF89a kaputt", "logo.gif"},
                           {"pdf_letterhead_pdf", kPdf, "kopf.pdf"}});
  ASSERT_EQ(a.status, 303);
  EXPECT_EQ(a.location(), pfad + "?tab=tab-pdf");
  auto seite = s.admin.get(a.location());
  EXPECT_TRUE(enthaelt(seite.body, "Logo-Upload fehlgeschlagen: "));
  EXPECT_TRUE(enthaelt(seite.body, "Betrieb gespeichert."));
  EXPECT_EQ(s.spalte("logo_path", s.id), "");
  EXPECT_NE(s.spalte("pdf_letterhead_pdf_path", s.id), "");
  EXPECT_EQ(s.spalte("pdf_logo_width_mm", s.id), "10");
  EXPECT_EQ(s.spalte("pdf_logo_height_mm", s.id), "60");
  EXPECT_EQ(s.dateien(), 1u);

  // This save sends no letterhead, so two files mean that the stored one was kept and the logo was
  // added.
  a = s.senden(pfad, {{"name", "Druckerei", ""}, {"logo", th::rotesPng(), "logo.png"}});
  ASSERT_EQ(a.status, 303);
  EXPECT_NE(s.spalte("logo_path", s.id), "");
  EXPECT_EQ(s.dateien(), 2u);
}

}  // namespace
}  // namespace kh::web

// Fonts per text area and the follow-page letterhead, saved through the
// business form: uploads checked by content and size, standard faces,
// removal, and the warnings of failed steps.
#include <gtest/gtest.h>

#include <filesystem>

#include "betriebe/stamm/pdf_schriften.h"
#include "schriften/schriften.h"
#include "web/betriebe/seiten_testbasis.h"

namespace kh::web {
namespace {

using namespace betriebetest;

// Just enough of a PDF to be accepted as a letterhead. The text "kein PDF" further down is the
// counterpart that is refused.
const std::string kBriefPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// The members are initialised in the order they are declared, after the base: betrieb() needs the
// finished Stand, and pfad needs id. Moving id below pfad would build the path from an unset
// number.
struct SchriftStand : Stand {
  int64_t id = betrieb("Setzerei");
  std::string pfad = "/betriebe/" + std::to_string(id) + "/edit";
  std::string regular = std::string(schriften::Datei("LiberationSerif", "Regular"));
  std::string fett = std::string(schriften::Datei("LiberationSerif", "Bold"));
  // Puts the name and the tab in front of the given parts, since a form without a name is refused.
  // Called with an empty list it is still a complete save, one that makes no font choice at all.
  Antwort speichern(std::vector<Teil> t) {
    t.insert(t.begin(), {{"name", "Setzerei", ""}, {"_tab", "tab-pdf", ""}});
    return senden(pfad, std::move(t));
  }
  // An unknown role yields an empty record, which looks the same as a role without fonts. A
  // misspelt role would therefore satisfy the checks for "" below.
  betriebe::PdfFontRoleInfo rolle(const std::string& r) {
    for (auto& i : betriebe::ListPdfFonts(dir.file("uploads"), id))
      if (i.Role == r) return i;
    return {};
  }
};

TEST(BetriebSchriften, RegulaerUndFettInEinemZugStandardschriftUndEntfernen) {
  SchriftStand s;
  auto a = s.speichern({{"pdf_font_header_standard", "times", ""},
                        {"pdf_font_body_standard", "courier", ""},
                        {"pdf_font_header", s.regular, "Haus Schrift.ttf"},
                        {"pdf_font_header_bold", s.fett, "Haus Fett.ttf"}});
  ASSERT_EQ(a.status, 303);
  // Upload warnings show up on the page the save redirects to, so the tests follow the redirect
  // before looking for them.
  auto seite = s.admin.get(a.location());
  EXPECT_FALSE(enthaelt(seite.body, "kh-hinweis")) << seite.body.substr(0, 400);
  EXPECT_TRUE(enthaelt(seite.body, "Haus_Schrift.ttf"));
  EXPECT_TRUE(enthaelt(seite.body, "Haus_Fett.ttf"));
  auto kopf = s.rolle("header");
  // The blank in the uploaded name "Haus Schrift.ttf" is stored as an underscore. The standard
  // face is kept beside the uploaded file, not replaced by it.
  EXPECT_EQ(kopf.FileName, "Haus_Schrift.ttf");
  EXPECT_EQ(kopf.BoldFileName, "Haus_Fett.ttf");
  EXPECT_EQ(kopf.CoreFont, "times");
  EXPECT_EQ(s.rolle("body").CoreFont, "courier");

  // An unknown face is refused naming the role and changes nothing; a form
  // without the choice returns the role to the standard face.
  auto fremd = s.speichern({{"pdf_font_header_standard", "comic", ""}});
  // A bad choice refuses the whole form with 422, whereas a bad upload in the next test saves the
  // form and only warns.
  EXPECT_EQ(fremd.status, 422);
  EXPECT_TRUE(enthaelt(fremd.body, "«comic» ist keine der angebotenen Schriften."));
  EXPECT_EQ(s.rolle("header").CoreFont, "times");
  EXPECT_EQ(s.rolle("body").CoreFont, "courier");
  ASSERT_EQ(s.speichern({}).status, 303);
  EXPECT_EQ(s.rolle("header").CoreFont, "");

  // Removing the regular font takes the bold one with it.
  ASSERT_EQ(s.speichern({{"pdf_font_header_delete", "1", ""}}).status, 303);
  kopf = s.rolle("header");
  EXPECT_EQ(kopf.FileName, "");
  EXPECT_EQ(kopf.BoldFileName, "");
  // The records could be empty with the files still on disk, so the directory is counted as well.
  EXPECT_EQ(s.dateien(), 0u);
}

TEST(BetriebSchriften, SchlechteSchriftenWarnenUndHinterlassenNichts) {
  SchriftStand s;
  // The real font is padded with zero bytes to 8 * 1048576 + 1 = 8388609 bytes, one above the
  // limit, so that its size is what gets it refused.
  const std::string achtMB = s.regular + std::string((8 << 20) + 1 - s.regular.size(), '\0');
  struct Fall {
    std::string feld, inhalt, name, warnung;
  } faelle[] = {
      {"pdf_font_header_bold", s.fett, "fett.ttf",
       "Schrift (Kopf-Texte, Fett): bitte zuerst (oder gleichzeitig) die Regular-Schrift dieses Bereichs hochladen"},
      {"pdf_font_footer", achtMB, "gross.ttf", "Schrift (Fußzeile): Datei ist größer als 8 MB"},
      {"pdf_font_body", "nur Text, keine Schrift", "text.ttf", "Schrift (Positionsdaten): "},
      {"pdf_font_address", s.regular, "schrift.woff", "Schrift (Adress-Block): "},
  };
  // All cases run against the same business. The bold case comes first and needs a header without
  // a regular font, and each case has to leave no file behind for the next count to be 0.
  for (const auto& f : faelle) {
    auto a = s.speichern({{f.feld, f.inhalt, f.name}});
    ASSERT_EQ(a.status, 303) << f.name;
    auto seite = s.admin.get(a.location());
    EXPECT_TRUE(enthaelt(seite.body, f.warnung)) << f.name;
    EXPECT_TRUE(enthaelt(seite.body, "Betrieb gespeichert.")) << f.name;
    EXPECT_EQ(s.dateien(), 0u) << f.name;
  }
  // A font of exactly 8 MiB passes the size check (and then the content check).
  auto a = s.speichern({{"pdf_font_footer", s.regular + std::string((8 << 20) - s.regular.size(), '\0'), "voll.ttf"}});
  ASSERT_EQ(a.status, 303);
  EXPECT_FALSE(enthaelt(s.admin.get(a.location()).body, "Datei ist größer als"));
}

TEST(BetriebSchriften, FolgeseitenBriefpapierSpeichernErsetzenEntfernen) {
  SchriftStand s;
  auto a = s.speichern({{"pdf_letterhead_followup_pdf", kBriefPdf, "folge.pdf"}});
  ASSERT_EQ(a.status, 303);
  const std::string erst = s.spalte("pdf_letterhead_followup_pdf_path", s.id);
  EXPECT_EQ(erst.rfind("uploads/betriebe/letterheads/betrieb" + std::to_string(s.id) + "_letterhead_followup_", 0), 0u)
      << erst;
  // The column holds "uploads/…" while dir.file("uploads") already ends in that directory, so the
  // first 8 characters, "uploads/", are cut off.
  const auto datei = std::filesystem::path(s.dir.file("uploads")) / erst.substr(8);
  ASSERT_TRUE(std::filesystem::exists(datei));
  EXPECT_EQ(std::filesystem::status(datei).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
  EXPECT_TRUE(enthaelt(s.admin.get(a.location()).body, "folgeseiten-hinterlegt"));

  // Not a PDF: the warning, the recorded file stays.
  a = s.speichern({{"pdf_letterhead_followup_pdf", "kein PDF", "folge.pdf"}});
  EXPECT_TRUE(enthaelt(s.admin.get(a.location()).body,
                       "Folgeseiten-Briefpapier: Die Datei ist kein PDF – Briefpapier wurde nicht geändert."));
  EXPECT_EQ(s.spalte("pdf_letterhead_followup_pdf_path", s.id), erst);
  EXPECT_EQ(s.dateien(), 1u);

  // A new one replaces the file; the first letterhead is not touched.
  ASSERT_EQ(s.speichern({{"pdf_letterhead_followup_pdf", kBriefPdf, "neu.PDF"}}).status, 303);
  const std::string zweit = s.spalte("pdf_letterhead_followup_pdf_path", s.id);
  // The bytes are the same as in the first upload, yet the path has to differ. The old file must
  // be gone, and the extension in capitals is accepted.
  EXPECT_NE(zweit, erst);
  EXPECT_FALSE(std::filesystem::exists(datei));
  EXPECT_EQ(s.spalte("pdf_letterhead_pdf_path", s.id), "");
  EXPECT_EQ(s.dateien(), 1u);

  ASSERT_EQ(s.speichern({{"pdf_letterhead_followup_delete", "1", ""}}).status, 303);
  EXPECT_EQ(s.spalte("pdf_letterhead_followup_pdf_path", s.id), "");
  EXPECT_EQ(s.dateien(), 0u);
}

}  // namespace
}  // namespace kh::web

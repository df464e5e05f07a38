/*
 * Checks the storage and use of document fonts against real files: each test that stores something
 * works in a temporary uploads directory of its own, and the built-in Liberation fonts serve as
 * valid uploads. Uploads go in through StorePdfFont and are read back through ListPdfFonts or from
 * the stored file itself. The last test builds a PDF from the stored fonts and has the external
 * tool pdffonts list what was embedded, so that tool must be installed. Entries of ListPdfFonts
 * are addressed by position, which ties the tests to the role order all, header, address, body,
 * footer.
 */
#include "betriebe/stamm/pdf_schriften.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "schriften/schriften.h"
#include "testutil/testutil.h"

namespace kh::betriebe {
namespace {

using pdfgen::testhilfe::ausfuehren;

// Returns the message of a thrown Error, or "" when f returns normally. An exception of another
// type is not caught and fails the running test.
std::string fehlerVon(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

TEST(PdfSchriften, RollenUndStandardSchriften) {
  testutil::TempDir tmp;
  auto rollen = ListPdfFonts(tmp.path().string(), 7);
  ASSERT_EQ(rollen.size(), 5u);
  std::vector<std::string> namen;
  for (auto& r : rollen) {
    namen.push_back(r.Role + "=" + r.Label);
    EXPECT_FALSE(r.Hint.empty());
    // Joined into one string, the three fields are equal to "" only if each of them is empty.
    EXPECT_EQ(r.FileName + r.BoldFileName + r.CoreFont, "");
  }
  EXPECT_EQ(namen, (std::vector<std::string>{"all=Gesamtes Dokument", "header=Kopf-Texte", "address=Adress-Block",
                                             "body=Positionsdaten", "footer=Fußzeile"}));
  ASSERT_EQ(PdfCoreFonts.size(), 3u);
  // The key before the bar is empty: "" is how Arial is chosen, and also how a role is returned to
  // it.
  EXPECT_EQ(PdfCoreFonts[0].Key + "|" + PdfCoreFonts[0].Face, "|Arial");
  EXPECT_EQ(PdfCoreFonts[2].Label, "Courier (feste Zeichenbreite)");
}

// The cases show the rules: only the part after the last slash or backslash counts, spaces become
// underscores, umlauts and leading dots are dropped, and the case of an extension is kept. A
// missing extension is added, and a name with nothing left, such as "äöü", becomes "schrift.ttf".
TEST(PdfSchriften, DateinameWirdBereinigt) {
  struct {
    const char* ein;
    const char* aus;
  } faelle[] = {
      {"Meine Schrift.ttf", "Meine_Schrift.ttf"},
      {"C:\\Fonts\\Büro-Schrift.TTF", "Bro-Schrift.TTF"},
      {"../../etc/passwd.ttf", "passwd.ttf"},
      {"..versteckt..ttf", "versteckt..ttf"},
      {"schrift", "schrift.ttf"},
      {"äöü", "schrift.ttf"},
  };
  for (auto& f : faelle) EXPECT_EQ(pdfSchriftDateiname(f.ein), f.aus) << f.ein;
}

TEST(PdfSchriften, SpeichernPruefenInDieserReihenfolge) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  std::string ttf(schriften::Datei("LiberationSerif", "Regular"));
  // The valid font bytes in the first and last case leave the name or the missing regular font as
  // the only ground for refusal. The size case has 8 * 1024 * 1024 + 1 = 8388609 bytes, one more
  // than the limit.
  struct {
    const char* name;
    std::string bytes;
    bool bold;
    const char* fehler;
  } faelle[] = {
      {"schrift.otf", ttf, false, "nur TrueType-Schriften (.ttf) werden unterstützt"},
      {"leer.ttf", "", false, "die Schriftdatei ist leer"},
      {"gross.ttf", std::string(8388609, 'x'), false, "die Schriftdatei ist größer als 8 MB"},
      {"text.ttf", "Das ist keine Schrift.", false, "die Datei konnte nicht als TrueType-Schrift gelesen werden: "},
      {"halb.ttf", ttf.substr(0, 5000), false, "die Datei konnte nicht als TrueType-Schrift gelesen werden: "},
      {"fett.ttf", ttf, true, "bitte zuerst (oder gleichzeitig) die Regular-Schrift dieses Bereichs hochladen"},
  };
  for (auto& f : faelle) {
    std::string m = fehlerVon([&] { StorePdfFont(dir, 3, "header", f.bold, f.name, f.bytes); });
    // Only the start of the message is compared, because the two parse errors go on with a detail
    // after the colon.
    EXPECT_EQ(m.substr(0, std::string(f.fehler).size()), f.fehler) << f.name << ": " << m;
  }
  EXPECT_EQ(fehlerVon([&] { StorePdfFont(dir, 3, "../x", false, "a.ttf", ttf); }), "unbekannter Schriftbereich „../x“");
  // Nothing was stored by any refused upload.
  for (auto& r : ListPdfFonts(dir, 3)) EXPECT_EQ(r.FileName + r.BoldFileName, "") << r.Role;
  // The path spells out the layout: one directory per business ("bt3"), below it one per role.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "betriebe" / "fonts" / "bt3" / "header" / "halb.ttf"));
}

TEST(PdfSchriften, SpeichernErsetzenLoeschen) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  std::string reg(schriften::Datei("LiberationSerif", "Regular"));
  std::string fett(schriften::Datei("LiberationSerif", "Bold"));
  // Both regular uploads carry the same bytes, so the file names alone tell whether the second
  // replaced the first.
  StorePdfFont(dir, 4, "body", false, "Alt.ttf", reg);
  StorePdfFont(dir, 4, "body", false, "Neu Serif.ttf", reg);  // replaces
  StorePdfFont(dir, 4, "body", true, "Neu-Fett.ttf", fett);
  auto rollen = ListPdfFonts(dir, 4);
  EXPECT_EQ(rollen[3].FileName, "Neu_Serif.ttf");
  EXPECT_EQ(rollen[3].BoldFileName, "Neu-Fett.ttf");
  EXPECT_EQ(testutil::readFile(tmp.path() / "betriebe/fonts/bt4/body/Neu_Serif.ttf"), reg);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "betriebe/fonts/bt4/body/Alt.ttf"));
  EXPECT_EQ(ListPdfFonts(dir, 5)[3].FileName, "");  // another business
  // The regular variant takes the bold one with it; a second delete is no error.
  DeletePdfFont(dir, 4, "body", false);
  rollen = ListPdfFonts(dir, 4);
  EXPECT_EQ(rollen[3].FileName + rollen[3].BoldFileName, "");
  EXPECT_NO_THROW(DeletePdfFont(dir, 4, "body", false));

  EXPECT_EQ(fehlerVon([&] { SetPdfCoreFont(dir, 4, "footer", "helvetica"); }),
            "unbekannte Standard-Schrift \"helvetica\"");
  SetPdfCoreFont(dir, 4, "footer", "courier");
  // The choice of a standard face lies apart from the uploads, as a text file per role that holds
  // just the key.
  EXPECT_EQ(testutil::readFile(tmp.path() / "betriebe/fonts/bt4/standard/footer.txt"), "courier");
  EXPECT_EQ(ListPdfFonts(dir, 4)[4].CoreFont, "courier");
  SetPdfCoreFont(dir, 4, "footer", "");
  EXPECT_EQ(ListPdfFonts(dir, 4)[4].CoreFont, "");
  EXPECT_NO_THROW(SetPdfCoreFont(dir, 4, "footer", ""));
}

TEST(PdfSchriften, DokumentBettetJedeRolleEin) {
  testutil::TempDir tmp;
  const std::string dir = tmp.path().string();
  // body: an uploaded font with a bold face; header: Courier; the rest Arial.
  StorePdfFont(dir, 9, "body", false, "Haus.ttf", schriften::Datei("LiberationSerif", "Italic"));
  StorePdfFont(dir, 9, "body", true, "HausFett.ttf", schriften::Datei("LiberationSerif", "BoldItalic"));
  SetPdfCoreFont(dir, 9, "header", "courier");
  Betrieb b;
  b.ID = 9;
  pdfgen::Dokument pdf;
  pdfFonts f = newPdfFonts(pdf, &b, dir);
  EXPECT_TRUE(f.Eingebettet("body"));
  EXPECT_FALSE(f.Eingebettet("footer"));
  pdf.AddPage();
  pdf.SetXY(20, 30);
  f.warmDigits(pdf, "body");
  EXPECT_DOUBLE_EQ(pdf.GetX(), 20);
  EXPECT_DOUBLE_EQ(pdf.GetY(), 30);
  // The regular slot holds LiberationSerif-Italic here, so that is the name expected below for
  // this text.
  f.Set(pdf, "body", "I", 10);  // no italic variant: regular
  pdf.Cell(0, 6, "Positionstext", "", 1);
  f.Set(pdf, "body", "BI", 10);  // bold remains
  pdf.Cell(0, 6, "Fetter Text", "", 1);
  f.Set(pdf, "header", "B", 10);
  pdf.Cell(0, 6, "Kopf", "", 1);
  f.Set(pdf, "address", "", 10);
  pdf.Cell(0, 6, "Anschrift", "", 1);
  EXPECT_EQ(pdf.PageNo(), 1);
  testutil::writeFile(tmp.path() / "s.pdf", pdf.Output());
  auto [rc, fonts] = ausfuehren("pdffonts " + tmp.file("s.pdf"));
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(fonts)) << fonts;
  for (const char* n : {"LiberationSerif-Italic", "LiberationSerif-BoldItalic", "LiberationMono-Bold", "LiberationSans"})
    EXPECT_NE(fonts.find(n), std::string::npos) << n << "\n" << fonts;

  // Without business every role is Arial; an "all" font overrides the roles.
  pdfgen::Dokument leer;
  pdfFonts ohne = newPdfFonts(leer, nullptr, dir);
  EXPECT_EQ(ohne.Rollen.at("body").Standard, "LiberationSans");
  // The header role still has Courier chosen from above, so this also shows that an "all" upload
  // wins over the standard face of a single role.
  StorePdfFont(dir, 9, "all", false, "Alle.ttf", schriften::Datei("LiberationMono", "Regular"));
  pdfFonts alle = newPdfFonts(leer, &b, dir);
  EXPECT_TRUE(alle.Eingebettet("header"));
  EXPECT_EQ(alle.Rollen.at("header").Regular, std::string(schriften::Datei("LiberationMono", "Regular")));
}

}  // namespace
}  // namespace kh::betriebe

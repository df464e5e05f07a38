/*
 * Builds each proof PDF from entries and reports made up in memory, then reads it back with
 * external tools and compares the visible text, page count and embedded pictures. Nearly all
 * checks run through pruefen, which writes the bytes to a temporary directory and returns what the
 * tools report. The tests therefore need qpdf and the poppler programs on the machine. Expected
 * strings are those of the extracted text, after the conversion to Windows-1252.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "pdfgen/testhilfe.h"
#include "projects/projects.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::projects;
using kh::pdfgen::testhilfe::ausfuehren;

namespace {

// What the tools report about one PDF: its page text, the pdfinfo output, the list of embedded
// pictures and the page count, which stays 0 if pdfinfo names none.
struct Geprueft {
  std::string text, info, bilder;
  int seiten = 0;
};

// Writes the PDF and reads it back with qpdf and poppler.
Geprueft pruefen(const testutil::TempDir& dir, const std::string& pdf, const std::string& name) {
  const std::string datei = dir.file(name + ".pdf");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // qpdf opens it.
  std::ofstream(datei, std::ios::binary) << pdf;
  Geprueft g;
  auto [rc, aus] = ausfuehren("qpdf --check '" + datei + "' 2>&1");
  EXPECT_EQ(rc, 0) << aus;
  g.info = ausfuehren("pdfinfo '" + datei + "'").second;
  EXPECT_NE(g.info.find("(A4)"), std::string::npos) << g.info;
  std::smatch m;
  if (std::regex_search(g.info, m, std::regex("Pages:\\s+(\\d+)"))) g.seiten = std::stoi(m[1]);
  g.text = ausfuehren("pdftotext -layout '" + datei + "' -").second;
  g.bilder = ausfuehren("pdfimages -list '" + datei + "'").second;
  // Looks for the footer of each page, such as "Seite 2/3", which also shows that the placeholder
  // for the total was replaced.
  for (int s = 1; s <= g.seiten; ++s)
    EXPECT_NE(g.text.find("Seite " + std::to_string(s) + "/" + std::to_string(g.seiten)), std::string::npos) << name;
  return g;
}

// Counts occurrences, not lines: a word that stands twice on one line counts twice.
int zeilenMit(const std::string& text, const std::string& was) {
  int n = 0;
  for (size_t p = text.find(was); p != std::string::npos; p = text.find(was, p + 1)) ++n;
  return n;
}

Entry zeit(const std::string& datum, double stunden, const std::string& titel) {
  Entry e;
  e.EntryType = "time";
  e.EntryDate = datum;
  e.Title = titel;
  e.Quantity = stunden;
  e.UnitCode = "HUR";
  e.EmployeeName = "Łukasz Nowak";
  e.StartTime = "07:30";
  e.EndTime = "16:00";
  e.BreakMinutes = 30;
  return e;
}

}  // namespace

TEST(Nachweise, Formate) {
  // 0.125 is exact in binary and lies halfway, so printf rounds it to the even digit: 0,12 and not
  // 0,13.
  for (auto [v, t] : std::vector<std::pair<double, std::string>>{
           {0, "0,00 €"}, {0.125, "0,12 €"}, {1234567.891, "1.234.567,89 €"}, {-5, "-5,00 €"}})
    EXPECT_EQ(geldDE(v), t) << v;
  EXPECT_EQ(stundenDE(7.5), "7,50");
  EXPECT_EQ(datumZeitDE("2026-05-04 14:30:00"), "04.05.2026 14:30 Uhr");
  EXPECT_EQ(datumZeitDE("2026-05-04"), "04.05.2026");
  EXPECT_EQ(datumDE("kein Datum"), "kein Datum");
  EXPECT_EQ(einheitKurz("MTK"), "m²");
  EXPECT_EQ(einheitKurz("XYZ"), "XYZ");
}

TEST(Nachweise, StundennachweisUndAufmass) {
  testutil::TempDir dir;
  // The lambda turns the exception into its message. If nothing is thrown it returns an empty
  // string and the comparison fails.
  EXPECT_EQ([] {
    try {
      StundennachweisPDF({}, "", "", "", "", "");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }(),
            "keine Zeitpositionen für den Stundennachweis");
  std::vector<Entry> l;
  // 60 rows of 5.5 mm need 330 mm, more than a page holds, so the table has to break. Their hours
  // add up to 60 x 1.25 = 75.
  for (int i = 0; i < 60; ++i) l.push_back(zeit("2026-03-05", 1.25, "Montage " + std::to_string(i)));
  // With these 9 hours counted the sum would read 84,00 instead of 75,00.
  Entry reise = zeit("2026-03-05", 9, "Anfahrt");
  reise.IsTravel = true;
  l.push_back(reise);
  l[0].Title = "Eine sehr lange Tätigkeit, die nicht in ihre Spalte passt und daher gekürzt werden muss";
  auto g = pruefen(dir, StundennachweisPDF(l, "Holzbau GmbH", "P0001 Halle", "Berg GmbH", "Ulm", "März 2026"),
                   "stunden");
  EXPECT_GE(g.seiten, 2);
  for (const char* t : {"Stundennachweis", "Holzbau GmbH", "Projekt:", "P0001 Halle", "Kunde:", "Einsatzort:",
                        "März 2026", "Summe", "75,00", ".ukasz Nowak", "07:30–16:00", "30 min", "..."})
    EXPECT_NE(g.text.find(t), std::string::npos) << t;
  EXPECT_EQ(g.text.find("Anfahrt"), std::string::npos);
  EXPECT_GE(zeilenMit(g.text, "Tätigkeit"), 2);  // the head repeats on the next page

  Aufmass a;
  a.Titel = "Wandfläche";
  a.Einheit = "MTK";
  a.Einzelpreis = 24.90;
  // 5 x 2.5 = 12.5, less the window of 2.01 x 1.01 = 2.0301, rounded to 2.03, leaves the 10.47 set
  // below. Times 24.90 that is 260.703, printed as 260,70.
  a.Zeilen = {{1, "Wand", 1, 5, 2.5, std::nullopt, false, 12.5}, {2, "Fenster", 1, 2.01, 1.01, std::nullopt, true, -2.03}};
  a.Menge = 10.47;
  Aufmass ohnePreis = a;
  ohnePreis.Titel = "Decke";
  ohnePreis.Einzelpreis = 0;
  g = pruefen(dir, AufmassPDF({a, ohnePreis}, "Holzbau GmbH", "P0001 Halle", "", "", ""), "aufmass");
  for (const char* t : {"Aufmaß", "Rechenweg", "- 1 × 2,01 × 1,01", "10,47 m²", "10,47 × 24,90 € = 260,70 € netto",
                        "Gesamt netto: 260,70 €"})
    EXPECT_NE(g.text.find(t), std::string::npos) << t;
  // Once in the price line of the first measurement and once in the total; the measurement without
  // a price adds none.
  EXPECT_EQ(zeilenMit(g.text, "netto"), 2);
}

TEST(Nachweise, BerichtMitFotosUndAbnahme) {
  testutil::TempDir dir;
  const std::string uploads = dir.file("up");
  // Stores the content under the upload directory and returns a record with the relative path, as
  // the PDF functions resolve it against that directory.
  auto foto = [&](const std::string& name, const std::string& inhalt) {
    ProjectDocument d;
    d.FileName = name;
    d.Title = "Foto " + name;
    d.FilePath = "uploads/projects/2026/03/" + name;
    uploadpath::Schreiben(uploads, d.FilePath, inhalt);
    return d;
  };
  // distinct pictures: the same picture twice on one page is another matter
  auto png = [](int farbe) {
    // Raw PNG data: each of the four rows starts with a filter byte of 0, followed by four RGB
    // pixels.
    std::string roh;
    for (int r = 0; r < 4; ++r) {
      roh.push_back('\0');
      for (int c = 0; c < 4; ++c) roh += std::string{char(farbe), char(255 - farbe), char(farbe / 2)};
    }
    return pdfgen::testhilfe::pngKopf(4, 4, pdfgen::testhilfe::deflate(roh));
  };
  Bericht b;
  b.Typ = "regie";
  b.Datum = "2026-03-14";
  b.Temperatur = "12 °C";
  b.Arbeiten = "Estrich verlegt";
  // The webp file is refused by its extension, so its content does not matter. It must show up as
  // a line of text and leave the document intact.
  b.Fotos = {foto("a.png", png(10)), foto("b.png", png(60)), foto("c.png", png(120)), foto("d.webp", "RIFF0000WEBPVP8 ")};
  b.Dateien = {foto("plan.pdf", "%PDF-1.4")};
  // Title and file name are now equal, so the attachment is listed without brackets.
  b.Dateien[0].Title = "plan.pdf";
  b.UnterschriftPf = foto("sig.png", png(200)).FilePath;
  b.Unterzeichner = "Łukasz Nowak";
  b.UnterschriebenAm = "2026-05-04 14:30:00";
  Entry m = zeit("2026-03-14", 3, "Kies");
  m.EntryType = "material";
  m.UnitCode = "MTQ";
  m.EmployeeName.reset();
  m.StartTime.reset();
  auto g = pruefen(dir, BerichtPDF(uploads, b, {zeit("2026-03-14", 2, "Stemmen"), m}, {"Holzbau GmbH", "P0001 Halle", "", "", ""}),
                   "bericht");
  for (const char* t : {"Regiebericht vom 14.03.2026", "Wetter:", "· 12 °C", "Erbrachte Leistungen (Regie)", "Material",
                        "3,00 m³", "Fotos", "Foto „d.webp“ (nicht einbettbar)", "Anlagen", "plan.pdf",
                        ".ukasz Nowak (Auftraggeber / Bauleitung), 04.05.2026 14:30 Uhr"})
    EXPECT_NE(g.text.find(t), std::string::npos) << t;
  // three photos, two in the first row, and the signature
  EXPECT_EQ(zeilenMit(g.bilder, "rgb"), 4) << g.bilder;

  // a daily report lists no entries and shows the role alone unsigned
  b.Typ = "daily";
  b.Fotos.clear();
  b.Dateien.clear();
  b.UnterschriftPf.clear();
  b.Unterzeichner.clear();
  b.UnterschriebenAm.clear();
  b.Temperatur.clear();
  // The material entry is passed on purpose: a daily report must leave it out. The empty head
  // checks that its lines can all be missing.
  g = pruefen(dir, BerichtPDF(uploads, b, {m}, {}), "tagesbericht");
  EXPECT_EQ(g.text.find("Erbrachte Leistungen"), std::string::npos);
  EXPECT_EQ(g.text.find("Wetter:"), std::string::npos);
  EXPECT_EQ(g.text.find("Fotos"), std::string::npos);
  EXPECT_NE(g.text.find("Auftraggeber / Bauleitung"), std::string::npos);

  // Defects and reservations stay empty, so the protocol has to print its standard sentences for
  // them.
  Abnahme a;
  a.Datum = "2024-05-31";
  a.Art = "full";
  a.Jahre = 5;
  a.Gewaehrleistung = "2029-05-31";
  g = pruefen(dir, AbnahmePDF(uploads, a, "Holzbau GmbH", "P0001 Halle", "", "", ""), "abnahme");
  for (const char* t : {"Abnahmeprotokoll", "31.05.2024", "Gesamtabnahme", "5 Jahre, bis 31.05.2029",
                        "Keine Mängel festgestellt.", "Keine.", "Auftraggeber"})
    EXPECT_NE(g.text.find(t), std::string::npos) << t;

  Bericht alt = b, neu = b;
  alt.Datum = "2026-03-01";
  alt.Arbeiten = "Aushub";
  neu.Arbeiten = "Estrich";
  // No such file is written; the diary shows name and time without opening the picture.
  neu.UnterschriftPf = "x.png";
  neu.Unterzeichner = "Bauherr";
  neu.UnterschriebenAm = "2026-03-14 17:00:00";
  // Handed over newest first, while the text must show the older report first.
  g = pruefen(dir, BautagebuchPDF(uploads, {neu, alt}, "", "P0001 Halle", "", "", ""), "tagebuch");
  EXPECT_LT(g.text.find("Aushub"), g.text.find("Estrich"));
  EXPECT_EQ(zeilenMit(g.text, "Unterschrieben"), 1);
  EXPECT_NE(g.text.find("Bauherr, 14.03.2026 17:00 Uhr"), std::string::npos);
  g = pruefen(dir, BautagebuchPDF(uploads, {}, "", "", "", "", ""), "leer");
  EXPECT_NE(g.text.find("Noch keine Tagesberichte erfasst."), std::string::npos);
}

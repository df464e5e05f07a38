// The payroll files: value forms, the order, the five layouts byte for
// byte, the delivered bytes, and each file read back by an independent reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "lohn/lohn.h"
#include "testutil/ods_blaetter.h"
#include "testutil/testutil.h"

namespace kh::lohn {
namespace {

// The name mixes letters outside Windows-1252, letters inside it and a line break, so one month
// covers both the character conversion and the comment line of LODAS. Callers get their own copy
// and may change it.
Monat beispielMonat() {
  Monat mo;
  mo.BetriebName = "Łódź Bäckerei €\nNord";
  mo.Periode = "2026-03";
  mo.Von = "2026-03-01";
  mo.Bis = "2026-03-31";
  mo.Einstellungen.Beraternummer = "1234567";
  mo.Einstellungen.Mandantennummer = "12345";
  return mo;
}

// Zora and Bert share the number 815 once the zeros are gone, so the category alone orders their
// lines. The leave has hours, days and two absence days, one of them half. Bert brings negative
// hours and a cost centre with separator and line break, and the last position has neither number
// nor wage type.
std::vector<Position> beispielPositionen() {
  Position a{1, "Zora \"Z\"; Nord", "00815", "arbeit", "100", "", "hours", 160, 0, "", 15.5, {}};
  Position u{1, "Zora \"Z\"; Nord", "00815", "urlaub", "300", "U", "days", 12, 1.5, "", 15.5,
             {{"2026-03-09", "urlaub", 1, 8}, {"2026-03-10", "urlaub", 0.5, 4}}};
  Position k{2, "Bert", "815", "krank", "200", "K", "hours", -2.5, 0, "K;1\n", 0, {}};
  Position n{3, "Ohne Nummer", "", "nacht", "", "", "hours", 3.333, 0, "", 0, {}};
  // Passed in the order urlaub, krank, arbeit: sorted 0 first, then 815 by category.
  return {u, k, a, n};
}

// Writes the bytes to a temporary file, runs the Python reader on it and returns what that prints.
// Error output is merged in, so a failing reader shows its message in the test result.
std::string lesen(const std::string& format, const std::string& bytes) {
  testutil::TempDir dir;
  const std::string pfad = dir.file("datei");
  testutil::writeFile(pfad, bytes);
  const std::string cmd = "python3 '" + (testutil::sourceDir() / "src/lohn/testdata/lohndatei_lesen.py").string() +
                          "' '" + pfad + "' " + format + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe has been read to its end before this, so the reader is not cut off while writing. An
  // exit status other than 0 fails the test.
  EXPECT_EQ(pclose(p), 0) << out;
  return out;
}

TEST(Export, Wertformen) {
  EXPECT_EQ(zahl(7.5), "7,50");
  EXPECT_EQ(zahl(1234.567), "1234,57");
  EXPECT_EQ(zahl(-0.333), "-0,33");
  // Rounds to negative zero, which must lose its sign.
  EXPECT_EQ(zahl(-0.001), "0,00");
  // The double nearest to 2.675 lies just below it; the expected value rests on rounding after the
  // multiplication by 100.
  EXPECT_EQ(zahl(2.675), "2,68");
  EXPECT_EQ(pnr(" 000815 "), "815");
  EXPECT_EQ(pnr("000"), "");
  // The format is refused even without positions.
  EXPECT_EQ(testutil::fehlerText([] { Datei(beispielMonat(), "xyz", {}, "probe", 0); }), "unbekanntes Format \"xyz\"");
}

TEST(Export, DateinamenJeArt) {
  Monat mo = beispielMonat();
  // Covers each format once and each of the three kinds; the running number shows up for
  // corrections only.
  const struct {
    const char *format, *art;
    int nr;
    const char* name;
  } faelle[] = {
      {"datev_lodas", "final", 0, "LODAS_1234567_12345_202603.txt"},
      {"datev_lug", "correction", 2, "LuG_1234567_12345_202603_Korrektur2.txt"},
      {"lexware", "probe", 0, "Lexware_Lohndaten_202603_PROBE.csv"},
      {"agenda", "final", 0, "Agenda_Bewegungsdaten_202603.csv"},
      {"csv", "correction", 1, "Lohndaten_202603_Korrektur1.csv"},
  };
  for (const auto& f : faelle) EXPECT_EQ(Datei(mo, f.format, {}, f.art, f.nr).Name, f.name);
  // With both numbers empty the separators remain, which gives the three underscores in a row.
  mo.Einstellungen.Beraternummer = mo.Einstellungen.Mandantennummer = "";
  const auto leer = Datei(mo, "datev_lodas", {}, "probe", 0);
  EXPECT_EQ(leer.Name, "LODAS___202603_PROBE.txt");
  // Compares the whole file. The line break in the business name has become a blank, the section
  // of movement data stays although it is empty, and record type 2 is not described.
  EXPECT_EQ(leer.Inhalt,
            "* KontorBuchhaus – Bewegungsdaten für DATEV LODAS\r\n"
            "* Betrieb: Łódź Bäckerei € Nord, Abrechnungsmonat März 2026\r\n"
            "* PROBEDATEI – Monat nicht abgeschlossen; nur zur Kontrolle, nicht importieren\r\n"
            "\r\n[Allgemein]\r\nZiel=LODAS\r\nVersion_SST=1.0\r\nBeraterNr=\r\nMandantenNr=\r\n"
            "Datumsformat=TT.MM.JJJJ\r\nFeldtrennzeichen=;\r\nZahlenkomma=,\r\nStringbegrenzer=\"\r\n"
            "\r\n[Satzbeschreibung]\r\n"
            "1;u_lod_bwd_buchung_standard;abrechnung_zeitraum#bwd;bs_wert_butab#bwd;bs_nr#bwd;la_eigene#bwd;pnr#bwd;\r\n"
            "\r\n[Bewegungsdaten]\r\n");
  // Without positions the other formats give their header alone, LuG nothing.
  EXPECT_EQ(Datei(mo, "datev_lug", {}, "probe", 0).Inhalt, "");
  EXPECT_EQ(Datei(mo, "lexware", {}, "probe", 0).Inhalt, "Jahr;Monat;Personalnummer;Lohnartennummer;Wert;Stundensatz\r\n");
  EXPECT_EQ(Datei(mo, "agenda", {}, "probe", 0).Inhalt, "PersonalNr.;Wert;Lohnsatz;Lohnart\r\n");
  EXPECT_EQ(Datei(mo, "csv", {}, "probe", 0).Inhalt,
            "Abrechnungsmonat;Personalnummer;Name;Kategorie;Lohnart;Ausfallschlüssel;Stunden;Tage;Kostenstelle\r\n");
  // Ł and ź have no place in Windows-1252; ó, ä and € have.
  const std::string b = Bytes("datev_lodas", leer.Inhalt);
  // The literal is split after the hex escapes because d and c are hex digits too and would
  // otherwise be read as part of the escape.
  EXPECT_NE(b.find("* Betrieb: ?\xF3" "d? B\xE4" "ckerei \x80 Nord"), std::string::npos);
  // 0xFF is not valid UTF-8 and is replaced like a character without a place in the target. The
  // split keeps the b out of the escape.
  EXPECT_EQ(Bytes("agenda", "a\xFF" "b"), "a?b");
  // The neutral format keeps the letter and just gains the byte order mark.
  EXPECT_EQ(Bytes("csv", "Ł"), "\xEF\xBB\xBFŁ");
}

TEST(Export, ZeilenJeFormatUndGelesen) {
  const Monat mo = beispielMonat();
  const auto pos = beispielPositionen();
  // `bewegung` is the expected file from its first match to the end, `gelesen` one line the reader
  // must print. The leave of 12 hours and 1.5 days shows the differences: LODAS takes 12,00, LuG
  // two day lines or, as a correction, 1,50 in one line, Lexware and Agenda 1,50, and the neutral
  // file both values.
  const struct {
    const char *format, *art;
    std::string bewegung, gelesen;
  } faelle[] = {
      {"datev_lodas", "final",
       "[Bewegungsdaten]\r\n"
       "1;01.03.2026;3,33;01;;;\r\n"
       "1;01.03.2026;160,00;01;100;815;\r\n"
       "1;01.03.2026;12,00;01;300;815;\r\n"
       "2;01.03.2026;815;200;-2,50;\"K,1 \";\r\n",
       "2 | 01.03.2026 | 815 | 200 | -2,50 | K,1  | \n"},
      {"datev_lug", "final",
       ";;;;;3,33;;;;\r\n"
       ";815;;100;;160,00;;;;\r\n"
       "9;815;U;300;8,00;;1,00;;;\r\n"
       "10;815;U;300;4,00;;0,50;;;\r\n"
       ";815;;200;;-2,50;;K,1 ;;\r\n",
       "10 | 815 | U | 300 | 4,00 |  | 0,50 |  |  | \n"},
      {"datev_lug", "correction",
       ";;;;;3,33;;;;\r\n"
       ";815;;100;;160,00;;;;\r\n"
       ";815;;300;;1,50;;;;\r\n"
       ";815;;200;;-2,50;;K,1 ;;\r\n",
       " | 815 |  | 300 |  | 1,50 |  |  |  | \n"},
      {"lexware", "final",
       "Jahr;Monat;Personalnummer;Lohnartennummer;Wert;Stundensatz\r\n"
       "2026;3;;;3,33;\r\n"
       "2026;3;815;100;160,00;15,50\r\n"
       "2026;3;815;300;1,50;\r\n"
       "2026;3;815;200;-2,50;\r\n",
       "2026 | 3 | 815 | 100 | 160,00 | 15,50\n"},
      {"agenda", "probe",
       "PersonalNr.;Wert;Lohnsatz;Lohnart\r\n"
       ";3,33;;\r\n"
       "815;160,00;15,50;100\r\n"
       "815;1,50;;300\r\n"
       "815;-2,50;;200\r\n",
       "815 | 160,00 | 15,50 | 100\n"},
      {"csv", "final",
       "Abrechnungsmonat;Personalnummer;Name;Kategorie;Lohnart;Ausfallschlüssel;Stunden;Tage;Kostenstelle\r\n"
       "2026-03;;\"Ohne Nummer\";\"Nachtarbeit 20–6 Uhr\";;;3,33;0,00;\r\n"
       "2026-03;815;\"Zora 'Z', Nord\";\"Arbeitsstunden\";100;;160,00;0,00;\r\n"
       "2026-03;815;\"Zora 'Z', Nord\";\"Urlaub\";300;U;12,00;1,50;\r\n"
       "2026-03;815;\"Bert\";\"Krankheit\";200;K;-2,50;0,00;K,1 \r\n",
       "2026-03 | 815 | Zora 'Z', Nord | Urlaub | 300 | U | 12,00 | 1,50 | \n"},
  };
  for (const auto& f : faelle) {
    const auto d = Datei(mo, f.format, pos, f.art, 1);
    // The first twelve characters find the start of the compared part. This skips the LODAS
    // header; the other expectations begin with the first line of their file.
    const auto ab = d.Inhalt.find(f.bewegung.substr(0, 12));
    ASSERT_NE(ab, std::string::npos) << f.format << "\n" << d.Inhalt;
    // Compares up to the end of the file, so a surplus line at the end fails as well.
    EXPECT_EQ(d.Inhalt.substr(ab), f.bewegung) << f.format;
    // The reader gets the delivered bytes after the character conversion, not the UTF-8 content.
    const std::string gelesen = lesen(f.format, Bytes(f.format, d.Inhalt));
    EXPECT_NE(gelesen.find(f.gelesen), std::string::npos) << f.format << "\n" << gelesen;
  }
  // A cost centre adds the description of record type 2 to LODAS.
  EXPECT_NE(Datei(mo, "datev_lodas", pos, "final", 0).Inhalt.find("\r\n2;u_lod_bwd_buchung_stunden;"), std::string::npos);
  // pos[2] is the work time without a cost centre, so the file needs no record type 2.
  EXPECT_EQ(Datei(mo, "datev_lodas", {pos[2]}, "final", 0).Inhalt.find("2;u_lod_bwd_buchung_stunden"), std::string::npos);
  EXPECT_NE(Datei(mo, "datev_lodas", pos, "correction", 3).Inhalt.find(
                "* KORREKTUR – enthält nur die Differenz zur bisherigen Übergabe dieses Monats\r\n"),
            std::string::npos);
}

// The files named .csv are opened in spreadsheets: what a name, number,
// wage type or cost centre says never becomes a formula there; negative
// hours stay numbers.
TEST(Export, NeutraleDateiOhneFormeln) {
  // The texts begin with =, +, -, @ and a tab.
  const std::vector<std::string> boese = {"=HYPERLINK(\"http://127.0.0.1/x\",\"k\")", "=cmd|' /C calc'!A0", "+1+1",
                                          "-1+1", "@SUMME(1)", "\t=1+1"};
  std::vector<Position> pos;
  // The cost centres run through the list backwards, so each text is tested once as a quoted name
  // and once as an unquoted field.
  for (size_t i = 0; i < boese.size(); ++i)
    pos.push_back({int64_t(i + 1), boese[i], std::to_string(i + 1), "arbeit", "100", "", "hours", -2.5, 0,
                   boese[boese.size() - 1 - i], 0, {}});
  // Puts such texts into the wage type and the absence key too.
  pos.push_back({9, "Bert", "9", "arbeit", "=1+1", "@x", "hours", 1, 0, "", 0, {}});
  const auto d = Datei(beispielMonat(), "csv", pos, "final", 0);
  // An apostrophe now stands before the equals sign, inside the quotes.
  EXPECT_NE(d.Inhalt.find(";\"'=cmd|' /C calc'!A0\";"), std::string::npos) << d.Inhalt;
  EXPECT_NE(d.Inhalt.find(";-2,50;"), std::string::npos) << d.Inhalt;
  // Opens the file in a real spreadsheet and looks at the cells it makes. The checks above need no
  // LibreOffice and have run before a skip.
  const auto inhalt = testutil::csvAlsOdsInhalt(Bytes("csv", d.Inhalt));
  if (!inhalt) GTEST_SKIP() << "LibreOffice fehlt";
  ASSERT_FALSE(inhalt->empty());
  // A cell that holds a formula carries this attribute in the ODS content.
  EXPECT_EQ(inhalt->find("table:formula"), std::string::npos) << *inhalt;
  // The double quotes of the name were already turned into apostrophes by the export and appear
  // here in XML form.
  EXPECT_NE(inhalt->find("HYPERLINK(&apos;http://127.0.0.1/x&apos;,&apos;k&apos;)</text:p>"), std::string::npos) << *inhalt;
  EXPECT_NE(inhalt->find("=cmd|&apos; /C calc&apos;!A0</text:p>"), std::string::npos) << *inhalt;
  // A typed value shows that -2,50 was read as a number and not as text.
  EXPECT_NE(inhalt->find("office:value=\"-2.5\""), std::string::npos) << *inhalt;
  // the two program formats are files named .csv as well: their keys never
  // begin a formula either
  for (const char* format : {"lexware", "agenda"}) {
    // Uses the same positions; both formats write number and wage type but no name or cost centre.
    const auto datei = Datei(beispielMonat(), format, pos, "final", 0);
    const auto zellen = testutil::csvAlsOdsInhalt(Bytes(format, datei.Inhalt));
    ASSERT_TRUE(zellen && !zellen->empty()) << format;
    EXPECT_EQ(zellen->find("table:formula"), std::string::npos) << format << "\n" << datei.Inhalt;
  }
}

}  // namespace
}  // namespace kh::lohn

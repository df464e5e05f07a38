// The Consors account export as CSV and XLSX, and taking uploads apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "finance/bankimport/leser.h"
#include "testutil/testutil.h"
#include "ziplimit/testzip.h"

namespace kh::finance {
namespace {

namespace tz = ziplimit::testzip;

// Pins down how separators, signs and layouts are read; an expected 0 stands for unreadable text
// as well as for nothing.
TEST(Consors, BetraegeUndDaten) {
  struct Fall {
    const char* text;
    double betrag;
  };
  // "1.234" has three digits behind its one dot and so means thousands, while "1.5" is a decimal.
  // In "12,50-" the minus survives the filter but stands behind the digits, so the text is no
  // number and gives 0, not -12.5. The euro sign and the plus of the last case are filtered out.
  std::vector<Fall> faelle = {{"-1.234,56 EUR", -1234.56}, {"1.234", 1234},   {"1.5", 1.5},
                              {"12,5", 12.5},              {"1,234.50", 1234.5}, {"1.234.567", 1234567},
                              {"12,50-", 0},               {"", 0},           {"+ 3,00 €", 3}};
  for (const auto& f : faelle) EXPECT_DOUBLE_EQ(parseConsorsAmount(f.text), f.betrag) << f.text;
  EXPECT_EQ(parseConsorsDate(" 15.03.2023 "), "2023-03-15");
  // The ISO layout takes the first ten characters and ignores the time behind them.
  EXPECT_EQ(parseConsorsDate("2023-03-15T00:00"), "2023-03-15");
  // Nine characters: the dotted layout wants two digits for the month.
  EXPECT_EQ(parseConsorsDate("15.3.2023"), "");
  EXPECT_EQ(parseConsorsDate("vorgemerkt"), "");
}

// Of seven rows below the header three survive. The others fall out one by one: pending, amount
// zero, no booking date, and fewer than three fields.
TEST(Consors, CsvMitVorspannUndZeilenregeln) {
  // The preamble contains a line that starts with "IBAN;", which must not pass for the header, and
  // the real header has a blank before its first semicolon.
  std::string csv =
      "\xEF\xBB\xBFKontoinhaber;Max\r\nIBAN;DE89370400440532013000\r\n\r\n"
      "Buchung ;Valuta;Sender / Empfänger;IBAN;BIC;Buchungstext;Verwendungszweck;Betrag;Währung\r\n"
      "02.01.2026;03.01.2026;\"Muster;  GmbH\";de12 3456 7890;X;Gutschrift;Rechnung   4711;1.234,56;EUR\r\n"
      "04.01.2026;Vorgemerkt;Offen;;;Lastschrift;Strom;-10,00;EUR\r\n"
      "05.01.2026;05.01.2026;Bank;N/A;;Entgelt;Entgelt;-2,50;EUR\r\n"
      "06.01.2026;06.01.2026;Null;;;Info;Info;0,00;EUR\r\n"
      ";07.01.2026;Ohne Datum;;;Info;Info;5,00;EUR\r\n"
      "08.01.2026;08.01.2026;Leer;;;Dauerauftrag;;-50,00;EUR\r\n"
      "zu;kurz\r\n";
  auto z = ParseConsorsCsv(csv);
  // Stops the test on a wrong count, because the lines below index into the result.
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0].Date, "2026-01-02");
  EXPECT_EQ(z[0].ValueDate, "2026-01-03");
  EXPECT_DOUBLE_EQ(z[0].Amount, 1234.56);
  // The semicolon is kept because the field is quoted, and the two blanks behind it shrink to one.
  EXPECT_EQ(z[0].DebtorName, "Muster; GmbH");
  EXPECT_EQ(z[0].DebtorIBAN, "DE1234567890");
  EXPECT_EQ(z[0].Reference, "Rechnung 4711 | Gutschrift");
  EXPECT_EQ(z[1].CreditorName, "Bank");
  // The "N/A" of this row is a placeholder and must not end up as an account number.
  EXPECT_EQ(z[1].CreditorIBAN, "");
  // Purpose and booking text are the same here, so the text is not appended a second time.
  EXPECT_EQ(z[1].Reference, "Entgelt");
  EXPECT_DOUBLE_EQ(z[1].Amount, -2.5);
  EXPECT_EQ(z[2].Reference, "Dauerauftrag");
  // No line starts with "Buchung", which gives an empty result instead of an error.
  EXPECT_TRUE(ParseConsorsCsv("Datum;Betrag\n01.01.2026;5\n").empty());
  // Saved in Windows-1252: read as such.
  auto w = ParseConsorsCsv("Buchung;Valuta;Sender / Empf\xE4nger;IBAN;BIC;Buchungstext;Verwendungszweck;Betrag;"
                           "W\xE4hrung\r\n02.01.2026;02.01.2026;M\xFCller;;;Gutschrift;Miete M\xE4rz \x80;10,00;EUR\r\n");
  ASSERT_EQ(w.size(), 1u);
  // Depends on the header being converted too: the column is looked up by a name with an umlaut in
  // UTF-8.
  EXPECT_EQ(w[0].DebtorName, "M\xC3\xBCller");
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this tells
  // the two code pages apart.
  EXPECT_EQ(w[0].Reference, "Miete M\xC3\xA4rz \xE2\x82\xAC | Gutschrift");
}

// A workbook made by hand, for the cases an office program would not write.
std::string mappe(const std::string& blatt, const std::string& blattName = "xl/worksheets/sheet1.xml",
                  const std::string& strings = "") {
  // The cell styles count from 0: style 1 uses the built-in date format 14, style 2 the custom
  // format 164, and styles 0 and 3 are no dates. The custom code is in capitals, so it is
  // recognised just because the reader lower-cases it.
  std::vector<tz::Eintrag> e = {
      {"[Content_Types].xml", "<Types/>"},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"DD.MM.YYYY\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"4\"/></cellXfs></styleSheet>"},
      {blattName, "<worksheet><sheetData>" + blatt + "</sheetData></worksheet>"}};
  // With no strings given the part is missing altogether, which the reader has to accept.
  if (!strings.empty()) e.push_back({"xl/sharedStrings.xml", "<sst>" + strings + "</sst>"});
  return tz::bauen(e);
}

// A single bad row must reject the whole file, although a good row stands before it, and the
// message must name line and field.
TEST(Consors, UnmoeglicheBetraegeUndTageLehnenDieDateiAb) {
  struct Fall {
    const char* buchung;
    const char* betrag;
    const char* feld;
  };
  // 92.233.720.368.547.758,08 is 2^63 cents, one more than a signed 64-bit integer holds. 0,001
  // and -0,004 are less than half a cent and would round to zero. The dates have a valid layout
  // but name days that do not exist, in both layouts.
  for (const Fall& f : std::initializer_list<Fall>{{"02.01.2026", "100000000000000000000,00", "Zeile 4, Betrag"},
                                                   {"02.01.2026", "92.233.720.368.547.758,08", "Zeile 4, Betrag"},
                                                   {"02.01.2026", "0,001", "Zeile 4, Betrag"},
                                                   {"02.01.2026", "-0,004", "Zeile 4, Betrag"},
                                                   {"02.01.2026", "abc", "Zeile 4, Betrag"},
                                                   {"31.02.2026", "1,00", "Zeile 4, Buchung"},
                                                   {"2026-02-31", "1,00", "Zeile 4, Buchung"},
                                                   {"01.13.2026", "1,00", "Zeile 4, Buchung"}}) {
    SCOPED_TRACE(std::string(f.buchung) + " " + f.betrag);
    std::string csv = "Buchung;Valuta;Verwendungszweck;Betrag\r\n01.01.2026;01.01.2026;gut;1,00\r\n" + std::string("x;x;x;x\r\n") +
                      f.buchung + ";02.01.2026;x;" + f.betrag + "\r\n";
    try {
      ParseConsorsCsv(csv);
      // Reached when nothing was thrown; it records the failure and lets the remaining cases run.
      ADD_FAILURE() << "angenommen";
    } catch (const Error& e) {
      // Looks for the quoted field label anywhere in the message, so the rest of the wording is
      // free to change.
      EXPECT_NE(std::string(e.what()).find(std::string("„") + f.feld + "“"), std::string::npos) << e.what();
    }
  }
}

TEST(Consors, MappeVonHand) {
  // The third string is split into two runs. Unless they are joined to "Betrag", no header row is
  // found and the workbook is not recognised.
  std::string strings =
      "<si><t>Buchung</t></si><si><t>Valuta</t></si><si><r><t>Be</t></r><r><t>trag</t></r></si><si><t>Name</t></si>";
  std::string blatt =
      "<row><c r=\"A1\" t=\"inlineStr\"><is><t>Umsätze</t></is></c></row>"
      "<row><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"s\"><v>2</v></c>"
      "<c r=\"D2\" t=\"s\"><v>3</v></c></row>"
      // serial 45000 in style 1 (numFmt 14) and 45000.75 in style 2 (own date format)
      "<row><c r=\"A3\" s=\"1\"><v>45000</v></c><c r=\"B3\" s=\"2\"><v>45000.75</v></c><c r=\"C3\"><v>-12.5</v></c>"
      "<c r=\"D3\" t=\"s\"><v>99</v></c><c r=\"ZZZZZZZ3\"><v>1</v></c></row>"
      "<row><c r=\"A4\" s=\"1\"><v>0</v></c><c r=\"C4\"><v>3</v></c></row>"
      "<row><c s=\"1\"><v>45001</v></c><c><v>x</v></c><c><v>7</v></c></row>";
  // The sheet does not have the usual name, so it is reached through the search under
  // xl/worksheets/.
  std::string m = mappe(blatt, "xl/worksheets/blatt.xml", strings);
  auto zeilen = xlsxZeilen(m);
  ASSERT_EQ(zeilen.size(), 5u);
  // Both serials give the same day, as 45000.75 loses its fraction. String number 99 does not
  // exist among four and leaves the cell empty, and the cell in column ZZZZZZZ is dropped instead
  // of stretching the row.
  EXPECT_EQ(zeilen[2], (std::vector<std::string>{"2023-03-15", "2023-03-15", "-12.5", ""}));
  // Serial 0 is below the date range and stays as it is, so this row has no booking date and is
  // missing from the two transactions below, despite its amount of 3.
  EXPECT_EQ(zeilen[3][0], "0");
  EXPECT_TRUE(IstConsorsXlsx(m));
  auto z = ParseConsorsXlsx(m);
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[0].Date, "2023-03-15");
  EXPECT_DOUBLE_EQ(z[0].Amount, -12.5);
  EXPECT_EQ(z[0].CreditorName, "");
  // The cells of this row carry no references and are placed one after the other. The "x" under
  // Valuta is no date, which does not drop the row.
  EXPECT_EQ(z[1].Date, "2023-03-16");
  EXPECT_DOUBLE_EQ(z[1].Amount, 7);
}

TEST(Consors, SpaltenUndSeriendaten) {
  EXPECT_EQ(xlsxSpaltenIndex("A1"), 0);
  EXPECT_EQ(xlsxSpaltenIndex("Z9"), 25);
  // Lower-case letters count the same: 1 * 26 + 1 - 1 = 26.
  EXPECT_EQ(xlsxSpaltenIndex("aa3"), 26);
  EXPECT_EQ(xlsxSpaltenIndex("XFD1"), 16383);
  // One column past XFD, the last valid one; -2 keeps it apart from -1, a reference without
  // letters.
  EXPECT_EQ(xlsxSpaltenIndex("XFE1"), -2);
  EXPECT_EQ(xlsxSpaltenIndex("ZZZZZZZ1"), -2);
  EXPECT_EQ(xlsxSpaltenIndex("12"), -1);
  EXPECT_EQ(xlsxSerienDatum("45000"), "2023-03-15");
  // Day 0 is 1899-12-30, so 1 is the day after it and also the smallest serial converted.
  EXPECT_EQ(xlsxSerienDatum("1"), "1899-12-31");
  EXPECT_EQ(xlsxSerienDatum("2958465"), "9999-12-31");
  // One day past the upper limit, the text comes back unchanged.
  EXPECT_EQ(xlsxSerienDatum("2958466"), "2958466");
  EXPECT_EQ(xlsxSerienDatum("0"), "0");
}

// The three cases fail at successive stages: opening the archive, finding a sheet, parsing it.
TEST(Consors, KaputteMappen) {
  struct Fall {
    const char* name;
    std::string bytes;
    const char* text;
  };
  std::vector<Fall> faelle = {
      {"kein ZIP", "kein zip", "Excel-Datei konnte nicht gelesen werden"},
      {"ohne Tabelle", tz::bauen({{"xl/workbook.xml", "<workbook/>"}}), "die Excel-Datei enthält keine Tabelle"},
      {"Tabelle kaputt", tz::bauen({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>"}}),
       "die Tabelle konnte nicht gelesen werden"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    try {
      xlsxZeilen(f.bytes);
      ADD_FAILURE() << "kein Fehler";
    } catch (const Error& e) {
      // Finding the text at position 0 means the message starts with it; what follows may come
      // from a library and is left open.
      EXPECT_EQ(std::string(e.what()).rfind(f.text, 0), 0u) << e.what();
    }
    // The same bytes that make the reader throw must give a plain "no" here, so that other formats
    // can still be tried.
    EXPECT_FALSE(IstConsorsXlsx(f.bytes));
  }
  // A workbook without header row reads as empty, without error.
  EXPECT_TRUE(ParseConsorsXlsx(mappe("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>")).empty());
}

// Two of eight entries remain, under their bare file names, whether the path used slashes or
// backslashes. The resource folder, the hidden file, the CSV, the PDF, the empty file and the
// directory are left out.
TEST(Upload, ArchiveUndEinzeldateien) {
  std::string zip = tz::bauen({{"ordner/STATEMENT.STA", ":20:X"},
                               {"ordner\\zwei.xml", "<Document/>"},
                               {"__MACOSX/ordner/._STATEMENT.STA", "mac"},
                               {"ordner/.versteckt.xml", "x"},
                               {"umsatz.csv", "a;b"},
                               {"auszug.pdf", "%PDF"},
                               {"leer.txt", ""},
                               {"verzeichnis/", ""}});
  auto q = ExpandBankImportUpload("auszuege.ZIP", zip);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].Name, "STATEMENT.STA");
  EXPECT_EQ(q[0].Content, ":20:X");
  EXPECT_EQ(q[1].Name, "zwei.xml");
  // The signature decides, whatever the name says.
  EXPECT_EQ(ExpandBankImportUpload("auszug.bin", zip).size(), 2u);
  // Content without a ZIP signature comes back as it is under this name, whereas a name ending in
  // .zip makes it an error further down.
  auto xlsx = ExpandBankImportUpload("Umsaetze.xlsx", "kein Arbeitsbuch");
  ASSERT_EQ(xlsx.size(), 1u);
  EXPECT_EQ(xlsx[0].Content, "kein Arbeitsbuch");
  EXPECT_EQ(ExpandBankImportUpload("auszug.sta", ":20:X")[0].Name, "auszug.sta");
  // Gives the message, or "kein Fehler" if nothing was thrown, so a missing exception shows up as
  // a failed comparison.
  auto fehler = [](const std::string& name, const std::string& bytes) {
    try {
      ExpandBankImportUpload(name, bytes);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("kein Fehler");
  };
  EXPECT_EQ(fehler("a.zip", "kaputt"), "Das ZIP-Archiv konnte nicht geöffnet werden.");
  // A CSV inside an archive does not count as usable, so an archive with nothing else is refused
  // instead of giving an empty list.
  EXPECT_EQ(fehler("a.zip", tz::bauen({{"a.csv", "x"}})),
            "Im ZIP-Archiv wurden keine verwertbaren Dateien (.xml, .sta) gefunden.");
}

// Entries are inflated side by side: a damaged one (its CRC-32 found wrong
// only at its end) is still left out whole, and the others keep the
// archive's order and their exact bytes.
TEST(Upload, BeschaedigterEintragNebenAnderen) {
  // Letter and number change from line to line, so lost, repeated or swapped pieces would break
  // the comparison. 200,000 lines make about four megabytes.
  auto text = [](char c, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string("<Ntry>") + char(c + i % 7) + std::to_string(i) + "</Ntry>\n";
    return s;
  };
  const std::string a = text('a', 200000), b = text('k', 200000), c = text('t', 150000), d = text('A', 1000);
  std::vector<tz::Eintrag> eintraege{{"eins.xml", a}, {"falsch.xml", b, true, std::nullopt, 0x12345678u}, {"drei.sta", c},
                                     {"vier.xml", d, false}};
  std::string geloggt;
  std::vector<BankImportSource> q;
  {
    // The capture lives in this block alone; its text is copied out before the block ends, since
    // the checks follow later.
    testutil::LogMitschnitt mitschnitt;
    q = ExpandBankImportUpload("a.zip", tz::bauen(eintraege));
    geloggt = mitschnitt.alles();
  }
  // Left out, but not without a word.
  EXPECT_NE(geloggt.find("Eintrag \"falsch.xml\" des ZIP-Archivs übersprungen: "), std::string::npos) << geloggt;
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].Name, "eins.xml");
  // Compared inside EXPECT_TRUE, so a failure does not print megabytes of content.
  EXPECT_TRUE(q[0].Content == a);
  EXPECT_EQ(q[1].Name, "drei.sta");
  EXPECT_TRUE(q[1].Content == c);
  EXPECT_EQ(q[2].Name, "vier.xml");
  EXPECT_TRUE(q[2].Content == d);

  // Four entries of 64 MiB fill the archive's total exactly; a fifth of one
  // byte, behind them, is one too many.
  std::uint32_t crc = 0;
  std::uint64_t groesse = 0;
  // 64 pieces of 1 MiB are exactly 64 MiB, the most a single entry may have. The call also fills
  // in checksum and size, which the entries below need.
  std::string voll = tz::rohDeflateStuecke({{std::string(1 << 20, 'C'), 64}}, crc, groesse);
  std::vector<tz::Eintrag> genau;
  for (int i = 0; i < 4; ++i) genau.push_back({"g" + std::to_string(i) + ".xml", "", true, std::uint32_t(groesse), crc, voll});
  EXPECT_EQ(ExpandBankImportUpload("a.zip", tz::bauen(genau)).size(), 4u);
  // Four times 64 MiB is 256 MiB, the total still allowed, so this single byte tips it over.
  genau.push_back({"zuviel.txt", "x", false});
  try {
    ExpandBankImportUpload("a.zip", tz::bauen(genau));
    ADD_FAILURE() << "kein Fehler";
  } catch (const Error& f) {
    EXPECT_EQ(std::string(f.what()), "Das ZIP-Archiv ist entpackt größer als 256 MB und wird nicht verarbeitet.");
  }
}

TEST(Upload, FeindlicheArchive) {
  // One entry that inflates past 64 MiB while declaring 10 bytes.
  std::uint32_t crc = 0;
  std::uint64_t groesse = 0;
  // 65 pieces of 1 MiB go one past the limit for an entry. As the entry declares just 10 bytes,
  // the limit has to be applied to what is really unpacked.
  std::string gross = tz::rohDeflateStuecke({{std::string(1 << 20, 'A'), 65}}, crc, groesse);
  tz::Eintrag e{"gross.xml", "", true, 10, crc, gross};
  try {
    ExpandBankImportUpload("a.zip", tz::bauen({e}));
    ADD_FAILURE() << "kein Fehler";
  } catch (const Error& f) {
    EXPECT_EQ(std::string(f.what()),
              "Die Datei \"gross.xml\" im Archiv ist entpackt größer als 64 MB und wird nicht verarbeitet.");
  }

  // 2,000 entries of exactly 64 MiB each: each is allowed, together they
  // are not.
  std::string voll = tz::rohDeflateStuecke({{std::string(1 << 20, 'B'), 64}}, crc, groesse);
  std::vector<tz::Eintrag> viele;
  // Together 125 GiB unpacked, from one compressed block used in every entry. The total has to be
  // refused on the way, without unpacking it all.
  for (int i = 0; i < 2000; ++i) viele.push_back({"a" + std::to_string(i) + ".xml", "", true, std::uint32_t(groesse), crc, voll});
  try {
    ExpandBankImportUpload("a.zip", tz::bauen(viele));
    ADD_FAILURE() << "kein Fehler";
  } catch (const Error& f) {
    EXPECT_EQ(std::string(f.what()), "Das ZIP-Archiv ist entpackt größer als 256 MB und wird nicht verarbeitet.");
  }

  std::vector<tz::Eintrag> winzig;
  // The "<=" makes one entry more than allowed. With one byte each they stay far below the size
  // limits, so it is the count that must trigger the error.
  for (std::uint64_t i = 0; i <= ZipMaxEintraege; ++i) winzig.push_back({std::to_string(i) + ".txt", "x", false});
  try {
    ExpandBankImportUpload("a.zip", tz::bauen(winzig));
    ADD_FAILURE() << "kein Fehler";
  } catch (const Error& f) {
    EXPECT_EQ(std::string(f.what()), "Das ZIP-Archiv enthält mehr als 10000 Einträge und wird nicht verarbeitet.");
  }
}

}  // namespace
}  // namespace kh::finance

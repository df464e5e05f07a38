// The CSV exports of the two older programs: files made with iconv in their
// character sets read like UTF-8 ones, the lenient reader, and the
// translations of numbers, flags, names, countries and payment terms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/error.h"
#include "dataimport/dataimport.h"
#include "testutil/testutil.h"

using namespace kh;
namespace di = kh::dataimport;

namespace {

// Gives the message of the exception that f throws, or "" when nothing is thrown. A test comparing
// against a message therefore also fails when the expected refusal does not come.
std::string fehler(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The text converted by the system's iconv program.
std::string mitIconv(const std::string& utf8, const std::string& ziel) {
  testutil::TempDir d;
  testutil::writeFile(d.path() / "ein.txt", utf8);
  const std::string befehl = "iconv -f UTF-8 -t " + ziel + " " + (d.path() / "ein.txt").string() + " > " +
                             (d.path() / "aus.txt").string();
  // iconv ends with an error when a character has no place in the target set. The empty result
  // lets the caller tell this from a converted text.
  if (std::system(befehl.c_str()) != 0) return "";
  return testutil::readFile(d.path() / "aus.txt");
}

// The first row fills the bank and credit cells and keeps the house number in its own column. The
// second row has a quoted separator and several empty cells, so both branches of the translation
// are met.
const std::string kLexwareKunden =
    "Kundennummer;Firma;Straße;HausNr;Postleitzahl;Ort;Land;Zahlbed.Text;Zahlungsziel;Kreditbetrag;Inaktiv;IBAN\n"
    "10001;Bäckerei Groß;Hauptstraße;5;80331;München;Österreich;14 Tage 2 % Skonto, 30 Tage netto;;1.234,56 €;N;"
    "DE02120300000000202051\n"
    "10002;\"Müller; Söhne\";Weg;;12345;Köln;Dänemark;30 Tage netto;;;J;\n";

TEST(Altdaten, ZeichensaetzeGebenDieselbenZeilen) {
  // The byte order mark in front must not become part of the first column name, or "Kundennummer"
  // would not be recognised and the two results would differ.
  const auto utf8 = di::ParseLegacyProfile("lexware", "customers", "\xEF\xBB\xBF" + kLexwareKunden);
  const std::string cp = mitIconv(kLexwareKunden, "WINDOWS-1252");
  ASSERT_FALSE(cp.empty());
  // Shows that the conversion really changed bytes. With equal texts the comparison below would
  // read the same UTF-8 twice and prove nothing about the character set.
  ASSERT_NE(cp, kLexwareKunden);
  const auto alt = di::ParseLegacyProfile("lexware", "customers", cp);
  EXPECT_EQ(utf8.first, alt.first);
  EXPECT_EQ(utf8.second, alt.second);
  ASSERT_EQ(alt.second.size(), 2u);
  const auto& z = alt.second[0];
  EXPECT_EQ(z.at("Firma"), "Bäckerei Groß");
  EXPECT_EQ(z.at("Straße"), "Hauptstraße 5");
  EXPECT_EQ(z.at("Land"), "AT");
  // The cell "Zahlungsziel" is empty in this row, so 30, 14 and 2 have to come out of the text "14
  // Tage 2 % Skonto, 30 Tage netto".
  EXPECT_EQ(z.at("Zahlungsziel (Tage)"), "30");  // "… 30 Tage netto"
  EXPECT_EQ(z.at("Skonto-Tage"), "14");
  EXPECT_EQ(z.at("Skonto %"), "2");
  EXPECT_EQ(z.at("Kreditlimit"), "1.234,56 €");  // as the file has it, for the row importer to read
  EXPECT_EQ(z.at("Aktiv"), "Ja");
  // The row has an IBAN and no account holder, so the company name is expected. The second row has
  // no IBAN and its holder stays empty.
  EXPECT_EQ(z.at("Kontoinhaber"), "Bäckerei Groß");
  // The file has no column for this date, so it must come from the translation. Its value is not
  // fixed here, just that there is one.
  EXPECT_FALSE(z.at("Mandatsdatum").empty());
  const auto& y = alt.second[1];
  EXPECT_EQ(y.at("Firma"), "Müller; Söhne");
  EXPECT_EQ(y.at("Land"), "DK");
  EXPECT_EQ(y.at("Zahlungsziel (Tage)"), "30");
  EXPECT_EQ(y.at("Skonto-Tage"), "");
  EXPECT_EQ(y.at("Aktiv"), "Nein");
  EXPECT_EQ(y.at("Kontoinhaber"), "");

  // Faktura XP in ISO-8859-1.
  const std::string fxp =
      "Artikel-ID;Artikelbeschreibung;EK;VK1;MWSTProzent;Aktiv;Kategorie_Bezeichnung\n"
      "F-1;Schraube groß;n/a;n/a;19;-1;Kleinteile\n"
      "F-2;Mutter;0,5;1,25;7;0;\n";
  // ISO-8859-1 has no euro sign, unlike Windows-1252, so this sample keeps to characters such as
  // "ß" that the set can hold.
  const auto f = di::ParseLegacyProfile("faktura_xp", "products", mitIconv(fxp, "ISO-8859-1"));
  ASSERT_EQ(f.second.size(), 2u);
  EXPECT_EQ(f.second[0].at("Artikel"), "Schraube groß");
  // Not a number: passed on as it is, for the article import to refuse.
  EXPECT_EQ(f.second[0].at("EK netto"), "n/a");
  EXPECT_EQ(f.second[0].at("VK netto"), "n/a");
  EXPECT_EQ(f.second[0].at("Aktiv"), "Ja");
  EXPECT_EQ(f.second[1].at("VK netto"), "1,25");
  EXPECT_EQ(f.second[1].at("Aktiv"), "Nein");
}

TEST(Altdaten, LeserUndFehler) {
  EXPECT_EQ(fehler([] { di::ParseLegacyProfile("sage", "customers", "x"); }), "unbekanntes Import-Profil");
  EXPECT_EQ(fehler([] { di::ParseLegacyProfile("lexware", "customers", ""); }),
            "Die Datei enthält keine lesbare Kopfzeile.");
  // Profile and file are readable here. What is refused is the pair, because "lexware" brings no
  // translation for categories.
  EXPECT_EQ(fehler([] { di::ParseLegacyProfile("lexware", "product_categories", "a;b\n1;2\n"); }),
            "für diese Kombination aus Entität und Profil gibt es keine Übersetzung");
  // Four oddities in one text: the row ";;" is dropped, a quote inside an unquoted cell is kept, a
  // quoted line break stays in its cell, and a row with more cells than the header is still
  // accepted.
  auto [kopf, zeilen] = di::ReadLegacyCSV("A;B;C\n;;\n1;x\"y\n\"mit\nUmbruch\";2;3;4\n", ';', "cp1252");
  EXPECT_EQ(kopf, (std::vector<std::string>{"A", "B", "C"}));
  ASSERT_EQ(zeilen.size(), 2u);
  EXPECT_EQ(zeilen[0].at("B"), "x\"y");
  // A short row lacks the key of the missing column instead of holding an empty text, so readers
  // must tell the two apart.
  EXPECT_EQ(zeilen[0].count("C"), 0u);
  EXPECT_EQ(zeilen[1].at("A"), "mit\nUmbruch");
  EXPECT_TRUE(di::ReadLegacyCSV("A;B\n", ';', "cp1252").second.empty());
}

TEST(Altdaten, Umsetzungen) {
  struct Zahl {
    const char* text;
    std::optional<double> wert;
  };
  // "1.234" is refused because it may mean 1234 or 1.234, while "12.50" can be read in one way.
  // Text after the number is refused unless it is the currency sign.
  for (const auto& z : std::vector<Zahl>{{"1.234,56 €", 1234.56}, {"12.50", 12.5}, {"1.234", std::nullopt},
                                         {"1,2,3", std::nullopt}, {"n/a", std::nullopt},
                                         {"1.234,5x", std::nullopt}, {"12 kg 5", std::nullopt}})
    EXPECT_EQ(di::parseLegacyNumber(z.text), z.wert) << z.text;
  EXPECT_TRUE(di::parseFakturaXpBool("-1"));
  EXPECT_TRUE(di::parseFakturaXpBool("TRUE"));
  // The two programs write flags differently: "-1" counts as true in one and "j" in the other, and
  // the full word "ja" is true in neither.
  EXPECT_FALSE(di::parseFakturaXpBool("ja"));
  EXPECT_TRUE(di::parseLexwareBool(" j "));
  EXPECT_FALSE(di::parseLexwareBool("ja"));
  EXPECT_EQ(di::legacyCountryCode("at", ""), "AT");
  EXPECT_EQ(di::legacyCountryCode("AUT", "Österreich"), "AT");
  // the names of the older programs by the one table of country names; one
  // not known is kept, for its rule to name it
  EXPECT_EQ(di::legacyCountryCode("", "Dänemark"), "DK");
  EXPECT_EQ(di::legacyCountryCode("", "Ungarn"), "HU");
  EXPECT_EQ(di::legacyCountryCode("", "USA"), "US");
  EXPECT_EQ(di::legacyCountryCode("", "Atlantis"), "Atlantis");
  EXPECT_EQ(di::legacyCountryCode("", ""), "DE");
  using N = std::tuple<std::string, std::string, std::string>;
  // The tuple holds company, last name and first name. Without a legal form such as GmbH or KG the
  // text is split as a person's name, which is why "Bäckerei Schmidt" gives the last name
  // "Schmidt".
  EXPECT_EQ(di::fakturaXpSplitName("Max Mustermann", "", ""), N("", "Mustermann", "Max"));
  EXPECT_EQ(di::fakturaXpSplitName("Bäckerei Schmidt", "", ""), N("", "Schmidt", "Bäckerei"));
  EXPECT_EQ(di::fakturaXpSplitName("Muster GmbH", "", ""), N("Muster GmbH", "", ""));
  EXPECT_EQ(di::fakturaXpSplitName("Muster KG", "Roda Maria Schmidt", ""), N("Muster KG", "Schmidt", "Roda Maria"));
  EXPECT_EQ(di::fakturaXpSplitName("", "Schulz", "Eva"), N("", "Schulz", "Eva"));
  // The second argument is the separate cell for the days. "0" there counts as no term, while "10"
  // is used when the text itself names no days.
  EXPECT_EQ(di::parseLegacyPaymentTerms("kein Ziel", "0"), N("", "", ""));
  EXPECT_EQ(di::parseLegacyPaymentTerms("sofort", "10"), N("10", "", ""));
  // the days net stand before "netto", the first days with a discount are its own; the rate as written
  EXPECT_EQ(di::parseLegacyPaymentTerms("14 Tage 2,5 % Skonto, 30 Tage netto", ""), N("30", "14", "2,5"));
  EXPECT_EQ(di::parseLegacyPaymentTerms("10 Tage 1,005 % Skonto, 30 Tage", ""), N("30", "10", "1,005"));
  EXPECT_EQ(di::parseLegacyPaymentTerms("30 Tage netto", ""), N("30", "", ""));
  // Goods groups with a rate.
  for (const auto& [gruppe, satz] : std::vector<std::pair<std::string, std::string>>{
           {"Waren 19%", "19"}, {"Bücher 5,5 %", "5,5"}, {"Sonstiges", ""}})
    EXPECT_EQ(di::TranslateLexwareProductRow({{"Warengruppe", gruppe}}).at("USt-Satz"), satz) << gruppe;
  // Categories by number: a parent missing from the file gives none.
  auto k = di::TranslateFakturaXpProductCategoryRows({{{"KategorieNr", "1"}, {"Bezeichnung", "Werkzeug"}},
                                                      {{"KategorieNr", "2"}, {"parent_id", "1"}},
                                                      {{"KategorieNr", "3"}, {"Bezeichnung", "X"}, {"parent_id", "9"}},
                                                      {{"KategorieNr", "4"}, {"Bezeichnung", "Y"}, {"parent_id", "0"}}});
  ASSERT_EQ(k.size(), 4u);
  // Row 2 has no name and is called after its number. Its parent "1" becomes the name "Werkzeug",
  // since the result links categories by name.
  EXPECT_EQ(k[1].at("Kategorie"), "Kategorie 2");
  EXPECT_EQ(k[1].at("Übergeordnete Kategorie"), "Werkzeug");
  EXPECT_EQ(k[2].at("Übergeordnete Kategorie"), "");
  EXPECT_EQ(k[3].at("Übergeordnete Kategorie"), "");
}

}  // namespace

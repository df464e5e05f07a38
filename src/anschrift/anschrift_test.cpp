/*
 * Checks the address functions with tables of inputs and expected results. The largest table sends
 * whole addresses through Pruefen and compares fields, messages and delivery point; smaller ones
 * call the helpers directly. Its rows start from one complete address, so a row spells out just
 * what differs on the input side and on the expected side. Message texts are compared literally,
 * which means that a changed wording or step order in the checked code shows up here.
 */
#include "anschrift/anschrift.h"

#include <gtest/gtest.h>

#include "anschrift/zeichen.h"

using namespace kh::anschrift;

namespace {

// Filled by position, so the member order is part of the table format. The last three have
// defaults, which lets rows for ordinary addresses end after probleme.
struct Fall {
  const char* name;
  Anschrift ein;
  Anschrift aus;  // expected normalised address
  std::vector<std::string> korrekturen;
  std::vector<std::string> probleme;
  std::string art = "";
  std::string nummer = "";
  std::string postnummer = "";
};

// A complete German address without findings, to vary one field at a time.
Anschrift basis() { return {"Muster GmbH", "", "", "Hauptstraße", "5", "10115", "Berlin", ""}; }
// Builds the input side. Country stays empty unless f sets it, so such rows also exercise the
// default country.
Anschrift mit(std::function<void(Anschrift&)> f) {
  Anschrift a = basis();
  f(a);
  return a;
}
// Builds the expected side with the "DE" that the check fills in. f runs last and can replace it.
// Nothing carries over from mit: a field that a row changes in the input and expects to keep has
// to be set again here.
Anschrift ok(std::function<void(Anschrift&)> f) {
  Anschrift a = basis();
  a.Land = "DE";
  f(a);
  return a;
}

}  // namespace

// Several rows come in pairs that mark a boundary: "A-1010 Wien" yields AT without a country but
// leaves an entered CH alone, and "Packstation 123" is a delivery point in DE but a street with
// number 123 in AT.
TEST(Anschrift, Pruefen) {
  // One character above the limit of 50 for the name. The lambdas that capture it by reference run
  // while the table is being built, so the reference stays valid.
  const std::string lang51(51, 'x');
  const std::vector<Fall> faelle = {
      {"ordinary address", basis(), ok([](Anschrift&) {}), {}, {}},
      {"postcode before city",
       mit([](Anschrift& a) { a.PLZ = ""; a.Ort = "12345 Berlin"; }),
       ok([](Anschrift& a) { a.PLZ = "12345"; }),
       {"Postleitzahl aus dem Ortsfeld übernommen"}, {}},
      {"plate before postcode in city fills country",
       mit([](Anschrift& a) { a.PLZ = ""; a.Ort = "A-1010 Wien"; }),
       ok([](Anschrift& a) { a.PLZ = "1010"; a.Ort = "Wien"; a.Land = "AT"; }),
       {"Postleitzahl aus dem Ortsfeld übernommen"}, {}},
      {"plate does not replace an entered country",
       mit([](Anschrift& a) { a.PLZ = ""; a.Ort = "A-1010 Wien"; a.Land = "CH"; }),
       ok([](Anschrift& a) { a.PLZ = "1010"; a.Ort = "Wien"; a.Land = "CH"; }),
       {"Postleitzahl aus dem Ortsfeld übernommen"}, {}},
      {"postcode after city",
       mit([](Anschrift& a) { a.PLZ = ""; a.Ort = "Berlin 12345"; }),
       ok([](Anschrift& a) { a.PLZ = "12345"; }),
       {"Postleitzahl aus dem Ortsfeld übernommen"}, {}},
      {"postcode after city with postcode entered",
       mit([](Anschrift& a) { a.Ort = "Berlin 12345"; }),
       ok([](Anschrift& a) { a.Ort = "Berlin 12345"; }),
       {}, {"Ort „Berlin 12345“ enthält Ziffern"}},
      {"postcode and city swapped",
       mit([](Anschrift& a) { a.PLZ = "Berlin"; a.Ort = "10115"; }),
       ok([](Anschrift&) {}),
       {"Postleitzahl und Ort vertauscht – getauscht"}, {}},
      {"plate before postcode",
       mit([](Anschrift& a) { a.PLZ = "D-12345"; }),
       ok([](Anschrift& a) { a.PLZ = "12345"; }),
       {"Länderkennzeichen vor der Postleitzahl entfernt"}, {}},
      {"no plate step for NL",
       mit([](Anschrift& a) { a.PLZ = "D-12345"; a.Land = "NL"; }),
       ok([](Anschrift& a) { a.PLZ = "D-12345"; a.Land = "NL"; }),
       {}, {"Postleitzahl „D-12345“ passt nicht zum Land NL (Format 1234 AB)"}},
      {"German leading zero",
       mit([](Anschrift& a) { a.PLZ = "1234"; }),
       ok([](Anschrift& a) { a.PLZ = "01234"; }),
       {"führende Null der Postleitzahl ergänzt (1234 → 01234)"}, {}},
      {"German postcode too long",
       mit([](Anschrift& a) { a.PLZ = "123456"; }),
       ok([](Anschrift& a) { a.PLZ = "123456"; }),
       {}, {"Postleitzahl „123456“ passt nicht zum Land DE (5 Ziffern)"}},
      {"German postcode with blank",
       mit([](Anschrift& a) { a.PLZ = "12 345"; }),
       ok([](Anschrift& a) { a.PLZ = "12345"; }), {}, {}},
      {"Dutch format without correction",
       mit([](Anschrift& a) { a.PLZ = "1234ab"; a.Land = "NL"; }),
       ok([](Anschrift& a) { a.PLZ = "1234 AB"; a.Land = "NL"; }), {}, {}},
      {"Czech format without correction",
       mit([](Anschrift& a) { a.PLZ = "12345"; a.Land = "CZ"; }),
       ok([](Anschrift& a) { a.PLZ = "123 45"; a.Land = "CZ"; }), {}, {}},
      {"country name",
       mit([](Anschrift& a) { a.Land = "Deutschland"; }),
       ok([](Anschrift&) {}), {"Land „Deutschland“ → DE"}, {}},
      {"lower-case code",
       mit([](Anschrift& a) { a.Land = "de"; }),
       ok([](Anschrift&) {}), {"Land „de“ → DE"}, {}},
      {"code with blanks around it",
       mit([](Anschrift& a) { a.Land = " DE "; }),
       ok([](Anschrift&) {}), {}, {}},
      {"three-letter code",
       mit([](Anschrift& a) { a.Land = "AUT"; a.PLZ = "1010"; }),
       ok([](Anschrift& a) { a.Land = "AT"; a.PLZ = "1010"; }), {"Land „AUT“ → AT"}, {}},
      {"any two letters, other postcodes only collapsed",
       mit([](Anschrift& a) { a.Land = "XY"; a.PLZ = "ab  12"; a.Hausnr = ""; }),
       ok([](Anschrift& a) { a.Land = "XY"; a.PLZ = "AB 12"; a.Hausnr = ""; }), {}, {}},
      {"unknown country",
       mit([](Anschrift& a) { a.Land = "Atlantis"; }),
       ok([](Anschrift& a) { a.Land = "Atlantis"; }),
       {}, {"Land „Atlantis“ unbekannt (zweistelliger Ländercode erwartet, z. B. DE)"}},
      {"house number in street",
       mit([](Anschrift& a) { a.Strasse = "Hauptstr. 5"; a.Hausnr = ""; }),
       ok([](Anschrift& a) { a.Strasse = "Hauptstr."; }),
       {"Hausnummer von der Straße getrennt"}, {}},
      {"doubled house number",
       mit([](Anschrift& a) { a.Strasse = "Hauptstr. 5"; }),
       ok([](Anschrift& a) { a.Strasse = "Hauptstr."; }),
       {"doppelte Hausnummer in der Straße entfernt"}, {}},
      {"doubled house number compared loosely",
       mit([](Anschrift& a) { a.Strasse = "Hauptstr. 5a"; a.Hausnr = "5 A"; }),
       ok([](Anschrift& a) { a.Strasse = "Hauptstr."; a.Hausnr = "5 A"; }),
       {"doppelte Hausnummer in der Straße entfernt"}, {}},
      {"street in house number field",
       mit([](Anschrift& a) { a.Strasse = ""; a.Hausnr = "Hauptstraße 5"; }),
       ok([](Anschrift&) {}),
       {"Straße aus dem Hausnummernfeld übernommen"}, {}},
      {"street missing",
       mit([](Anschrift& a) { a.Strasse = ""; a.Hausnr = "5a"; }),
       ok([](Anschrift& a) { a.Strasse = ""; a.Hausnr = "5a"; }), {}, {"Straße fehlt"}},
      {"Packstation with post number",
       mit([](Anschrift& a) { a.Strasse = "Packstation 123"; a.Hausnr = ""; a.Zusatz = "12345678"; }),
       ok([](Anschrift& a) { a.Strasse = "Packstation"; a.Hausnr = "123"; a.Zusatz = "12345678"; }),
       {"Packstation erkannt"}, {}, "packstation", "123", "12345678"},
      {"Packstation without number and post number",
       mit([](Anschrift& a) { a.Strasse = "Packstation"; a.Hausnr = ""; }),
       ok([](Anschrift& a) { a.Strasse = "Packstation"; a.Hausnr = ""; }),
       {},
       {"Packstation ohne Nummer – bitte die dreistellige Nummer als Hausnummer angeben",
        "Packstation ohne Postnummer – die Postnummer des Empfängers (6–10 Ziffern) gehört in den Adresszusatz"},
       "packstation"},
      {"Packstation in Austria is a street",
       mit([](Anschrift& a) { a.Strasse = "Packstation 123"; a.Hausnr = ""; a.Land = "AT"; a.PLZ = "1010"; }),
       ok([](Anschrift& a) { a.Strasse = "Packstation"; a.Hausnr = "123"; a.Land = "AT"; a.PLZ = "1010"; }),
       {"Hausnummer von der Straße getrennt"}, {}},
      {"Postfiliale needs no post number",
       mit([](Anschrift& a) { a.Strasse = "DHL Postfiliale Nr. 512"; a.Hausnr = ""; }),
       ok([](Anschrift& a) { a.Strasse = "Postfiliale"; a.Hausnr = "512"; }),
       {"Postfiliale erkannt"}, {}, "postfiliale", "512"},
      {"post box",
       mit([](Anschrift& a) { a.Strasse = "Postfach 1234"; a.Hausnr = ""; a.Ort = "Berlin 1"; }),
       ok([](Anschrift& a) { a.Strasse = "Postfach 1234"; a.Hausnr = ""; a.Ort = "Berlin 1"; }),
       {}, {"Postfach – Pakete werden nicht an Postfächer zugestellt, bitte eine Hausanschrift angeben"},
       "postfach"},
      {"Pfarrweg is no post box",
       mit([](Anschrift& a) { a.Strasse = "Pfarrweg 3"; a.Hausnr = ""; }),
       ok([](Anschrift& a) { a.Strasse = "Pfarrweg"; a.Hausnr = "3"; }),
       {"Hausnummer von der Straße getrennt"}, {}},
      {"house number without digit",
       mit([](Anschrift& a) { a.Hausnr = "a"; }),
       ok([](Anschrift& a) { a.Hausnr = "a"; }), {}, {"Hausnummer „a“ enthält keine Ziffer"}},
      {"no house number in France",
       mit([](Anschrift& a) { a.Strasse = "Rue de la Paix"; a.Hausnr = ""; a.Land = "FR"; a.PLZ = "75002"; }),
       ok([](Anschrift& a) { a.Strasse = "Rue de la Paix"; a.Hausnr = ""; a.Land = "FR"; a.PLZ = "75002"; }),
       {}, {}},
      {"no house number in Germany",
       mit([](Anschrift& a) { a.Strasse = "Am Markt"; a.Hausnr = ""; }),
       ok([](Anschrift& a) { a.Strasse = "Am Markt"; a.Hausnr = ""; }), {}, {"Hausnummer fehlt"}},
      {"missing city and postcode",
       mit([](Anschrift& a) { a.Ort = ""; a.PLZ = ""; }),
       ok([](Anschrift& a) { a.Ort = ""; a.PLZ = ""; }), {}, {"Ort fehlt", "Postleitzahl fehlt"}},
      {"label lengths",
       mit([&](Anschrift& a) { a.Name = lang51; a.Hausnr = "12345678901"; }),
       ok([&](Anschrift& a) { a.Name = lang51; a.Hausnr = "12345678901"; }),
       {},
       {"Name ist zu lang für das Etikett (51 statt höchstens 50 Zeichen)",
        "Hausnummer ist zu lang für das Etikett (11 statt höchstens 10 Zeichen)"}},
      {"umlauts count as one character",
       mit([](Anschrift& a) { a.Ort = std::string(20, 'x') + "ääääääääääääääääääää"; }),
       ok([](Anschrift& a) { a.Ort = std::string(20, 'x') + "ääääääääääääääääääää"; }), {}, {}},
      {"cleaning without correction",
       mit([](Anschrift& a) { a.Strasse = " Hauptstraße,"; a.Name = "Muster\t GmbH;"; a.Ort = "Ber\x01lin\r\n"; }),
       ok([](Anschrift&) {}), {}, {}},
  };
  for (const auto& f : faelle) {
    // Each row gets its own result, so nothing is carried from one case to the next.
    Ergebnis r = Pruefen(f.ein);
    const Anschrift& a = r.Anschrift;
    const Anschrift& w = f.aus;
    // EXPECT rather than ASSERT lets the remaining fields and rows run after a mismatch; the row
    // name in the output tells which case failed.
    EXPECT_EQ(a.Name, w.Name) << f.name;
    EXPECT_EQ(a.Zusatz, w.Zusatz) << f.name;
    EXPECT_EQ(a.Strasse, w.Strasse) << f.name;
    EXPECT_EQ(a.Hausnr, w.Hausnr) << f.name;
    EXPECT_EQ(a.PLZ, w.PLZ) << f.name;
    EXPECT_EQ(a.Ort, w.Ort) << f.name;
    EXPECT_EQ(a.Land, w.Land) << f.name;
    // Vector comparison includes the order, so a row with two messages also fixes which step
    // reports first. In "missing city and postcode" the city has to come before the postcode.
    EXPECT_EQ(r.Korrekturen, f.korrekturen) << f.name;
    EXPECT_EQ(r.Probleme, f.probleme) << f.name;
    EXPECT_EQ(r.Art, f.art) << f.name;
    EXPECT_EQ(r.Nummer, f.nummer) << f.name;
    EXPECT_EQ(r.Postnummer, f.postnummer) << f.name;
    // Derived from the row's lists instead of being stored in it. The two answers are independent:
    // "lower-case code" is both in order and changed, "unknown country" is neither.
    EXPECT_EQ(r.OK(), f.probleme.empty()) << f.name;
    EXPECT_EQ(r.Geaendert(), !f.korrekturen.empty()) << f.name;
  }
}

TEST(Anschrift, Texte) {
  // The eight strings follow the member order, with the country last. No missing house number is
  // reported because that message needs a street, and the empty postcode gives one message, not an
  // additional format error.
  Ergebnis r = Pruefen({"", "", "", "", "", "", "", "Atlantis"});
  EXPECT_EQ(r.ProblemText(),
            "Land „Atlantis“ unbekannt (zweistelliger Ländercode erwartet, z. B. DE); Straße fehlt; Ort fehlt; "
            "Postleitzahl fehlt");
  // Three repairs in one address, listed in step order: country, postcode from the city field,
  // house number from the street. The postcode is taken over although the country was entered,
  // since only the plate depends on that.
  r = Pruefen({"x", "", "", "Hauptstr. 5", "", "", "10115 Berlin", "de"});
  EXPECT_EQ(r.KorrekturText(),
            "Land „de“ → DE; Postleitzahl aus dem Ortsfeld übernommen; Hausnummer von der Straße getrennt");
}

// Inputs are untrimmed and go straight to the helper, without the cleaning that Pruefen does
// first.
TEST(Anschrift, SplitStreet) {
  // The first two rows show the search from the end: "17." is passed over because "5" is found
  // earlier, and "a" is skipped until "12" is reached. The next three have a single word, where
  // the digit must come after at least three characters. "12 Main Street" stays whole because the
  // first word is not considered as a number.
  const std::vector<std::tuple<std::string, std::string, std::string>> faelle = {
      {"Straße des 17. Juni 5", "Straße des 17. Juni", "5"},
      {"Hauptstraße 12 a", "Hauptstraße", "12 a"},
      {"Hauptstr.5", "Hauptstr.", "5"},
      {"Bahnhofstraße12a", "Bahnhofstraße", "12a"},
      {"B12", "B12", ""},
      {"Am Markt", "Am Markt", ""},
      {"  ", "", ""},
      {"12 Main Street", "12 Main Street", ""},
  };
  for (const auto& [ein, str, nr] : faelle) {
    auto [s, n] = SplitStreet(ein);
    EXPECT_EQ(s, str) << ein;
    EXPECT_EQ(n, nr) << ein;
  }
}

// Puts the two country lookups side by side, because they treat the same short text differently.
TEST(Anschrift, LaenderUndKennzeichen) {
  // The rows reach different branches: "uk" and "D" are found as names, "GBR" and "deu" as
  // three-letter codes in either case, and "xy" passes as two letters. "x1" has the right length
  // but contains a digit. " belgië. " needs the blanks removed before the dot.
  const std::vector<std::tuple<std::string, std::string, bool>> laender = {
      {"Österreich", "AT", true}, {" belgië. ", "BE", true}, {"GBR", "GB", true}, {"uk", "GB", true},
      {"deu", "DE", true},        {"xy", "XY", true},        {"x1", "", false},  {"", "", false},
      {"Atlantis", "", false},    {"D", "DE", true},
  };
  for (const auto& [t, code, ok] : laender) {
    auto [c, o] = Land(t);
    EXPECT_EQ(c, code) << t;
    EXPECT_EQ(o, ok) << t;
  }
  // The plate list turns "fl" into "LI", whereas Land would return "FL" for the same text. Lower
  // case works because the key is upper-cased first.
  EXPECT_EQ(landAusKennzeichen("fl"), std::make_pair(std::string("LI"), true));
  // Land accepts this code as two letters, but it is absent from the plate list, so the answer is
  // false.
  EXPECT_EQ(landAusKennzeichen("NL").second, false);
}

TEST(Anschrift, PLZFormat) {
  // "1234a" fails for SE twice over, by the letter and by having four digits. "75 002" shows a
  // blank being dropped for FR, and the empty DE postcode yields neither a value nor a problem.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> faelle = {
      {"PL", "12345", "12-345", ""},
      {"PT", "1234567", "1234-567", ""},
      {"AT", "10100", "", "Postleitzahl „10100“ passt nicht zum Land AT (4 Ziffern)"},
      {"SE", "1234a", "", "Postleitzahl „1234a“ passt nicht zum Land SE (Format 123 45)"},
      {"FR", "75 002", "75002", ""},
      {"DE", "", "", ""},
  };
  for (const auto& [land, plz, aus, problem] : faelle) {
    PLZErgebnis r = PLZFormat(land, plz);
    // Rows with a problem expect an empty postcode, because the error path returns a fresh result.
    // Keeping the entered text is left to Pruefen.
    EXPECT_EQ(r.plz, aus) << land << plz;
    EXPECT_EQ(r.problem, problem) << land << plz;
  }
}

TEST(Anschrift, KleineTests) {
  // Covers three effects at once: the leading blank goes, the double blank shrinks to one, and the
  // final comma is cut.
  EXPECT_EQ(sauber(" Hauptstraße  5,"), "Hauptstraße 5");
  EXPECT_EQ(normHausnr("12 A"), normHausnr("12a"));
  // The limit is three letters in one word: "Hof" reaches it, "ab" does not, and the "5" adds
  // nothing.
  EXPECT_TRUE(enthaeltBuchstabenwort("5 Hof"));
  EXPECT_FALSE(enthaeltBuchstabenwort("5 ab"));
  // A letter outside ASCII has to count as one, which a test on single bytes would miss.
  EXPECT_TRUE(istBuchstaben("Öl"));
  EXPECT_FALSE(istBuchstaben(""));
  // The blank is left out of the count, so five of five characters are digits. In "12ab3cd" three
  // of seven are, which is under half although the minimum of three digits is met.
  EXPECT_TRUE(istPLZArtig("10 115"));
  EXPECT_FALSE(istPLZArtig("12ab3cd"));
  // Land depends on this: "Österreich" is found only if the capital umlaut is lowered as well,
  // since the table keys are lower case.
  EXPECT_EQ(klein("ÄÖÜ Straße"), "äöü straße");
}

/*
 * Pins the helpers of the model: phase names, unit codes, number parsing, rounding and item
 * numbers, then the totals of a tree and the empty-address check. The lookup and number tests run
 * tables and print the input on failure, so a broken row names itself. The sum test builds its
 * tree by hand from modellPos.
 */
#include <gtest/gtest.h>

#include "gaeb/gaeb.h"

namespace kh::gaeb {
namespace {

// The lookup ignores a leading x of either case, but the fallback repeats the code as given: x84
// is found, while x87 becomes "Phase x87".
TEST(GaebModell, PhaseName) {
  struct Fall {
    const char* code;
    const char* name;
  } faelle[] = {{"x84", "Angebotsabgabe"}, {"X84", "Angebotsabgabe"}, {"84", "Angebotsabgabe"},
                {"X", "Phase X"},         {"87", "Phase 87"},        {"", "Phase "},
                {"31", "Mengenermittlung"}, {"x89", "Rechnung"},     {"x87", "Phase x87"}};
  for (const Fall& f : faelle) EXPECT_EQ(PhaseName(f.code), f.name) << f.code;
}

// An unknown unit such as Rolle gets C62, the same code as Stück and an empty unit, so the way
// back cannot tell them apart.
TEST(GaebModell, EinheitZuCode) {
  struct Fall {
    const char* einheit;
    const char* code;
  } faelle[] = {{" Stück ", "C62"}, {"M²", "MTK"}, {"lfd.m", "MTR"}, {"Rolle", "C62"}, {"", "C62"},
                {"m3", "MTQ"},      {"PSCH", "LS"}, {"Std.", "HUR"}, {"\tStk.\n", "C62"}, {"Woche", "WEE"}};
  for (const Fall& f : faelle) EXPECT_EQ(EinheitZuCode(f.einheit), f.code) << f.einheit;
}

TEST(GaebModell, CodeZuEinheit) {
  struct Fall {
    const char* code;
    const char* einheit;
  } faelle[] = {{"mtk", "m2"}, {"H87", "St"}, {" XY", " XY"}, {"  ", "St"}, {"", "St"}, {" ls ", "psch"}, {"WEE", "Wo"}};
  for (const Fall& f : faelle) EXPECT_EQ(CodeZuEinheit(f.code), f.einheit) << '"' << f.code << '"';
}

// A lone point is a decimal sign, so 1.234 is not 1234; point and comma together are refused.
// Refused text, overflow such as 1e999 included, gives ok false and the value 0.
TEST(GaebModell, Zahl) {
  struct Fall {
    const char* text;
    bool gueltig;
    double wert;
  } faelle[] = {{"1,5e3", true, 1500},   {"1 250,5", true, 1250.5}, {"12,5", true, 12.5}, {"1.234", true, 1.234},
                {"1.234,56", false, 0},  {"NaN", false, 0},         {"Inf", false, 0},    {"", false, 0},
                {"  -3.5 ", true, -3.5}, {"0x10", false, 0},        {"1e999", false, 0},  {"abc", false, 0},
                {".5", true, 0.5},       {"1e", false, 0}};
  for (const Fall& f : faelle) {
    auto [ok, v] = zahl(f.text);
    EXPECT_EQ(ok, f.gueltig) << f.text;
    EXPECT_DOUBLE_EQ(v, f.wert) << f.text;
  }
}

// Both 1.005 and 2.675 are stored just below the half, yet only the second goes up: times 100 they
// become 100.49999999999999 and exactly 267.5. A tiny negative value must not leave "-0.00".
TEST(GaebModell, DezRundetHalbeVonNullWeg) {
  struct Fall {
    int stellen;
    double x;
    const char* text;
  } faelle[] = {{2, 1.005, "1.00"}, {2, 2.675, "2.68"}, {2, 0.125, "0.13"},   {3, 12.5, "12.500"},
                {2, 0, "0.00"},     {2, -0.125, "-0.13"}, {2, -0.001, "0.00"}, {2, 1234567.891, "1234567.89"}};
  for (const Fall& f : faelle) EXPECT_EQ(dez(f.stellen, f.x), f.text) << f.x;
}

TEST(GaebModell, OzAus) {
  EXPECT_EQ(ozAus({"01", "", "0010"}), "01.0010");
  EXPECT_EQ(ozAus({" 1 ", "2", "3", "10"}), "1.2.3.10");
  EXPECT_EQ(ozAus({}), "");
}

Knoten modellPos(double gp) {
  Knoten k;
  k.Art = "position";
  k.GP = gp;
  return k;
}

// Counted are 10.004 + 100 + 5 + 7 = 122.004, rounded to 122.00.
TEST(GaebModell, SummeZaehltNurSummenwirksamePositionen) {
  Dokument d;
  EXPECT_EQ(d.Summe(), 0);
  Knoten bereich;
  bereich.Art = "bereich";
  Knoten unter;
  unter.Art = "bereich";
  unter.Kinder.push_back(modellPos(10.004));  // nested two levels deep
  bereich.Kinder.push_back(unter);
  bereich.Kinder.push_back(modellPos(100));
  Knoten ohne = modellPos(50);
  ohne.Bedarf = "WithoutTotal";
  Knoten mit = modellPos(5);
  mit.Bedarf = "WithTotal";
  Knoten alt = modellPos(70);
  alt.Alternative = true;
  Knoten nicht = modellPos(30);
  nicht.NichtAngeboten = true;
  Knoten zuschlag = modellPos(7);
  zuschlag.Art = "zuschlag";
  Knoten hinweis = modellPos(9);
  hinweis.Art = "hinweis";
  for (const Knoten& k : {ohne, mit, alt, nicht, zuschlag, hinweis}) bereich.Kinder.push_back(k);
  // Children are held by value, so the category must be complete before it is copied in here.
  d.Knoten.push_back(bereich);
  // A markup item counts with its amount, like a position.
  EXPECT_EQ(d.Summe(), 122.0);
  // Items and markups in file order, notes and categories left out.
  auto p = d.Positionen();
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0]->GP, 10.004);
  EXPECT_EQ(p[6]->Art, "zuschlag");
}

// Country, mail and phone alone do not make an address; the writer relies on this when it decides
// whether to write the client's address.
TEST(GaebModell, AdresseLeer) {
  Adresse a;
  EXPECT_TRUE(a.Leer());
  a.Land = "DE";
  a.Email = "a@b.de";
  a.Telefon = "030 1";
  EXPECT_TRUE(a.Leer());
  a.Ort = " Berlin ";
  EXPECT_FALSE(a.Leer());
}

}  // namespace
}  // namespace kh::gaeb

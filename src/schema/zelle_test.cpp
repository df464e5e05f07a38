/*
 * Pins three layers: the bounds derived from a column's precision and scale, the reading of cell
 * text without a column, and the cell held to its column's rule. The two cell layers run tables of
 * cases, in which testutil::fehlerText turns a refusal into its text and gives "" when nothing was
 * thrown. The expected numbers follow from the schema's columns, so a changed precision there
 * moves them.
 */
#include "schema/zelle.h"

#include <gtest/gtest.h>

#include "schema/spalten.h"
#include "testutil/testutil.h"

namespace kh::schema {
namespace {

TEST(Betragsgrenzen, AusDerSpalte) {
  // DECIMAL(14,4): 9.999.999.999,9999, in cents 9.999.999.999,99.
  EXPECT_EQ(Dezimalspalte("products", "price_net").Stellen, 14);
  EXPECT_EQ(Dezimalspalte("products", "price_net").Nachkomma, 4);
  EXPECT_DOUBLE_EQ(Hoechstbetrag("products", "price_gross"), 9999999999.99);
  EXPECT_EQ(BetragZuGross("products", "price_gross", 9999999999.99), "");
  EXPECT_EQ(BetragZuGross("products", "price_gross", -9999999999.99), "");
  // One cent above the bound, the smallest amount that must be refused. The line before shows that
  // the bound holds for the size of a negative amount too.
  EXPECT_EQ(BetragZuGross("products", "price_gross", 10000000000.0),
            "Der Betrag ist zu groß (höchstens 9.999.999.999,99 €)");
  EXPECT_NE(BetragZuGross("products", "price_gross", 1e300), "");
  // NaN compares false with everything, so a plain "greater than bound" test would let it through;
  // it must be refused like a number that is too large.
  EXPECT_NE(BetragZuGross("products", "price_gross", std::numeric_limits<double>::quiet_NaN()), "");
  // A DECIMAL(14,2) column holds more than the program's bound of amounts.
  EXPECT_DOUBLE_EQ(Hoechstbetrag("documents", "total_gross"), 99999999999.99);
  // Quantities at the column's scale, never above the bound of quantities.
  EXPECT_EQ(MengeZuGross("products", "weight_kg", 9999999.999), "");
  // Just 0,001 above the bound, one step of the column's three decimals. For the quantity below,
  // 1e9 is 0,0001 above its bound.
  EXPECT_EQ(MengeZuGross("products", "weight_kg", 10000000), "Die Menge ist zu groß (höchstens 9.999.999,999)");
  EXPECT_EQ(MengeZuGross("document_items", "quantity", 1e9), "Die Menge ist zu groß (höchstens 999.999.999,9999)");
  // A column without an amount bound answers 0 instead of throwing, unlike FormBetrag further down
  // with a column it has no rule for.
  EXPECT_EQ(Hoechstbetrag("products", "name"), 0);
  // The text of BetragZuGross comes back with the field's label in front and a full stop behind.
  EXPECT_EQ(testutil::fehlerText([] { BetragPruefen("products", "price_gross", 2e10, "Brutto-Preis"); }),
            "„Brutto-Preis“: Der Betrag ist zu groß (höchstens 9.999.999.999,99 €).");
  EXPECT_EQ(testutil::fehlerText([] { FormBetrag("10000000000", "products", "price_net", "Netto-Preis"); }),
            "„Netto-Preis“: Der Betrag ist zu groß (höchstens 9.999.999.999,99 €).");
  EXPECT_EQ(testutil::fehlerText([] { FormBetrag("1e300", "products", "price_net", "Netto-Preis"); }),
            "„Netto-Preis“: «1e300» ist keine gültige Zahl (bitte ohne Exponent angeben).");
  EXPECT_DOUBLE_EQ(FormBetrag("9.999.999.999,99", "products", "price_net", "Netto-Preis"), 9999999999.99);
  // a place more than the column keeps is refused, and a column the schema
  // does not know is no field without rule
  EXPECT_EQ(testutil::fehlerText([] { FormBetrag("1,505", "payments", "amount", "Betrag"); }),
            "„Betrag“: «1,505» hat zu viele Nachkommastellen (höchstens 2).");
  EXPECT_EQ(testutil::fehlerText([] { FormBetrag("19", "incoming_invoices", "tax_19", "USt 19 %"); }),
            "keine Regel für die Spalte incoming_invoices.tax_19");
  EXPECT_EQ(testutil::fehlerText([] { FormMenge("1", "project_measurement_lines", "breite", "Breite"); }),
            "keine Regel für die Spalte project_measurement_lines.breite");
}

// Form alone decides here. A dot groups thousands when a comma or a second dot shows it
// ("1.234.567" is 1234567), and is a decimal point where grouping is impossible: "1234.567" has
// four digits in front of it, "0.500" a leading zero.
TEST(Zellzahl, Lesen) {
  // In the row with the no-break space (C2 A0 in UTF-8) the literal is split in two, because the
  // hex escape would otherwise swallow the digits 234 after it.
  struct Fall {
    const char* zelle;
    std::optional<double> wert;
    const char* fehler;  // part of the refusal, "" when read
  } faelle[] = {
      {"1.234", std::nullopt, "mehrdeutig – bitte als 1234 oder 1.234,00 angeben"},
      {"-1.234", std::nullopt, "mehrdeutig"},
      {"1.5", 1.5, ""},
      {"0.500", 0.5, ""},
      {"1234.567", 1234.567, ""},
      {"1.234,56", 1234.56, ""},
      {"1.234.567", 1234567, ""},
      {"1.234.567,5", 1234567.5, ""},
      {"1234.56", 1234.56, ""},
      {"1234,5", 1234.5, ""},  // a typed cell as the spreadsheet reader gives it
      {"1e3", std::nullopt, "ohne Exponent"},
      {"1E300", std::nullopt, "ohne Exponent"},
      {"-0", 0.0, ""},
      {"  7 ", 7.0, ""},
      {"", std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {"12,5 %", 12.5, ""},
      {"1.234,50 €", 1234.5, ""},
      {"14 Tage", 14.0, ""},
      {"1\xC2\xA0" "234,5", 1234.5, ""},
      {"1,2,3", std::nullopt, "keine gültige Zahl"},
      {"1,234.56", std::nullopt, "keine gültige Zahl"},
      {"1.23,4", std::nullopt, "keine gültige Zahl"},
      {"12abc", std::nullopt, "keine gültige Zahl"},
      {"NaN", std::nullopt, "keine gültige Zahl"},
      {"0x10", std::nullopt, "keine gültige Zahl"},
      {"-", std::nullopt, "keine gültige Zahl"},
      {"--1", std::nullopt, "keine gültige Zahl"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zelle);
    // The comparison sits inside the call, so it is skipped when the read throws. In refused rows
    // wert is therefore not compared; an empty cell differs from them by its empty fehler.
    const std::string fehler = testutil::fehlerText([&] {
      EXPECT_EQ(ZellzahlLesen(f.zelle), f.wert);
    });
    // A refusal is matched by a part of its text, so the rows need not repeat the cell. An empty
    // fehler demands that nothing was thrown.
    if (*f.fehler) EXPECT_NE(fehler.find(f.fehler), std::string::npos) << fehler;
    else EXPECT_EQ(fehler, "");
  }
}

TEST(Zellzahl, NachDerRegelDerSpalte) {
  const Zellregel preis{"products", "price_net", Zahlart::Betrag};
  // The values are positional: negativ, then groesserNull, then hoechstens. A field put between
  // them in Zellregel would shift the meaning of these rules.
  const Zellregel menge{"subscriptions", "quantity", Zahlart::Menge, false, true};
  const Zellregel tage{"customers", "default_payment_terms_days", Zahlart::Ganzzahl, false, false, 3650};
  // The rows sit close to the limits: "1,23450" passes at 4 decimals because the final zero does
  // not count, "0" fails only through groesserNull, and "3651" is one above hoechstens.
  struct Fall {
    const Zellregel* regel;
    const char* zelle;
    std::optional<double> wert;
    const char* fehler;
  } faelle[] = {
      {&preis, "9.999.999.999,99", 9999999999.99, ""},
      {&preis, "9999999999,99", 9999999999.99, ""},
      {&preis, "10.000.000.000,00", std::nullopt, "Spalte „VK“: Der Betrag ist zu groß (höchstens 9.999.999.999,99 €)."},
      {&preis, "1,23456", std::nullopt, "zu viele Nachkommastellen (höchstens 4)"},
      {&preis, "1,23450", 1.2345, ""},
      {&preis, "-1", std::nullopt, "Spalte „VK“: «-1» ist negativ."},
      {&menge, "0", std::nullopt, "keine positive Zahl"},
      {&menge, "1000000000", std::nullopt, "Die Menge ist zu groß"},
      {&menge, "2,5", 2.5, ""},
      {&tage, "14", 14.0, ""},
      {&tage, "14,5", std::nullopt, "keine ganze Zahl"},
      {&tage, "3651", std::nullopt, "zu groß (höchstens 3.650)"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.zelle);
    const std::string fehler =
        testutil::fehlerText([&] { EXPECT_EQ(ZahlDerZelle(f.zelle, "VK", *f.regel), f.wert); });
    if (*f.fehler) EXPECT_NE(fehler.find(f.fehler), std::string::npos) << fehler;
    else EXPECT_EQ(fehler, "");
  }
}

// A unit names what a cell is: one that is not the column's refuses the
// cell as it stands in the file, never its number alone.
TEST(Zellzahl, EinheitDerSpalte) {
  const Zellregel betrag{"customers", "credit_limit", Zahlart::Betrag};
  const Zellregel prozent{"customers", "default_skonto_pct", Zahlart::Prozent};
  // Weight and stock are both Menge; only the ending "_kg" of the column lets "5 kg" pass for the
  // one and not for the other.
  const Zellregel gewicht{"products", "weight_kg", Zahlart::Menge};
  const Zellregel bestand{"products", "min_stock", Zahlart::Menge};
  const Zellregel tage{"customers", "default_payment_terms_days", Zahlart::Ganzzahl, false, false, 3650};
  // Whole numbers like the days above, but without "days" in the column's name, so "14 Tage" is
  // refused. The bound is the largest signed 32-bit number.
  const Zellregel sortierung{"product_categories", "sort", Zahlart::Ganzzahl, true, false, 2147483647};
  struct Fall {
    const Zellregel* regel;
    const char* zelle;
    std::optional<double> wert;  // nullopt: refused as of the wrong unit
  } faelle[] = {
      {&betrag, "12,5 %", std::nullopt}, {&prozent, "12,5 %", 12.5},   {&betrag, "3 €", 3.0},
      {&bestand, "3 €", std::nullopt},   {&gewicht, "5 kg", 5.0},      {&bestand, "5 kg", std::nullopt},
      {&betrag, "5 kg", std::nullopt},   {&tage, "14 Tage", 14.0},     {&sortierung, "14 Tage", std::nullopt},
      {&gewicht, "14 Tage", std::nullopt}, {&prozent, "2 EUR", std::nullopt},
  };
  for (const auto& f : faelle) {
    // The same cell text appears under several rules, so the trace names the column as well.
    SCOPED_TRACE(std::string(f.regel->spalte) + " " + f.zelle);
    const std::string fehler = testutil::fehlerText([&] { EXPECT_EQ(ZahlDerZelle(f.zelle, "Spalte A", *f.regel), f.wert); });
    // Asks whether a value is expected, not whether it is other than zero. The refusal is compared
    // in full, so a cell refused for another reason fails the test.
    if (f.wert) EXPECT_EQ(fehler, "");
    else EXPECT_EQ(fehler, "Spalte „Spalte A“: «" + std::string(f.zelle) + "» passt nicht zur Spalte (falsche Einheit).");
  }
}

}  // namespace
}  // namespace kh::schema

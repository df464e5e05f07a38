#include "schema/regel.h"

#include <gtest/gtest.h>

#include <optional>

#include "common/error.h"
#include "schema/zelle.h"

namespace kh::schema {
namespace {

struct Fall {
  const char* tabelle;
  const char* spalte;
  const char* text;
  const char* gespeichert;  // nullptr: refused
};

TEST(Wertregel, EachKindTakesItsValuesAndRefusesTheRest) {
  const std::string lang(301, 'x');
  for (const Fall& f : std::initializer_list<Fall>{
           {"betriebe", "email", "info@example.de", "info@example.de"},
           {"betriebe", "email", "keine-mail", nullptr},
           {"betriebe", "bank_iban", "DE89 3704 0044 0532 0130 00", "DE89370400440532013000"},
           {"betriebe", "bank_iban", "DE00123", nullptr},
           {"betriebe", "bank_iban", "DE88370400440532013000", nullptr},
           {"betriebe", "bank_bic", "cobadeffxxx", "COBADEFFXXX"},
           {"betriebe", "bank_bic", "XYZ", nullptr},
           {"betriebe", "vat_id", "DE136695976", "DE136695976"},
           {"betriebe", "vat_id", "DE123", nullptr},
           {"betriebe", "country", "dk", "DK"},
           {"betriebe", "country", "XX", nullptr},
           {"betriebe", "website", "https://example.de", "https://example.de"},
           {"betriebe", "website", "javascript:alert(1)", nullptr},
           {"customers", "language", "kl", "kl"},
           {"customers", "language", "klingonisch", nullptr},
           {"customers", "currency", "chf", "CHF"},
           {"customers", "currency", "XYZ", nullptr},
           {"documents", "currency", "Euro", nullptr},
           {"betriebe", "gaeb_version", "3.2", "3.2"},
           {"betriebe", "gaeb_version", "3.1", nullptr},
           {"betriebe", "tax_scheme", "small_business", "small_business"},
           {"betriebe", "tax_scheme", "irgendwas", nullptr},
           {"betriebe", "invoice_digits", "8", "8"},
           {"betriebe", "invoice_digits", "99", nullptr},
           {"betriebe", "invoice_digits", "-3", nullptr},
           {"betriebe", "default_due_days", "1e3", nullptr},
           {"betriebe", "default_due_days", "14 Tage", "14"},
           {"betriebe", "default_due_days", "1,5", nullptr},
           {"betriebe", "dunning_fee_level1", "5,00 €", "5"},
           {"betriebe", "dunning_fee_level1", "-5", nullptr},
           {"betriebe", "dunning_fee_level1", "5 kg", nullptr},
           {"betriebe", "dunning_fee_level1", "NaN", nullptr},
           {"betriebe", "dunning_fee_level1", "1e20", nullptr},
           {"betriebe", "dunning_interest_pct", "150", nullptr},
           {"betriebe", "dunning_interest_pct", "9,12 %", "9.12"},
           {"betriebe", "default_skonto_pct", "150", nullptr},
           {"betriebe", "datev_account_length", "9", nullptr},
           {"betriebe", "credit_note_prefix", lang.c_str(), nullptr},
           {"betriebe", "postal_code", lang.c_str(), nullptr},
           {"betriebe", "name", "  ", nullptr},
           {"betriebe", "pdf_footer_size", "abc", nullptr},
           {"betriebe", "pdf_footer_size", "-5", nullptr},
           {"bank_import_rules", "vat_rate", "abc", nullptr},
           {"bank_import_rules", "vat_rate", "150", nullptr},
           {"bank_import_rules", "vat_rate", "19", "19"},
           {"chart_of_accounts", "name", lang.c_str(), nullptr},
           {"betriebe", "datev_consultant_number", "12a4", nullptr},
           {"chart_of_accounts", "account_number", "1200", "1200"},
       }) {
    SCOPED_TRACE(std::string(f.tabelle) + "." + f.spalte + " = " + f.text);
    if (f.gespeichert) {
      EXPECT_EQ(WertPruefen(f.tabelle, f.spalte, f.text, fmtde::Zahlquelle::Datei), f.gespeichert);
    } else {
      try {
        WertPruefen(f.tabelle, f.spalte, f.text, fmtde::Zahlquelle::Datei);
        ADD_FAILURE() << "angenommen";
      } catch (const WertFehler& e) {
        // the label and the value as given, never the internal column key
        EXPECT_EQ(e.spalte(), f.spalte);
        EXPECT_NE(std::string(e.what()).find("„" + SpaltenRegel(f.tabelle, f.spalte)->label + "“"), std::string::npos)
            << e.what();
        EXPECT_FALSE(e.grund().empty());
      }
    }
  }
}

TEST(Wertregel, KindsComeFromTheSchemaWhereNothingIsDeclared) {
  const Regel* name = SpaltenRegel("betriebe", "name");
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->leer);
  EXPECT_EQ(name->zeichen, Spaltenlaenge("betriebe", "name"));
  const Regel* gruppe = SpaltenRegel("customers", "customer_group_id");
  ASSERT_TRUE(gruppe);
  EXPECT_EQ(gruppe->art, Wertart::Verweis);
  EXPECT_EQ(gruppe->verweis, "customer_groups");
  EXPECT_THROW(WertPruefen("customers", "customer_group_id", "-5"), WertFehler);
  EXPECT_EQ(SpaltenRegel("betriebe", "tax_scheme")->art, Wertart::Auswahl);
  EXPECT_EQ(SpaltenRegel("betriebe", "keine_spalte"), nullptr);
  EXPECT_THROW(WertPruefen("betriebe", "keine_spalte", "x"), Error);
}

// A choice whose list the code keeps, handed to its column's rule before
// the rules are made (as a package does next to its list): the rule takes
// those values only, names them in its refusal unless there are too many to
// read, and a list handed over too late is an error, not lost silently.
std::vector<std::string> zweiWege() { return {"time_material", "fixed_price"}; }
std::vector<std::string> vieleCodes() {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) out.push_back("C" + std::to_string(i));
  return out;
}
const AuswahlAusCode kZweiWege{"erp_projects", "billing_mode", &zweiWege};
const AuswahlAusCode kVieleCodes{"project_measurements", "unit_code", &vieleCodes};

TEST(Wertregel, AuswahlAusDemCode) {
  EXPECT_EQ(SpaltenRegel("erp_projects", "billing_mode")->art, Wertart::Auswahl);
  EXPECT_EQ(WertPruefen("erp_projects", "billing_mode", " fixed_price "), "fixed_price");
  EXPECT_EQ(WertPruefen("erp_projects", "billing_mode", ""), "");
  try {
    WertPruefen("erp_projects", "billing_mode", "flat", fmtde::Zahlquelle::Formular, "Abrechnungsart");
    ADD_FAILURE() << "taken";
  } catch (const WertFehler& e) {
    EXPECT_STREQ(e.what(), "„Abrechnungsart“: «flat» ist keiner der möglichen Werte (time_material, fixed_price).");
  }
  EXPECT_EQ(WertPruefen("project_measurements", "unit_code", "C7"), "C7");
  EXPECT_EQ(WertGrund("project_measurements", "unit_code", "MTK"), "ist keiner der möglichen Werte");
  EXPECT_THROW(AuswahlAusCode("erp_projects", "status", &zweiWege), Error);
}

// Typed and imported text are read by the same reader: an exponent is no
// number in either, "1.234" is 1234 in a form and ambiguous in a file.
TEST(Zahlleser, FormsAndFilesShareTheNotation) {
  for (const char* text : {"1e6", "1,5e3", "1E3", "NaN", "inf", "0x10", "1,2,3", "abc"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(fmtde::formMenge(text, "Menge"), Invalid);
    EXPECT_THROW(fmtde::formBetrag(text, "Preis"), Invalid);
    EXPECT_THROW(ZellzahlLesen(text), Invalid);
  }
  EXPECT_DOUBLE_EQ(fmtde::formBetrag("1.234", "Preis"), 1234);
  EXPECT_THROW(ZellzahlLesen("1.234"), Invalid);
  EXPECT_DOUBLE_EQ(fmtde::formBetrag("1.234,50 €", "Preis"), 1234.5);
  EXPECT_DOUBLE_EQ(*ZellzahlLesen("1.234,50"), 1234.5);
  EXPECT_THROW(fmtde::formBetrag("5 kg", "Preis"), Invalid);
  EXPECT_THROW(ZahlDerZelle("5 kg", "Preis", Zellregel{"products", "price_net", Zahlart::Betrag}), Invalid);
  EXPECT_THROW(ZahlDerZelle("3 €", "Menge", Zellregel{"subscriptions", "quantity", Zahlart::Menge}), Invalid);
}

// A subscription product's rate is one its business charges; an article
// line's is held to the percentage alone (foreign and older rates stand on
// documents and incoming invoices).
// A stored number in its edit field shows every place its column keeps,
// and reads back as the same stored value.
TEST(Wertregel, EingabezahlMitDenStellenDerSpalte) {
  const struct {
    const char *tabelle, *spalte;
    double wert;
    const char* text;
  } faelle[] = {
      {"recurring_bookings", "vat_rate", 5.5, "5,5"},        {"recurring_bookings", "vat_rate", 19, "19"},
      {"recurring_bookings", "amount", 12.5, "12,50"},       {"recurring_bookings", "amount", 1000, "1000,00"},
      {"betrieb_hourly_rates", "hourly_rate", 65.125, "65,125"}, {"products", "min_stock", 2.5, "2,5"},
      {"products", "min_stock", 0.125, "0,125"},             {"products", "min_stock", 3, "3"},
      {"products", "price_gross", 1469.1357, "1469,1357"},   {"products", "price_gross", 0, "0,00"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.tabelle) + "." + f.spalte);
    const std::string text = Eingabezahl(f.tabelle, f.spalte, f.wert);
    EXPECT_EQ(text, f.text);
    // posted back unchanged, the reader stores what was shown
    EXPECT_DOUBLE_EQ(std::stod(WertPruefen(f.tabelle, f.spalte, text)), std::stod(ZahlPruefen(f.tabelle, f.spalte, f.wert)));
  }
  EXPECT_THROW(Eingabezahl("betriebe", "keine_spalte", 1), Error);
  EXPECT_THROW(Eingabezahl("betriebe", "name", 1), Error);
}

TEST(Wertregel, SteuersatzAusDenEingerichteten) {
  Steuersaetze saetze;
  for (const double s : {19.0, 7.0, 0.0}) saetze.hinzu(0, s);
  saetze.hinzu(1, 10.7);
  saetze.hinzu(2, 13);
  struct Fall {
    double satz;
    int64_t betrieb;
    std::string grund;  // "" taken
  } const faelle[] = {
      {19, 1, ""},
      {7, 2, ""},
      {0, 1, ""},
      {10.7, 1, ""},
      {12.5, 1, "ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)"},
      {13, 1, "ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)"},
      {10.705, 1, "ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %)"},
      {13, 3, "ist kein eingerichteter Steuersatz (eingerichtet: 19, 7, 0 %)"},
      {150, 1, "muss zwischen 0 und 100 liegen"},
      {-7, 1, "darf nicht negativ sein"},
  };
  for (const auto& f : faelle) {
    std::string grund;
    try {
      SteuersatzPruefen("subscription_products", "tax_rate", f.satz, saetze, f.betrieb);
    } catch (const WertFehler& e) {
      grund = e.grund();
      EXPECT_EQ(e.label(), "Steuersatz");
    }
    EXPECT_EQ(grund, f.grund) << f.satz << " für " << f.betrieb;
  }
  try {
    SteuersatzPruefen("subscription_products", "tax_rate", 12.5, saetze, 1, "12,5", "Satz %");
    ADD_FAILURE() << "12,5 genommen";
  } catch (const WertFehler& e) {
    EXPECT_STREQ(e.what(), "„Satz %“: «12,5» ist kein eingerichteter Steuersatz (eingerichtet: 19, 10,7, 7, 0 %).");
  }
  EXPECT_THROW(SteuersatzPruefen("subscription_products", "tax_rate", 19, Steuersaetze{}, 1), WertFehler);
  // a line typed into a document takes a rate of the business's list too;
  // a percentage outside 0 to 100 is refused by the rule before the list
  EXPECT_THROW(SteuersatzPruefen("document_items", "tax_rate", 12.5, saetze, 1), WertFehler);
  EXPECT_NO_THROW(SteuersatzPruefen("document_items", "tax_rate", 7, saetze, 1));
}

// A received invoice's VAT id is kept as it reads, without its blanks, and
// marked where its check fails; what its column cannot hold is refused,
// and a record of our own (a contact) refuses what the check refuses.
TEST(Wertregel, BelegwertWieGelesen) {
  struct Fall {
    std::string tabelle, text;
    std::optional<std::string> wert;  // nullopt: refused
    bool markiert;
  } faelle[] = {
      {"incoming_invoices", "DE 136695976", "DE136695976", false},
      {"incoming_invoices", "DE811234567", "DE811234567", true},
      {"incoming_invoices", "de 123 456 789", "DE123456789", true},
      {"incoming_invoices", "CHE-123.456.789", "CHE-123.456.789", true},
      {"incoming_invoices", std::string(31, '9'), std::nullopt, false},
      {"incoming_invoices", "DE\t811234567", std::nullopt, false},
      {"contacts", "DE811234567", std::nullopt, false},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.tabelle + " " + f.text);
    const std::string spalte = f.tabelle == "contacts" ? "vat_id" : "vendor_vat_id";
    if (!f.wert) {
      EXPECT_THROW(BelegwertPruefen(f.tabelle, spalte, f.text), WertFehler);
      continue;
    }
    const Belegwert b = BelegwertPruefen(f.tabelle, spalte, f.text);
    EXPECT_EQ(b.wert, *f.wert);
    EXPECT_EQ(b.befund.empty(), !f.markiert) << b.befund;
    if (f.markiert) EXPECT_EQ(b.befund, WertGrund(f.tabelle, spalte, f.text));
  }
}

}  // namespace
}  // namespace kh::schema

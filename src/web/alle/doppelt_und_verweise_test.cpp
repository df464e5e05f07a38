// A value that a unique key holds already, and a reference to a row that
// does not exist, are the user's input: refused naming the field, never a
// 500 or "interner Fehler", nothing stored, the same on both engines.
#include <gtest/gtest.h>

#include "betriebe/artikel/artikel_testbasis.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;

// Posts forms carrying a taken key, an id without a row or a malformed value, and checks that the
// answer names the field while the row count of the target table stays the same. The fixture gives
// each run a business and a logged-in user with all rights, so a refusal comes from the input and
// not from a missing permission. The test first seeds the rows the cases collide with, then walks
// a table of cases through that one session.
struct DoppeltStand : testbasis::Umgebung {
  Browser chef{*this};
  int64_t firma = 0;
  explicit DoppeltStand(const testutil::MariaDBServer* mariadb = nullptr) {
    // Comes before the first insert, so that the business and the user land in the engine under
    // test.
    if (mariadb) aufMariaDB(*mariadb, "kh_doppelt");
    firma = betrieb("Doppelt GmbH");
    benutzer("chef", R"({"*":true})");
    // EXPECT, since gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class DoppeltUndVerweise : public AufBeidenDatenbanken<DoppeltStand> {};

TEST_P(DoppeltUndVerweise, AbgelehntMitDemFeldNieMitFuenfhundert) {
  DoppeltStand& s = stand();
  s.db.exec("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`) VALUES (?, 'W1', 'Haupt')", {s.firma});
  const auto artikel = betriebe::testbasis::neuerArtikel(s.db, "ART-1");
  // A second product, so that the variant case posts the SKU of ART-1's variant under ART-2: a
  // clash between two products, not a variant saved again.
  const auto zweiter = betriebe::testbasis::neuerArtikel(s.db, "ART-2");
  const std::string variantenSKU =
      s.db.queryRow("SELECT `sku` FROM `product_variants` WHERE `id` = ?", {artikel.variante}).get<std::string>(0);
  s.db.exec("INSERT INTO `subscription_product_categories` (`betrieb_id`, `name`) VALUES (?, 'Wartung')", {s.firma});
  s.db.exec("INSERT INTO `product_categories` (`name`, `slug`) VALUES ('Werkzeug', 'werkzeug')");
  const std::string b = std::to_string(s.firma);
  // Looked up by code, as ids may differ per engine; with a real rate the product case has only
  // its SKU to be refused for.
  const std::string ust = std::to_string(testutil::zahl(s.db, "SELECT `id` FROM `tax_rates` WHERE `code` = 'USt19'"));
  struct Fall {
    std::string pfad, felder, meldung, zaehlen;
  };
  // Ids fail in different ways: "abc" is no number, 999 is one without a row, -5 is negative. Of
  // the IBANs, DE00123 is too short, while DE88370400440532013000 has the full 22 characters and
  // fails only on its check digits.
  const std::vector<Fall> faelle = {
      // a taken key named as the form labels its field
      {"/betriebe/warehouses/save", "betrieb_id=" + b + "&code=W1&name=Zweit", "„Code“",
       "SELECT COUNT(*) FROM `warehouses`"},
      {"/betriebe/variants/save", "product_id=" + std::to_string(zweiter.id) + "&sku=" + variantenSKU + "&name_suffix=x",
       "„SKU“",
       "SELECT COUNT(*) FROM `product_variants`"},
      {"/betriebe/products/new", "sku=ART-1&name=Zweiter&price_net=1&tax_rate_id=" + ust + "&tax_rate=19", "„SKU“",
       "SELECT COUNT(*) FROM `products`"},
      {"/subscriptions/categories/save", "betrieb_id=" + b + "&name=Wartung", "„Kategorie“",
       "SELECT COUNT(*) FROM `subscription_product_categories`"},
      {"/betriebe/products/categories/save", "name=Neu&slug=neu&parent_id=abc", "„Überkategorie“: «abc»",
       "SELECT COUNT(*) FROM `product_categories`"},
      {"/betriebe/products/categories/save", "name=Neu&slug=neu&parent_id=999", "Überkategorie: die gewählte Kategorie gibt es nicht",
       "SELECT COUNT(*) FROM `product_categories`"},
      {"/betriebe/contracts/new",
       "betrieb_id=" + b + "&contract_type=rent&title=Miete&interval_months=1&amount_net=100&vat_rate_key=21",
       "„USt-Satz“: «21»", "SELECT COUNT(*) FROM `betrieb_contracts`"},
      {"/betriebe/customers/new", "betrieb_id=" + b + "&company_name=Gruppe+AG&customer_group_id=999",
       "„Kundengruppe“: «999» gibt es nicht", "SELECT COUNT(*) FROM `customers`"},
      {"/betriebe/customers/new", "betrieb_id=" + b + "&company_name=Liste+AG&price_list_id=-5", "„Preisliste“: «-5»",
       "SELECT COUNT(*) FROM `customers`"},
      {"/contacts/new", "company=Fax+AG&contact_preference=fax", "«fax»", "SELECT COUNT(*) FROM `contacts`"},
      {"/contacts/new", "company=Iban+AG&iban=DE00123", "„IBAN“: «DE00123»", "SELECT COUNT(*) FROM `contacts`"},
      {"/contacts/new", "company=Iban+AG&iban=DE88370400440532013000", "„IBAN“", "SELECT COUNT(*) FROM `contacts`"},
      {"/contacts/new", "company=Ust+AG&vat_id=DE123", "„USt-IdNr.“: «DE123»", "SELECT COUNT(*) FROM `contacts`"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.felder);
    // Counted anew for each case, so a row stored by one wrongly accepted post does not fail the
    // cases after it.
    const std::string vorher = s.db.queryRow(f.zaehlen).at(0).asString();
    const auto a = s.chef.postForm(f.pfad, f.felder);
    EXPECT_NE(a.status, 500);
    // The refusal may stand in the page or in a flash message, so both are searched.
    std::string text = a.body;
    for (const auto& m : a.meldungen()) text += m.Message;
    // Only for the failure output: it starts at the last alert, or at the top of the page if there
    // is none.
    const size_t alarm = text.rfind("alert-danger");
    EXPECT_NE(text.find(f.meldung), std::string::npos)
        << a.status << " " << (alarm == std::string::npos ? text.substr(0, 300) : text.substr(alarm, 400));
    EXPECT_EQ(text.find("interner Fehler"), std::string::npos);
    // SQLite's constraint error says UNIQUE, MariaDB's says Duplicate; neither raw text may reach
    // the user.
    EXPECT_EQ(text.find("UNIQUE"), std::string::npos);
    EXPECT_EQ(text.find("Duplicate"), std::string::npos);
    EXPECT_EQ(s.db.queryRow(f.zaehlen).at(0).asString(), vorher);
  }
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, DoppeltUndVerweise, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web

// A text one character longer than its column gives the form back with the
// input kept and the field's message; one at the limit is stored whole. The
// limits are the schema's column lengths, the same on both engines.
#include <gtest/gtest.h>

#include "schema/spalten.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::formular;

struct LaengenStand : testbasis::Umgebung {
  Browser chef{*this};
  explicit LaengenStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_spaltenlaengen");
    betrieb("Laenge GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
  }
};

class Spaltenlaengen : public AufBeidenDatenbanken<LaengenStand> {};

// A text of n characters of two bytes each: the limit counts characters.
std::string text(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += "Ä";
  return s;
}

TEST(Spaltenlaengen, AusDemSchema) {
  EXPECT_EQ(schema::Spaltenlaenge("customers", "company_name"), 200);
  EXPECT_EQ(schema::Spaltenlaenge("tasks", "title"), 300);
  EXPECT_EQ(schema::Spaltenlaenge("tasks", "description"), 0);  // TEXT
  EXPECT_EQ(schema::Spaltenlaenge("keine_tabelle", "name"), 0);
  EXPECT_EQ(schema::ZuLang("tasks", "title", text(300)), "");
  EXPECT_EQ(schema::ZuLang("tasks", "title", text(301)), "höchstens 300 Zeichen");
}

TEST_P(Spaltenlaengen, EinZeichenZuVielKommtMitDerEingabeZurueck) {
  LaengenStand& s = stand();
  const std::string ust19 = std::to_string(testutil::zahl(s.db, "SELECT `id` FROM `tax_rates` WHERE `code` = 'USt19'"));
  struct Fall {
    std::string pfad, tabelle, spalte;
    std::vector<std::pair<std::string, std::string>> weitere;
  };
  const std::vector<Fall> faelle = {
      {"/betriebe/customers/new", "customers", "company_name", {{"type", "company"}}},
      {"/betriebe/products/new",
       "products",
       "name",
       {{"sku", "L-1"}, {"type", "physical"}, {"tax_rate", "19"}, {"tax_rate_id", ust19}, {"price_net", "10"},
        {"is_active", "1"}}},
      {"/subscriptions/products/new",
       "subscription_products",
       "name",
       {{"article_number", "ABO-L1"}, {"type", "service"}, {"price_net", "10"}, {"tax_rate", "19"},
        {"billing_period", "month"}, {"start_date_rule", "order_date"}}},
      {"/tasks/new", "tasks", "title", {{"priority", "medium"}, {"status", "open"}}},
      {"/calendar/appointments/new",
       "erp_appointments",
       "title",
       {{"status", "planned"}, {"date", "2026-03-10"}, {"time_from", "09:00"}, {"time_to", "10:00"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    const int64_t n = schema::Spaltenlaenge(f.tabelle, f.spalte);
    ASSERT_GT(n, 0);
    const std::string zaehlen = "SELECT COUNT(*) FROM `" + f.tabelle + "`";
    const int64_t vorher = testutil::zahl(s.db, zaehlen);

    auto felder = f.weitere;
    felder.emplace_back(f.spalte, text(n + 1));
    auto r = s.chef.postForm(f.pfad, formular(felder));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 400);
    EXPECT_TRUE(enthaelt(r.body, "höchstens " + std::to_string(n) + " Zeichen")) << r.body.substr(0, 2000);
    EXPECT_TRUE(enthaelt(r.body, "value=\"" + text(n + 1) + "\""));
    EXPECT_TRUE(enthaelt(r.body, "maxlength=\"" + std::to_string(n) + "\""));
    EXPECT_EQ(testutil::zahl(s.db, zaehlen), vorher);

    felder.back().second = text(n);
    r = s.chef.postForm(f.pfad, formular(felder));
    EXPECT_EQ(r.status, 303) << r.body.substr(0, 2000);
    EXPECT_EQ(testutil::zahl(s.db, zaehlen + " WHERE `" + f.spalte + "` = ?", {text(n)}), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Spaltenlaengen, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web

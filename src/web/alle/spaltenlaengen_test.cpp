// A text one character longer than its column gives the form back with the
// input kept and the field's message; one at the limit is stored whole. The
// limits are the schema's column lengths, the same on both engines.
#include <gtest/gtest.h>

#include <regex>

#include "schema/spalten.h"
#include "web/anfrage.h"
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

// The maxlength of the first input named feld on the page.
std::string feldLaenge(const std::string& seite, const std::string& feld) {
  std::smatch m;
  const std::regex eingabe("<input[^>]*\\bname=\"" + feld + "\"[^>]*>");
  if (!std::regex_search(seite, m, eingabe)) return "(kein Feld)";
  const std::string tag = m.str();
  std::smatch l;
  return std::regex_search(tag, l, std::regex("maxlength=\"([0-9]+)\"")) ? l[1].str() : "(ohne maxlength)";
}

TEST(Spaltenlaengen, AusDemSchema) {
  EXPECT_EQ(schema::Spaltenlaenge("customers", "company_name"), 200);
  EXPECT_EQ(schema::Spaltenlaenge("tasks", "title"), 300);
  EXPECT_EQ(schema::Spaltenlaenge("tasks", "description"), 0);  // TEXT
  EXPECT_EQ(schema::Spaltenlaenge("keine_tabelle", "name"), 0);
  EXPECT_EQ(schema::ZuLang("tasks", "title", text(300)), "");
  EXPECT_EQ(schema::ZuLang("tasks", "title", text(301)), "höchstens 300 Zeichen");
}

// The page's declaration is the check: the field's column from its
// maxlength, its name from its label; fields the page does not limit pass.
TEST(Spaltenlaengen, NachDerSeite) {
  const httpd::Values form = {{"legal_name", {text(201)}}, {"company", {text(201)}}, {"notes", {text(5000)}}};
  EXPECT_EQ(laengenFehler(form, "betriebe_form"), "Firmierung: höchstens 200 Zeichen");
  EXPECT_EQ(laengenFehler(form, "contacts_form"), "Firma / Organisation: höchstens 200 Zeichen");
  EXPECT_EQ(laengenFehler({{"legal_name", {text(200)}}}, "betriebe_form"), "");
  EXPECT_EQ(laengenFehler({{"name", {text(201)}}}, "betriebe_form"), "Name: höchstens 200 Zeichen");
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
      // The address of the master form lives in its own table.
      {"/betriebe/customers/new", "customer_addresses", "street", {{"type", "company"}, {"company_name", "Strasse AG"}}},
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

// The forms whose length check reads the limits their page declares: the
// page carries maxlength from the schema, the server refuses a longer text
// with the field's label, either giving the form back with the input or,
// where the form lives in a list page, as the message of the list; a text at
// the limit is stored whole.
TEST_P(Spaltenlaengen, WeitereFormulareNachIhrerSeite) {
  LaengenStand& s = stand();
  const std::string betrieb = std::to_string(testutil::zahl(s.db, "SELECT MIN(`id`) FROM `betriebe`"));
  auto konto = [&](const char* nummer, const char* name, const char* art) {
    return std::to_string(s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                    "`is_active`) VALUES (?, ?, ?, 1)",
                                    {nummer, name, art})
                              .lastInsertId);
  };
  const std::string soll = konto("4210", "Miete", "expense"), haben = konto("4930", "Bürobedarf", "expense");
  struct Fall {
    std::string pfad, formSeite, tabelle, spalte, label;
    bool zurueck;  // the form comes back; else a message on the list page
    std::vector<std::pair<std::string, std::string>> weitere;
  };
  const std::vector<Fall> faelle = {
      {"/contacts/new", "/contacts/new", "contacts", "company", "Firma / Organisation", true,
       {{"contact_type", "supplier"}, {"country", "DE"}}},
      {"/projects/new", "/projects/new", "erp_projects", "name", "Projektname", true,
       {{"status", "active"}, {"betrieb_id", betrieb}}},
      {"/betriebe/vehicles/new", "/betriebe/vehicles/new", "betrieb_vehicles", "name", "Bezeichnung", true,
       {{"acquisition_type", "purchase"}, {"first_use_date", "2025-01-01"}, {"private_use_method", "one_percent"},
        {"gross_list_price", "45.678,90"}, {"private_use_vat", "1"}, {"private_use_vat_rate_key", "standard"},
        {"drive_type", "combustion"}, {"is_active", "1"}}},
      {"/betriebe/premises/new", "/betriebe/premises/new", "betrieb_premises", "name", "Bezeichnung", true,
       {{"premise_type", "office"}, {"ownership", "rented"}, {"deduction_method", "full"}}},
      {"/betriebe/contracts/new", "/betriebe/contracts/new", "betrieb_contracts", "title", "Titel", true,
       {{"contract_type", "other"}, {"vat_rate_key", "custom"}, {"vat_rate", "7"}, {"interval_months", "12"},
        {"amount_net", "10"}, {"is_active", "1"}}},
      {"/finance/bank-accounts/new", "/finance/bank-accounts/new", "bank_accounts", "name", "Bezeichnung", true,
       {{"account_holder", "Laenge GmbH"}, {"iban", "DE02120300000000202051"}, {"chart_account_number", "1202"}}},
      {"/betriebe/new", "/betriebe/new", "betriebe", "legal_name", "Firmierung", true, {{"name", "Zweiter Betrieb"}}},
      {"/betriebe/new", "/betriebe/new", "betriebe", "name", "Name", true, {}},
      {"/costcenters/new", "/costcenters/new", "cost_centers", "name", "Bezeichnung", true, {{"number", "700"}}},
      {"/projects/mitarbeiter/new", "/projects/mitarbeiter", "employees", "name", "Name", false,
       {{"betrieb_id", betrieb}}},
      {"/betriebe/warehouses/save", "/betriebe/warehouses", "warehouses", "name", "Name", false,
       {{"code", "L1"}, {"is_active", "1"}}},
      {"/finance/dauerbuchungen/save", "/finance/dauerbuchungen/new", "recurring_bookings", "title", "Bezeichnung", true,
       {{"betrieb_id", betrieb}, {"debit_account_id", soll}, {"credit_account_id", haben}, {"amount", "100,00"},
        {"vat_mode", "none"}, {"interval_months", "1"}, {"start_date", "2026-01-31"}, {"is_active", "1"}}},
      {"/finance/provisions/new", "/finance/provisions/new", "provisions", "label", "Bezeichnung", true,
       {{"amount", "100,00"}, {"formed_date", "2026-03-01"}}},
      {"/finance/accounts/new", "/finance/accounts/new", "chart_of_accounts", "name", "Name", true,
       {{"account_number", "4711"}, {"account_type", "expense"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    const int64_t n = schema::Spaltenlaenge(f.tabelle, f.spalte);
    ASSERT_GT(n, 0);
    const std::string meldung = f.label + ": höchstens " + std::to_string(n) + " Zeichen";
    const std::string zaehlen = "SELECT COUNT(*) FROM `" + f.tabelle + "`";
    const int64_t vorher = testutil::zahl(s.db, zaehlen);

    auto seite = s.chef.get(f.formSeite);
    ASSERT_EQ(seite.status, 200);
    EXPECT_EQ(feldLaenge(seite.body, f.spalte), std::to_string(n));

    auto felder = f.weitere;
    felder.emplace_back(f.spalte, text(n + 1));
    auto r = s.chef.postForm(f.pfad, formular(felder));
    if (f.zurueck) {
      EXPECT_NE(r.status, 303);
      EXPECT_TRUE(enthaelt(r.body, meldung)) << r.body.substr(0, 3000);
      EXPECT_TRUE(enthaelt(r.body, "value=\"" + text(n + 1) + "\""));
    } else {
      ASSERT_EQ(r.status, 303);
      EXPECT_EQ(testbasis::flashes(s.chef), std::vector<std::string>{"error: " + meldung});
    }
    EXPECT_EQ(testutil::zahl(s.db, zaehlen), vorher);

    felder.back().second = text(n);
    r = s.chef.postForm(f.pfad, formular(felder));
    EXPECT_EQ(r.status, 303) << r.body.substr(std::min(r.body.size(), r.body.find("alert-danger")), 600);
    testbasis::flashes(s.chef);
    EXPECT_EQ(testutil::zahl(s.db, zaehlen + " WHERE `" + f.spalte + "` = ?", {text(n)}), 1);
  }

  // The edit page of a stored account comes back with what was typed, the
  // stored name untouched.
  const int64_t n = schema::Spaltenlaenge("chart_of_accounts", "name");
  const std::string bearbeiten = "/finance/accounts/" + soll + "/edit";
  auto r = s.chef.postForm(bearbeiten, formular({{"name", text(n + 1)}, {"is_active", "1"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, "Bezeichnung: höchstens " + std::to_string(n) + " Zeichen"));
  EXPECT_TRUE(enthaelt(r.body, "value=\"" + text(n + 1) + "\""));
  const std::string name = "SELECT `name` FROM `chart_of_accounts` WHERE `id` = " + soll;
  EXPECT_EQ(s.db.queryRow(name).get<std::string>(0), "Miete");
  r = s.chef.postForm(bearbeiten, formular({{"name", "Miete Büro"}, {"is_active", "1"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(s.db.queryRow(name).get<std::string>(0), "Miete Büro");
}

// The forms of a project's pages, each answered with the message on the
// project's page and nothing stored; a text at the limit is stored whole.
TEST_P(Spaltenlaengen, FormulareEinesProjekts) {
  LaengenStand& s = stand();
  const std::string betrieb = std::to_string(testutil::zahl(s.db, "SELECT MIN(`id`) FROM `betriebe`"));
  auto angelegt = s.chef.postForm("/projects/new", formular({{"name", "Baustelle Lang"},
                                                             {"status", "active"},
                                                             {"betrieb_id", betrieb}}));
  ASSERT_EQ(angelegt.status, 303) << angelegt.body.substr(0, 2000);
  const std::string projekt = angelegt.location();
  ASSERT_TRUE(projekt.starts_with("/projects/")) << projekt;
  testbasis::flashes(s.chef);
  struct Fall {
    std::string pfad, formSeite, tabelle, spalte, label;
    std::vector<std::pair<std::string, std::string>> weitere;
  };
  const std::vector<Fall> faelle = {
      {"/entries/new", "/entries/new", "erp_project_entries", "title", "Titel",
       {{"entry_type", "expense"}, {"quantity", "1"}, {"unit_price", "10,00"}, {"entry_date", "2026-03-02"}}},
      {"/berichte/new", "/berichte", "project_reports", "weather", "Wetter",
       {{"report_type", "daily"}, {"report_date", "2026-03-02"}, {"work_done", "Schalung gestellt"}}},
      {"/aufmass/new", "/aufmass", "project_measurements", "title", "Leistung", {{"unit_code", "MTK"}}},
      {"/als-vorlage", "", "project_templates", "name", "Name", {}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    const int64_t n = schema::Spaltenlaenge(f.tabelle, f.spalte);
    ASSERT_GT(n, 0);
    const std::string zaehlen = "SELECT COUNT(*) FROM `" + f.tabelle + "`";
    const int64_t vorher = testutil::zahl(s.db, zaehlen);

    auto seite = s.chef.get(projekt + f.formSeite);
    ASSERT_EQ(seite.status, 200);
    EXPECT_EQ(feldLaenge(seite.body, f.spalte), std::to_string(n));

    auto felder = f.weitere;
    felder.emplace_back(f.spalte, text(n + 1));
    auto r = s.chef.postForm(projekt + f.pfad, formular(felder));
    ASSERT_EQ(r.status, 303) << r.body.substr(0, 2000);
    EXPECT_EQ(testbasis::flashes(s.chef),
              std::vector<std::string>{"error: " + f.label + ": höchstens " + std::to_string(n) + " Zeichen"});
    EXPECT_EQ(testutil::zahl(s.db, zaehlen), vorher);

    felder.back().second = text(n);
    r = s.chef.postForm(projekt + f.pfad, formular(felder));
    EXPECT_EQ(r.status, 303) << r.body.substr(0, 2000);
    testbasis::flashes(s.chef);
    EXPECT_EQ(testutil::zahl(s.db, zaehlen + " WHERE `" + f.spalte + "` = ?", {text(n)}), 1);
  }

  // The article made from the entry form answers its script with the message.
  const int64_t name = schema::Spaltenlaenge("products", "name");
  const int64_t artikel = testutil::zahl(s.db, "SELECT COUNT(*) FROM `products`");
  auto r = s.chef.postForm(projekt + "/products/quick-create", formular({{"sku", "Q-1"}, {"name", text(name + 1)}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(enthaelt(r.body, "Bezeichnung: höchstens " + std::to_string(name) + " Zeichen")) << r.body;
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `products`"), artikel);
}

// Texts the program composes are cut to their column: a template named
// after a project whose name is longer than a template's name.
TEST_P(Spaltenlaengen, VorlageNachLangemProjektnamen) {
  LaengenStand& s = stand();
  const int64_t projektname = schema::Spaltenlaenge("erp_projects", "name");
  const int64_t vorlage = schema::Spaltenlaenge("project_templates", "name");
  ASSERT_GT(projektname, vorlage);
  const std::string betrieb = std::to_string(testutil::zahl(s.db, "SELECT MIN(`id`) FROM `betriebe`"));
  auto angelegt = s.chef.postForm(
      "/projects/new", formular({{"name", text(projektname)}, {"status", "active"}, {"betrieb_id", betrieb}}));
  ASSERT_EQ(angelegt.status, 303) << angelegt.body.substr(0, 2000);
  testbasis::flashes(s.chef);
  auto r = s.chef.postForm(angelegt.location() + "/als-vorlage", formular({{"name", ""}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.location(), "/projects/vorlagen");
  EXPECT_EQ(testutil::zahl(s.db, "SELECT COUNT(*) FROM `project_templates` WHERE `name` = ?", {text(vorlage)}), 1);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Spaltenlaengen, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web

// A text one character longer than its column gives the form back with the
// input kept and the field's message; one at the limit is stored whole. The
// limits are the schema's column lengths, the same on both engines.
#include <gtest/gtest.h>

#include <regex>

#include "betriebe/belege/belege.h"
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
  // An invoice of the first business to the customer with one line; a final
  // one gets its number and the lock.
  int64_t beleg(int64_t kunde, bool final) {
    betriebe::DocumentInput in;
    in.CustomerID = kunde;
    in.DocumentDate = "2026-03-02";
    in.TaxRate = 19;
    betriebe::DocumentItemInput p;
    p.Name = "Tisch";
    p.Quantity = 1;
    p.UnitPriceNet = 1000;
    p.TaxRate = 19;
    in.Items.push_back(p);
    const int64_t id = betriebe::NeuesDocumentRepository(db, dir.file("uploads"))
                           .createTyped(testutil::zahl(db, "SELECT MIN(`id`) FROM `betriebe`"), "invoice", in);
    if (final)
      db.exec("UPDATE `documents` SET `document_number` = ?, `status` = 'open', `is_locked` = 1, "
              "`due_date` = '2026-03-16' WHERE `id` = ?",
              {"RE-L" + std::to_string(id), id});
    return id;
  }
};

class Spaltenlaengen : public AufBeidenDatenbanken<LaengenStand> {};

// A text of n characters of two bytes each: the limit counts characters.
std::string text(int64_t n) {
  std::string s;
  for (int64_t i = 0; i < n; ++i) s += "Ä";
  return s;
}

// The maxlength of the first input named feld (with the id, where given) on
// the page that one types in (a hidden field of the same name carries what a
// script chose).
std::string feldLaenge(const std::string& seite, const std::string& feld, const std::string& id = "") {
  // Row fields carry brackets in their names ("grp_rate_name[]").
  const std::string name = std::regex_replace(feld, std::regex(R"([\[\]().*+?^$|\\])"), "\\$&");
  const std::regex eingabe("<input[^>]*\\bname=\"" + name + "\"[^>]*>");
  std::string tag;
  for (auto it = std::sregex_iterator(seite.begin(), seite.end(), eingabe); it != std::sregex_iterator(); ++it)
    if (it->str().find("type=\"hidden\"") == std::string::npos &&
        (id.empty() || it->str().find("id=\"" + id + "\"") != std::string::npos)) {
      tag = it->str();
      break;
    }
  if (tag.empty()) return "(kein Feld)";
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
  // TEXT and its larger kinds by their byte limit, on both engines alike.
  EXPECT_EQ(schema::Textgrenze("tasks", "description"), 65535);
  EXPECT_EQ(schema::Textgrenze("newsletter_campaigns", "body"), 16777215);
  EXPECT_EQ(schema::Textgrenze("audit_log", "new_values"), 4294967295);
  EXPECT_EQ(schema::Textgrenze("tasks", "title"), 0);
  EXPECT_EQ(schema::Feldgrenze("tasks", "title"), 300);
  EXPECT_EQ(schema::Feldgrenze("tasks", "description"), 65535);
  EXPECT_EQ(schema::ZuLang("tasks", "description", std::string(65535, 'a')), "");
  const std::string zuViel = "höchstens 65535 Zeichen (Umlaute und Sonderzeichen zählen mehrfach)";
  EXPECT_EQ(schema::ZuLang("tasks", "description", std::string(65536, 'a')), zuViel);
  EXPECT_EQ(schema::ZuLang("tasks", "description", text(32767)), "");  // 65534 bytes
  EXPECT_EQ(schema::ZuLang("tasks", "description", text(32768)), zuViel);
  // The values of an enumeration in the order the type gives them.
  EXPECT_EQ(schema::Werteliste("tasks", "status"),
            (std::vector<std::string>{"open", "in_progress", "waiting", "completed", "cancelled"}));
  EXPECT_EQ(schema::Werteliste("tasks", "priority"), (std::vector<std::string>{"low", "medium", "high", "urgent"}));
  EXPECT_TRUE(schema::Werteliste("tasks", "title").empty());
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
  const std::string einheit = std::to_string(testutil::zahl(s.db, "SELECT MIN(`id`) FROM `units`"));
  const auto einheitZeile = s.db.queryOpt("SELECT `code` FROM `units` WHERE `id` = ?", {std::stoll(einheit)});
  ASSERT_TRUE(einheitZeile);
  const std::string einheitCode = einheitZeile->get<std::string>(0);
  ASSERT_EQ(s.chef.postForm("/betriebe/customers/new", formular({{"type", "company"}, {"company_name", "Mandat AG"}}))
                .status,
            303);
  const std::string kunde = std::to_string(testutil::zahl(s.db, "SELECT MAX(`id`) FROM `customers`"));
  ASSERT_EQ(s.chef.postForm("/betriebe/customer-groups/save",
                            formular({{"id", "0"}, {"name", "Gruppe mit Sätzen"}, {"tax_mode", "gross"}}))
                .status,
            303);
  const std::string gruppe = std::to_string(
      testutil::zahl(s.db, "SELECT `id` FROM `customer_groups` WHERE `name` = ?", {std::string("Gruppe mit Sätzen")}));
  auto konto = [&](const char* nummer, const char* name, const char* art) {
    return std::to_string(s.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                    "`is_active`) VALUES (?, ?, ?, 1)",
                                    {nummer, name, art})
                              .lastInsertId);
  };
  const std::string soll = konto("4210", "Miete", "expense"), haben = konto("4930", "Bürobedarf", "expense");
  const std::string offen = "/betriebe/invoices/" + std::to_string(s.beleg(std::stoll(kunde), true));
  ASSERT_EQ(s.chef.postForm("/projects/new", formular({{"name", "Projekt mit Sätzen"}, {"status", "active"},
                                                       {"betrieb_id", betrieb}}))
                .status,
            303);
  const std::string projekt = std::to_string(testutil::zahl(s.db, "SELECT MAX(`id`) FROM `erp_projects`"));
  const std::string ust19 = std::to_string(testutil::zahl(s.db, "SELECT `id` FROM `tax_rates` WHERE `code` = 'USt19'"));
  ASSERT_EQ(s.chef.postForm("/betriebe/products/new",
                            formular({{"sku", "PP-1"}, {"name", "Projektartikel"}, {"type", "physical"},
                                      {"tax_rate", "19"}, {"tax_rate_id", ust19}, {"price_net", "10"},
                                      {"is_active", "1"}}))
                .status,
            303);
  const std::string artikel = std::to_string(testutil::zahl(s.db, "SELECT MAX(`id`) FROM `products`"));
  struct Fall {
    std::string pfad, formSeite, tabelle, spalte, label;
    bool zurueck;  // the form comes back; else a message on the list page
    std::vector<std::pair<std::string, std::string>> weitere;
    std::string feld = {};  // the field's name where it is not the column's
    std::string id = {};    // the field's id where another field of the page has its name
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
      {"/betriebe/tax-rates/save", "/betriebe/tax-rates", "tax_rates", "name", "Name", false,
       {{"code", "T9"}, {"rate", "9"}, {"tax_category", "S"}, {"country", "DE"}, {"is_active", "1"}}},
      {"/betriebe/units/save", "/betriebe/units?edit=" + einheit, "units", "name", "Name", false,
       {{"id", einheit}, {"code", einheitCode}}},
      {"/betriebe/textbausteine/save", "/betriebe/textbausteine", "position_text_blocks", "title", "Titel", false,
       {{"body", "Zahlbar ohne Abzug."}, {"is_active", "1"}}},
      {"/betriebe/customer-groups/save", "/betriebe/customer-groups", "customer_groups", "name", "Name", false,
       {{"id", "0"}, {"tax_mode", "gross"}}},
      {"/betriebe/customer-groups/save", "/betriebe/customer-groups", "customer_groups", "description", "Beschreibung",
       false, {{"id", "0"}, {"name", "Gruppe mit Beschreibung"}, {"tax_mode", "gross"}}},
      // The mailbox form is one piece for the settings and the incoming mail.
      {"/settings/pop3-accounts/save", "/settings?tab=email&emailtab=pop3", "pop3_accounts", "name", "Bezeichnung",
       false,
       {{"betrieb_id", betrieb}, {"host", "pop.example.test"}, {"port", "995"}, {"encryption", "ssl"},
        {"username", "eingang"}, {"password", "geheim"}, {"is_active", "1"}}},
      {"/finance/paypal/accounts/save", "/finance/paypal/accounts/new", "paypal_accounts", "name", "Bezeichnung", true,
       {{"api_mode", "live"}, {"is_active", "1"}}},
      {"/finance/paypal/accounts/save", "/finance/paypal/accounts/new", "paypal_accounts", "client_id", "Client-ID",
       true, {{"name", "PayPal lang"}, {"api_mode", "live"}, {"is_active", "1"}}},
      {"/betriebe/sepa-mandates/save", "/betriebe/sepa-mandates", "customer_sepa_mandates", "account_holder",
       "Kontoinhaber", false,
       {{"customer_id", kunde}, {"iban", "DE02120300000000202051"}, {"sign_date", "2025-01-02"},
        {"status", "active"}}},
      {"/subscriptions/categories/save", "/subscriptions/categories", "subscription_product_categories", "name",
       "Name", false, {{"betrieb_id", betrieb}, {"sort", "1"}}},
      // The setup's letter step keeps the business's payment terms.
      {"/einrichtung", "/einrichtung?schritt=3", "betriebe", "terms_of_payment", "Zahlungsbedingungen", false,
       {{"schritt", "3"}, {"default_due_days", "14"}, {"aktion", "speichern"}}},
      // A dunning letter's mail text is kept in the document templates.
      {"/settings/email/vorlage", "/settings?tab=email&emailtab=texte", "pdf_templates", "subject", "Betreff", false,
       {{"vorlage", "payment_reminder_1"}, {"text", "Bitte begleichen Sie {rechnungsnummer}."},
        {"aktion", "speichern"}},
       "betreff"},
      // Fields whose name is not their column's: the customer's mandate, the
      // rows of a contact's mandates and of a customer group's rates.
      {"/betriebe/customers/new", "/betriebe/customers/new", "customer_sepa_mandates", "account_holder",
       "Kontoinhaber", true,
       {{"type", "company"}, {"company_name", "Lastschrift AG"}, {"sepa_enabled", "1"},
        {"sepa_iban", "DE02120300000000202051"}, {"sepa_sign_date", "2025-01-02"}, {"sepa_betrieb_id", "0"}},
       "sepa_account_holder"},
      {"/contacts/new", "/contacts/new", "contact_sepa_mandates", "description", "Bezeichnung", true,
       {{"contact_type", "supplier"}, {"country", "DE"}, {"company", "Gläubiger GmbH"},
        {"sepa_mandate_reference[]", "M-1"}},
       "sepa_description[]"},
      {"/betriebe/customer-groups/save", "/betriebe/customer-groups?edit=" + gruppe, "customer_group_hourly_rates",
       "name", "Bezeichnung", false,
       {{"id", gruppe}, {"name", "Gruppe mit Sätzen"}, {"tax_mode", "gross"}, {"grp_rate_value[]", "80"}},
       "grp_rate_name[]"},
      {"/finance/dauerbuchungen/save", "/finance/dauerbuchungen/new", "recurring_bookings", "title", "Bezeichnung", true,
       {{"betrieb_id", betrieb}, {"debit_account_id", soll}, {"credit_account_id", haben}, {"amount", "100,00"},
        {"vat_mode", "none"}, {"interval_months", "1"}, {"start_date", "2026-01-31"}, {"is_active", "1"}}},
      {"/finance/provisions/new", "/finance/provisions/new", "provisions", "label", "Bezeichnung", true,
       {{"amount", "100,00"}, {"formed_date", "2026-03-01"}}},
      {"/finance/accounts/new", "/finance/accounts/new", "chart_of_accounts", "name", "Name", true,
       {{"account_number", "4711"}, {"account_type", "expense"}}},
      {"/profile", "/profile", "users", "display_name", "Anzeigename", false, {{"email", "chef@laenge.test"}}},
      {"/finance/fiscal-years", "/finance/fiscal-years", "fiscal_years", "name", "Name", true,
       {{"create_fy", "1"}, {"start_date", "2031-01-01"}, {"end_date", "2031-12-31"}}},
      {"/documents/categories", "/documents/categories", "dms_document_categories", "name", "Name", false,
       {{"create", "1"}, {"id", "0"}, {"sort_order", "1"}}},
      // The rows of the customer's rates and travel costs, on its page.
      {"/betriebe/customer-hourly-rates/save", "/betriebe/customers/" + kunde + "/edit?tab=prices&ptab=rates", "customer_hourly_rates",
       "name", "Bezeichnung", false, {{"customer_id", kunde}, {"hourly_rate", "80"}}},
      {"/betriebe/customer-travel-costs/save", "/betriebe/customers/" + kunde + "/edit?tab=prices&ptab=travel", "customer_travel_costs",
       "note", "Speichern fehlgeschlagen: Notiz", false,
       {{"customer_id", kunde}, {"valid_from", "2026-01-01"}, {"cost_net", "25"}}},
      // The project page's rates.
      {"/projects/" + projekt + "/rates/save", "/projects/" + projekt + "?tab=rates", "erp_project_rates", "name",
       "Bezeichnung", false, {{"rate_id", "0"}, {"hourly_rate", "80"}}, "name", "sf-name"},
      {"/projects/prices/save", "/projects/" + projekt + "?tab=prices", "erp_project_product_prices", "note", "Notiz",
       false, {{"project_id", projekt}, {"product_id", artikel}, {"price_net", "5"}}, "note", "pp-notiz"},
      // The payment of a finalised invoice, from its page.
      {offen + "/payment", offen, "payments", "reference", "Referenz", false, {{"amount", "10"}}},
      {offen + "/payment", offen, "payments", "notes", "Notiz", false, {{"amount", "10"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad);
    const int64_t n = schema::Spaltenlaenge(f.tabelle, f.spalte);
    ASSERT_GT(n, 0);
    const std::string meldung = f.label + ": höchstens " + std::to_string(n) + " Zeichen";
    const std::string zaehlen = "SELECT COUNT(*) FROM `" + f.tabelle + "`";
    const int64_t vorher = testutil::zahl(s.db, zaehlen);

    const std::string feld = f.feld.empty() ? f.spalte : f.feld;
    auto seite = s.chef.get(f.formSeite);
    ASSERT_EQ(seite.status, 200);
    EXPECT_EQ(feldLaenge(seite.body, feld, f.id), std::to_string(n));

    auto felder = f.weitere;
    felder.emplace_back(feld, text(n + 1));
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

    // Two forms may store into the same table (a mandate from its list and
    // from the customer's form): the row at the limit is one more.
    const std::string gleich = zaehlen + " WHERE `" + f.spalte + "` = ?";
    const int64_t gleichVorher = testutil::zahl(s.db, gleich, {text(n)});
    felder.back().second = text(n);
    r = s.chef.postForm(f.pfad, formular(felder));
    EXPECT_EQ(r.status, 303) << r.body.substr(0, 3000);
    const auto gesagt = testbasis::flashes(s.chef);
    EXPECT_EQ(testutil::zahl(s.db, gleich, {text(n)}), gleichVorher + 1) << (gesagt.empty() ? "" : gesagt.front());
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

// The business form's payment methods are numbered rows: a label one
// character over its column gives the form back and changes no method; a
// label at the limit is stored whole, and the key the form makes of it is
// cut to its own column.
TEST_P(Spaltenlaengen, ZahlungsartenDesBetriebs) {
  LaengenStand& s = stand();
  const int64_t n = schema::Spaltenlaenge("betrieb_payment_methods", "label");
  ASSERT_GT(n, 0);
  const std::string pfad =
      "/betriebe/" + std::to_string(testutil::zahl(s.db, "SELECT MIN(`id`) FROM `betriebe`")) + "/edit";
  auto seite = s.chef.get(pfad);
  ASSERT_EQ(seite.status, 200);
  EXPECT_TRUE(enthaelt(seite.body, "aria-label=\"Bezeichnung\" maxlength=\"" + std::to_string(n) + "\""));

  const int64_t methoden = testutil::zeilen(s.db, "betrieb_payment_methods");
  auto felder = [&](const std::string& label) {
    return formular({{"name", "Laenge GmbH"}, {"payment_method_label[0]", label}, {"payment_method_key[0]", ""},
                     {"payment_method_is_active[0]", "1"}});
  };
  auto r = s.chef.postForm(pfad, felder(text(n + 1)));
  EXPECT_NE(r.status, 303);
  EXPECT_TRUE(enthaelt(r.body, "Zahlungsart, Bezeichnung: höchstens " + std::to_string(n) + " Zeichen"))
      << r.body.substr(0, 2000);
  EXPECT_EQ(testutil::zeilen(s.db, "betrieb_payment_methods"), methoden);

  r = s.chef.postForm(pfad, felder(text(n)));
  ASSERT_EQ(r.status, 303) << r.body.substr(0, 2000);
  testbasis::flashes(s.chef);
  const auto zeile = s.db.queryOpt(
      "SELECT `method_key` FROM `betrieb_payment_methods` WHERE `label` = ?", {text(n)});
  ASSERT_TRUE(zeile);
  const std::string schluessel = zeile->get<std::string>(0);
  EXPECT_EQ(int64_t(schluessel.size()), schema::Spaltenlaenge("betrieb_payment_methods", "method_key"));
  EXPECT_EQ(schluessel.substr(0, 4), "aeae");
}

// A customer or an article made on the spot from a document: the dialogs of
// the document page carry the limits; the server answers a longer text with
// the field's message, in the dialog's answer or as the page's message for
// the plain forms, and makes nothing; a text at the limit is stored whole.
// An article made from a document is its line as well.
TEST_P(Spaltenlaengen, SchnellanlageAmBeleg) {
  LaengenStand& s = stand();
  ASSERT_EQ(s.chef.postForm("/betriebe/customers/new", formular({{"type", "company"}, {"company_name", "Beleg AG"}}))
                .status,
            303);
  const std::string beleg =
      "/betriebe/invoices/" + std::to_string(s.beleg(testutil::zahl(s.db, "SELECT MAX(`id`) FROM `customers`"), false));
  auto seite = s.chef.get(beleg);
  ASSERT_EQ(seite.status, 200);
  struct Fall {
    std::string pfad, feld, tabelle, spalte, label;
    bool dialog;  // answered to the dialog's script; else a message on the document page
    std::vector<std::pair<std::string, std::string>> weitere;
  };
  const std::vector<Fall> faelle = {
      {"/betriebe/customers/quick-create", "company_name", "customers", "company_name", "Firma", true,
       {{"type", "company"}}},
      {"/betriebe/customers/quick-create", "addr_street", "customer_addresses", "street", "Straße", true,
       {{"type", "company"}, {"company_name", "Dialog AG"}}},
      {"/betriebe/products/quick-create", "name", "products", "name", "Bezeichnung", true, {{"tax_rate", "19"}}},
      {beleg + "/quick-customer", "last_name", "customers", "last_name", "Nachname", false, {{"type", "person"}}},
      {beleg + "/quick-customer", "addr_city", "customer_addresses", "city", "Ort", false,
       {{"type", "company"}, {"company_name", "Formular AG"}}},
      {beleg + "/quick-product", "name", "document_items", "name", "Bezeichnung", false, {{"sku", "Q-L1"}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.feld);
    const int64_t n = schema::Spaltenlaenge(f.tabelle, f.spalte);
    ASSERT_GT(n, 0);
    if (f.dialog) EXPECT_EQ(feldLaenge(seite.body, f.feld), std::to_string(n));
    const std::string meldung = f.label + ": höchstens " + std::to_string(n) + " Zeichen";
    const std::string zaehlen = "SELECT COUNT(*) FROM `" + f.tabelle + "`";
    const int64_t vorher = testutil::zahl(s.db, zaehlen);

    auto felder = f.weitere;
    felder.emplace_back(f.feld, text(n + 1));
    auto r = s.chef.postForm(f.pfad, formular(felder));
    if (f.dialog) {
      EXPECT_TRUE(enthaelt(r.body, "\"error\":\"" + meldung + "\"")) << r.body;
    } else {
      ASSERT_EQ(r.status, 303);
      EXPECT_EQ(testbasis::flashes(s.chef), std::vector<std::string>{"error: " + meldung});
    }
    EXPECT_EQ(testutil::zahl(s.db, zaehlen), vorher);

    felder.back().second = text(n);
    r = s.chef.postForm(f.pfad, formular(felder));
    EXPECT_EQ(r.status, f.dialog ? 200 : 303) << r.body.substr(0, 2000);
    const auto gesagt = testbasis::flashes(s.chef);
    EXPECT_EQ(testutil::zahl(s.db, zaehlen + " WHERE `" + f.spalte + "` = ?", {text(n)}), 1)
        << (gesagt.empty() ? r.body.substr(0, 500) : gesagt.front());
  }
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Spaltenlaengen, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web

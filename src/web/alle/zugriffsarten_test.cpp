// Who may touch a record, as the declaration of its table says, through
// every door: two businesses with a restricted user each (alice for A, bob
// for B), a user whose role grants no business, and one without
// restriction. Money, people and settings of the other business stay out of
// reach, shared records another business uses stay, installation-wide
// settings are changed only without restriction, and what a restricted user
// creates belongs to one of his businesses; on both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"
#include "schema/datenarten.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

using testbasis::AufBeidenDatenbanken;
using testbasis::Browser;
using testbasis::formular;

struct ArtenStand : testbasis::Umgebung {
  int64_t a = 0, b = 0;
  int64_t betaBank = 0, paypalBob = 0, paypalOhne = 0, lagerBob = 0, kstBob = 0, kundeB = 0, kontaktB = 0,
          satzB = 0, rueckB = 0, mitarbeiterOhne = 0, soll = 0, haben = 0, betaSachkonto = 0, betaZeile = 0;
  Browser chef{*this}, alice{*this}, bob{*this}, niemand{*this};

  explicit ArtenStand(const testutil::MariaDBServer* mariadb = nullptr) {
    if (mariadb) aufMariaDB(*mariadb, "kh_zugriffsarten");
    a = betrieb("Alpha GmbH");
    b = betrieb("Beta GmbH");
    benutzer("chef", R"({"*":true})");
    EXPECT_EQ(chef.anmelden("chef").status, 303);
    betriebe::SetUserBetriebIDs(db, benutzer("alice", R"({"*":true})"), {a});
    EXPECT_EQ(alice.anmelden("alice").status, 303);
    betriebe::SetUserBetriebIDs(db, benutzer("bob", R"({"*":true})"), {b});
    EXPECT_EQ(bob.anmelden("bob").status, 303);
    betriebe::SetUserKeinBetrieb(db, benutzer("niemand", R"({"*":true})"));
    EXPECT_EQ(niemand.anmelden("niemand").status, 303);

    auto neu = [&](const std::string& sql, const db::Params& p) { return db.exec(sql, p).lastInsertId; };
    soll = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('4980', "
               "'Sonstiger Aufwand', 'expense')",
               {});
    haben = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1200', 'Bank', "
                "'asset')",
                {});
    betaSachkonto = neu("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1810', "
                        "'Beta Bank Konto', 'asset')",
                        {});
    // B's money: its main bank account and its PayPal account.
    betaBank = neu("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES ('Beta "
                   "Bank', 'DE02120300000000202051', 'Beta GmbH', ?)",
                   {betaSachkonto});
    db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {betaBank, b});
    const int64_t ppBank = neu("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `account_type`) VALUES "
                               "('PayPal BOB', 'PAYPAL-BOB', 'Beta GmbH', 'paypal')",
                               {});
    paypalBob = neu("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `bank_account_id`) VALUES ('PayPal BOB', ?, ?)",
                    {b, ppBank});
    paypalOhne = neu("INSERT INTO `paypal_accounts` (`name`) VALUES ('PayPal Altbestand')", {});
    lagerBob = neu("INSERT INTO `warehouses` (`betrieb_id`, `code`, `name`) VALUES (?, 'LB', 'Lager BOB')", {b});
    kstBob = neu("INSERT INTO `cost_centers` (`number`, `name`) VALUES ('KB', 'Kostenstelle BOB')", {});
    // Master data that B's records use.
    kundeB = neu("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-B1', 'Kunde BOB')", {});
    neu("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, `customer_id`) "
        "VALUES (?, 'invoice', 'R-B1', '2026-01-05', ?)",
        {b, kundeB});
    kontaktB = neu("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`) VALUES ('L-B1', 'Lena', "
                   "'Lieferant')",
                   {});
    neu("INSERT INTO `incoming_invoices` (`betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
        "`total_gross`, `status`, `source_format`, `contact_id`) VALUES (?, 'Lieferant', 'E-B1', '2026-01-05', 1, "
        "'new', 'manual', ?)",
        {b, kontaktB});
    satzB = neu("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`) VALUES (?, 'Meister')", {kundeB});
    const int64_t projekt =
        neu("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-B1', 'Birke', ?)", {b});
    neu("INSERT INTO `erp_project_rates` (`project_id`, `name`, `hourly_rate`, `source_customer_rate_id`) VALUES (?, "
        "'Meister', 55, ?)",
        {projekt, satzB});
    const int64_t jahr = neu("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', "
                             "'2026-01-01', '2026-12-31')",
                             {});
    const int64_t buchung =
        neu("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `betrieb_id`, `fiscal_year_id`) VALUES ('BU-B1', '2026-01-05', 'Rückstellung', "
            "?, ?, 10, ?, ?)",
            {soll, haben, b, jahr});
    rueckB = neu("INSERT INTO `provisions` (`label`, `amount`, `formed_date`, `booking_id`, `betrieb_id`) VALUES "
                 "('Rückstellung BOB', 10, '2026-01-05', ?, ?)",
                 {buchung, b});
    mitarbeiterOhne = neu("INSERT INTO `employees` (`name`) VALUES ('Ohne Betrieb')", {});
    // a line of B's bank statement, still to book
    const int64_t betaLauf = neu("INSERT INTO `bank_imports` (`bank_account_id`, `import_type`, `file_name`, "
                                 "`imported_at`) VALUES (?, 'camt053', 'beta.xml', '2026-03-12 09:00:00')",
                                 {betaBank});
    betaZeile = neu("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `creditor_name`, "
                    "`creditor_iban`, `reference`, `status`) VALUES (?, '2026-03-02', -77, 'Lieferant B', "
                    "'DE44500105175407324931', 'Rechnung 4711', 'new')",
                    {betaLauf});
    // an upload of B still storing its lines, on another app server
    neu("INSERT INTO `bank_import_laeufe` (`bank_account_id`, `file_name`, `owner_pid`, `owner_host`, `owner_token`, "
        "`heartbeat`, `lines_total`, `lines_done`) VALUES (?, 'beta-laeuft.xml', 1, 'anderer-rechner', 'b', ?, 15000, "
        "15000)",
        {betaBank, int64_t(std::time(nullptr))});
  }
  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return testutil::zahl(db, sql, p); }
  int64_t neuKonto(const std::string& nummer, const std::string& name, const std::string& art) {
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, ?)",
                   {nummer, name, art})
        .lastInsertId;
  }
  // The rows of the tables the cases touch, as text.
  std::string abzug() {
    std::string out;
    for (const char* t : {"bookings", "booking_transfers", "sepa_requests", "settings", "betriebe", "cost_centers",
                          "employees", "paypal_accounts", "shop_connections", "provisions", "customers", "contacts",
                          "customer_hourly_rates", "tasks", "chart_of_accounts", "bank_import_transactions"}) {
      out += std::string("## ") + t + "\n";
      std::vector<std::string> zeilen;
      for (const auto& row : db.query(std::string("SELECT * FROM `") + t + "`")) {
        std::string z;
        for (size_t i = 0; i < row.size(); ++i) z += (row.at(i).isNull() ? "NULL" : row.at(i).asString()) + "|";
        zeilen.push_back(std::move(z));
      }
      std::sort(zeilen.begin(), zeilen.end());
      for (const auto& z : zeilen) out += z + "\n";
    }
    return out;
  }
};

class Zugriffsarten : public AufBeidenDatenbanken<ArtenStand> {};

const std::string kArtenFremd = "Keine Berechtigung für diesen Betrieb.\n";
const std::string kArtenEinrichtung = std::string(schema::kEinrichtungNurUnbeschraenkt) + "\n";
const std::string kArtenGenutzt = std::string(kStammFremdGenutzt) + "\n";

// Every post of the findings by alice is refused with its reason and
// changes nothing; the user without restriction may do each.
TEST_P(Zugriffsarten, FremdesUndEinrichtungBleibtUnberuehrt) {
  ArtenStand& s = stand();
  const std::string id = std::to_string(s.betaBank);
  const auto buchung = [&](const std::string& bank) {
    return formular({{"booking_date", "2026-03-02"}, {"description", "Überweisung"}, {"amount", "77,00"},
                     {"debit_account_id", std::to_string(s.soll)}, {"credit_account_id", std::to_string(s.haben)},
                     {"booking_betrieb_id", std::to_string(s.a)}, {"create_sepa_transfer", "1"},
                     {"transfer_account_holder", "Empfänger"}, {"transfer_iban", "DE89370400440532013000"},
                     {"bank_account_id", bank}, {"confirm_direction", "1"}, {"confirm_filed_period", "1"}});
  };
  struct Fall {
    std::string pfad, daten, antwort;
  };
  const std::vector<Fall> faelle = {
      // money of the other business
      {"/finance/bookings/new", buchung(id), kArtenFremd},
      // B's statement line booked as A's booking, without a bank account
      {"/finance/bookings/new",
       formular({{"booking_date", "2026-03-02"}, {"description", "Zeile BOB"}, {"amount", "77,00"},
                 {"debit_account_id", std::to_string(s.soll)}, {"credit_account_id", std::to_string(s.haben)},
                 {"booking_betrieb_id", std::to_string(s.a)}, {"bank_tx_id", std::to_string(s.betaZeile)},
                 {"confirm_direction", "1"}, {"confirm_filed_period", "1"}}),
       kArtenFremd},
      {"/finance/bookings/new", buchung(std::to_string(s.zahl("SELECT `bank_account_id` FROM `paypal_accounts` WHERE "
                                                             "`id` = ?",
                                                             {s.paypalBob}))),
       kArtenFremd},
      // installation-wide settings and businesses
      {"/betriebe/global-settings/save",
       formular({{"default_currency", "USD"}, {"xrechnung_format", "CII"}, {"embed_xml_in_pdf", "1"},
                 {"dunning_fee_1", "99,00"}}),
       kArtenEinrichtung},
      {"/betriebe/new", formular({{"name", "Gamma GmbH"}, {"slug", "gamma"}}), kArtenEinrichtung},
      {"/betriebe/" + std::to_string(s.a) + "/delete", "", kArtenEinrichtung},
      {"/costcenters/" + std::to_string(s.kstBob) + "/edit",
       formular({{"number", "KB"}, {"name", "umbenannt"}, {"is_active", "0"}}), kArtenEinrichtung},
      {"/costcenters/new", formular({{"number", "KN"}, {"name", "Neu"}}), kArtenEinrichtung},
      // the set-up wizard writes the company data and the first business
      {"/einrichtung", formular({{"schritt", "1"}, {"org_name", "Alpha Übernahme"}}), kArtenEinrichtung},
      {"/einrichtung",
       formular({{"schritt", "2"}, {"org_tax_id", "12/345/67890"}, {"tax_scheme", "standard"},
                 {"org_bank_iban", ""}, {"invoice_prefix", "R"}}),
       kArtenEinrichtung},
      // fiscal years hold for every business
      {"/finance/fiscal-years",
       formular({{"action", "create"}, {"name", "2030"}, {"start_date", "2030-01-01"}, {"end_date", "2030-12-31"}}),
       kArtenEinrichtung},
      // people and records of the other business
      {"/projects/mitarbeiter/" + std::to_string(s.mitarbeiterOhne) + "/edit", formular({{"name", "umbenannt"}}), kArtenFremd},
      {"/projects/mitarbeiter/" + std::to_string(s.mitarbeiterOhne) + "/delete", "", kArtenFremd},
      {"/finance/paypal/accounts/save", formular({{"id", std::to_string(s.paypalOhne)}, {"name", "gekapert"}}), kArtenFremd},
      {"/finance/provisions/" + std::to_string(s.rueckB) + "/delete", "", kArtenFremd},
      // shared records the other business uses
      {"/contacts/" + std::to_string(s.kontaktB) + "/delete", "", kArtenGenutzt},
      {"/contacts/" + std::to_string(s.kontaktB) + "/deactivate", "", kArtenGenutzt},
      {"/betriebe/customer-hourly-rates/" + std::to_string(s.satzB) + "/delete", "", kArtenGenutzt},
      {"/betriebe/customers/" + std::to_string(s.kundeB) + "/deactivate", "", kArtenGenutzt},
      {"/betriebe/customers/" + std::to_string(s.kundeB) + "/delete", "", kArtenGenutzt},
  };
  const std::string vorher = s.abzug();
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.pfad + " " + f.daten);
    auto r = s.alice.postForm(f.pfad, f.daten);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, f.antwort);
  }
  // nor the wizard's pages, its sample letter (of the first business) or
  // its menu entry
  for (const std::string pfad : {"/einrichtung?schritt=1", "/einrichtung?schritt=3", "/einrichtung/probeseite.pdf"})
    EXPECT_EQ(s.alice.get(pfad).body, kArtenEinrichtung) << pfad;
  EXPECT_FALSE(enthaelt(s.alice.get("/dashboard").body, "href=\"/einrichtung\""));
  // nor does the form open on B's line (its suggestion names B's accounts)
  EXPECT_EQ(s.alice.get("/finance/bookings/new?bank_tx_id=" + std::to_string(s.betaZeile)).status, 403);
  EXPECT_EQ(s.abzug(), vorher);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `sepa_requests`") + s.zahl("SELECT COUNT(*) FROM `booking_transfers`"), 0);

  // Their owner and the user without restriction may.
  auto r = s.chef.postForm("/finance/bookings/new", buchung(id));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 400);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `booking_transfers` WHERE `bank_account_id` = ?", {s.betaBank}), 1);
  EXPECT_EQ(s.chef.postForm("/costcenters/" + std::to_string(s.kstBob) + "/edit",
                            formular({{"number", "KB"}, {"name", "Kostenstelle Beta"}}))
                .status,
            303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `cost_centers` WHERE `name` = 'Kostenstelle Beta'"), 1);
  EXPECT_EQ(s.bob.postForm("/betriebe/customers/" + std::to_string(s.kundeB) + "/deactivate").status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customers` WHERE `id` = ? AND `is_active` = 0", {s.kundeB}), 1);
  // A customer no other business uses is alice's to retire.
  const int64_t frei = s.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K-F', 'Frei')")
                           .lastInsertId;
  EXPECT_EQ(s.alice.postForm("/betriebe/customers/" + std::to_string(frei) + "/deactivate").status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `customers` WHERE `id` = ? AND `is_active` = 0", {frei}), 1);
}

// Pickers and lists offer a restricted user only what he may use.
TEST_P(Zugriffsarten, AuswahlNurDesEigenenBetriebs) {
  ArtenStand& s = stand();
  struct Liste {
    std::string pfad, fremd;
  };
  for (const auto& l : std::vector<Liste>{{"/finance/bookings/new", "Beta Bank"},
                                          {"/finance/bookings/new", "PayPal BOB"},
                                          {"/finance/bookings/new", "Beta Bank Konto"},
                                          {"/finance", "Beta Bank"},
                                          {"/finance/account-journal", "Beta Bank Konto"},
                                          {"/betriebe/shop/new", "Lager BOB"},
                                          {"/finance/paypal/accounts", "PayPal Altbestand"},
                                          {"/finance/paypal/accounts", "PayPal BOB"},
                                          {"/projects/mitarbeiter", "Ohne Betrieb"},
                                          {"/projects/mitarbeiter", "– alle –"},
                                          {"/finance/provisions", "Rückstellung BOB"},
                                          {"/finance/bank-import", "beta-laeuft.xml"},
                                          {"/users", "bob@example.test"},
                                          {"/users", "chef@example.test"}}) {
    SCOPED_TRACE(l.pfad + " " + l.fremd);
    auto r = s.alice.get(l.pfad);
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(enthaelt(r.body, l.fremd));
    // B's ledger account is the administrator's to book on where he works
    // on B, not on A
    const bool sachkontoB = l.fremd == "Beta Bank Konto";
    s.chef.cookies[kBetriebCookie] = std::to_string(s.a);
    EXPECT_EQ(enthaelt(s.chef.get(l.pfad).body, l.fremd), !sachkontoB);
    if (sachkontoB) {
      s.chef.cookies[kBetriebCookie] = std::to_string(s.b);
      EXPECT_TRUE(enthaelt(s.chef.get(l.pfad).body, l.fremd));
    }
    s.chef.cookies.erase(kBetriebCookie);
  }
  // The user and role forms offer her only her business, and no access to
  // all businesses, which saving would refuse.
  const std::string rolle = std::to_string(s.zahl("SELECT MIN(`id`) FROM `roles`"));
  for (const auto& [pfad, fremd] : std::vector<std::pair<std::string, std::string>>{
           {"/users/new", "Beta GmbH"},
           {"/users/new", "id=\"betrieb_access_all\""},
           {"/users/roles/" + rolle + "/edit", "Betrieb: Beta GmbH"}}) {
    SCOPED_TRACE(pfad + " " + fremd);
    auto r = s.alice.get(pfad);
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(enthaelt(r.body, fremd));
    EXPECT_TRUE(enthaelt(s.chef.get(pfad).body, fremd));
  }
  EXPECT_TRUE(enthaelt(s.alice.get("/users/new").body, "Alpha GmbH"));
  // The ledger account of B's bank is not hers to read.
  EXPECT_EQ(s.alice.get("/finance/account-journal?account_id=" + std::to_string(s.betaSachkonto)).body, kArtenFremd);
  // Bob sees his own.
  EXPECT_TRUE(enthaelt(s.bob.get("/finance/bookings/new").body, "Beta Bank"));
  EXPECT_TRUE(enthaelt(s.bob.get("/betriebe/shop/new").body, "Lager BOB"));
  // The global settings are no page for her.
  EXPECT_EQ(s.alice.get("/betriebe/global-settings").body, kArtenEinrichtung);
  EXPECT_EQ(s.chef.get("/betriebe/global-settings").status, 200);
}

// What a restricted user creates belongs to one of his businesses; "für alle
// Betriebe" is for users without restriction; a user without a business is
// told so.
TEST_P(Zugriffsarten, NeuesGehoertEinemBetrieb) {
  ArtenStand& s = stand();
  auto r = s.alice.postForm("/projects/mitarbeiter/new", formular({{"name", "Anna Alpha"}, {"betrieb_id", ""}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `employees` WHERE `name` = 'Anna Alpha'"), s.a);
  r = s.alice.postForm("/projects/mitarbeiter/new", formular({{"name", "Bert Beta"}, {"betrieb_id", std::to_string(s.b)}}));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employees` WHERE `name` = 'Bert Beta'"), 0);
  r = s.alice.postForm("/finance/paypal/accounts/save", formular({{"name", "PayPal Alpha"}}));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `paypal_accounts` WHERE `name` = 'PayPal Alpha'"), s.a);
  // Neither is shown to bob.
  EXPECT_FALSE(enthaelt(s.bob.get("/projects/mitarbeiter").body, "Anna Alpha"));
  EXPECT_FALSE(enthaelt(s.bob.get("/finance/paypal/accounts").body, "PayPal Alpha"));
  // A provision alice forms is A's, and so is its booking: bob neither
  // lists nor totals, changes, dissolves or deletes it.
  s.neuKonto("3070", "Rückstellungen", "liability");
  r = s.alice.postForm("/finance/provisions/new", formular({{"label", "Rückstellung ALPHA"}, {"amount", "40,00"},
                                                           {"formed_date", "2026-06-30"}, {"book", "1"},
                                                           {"expense_account_id", std::to_string(s.soll)}}));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  const int64_t rueckA = s.zahl("SELECT `id` FROM `provisions` WHERE `label` = 'Rückstellung ALPHA'");
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `provisions` WHERE `id` = ?", {rueckA}), s.a);
  EXPECT_EQ(s.zahl("SELECT b.`betrieb_id` FROM `bookings` b JOIN `provisions` p ON p.`booking_id` = b.`id` WHERE "
                   "p.`id` = ?",
                   {rueckA}),
            s.a);
  const auto bobsListe = s.bob.get("/finance/provisions").body;
  EXPECT_FALSE(enthaelt(bobsListe, "Rückstellung ALPHA"));
  EXPECT_FALSE(enthaelt(bobsListe, "40,00"));
  EXPECT_TRUE(enthaelt(s.alice.get("/finance/provisions").body, "Rückstellung ALPHA"));
  for (const std::string was : {"edit", "dissolve", "delete"}) {
    r = s.bob.postForm("/finance/provisions/" + std::to_string(rueckA) + "/" + was,
                       formular({{"label", "gekapert"}, {"amount", "1,00"}, {"dissolve_date", "2026-07-01"}}));
    EXPECT_EQ(r.status, 403) << was;
    EXPECT_EQ(r.body, kArtenFremd) << was;
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `provisions` WHERE `id` = ? AND `status` = 'open' AND `label` = "
                   "'Rückstellung ALPHA'",
                   {rueckA}),
            1);
  // The debitor account of a shared customer comes with the customer: the
  // declaration names it daily work, whichever business assigns it.
  r = s.alice.postForm("/betriebe/customers/" + std::to_string(s.kundeB) + "/assign-debitor");
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  const int64_t debitor = s.zahl("SELECT COALESCE(`debitor_account_id`, 0) FROM `customers` WHERE `id` = ?", {s.kundeB});
  ASSERT_GT(debitor, 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `chart_of_accounts` z WHERE z.`id` = ? AND " +
                       schema::AlltagBedingung("chart_of_accounts", "z"),
                   {debitor}),
            1);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `chart_of_accounts` z WHERE z.`id` = ? AND " +
                       schema::AlltagBedingung("chart_of_accounts", "z"),
                   {s.soll}),
            0);

  // The user without restriction keeps "für alle Betriebe".
  r = s.chef.postForm("/projects/mitarbeiter/new", formular({{"name", "Für Alle"}, {"betrieb_id", ""}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `employees` WHERE `name` = 'Für Alle' AND `betrieb_id` IS NULL"), 1);
  testbasis::flashText(s.chef);

  // A shop connection's default warehouse is of its business.
  const auto shop = [&](Browser& b, int64_t betrieb) {
    return b.postForm("/betriebe/shop/save", formular({{"name", "Alpha-Shop"}, {"platform", "gambio"},
                                                      {"base_url", "https://alpha.example"},
                                                      {"betrieb_id", std::to_string(betrieb)},
                                                      {"default_warehouse_id", std::to_string(s.lagerBob)}}));
  };
  r = shop(s.alice, s.a);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, kArtenFremd);
  r = shop(s.chef, s.a);
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(testbasis::flashText(s.chef), "error: Das Standardlager gehört zu einem anderen Betrieb als die Shop-Verbindung.");
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_connections`"), 0);
  EXPECT_EQ(shop(s.chef, s.b).status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `shop_connections` WHERE `default_warehouse_id` = ?", {s.lagerBob}), 1);

  // A role that grants no business: told so instead of asked to choose.
  auto form = s.niemand.get("/tasks/new");
  ASSERT_EQ(form.status, 200);
  EXPECT_TRUE(enthaelt(form.body, "id=\"af-kein-betrieb\""));
  EXPECT_TRUE(enthaelt(form.body, kKeinBetriebFreigegeben));
  r = s.niemand.postForm("/tasks/new", formular({{"title", "Ohne Betrieb"}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(enthaelt(r.body, kKeinBetriebFreigegeben));
  EXPECT_FALSE(enthaelt(r.body, "Bitte den Betrieb der Aufgabe wählen."));
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `tasks`"), 0);
  r = s.niemand.postForm("/projects/mitarbeiter/new", formular({{"name", "Niemandes"}}));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, std::string(kKeinBetriebFreigegeben) + "\n");
}

// The pickers read the caller's businesses once per request and filter in
// one statement: ten more accounts of either business cost no statement.
TEST_P(Zugriffsarten, AuswahlOhneAbfrageJeZeile) {
  ArtenStand& s = stand();
  auto zaehlen = [&] {
    uint64_t n = 0;
    {
      db::AnweisungenBeobachten z([&](std::string_view, const db::Params&) { ++n; });
      EXPECT_EQ(s.alice.get("/finance/bookings/new").status, 200);
    }
    return n;
  };
  zaehlen();  // what the first request keeps
  const uint64_t vorher = zaehlen();
  for (int i = 0; i < 10; ++i) {
    const int64_t konto = s.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES (?, ?, 'X')",
                                    {"Konto " + std::to_string(i), "DE" + std::to_string(10 + i)})
                              .lastInsertId;
    s.db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`, `main_db_bank_account_id`) "
              "VALUES (?, ?, ?, ?)",
              {i % 2 ? s.a : s.b, "bank" + std::to_string(i), "Zahlart " + std::to_string(i), konto});
  }
  zaehlen();
  EXPECT_EQ(zaehlen(), vorher);
  const auto seite = s.alice.get("/finance/bookings/new").body;
  EXPECT_TRUE(enthaelt(seite, "Konto 1"));
  EXPECT_FALSE(enthaelt(seite, "Konto 2"));
}

// The default bank account is one per business: saving the account of one
// business as its default, in either order, leaves the other business's
// default and its row as they were.
TEST_P(Zugriffsarten, StandardkontoJeBetrieb) {
  ArtenStand& s = stand();
  const int64_t alphaSachkonto = s.neuKonto("1820", "Alpha Bank Konto", "asset");
  const int64_t alphaBank = s.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, "
                                      "`chart_account_id`) VALUES ('Alpha Bank', 'DE89370400440532013000', "
                                      "'Alpha GmbH', ?)",
                                      {alphaSachkonto})
                                .lastInsertId;
  s.db.exec("UPDATE `betriebe` SET `main_db_bank_account_id` = ? WHERE `id` = ?", {alphaBank, s.a});
  struct Konto {
    Browser* wer;
    int64_t id;
    const char *name, *iban, *nummer;
  };
  const Konto alpha{&s.alice, alphaBank, "Alpha Bank", "DE89370400440532013000", "1820"};
  const Konto beta{&s.bob, s.betaBank, "Beta Bank", "DE02120300000000202051", "1810"};
  const auto speichern = [&](const Konto& k) {
    return k.wer->postForm("/finance/bank-accounts/" + std::to_string(k.id) + "/edit",
                           formular({{"name", k.name}, {"iban", k.iban}, {"account_holder", "Inhaber"},
                                     {"chart_account_number", k.nummer}, {"is_default", "1"}}));
  };
  const auto zeile = [&](int64_t id) {
    std::string z;
    const auto row = s.db.queryRow("SELECT * FROM `bank_accounts` WHERE `id` = ?", {id});
    for (size_t i = 0; i < row.size(); ++i) z += (row.at(i).isNull() ? "NULL" : row.at(i).asString()) + "|";
    return z;
  };
  const auto standard = [&](int64_t id) {
    return s.zahl("SELECT `is_default` FROM `bank_accounts` WHERE `id` = ?", {id}) != 0;
  };
  for (const auto& [erst, dann] : {std::pair{alpha, beta}, std::pair{beta, alpha}}) {
    SCOPED_TRACE(std::string(erst.name) + ", dann " + dann.name);
    s.db.exec("UPDATE `bank_accounts` SET `is_default` = 0");
    auto r = speichern(erst);
    EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
    EXPECT_TRUE(standard(erst.id));
    s.db.exec("UPDATE `bank_accounts` SET `updated_at` = '2020-01-01 00:00:00' WHERE `id` = ?", {erst.id});
    const std::string vorher = zeile(erst.id);
    r = speichern(dann);
    EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
    EXPECT_TRUE(standard(dann.id));
    EXPECT_TRUE(standard(erst.id));
    EXPECT_EQ(zeile(erst.id), vorher);
  }
}

// A user of one business adds a ledger account for his business: it serves
// his business alone, is offered to the other business nowhere, and stays
// his to rename.
TEST_P(Zugriffsarten, NeuesSachkontoGehoertDemBetrieb) {
  ArtenStand& s = stand();
  auto r = s.bob.postForm("/finance/accounts/new",
                          formular({{"account_number", "4999"}, {"name", "Konto von B"}, {"account_type", "expense"}}));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  const int64_t konto = s.zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4999'");
  ASSERT_GT(konto, 0);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {konto}), 1);
  EXPECT_EQ(s.zahl("SELECT `betrieb_id` FROM `betrieb_chart_accounts` WHERE `chart_account_id` = ?", {konto}), s.b);
  EXPECT_FALSE(enthaelt(s.alice.get("/finance/bookings/new").body, "Konto von B"));
  EXPECT_TRUE(enthaelt(s.bob.get("/finance/bookings/new").body, "Konto von B"));
  EXPECT_EQ(s.bob.postForm("/finance/accounts/" + std::to_string(konto) + "/edit",
                           formular({{"name", "Konto von Beta"}, {"is_active", "1"}}))
                .status,
            303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `name` = 'Konto von Beta'"), 1);
  // without restriction the account serves every business, as before
  r = s.chef.postForm("/finance/accounts/new",
                      formular({{"account_number", "4998"}, {"name", "Konto für alle"}, {"account_type", "expense"}}));
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `betrieb_chart_accounts` b JOIN `chart_of_accounts` c ON c.`id` = "
                   "b.`chart_account_id` WHERE c.`account_number` = '4998'"),
            0);
}

// Both businesses keep an account 4999 of their own: each user creates it,
// books on it, and finds only his own in the booking form, the trial
// balance and the journals. A number every business shares stays the only
// one: no business takes it, and no shared account takes a business's.
TEST_P(Zugriffsarten, JederBetriebSeineKontonummer) {
  ArtenStand& s = stand();
  const auto neu = [&](Browser& wer, const std::string& nr, const std::string& name) {
    return wer.postForm("/finance/accounts/new",
                        formular({{"account_number", nr}, {"name", name}, {"account_type", "expense"}}));
  };
  auto r = neu(s.alice, "4999", "Eigenkonto Alpha");
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  r = neu(s.bob, "4999", "Eigenkonto Beta");
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  const auto kontoVon = [&](int64_t betrieb) {
    return s.zahl("SELECT c.`id` FROM `chart_of_accounts` c JOIN `betrieb_chart_accounts` b ON b.`chart_account_id` = "
                  "c.`id` WHERE c.`account_number` = '4999' AND b.`betrieb_id` = ?",
                  {betrieb});
  };
  const int64_t kontoA = kontoVon(s.a), kontoB = kontoVon(s.b);
  ASSERT_GT(kontoA, 0);
  ASSERT_GT(kontoB, 0);
  ASSERT_NE(kontoA, kontoB);
  struct Seite {
    Browser* wer;
    int64_t betrieb, eigen, fremd;
    const char *name, *fremderName;
  };
  for (const Seite& x : {Seite{&s.alice, s.a, kontoA, kontoB, "Eigenkonto Alpha", "Eigenkonto Beta"},
                         Seite{&s.bob, s.b, kontoB, kontoA, "Eigenkonto Beta", "Eigenkonto Alpha"}}) {
    SCOPED_TRACE(x.name);
    r = x.wer->postForm("/finance/bookings/new",
                        formular({{"booking_date", "2026-03-02"}, {"description", "Auf das eigene Konto"},
                                  {"amount", "7,00"}, {"debit_account_id", std::to_string(x.eigen)},
                                  {"credit_account_id", std::to_string(s.haben)},
                                  {"booking_betrieb_id", std::to_string(x.betrieb)}, {"confirm_direction", "1"},
                                  {"confirm_filed_period", "1"}}));
    EXPECT_EQ(r.status, 303) << r.body.substr(0, 400);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ? AND `betrieb_id` = ? AND `amount` = 7",
                     {x.eigen, x.betrieb}),
              1);
    // the other business's account of the same number is refused to him
    r = x.wer->postForm("/finance/bookings/new",
                        formular({{"booking_date", "2026-03-02"}, {"description", "Auf das fremde Konto"},
                                  {"amount", "7,00"}, {"debit_account_id", std::to_string(x.fremd)},
                                  {"credit_account_id", std::to_string(s.haben)},
                                  {"booking_betrieb_id", std::to_string(x.betrieb)}, {"confirm_direction", "1"},
                                  {"confirm_filed_period", "1"}}));
    EXPECT_NE(r.status, 303);
    EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `bookings` WHERE `debit_account_id` = ? AND `betrieb_id` = ?",
                     {x.fremd, x.betrieb}),
              0);
    for (const std::string& pfad : std::vector<std::string>{"/finance/bookings/new", "/finance/reports/balances?as_of=2026-12-31",
                                   "/finance/account-journal?account_id=" + std::to_string(x.eigen)}) {
      const auto seite = x.wer->get(pfad);
      EXPECT_EQ(seite.status, 200) << pfad;
      EXPECT_TRUE(enthaelt(seite.body, x.name)) << pfad;
      EXPECT_FALSE(enthaelt(seite.body, x.fremderName)) << pfad;
    }
    EXPECT_EQ(x.wer->get("/finance/account-journal?account_id=" + std::to_string(x.fremd)).status, 403);
  }
  // B's bank account named by the number is tied to B's account
  r = s.bob.postForm("/finance/bank-accounts/" + std::to_string(s.betaBank) + "/edit",
                     formular({{"name", "Beta Bank"}, {"iban", "DE02120300000000202051"}, {"account_holder", "Inhaber"},
                               {"chart_account_number", "4999"}, {"is_default", "1"}}));
  EXPECT_EQ(r.status, 303) << r.body.substr(0, 300);
  EXPECT_EQ(s.zahl("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {s.betaBank}), kontoB);
  // a shared number stays the only one, both ways
  for (Browser* wer : {&s.alice, &s.chef}) {
    const std::string nr = wer == &s.alice ? "4980" : "4999";
    r = neu(*wer, nr, "Noch eins");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(enthaelt(r.body, "die Kontonummer " + nr + " ist bereits vergeben")) << nr;
  }
  EXPECT_EQ(s.zahl("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `account_number` IN ('4980', '4999')"), 3);
}

INSTANTIATE_TEST_SUITE_P(Datenbanken, Zugriffsarten, ::testing::Bool(), testbasis::datenbankName);

}  // namespace
}  // namespace kh::web

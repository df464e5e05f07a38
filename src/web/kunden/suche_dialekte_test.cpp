// The live searches whose words go to the database, run once on SQLite and
// once on the MariaDB test server: the two fold letters differently.
//
// What each finds for a row holding "Müller":
//   typed text   SQLite            MariaDB (utf8mb4_unicode_ci)
//   "Müller"     found             found
//   "müller"     found (M/m fold)  found
//   "MÜLLER"     not found         found (Ü/ü fold)
//   "muller"     not found         found (u and ü compare equal)
//   "Mueller"    not found         not found (no German phonebook order)
// SQLite's LIKE folds only the letters A to Z; MariaDB's collation folds case
// and accents of every letter.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "betriebe/kunden/kunden.h"
#include "testutil/datenbank.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// The web layer of the tests on a MariaDB scratch database.
struct MariaUmgebung : testbasis::MariaUmgebung {
  explicit MariaUmgebung(const testutil::MariaDBServer& srv) : testbasis::MariaUmgebung(srv, "kh_suche") {}
};

struct Suchtyp {
  const char* typ;
  std::string extra;  // further query parameters
};

// One row per search type whose searched text holds "Müller"; returns the
// types with their extra parameters.
std::vector<Suchtyp> muellerAnlegen(Umgebung& u) {
  int64_t betrieb = u.betrieb("Alpha");
  const std::string b = std::to_string(betrieb);
  u.db.exec("INSERT INTO `contacts` (`contact_number`, `first_name`, `last_name`, `company`, `iban`) VALUES "
            "('K-U1', 'Jörg', 'Müller', '', 'DE11')");
  int64_t kontakt = u.db.queryRow("SELECT MAX(`id`) FROM `contacts`").get<int64_t>(0);
  betriebe::CustomerInput in;
  in.CompanyName = "Bäckerei Müller";
  in.IsActive = true;
  int64_t kunde = u.srv->Customers->Create(betrieb, "K", 5, in);
  int64_t nutzer = u.benutzer("guenther", R"({"dashboard":true})");
  u.db.exec("UPDATE `users` SET `display_name` = 'Günther Müller' WHERE `id` = ?", {nutzer});
  u.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`) VALUES ('P-U1', 'Dach Müller', ?)",
            {betrieb});
  u.db.exec("INSERT INTO `incoming_invoices` (`betrieb_id`, `invoice_number`, `invoice_date`, `source_format`, "
            "`vendor_name`, `total_gross`, `status`, `currency`, `paid_amount`) VALUES (?, 'ER-U1', '2026-03-01', "
            "'manual', 'Baustoffe Müller', 119, 'booked', 'EUR', 0)",
            {betrieb});
  u.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES "
            "('99301', 'Entsorgung Müller', 'expense')");
  u.db.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
            "`current_book_value`, `betrieb_id`, `status`) VALUES ('INV-U1', 'Bagger Müller', '2026-01-01', 100, 80, "
            "?, 'active')",
            {betrieb});
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`contact_id`, `is_locked`, `status`, `total_gross`, `paid_amount`) VALUES "
            "(?, 'self_billing', 'GS-U1', '2026-04-02', ?, 1, 'open', -100, 0)",
            {betrieb, kontakt});
  u.db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`customer_id`, `is_locked`, `status`, `total_gross`, `paid_amount`, `currency`) VALUES "
            "(?, 'invoice', 'RE-U1', '2026-05-02', ?, 1, 'open', 119, 0, 'EUR')",
            {betrieb, kunde});
  u.db.exec("INSERT INTO `product_categories` (`name`, `slug`) VALUES ('Zubehör Müller', 'zubehoer-mueller')");
  u.db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`, `price_net`, `tax_rate`, "
            "`billing_period`) VALUES (?, 'ABO-U1', 'Wartung Müller', 49, 19, 'month')",
            {betrieb});
  u.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `tax_rate`, `is_active`) VALUES "
            "('ART-U1', 'Mühle Müller', 10, 19, 1)");
  u.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`, `is_active`) "
            "SELECT `id`, 'ART-U1', 1, 1 FROM `products` WHERE `sku` = 'ART-U1'");
  return {{"contacts", ""},
          {"lieferanten", ""},
          {"betriebe_customers", ""},
          {"users", ""},
          {"projects", ""},
          {"incoming_invoices", "&betrieb=" + b},
          {"open_incoming_invoices", ""},
          {"accounts", ""},
          {"assets", ""},
          {"transfer_recipients", ""},
          {"open_self_billing", ""},
          {"open_outgoing_invoices", ""},
          {"product_categories", ""},
          {"subscription_products", "&betrieb_id=" + b},
          {"products", ""}};
}

// URL-encoded texts: Müller, müller, MÜLLER, muller, Mueller.
struct Schreibweise {
  const char* text;
  const char* query;
  bool sqlite, mariadb;
};
const Schreibweise kSchreibweisen[] = {
    {"Müller", "M%C3%BCller", true, true},     {"müller", "m%C3%BCller", true, true},
    {"MÜLLER", "M%C3%9CLLER", false, true},    {"muller", "muller", false, true},
    {"Mueller", "Mueller", false, false},
};

void umlauteSuchen(Umgebung& u, bool maria) {
  auto typen = muellerAnlegen(u);
  u.benutzer("chef", R"({"*":true})");
  Browser chef(u);
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  for (const auto& t : typen) {
    for (const auto& s : kSchreibweisen) {
      auto a = chef.get(std::string("/api/search?type=") + t.typ + "&q=" + s.query + t.extra);
      ASSERT_EQ(a.status, 200) << t.typ;
      auto treffer = boost::json::parse(a.body).as_object().at("results").as_array();
      bool gefunden = !treffer.empty();
      EXPECT_EQ(gefunden, maria ? s.mariadb : s.sqlite)
          << (maria ? "MariaDB" : "SQLite") << ", Typ " << t.typ << ", Text " << s.text << ": " << a.body;
    }
  }
}

TEST(LiveSucheDialekte, UmlauteAufSQLite) {
  Umgebung u;
  umlauteSuchen(u, false);
}

TEST(LiveSucheDialekte, UmlauteAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaUmgebung u(srv);
  umlauteSuchen(u, true);
}

}  // namespace
}  // namespace kh::web

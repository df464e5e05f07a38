// The plans of the bank pages as an office years on has them (100,000
// invoices, 300,000 postings, 50,000 payments, by scaled statistics over a
// few thousand rows): the list of a statement's lines in each tab, the page
// of an import run with its proposals, the unattended run of the rules and
// the bank accounts page read the candidates of their own lines and no
// year of history: no large table read whole on either engine, on MariaDB
// no more than a thousand rows of one.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "money/money.h"
#include "testutil/datenbank.h"
#include "testutil/plaene.h"
#include "web/bank/bank_testbasis.h"

namespace kh::web::banktest {
namespace {

const std::set<std::string> kGrosse = {"bookings",          "documents",         "payments",
                                       "incoming_invoices", "bank_import_transactions", "rental_deposit_bookings",
                                       "document_number_parts"};

void bankseitenPerIndex(testbasis::Umgebung& u) {
  finance::testbasis::prepare(u.db);
  db::DB& db = u.db;
  const auto zahl = [&](const std::string& sql, const db::Params& p = {}) { return db.queryRow(sql, p).get<int64_t>(0); };
  const auto konto = [&](const char* nr) {
    return zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)});
  };
  const int64_t a = zahl("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'");
  const int64_t forderung = konto("1400"), erloes = konto("8400"), verb = konto("1600"), aufwand = konto("4930");
  db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ?, `main_db_receivable_account_id` = ?, "
          "`main_db_revenue_account_id` = ? WHERE `id` = ?",
          {verb, forderung, erloes, a});
  const auto lauf = hausbankMitLauf(u, "mai.xml", "2026-05-05 09:00:00");
  const int64_t bank = konto("1201");
  const int64_t kunde =
      db.exec("INSERT INTO `customers` (`customer_number`, `company_name`, `type`) VALUES ('K-1', 'Holz KG', 'company')")
          .lastInsertId;
  const int64_t jahr = zahl("SELECT MIN(`id`) FROM `fiscal_years`");
  // 3,000 paid invoices, every third with a cash discount, each paid by a
  // posting booked by hand on the bank; 300 open ones, half with a discount;
  // 2,000 supplier invoices, half paid; postings of the bank besides.
  db.transaction([&](db::Tx& tx) {
    tx.exec("INSERT INTO `documents` (`id`, `betrieb_id`, `document_type`, `document_number`, `document_date`, "
            "`due_date`, `status`, `is_locked`, `customer_id`, `subtotal_net`, `tax_total`, `total_gross`, "
            "`paid_amount`, `open_amount`, `skonto_pct`, `skonto_days`) SELECT 10000 + s.i, ?, 'invoice', " +
                testutil::verkettetSQL(db, "'RE-'", "s.i") + ", '2026-02-01', '2026-02-15', CASE WHEN s.i > 3000 THEN 'open' ELSE 'paid' "
                "END, 1, ?, 100 + s.i % 900, 19, 119 + s.i % 900, CASE WHEN s.i > 3000 THEN 0 ELSE 119 + s.i % 900 END, "
                "CASE WHEN s.i > 3000 THEN 119 + s.i % 900 ELSE 0 END, CASE WHEN s.i % 3 = 0 THEN 2 ELSE 0 END, 14 FROM " +
                testutil::zaehlerSQL(db, 3300),
            {a, kunde});
    tx.exec("INSERT INTO `bookings` (`id`, `booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`) SELECT 100000 + "
            "s.i, " + testutil::verkettetSQL(db, "'BZ-'", "s.i") + ", '2026-02-10', 'Zahlung', ?, ?, 119 + s.i % 900, ?, ?, "
            "'invoice_payment', 20000 + s.i FROM " + testutil::zaehlerSQL(db, 3000),
            {bank, forderung, jahr, a});
    tx.exec("INSERT INTO `payments` (`id`, `document_id`, `payment_date`, `amount`, `method`, `main_db_source_type`, "
            "`main_db_source_id`) SELECT 20000 + s.i, 10000 + s.i, '2026-02-10', 119 + s.i % 900, 'bank_transfer', "
            "'bookings', 100000 + s.i FROM " + testutil::zaehlerSQL(db, 3000));
    tx.exec("INSERT INTO `incoming_invoices` (`id`, `betrieb_id`, `vendor_name`, `invoice_number`, `invoice_date`, "
            "`due_date`, `payment_date`, `source_format`, `status`, `total_net`, `total_tax`, `total_gross`, "
            "`open_amount`, `main_db_expense_account_id`) SELECT 30000 + s.i, ?, " +
                testutil::verkettetSQL(db, "'Lieferant '", "s.i % 50") + ", " + testutil::verkettetSQL(db, "'ER-'", "s.i") +
                ", '2026-03-01', '2026-03-15', CASE WHEN s.i % 2 = 0 THEN '2026-03-10' END, 'manual', CASE WHEN s.i % "
                "2 = 0 THEN 'paid' ELSE 'booked' END, 100, 19, 119 + s.i % 700, CASE WHEN s.i % 2 = 0 THEN 0 ELSE 119 "
                "+ s.i % 700 END, ? FROM " + testutil::zaehlerSQL(db, 2000),
            {a, aufwand});
    tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`, `source_type`, `source_id`) SELECT " +
                testutil::verkettetSQL(db, "'EZ-'", "s.i") + ", '2026-03-10', 'Zahlung', ?, ?, 119 + s.i % 700, ?, ?, "
                "'incoming_invoice_payment', 30000 + s.i FROM " + testutil::zaehlerSQL(db, 2000) + " WHERE s.i % 2 = 0",
            {verb, bank, jahr, a});
    tx.exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
            "`credit_account_id`, `amount`, `fiscal_year_id`, `betrieb_id`) SELECT " + testutil::verkettetSQL(db, "'KU-'", "s.i") +
                ", '2026-04-01', 'Kontoumsatz', ?, ?, 5 + s.i % 300, ?, ? FROM " + testutil::zaehlerSQL(db, 3000),
            {aufwand, bank, jahr, a});
  });
  // The lines: money in naming open invoices, paying one at its discount,
  // of a paid invoice's amount, and nameless; money out of a paid supplier
  // invoice's amount and naming open ones.
  const auto zeile = [&](double betrag, const std::string& partei, const std::string& zweck) {
    const bool ein = betrag >= 0;
    db.exec("INSERT INTO `bank_import_transactions` (`import_id`, `transaction_date`, `amount`, `debtor_name`, "
            "`creditor_name`, `reference`, `status`) VALUES (?, '2026-05-03', ?, ?, ?, ?, 'new')",
            {lauf.Lauf, betrag, ein ? partei : "Muster", ein ? "Muster" : partei, zweck});
  };
  for (int i = 0; i < 10; ++i) {
    zeile(119 + (3001 + i) % 900, "Holz KG", "Rechnung RE-" + std::to_string(3001 + i));
    zeile(money::RoundN((119 + (3003 + 3 * i) % 900) * 0.98, 2), "Holz KG", "Danke");
    zeile(119 + i, "Holz KG", "Rechnung RE-" + std::to_string(i + 1));
    zeile(-(119 + (2 * i + 1) % 700), "Lieferant " + std::to_string(i), "Rechnung ER-" + std::to_string(2 * i + 1));
    zeile(-(119 + (2 * i) % 700), "Lieferant " + std::to_string(i), "Abschlag");
  }
  db.exec("INSERT INTO `bank_import_rules` (`label`, `match_name`, `direction`, `credit_account_id`, `is_active`, "
          "`auto_book`, `hit_count`, `betrieb_id`) VALUES ('Niemand', 'NIEMAND VON NIRGENDWO', 'credit', ?, 1, 1, 3, ?)",
          {erloes, a});
  testutil::statistikHochrechnen(db, {{"documents", 100000},
                                      {"bookings", 300000},
                                      {"payments", 50000},
                                      {"incoming_invoices", 20000},
                                      {"bank_import_transactions", 50000},
                                      {"document_number_parts", 1200000}});
  // SQLite's connections read the statistics when they open.
  db::DB planer = db.isSQLite() ? db::OpenSQLiteScratch(u.dir.file("web.db")) : db;
  u.benutzer("chef", R"({"*":true})");
  Browser chef{u};
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  std::vector<std::pair<std::string, db::Params>> gesehen;
  std::vector<std::string> schritte;
  const auto schritt = [&](const std::string& name, const std::function<void()>& f) {
    const size_t vorher = gesehen.size();
    {
      db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params& p) { gesehen.emplace_back(sql, p); });
      f();
    }
    schritte.insert(schritte.end(), gesehen.size() - vorher, name);
  };
  for (const std::string& pfad :
       std::vector<std::string>{"/finance/bank-import?tab=incoming", "/finance/bank-import?tab=outgoing",
                                "/finance/bank-import/" + std::to_string(lauf.Lauf), "/finance/bank-accounts"})
    schritt(pfad, [&] { EXPECT_EQ(chef.get(pfad).status, 200) << pfad; });
  schritt("Regellauf", [&] { EXPECT_EQ(chef.postForm("/finance/bank-import/auto-book", formular({})).status, 303); });
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `status` = 'booked'"), 0);
  size_t geprueft = 0;
  std::set<std::string> gelesen;
  for (size_t i = 0; i < gesehen.size(); ++i) {
    const auto& [sql, p] = gesehen[i];
    if (!testutil::beginntMitWort(sql, {"SELECT", "WITH"})) continue;
    ++geprueft;
    for (const auto& [name, tabelle] : testutil::namenDerTabellen(sql, kGrosse)) gelesen.insert(tabelle);
    EXPECT_EQ(testutil::LesenOhneIndex(planer, sql, p, kGrosse, 1000, {}, true), "") << schritte[i] << ": " << sql;
  }
  EXPECT_GT(geprueft, 40u);
  // The candidates were read: the open invoices, the payments booked by
  // hand, the supplier invoices and their payments.
  for (const char* t : {"documents", "payments", "incoming_invoices", "bookings", "rental_deposit_bookings"})
    EXPECT_TRUE(gelesen.count(t)) << t;
}

TEST(BankSeitenPlaene, WieBei100000SQLite) {
  testbasis::Umgebung u;
  bankseitenPerIndex(u);
}

TEST(BankSeitenPlaene, WieBei100000MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testbasis::MariaUmgebung u(srv, "kh_bankseiten_plaene");
  bankseitenPerIndex(u);
}

}  // namespace
}  // namespace kh::web::banktest

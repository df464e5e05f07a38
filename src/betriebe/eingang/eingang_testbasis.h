/*
 * Sets up a database with accounts, fiscal years and one business, then lets a test create
 * invoices and read back what was posted. The constructor does the seeding in an order the later
 * steps rely on: accounts come first, because their ids are looked up afterwards and one is stored
 * on the business. The reading helpers query the tables directly instead of going through the
 * repository, so they check its effects independently.
 */
#pragma once
// A business with SKR03 accounts, fiscal years 2025 to 2027 (and the
// current one), a payable account and a bank account, for the tests of the
// incoming invoices.
#include <cmath>
#include <functional>
#include <string>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "finance/kontenrahmen.h"
#include "settings/vat.h"

namespace kh::betriebe::eingang::testbasis {

using betriebe::testbasis::Frisch;
using betriebe::testbasis::MariaFrisch;

// Rounds instead of truncating, because 1.15 * 100 is slightly below 115 in binary and a plain
// cast would give 114.
inline int64_t cent(double x) { return std::llround(x * 100.0); }

// Turns a refusal into text a test can compare. Only exceptions derived from std::exception are
// caught; others pass through to the caller.
inline std::string meldung(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Eingang {
  // Must stay declared before repo: members are initialised in declaration order, and repo is
  // built from this one.
  db::DB db;
  int64_t betrieb = 0, bank = 0, payable = 0;
  IncomingInvoiceRepository repo;

  explicit Eingang(db::DB d) : db(std::move(d)), repo(NeuesIncomingInvoiceRepository(db, "")) {
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES "
            "('1200', 'Bank', 'asset', 'bank')");
    // Leaves the years inserted below as the only ones, whatever the table held before.
    db.exec("DELETE FROM `fiscal_years`");
    const int jetzt = std::stoi(settings::heute().substr(0, 4));
    // The bound moves with the clock: in 2026 the last year is 2027, in 2030 it is 2031.
    for (int y = 2025; y <= std::max(2027, jetzt + 1); ++y)
      db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Werkstatt GmbH");
    payable = konto("1600");
    bank = konto("1200");
    db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ? WHERE `id` = ?", {payable, betrieb});
  }
  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  // A captured invoice of 2026-03-10 on expense account 4980.
  IncomingInvoiceInput eingabe(const std::string& nr, double net, double tax) const {
    IncomingInvoiceInput in;
    in.VendorName = "Lieferant KG";
    in.InvoiceNumber = nr;
    in.InvoiceDate = "2026-03-10";
    in.TotalNet = net;
    in.TotalTax = tax;
    in.TotalGross = net + tax;
    in.ExpenseAccountID = konto("4980");
    return in;
  }
  int64_t erfasst(const std::string& nr, double net, double tax) const {
    return repo.insertRaw(betrieb, eingabe(nr, net, tax));
  }
  // Debit minus credit of an account over all rows (stornos included).
  double saldo(int64_t k) const {
    // A credit of 119 and a debit of 19 give -100. SUM over no rows is NULL, hence COALESCE. The
    // sum covers the bookings of all businesses.
    return db
        .queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                  "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings`",
                  {k, k})
        .get<double>(0);
  }
  // The same for the postings of one invoice.
  double saldo(int64_t k, int64_t invoiceID) const {
    return db
        .queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                  "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings` "
                  "WHERE `source_id` = ? AND `source_type` LIKE 'incoming_invoice%'",
                  {k, k, invoiceID})
        .get<double>(0);
  }
  std::string status(int64_t id) const {
    return db.queryRow("SELECT `status` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  // A column name cannot be bound as a parameter, so col becomes part of the statement and must
  // name a numeric column.
  double spalte(int64_t id, const std::string& col) const {
    return db.queryRow("SELECT `" + col + "` FROM `incoming_invoices` WHERE `id` = ?", {id}).get<double>(0);
  }
  // Row counts and invoice states, to show that a refusal wrote nothing.
  std::string stand() const {
    // Compare the text from before and after a call. Three bookings and one invoice of status S
    // with 50.00 paid and 1.00 skonto give "3|S:5000:100 ". Changes to other columns do not show.
    std::string s = std::to_string(db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0)) + "|";
    for (const auto& r :
         db.query("SELECT `status`, `paid_amount`, `skonto_amount` FROM `incoming_invoices` ORDER BY `id`"))
      s += r.get<std::string>(0) + ":" + std::to_string(cent(r.get<double>(1))) + ":" +
           std::to_string(cent(r.get<double>(2))) + " ";
    return s;
  }
};

}  // namespace kh::betriebe::eingang::testbasis

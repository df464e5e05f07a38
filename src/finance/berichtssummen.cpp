/*
 * Reads the ledger sums and years that reports need, straight from `bookings`. Both sums skip
 * cancelled bookings, treat a missing cancel flag as not cancelled, include both end dates and
 * round to cents. Each builds its SQL text and its parameter list side by side, so values must be
 * pushed in the order their placeholders appear. The year functions only name a table and a date
 * column for one shared helper.
 */
#include "finance/berichtssummen.h"

#include <exception>

#include "common/error.h"
#include "common/log.h"
#include "db/jahre.h"
#include "money/money.h"

namespace kh::finance {

double PrivateBewegungen(const db::DB& db, const std::string& key, const std::string& from, const std::string& to,
                         const Betriebsbereich& bereich) {
  try {
    // Each side through its account-and-date index: the few equity accounts
    // of the key and the period, not every booking of the period joined to
    // both accounts. A booking between two such accounts adds on one side
    // and takes away on the other, as before.
    db::Params p;
    // Builds the sum of one side and adds its values to `p`. The condition of `bereich` stands
    // last in the text, so key and dates are pushed before `p` is handed to it.
    auto seite = [&](const char* spalte) {
      p.push_back(key);
      p.push_back(from);
      p.push_back(to);
      return std::string("(SELECT COALESCE(SUM(b.`amount`), 0) FROM `bookings` b WHERE b.`") + spalte +
             "` IN (SELECT a.`id` FROM `chart_of_accounts` a WHERE a.`account_type` = 'equity' AND a.`report_key` = "
             "?) AND b.`booking_date` BETWEEN ? AND ? AND (b.`is_cancelled` IS NULL OR b.`is_cancelled` = 0)" +
             bereich.bedingung("b.`betrieb_id`", p) + ")";
    };
    const std::string soll = seite("debit_account_id");
    const std::string haben = seite("credit_account_id");
    auto row = db.queryRow("SELECT " + soll + " - " + haben, p);
    double summe = row.at(0).asDouble();
    // Debit less credit is positive for withdrawals but negative for deposits. With 500 credited
    // and 100 debited, a deposit key gives -400, turned here into 400.
    if (key == "private_deposit") summe = -summe;
    // A period whose reversals outweigh its movements reports 0, not a negative figure.
    if (summe < 0) summe = 0;
    return money::RoundN(summe, 2);
  } catch (const std::exception& e) {
    log::line(log::kWarnung,
              "Vermögensübersicht: " + key + " konnte nicht ermittelt werden: " + std::string(e.what()));
    rethrowWrapped("Vermögensübersicht: " + key);
  }
}

double Periodenergebnis(const db::DB& db, const std::string& from, const std::string& to,
                        const Betriebsbereich& bereich) {
  // The two dates fill the BETWEEN, which precedes the scope condition in the text.
  db::Params p{from, to};
  const std::string scope = bereich.bedingung("b.`betrieb_id`", p);
  // Credits to revenue and expense accounts count up, debits count down: a sale of 200 and a cost
  // of 50 give 150. A booking between two such accounts adds and subtracts the same amount, so it
  // leaves the result alone. Without bookings the sum is 0.
  auto row = db.queryRow(
      "SELECT COALESCE(SUM("
      "(CASE WHEN c.`account_type` IN ('revenue', 'expense') THEN b.`amount` ELSE 0 END) - "
      "(CASE WHEN d.`account_type` IN ('revenue', 'expense') THEN b.`amount` ELSE 0 END)), 0) "
      "FROM `bookings` b "
      "JOIN `chart_of_accounts` d ON d.`id` = b.`debit_account_id` "
      "JOIN `chart_of_accounts` c ON c.`id` = b.`credit_account_id` "
      "WHERE (b.`is_cancelled` IS NULL OR b.`is_cancelled` = 0) AND b.`booking_date` BETWEEN ? AND ?" +
          scope,
      p);
  return money::RoundN(row.at(0).asDouble(), 2);
}

void JahreDerGeschaeftsjahrAnfaenge(const db::DB& db, std::set<int>& jahre) {
  db::JahreDerDatumsspalte(db, "fiscal_years", "start_date", jahre);
}

void JahreDerGeschaeftsjahrEnden(const db::DB& db, std::set<int>& jahre) {
  db::JahreDerDatumsspalte(db, "fiscal_years", "end_date", jahre);
}

void JahreDerBuchungen(const db::DB& db, std::set<int>& jahre, int64_t betriebID) {
  db::JahreDerDatumsspalte(db, "bookings", "booking_date", jahre, betriebID);
}

}  // namespace kh::finance

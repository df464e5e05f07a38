/*
 * Finds open statement lines that fit one supplier document and ranks them. The query narrows by
 * amount range, date window and state; the loop then demands an exact match with one of the
 * amounts and adds points for IBAN or name, invoice number and closeness in time. An exact amount
 * is required, the other signs only move a line up or down. Each line carries the reasons for its
 * points, except for the date. Nothing is written to the database.
 */
#include "finance/bankimport/belegabgleich.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/strings.h"
#include "common/uhr.h"
#include "finance/bankimport/bankimport.h"
#include "money/money.h"

namespace kh::finance {

namespace {


// Splits the supplier's name at blanks and punctuation and accepts the first piece found anywhere
// in the text, ignoring case. Pieces under four bytes and the listed common words do not count:
// "Stadtwerke Musterstadt GmbH" matches through "stadtwerke", while "ABC GmbH" has no usable
// piece.
bool namensTreffer(const std::string& lieferant, const std::string& text) {
  std::string t = toLower(text);
  if (trim(lieferant).empty() || trim(t).empty()) return false;
  static const char* stopp[] = {"gmbh", "mbh", "co.", "kg", "ohg", "gbr", "e.k.", "ag", "und", "der", "die", "das", "stadt"};
  std::string teil;
  auto pruefe = [&] {
    bool ok = teil.size() >= 4 && std::none_of(std::begin(stopp), std::end(stopp), [&](const char* s) { return teil == s; }) &&
              t.find(teil) != std::string::npos;
    teil.clear();
    return ok;
  };
  for (char c : toLower(lieferant)) {
    if (c == ' ' || c == '&' || c == ',' || c == '-' || c == '/' || c == '(' || c == ')') {
      if (pruefe()) return true;
    } else {
      teil += c;
    }
  }
  // The last piece has no separator after it and is still unchecked here.
  return pruefe();
}

}  // namespace

std::vector<BelegBankTreffer> BankBewegungenFuerBeleg(const db::DB& db, double amount,
                                                      const std::vector<double>& weitere,
                                                      const std::string& belegDatum, const std::string& lieferant,
                                                      const std::string& lieferantIBAN,
                                                      const std::string& rechnungsnummer) {
  // The main amount must stay at index 0, since the reason given below depends on it. Alternatives
  // of zero or of the opposite sign are dropped.
  std::vector<double> betraege{money::RoundN(amount, 2)};
  for (double w : weitere)
    if (w != 0 && (w > 0) == (amount > 0)) betraege.push_back(money::RoundN(w, 2));
  if (std::fabs(betraege[0]) < 0.005) return {};
  double lo = *std::min_element(betraege.begin(), betraege.end());
  double hi = *std::max_element(betraege.begin(), betraege.end());
  auto beleg = bankTag(belegDatum);
  std::string von = "1900-01-01", bis = "2999-12-31";
  if (beleg) {
    von = uhr::isoDatum(std::chrono::year_month_day(*beleg - std::chrono::days(45)));
    // A year after 29 February may not exist as a date; then the last day of that month is taken,
    // so 2024-02-29 leads to 2025-02-28.
    auto ymd = std::chrono::year_month_day(*beleg) + std::chrono::years(1);
    if (!ymd.ok()) ymd = std::chrono::year_month_day(std::chrono::sys_days(ymd.year() / ymd.month() / std::chrono::last));
    bis = uhr::isoDatum(ymd);
  }
  // Bounded by the amount range and the date window; the score needs every
  // candidate, and only the best eight leave.
  auto rows = db.query(
      "SELECT t.`id`, t.`import_id`, t.`transaction_date`, t.`amount`, t.`creditor_name`, t.`debtor_name`, "
      "t.`creditor_iban`, t.`debtor_iban`, t.`reference`, a.`name` FROM `bank_import_transactions` t JOIN "
      "`bank_imports` i ON i.`id` = t.`import_id` JOIN `bank_accounts` a ON a.`id` = i.`bank_account_id` WHERE "
      "i.`lauf_id` IS NULL AND t.`status` IN ('new', 'matched') AND COALESCE(t.`is_return`, 0) = 0 AND (COALESCE(t.`booking_id`, 0) = 0 OR "
      "t.`match_type` = 'possible_duplicate') AND a.`chart_account_id` IS NOT NULL AND t.`amount` BETWEEN ? AND ? AND "
      "t.`transaction_date` BETWEEN ? AND ? ORDER BY t.`transaction_date`, t.`id` LIMIT 5000",
      {lo - 0.005, hi + 0.005, von, bis});
  std::vector<BelegBankTreffer> out;
  std::string nr = trim(rechnungsnummer);
  for (const auto& r : rows) {
    BelegBankTreffer b;
    b.TxID = r.get<int64_t>(0);
    b.ImportID = r.get<int64_t>(1);
    b.Datum = r.opt<std::string>(2).value_or("").substr(0, 10);
    b.Betrag = r.get<double>(3);
    double zeile = money::RoundN(b.Betrag, 2);
    // The size of the list stands for no match. With -100 and -98 the query also returns a line of
    // -99, which is dropped here.
    size_t treffer = betraege.size();
    for (size_t i = 0; i < betraege.size(); ++i)
      if (std::fabs(betraege[i] - zeile) < 0.005) {
        treffer = i;
        break;
      }
    if (treffer == betraege.size()) continue;
    b.Gruende.push_back(treffer == 0 ? "Betrag stimmt" : "Betrag nach Skonto bzw. Gesamtbetrag");
    b.Punkte = 40;
    // For money coming in the other party is the debtor, for money going out the creditor.
    bool ein = b.Betrag > 0;
    b.Name = r.opt<std::string>(ein ? 5 : 4).value_or("");
    b.IBAN = r.opt<std::string>(ein ? 7 : 6).value_or("");
    b.Zweck = r.opt<std::string>(8).value_or("");
    b.Konto = r.opt<std::string>(9).value_or("");
    // IBAN and name are alternatives, so they never add up. Both IBANs must be present, otherwise
    // two empty ones would count as equal.
    if (!trim(lieferantIBAN).empty() && !trim(b.IBAN).empty() &&
        IBANVergleichbar(lieferantIBAN) == IBANVergleichbar(b.IBAN)) {
      b.Punkte += 30;
      b.Gruende.push_back("IBAN des Lieferanten");
    } else if (namensTreffer(lieferant, b.Name + " " + b.Zweck)) {
      b.Punkte += 20;
      b.Gruende.push_back("Name des Lieferanten");
    }
    // Numbers of one or two characters are skipped because they would turn up in almost any text.
    if (nr.size() > 2 && toUpper(b.Zweck).find(toUpper(nr)) != std::string::npos) {
      b.Punkte += 30;
      b.Gruende.push_back("Rechnungsnummer im Verwendungszweck");
    }
    auto tag = bankTag(b.Datum);
    if (beleg && tag) {
      auto abstand = std::llabs((*tag - *beleg).count());
      if (abstand <= 7) b.Punkte += 10;
      if (abstand > 90) b.Punkte -= 10;
    }
    out.push_back(std::move(b));
  }
  // The stable sort keeps the query's order by date and id among equal scores, so the cut to eight
  // is repeatable.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Punkte > b.Punkte; });
  if (out.size() > 8) out.resize(8);
  return out;
}

}  // namespace kh::finance

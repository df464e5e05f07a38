/*
 * Computes the ledger's figures from the bookings: annual report, trial balance, journal with
 * search and key figures, notices on VAT periods already reported, and the cash book with running
 * balances. Most queries are assembled from text pieces that push their arguments onto a shared
 * db::Params; placeholders are positional, so pieces and arguments must be added in the same
 * order. Reports and cash book leave out only cancelled rows and so count a reversal along with
 * its original, whereas the key figures drop both. An empty accounting basis means that each
 * business counts by its own taxation history, turned into SQL conditions by day or by month.
 */
#include <cmath>
#include <set>
#include <map>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/log.h"
#include "common/strings.h"
#include "db/inliste.h"
#include "db/kept.h"
#include "db/suchindex.h"
#include "finance/kontenfindung.h"
#include "finance/gemeldet.h"
#include "finance/kontenlisten.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "settings/settings.h"
#include "finance/ledger_intern.h"
#include "finance/buchungssummen.h"
#include "money/money.h"

namespace kh::finance {

using namespace ledgerdetail;

namespace {

// Stricter than the filter of ledgerSums: a reversal and the booking it reverses both drop out, so
// that revenue and expense show neither. It expects the bookings under the alias b.
const char* kLedgerActive =
    "b.`is_cancelled` = 0 AND COALESCE(b.`is_storno`,0) = 0 AND COALESCE(b.`cancel_booking_id`,0) = 0";

struct ChartRow {
  int64_t id = 0;
  std::string number, name, type;
  bool active = false;
};

// Reads inactive accounts too, because an account switched off after it was used still belongs in
// the reports. The order by number becomes the order of the report rows.
std::vector<ChartRow> ledgerChart(const db::DB& db) {
  std::vector<ChartRow> out;
  for (const auto& r :
       db.query("SELECT `id`, `account_number`, `name`, `account_type`, `is_active` FROM `chart_of_accounts` ORDER BY "
                "`account_number`"))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3),
                   r.get<int64_t>(4) != 0});
  return out;
}

// What was booked before the period is the difference, such as debit - debitP. The number of rows
// is kept as well, because an account whose sums cancel out to 0 has still been moved.
struct Sums {
  double debit = 0, credit = 0;   // up to the end date
  double debitP = 0, creditP = 0; // within the period
  int64_t moves = 0;
};

// Debit and credit sums per account in one pass over the rows that are not
// cancelled. The rows are grouped by their pair of accounts, of which a ledger
// uses few, and the pairs are folded into both accounts here: one grouped scan
// of the table instead of a scan per side.
std::map<int64_t, Sums> ledgerSums(const db::DB& db, const std::string& from, const std::string& to,
                                   const Betriebsbereich& bereich) {
  std::map<int64_t, Sums> out;
  // Without a start date the period sums are a constant 0 and no argument is bound for them.
  std::string per = from.empty() ? "0" : "CASE WHEN `booking_date` >= ? THEN `amount` ELSE 0 END";
  db::Params p;
  // The start date goes first because its placeholder stands in the SELECT list, ahead of the one
  // in WHERE; the arguments of the business scope follow last.
  if (!from.empty()) p.push_back(from);
  p.push_back(to);
  std::string sql = "SELECT `debit_account_id`, `credit_account_id`, SUM(`amount`), SUM(" + per +
                    "), COUNT(*) FROM `bookings` WHERE `booking_date` <= ? AND `is_cancelled` = 0" +
                    bereich.bedingung("`betrieb_id`", p) + " GROUP BY `debit_account_id`, `credit_account_id`";
  for (const auto& r : db.query(sql, p)) {
    double sum = r.get<double>(2), inPeriod = r.get<double>(3);
    int64_t n = r.get<int64_t>(4);
    // The group of 4980 against 1200 with a sum of 150 adds 150 to the debit of 4980 and 150 to
    // the credit of 1200. A side without an account is skipped, while the other side still counts.
    if (!r.at(0).isNull()) {
      Sums& d = out[r.get<int64_t>(0)];
      d.debit += sum;
      d.debitP += inPeriod;
      d.moves += n;
    }
    if (!r.at(1).isNull()) {
      Sums& c = out[r.get<int64_t>(1)];
      c.credit += sum;
      c.creditP += inPeriod;
      c.moves += n;
    }
  }
  return out;
}

}  // namespace

std::string AccountingBasis(const db::DB& db) {
  // The setting fixes one basis for every posting; without it
  // ("automatisch") each posting counts by the taxation type its business
  // had on the posting's day, never by the type new businesses are given.
  const std::string basis = trim(settings::Get(db, "finance_overview_basis", ""));
  // Any other text also gives "", which callers take as the rule per business and not as a missing
  // value.
  return basis == "ist" || basis == "soll" ? basis : "";
}

namespace {

// Checks the form alone, so 2026-13-45 passes. That is enough for its two uses: the text consists
// of digits and hyphens when it is put between quotes in a statement, and year, month and day can
// be cut out at fixed positions.
bool istTagText(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The days a business was under "ist": [ab, bis), "" for since ever and
// for open.
struct istSpanne {
  int64_t betrieb = 0;
  std::string ab, bis;
};

// The overview's rule when no basis is set: the days each business was
// under "ist", from its history; the postings of no business go by the type
// new businesses are given, which is all they have.
struct betriebsRegel {
  // Spans are grouped by business and run forward in time, which the merging of neighbours in
  // betriebsRegelLesen relies on.
  std::vector<istSpanne> spannen;
  bool ohneBetriebIst = false;
};

betriebsRegel betriebsRegelLesen(const db::DB& db) {
  betriebsRegel r;
  for (const auto& [id, verlauf] : VersteuerungsverlaeufeAller(db))
    for (size_t i = 0; i < verlauf.size(); ++i) {
      if (verlauf[i].second != "ist") continue;
      // The first entry of a history also holds for the days before its own date, so its start
      // stays open. A history of "ist" from 2024-01-01 and "soll" from 2026-04-01 gives one span
      // without a start that ends before 2026-04-01.
      const std::string ab = i == 0 ? std::string() : verlauf[i].first;
      const std::string bis = i + 1 < verlauf.size() ? verlauf[i + 1].first : std::string();
      // the days come from a DATE column and are written into the statement
      if ((!ab.empty() && !istTagText(ab)) || (!bis.empty() && !istTagText(bis)))
        throw Error("Verlauf der Besteuerungsart enthält einen ungültigen Tag: " + ab + " / " + bis);
      // Two "ist" entries in a row are no switch and become one span. Kept apart, a second entry
      // dated 2025-06-15 would make June look divided and have its postings read for nothing.
      if (!r.spannen.empty() && r.spannen.back().betrieb == id && r.spannen.back().bis == ab)
        r.spannen.back().bis = bis;
      else
        r.spannen.push_back({id, ab, bis});
    }
  r.ohneBetriebIst = VersteuerungAm(db, 0, "") == "ist";
  return r;
}

// The postings (alias b) under "ist", as a condition on their business and
// day.
std::string istBedingungTage(const betriebsRegel& r) {
  // The days are written as literals and not bound. The condition is used in both expressions of
  // the SELECT list, ahead of the placeholders in WHERE, and so does not shift their arguments.
  // Without any span it becomes "1 = 0", which puts every row under "soll".
  std::string sql;
  for (const auto& s : r.spannen) {
    std::string t = "b.`betrieb_id` = " + std::to_string(s.betrieb);
    if (!s.ab.empty()) t += " AND b.`booking_date` >= '" + s.ab + "'";
    if (!s.bis.empty()) t += " AND b.`booking_date` < '" + s.bis + "'";
    sql += (sql.empty() ? "(" : " OR (") + t + ")";
  }
  if (r.ohneBetriebIst) sql += std::string(sql.empty() ? "" : " OR ") + "COALESCE(b.`betrieb_id`, 0) = 0";
  return sql.empty() ? "1 = 0" : "(" + sql + ")";
}

std::string monatDanach(const std::string& monat) {
  int j = std::stoi(monat.substr(0, 4)), m = std::stoi(monat.substr(5, 2)) + 1;
  // December rolls over: 2026-12 becomes 2027-01. The padding to four and two digits keeps months
  // comparable as text.
  if (m > 12) m = 1, ++j;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", j, m);
  return buf;
}

// The kept monthly totals (alias b over booking_totals) under "ist": the
// months a business was under "ist" from their first to their last day.
// A month that a switch divides (`geteilt`: business and month) has both
// types; the totals cannot tell its days, so its postings are read.
std::string istBedingungMonate(const betriebsRegel& r, std::vector<std::pair<int64_t, std::string>>& geteilt) {
  // A span from 2026-04-15 to before 2026-09-10 reports April and September as divided and covers
  // May to August. If it starts or ends on the first of a month, that month is whole and is not
  // reported. One month can be reported twice, when a span ends and another begins in it.
  std::string sql;
  for (const auto& s : r.spannen) {
    std::string t = "b.`betrieb_id` = " + std::to_string(s.betrieb);
    if (!s.ab.empty()) {
      const std::string m = s.ab.substr(0, 7);
      const bool erster = s.ab.substr(8, 2) == "01";
      if (!erster) geteilt.emplace_back(s.betrieb, m);
      t += " AND b.`month` >= '" + (erster ? m : monatDanach(m)) + "'";
    }
    if (!s.bis.empty()) {
      if (s.bis.substr(8, 2) != "01") geteilt.emplace_back(s.betrieb, s.bis.substr(0, 7));
      t += " AND b.`month` < '" + s.bis.substr(0, 7) + "'";
    }
    sql += (sql.empty() ? "(" : " OR (") + t + ")";
  }
  // In the kept totals, no business is stored as 0 and not as NULL, so this needs no COALESCE,
  // unlike the condition over the bookings.
  if (r.ohneBetriebIst) sql += std::string(sql.empty() ? "" : " OR ") + "b.`betrieb_id` = 0";
  return sql.empty() ? "1 = 0" : "(" + sql + ")";
}

// Revenue and expense of one posting on one basis, as two expressions over
// b (amount) with its accounts da and ca.
std::pair<std::string, std::string> erloesAufwand(const std::string& basis) {
  // Under "ist" a posting counts when money moves, that is, when exactly one side is a
  // cash-effective asset; a transfer between two such accounts counts as neither revenue nor
  // expense. A payment of 200 from a receivable that is not cash-effective into the till is
  // revenue here and nothing under "soll", while the invoice itself is the reverse. An account
  // without the mark counts as cash-effective.
  if (basis == "ist") {
    const std::string cashD = "(da.`account_type` = 'asset' AND COALESCE(da.`is_cash_effective`,1) = 1)";
    const std::string cashC = "(ca.`account_type` = 'asset' AND COALESCE(ca.`is_cash_effective`,1) = 1)";
    return {"CASE WHEN " + cashD + " AND NOT " + cashC +
                " AND ca.`account_type` IN ('revenue','asset') THEN b.`amount` ELSE 0 END",
            "CASE WHEN " + cashC + " AND NOT " + cashD +
                " AND da.`account_type` IN ('expense','liability') THEN b.`amount` ELSE 0 END"};
  }
  // Under "soll" the account type alone decides. A revenue account on the debit side or an expense
  // account on the credit side counts negative, so that credit notes and refunds lower the totals.
  return {"CASE WHEN ca.`account_type` = 'revenue' THEN b.`amount` WHEN da.`account_type` = 'revenue' THEN "
          "-b.`amount` ELSE 0 END",
          "CASE WHEN da.`account_type` = 'expense' THEN b.`amount` WHEN ca.`account_type` = 'expense' THEN "
          "-b.`amount` ELSE 0 END"};
}

// Revenue and expense totals of the active rows of `where` (over bookings b)
// on the accounting basis ("" with `istBedingung`: each row on the basis
// the condition gives it); rows whose account is missing drop out. With
// `summen` the rows are the kept totals of the live postings (b over
// `booking_totals`, amounts in cents), which hold only live postings.
std::string ledgerErloesAufwandSql(const std::string& basis, const std::string& where, bool summen = false,
                                   const std::string& istBedingung = "") {
  std::string erloes, aufwand;
  // An empty basis needs a non-empty istBedingung, as the text is placed directly after CASE WHEN.
  // Each row then picks between the two ways of counting.
  if (basis.empty()) {
    const auto ist = erloesAufwand("ist"), soll = erloesAufwand("soll");
    erloes = "CASE WHEN " + istBedingung + " THEN " + ist.first + " ELSE " + soll.first + " END";
    aufwand = "CASE WHEN " + istBedingung + " THEN " + ist.second + " ELSE " + soll.second + " END";
  } else {
    std::tie(erloes, aufwand) = erloesAufwand(basis);
  }
  std::string sql = "SELECT COALESCE(SUM(" + erloes + "),0), COALESCE(SUM(" + aufwand + "),0)";
  if (summen) {
    // The length 10 is that of the searched text. The search may resume at the same place because
    // the new name no longer contains the closing backtick after "amount" and so cannot match
    // again. The WHERE text is added afterwards and stays untouched. Callers have to divide the
    // sums by 100.
    for (size_t i = sql.find("b.`amount`"); i != std::string::npos; i = sql.find("b.`amount`", i))
      sql.replace(i, 10, "b.`amount_cents`");
    return sql + " FROM `booking_totals` b JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` JOIN "
                 "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE " + where;
  }
  // The condition is joined with AND, so a caller whose `where` contains an OR has to bracket it.
  sql += std::string(" FROM `bookings` b JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` JOIN "
                     "`chart_of_accounts` ca ON ca.`id` = b.`credit_account_id` WHERE ") +
         kLedgerActive + " AND " + where;
  return sql;
}

}  // namespace

std::string UebersichtsbasisImZeitraum(const db::DB& db, const std::string& von, const std::string& bis,
                                       const Betriebsbereich& bereich) {
  // A basis fixed in the settings holds for every posting and makes the histories irrelevant.
  const std::string fest = AccountingBasis(db);
  if (!fest.empty()) return fest;
  std::set<std::string> arten;
  for (const auto& [id, verlauf] : VersteuerungsverlaeufeAller(db)) {
    if (bereich.Restricted && std::find(bereich.IDs.begin(), bereich.IDs.end(), id) == bereich.IDs.end()) continue;
    // Collects the type in force on the first day and then that of each switch after it, up to and
    // including the last day; an empty end leaves the period open. A switch from "soll" to "ist"
    // on 2026-07-01 within the year 2026 puts both in the set, and the answer is "gemischt".
    arten.insert(VersteuerungAus(verlauf, von));
    for (const auto& [ab, art] : verlauf)
      if (ab > von && (bis.empty() || ab <= bis)) arten.insert(art == "ist" ? "ist" : "soll");
  }
  // Only when no business is left in the scope does the type of the postings without a business
  // decide.
  if (arten.empty()) return VersteuerungAm(db, 0, "");
  return arten.size() == 1 ? *arten.begin() : "gemischt";
}

// True while an opening posting of the bank account stands that is neither cancelled nor reversed.
// Callers then take the account's own opening balance as 0, as it would otherwise count a second
// time besides the posting. Once that posting is reversed, the stored balance counts again. `ba`
// is the alias of bank_accounts in the surrounding query.
std::string anfangssaldoGebuchtSQL(const std::string& ba) {
  return "EXISTS (SELECT 1 FROM `bookings` ob WHERE ob.`source_type` = '" + std::string(kAnfangssaldoQuelle) +
         "' AND ob.`source_id` = " + ba + ".`id` AND COALESCE(ob.`is_cancelled`, 0) = 0 AND COALESCE(ob.`is_storno`, "
         "0) = 0 AND COALESCE(ob.`cancel_booking_id`, 0) = 0)";
}

double AnfangssaldenImZeitraum(const db::DB& db, const std::string& von, const std::string& bis,
                               const Betriebsbereich& bereich) {
  // Both days are inclusive. The three arguments must be in place before the business scope adds
  // its own, because its condition ends the statement.
  db::Params p{std::string(kAnfangssaldoQuelle), von, bis};
  const std::string w = bereich.bedingung("b.`betrieb_id`", p);
  try {
    // The entry debits the bank for a positive balance, credits it for a negative one.
    return money::RoundN(
        db.queryRow("SELECT COALESCE(SUM(CASE WHEN b.`bank_account_id` IS NOT NULL AND b.`debit_account_id` = ("
                    "SELECT ba.`chart_account_id` FROM `bank_accounts` ba WHERE ba.`id` = b.`bank_account_id`) THEN "
                    "b.`amount` ELSE -b.`amount` END), 0) FROM `bookings` b WHERE b.`source_type` = ? AND "
                    "b.`booking_date` BETWEEN ? AND ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
                    "COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0" +
                        w,
                    p)
            .get<double>(0),
        2);
  } catch (const std::exception&) {
    rethrowWrapped("Anfangssalden der Bankkonten konnten nicht gelesen werden");
  }
}

// Sums everything from `start` on, without an upper end. Any basis other than "soll" or "ist"
// calls for the rule per business. There are three ways: kept totals for a fixed basis, kept
// totals plus the postings of divided months for the rule per business, and the postings alone
// when `start` is not the first of a month.
std::pair<double, double> BookingRepository::YearRevenueExpense(const std::string& start, const std::string& basis) const {
  std::optional<betriebsRegel> regel;
  if (basis != "soll" && basis != "ist") regel = betriebsRegelLesen(DB);
  // From the first of a month on, the kept totals answer: the start page
  // asks for the year from January 1st on each first view after a change.
  if (const auto monat = MonatsAnfang(start)) {
    if (!regel) {
      // The kept totals are in cents, hence the division by 100 before rounding.
      auto r = DB.queryRow(ledgerErloesAufwandSql(basis, "b.`month` >= ?", true), {*monat});
      return {money::RoundN(r.get<double>(0) / 100, 2), money::RoundN(r.get<double>(1) / 100, 2)};
    }
    // each business by its type: the months a switch divides from their
    // postings, the others from the totals
    std::vector<std::pair<int64_t, std::string>> geteilt;
    const std::string monate = istBedingungMonate(*regel, geteilt);
    // Brings a month that was reported twice down to one entry, so that its condition and
    // arguments are added once.
    std::sort(geteilt.begin(), geteilt.end());
    geteilt.erase(std::unique(geteilt.begin(), geteilt.end()), geteilt.end());
    std::string ohneGeteilte, nurGeteilte;
    // Each list starts with the lower bound, because that placeholder stands first in its WHERE;
    // the loop then adds to text and arguments in step.
    db::Params pSummen{*monat}, pBuchungen{start};
    for (const auto& [betrieb, m] : geteilt) {
      // A month before the start is outside the question in both queries. The texts compare
      // correctly because they have the form YYYY-MM.
      if (m < *monat) continue;
      // The two conditions complement each other: what is left out of the totals here is read from
      // the postings below. For business 3 with a switch on 2026-04-15, the totals skip its April,
      // and its postings from 2026-04-01 to before 2026-05-01 are judged by their day. A change to
      // one side alone would count that month twice or lose it.
      ohneGeteilte += " AND NOT (b.`betrieb_id` = ? AND b.`month` = ?)";
      pSummen.push_back(betrieb);
      pSummen.push_back(m);
      nurGeteilte += std::string(nurGeteilte.empty() ? "" : " OR ") +
                     "(b.`betrieb_id` = ? AND b.`booking_date` >= ? AND b.`booking_date` < ?)";
      pBuchungen.push_back(betrieb);
      pBuchungen.push_back(m + "-01");
      pBuchungen.push_back(monatDanach(m) + "-01");
    }
    auto r = DB.queryRow(ledgerErloesAufwandSql("", "b.`month` >= ?" + ohneGeteilte, true, monate), pSummen);
    double erloes = r.get<double>(0) / 100, aufwand = r.get<double>(1) / 100;
    if (!nurGeteilte.empty()) {
      // These sums come from the bookings and are in full currency units, so they are added
      // without a division.
      auto t = DB.queryRow(
          ledgerErloesAufwandSql("", "b.`booking_date` >= ? AND (" + nurGeteilte + ")", false, istBedingungTage(*regel)),
          pBuchungen);
      erloes += t.get<double>(0);
      aufwand += t.get<double>(1);
    }
    return {money::RoundN(erloes, 2), money::RoundN(aufwand, 2)};
  }
  auto r = DB.queryRow(ledgerErloesAufwandSql(regel ? "" : basis, "b.`booking_date` >= ?", false,
                                              regel ? istBedingungTage(*regel) : ""),
                       {start});
  return {r.get<double>(0), r.get<double>(1)};
}

// Starts with " AND" and therefore needs a condition before it. Unrestricted adds nothing, whereas
// restricted without any business still admits the bookings of no business. The ids are pushed
// onto p, so every placeholder further ahead in the statement must have its argument by then.
std::string Betriebsbereich::bedingung(const std::string& spalte, db::Params& p) const {
  if (!Restricted) return "";
  std::string w = " AND (" + spalte + " IS NULL";
  if (!IDs.empty()) {
    w += " OR " + spalte + " IN (" + db::inListe(IDs, p) + ")";
  }
  return w + ")";
}

// Balance sheet accounts are stated with everything up to `to`, revenue and expenses with the
// period alone. Inactive accounts are not filtered out, as their postings are part of the balance.
AnnualReport BookingRepository::AnnualReportFor(const std::string& from, const std::string& to,
                                                const Betriebsbereich& bereich) const {
  AnnualReport rep;
  rep.From = from;
  rep.To = to;
  std::map<int64_t, Sums> sums;
  std::vector<ChartRow> chart;
  try {
    sums = ledgerSums(DB, from, to, bereich);
    chart = ledgerChart(DB);
  } catch (const std::exception& e) {
    throw Error(std::string("Aktiva laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  // The result of the years before `from` stands in the assets but in no
  // revenue or expense row of the period; the balance equation needs it.
  double ergebnisVorher = 0;
  for (const auto& a : chart) {
    auto it = sums.find(a.id);
    if (it == sums.end()) continue;
    const Sums& s = it->second;
    // All up to `to` less the part within the period is what lies before it. Revenue of 1000 in
    // total with 300 in the period adds 700 to the earlier result; expenses are taken off in the
    // same manner.
    if (a.type == "revenue") ergebnisVorher += (s.credit - s.debit) - (s.creditP - s.debitP);
    if (a.type == "expense") ergebnisVorher -= (s.debit - s.credit) - (s.debitP - s.creditP);
    double v = 0;
    std::vector<AnnualReportRow>* list = nullptr;
    if (a.type == "asset") {
      v = s.debit - s.credit;
      list = &rep.Assets;
    } else if (a.type == "liability" || a.type == "equity") {
      v = s.credit - s.debit;
      list = &rep.Liabilities;
    } else if (a.type == "revenue") {
      v = s.creditP - s.debitP;
      list = &rep.Revenue;
    } else if (a.type == "expense") {
      v = s.debitP - s.creditP;
      list = &rep.Expenses;
    }
    // Accounts of an unknown type have no list, and amounts that round to 0.00 get no row. The row
    // keeps the unrounded amount, so that rounding happens once, in the total.
    if (!list || money::RoundN(v, 2) == 0) continue;
    list->push_back({a.number, a.name, v});
  }
  auto total = [](const std::vector<AnnualReportRow>& l) {
    double t = 0;
    for (const auto& r : l) t += r.Amount;
    return money::RoundN(t, 2);
  };
  rep.AssetsTotal = total(rep.Assets);
  rep.LiabilitiesTotal = total(rep.Liabilities);
  rep.RevenueTotal = total(rep.Revenue);
  rep.ExpenseTotal = total(rep.Expenses);
  rep.PeriodResult = rep.RevenueTotal - rep.ExpenseTotal;
  rep.Ergebnisvortrag = money::RoundN(ergebnisVorher, 2);
  // Every booking adds the same amount to a debit and a credit, so assets equal liabilities plus
  // the period's result plus the earlier result. With 10643.50, 10523.50 and 120 the difference is
  // 0. Anything else points to a booking with a missing account or one of unknown type.
  rep.BalanceDifference =
      money::RoundN(rep.AssetsTotal - (rep.LiabilitiesTotal + rep.PeriodResult + rep.Ergebnisvortrag), 2);
  return rep;
}

// Looks for the fiscal year that contains the date, preferring the later start when years overlap.
// Without one it takes the calendar year: 2026-05-10 gives 2026-01-01 to 2026-12-31. `date` has to
// begin with the four digits of the year, and Angelegt is set only for a year that was found.
SaldenlistenJahr BookingRepository::SaldenlistenJahrFuer(const std::string& date) const {
  SaldenlistenJahr j;
  if (auto r = DB.queryOpt("SELECT `name`, `start_date`, `end_date` FROM `fiscal_years` WHERE ? BETWEEN `start_date` "
                           "AND `end_date` ORDER BY `start_date` DESC LIMIT 1",
                           {date})) {
    j.Name = r->get<std::string>(0);
    j.Von = normalizeDate(r->at(1));
    j.Bis = normalizeDate(r->at(2));
    j.Angelegt = true;
    return j;
  }
  j.Name = date.substr(0, 4);
  j.Von = j.Name + "-01-01";
  j.Bis = j.Name + "-12-31";
  return j;
}

std::vector<AccountBalance> BookingRepository::Balances(const std::string& date, bool leaveOutEmpty,
                                                       const Betriebsbereich& bereich) const {
  std::map<int64_t, Sums> sums;
  std::vector<ChartRow> chart;
  std::set<int64_t> fremd;
  try {
    // The period runs from the start of the date's fiscal year, so debit and credit are the year's
    // movements and the rest becomes the opening balance.
    sums = ledgerSums(DB, SaldenlistenJahrFuer(date).Von, date, bereich);
    chart = ledgerChart(DB);
    if (bereich.Restricted) fremd = KontenAndererBetriebe(DB, bereich.IDs);
  } catch (const std::exception& e) {
    throw Error(std::string("Kontensalden laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  std::vector<AccountBalance> out;
  for (const auto& a : chart) {
    auto it = sums.find(a.id);
    bool moved = it != sums.end() && it->second.moves > 0;
    // Inactive accounts with movements stay in the list, so that the debit
    // and credit totals of the trial balance always agree; so do accounts
    // of other businesses that these businesses' bookings moved.
    if (!a.active && !moved) continue;
    // Accounts that belong to other businesses are left out as long as nothing within the reader's
    // scope has moved them.
    if (!moved && fremd.count(a.id)) continue;
    AccountBalance b;
    b.AccountNumber = a.number;
    b.Name = a.name;
    b.AccountType = a.type;
    // Assets and expenses grow on the debit side, the other types on the credit side. This decides
    // the sign of both the opening and the closing balance.
    const bool soll = a.type == "asset" || a.type == "expense";
    const bool bestand = a.type != "revenue" && a.type != "expense";
    if (it != sums.end()) {
      const Sums& s = it->second;
      b.Debit = s.debitP;
      b.Credit = s.creditP;
      // The years before carry over on the balance sheet only; revenue and
      // expenses start again with each fiscal year.
      if (bestand) b.Opening = soll ? (s.debit - s.credit) - (s.debitP - s.creditP)
                                    : (s.credit - s.debit) - (s.creditP - s.debitP);
    }
    // Adding and subtracting doubles leaves tiny remainders. Below half a cent they count as 0, or
    // the exact comparison in the next step would keep empty accounts in the list.
    if (std::fabs(b.Opening) < 0.005) b.Opening = 0;
    if (leaveOutEmpty && b.Debit == 0 && b.Credit == 0 && b.Opening == 0) continue;
    b.Balance = b.Opening + (soll ? b.Debit - b.Credit : b.Credit - b.Debit);
    out.push_back(std::move(b));
  }
  return out;
}

// --- journal ------------------------------------------------------------------------

std::vector<BookingTypeCategory> BookingRepository::BookingTypeCategories() {
  // The first value is what ListFilter::BookingType is compared with, the second the label, the
  // third the source types it covers. A source type that no entry names can be found by no
  // category filter, so a new kind of posting needs its place here.
  return {
      {"invoice_out", "Ausgangsrechnung", {"invoice_receivable", "invoice_receivable_reverse", "invoice_output_vat"}},
      {"invoice_pay", "Zahlung Ausgangsrechnung", {"invoice_payment"}},
      {"incoming", "Eingangsrechnung", {"incoming_invoice", "incoming_invoice_expense", "incoming_invoice_input_vat"}},
      {"incoming_pay", "Zahlung Eingangsrechnung", {"incoming_invoice_payment"}},
      {"afa", "Abschreibung (AfA)", {"asset_depreciation"}},
      {"asset", "Anlagen", {"asset_acquisition", "asset_disposal"}},
      {"bank_import", "Bank-Import", {"bank_import"}},
      {"paypal", "PayPal-Import", {"paypal_import", "paypal_fee"}},
      {"transfer", "Umbuchung", {"booking_transfer"}},
      {"storno", "Storno", {"booking_storno"}},
      {"provision", "Rückstellung", {"provision", "provision_dissolve"}},
      {"manual", "Manuell / ohne Zuordnung", {"manual"}},
  };
}

namespace {

// Reads an amount in either notation after dropping all but digits, separators and the minus. With
// both separators present, the later one is the decimal mark: "1.234,50" and "1,234.50" both give
// 1234.5.
double ledgerConsorsAmount(const std::string& text) {
  std::string s;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-') s += c;
  auto comma = s.rfind(','), dot = s.rfind('.');
  if (comma != std::string::npos && dot != std::string::npos) {
    char dec = comma > dot ? ',' : '.';
    char other = dec == ',' ? '.' : ',';
    std::string t;
    for (char c : s)
      if (c != other) t += c == ',' ? '.' : c;
    s = t;
  } else if (comma != std::string::npos) {
    for (auto& c : s)
      if (c == ',') c = '.';
  } else if (dot != std::string::npos) {
    size_t dots = std::count(s.begin(), s.end(), '.');
    // Points alone are ambiguous. Several of them, or exactly three digits after the last, are
    // read as grouping: "1.234" is 1234, but "12.99" stays 12.99.
    if (dots > 1 || s.size() - dot - 1 == 3) s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  }
  try {
    size_t pos = 0;
    double v = std::stod(s, &pos);
    // std::stod stops at the first character it cannot use, so the position must be compared with
    // the length; a number with leftovers such as "12-5" counts as 0.
    return pos == s.size() ? v : 0;
  } catch (const std::exception&) {
    // a cell that is no number counts as 0, as the report's input allows
    return 0;
  }
}

// True for an empty text as well. Where digits are required, the caller has to test for emptiness
// itself.
bool ledgerDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "1.234,50", "-12,5", "1234" or "12.99": grouped or plain digits with up
// to two decimals after a comma, or digits with up to two after a point.
bool ledgerAmountForm(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  auto point = s.find('.');
  auto comma = s.find(',');
  if (comma == std::string_view::npos && point != std::string_view::npos) {
    std::string_view ip = s.substr(0, point), fp = s.substr(point + 1);
    // Decides the plain notation with a decimal point first. A text such as "1.234", with three
    // digits after the point, falls through and is tested as a grouped number.
    if (!ip.empty() && ledgerDigits(ip) && !fp.empty() && fp.size() <= 2 && ledgerDigits(fp)) return true;
  }
  std::string_view head = s;
  if (comma != std::string_view::npos) {
    std::string_view dec = s.substr(comma + 1);
    if (dec.empty() || dec.size() > 2 || !ledgerDigits(dec)) return false;
    head = s.substr(0, comma);
  }
  // The part before the comma may be empty, so ",50" is accepted as an amount.
  if (head.find('.') == std::string_view::npos) return ledgerDigits(head);
  auto groups = split(head, '.');
  // The first group has one to three digits and each later one exactly three: "1.234.567" passes,
  // "1234.567" does not.
  if (groups[0].empty() || groups[0].size() > 3 || !ledgerDigits(groups[0])) return false;
  for (size_t i = 1; i < groups.size(); ++i)
    if (groups[i].size() != 3 || !ledgerDigits(groups[i])) return false;
  return true;
}

std::optional<double> ledgerSearchAmount(const std::string& text) {
  std::string s = trim(text);
  for (const char* drop : {"€", "EUR", "eur", "\xC2\xA0", " ", "+"}) {
    size_t p;
    while ((p = s.find(drop)) != std::string::npos) s.erase(p, std::strlen(drop));
  }
  if (s.empty() || !ledgerAmountForm(s)) return std::nullopt;
  double v = ledgerConsorsAmount(s);
  // The sign is dropped, so a search for "-12,5" finds bookings of 12.50.
  if (v != 0) return money::RoundN(std::fabs(v), 2);
  // The parser returns 0 both for a real zero and for a failure. Only a text made of zeros,
  // separators and a minus, such as "0,00", is taken as zero; anything else is no amount.
  if (s.find_first_not_of("-0.,") == std::string::npos) return 0.0;
  return std::nullopt;
}

// Builds the condition shared by list, export, key figures and cash book search, so that all of
// them find the same bookings. It refers to the alias b alone, which lets callers use it without
// joining the accounts. The arguments are appended to p in the order of their placeholders.
std::string ledgerJournalWhere(const db::DB& db, const ListFilter& f, db::Params& p) {
  // Always true, so that each filter can add itself with a leading AND whichever others are set.
  std::string w = "1=1";
  if (!f.DateFrom.empty()) {
    w += " AND b.`booking_date` >= ?";
    p.push_back(f.DateFrom);
  }
  if (!f.DateTo.empty()) {
    w += " AND b.`booking_date` <= ?";
    p.push_back(f.DateTo);
  }
  if (f.AccountID) {
    w += " AND (b.`debit_account_id` = ? OR b.`credit_account_id` = ?)";
    p.push_back(f.AccountID);
    p.push_back(f.AccountID);
  }
  if (f.CostCenterID) {
    w += " AND b.`cost_center_id` = ?";
    p.push_back(f.CostCenterID);
  }
  std::string q = trim(f.Search);
  if (!q.empty()) {
    std::string like = "%" + q + "%";
    const auto betrag = ledgerSearchAmount(q);
    // The search index names the candidates of a text search; a search that
    // may be an amount also finds bookings by their amounts, which no text
    // index knows, and reads the bookings as before.
    const bool maria = db.isMariaDB();
    // The index merely narrows the rows and the LIKE conditions below still decide. When there is
    // no index query for the text, they do the work alone.
    if (const auto anfrage = db::suchindexAnfrage(maria, q); anfrage && !betrag) {
      w += " AND " + db::suchindexIn(maria, "b.`id`", "bookings_suche", "",
                                     "b.`description`, b.`booking_number`, b.`reference`, b.`notes`");
      p.push_back(*anfrage);
    }
    w += " AND (b.`description` LIKE ? OR b.`booking_number` LIKE ? OR b.`reference` LIKE ? OR b.`notes` LIKE ?";
    for (int i = 0; i < 4; ++i) p.push_back(like);
    if (const auto& a = betrag) {
      // Both sides are compared at two decimals, because the stored values and the search value
      // are floating point numbers.
      w += " OR ROUND(COALESCE(b.`amount`,0),2) = ? OR ROUND(COALESCE(b.`net_amount`,0),2) = ? OR "
           "ROUND(COALESCE(b.`vat_amount`,0),2) = ? OR ROUND(COALESCE(b.`gross_amount`,0),2) = ?";
      for (int i = 0; i < 4; ++i) p.push_back(*a);
    }
    w += ")";
  }
  if (f.BankAccountID) {
    // Bookings belong to a bank account by their mark or by touching its ledger account. If that
    // account is not set or cannot be read, the mark alone decides and the list is still
    // delivered.
    int64_t chart = 0;
    try {
      if (auto r = db.queryOpt("SELECT `chart_account_id` FROM `bank_accounts` WHERE `id` = ?", {f.BankAccountID}))
        chart = r->opt<int64_t>(0).value_or(0);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Sachkonto des Bankkontos: ") + e.what());
    }
    if (chart > 0) {
      w += " AND (b.`bank_account_id` = ? OR b.`debit_account_id` = ? OR b.`credit_account_id` = ?)";
      p.push_back(f.BankAccountID);
      p.push_back(chart);
      p.push_back(chart);
    } else {
      w += " AND b.`bank_account_id` = ?";
      p.push_back(f.BankAccountID);
    }
  }
  for (const auto& c : BookingRepository::BookingTypeCategories()) {
    if (c.Key != f.BookingType) continue;
    w += " AND (b.`source_type` IN (" + db::platzhalter(c.Types.size()) + ")";
    p.insert(p.end(), c.Types.begin(), c.Types.end());
    // Bookings without a source type count as entered by hand.
    if (c.Key == "manual") w += " OR b.`source_type` IS NULL OR b.`source_type` = ''";
    w += ")";
  }
  // Business scope: a restricted user sees bookings of the allowed
  // businesses and those of no business.
  if (f.Restricted) {
    w += " AND (b.`betrieb_id` IS NULL";
    if (!f.AllowedBetriebe.empty()) {
      w += " OR b.`betrieb_id` IN (" + db::inListe(f.AllowedBetriebe, p) + ")";
    }
    w += ")";
  }
  return w;
}

}  // namespace

ListResult BookingRepository::List(const ListFilter& f) const {
  ListResult res;
  db::Params p;
  // Count and page share this text and these arguments, so the page numbers fit the rows that are
  // shown.
  std::string where = ledgerJournalWhere(DB, f, p);
  // The count and the sum of the active bookings in one pass: a search
  // or an account filter reads every matching row, once is enough.
  try {
    // The number covers all matching rows, while the sum leaves out cancelled bookings, reversals
    // and what they reverse.
    auto r = DB.queryRow("SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + std::string(kLedgerActive) +
                             " THEN b.`amount` ELSE 0 END),0) FROM `bookings` b WHERE " + where,
                         p);
    res.Total = r.get<int64_t>(0);
    res.Total_ = r.get<double>(1);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungen zählen fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  // Rounds up to pages of 30 rows: 61 rows make 3 pages. An empty result still has one page, which
  // keeps the range for clamp valid.
  res.TotalPages = std::max<int64_t>(1, (res.Total + 29) / 30);
  res.Page = std::clamp<int64_t>(f.Page, 1, res.TotalPages);
  // A column name cannot be bound as an argument, so the requested key is looked up here and its
  // text never reaches the statement. An unknown key sorts by date.
  static const std::map<std::string, std::string> sorts = {
      {"id", "b.`id`"},           {"booking_number", "b.`booking_number`"}, {"booking_date", "b.`booking_date`"},
      {"description", "b.`description`"}, {"debit", "da.`account_number`"},  {"credit", "ca.`account_number`"},
      {"amount", "b.`amount`"},   {"bank", "ba.`name`"}};
  auto it = sorts.find(f.Sort);
  std::string col = it == sorts.end() ? "b.`booking_date`" : it->second;
  std::string dir = toLower(f.Dir) == "asc" ? "ASC" : "DESC";
  db::Params lp = p;
  lp.push_back(int64_t(30));
  lp.push_back((res.Page - 1) * 30);
  db::Rows rows;
  try {
    // The id as second key makes the order unambiguous. Without it, bookings of the same day could
    // change places between two queries and appear on two pages or on none.
    rows = DB.query(std::string(kBookingSelect) + "WHERE " + where + " ORDER BY " + col + " " + dir +
                        ", b.`id` DESC LIMIT ? OFFSET ?",
                    lp);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  for (const auto& r : rows) {
    Booking b;
    scanBooking(r, b);
    res.Bookings.push_back(std::move(b));
  }
  return res;
}

std::vector<Booking> BookingRepository::ListAll(const ListFilter& f) const {
  db::Params p;
  std::string where = ledgerJournalWhere(DB, f, p);
  static const std::map<std::string, std::string> sorts = {
      {"id", "b.`id`"},           {"booking_number", "b.`booking_number`"}, {"booking_date", "b.`booking_date`"},
      {"description", "b.`description`"}, {"debit", "da.`account_number`"},  {"credit", "ca.`account_number`"},
      {"amount", "b.`amount`"},   {"bank", "ba.`name`"}};
  auto it = sorts.find(f.Sort);
  std::string col = it == sorts.end() ? "b.`booking_date`" : it->second;
  std::string dir = toLower(f.Dir) == "asc" ? "ASC" : "DESC";
  std::string select = kBookingSelect;
  // Appends two columns to the shared SELECT. They are read below at positions 29 and 30, so a
  // column added to kBookingSelect moves both numbers. The search text must also match the
  // beginning of its FROM exactly.
  select.insert(select.find(" FROM `bookings` b"), ", da.`account_type`, ca.`account_type`");
  // One row more than allowed is requested; its presence shows that the export would be
  // incomplete, without a separate count.
  p.push_back(kJournalExportMax + 1);
  db::Rows rows;
  try {
    rows = DB.query(select + "WHERE " + where + " ORDER BY " + col + " " + dir + ", b.`id` DESC LIMIT ?", p);
  } catch (const std::exception& e) {
    throw Error(std::string("Buchungen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  // An export that would be cut off is refused rather than delivered short.
  if (int64_t(rows.size()) > kJournalExportMax)
    throw Error("der Export umfasst mehr als " + std::to_string(kJournalExportMax) +
                " Buchungen - bitte den Zeitraum eingrenzen");
  std::vector<Booking> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    Booking b;
    scanBooking(r, b);
    b.DebitType = r.opt<std::string>(29);
    b.CreditType = r.opt<std::string>(30);
    out.push_back(std::move(b));
  }
  return out;
}

// The LEFT JOIN keeps a booking that has no business; it comes back with 0 and an empty name.
ValueDateBetrieb BookingRepository::ValueDateAndBetrieb(int64_t id) const {
  auto r = DB.queryRow(
      "SELECT b.`value_date`, b.`betrieb_id`, bt.`name` FROM `bookings` b LEFT JOIN `betriebe` bt ON bt.`id` = "
      "b.`betrieb_id` WHERE b.`id` = ?",
      {id});
  return {normalizeDate(r.at(0)), r.opt<int64_t>(1).value_or(0), r.opt<std::string>(2).value_or("")};
}

// Uses the journal's own condition and returns the ids of all hits, without a page or an upper
// limit.
std::set<int64_t> BookingRepository::JournalSuchtreffer(int64_t accountID, const std::string& search) const {
  ListFilter f;
  f.AccountID = accountID;
  f.Search = search;
  db::Params p;
  std::string where = ledgerJournalWhere(DB, f, p);
  std::set<int64_t> out;
  for (const auto& r : DB.query("SELECT b.`id` FROM `bookings` b WHERE " + where, p)) out.insert(r.get<int64_t>(0));
  return out;
}

JournalKPIs BookingRepository::JournalKPIsFor(const ListFilter& f) const {
  JournalKPIs k;
  db::Params p;
  std::string where;
  try {
    where = ledgerJournalWhere(DB, f, p);
  } catch (const std::exception& e) {
    // An unreadable filter costs the key figures, which stay at their initial values, but not the
    // page that shows them.
    log::line(log::kWarnung, std::string("Journal-Kennzahlen: Filter nicht lesbar: ") + e.what());
    return k;
  }
  // Without an account the figures are revenue and expense on the accounting basis. With one, the
  // same two fields carry the account's debit sum and credit sum, which whoever displays them has
  // to know.
  if (f.AccountID == 0) {
    const std::string basis = AccountingBasis(DB);
    k.OverviewBasis = UebersichtsbasisImZeitraum(DB, f.DateFrom, f.DateTo, {f.Restricted, f.AllowedBetriebe});
    auto r = DB.queryRow(
        ledgerErloesAufwandSql(basis, where, false, basis.empty() ? istBedingungTage(betriebsRegelLesen(DB)) : ""), p);
    k.TotalRevenue = r.get<double>(0);
    k.TotalExpenses = r.get<double>(1);
    return k;
  }
  // The account is bound twice ahead of the filter's arguments, because its placeholders stand in
  // the SELECT list.
  db::Params q = {f.AccountID, f.AccountID};
  q.insert(q.end(), p.begin(), p.end());
  auto r = DB.queryRow(
      "SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` = ? THEN b.`amount` ELSE 0 END),0), "
      "COALESCE(SUM(CASE WHEN b.`credit_account_id` = ? THEN b.`amount` ELSE 0 END),0) FROM `bookings` b WHERE " +
          where + " AND " + kLedgerActive,
      q);
  k.TotalRevenue = r.get<double>(0);
  k.TotalExpenses = r.get<double>(1);
  std::string typ;
  if (auto r = DB.queryOpt("SELECT `account_type` FROM `chart_of_accounts` WHERE `id` = ?", {f.AccountID}))
    typ = r->opt<std::string>(0).value_or("");
  k.IsBalanceSheetAccount = typ == "asset" || typ == "liability" || typ == "equity";
  // Revenue and expense accounts have no running balance, so HasCumulative is not set for them.
  if (!k.IsBalanceSheetAccount) return k;
  // A booked opening balance is one of the account's postings already.
  if (auto r = DB.queryOpt("SELECT ba.`name`, CASE WHEN " + anfangssaldoGebuchtSQL("ba") +
                               " THEN 0 ELSE ba.`opening_balance` END, ba.`opening_balance_date` FROM `bank_accounts` ba "
                               "WHERE ba.`chart_account_id` = ? ORDER BY ba.`id` LIMIT 1",
                           {f.AccountID})) {
    k.LinkedBankName = r->opt<std::string>(0);
    k.OpeningBalance = r->opt<double>(1).value_or(0);
    if (!r->at(2).isNull()) k.OpeningBalanceDate = normalizeDate(r->at(2));
  }
  std::string sql =
      "SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` = ? THEN b.`amount` ELSE 0 END),0) - "
      "COALESCE(SUM(CASE WHEN b.`credit_account_id` = ? THEN b.`amount` ELSE 0 END),0) FROM `bookings` b WHERE "
      "(b.`debit_account_id` = ? OR b.`credit_account_id` = ?) AND " +
      std::string(kLedgerActive) + " AND b.`booking_date` <= ?";
  db::Params kumuliert = {f.AccountID, f.AccountID, f.AccountID, f.AccountID, f.DateTo};
  // The opening balance already contains what happened before its date, so earlier bookings are
  // left out of the sum.
  if (k.OpeningBalanceDate && !k.OpeningBalanceDate->empty()) {
    sql += " AND b.`booking_date` >= ?";
    kumuliert.push_back(*k.OpeningBalanceDate);
  }
  // Debit less credit plus the opening balance, so an account with a credit balance comes out
  // negative. The sum follows the account up to the end date and ignores the other filters, such
  // as the text search.
  k.CumulativeBalance = DB.queryRow(sql, kumuliert).get<double>(0) + k.OpeningBalance;
  k.HasCumulative = true;
  return k;
}

// A failure to read is logged and answered like "no such period". Callers treat the empty text as
// nothing to warn about, so the user can go on working, without the notice.
std::string BookingRepository::GemeldeterZeitraum(int64_t betrieb, const std::string& periodDate) const {
  try {
    const auto z = GemeldeterZeitraumAm(DB, betrieb, periodDate);
    return z ? z->Label : "";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Gemeldete UStVA-Zeiträume nicht lesbar: ") + e.what());
    return "";
  }
}

std::string BookingRepository::GemeldeterZeitraumFrage(int64_t betrieb, const std::string& datum) const {
  const std::string z = GemeldeterZeitraum(betrieb, datum);
  // An empty answer means that no confirmation is needed.
  if (z.empty()) return "";
  return "Für " + z +
         " ist die Umsatzsteuer-Voranmeldung bereits abgeschlossen bzw. übermittelt. Der Vorgang ändert diesen "
         "Zeitraum; danach ist eine berichtigte Voranmeldung abzugeben. Trotzdem fortfahren?";
}

std::string BookingRepository::GemeldeterZeitraumFrage(const CreateInput& in) const {
  // The question arises only for a booking of a business that touches VAT, either because VAT is
  // split off or because one of the two accounts is itself a VAT or input VAT account. If the
  // accounts cannot be read, the booking counts as not touching VAT.
  if (in.BetriebID <= 0) return "";
  bool umsatzsteuer = in.EnableVat;
  if (!umsatzsteuer) {
    try {
      umsatzsteuer = !DB.query("SELECT 1 FROM `chart_of_accounts` WHERE `id` IN (?, ?) AND `report_key` IN ('vat', "
                               "'input_vat')",
                               {in.DebitAccountID, in.CreditAccountID})
                          .empty();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Umsatzsteuerkonten der Buchung nicht lesbar: ") + e.what());
    }
  }
  return umsatzsteuer ? GemeldeterZeitraumFrage(in.BetriebID, in.BookingDate) : "";
}

std::string BookingRepository::VoranmeldungBerichtigenHinweis(int64_t bookingID, const std::string& periodDate) const {
  int64_t betrieb = 0;
  double effekt = 0;
  try {
    // The VAT effect is the booking's own VAT amount plus that of its VAT rows. For the three
    // payment types the own amount counts as 0, so a payment without VAT rows brings no notice.
    auto r = DB.queryRow(
        "SELECT b.`betrieb_id`, CASE WHEN b.`source_type` IN ('invoice_payment','self_billing_payment',"
        "'incoming_invoice_payment') THEN 0 ELSE COALESCE(b.`vat_amount`,0) END + (SELECT COALESCE(SUM(c.`amount`),0) "
        "FROM `bookings` c WHERE c.`parent_booking_id` = b.`id` AND c.`is_vat_booking` = 1) FROM `bookings` b WHERE "
        "b.`id` = ?",
        {bookingID});
    if (r.at(0).isNull()) return "";
    betrieb = r.get<int64_t>(0);
    effekt = r.get<double>(1);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Hinweis zur berichtigten Voranmeldung für Buchung " + std::to_string(bookingID) +
                                 " nicht lesbar: " + e.what());
    return "";
  }
  // Without a VAT effect the reversal changes nothing in the return. A date shorter than YYYY-MM
  // names no month that could be looked up.
  if (effekt == 0 || periodDate.size() <= 6) return "";
  const std::string z = GemeldeterZeitraum(betrieb, periodDate);
  if (z.empty()) return "";
  return std::string("Für ") + z +
         " ist die Umsatzsteuer-Voranmeldung bereits abgeschlossen bzw. übermittelt – der Storno ändert diesen "
         "Zeitraum; bitte eine berichtigte Voranmeldung abgeben.";
}

// --- cash book ------------------------------------------------------------------------

std::vector<CashAccount> CashbookRepository::Accounts() const {
  // The money accounts of the payment forms: whatever the cash book lists
  // as a till is guarded as one, and an account the guard does not know
  // (an asset account with "Kasse" in its name, but no mark) is no till.
  std::vector<KontoKurz> konten;
  try {
    konten = Zahlungskonten(DB);
  } catch (const std::exception& e) {
    throw Error(std::string("Kassenkonten konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<CashAccount> out;
  out.reserve(konten.size());
  for (const auto& k : konten) out.push_back({k.ID, k.Nummer, k.Name, k.Geldart == "cash"});
  // Numbers are compared as text, so 10000 comes before 1200. The id settles equal numbers and
  // keeps the order stable.
  std::sort(out.begin(), out.end(), [](const CashAccount& a, const CashAccount& b) {
    return a.AccountNumber != b.AccountNumber ? a.AccountNumber < b.AccountNumber : a.ID < b.ID;
  });
  return out;
}

// Takes the first bank account, by id, that is linked to the ledger account. If its opening
// balance has been posted, the amount is 0 but the date remains, and it still separates the rows
// before it from the rest.
Anfangsbestand CashbookRepository::AnfangsbestandFuer(int64_t accountID) const {
  Anfangsbestand a;
  try {
    auto r = DB.queryOpt("SELECT ba.`name`, CASE WHEN " + anfangssaldoGebuchtSQL("ba") +
                             " THEN 0 ELSE ba.`opening_balance` END, ba.`opening_balance_date` FROM `bank_accounts` ba "
                             "WHERE ba.`chart_account_id` = ? ORDER BY ba.`id` LIMIT 1",
                         {accountID});
    if (!r) return a;
    a.BankName = r->get<std::string>(0);
    a.Betrag = money::RoundN(r->opt<double>(1).value_or(0), 2);
    a.Datum = normalizeDate(r->at(2));
    // An amount of 0 with a date is still an opening balance, since the date alone decides which
    // rows count.
    a.Vorhanden = a.Betrag != 0 || !a.Datum.empty();
  } catch (const std::exception&) {
    // Read as none, every balance of the cash book would be off by it.
    rethrowWrapped("Anfangsbestand des Kontos konnte nicht gelesen werden");
  }
  return a;
}

std::vector<CashbookEntry> CashbookRepository::Entries(int64_t accountID) const {
  // Starts at 0 and without a date, so each row counts towards the balance.
  return EntriesMitAnfangsbestand(accountID, Anfangsbestand{});
}

std::vector<CashbookEntry> CashbookRepository::EntriesMitAnfangsbestand(int64_t accountID, const Anfangsbestand& a,
                                                                        const Betriebsbereich& bereich) const {
  std::vector<CashbookEntry> out;
  db::Rows rows;
  try {
    db::Params p{accountID, accountID};
    const std::string w = bereich.bedingung("`betrieb_id`", p);
    // Oldest first, because the running balance builds up in this order. The id puts bookings of
    // one day into a fixed sequence.
    rows = DB.query(
        "SELECT `id`, `booking_date`, `booking_number`, `description`, `amount`, `debit_account_id` FROM `bookings` WHERE "
        "(`debit_account_id` = ? OR `credit_account_id` = ?) AND COALESCE(`is_cancelled`,0) = 0" + w +
            " ORDER BY `booking_date`, `id`",
        p);
  } catch (const std::exception& e) {
    throw Error(std::string("Kassenbuch-Einträge konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  double laufend = a.Betrag;
  for (const auto& r : rows) {
    CashbookEntry e;
    e.BookingID = r.get<int64_t>(0);
    e.EntryDate = normalizeDate(r.at(1));
    e.BookingNumber = r.get<std::string>(2);
    e.Description = r.get<std::string>(3);
    e.Amount = r.get<double>(4);
    e.IsIncoming = r.get<int64_t>(5) == accountID;
    // Rows from before the opening date are listed but do not move the balance, which already
    // contains them. They get no running balance.
    if (!a.Datum.empty() && e.EntryDate < a.Datum) {
      e.VorAnfangsbestand = true;
    } else {
      laufend += e.IsIncoming ? e.Amount : -e.Amount;
      // Only the displayed value is rounded and the running sum is not, so rounding differences
      // cannot add up. An opening of 100, 50 in and 20 out show 150 and then 130.
      e.RunningBalance = money::RoundN(laufend, 2);
    }
    out.push_back(std::move(e));
  }
  // The balances had to be computed forwards, but the cash book is delivered with the newest row
  // first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Delivers the newest rows of an account with their balances, without loading the whole account as
// EntriesMitAnfangsbestand does. Rows before the opening date go into a list of their own, and
// `limit` applies to each of the two lists.
CashbookSeite CashbookRepository::Seite(int64_t accountID, const Anfangsbestand& a, const Betriebsbereich& bereich,
                                        int64_t limit, const std::string& suche) const {
  CashbookSeite out;
  const bool mitDatum = !a.Datum.empty();
  // "before the opening balance" as SQL; without a date nothing is before.
  auto davor = [&](db::Params& p) {
    if (!mitDatum) return std::string("0 = 1");
    p.push_back(a.Datum);
    return std::string("`booking_date` < ?");
  };
  auto basis = [&](db::Params& p) {
    p.push_back(accountID);
    p.push_back(accountID);
    return "FROM `bookings` WHERE (`debit_account_id` = ? OR `credit_account_id` = ?) AND COALESCE(`is_cancelled`,0) = "
           "0" + bereich.bedingung("`betrieb_id`", p);
  };
  auto treffer = [&](db::Params& p) {
    if (trim(suche).empty()) return std::string();
    ListFilter f;
    f.AccountID = accountID;
    f.Search = suche;
    return " AND t.`id` IN (SELECT b.`id` FROM `bookings` b WHERE " + ledgerJournalWhere(DB, f, p) + ")";
  };
  try {
    db::Params p;
    // Three separate calls, although the text is the same each time, because each occurrence needs
    // its own date argument between those of the account.
    std::string vor1 = davor(p);
    p.push_back(accountID);
    std::string vor2 = davor(p);
    p.push_back(accountID);
    std::string vor3 = davor(p);
    const std::string sql = "SELECT COUNT(*), COALESCE(SUM(CASE WHEN " + vor1 +
                            " THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN `debit_account_id` = ? AND NOT (" + vor2 +
                            ") THEN `amount` ELSE 0 END), 0), COALESCE(SUM(CASE WHEN `debit_account_id` <> ? AND NOT (" +
                            vor3 + ") THEN `amount` ELSE 0 END), 0) ";
    const std::string b = basis(p);
    auto r = DB.queryRow(sql + b, p);
    out.Gesamt = r.get<int64_t>(0);
    out.AnzahlVorher = r.get<int64_t>(1);
    out.Soll = money::RoundN(r.get<double>(2), 2);
    out.Haben = money::RoundN(r.get<double>(3), 2);
    if (!trim(suche).empty()) {
      db::Params q;
      const std::string b2 = basis(q);
      const std::string t = treffer(q);
      // With a search this number becomes that of the hits. The debit and credit sums and the
      // count of earlier rows still describe the whole account.
      out.Gesamt = DB.queryRow("SELECT COUNT(*) FROM (SELECT `id` " + b2 + ") t WHERE 1 = 1" + t, q).get<int64_t>(0);
    }
    const bool gesucht = !trim(suche).empty();
    // Without a search the newest rows are read alone: the balance after
    // the newest is the whole account's, and each older one follows by
    // taking the newer row's amount back. A search leaves gaps between its
    // rows, so their balances come from a running sum over the account.
    double saldo = a.Betrag + out.Soll - out.Haben;
    // First the rows from the opening date on, then those before it. Only the first pass uses up
    // `saldo`.
    for (bool vorher : {false, true}) {
      db::Params q;
      std::string zeilen;
      if (gesucht) {
        // The running sum is formed in the inner query over all rows of the account, and the
        // search is applied outside it. Inside, it would remove rows from the sum and every
        // balance after them would be wrong. The arguments follow the text: date, account, base,
        // date, search, limit.
        std::string v1 = davor(q);
        q.push_back(accountID);
        const std::string b3 = basis(q);
        std::string v2 = davor(q);
        const std::string t = treffer(q);
        zeilen = "SELECT t.`id`, t.`booking_date`, t.`booking_number`, t.`description`, t.`amount`, "
                 "t.`debit_account_id`, t.`laufend` FROM (SELECT `id`, `booking_date`, `booking_number`, "
                 "`description`, `amount`, `debit_account_id`, SUM(CASE WHEN " + v1 +
                 " THEN 0 WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END) OVER (ORDER BY "
                 "`booking_date`, `id` ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS `laufend` " + b3 +
                 ") t WHERE " + (vorher ? v2 : "NOT (" + v2 + ")") + t +
                 " ORDER BY t.`booking_date` DESC, t.`id` DESC LIMIT ?";
      } else {
        const std::string b3 = basis(q);
        std::string v2 = davor(q);
        // The constant 0 fills the place of the running sum, so both statements have the same
        // columns at the same positions.
        zeilen = "SELECT `id`, `booking_date`, `booking_number`, `description`, `amount`, `debit_account_id`, 0 " +
                 b3 + " AND " + (vorher ? v2 : "NOT (" + v2 + ")") + " ORDER BY `booking_date` DESC, `id` DESC LIMIT ?";
      }
      q.push_back(limit);
      for (const auto& row : DB.query(zeilen, q)) {
        CashbookEntry e;
        e.BookingID = row.get<int64_t>(0);
        e.EntryDate = normalizeDate(row.at(1));
        e.BookingNumber = row.get<std::string>(2);
        e.Description = row.get<std::string>(3);
        e.Amount = row.get<double>(4);
        e.IsIncoming = row.get<int64_t>(5) == accountID;
        e.VorAnfangsbestand = vorher;
        // The window sum starts at 0, so the opening balance is added here.
        if (!vorher && gesucht) e.RunningBalance = money::RoundN(a.Betrag + row.get<double>(6), 2);
        if (!vorher && !gesucht) {
          e.RunningBalance = money::RoundN(saldo, 2);
          // Goes back in time by undoing the row just shown. With an opening of 100, 50 in and 20
          // out, the newest row shows 130, the one before it 130 + 20 = 150, and taking back the
          // 50 leads to the opening 100. This holds only while the rows come newest first and
          // without gaps.
          saldo -= e.IsIncoming ? e.Amount : -e.Amount;
        }
        (vorher ? out.Vorher : out.Eintraege).push_back(std::move(e));
      }
    }
  } catch (const std::exception& e) {
    throw Error(std::string("Kassenbuch-Einträge konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  return out;
}

}  // namespace kh::finance

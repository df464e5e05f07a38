/*
 * Reads and maintains cost centres together with what was spent and earned on them in a period.
 * One builder produces the SELECT for the page, the full list and the single record, and one
 * reader turns its rows into objects by column position, so the two must change together. The
 * builder takes whole months from the kept totals and other periods from the postings themselves.
 * Placeholders are bound by position: the builder fills in the parameters of its subquery first,
 * and callers append theirs afterwards. Free functions at the end serve selection lists and the
 * export of a cost centre's postings.
 */
#include "finance/kostenstellen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "db/inliste.h"
#include "finance/buchungssummen.h"
#include "money/money.h"

namespace kh::finance {

// A missing, zero or negative budget gives 0, which also keeps the division defined. 450 spent of
// a budget of 600 gives 75.
double CostCenter::PctUsed() const {
  if (!BudgetAnnual || *BudgetAnnual <= 0) return 0;
  return Spent / *BudgetAnnual * 100;
}

// Overspending is capped for the bar only; PctUsed itself goes on past 100, so 130 % still draws a
// width of 100.
double CostCenter::ProgressBarWidth() const { return std::min(PctUsed(), 100.0); }

std::string CostCenter::ProgressBarClass() const {
  const double p = PctUsed();
  // The 100 % test comes first so that a used-up budget shows as danger even where the warning
  // threshold is 100 or higher. With a threshold of 80, 79.9 is success, 80 is warning and 100 is
  // danger.
  if (p >= 100) return "bg-danger";
  if (p >= double(BudgetWarningPct)) return "bg-warning";
  return "bg-success";
}

namespace {

// The figures of the cost centres over whole months, from the kept totals
// of the live postings: a year costs a few hundred rows, not every posting.
// Business 0 stands for postings of no business, which every user sees.
std::string ccSummen(const Betriebsbereich& bereich, db::Params& p, const std::string& vonMonat,
                     const std::string& bisMonat) {
  // The two months go into p before the business ids because their placeholders come first in the
  // text. A restricted user without any business still gets the rows of business 0.
  p.insert(p.end(), {vonMonat, bisMonat});
  std::string w;
  if (bereich.Restricted) {
    w = " AND (t.`betrieb_id` = 0";
    if (!bereich.IDs.empty()) w += " OR t.`betrieb_id` IN (" + db::inListe(bereich.IDs, p) + ")";
    w += ")";
  }
  // An expense account counts as spent on the debit side and is taken back on the credit side;
  // revenue works the other way round. A cost of 50.00 with 20.00 credited back later leaves 30.00
  // spent. The totals hold cents, hence the division by 100.0, and mark a missing cost centre with
  // 0, which the WHERE clause drops.
  return "SELECT t.`cost_center_id` AS `cc`, SUM(CASE WHEN da.`account_type` = 'expense' THEN t.`amount_cents` WHEN "
         "ca.`account_type` = 'expense' THEN -t.`amount_cents` ELSE 0 END) / 100.0 AS `spent`, SUM(CASE WHEN "
         "ca.`account_type` = 'revenue' THEN t.`amount_cents` WHEN da.`account_type` = 'revenue' THEN -t.`amount_cents` "
         "ELSE 0 END) / 100.0 AS `income` FROM `booking_totals` t JOIN `chart_of_accounts` da ON da.`id` = "
         "t.`debit_account_id` JOIN `chart_of_accounts` ca ON ca.`id` = t.`credit_account_id` WHERE "
         "t.`cost_center_id` <> 0 AND t.`month` >= ? AND t.`month` <= ?" +
         w + " GROUP BY t.`cost_center_id`";
}

// The columns of a cost centre and its figures of the period; the figures
// count live bookings (neither cancelled nor storno nor reversed).
std::string ccSelect(const Betriebsbereich& bereich, db::Params& p, const std::string& from, const std::string& to) {
  // The LEFT JOIN on the figures with COALESCE keeps a cost centre without postings in the result,
  // with zeros. The text ends after the join so that the caller can append its own WHERE and ORDER
  // BY.
  const std::string kopf =
      "SELECT c.`id`, c.`number`, c.`name`, c.`parent_id`, pc.`name` AS `parent_name`, c.`budget_annual`, c.`budget_warning_pct`, "
      "c.`is_active`, COALESCE(f.`spent`, 0), COALESCE(f.`income`, 0) FROM `cost_centers` c "
      "LEFT JOIN `cost_centers` pc ON pc.`id` = c.`parent_id` LEFT JOIN (";
  // Both branches must deliver the same columns in the same order and follow the same sign rules,
  // since ccLesen cannot tell which of them ran.
  if (const auto monate = GanzeMonate(from, to))
    return kopf + ccSummen(bereich, p, monate->first, monate->second) + ") f ON f.`cc` = c.`id`";
  p.insert(p.end(), {from, to});
  // The condition takes p after the two dates are in it, matching its place at the end of the
  // subquery's WHERE clause.
  const std::string w = bereich.bedingung("b.`betrieb_id`", p);
  return "SELECT c.`id`, c.`number`, c.`name`, c.`parent_id`, pc.`name` AS `parent_name`, c.`budget_annual`, c.`budget_warning_pct`, "
         "c.`is_active`, COALESCE(f.`spent`, 0), COALESCE(f.`income`, 0) FROM `cost_centers` c "
         "LEFT JOIN `cost_centers` pc ON pc.`id` = c.`parent_id` LEFT JOIN (SELECT b.`cost_center_id` AS `cc`, "
         "SUM(CASE WHEN da.`account_type` = 'expense' THEN b.`amount` WHEN ca.`account_type` = 'expense' THEN "
         "-b.`amount` ELSE 0 END) AS `spent`, SUM(CASE WHEN ca.`account_type` = 'revenue' THEN b.`amount` WHEN "
         "da.`account_type` = 'revenue' THEN -b.`amount` ELSE 0 END) AS `income` FROM `bookings` b "
         "JOIN `chart_of_accounts` da ON da.`id` = b.`debit_account_id` JOIN `chart_of_accounts` ca ON "
         "ca.`id` = b.`credit_account_id` WHERE b.`cost_center_id` IS NOT NULL AND b.`booking_date` >= ? AND "
         "b.`booking_date` <= ? AND COALESCE(b.`is_cancelled`, 0) = 0 AND COALESCE(b.`is_storno`, 0) = 0 AND "
         "COALESCE(b.`cancel_booking_id`, 0) = 0" +
         w + " GROUP BY b.`cost_center_id`) f ON f.`cc` = c.`id`";
}

// The indexes follow the column order of ccSelect; a column inserted in the middle there shifts
// every later one here. Parent and budget may be NULL and stay optional.
CostCenter ccLesen(const db::Row& r) {
  CostCenter c;
  c.ID = r.get<int64_t>(0);
  c.Number = r.get<std::string>(1);
  c.Name = r.get<std::string>(2);
  c.ParentID = r.opt<int64_t>(3);
  c.ParentName = r.opt<std::string>(4);
  c.BudgetAnnual = r.opt<double>(5);
  c.BudgetWarningPct = r.get<int64_t>(6);
  c.IsActive = r.get<int64_t>(7) != 0;
  c.Spent = money::RoundN(r.get<double>(8), 2);
  c.Income = money::RoundN(r.get<double>(9), 2);
  // Taken from the figures already rounded, so that it agrees with the two amounts shown beside
  // it; negative when more was spent than earned.
  c.Saldo = money::RoundN(c.Income - c.Spent, 2);
  return c;
}

// No parent is stored as NULL, not 0, because TopLevel finds its cost centres by a NULL parent.
db::Value kstNullWenn0(int64_t v) { return v > 0 ? db::Value(v) : db::Value(); }
// A budget of 0 or less is stored as no budget at all; a positive one is rounded to cents.
db::Value kstBudget(double v) { return v > 0 ? db::Value(money::RoundN(v, 2)) : db::Value(); }

}  // namespace

CostCenterPage CostCenterRepository::ListPage(const std::string& from, const std::string& to, int64_t page,
                                              int64_t perPage, const Betriebsbereich& bereich) const {
  CostCenterPage out;
  // A page size of 0 or less falls back to 50, which also keeps the divisor below from being zero.
  out.PerPage = perPage <= 0 ? 50 : perPage;
  try {
    // Counts with the same condition as the page query; if the two differed, the number of pages
    // would not fit the rows.
    out.Total = DB.queryRow("SELECT COUNT(*) FROM `cost_centers` WHERE `is_active` = 1").get<int64_t>(0);
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenstellen zählen fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  // Rounds up: 101 cost centres at 50 per page make 3 pages. The minimum of 1 gives the clamp
  // below a valid range when there are none.
  out.TotalPages = std::max<int64_t>(1, (out.Total + out.PerPage - 1) / out.PerPage);
  // A page out of range is moved to the nearest one, so with 3 pages a request for page 9 shows
  // page 3 and 0 shows page 1.
  out.Page = std::clamp<int64_t>(page, 1, out.TotalPages);
  db::Params p;
  std::string sql = ccSelect(bereich, p, from, to) + " WHERE c.`is_active` = 1 ORDER BY c.`number` LIMIT ? OFFSET ?";
  // Appended only after ccSelect has filled p, since LIMIT and OFFSET are the last placeholders.
  // Page 3 of 50 skips 100 rows.
  p.push_back(out.PerPage);
  p.push_back((out.Page - 1) * out.PerPage);
  try {
    for (const auto& r : DB.query(sql, p)) out.CostCenters.push_back(ccLesen(r));
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenstellen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  return out;
}

// Hands out the statement and its parameters without running it; List executes exactly this pair,
// so a change here changes the list too.
std::pair<std::string, db::Params> CostCenterRepository::ListenAnweisung(const std::string& from, const std::string& to,
                                                                        const Betriebsbereich& bereich) const {
  db::Params p;
  std::string sql = ccSelect(bereich, p, from, to) + " WHERE c.`is_active` = 1 ORDER BY c.`number`";
  return {std::move(sql), std::move(p)};
}

std::vector<CostCenter> CostCenterRepository::List(const std::string& from, const std::string& to,
                                                  const Betriebsbereich& bereich) const {
  const auto [sql, p] = ListenAnweisung(from, to, bereich);
  std::vector<CostCenter> out;
  try {
    for (const auto& r : DB.query(sql, p)) out.push_back(ccLesen(r));
  } catch (const std::exception& e) {
    // The caught exception is passed along as the cause, so the database's own error is not lost
    // behind the message.
    throw Error(std::string("Kostenstellen laden fehlgeschlagen: ") + e.what(), std::current_exception());
  }
  return out;
}

std::vector<CostCenter> CostCenterRepository::BudgetWarnings(const std::string& from, const std::string& to,
                                                            size_t limit, const Betriebsbereich& bereich) const {
  std::vector<CostCenter> out;
  // The budget test is needed beside the percentage: without a budget PctUsed is 0, which would
  // pass a threshold of 0. The elements belong to the temporary list of this loop, so they can be
  // moved out.
  for (auto& c : List(from, to, bereich))
    if (c.BudgetAnnual && *c.BudgetAnnual > 0 && c.PctUsed() >= double(c.BudgetWarningPct)) out.push_back(std::move(c));
  // Highest use first; the stable sort leaves equal percentages in the number order that List
  // delivers. The cut to the limit comes after it, so the most used ones remain.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.PctUsed() > b.PctUsed(); });
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Does not filter on the active flag, so a deactivated cost centre can still be opened by its id.
// An unknown id throws db::NoRows.
CostCenter CostCenterRepository::Get(int64_t id, const std::string& from, const std::string& to,
                                     const Betriebsbereich& bereich) const {
  db::Params p;
  std::string sql = ccSelect(bereich, p, from, to) + " WHERE c.`id` = ?";
  p.push_back(id);
  auto rows = DB.query(sql, p);
  if (rows.empty()) throw db::NoRows();
  return ccLesen(rows[0]);
}

// Proposes the number after the highest purely numeric one, with inactive cost centres included,
// since their numbers are taken as well. It reserves nothing; Create checks again.
std::string CostCenterRepository::NextNumber() const {
  int64_t hoechste = -1;
  size_t laenge = 0;
  for (const auto& r : DB.query("SELECT `number` FROM `cost_centers`")) {
    const std::string n = r.get<std::string>(0);
    // Numbers with letters or signs are left out of the series. The limit of 18 digits keeps
    // std::stoll from overflowing, as 18 nines still fit into 64 bits.
    if (n.empty() || n.size() > 18 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    hoechste = std::max<int64_t>(hoechste, std::stoll(n));
    laenge = std::max(laenge, n.size());
  }
  // No all-digit number, or only zeros: the series starts at 100.
  if (hoechste <= 0) return "100";
  // Padded with zeros to the longest number seen, at least three digits: after 0007 and 0012 comes
  // 0013. A number that outgrows the width is kept whole, so 999 is followed by 1000.
  std::string t = std::to_string(hoechste + 1);
  const size_t ziel = std::max<size_t>(laenge, 3);
  if (t.size() < ziel) t.insert(0, ziel - t.size(), '0');
  return t;
}

// The check for a taken number stands outside the try block, so its Conflict reaches the caller as
// it is and is not wrapped into the general Error below.
int64_t CostCenterRepository::Create(const std::string& number, const std::string& name, int64_t parentID,
                                     int64_t warningPct, double budget) const {
  // A taken number is the user's to correct, not a failure of the database.
  if (DB.queryOpt("SELECT 1 FROM `cost_centers` WHERE `number` = ?", {number}))
    throw Conflict("Kostenstelle konnte nicht angelegt werden: die Nummer " + number + " ist bereits vergeben.");
  try {
    // A new cost centre starts active. A warning threshold of 0 or less becomes 80, the same
    // default Update uses.
    return DB
        .exec("INSERT INTO `cost_centers` (`number`, `name`, `parent_id`, `budget_annual`, `budget_warning_pct`, "
              "`is_active`) VALUES (?, ?, ?, ?, ?, 1)",
              {number, name, kstNullWenn0(parentID), kstBudget(budget), warningPct <= 0 ? int64_t(80) : warningPct})
        .lastInsertId;
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenstelle konnte nicht angelegt werden: ") + e.what(), std::current_exception());
  }
}

// The number is not among the parameters and stays as created. A cost centre named as its own
// parent is stored without a parent, so that it cannot refer to itself.
void CostCenterRepository::Update(int64_t id, const std::string& name, int64_t parentID, int64_t warningPct,
                                  bool active, double budget) const {
  try {
    DB.exec("UPDATE `cost_centers` SET `name` = ?, `parent_id` = ?, `budget_annual` = ?, `budget_warning_pct` = ?, "
            "`is_active` = ? WHERE `id` = ?",
            {name, kstNullWenn0(parentID == id ? 0 : parentID), kstBudget(budget),
             warningPct <= 0 ? int64_t(80) : warningPct, active, id});
  } catch (const std::exception& e) {
    throw Error(std::string("Kostenstelle konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
  }
}

// Offers the active cost centres that have no parent; ohne leaves one out, such as the one being
// edited, which cannot be its own parent.
std::vector<CostCenter> CostCenterRepository::TopLevel(int64_t ohne) const {
  std::vector<CostCenter> out;
  for (const auto& r : DB.query("SELECT `id`, `number`, `name` FROM `cost_centers` WHERE `is_active` = 1 AND "
                                "`parent_id` IS NULL AND `id` <> ? ORDER BY `number`",
                                {ohne})) {
    // Only id, number and name are filled in; budget and figures keep their defaults, so
    // percentages of these objects say nothing.
    CostCenter c;
    c.ID = r.get<int64_t>(0);
    c.Number = r.get<std::string>(1);
    c.Name = r.get<std::string>(2);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<KostenstelleZurWahl> KostenstellenZurWahl(const db::DB& db, bool nurAktive) {
  std::vector<KostenstelleZurWahl> out;
  for (const auto& z : db.query(std::string("SELECT `id`, `number`, `name` FROM `cost_centers`") +
                                (nurAktive ? " WHERE `is_active` = 1" : "") + " ORDER BY `number`"))
    out.push_back({z.get<int64_t>(0), z.get<std::string>(1), z.get<std::string>(2)});
  return out;
}

// An unknown id gives an empty optional, which keeps it apart from a cost centre that was found.
std::optional<std::string> KostenstellenNummer(const db::DB& db, int64_t costCenterID) {
  auto n = db.query("SELECT `number` FROM `cost_centers` WHERE `id` = ?", {costCenterID});
  if (n.empty()) return std::nullopt;
  return n[0].get<std::string>(0);
}

std::vector<KostenstellenBuchung> BuchungenDerKostenstelle(const db::DB& db, int64_t costCenterID,
                                                           const std::string& von, const std::string& bis,
                                                           const Betriebsbereich& bereich) {
  // Dates and id come in the order of their placeholders; the business condition adds its own
  // after them, as it stands last in the WHERE clause.
  db::Params p{von, bis, costCenterID};
  const std::string bedingung = bereich.bedingung("b.`betrieb_id`", p);
  std::vector<KostenstellenBuchung> out;
  // Fetches one row more than allowed, which tells a result exactly at the limit from one beyond
  // it without a separate count. The LEFT JOINs keep a posting whose account is not found, with
  // empty text for its number and type.
  for (const auto& row : db.query(
           "SELECT b.`booking_date`, b.`booking_number`, b.`description`, COALESCE(da.`account_number`, ''), "
           "COALESCE(ca.`account_number`, ''), b.`amount`, COALESCE(b.`source_type`, ''), COALESCE(da.`account_type`, "
           "''), COALESCE(ca.`account_type`, '') FROM `bookings` b LEFT JOIN "
           "`chart_of_accounts` da ON da.`id` = b.`debit_account_id` LEFT JOIN `chart_of_accounts` ca ON ca.`id` = "
           "b.`credit_account_id` WHERE COALESCE(b.`is_cancelled`, 0) = 0 AND b.`booking_date` >= ? AND "
           "b.`booking_date` <= ? AND b.`cost_center_id` = ?" +
               bedingung + " ORDER BY b.`booking_date`, b.`id` LIMIT " + std::to_string(kKostenstelleHoechstens + 1),
           p))
    out.push_back({normalizeDate(row.at(0)), row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3),
                   row.get<std::string>(4), row.get<double>(5), row.get<std::string>(6), row.get<std::string>(7),
                   row.get<std::string>(8)});
  // An export that would be cut off is refused rather than delivered short.
  if (int64_t(out.size()) > kKostenstelleHoechstens)
    throw Error(ErrorKind::Invalid, "die Kostenstelle hat im Zeitraum mehr als " +
                                        std::to_string(kKostenstelleHoechstens) +
                                        " Buchungen - bitte den Zeitraum eingrenzen");
  return out;
}

// Takes the account types of the debit and the credit side. Expense against bank is Ausgabe, bank
// against revenue is Einnahme. Expense against revenue touches both and counts as Umbuchung, as
// does whatever fits neither case, such as an expense account on the credit side against bank.
std::string KostenstellenArt(const std::string& soll, const std::string& haben) {
  if (soll == "expense" && haben != "revenue") return "Ausgabe";
  if (haben == "revenue" && soll != "expense") return "Einnahme";
  return "Umbuchung";
}

}  // namespace kh::finance

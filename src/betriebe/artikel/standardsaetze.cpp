/*
 * Reads and replaces the dated hourly rates and travel costs of a betrieb or a customer group. The
 * four tables share two readers and two writers, which get the table and owner column by name; the
 * repository methods at the end only choose them. A write drops incomplete entries, checks the
 * dates and turns the rest into plain value rows, which `zeilenErsetzen` compares with the stored
 * ones before it deletes and inserts. An open beginning is stored as a fixed early date and read
 * back as empty text, while an open end is NULL throughout.
 */
#include "betriebe/artikel/standardsaetze.h"

#include <cmath>
#include <cstdlib>

#include "common/error.h"
#include "common/strings.h"

namespace kh::betriebe {
namespace {

// Stored in place of an empty beginning, so that date comparisons and sorting always meet a real
// date. `satzSpanne` writes it and `satzDatumAusDB` turns it back into empty text; both must use
// the same value.
const char* const kOhneBeginn = "1900-01-01";

std::string satzDatumAusDB(const db::Row& r, size_t i) {
  if (r.at(i).isNull()) return "";
  std::string s = r.get<std::string>(i).substr(0, 10);
  return s == kOhneBeginn ? "" : s;
}

// The counterpart for the end of a span: NULL stays an empty optional, which means open-ended, and
// no date has a special meaning.
std::optional<std::string> satzDatumAusDBNull(const db::Row& r, size_t i) {
  if (r.at(i).isNull()) return std::nullopt;
  return r.get<std::string>(i).substr(0, 10);
}

void satzDatumPruefen(const std::string& s) { pruefeJahrMonatTag(s); }

// Runs the query or delete; a missing table becomes the migration hint.
template <class F>
auto mitTabellenHinweis(const std::string& tabelle, F&& f) {
  try {
    return f();
  } catch (...) {
    // Always throws, so the function needs no return value after the catch.
    std::rethrow_exception(fehlendeTabelleHinweis(std::current_exception(), tabelle));
  }
}

// Treats blank text as none, so that it is stored as NULL. Other text is handed back as given,
// surrounding spaces included.
std::optional<std::string> satzText(const std::optional<std::string>& s) {
  if (!s || trim(*s).empty()) return std::nullopt;
  return s;
}

// The span a rate holds as stored: an open beginning as the earliest date,
// an open end as NULL; a date that is none names the rate it stands on.
std::pair<db::Value, db::Value> satzSpanne(const std::string& von, const std::optional<std::string>& bis,
                                           const std::string& fehlerText) {
  std::string beginn = trim(von);
  if (beginn.empty()) beginn = kOhneBeginn;
  auto ende = satzText(bis);
  // Both dates are checked while the rows are still being collected. A bad date therefore throws
  // before anything is deleted.
  try {
    satzDatumPruefen(beginn);
    if (ende) satzDatumPruefen(*ende);
  } catch (const std::exception&) {
    rethrowWrapped(fehlerText);
  }
  return {db::Value(beginn), ende ? db::Value(*ende) : db::Value()};
}

// Table and column names cannot be bound as parameters and are joined into the SQL; they come from
// the literals in the repository methods of this file, while the id is bound. The column order of
// the SELECT must match both the indexes below and the field order of `BetriebHourlyRate`, which
// is filled by position. The default rate comes first.
std::vector<BetriebHourlyRate> stundensaetzeLesen(const db::DB& db, const std::string& tabelle,
                                                  const std::string& besitzer, int64_t id) {
  auto rows = mitTabellenHinweis(tabelle, [&] {
    return db.query("SELECT `id`, `" + besitzer + "`, `name`, `hourly_rate`, `is_default`, `sort_order`, "
                    "`valid_from`, `valid_to`, `note` FROM `" + tabelle + "` WHERE `" + besitzer +
                    "` = ? ORDER BY `is_default` DESC, `sort_order`, `name`",
                    {id});
  });
  std::vector<BetriebHourlyRate> out;
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<std::string>(2), r.get<double>(3),
                   r.get<int64_t>(4) != 0, r.get<int64_t>(5), satzDatumAusDB(r, 6), satzDatumAusDBNull(r, 7),
                   r.opt<std::string>(8)});
  return out;
}

// Newest beginning first. Costs with an open beginning hold the early date in the table and so
// sort behind those with a later one; on equal dates the higher id leads.
std::vector<BetriebTravelCost> anfahrtLesen(const db::DB& db, const std::string& tabelle, const std::string& besitzer,
                                            int64_t id) {
  auto rows = mitTabellenHinweis(tabelle, [&] {
    return db.query("SELECT `id`, `" + besitzer + "`, `cost_net`, `valid_from`, `valid_to`, `note` FROM `" + tabelle +
                    "` WHERE `" + besitzer + "` = ? ORDER BY `valid_from` DESC, `id` DESC",
                    {id});
  });
  std::vector<BetriebTravelCost> out;
  for (const auto& r : rows)
    out.push_back({r.get<int64_t>(0), r.get<int64_t>(1), r.get<double>(2), satzDatumAusDB(r, 3),
                   satzDatumAusDBNull(r, 4), r.opt<std::string>(5)});
  return out;
}

// The rows as they would be written, each one a line of its values; a
// list written again unchanged is left alone, so that its rows keep their
// ids and dates.
using Satzzeilen = std::vector<std::vector<db::Value>>;

// Compares position by position, relying on stored rows in id order being in the order they were
// inserted. `spalten` must name the columns in the order of the values in each row of `neu`. Two
// empty lists count as equal.
bool wieGespeichert(db::Tx& tx, const std::string& tabelle, const std::string& besitzer, int64_t id,
                    const std::string& spalten, const Satzzeilen& neu) {
  const auto alt = tx.query("SELECT " + spalten + " FROM `" + tabelle + "` WHERE `" + besitzer +
                                "` = ? ORDER BY `id`",
                            {id});
  if (alt.size() != neu.size()) return false;
  for (size_t i = 0; i < neu.size(); ++i)
    for (size_t k = 0; k < neu[i].size(); ++k) {
      const db::Value& a = alt[i].at(k);
      const db::Value& b = neu[i][k];
      // NULL equals only NULL, so an end date or note that was added or removed is always a
      // change.
      if (a.isNull() != b.isNull()) return false;
      if (a.isNull()) continue;
      const std::string x = a.asString(), y = b.asString();
      if (x == y) continue;
      // numbers as the engine gives them back ("65.1250", "1")
      char* ex = nullptr;
      char* ey = nullptr;
      const double dx = std::strtod(x.c_str(), &ex), dy = std::strtod(y.c_str(), &ey);
      // Reached only when the texts differ. "65.1250" and "65.125" both parse to their end and are
      // the same number, so they pass. For a date strtod stops at the first hyphen, which leads to
      // the check below: stored "2024-05-01 00:00:00" equals "2024-05-01", but with 08:00:00 it
      // would not.
      if (ex == x.c_str() || *ex || ey == y.c_str() || *ey || std::fabs(dx - dy) > 1e-9) {
        // a day written with its time of day by one engine
        if (!(x.size() > 10 && x.substr(0, 10) == y && x.find_first_not_of("0: ", 10) == std::string::npos))
          return false;
      }
    }
  return true;
}

// Writes the rows of a list of rates as the form gave them, in the
// transaction of the save: a list equal to the stored one is left alone, so
// that a save that changed nothing writes nothing. `spalten`: the columns
// after the owner's, as the rows hold them; `fehler`: the refusal of a row
// that cannot be written.
template <typename F>
void zeilenErsetzen(db::Tx& tx, const std::string& tabelle, const std::string& besitzer, int64_t id,
                    const std::string& spalten, const Satzzeilen& zeilen, F&& fehler) {
  // Set from inside the lambda, because the wrapper is there to translate errors of the comparison
  // as well.
  bool gleich = false;
  mitTabellenHinweis(tabelle, [&] { gleich = wieGespeichert(tx, tabelle, besitzer, id, spalten, zeilen); });
  if (gleich) return;
  // A single difference replaces the whole list, and its rows get new ids. For an empty list the
  // inserts below have nothing to do, so this clears the owner's rates.
  mitTabellenHinweis(tabelle, [&] { tx.exec("DELETE FROM `" + tabelle + "` WHERE `" + besitzer + "` = ?", {id}); });
  for (const auto& z : zeilen) {
    try {
      db::Params p = {db::Value(id)};
      p.insert(p.end(), z.begin(), z.end());
      // One mark for the owner and one for each value: an hourly rate with 7 values gets 8. The
      // number of values must match the columns named in `spalten`.
      std::string marken = "?";
      for (size_t k = 0; k < z.size(); ++k) marken += ", ?";
      tx.exec("INSERT INTO `" + tabelle + "` (`" + besitzer + "`, " + spalten + ") VALUES (" + marken + ")", p);
    } catch (const std::exception&) {
      rethrowWrapped(fehler(z));
    }
  }
}

// Prepares the list for storage: nameless entries and those with a rate of zero or less are
// dropped, and at most one default is kept. The work runs in the caller's transaction, which the
// overload below opens for callers that have none.
void ersetzeStundensaetze(db::Tx& tx, const std::string& tabelle, const std::string& besitzer, int64_t id,
                          const std::vector<BetriebHourlyRate>& in) {
  Satzzeilen zeilen;
  bool standard = false;
  int64_t pos = -1;
  for (const auto& e : in) {
    // Counted before the filter, so `sort_order` is the place in the given list and may have gaps:
    // with the middle one of three entries dropped, the others get 0 and 2.
    ++pos;
    std::string name = trim(e.Name);
    if (name.empty() || e.HourlyRate <= 0) continue;
    // The first kept entry marked as default wins and later marks are stored as 0. A dropped entry
    // never gets here and so cannot use up the default.
    bool istStandard = e.IsDefault && !standard;
    standard = standard || istStandard;
    auto [beginn, ende] = satzSpanne(e.ValidFrom, e.ValidTo, "Stundensatz „" + name + "“ konnte nicht gespeichert werden");
    // The order must follow the column list passed to `zeilenErsetzen`, and the name must stay
    // first, since the error text below reads it from `z[0]`.
    zeilen.push_back({db::Value(name), db::Value(e.HourlyRate), db::Value(int64_t(istStandard)), db::Value(pos),
                      beginn, ende, satzText(e.Note) ? db::Value(*satzText(e.Note)) : db::Value()});
  }
  zeilenErsetzen(tx, tabelle, besitzer, id,
                 "`name`, `hourly_rate`, `is_default`, `sort_order`, `valid_from`, `valid_to`, `note`", zeilen,
                 [](const std::vector<db::Value>& z) {
                   return "Stundensatz „" + z[0].asString() + "“ konnte nicht gespeichert werden";
                 });
}

void ersetzeStundensaetze(const db::DB& db, const std::string& tabelle, const std::string& besitzer, int64_t id,
                          const std::vector<BetriebHourlyRate>& in) {
  db.transaction([&](db::Tx& tx) { ersetzeStundensaetze(tx, tabelle, besitzer, id, in); });
}

// Like the hourly rates, but without name, default or position. Entries that cost nothing are
// dropped, so a list made up only of those removes the owner's stored costs.
void ersetzeAnfahrt(db::Tx& tx, const std::string& tabelle, const std::string& besitzer, int64_t id,
                    const std::vector<BetriebTravelCost>& in) {
  Satzzeilen zeilen;
  for (const auto& e : in) {
    if (e.CostNet <= 0) continue;
    auto [beginn, ende] = satzSpanne(e.ValidFrom, e.ValidTo, "Anfahrtspreis konnte nicht gespeichert werden");
    zeilen.push_back({db::Value(e.CostNet), beginn, ende, satzText(e.Note) ? db::Value(*satzText(e.Note)) : db::Value()});
  }
  zeilenErsetzen(tx, tabelle, besitzer, id, "`cost_net`, `valid_from`, `valid_to`, `note`", zeilen,
                 [](const std::vector<db::Value>&) { return std::string("Anfahrtspreis konnte nicht gespeichert werden"); });
}

void ersetzeAnfahrt(const db::DB& db, const std::string& tabelle, const std::string& besitzer, int64_t id,
                    const std::vector<BetriebTravelCost>& in) {
  // Comparison, delete and inserts have to share one transaction, as the list is missing between
  // the delete and the last insert.
  db.transaction([&](db::Tx& tx) { ersetzeAnfahrt(tx, tabelle, besitzer, id, in); });
}

}  // namespace

// Accepts exactly ten characters of the form 2024-02-29 that name a day of the calendar.
bool istJahrMonatTag(const std::string& s) {
  bool ok = s.size() == 10 && s[4] == '-' && s[7] == '-';
  // `ok` is tested before `s[i]`, so a text of another length is never indexed. Once all eight
  // places are known to be digits, the `stoi` calls below cannot fail.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) ok = ok && s[i] >= '0' && s[i] <= '9';
  if (!ok) return false;
  int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 gets 0 days, so no day can pass for it and the table is not read out
  // of bounds.
  int max = (m >= 1 && m <= 12) ? tage[m - 1] : 0;
  // 2024 and 2000 have a 29 February; 1900 does not, being divisible by 100 but not by 400.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
  return d >= 1 && d <= max;
}

// SQLite stores any text in a DATE column, while MariaDB refuses what is no
// date; both refuse it here, so that the text comparisons of the rate
// lookups only ever meet year-month-day.
void pruefeJahrMonatTag(const std::string& s) {
  if (!istJahrMonatTag(s)) throw Error("ungültiges Datum " + quote(s) + " (erwartet Jahr-Monat-Tag)");
}

std::vector<BetriebHourlyRate> BetriebDefaultPriceRepository::HourlyRates(int64_t betriebID) const {
  return stundensaetzeLesen(DB, "betrieb_hourly_rates", "betrieb_id", betriebID);
}
std::vector<BetriebTravelCost> BetriebDefaultPriceRepository::TravelCosts(int64_t betriebID) const {
  return anfahrtLesen(DB, "betrieb_travel_costs", "betrieb_id", betriebID);
}
// Group rates use the same row type as those of a betrieb; its second field then holds the group
// id.
std::vector<BetriebHourlyRate> BetriebDefaultPriceRepository::GroupHourlyRates(int64_t groupID) const {
  return stundensaetzeLesen(DB, "customer_group_hourly_rates", "group_id", groupID);
}
std::vector<BetriebTravelCost> BetriebDefaultPriceRepository::GroupTravelCosts(int64_t groupID) const {
  return anfahrtLesen(DB, "customer_group_travel_costs", "group_id", groupID);
}
// `in` is the complete new list, not an addition: stored rates that it lacks are removed. The
// method opens its own transaction.
void BetriebDefaultPriceRepository::ReplaceHourlyRates(int64_t betriebID,
                                                       const std::vector<BetriebHourlyRate>& in) const {
  ersetzeStundensaetze(DB, "betrieb_hourly_rates", "betrieb_id", betriebID, in);
}
void BetriebDefaultPriceRepository::ReplaceTravelCosts(int64_t betriebID,
                                                       const std::vector<BetriebTravelCost>& in) const {
  ersetzeAnfahrt(DB, "betrieb_travel_costs", "betrieb_id", betriebID, in);
}
void BetriebDefaultPriceRepository::ReplaceGroupHourlyRates(int64_t groupID,
                                                            const std::vector<BetriebHourlyRate>& in) const {
  ersetzeStundensaetze(DB, "customer_group_hourly_rates", "group_id", groupID, in);
}
void BetriebDefaultPriceRepository::ReplaceGroupTravelCosts(int64_t groupID,
                                                            const std::vector<BetriebTravelCost>& in) const {
  ersetzeAnfahrt(DB, "customer_group_travel_costs", "group_id", groupID, in);
}
// For callers already inside a transaction: the group's rates are then kept or undone together
// with whatever else is written through `tx`.
void ReplaceGroupHourlyRatesTx(db::Tx& tx, int64_t groupID, const std::vector<BetriebHourlyRate>& in) {
  ersetzeStundensaetze(tx, "customer_group_hourly_rates", "group_id", groupID, in);
}
void ReplaceGroupTravelCostsTx(db::Tx& tx, int64_t groupID, const std::vector<BetriebTravelCost>& in) {
  ersetzeAnfahrt(tx, "customer_group_travel_costs", "group_id", groupID, in);
}

}  // namespace kh::betriebe

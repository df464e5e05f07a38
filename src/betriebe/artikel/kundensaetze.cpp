/*
 * Keeps the hourly rates and travel costs agreed with a customer as periods with a begin and an
 * optional end, both days included. Hourly rates form one series per customer and name, travel
 * costs a single series per customer. Entering a value from a certain day ends the running period
 * the day before and opens a new one; editing a period refuses an overlap instead. Statements that
 * belong together run in one transaction. Dates are texts in year-month-day order, so comparing
 * the texts compares the days.
 */
#include "betriebe/artikel/kundensaetze.h"

#include "betriebe/artikel/standardsaetze.h"
#include "common/log.h"
#include "common/strings.h"
#include "money/money.h"

namespace kh::betriebe {
namespace {

// SQLite may hold an empty text as an end date, which counts as open; a
// DATE column of MariaDB cannot, and comparing it with '' only warns there.
std::string offenesEnde(const db::Dialect& d) {
  // The bracket stays open on purpose: the caller has to append "`valid_to` >= ?)", which adds the
  // last alternative and closes it. Without the bracket the OR would break out of the AND
  // conditions before it.
  return d == db::kSQLite ? "(`valid_to` IS NULL OR `valid_to` = '' OR " : "(`valid_to` IS NULL OR ";
}

// Used for end dates and notes: an empty text is bound as an empty value, so that a missing end
// does not reach the database as ''.
db::Value kundensatzText(const std::string& s) {
  if (s.empty()) return db::Value();
  return db::Value(s);
}

// Inside a catch block: the current failure with the customer id and a
// text in front.
[[noreturn]] void kundensatzWrapped(int64_t kunde, const std::string& prefix) {
  // An empty prefix passes on the text of the failure alone, for places where an inner block has
  // already put its message in front. The original exception travels along as the cause.
  auto cur = std::current_exception();
  throw KundenSatzFehler(kunde, prefix.empty() ? errorText(cur) : prefix + ": " + errorText(cur), cur);
}

// Returns quietly for a valid date; otherwise the failure goes on with the caller's message in
// front, so the user sees which action did not work.
void kundensatzDatum(const std::string& s, const std::string& meldung) {
  try {
    pruefeJahrMonatTag(s);
  } catch (const std::exception&) {
    rethrowWrapped(meldung);
  }
}

// Both ends are inclusive: a period that starts or ends today is current. An empty begin sorts
// before every date and so counts as long since started; a missing or empty end counts as open.
bool kundensatzAktuell(const std::string& von, const std::optional<std::string>& bis, const std::string& heute) {
  if (von > heute) return false;
  return !(bis && !bis->empty() && *bis < heute);
}

// Takes the default flag from all rates of the customer before giving it to one, so that two rates
// never carry it together. Both statements must run in the caller's transaction: a failure between
// them would otherwise leave the customer without a default. The customer id in the second
// statement keeps a rate of someone else from being marked.
void standardSetzen(db::Session& tx, int64_t kunde, int64_t id) {
  try {
    tx.exec("UPDATE `customer_hourly_rates` SET `is_default` = 0 WHERE `customer_id` = ?", {kunde});
  } catch (const std::exception&) {
    rethrowWrapped("Standard-Stundensatz konnte nicht zurückgesetzt werden");
  }
  try {
    tx.exec("UPDATE `customer_hourly_rates` SET `is_default` = 1 WHERE `id` = ? AND `customer_id` = ?", {id, kunde});
  } catch (const std::exception&) {
    rethrowWrapped("Standard-Stundensatz konnte nicht gesetzt werden");
  }
}

void anfahrtAnlegen(db::Session& tx, int64_t kunde, const std::string& von, const std::string& bis,
                    const std::string& note, double betrag) {
  try {
    // Only open periods that began earlier are ended, on the day before the new one starts: a new
    // begin on the 10th closes the old period on the 9th. The strict comparison keeps a period
    // that starts on the same day from ending before its begin. Periods with a fixed end are not
    // touched.
    tx.exec("UPDATE `customer_travel_costs` SET `valid_to` = ? WHERE `customer_id` = ? AND `valid_to` IS NULL "
            "AND `valid_from` < ?",
            {dayBefore(von), kunde, von});
  } catch (const std::exception&) {
    rethrowWrapped("Vorgänger-Zeitraum konnte nicht begrenzt werden");
  }
  try {
    tx.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`, `valid_to`, `note`) "
            "VALUES (?, ?, ?, ?, ?)",
            {kunde, betrag, von, kundensatzText(bis), kundensatzText(note)});
  } catch (const std::exception&) {
    rethrowWrapped("Anfahrtskosten konnten nicht gespeichert werden");
  }
}

}  // namespace

// --- hourly rates -------------------------------------------------------------

std::vector<CustomerHourlyRate> CustomerHourlyRateRepository::List(int64_t customerID) const {
  db::Rows rows;
  try {
    // The default comes first, then the user's order and the name; within a name the latest begin
    // leads. A rate without a begin is read as 1970-01-01 so that the column is never NULL.
    rows = DB.query("SELECT `id`, `customer_id`, `name`, `hourly_rate`, `is_default`, `sort_order`, "
                    "COALESCE(`valid_from`, '1970-01-01'), `valid_to`, `note` FROM `customer_hourly_rates` "
                    "WHERE `customer_id` = ? ORDER BY `is_default` DESC, `sort_order`, `name`, `valid_from` DESC, "
                    "`id` DESC",
                    {customerID});
  } catch (const std::exception&) {
    rethrowWrapped("Stundensätze konnten nicht geladen werden");
  }
  // Read once, so that all rows are judged by the same day even when the list is built around
  // midnight.
  std::string heute = todayStr();
  std::vector<CustomerHourlyRate> out;
  for (const auto& r : rows) {
    CustomerHourlyRate s;
    s.ID = r.get<int64_t>(0);
    s.CustomerID = r.get<int64_t>(1);
    s.Name = r.get<std::string>(2);
    s.HourlyRate = r.get<double>(3);
    // A NULL in the flag counts as not default, a NULL order as 0.
    s.IsDefault = !r.at(4).isNull() && r.get<int64_t>(4) != 0;
    s.SortOrder = r.at(5).isNull() ? 0 : r.get<int64_t>(5);
    s.ValidFrom = r.get<std::string>(6).substr(0, 10);
    if (s.ValidFrom == kKundensatzOhneBeginn) s.ValidFrom.clear();
    if (auto b = r.opt<std::string>(7)) s.ValidTo = b->substr(0, 10);
    s.Note = r.opt<std::string>(8);
    s.IsCurrent = kundensatzAktuell(s.ValidFrom, s.ValidTo, heute);
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<double> CustomerTravelCostRepository::CostForDate(int64_t customerID, const std::string& date) const {
  // Where several periods cover the day, the one that began last wins, and among equal begins the
  // one entered last. No result means that nothing was agreed for that day, which differs from an
  // agreed cost of 0.
  auto r = DB.queryOpt("SELECT `cost_net` FROM `customer_travel_costs` WHERE `customer_id` = ? AND `valid_from` <= ? "
                       "AND (`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY `valid_from` DESC, `id` DESC LIMIT 1",
                       {customerID, date, date});
  if (!r) return std::nullopt;
  return r->get<double>(0);
}

std::optional<int64_t> CustomerTravelCostRepository::CustomerOf(int64_t id) const {
  auto r = DB.queryOpt("SELECT `customer_id` FROM `customer_travel_costs` WHERE `id` = ?", {id});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

std::optional<int64_t> CustomerHourlyRateRepository::CustomerOf(int64_t rateID) const {
  auto r = DB.queryOpt("SELECT `customer_id` FROM `customer_hourly_rates` WHERE `id` = ?", {rateID});
  if (!r) return std::nullopt;
  return r->get<int64_t>(0);
}

// Answers with a flag and the rate, and the flag has to be looked at first: {true, 0} is an agreed
// rate of zero, {false, 0} means there is none. A missing customer or name, an invalid date and a
// failed query all lead to the second, so a lookup here does not stop the caller's work.
std::pair<bool, double> CustomerHourlyRateRepository::RateForDate(int64_t customerID, const std::string& name,
                                                                  const std::string& date) const {
  if (customerID <= 0 || name.empty()) return {false, 0};
  std::string d = date.empty() ? todayStr() : date;
  if (!istJahrMonatTag(d)) return {false, 0};
  try {
    // A rate without a begin takes part as if it had started on 1970-01-01. The ordering uses the
    // raw column, though, in which NULL comes last, so a dated period that covers the day goes
    // before an undated one.
    auto r = DB.queryOpt("SELECT `hourly_rate` FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ? "
                         "AND COALESCE(`valid_from`, '1970-01-01') <= ? AND " + offenesEnde(DB.dialect()) +
                             "`valid_to` >= ?) ORDER BY `valid_from` DESC, `id` DESC LIMIT 1",
                         {customerID, name, d, d});
    if (!r || r->at(0).isNull()) return {false, 0};
    return {true, r->get<double>(0)};
  } catch (const std::exception& e) {
    // The failure is only logged, since the result cannot tell it apart from a missing rate.
    log::line(log::kWarnung, std::string("Stundensatz des Kunden: ") + e.what());
    return {false, 0};
  }
}

// Changes the amount of the rate that is valid today in place, without opening a new period;
// UpsertForDate is the way to keep the old amount on record. If no rate of that name is valid
// today, a new one is added.
void CustomerHourlyRateRepository::Save(int64_t customerID, const std::string& name, bool makeDefault,
                                        double rate) const {
  if (customerID <= 0) throw Error("kein Kunde angegeben");
  if (name.empty()) throw Error("bitte Bezeichnung und Stundensatz angeben");
  if (rate < 0) throw Error("der Stundensatz darf nicht negativ sein");
  // Rounded once up front, so the update and the insert below store the same amount.
  double satz = money::RoundN(rate, 2);
  std::string heute = todayStr();
  // Amount and default move together or not at all.
  DB.transaction([&](db::Tx& tx) {
    std::optional<db::Row> row;
    try {
      row = tx.queryOpt("SELECT `id` FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ? "
                        "AND COALESCE(`valid_from`, '1970-01-01') <= ? AND " + offenesEnde(tx.dialect()) +
                            "`valid_to` >= ?) ORDER BY `valid_from` DESC, `id` DESC LIMIT 1",
                        {customerID, name, heute, heute});
    } catch (const std::exception&) {
      rethrowWrapped("Stundensatz konnte nicht geprüft werden");
    }
    int64_t id = 0;
    // Either branch leaves the id of the written rate in `id`, which the default step at the end
    // needs.
    if (row) {
      id = row->get<int64_t>(0);
      try {
        tx.exec("UPDATE `customer_hourly_rates` SET `hourly_rate` = ? WHERE `id` = ?", {satz, id});
      } catch (const std::exception&) {
        rethrowWrapped("Stundensatz konnte nicht aktualisiert werden");
      }
    } else {
      try {
        // Inserted without the default flag; whether it becomes the default is decided below,
        // after counting.
        id = tx.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `is_default`) "
                     "VALUES (?, ?, ?, 0)",
                     {customerID, name, satz})
                 .lastInsertId;
      } catch (const std::exception&) {
        rethrowWrapped("Stundensatz konnte nicht gespeichert werden");
      }
    }
    int64_t standard = 0;
    try {
      // Counted within the same transaction and after the write. When the customer has no default
      // yet, the rate just saved becomes it even if `makeDefault` is false, so the first rate of a
      // customer always ends up as the default.
      standard = tx.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `customer_id` = ? AND "
                             "`is_default` = 1",
                             {customerID})
                     .get<int64_t>(0);
    } catch (const std::exception&) {
      rethrowWrapped("Standard-Status konnte nicht geprüft werden");
    }
    if (makeDefault || standard == 0) standardSetzen(tx, customerID, id);
  });
}

// Sets the rate of a series from a given day on; an empty date means today. A period that already
// begins on that day is corrected in place, otherwise the one running on that day is ended and a
// new open one follows it.
void CustomerHourlyRateRepository::UpsertForDate(int64_t customerID, const std::string& name,
                                                 const std::string& date, const std::string& note,
                                                 double rate) const {
  if (customerID <= 0) throw Error("kein Kunde angegeben");
  if (name.empty()) throw Error("bitte eine Bezeichnung angeben");
  if (rate < 0) throw Error("der Stundensatz darf nicht negativ sein");
  std::string d = date.empty() ? todayStr() : date;
  // Checked before the transaction starts, because the date is also used to work out the day
  // before.
  kundensatzDatum(d, "Stundensatz konnte nicht gespeichert werden");
  double satz = money::RoundN(rate, 2);
  // Closing the running period and opening the next one go together: a
  // failure leaves the series as it was.
  DB.transaction([&](db::Tx& tx) {
    std::optional<db::Row> row;
    try {
      // Looks for a period with exactly this begin, not for one that merely covers the day.
      // Entering the same day twice therefore corrects the first entry instead of leaving two
      // periods with the same begin.
      row = tx.queryOpt("SELECT `id` FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ? AND "
                        "COALESCE(`valid_from`, '1970-01-01') = ? ORDER BY `id` DESC LIMIT 1",
                        {customerID, name, d});
    } catch (const std::exception&) {
      rethrowWrapped("Stundensatz konnte nicht geprüft werden");
    }
    if (row) {
      try {
        tx.exec("UPDATE `customer_hourly_rates` SET `hourly_rate` = ?, `note` = ? WHERE `id` = ?",
                {satz, kundensatzText(note), row->get<int64_t>(0)});
      } catch (const std::exception&) {
        rethrowWrapped("Stundensatz konnte nicht aktualisiert werden");
      }
      // Leaves only the lambda. The begin and end of the period stay as they were, so neighbouring
      // periods need no change.
      return;
    }
    try {
      // Ends the period that runs on day `d`: with a new begin on the 10th it closes on the 9th.
      // Periods that were already over before `d` keep their end, and the strict comparison on the
      // begin ensures that the new end is not before it.
      tx.exec("UPDATE `customer_hourly_rates` SET `valid_to` = ? WHERE `customer_id` = ? AND `name` = ? AND "
              "`valid_from` < ? AND " + offenesEnde(tx.dialect()) + "`valid_to` >= ?)",
              {dayBefore(d), customerID, name, d, d});
    } catch (const std::exception&) {
      rethrowWrapped("vorheriger Stundensatz konnte nicht beendet werden");
    }
    int64_t reihe = 0, standard = 0;
    try {
      // The new period inherits position and default flag from the latest one of the same name, so
      // that a changed price does not move the rate in the list or cost it its role as default.
      // This is read before the INSERT, or the new row would find itself.
      if (auto l = tx.queryOpt("SELECT COALESCE(`sort_order`, 0), COALESCE(`is_default`, 0) FROM "
                               "`customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ? "
                               "ORDER BY `valid_from` DESC, `id` DESC LIMIT 1",
                               {customerID, name})) {
        reihe = l->get<int64_t>(0);
        standard = l->get<int64_t>(1);
      }
    } catch (const std::exception& ex) {
      // Position and flag are not worth losing the new price over: a failure here is logged, and
      // the rate goes in with order 0 and without the flag.
      log::line(log::kWarnung, "Reihenfolge des bisherigen Stundensatzes von Kunde " + std::to_string(customerID) + " nicht lesbar, der neue steht vorn: " + ex.what());
      reihe = standard = 0;
    }
    int64_t id = 0;
    try {
      id = tx.exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `is_default`, "
                   "`sort_order`, `valid_from`, `valid_to`, `note`) VALUES (?, ?, ?, ?, ?, ?, NULL, ?)",
                   {customerID, name, satz, standard != 0 ? 1 : 0, reihe, d, kundensatzText(note)})
               .lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Stundensatz konnte nicht gespeichert werden");
    }
    // The row was already inserted as default, but the earlier period still carries the flag as
    // well; this takes it away there.
    if (standard != 0) standardSetzen(tx, customerID, id);
  });
}

void CustomerHourlyRateRepository::SetDefault(int64_t customerID, int64_t rateID) const {
  if (customerID <= 0 || rateID <= 0) throw Error("ungültige Angaben");
  // Runs both steps of the switch in one transaction, which standardSetzen relies on but does not
  // open itself.
  DB.transaction([&](db::Tx& tx) { standardSetzen(tx, customerID, rateID); });
}

int64_t CustomerHourlyRateRepository::Delete(int64_t rateID) const {
  // The customer has to be read before the row is gone: it is the return value and also goes into
  // the error if the DELETE fails. Customer 0 in the first error means that none could be
  // determined.
  int64_t kunde = 0;
  try {
    kunde = DB.queryRow("SELECT `customer_id` FROM `customer_hourly_rates` WHERE `id` = ?", {rateID}).get<int64_t>(0);
  } catch (const std::exception&) {
    throw KundenSatzFehler(0, "Stundensatz nicht gefunden");
  }
  try {
    DB.exec("DELETE FROM `customer_hourly_rates` WHERE `id` = ?", {rateID});
  } catch (const std::exception&) {
    kundensatzWrapped(kunde, "Stundensatz konnte nicht gelöscht werden");
  }
  return kunde;
}

// Edits one period of a series. Stored values are read first, then the input is checked step by
// step, and only then is something written, so a refused edit changes nothing. Once the rate has
// been found, the errors carry its customer, and the same id is returned on success.
int64_t CustomerHourlyRateRepository::Update(int64_t rateID, const std::string& name, double rate,
                                             const std::string& from, const std::string& to,
                                             const std::string& note, bool makeDefault) const {
  int64_t kunde = 0;
  std::string alterName, alterBeginn;
  try {
    auto r = DB.queryRow("SELECT `customer_id`, `name`, COALESCE(`valid_from`, '1970-01-01') FROM "
                         "`customer_hourly_rates` WHERE `id` = ?",
                         {rateID});
    kunde = r.get<int64_t>(0);
    alterName = r.get<std::string>(1);
    alterBeginn = r.get<std::string>(2).substr(0, 10);
  } catch (const std::exception&) {
    throw KundenSatzFehler(0, "Stundensatz nicht gefunden");
  }
  if (name.empty()) throw KundenSatzFehler(kunde, "bitte eine Bezeichnung angeben");
  if (rate < 0) throw KundenSatzFehler(kunde, "der Stundensatz darf nicht negativ sein");
  // An empty `from` keeps the stored begin; for a rate without one that is 1970-01-01, which is
  // then written as its begin. An empty `to` makes the period open.
  std::string von = from.empty() ? alterBeginn : from.substr(0, 10);
  std::string bis = to.substr(0, 10);
  // Equal dates pass, which gives a period of a single day.
  if (!bis.empty() && bis < von) throw KundenSatzFehler(kunde, "„Gültig bis“ liegt vor „Gültig ab“");
  try {
    kundensatzDatum(von, "Stundensatz konnte nicht gespeichert werden");
    if (!bis.empty()) kundensatzDatum(bis, "Stundensatz konnte nicht gespeichert werden");
  } catch (const std::exception&) {
    // The inner call has already put the message in front; this one adds only the customer id,
    // hence the empty prefix.
    kundensatzWrapped(kunde, "");
  }
  int64_t n = 0;
  // A rename applies to the whole series, so the new name must not be in use with this customer:
  // two series would otherwise merge and their periods could overlap.
  if (name != alterName) {
    try {
      n = DB.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ?",
                      {kunde, name})
              .get<int64_t>(0);
    } catch (const std::exception&) {
      kundensatzWrapped(kunde, "");
    }
    if (n > 0) throw KundenSatzFehler(kunde, "die Bezeichnung „" + name + "“ gibt es bei diesem Kunden bereits");
  }
  try {
    // Two periods overlap when each begins no later than the other ends. For an edit to the 10th
    // to 20th, another period starting on the 20th clashes and one starting on the 21st does not.
    // An open end is compared as 9999-12-31. The search uses the old name because the other
    // periods still carry it at this point, and it leaves out the edited row, which would always
    // clash with itself.
    n = DB.queryRow("SELECT COUNT(*) FROM `customer_hourly_rates` WHERE `customer_id` = ? AND `name` = ? AND "
                    "`id` <> ? AND COALESCE(`valid_from`, '1970-01-01') <= ? AND " + offenesEnde(DB.dialect()) +
                        "`valid_to` >= ?)",
                    {kunde, alterName, rateID, bis.empty() ? std::string("9999-12-31") : bis, von})
            .get<int64_t>(0);
  } catch (const std::exception&) {
    kundensatzWrapped(kunde, "");
  }
  if (n > 0)
    throw KundenSatzFehler(kunde, "der Zeitraum überschneidet sich mit einem anderen Zeitraum von „" + alterName + "“");
  try {
    // The new values and the rename belong together: if the rename fails, the period keeps its
    // former values too.
    DB.transaction([&](db::Tx& tx) {
      try {
        tx.exec("UPDATE `customer_hourly_rates` SET `hourly_rate` = ?, `valid_from` = ?, `valid_to` = ?, `note` = ? "
                "WHERE `id` = ?",
                {money::RoundN(rate, 2), von, kundensatzText(bis), kundensatzText(note), rateID});
      } catch (const std::exception&) {
        rethrowWrapped("Stundensatz konnte nicht gespeichert werden");
      }
      if (name != alterName) {
        try {
          // Renames all periods of the series, including the one just edited, so that the history
          // stays under one name.
          tx.exec("UPDATE `customer_hourly_rates` SET `name` = ? WHERE `customer_id` = ? AND `name` = ?",
                  {name, kunde, alterName});
        } catch (const std::exception&) {
          rethrowWrapped("Bezeichnung konnte nicht geändert werden");
        }
      }
    });
    // SetDefault opens a transaction of its own and therefore runs after the one above has ended,
    // not inside it.
    if (makeDefault) SetDefault(kunde, rateID);
  } catch (const std::exception&) {
    kundensatzWrapped(kunde, "");
  }
  return kunde;
}

// --- travel costs ---------------------------------------------------------------

std::vector<CustomerTravelCost> CustomerTravelCostRepository::List(int64_t customerID) const {
  db::Rows rows;
  try {
    rows = DB.query("SELECT `id`, `customer_id`, `cost_net`, `valid_from`, `valid_to`, `note` FROM "
                    "`customer_travel_costs` WHERE `customer_id` = ? ORDER BY `valid_from` DESC, `id` DESC",
                    {customerID});
  } catch (const std::exception&) {
    rethrowWrapped("Anfahrtskosten konnten nicht geladen werden");
  }
  std::string heute = todayStr();
  std::vector<CustomerTravelCost> out;
  for (const auto& r : rows) {
    CustomerTravelCost c;
    c.ID = r.get<int64_t>(0);
    c.CustomerID = r.get<int64_t>(1);
    c.CostNet = r.get<double>(2);
    c.ValidFrom = r.get<std::string>(3).substr(0, 10);
    std::string bis = r.get<std::string>(4).substr(0, 10);
    // ValidTo is set only for a real end date, so an open period shows up as a missing value and
    // not as an empty text.
    if (!bis.empty()) c.ValidTo = bis;
    c.Note = r.opt<std::string>(5);
    c.IsCurrent = kundensatzAktuell(c.ValidFrom, c.ValidTo, heute);
    out.push_back(std::move(c));
  }
  return out;
}

// Adds a period without looking for an existing one with the same begin; an empty `from` means
// today. Dates are checked before the transaction, so that invalid input does not touch the
// running period.
void CustomerTravelCostRepository::Save(int64_t customerID, const std::string& from, const std::string& to,
                                        const std::string& note, double amount) const {
  if (customerID <= 0) throw Error("kein Kunde angegeben");
  std::string von = from.empty() ? todayStr() : from;
  kundensatzDatum(von, "Anfahrtskosten konnten nicht gespeichert werden");
  if (!to.empty()) kundensatzDatum(to, "Anfahrtskosten konnten nicht gespeichert werden");
  DB.transaction([&](db::Tx& tx) { anfahrtAnlegen(tx, customerID, von, to, note, amount); });
}

// Sets the travel costs from a given day on. Unlike Save it corrects a period that already begins
// on that day, and a new period it adds has no end.
void CustomerTravelCostRepository::UpsertForDate(int64_t customerID, const std::string& date,
                                                 const std::string& note, double amount) const {
  if (customerID <= 0) throw Error("kein Kunde angegeben");
  std::string d = date.empty() ? todayStr() : date;
  kundensatzDatum(d, "Anfahrtskosten konnten nicht gespeichert werden");
  DB.transaction([&](db::Tx& tx) {
    std::optional<db::Row> row;
    try {
      // Save can leave several periods with the same begin; the one entered last is then
      // corrected, which is also the one CostForDate prefers.
      row = tx.queryOpt("SELECT `id` FROM `customer_travel_costs` WHERE `customer_id` = ? AND `valid_from` = ? "
                        "ORDER BY `id` DESC LIMIT 1",
                        {customerID, d});
    } catch (const std::exception&) {
      rethrowWrapped("Anfahrtskosten konnten nicht geprüft werden");
    }
    // Hands over to the shared insert, which first ends the open predecessor; the `return` skips
    // the update below.
    if (!row) return anfahrtAnlegen(tx, customerID, d, "", note, amount);
    try {
      tx.exec("UPDATE `customer_travel_costs` SET `cost_net` = ?, `note` = ? WHERE `id` = ?",
              {amount, kundensatzText(note), row->get<int64_t>(0)});
    } catch (const std::exception&) {
      rethrowWrapped("Anfahrtskosten konnten nicht aktualisiert werden");
    }
  });
}

int64_t CustomerTravelCostRepository::Delete(int64_t id) const {
  std::optional<db::Row> r;
  try {
    r = DB.queryOpt("SELECT `customer_id` FROM `customer_travel_costs` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    kundensatzWrapped(0, "");
  }
  // An unknown id is no failure here: the result 0 tells the caller that nothing was deleted.
  // Deleting an hourly rate throws in that case.
  if (!r) return 0;
  int64_t kunde = r->get<int64_t>(0);
  try {
    DB.exec("DELETE FROM `customer_travel_costs` WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    kundensatzWrapped(0, "Anfahrtskosten-Zeitraum konnte nicht gelöscht werden");
  }
  return kunde;
}

// Edits one period and follows the same order as the update of an hourly rate: read, check, write.
// There is no name to compare, since a customer has just one series of travel costs.
int64_t CustomerTravelCostRepository::Update(int64_t id, double amount, const std::string& from,
                                             const std::string& to, const std::string& note) const {
  int64_t kunde = 0;
  std::string alterBeginn;
  try {
    auto r = DB.queryRow("SELECT `customer_id`, `valid_from` FROM `customer_travel_costs` WHERE `id` = ?", {id});
    kunde = r.get<int64_t>(0);
    alterBeginn = r.get<std::string>(1).substr(0, 10);
  } catch (const std::exception&) {
    throw KundenSatzFehler(0, "Anfahrtskosten-Zeitraum nicht gefunden");
  }
  if (amount < 0) throw KundenSatzFehler(kunde, "der Anfahrtspreis darf nicht negativ sein");
  // An empty `from` keeps the stored begin, an empty `to` leaves the period open.
  std::string von = from.empty() ? alterBeginn : from.substr(0, 10);
  std::string bis = to.substr(0, 10);
  if (!bis.empty() && bis < von) throw KundenSatzFehler(kunde, "„Gültig bis“ liegt vor „Gültig ab“");
  try {
    kundensatzDatum(von, "Anfahrtskosten konnten nicht gespeichert werden");
    if (!bis.empty()) kundensatzDatum(bis, "Anfahrtskosten konnten nicht gespeichert werden");
  } catch (const std::exception&) {
    kundensatzWrapped(kunde, "");
  }
  int64_t n = 0;
  try {
    // Compares with every other period of the customer; sharing a single day is already an
    // overlap. Neighbouring periods are not shortened to make room as they are when a new one is
    // added: the edit is refused.
    n = DB.queryRow("SELECT COUNT(*) FROM `customer_travel_costs` WHERE `customer_id` = ? AND `id` <> ? AND "
                    "`valid_from` <= ? AND (`valid_to` IS NULL OR `valid_to` >= ?)",
                    {kunde, id, bis.empty() ? std::string("9999-12-31") : bis, von})
            .get<int64_t>(0);
  } catch (const std::exception&) {
    kundensatzWrapped(kunde, "");
  }
  if (n > 0) throw KundenSatzFehler(kunde, "der Zeitraum überschneidet sich mit einem anderen Anfahrtskosten-Zeitraum");
  try {
    // A single statement, so no transaction is needed to keep the four values together.
    DB.exec("UPDATE `customer_travel_costs` SET `cost_net` = ?, `valid_from` = ?, `valid_to` = ?, `note` = ? "
            "WHERE `id` = ?",
            {money::RoundN(amount, 2), von, kundensatzText(bis), kundensatzText(note), id});
  } catch (const std::exception&) {
    kundensatzWrapped(kunde, "Anfahrtskosten konnten nicht gespeichert werden");
  }
  return kunde;
}

}  // namespace kh::betriebe

// The dated rate helpers and the resolution of hourly rates and travel costs
// over customer, customer group and business.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <unordered_set>

#include "betriebe/artikel/standardsaetze.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/kept.h"
#include "settings/vat.h"

namespace kh::betriebe {
namespace {

// Only a blank text is replaced by today; a filled one is passed on as it is, without a check of
// its form.
std::string aufloesDatum(const std::string& date) { return trim(date).empty() ? todayStr() : date; }

// An empty text in an end date counts as open; only SQLite can hold one.
std::string aufloesOffenesEnde(const db::DB& db) {
  // The bracket stays open on purpose: the caller appends the comparison of `valid_to` with the
  // day and closes it.
  return db.isSQLite() ? "(`valid_to` IS NULL OR `valid_to` = '' OR " : "(`valid_to` IS NULL OR ";
}

// The key serves only for comparing, the displayed name keeps its case: " Meisterstunde " and
// "MEISTERSTUNDE" both give "meisterstunde". A blank name gives an empty key.
std::string satzSchluessel(const std::string& name) {
  std::string k = trim(name);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return k;
}

// The latest-starting travel period of one owner that applies on the date.
// Q is the handle or an open transaction.
template <class Q>
std::optional<double> anfahrtAm(Q& db, const std::string& tabelle, const std::string& spalte, int64_t owner,
                                const std::string& date) {
  try {
    // Table and column are joined into the text because a placeholder can stand only for a value,
    // so they must be fixed names. Of overlapping periods the latest start wins, and the higher id
    // among equal starts.
    std::optional<db::Row> r = db.queryOpt("SELECT `cost_net` FROM `" + tabelle + "` WHERE `" + spalte +
                             "` = ? AND `valid_from` <= ? AND (`valid_to` IS NULL OR `valid_to` >= ?) "
                             "ORDER BY `valid_from` DESC, `id` DESC LIMIT 1",
                         {owner, date, date});
    // Only the one row picked above is looked at: if its amount is NULL the result is none, even
    // when an earlier period has an amount.
    if (!r || r->at(0).isNull()) return std::nullopt;
    return r->get<double>(0);
  } catch (const std::exception&) {
    // An unread travel cost must not fall through to the next source's.
    rethrowWrapped("Anfahrtskosten konnten nicht gelesen werden");
  }
}

template <class Q>
std::optional<int64_t> kundenGruppe(Q& db, int64_t customerID) {
  try {
    std::optional<db::Row> r = db.queryOpt("SELECT `customer_group_id` FROM `customers` WHERE `id` = ?", {customerID});
    if (!r || r->at(0).isNull()) return std::nullopt;
    int64_t g = r->get<int64_t>(0);
    // A stored group of 0 or less means no group, the same as NULL or an unknown customer.
    if (g <= 0) return std::nullopt;
    return g;
  } catch (const std::exception&) {
    // Without the group the business's prices would be taken for the customer's.
    rethrowWrapped("Kundengruppe konnte nicht gelesen werden");
  }
}

}  // namespace

std::string todayStr() { return settings::heute(); }

std::string dayBefore(const std::string& date) {
  // The check comes first because the fixed positions below and std::stoi rely on four, two and
  // two digits.
  if (!istJahrMonatTag(date)) return date;
  using namespace std::chrono;
  year_month_day d{year{std::stoi(date.substr(0, 4))}, month{unsigned(std::stoi(date.substr(5, 2)))},
                   day{unsigned(std::stoi(date.substr(8, 2)))}};
  // Going through sys_days lets the calendar carry over months and years: 2026-03-01 gives
  // 2026-02-28, and 2026-01-01 gives 2025-12-31.
  year_month_day v{sys_days{d} - days{1}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(v.year()), unsigned(v.month()), unsigned(v.day()));
  return buf;
}

std::string datumAusDB(const db::Value& v) {
  std::string s;
  // Ten characters are the date part, so "2026-03-01 00:00:00" becomes "2026-03-01". A value that
  // is neither text nor blob, such as NULL, leaves the text empty.
  if (const auto* t = std::get_if<std::string>(&v.storage())) s = t->substr(0, 10);
  else if (const auto* b = std::get_if<db::Blob>(&v.storage())) s = std::string(b->begin(), b->begin() + std::min<size_t>(b->size(), 10));
  return s == "1900-01-01" ? "" : s;
}

std::optional<std::string> datumAusDBNull(const db::Value& v) {
  std::string s = datumAusDB(v);
  // Because datumAusDB turns 1900-01-01 into an empty text, that day also comes out as absent
  // here.
  if (s.empty()) return std::nullopt;
  return s;
}

std::exception_ptr fehlendeTabelleHinweis(const std::exception_ptr& err, const std::string& tabelle) {
  if (!err) return nullptr;
  std::string t = errorText(err);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  // SQLite reports "no such table", MariaDB "doesn't exist". The text was lowered above, so the
  // patterns must be written in lower case to match.
  if (t.find("no such table") == std::string::npos && t.find("doesn't exist") == std::string::npos &&
      t.find("does not exist") == std::string::npos)
    return err;
  return std::make_exception_ptr(Error(
      "die Tabelle " + quote(tabelle) +
      " fehlt in der Datenbank. Bitte einmalig die Migration Schema-Aktualisierung nachholen: kontorbuchhaus "
      "-config <datei> -migrate - die Anwendung ändert das Schema bewusst nicht selbst"));
}

std::vector<BetriebHourlyRate> BetriebDefaultPriceRepository::saetzeAus(const std::string& tabelle,
                                                                        const std::string& spalte, int64_t ownerID,
                                                                        const std::string& date) const {
  std::vector<BetriebHourlyRate> out;
  // An id of 0 or less stands for no owner and costs no query; ResolveHourlyRates relies on this
  // for a missing business.
  if (ownerID <= 0) return out;
  std::string d = aufloesDatum(date);
  db::Rows rows;
  try {
    // Default rows come first, then the sort order. The order matters beyond display, since the
    // first of several rows with one name wins in ResolveHourlyRates.
    rows = DB.query("SELECT `id`, `name`, `hourly_rate`, COALESCE(`is_default`, 0) FROM `" + tabelle + "` WHERE `" +
                        spalte + "` = ? AND `valid_from` <= ? AND " + aufloesOffenesEnde(DB) +
                        "`valid_to` >= ?) ORDER BY `is_default` DESC, `sort_order`, `id`",
                    {ownerID, d, d});
  } catch (const std::exception& e) {
    // The offered rates go on without this source, as the customer's own do.
    log::line(log::kFehler, "Stundensätze aus " + tabelle + ": " + e.what());
    return out;
  }
  for (const auto& r : rows) {
    BetriebHourlyRate s;
    s.ID = r.get<int64_t>(0);
    // Holds the owner asked for, which is the group's id when the group table is read.
    s.BetriebID = ownerID;
    s.Name = r.get<std::string>(1);
    s.HourlyRate = r.get<double>(2);
    s.IsDefault = r.get<int64_t>(3) != 0;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<AufgeloesterSatz> BetriebDefaultPriceRepository::ResolveHourlyRates(int64_t customerID,
                                                                                int64_t betriebID,
                                                                                const std::string& date) const {
  // Resolved once for all levels, so a call running over midnight cannot mix two days.
  std::string d = aufloesDatum(date);
  std::vector<AufgeloesterSatz> out;
  std::unordered_set<std::string> gesehen;
  // Takes a rate only if its name was not offered before, so the order of the calls is the
  // ranking. With "Geselle" at 60 from the customer and "geselle " at 50 from the business, only
  // the 60 stays, labelled "Kunde".
  auto anbieten = [&](const std::string& name, int64_t id, bool standard, double satz, const char* quelle) {
    std::string k = satzSchluessel(name);
    // The insert both tests and records the name: its second value is false when the key was
    // already there.
    if (k.empty() || !gesehen.insert(k).second) return;
    out.push_back({id, trim(name), satz, standard, quelle});
  };
  if (customerID > 0) {
    try {
      auto rows = DB.query(
          "SELECT `id`, `name`, `hourly_rate`, COALESCE(`is_default`, 0) FROM `customer_hourly_rates` "
          "WHERE `customer_id` = ? AND COALESCE(`valid_from`, '1970-01-01') <= ? AND " + aufloesOffenesEnde(DB) +
              "`valid_to` >= ?) ORDER BY `is_default` DESC, `sort_order`, `id`",
          {customerID, d, d});
      for (const auto& r : rows) {
        anbieten(r.get<std::string>(1), r.get<int64_t>(0), r.get<int64_t>(3) != 0, r.get<double>(2), "Kunde");
      }
    } catch (const std::exception& e) {
      // Rates offered before the failure stay in the result, and the lower levels are still asked.
      log::line(log::kFehler, std::string("Stundensätze des Kunden: ") + e.what());
    }
    // This stands outside the try above: a group that cannot be read ends the whole call with an
    // exception, while rates that cannot be read are only logged.
    if (auto g = kundenGruppe(DB, customerID))
      for (const auto& s : saetzeAus("customer_group_hourly_rates", "group_id", *g, d))
        anbieten(s.Name, s.ID, s.IsDefault, s.HourlyRate, "Kundengruppe");
  }
  // Must stay last, so that the business fills in only names that neither the customer nor its
  // group has.
  for (const auto& s : saetzeAus("betrieb_hourly_rates", "betrieb_id", betriebID, d))
    anbieten(s.Name, s.ID, s.IsDefault, s.HourlyRate, "Betriebsvorgabe");
  return out;
}

// The travel cost by rank in one statement: the customer's own, the
// customer group's, the business's default, each the one valid on the day
// (the latest begun, the newest of one day). A cost without an amount
// counts as none, as a missing one.
template <class Q>
std::tuple<std::string, bool, double> anfahrtNachRangfolge(Q& q, int64_t customerID, int64_t betriebID,
                                                           const std::string& d) {
  if (customerID <= 0 && betriebID <= 0) return {"", false, 0.0};
  // Closes the subselect it is appended to and brings two placeholders for the day. With the
  // owner's id before it, each of the three subselects takes three values, nine in all, in the
  // order id, day, day.
  const std::string gueltig =
      "t.`valid_from` <= ? AND (t.`valid_to` IS NULL OR t.`valid_to` >= ?) ORDER BY t.`valid_from` DESC, t.`id` DESC "
      "LIMIT 1)";
  std::optional<db::Row> r;
  try {
    // Master data of the customer, its group and the business: kept between
    // requests while none of them changed (every draft's page asks it).
    const db::Rows z = db::behalteneZeilen(
        q, daten::kStammdaten | daten::kBetriebe,
        "SELECT (SELECT t.`cost_net` FROM `customer_travel_costs` t WHERE t.`customer_id` = ? AND " + gueltig +
            ", (SELECT t.`cost_net` FROM `customer_group_travel_costs` t JOIN `customers` c ON "
            "c.`customer_group_id` = t.`group_id` WHERE c.`id` = ? AND c.`customer_group_id` > 0 AND " +
            gueltig + ", (SELECT t.`cost_net` FROM `betrieb_travel_costs` t WHERE t.`betrieb_id` = ? AND " + gueltig,
        {customerID, d, d, customerID, d, d, betriebID, d, d});
    // The outer SELECT has no FROM and so gives one row; a level without a valid cost shows up as
    // NULL in its column, not as a missing row.
    if (!z.empty()) r = z.front();
  } catch (const std::exception&) {
    // An unread travel cost must not fall through to the next source's.
    rethrowWrapped("Anfahrtskosten konnten nicht gelesen werden");
  }
  if (!r) return {"", false, 0.0};
  if (customerID > 0) {
    // NULL decides, not the amount: a customer's cost of 0 with a group's cost of 25 gives "Kunde"
    // and 0.
    if (!r->at(0).isNull()) return {"Kunde", true, r->get<double>(0)};
    if (!r->at(1).isNull()) return {"Kundengruppe", true, r->get<double>(1)};
  }
  if (betriebID > 0 && !r->at(2).isNull()) return {"Betriebsvorgabe", true, r->get<double>(2)};
  return {"", false, 0.0};
}

// The date goes on unchanged: a blank one is not replaced by today as in ResolveTravelCost, so the
// caller has to fill it.
std::pair<bool, double> anfahrtNachRangfolgeTx(db::Session& tx, int64_t customerID, int64_t betriebID,
                                               const std::string& date) {
  auto [stufe, ok, v] = anfahrtNachRangfolge(tx, customerID, betriebID, date);
  return {ok, v};
}

std::tuple<std::string, bool, double> BetriebDefaultPriceRepository::ResolveTravelCost(
    int64_t customerID, int64_t betriebID, const std::string& date) const {
  const db::DB& q = DB;
  return anfahrtNachRangfolge(q, customerID, betriebID, aufloesDatum(date));
}

std::pair<bool, double> BetriebDefaultPriceRepository::DefaultTravelCost(int64_t betriebID,
                                                                         const std::string& date) const {
  // Asks the business level alone, with no customer or group. The false flag tells "no cost
  // stored" apart from a found amount of 0.
  if (betriebID <= 0) return {false, 0};
  auto v = anfahrtAm(DB, "betrieb_travel_costs", "betrieb_id", betriebID, aufloesDatum(date));
  if (!v) return {false, 0};
  return {true, *v};
}

}  // namespace kh::betriebe

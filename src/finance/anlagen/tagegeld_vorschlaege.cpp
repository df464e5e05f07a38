// Per-diem allowances derived from the calendar: the travel days of a
// trip, the suggestions of a period, their adoption as entries, deleting
// an open entry, and the rows of the per-diem views.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "finance/anlagen/tagegeld.h"
#include "money/money.h"

namespace kh::finance {

namespace {

using Sekunden = std::chrono::sys_seconds;

// "YYYY-MM-DD HH:MM:SS" (also with "T"), else a date at midnight.
std::optional<Sekunden> tgZeitpunkt(const std::string& text) {
  // The long form needs at least 19 characters. A shorter text, or one whose time part does not
  // scan, is read by its first ten characters as a plain date. A time that scans but is out of
  // range is refused, not turned into midnight: hour 25 gives nullopt.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char sep = 0;
  bool ok = false;
  if (text.size() >= 19 && std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &se) == 7 &&
      (sep == ' ' || sep == 'T'))
    ok = true;
  else if (text.size() >= 10 && std::sscanf(text.substr(0, 10).c_str(), "%4d-%2d-%2d", &y, &mo, &d) == 3) {
    // The failed scan above may already have filled some of these fields, so they are cleared to
    // get midnight.
    h = mi = se = 0;
    ok = true;
  }
  if (!ok || h > 23 || mi > 59 || se > 59) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                        std::chrono::day(unsigned(d))};
  // sscanf accepts any two digits, so days the calendar does not have, such as 30 February, are
  // only caught here.
  if (!ymd.ok()) return std::nullopt;
  return Sekunden(std::chrono::sys_days(ymd)) + std::chrono::hours(h) + std::chrono::minutes(mi) +
         std::chrono::seconds(se);
}

std::string tgDatum(std::chrono::sys_days t) {
  const std::chrono::year_month_day ymd(t);
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return b;
}

// Hours with two decimals: 52200 seconds give 14.5, and 57599 seconds (15.9997 hours) give 16.
double tgStunden(std::chrono::seconds s) { return money::Round2(double(s.count()) / 3600.0); }

// A date-time column as text, whatever the engine hands back.
std::string tgText(const db::Value& v) {
  // NULL, and any type other than text or blob, becomes the empty text. tgTermintage reads an
  // empty end as "no end given", while an empty start makes PerDiemsForTrip throw Invalid.
  if (v.isNull()) return "";
  const auto& s = v.storage();
  if (std::holds_alternative<std::string>(s)) return std::get<std::string>(s);
  if (std::holds_alternative<db::Blob>(s)) {
    const auto& b = std::get<db::Blob>(s);
    return std::string(b.begin(), b.end());
  }
  return "";
}

// True for an entry that no live booking holds: never booked, or its booking was cancelled or
// reversed. The fragment needs the per-diem table under the alias p and has no placeholders, so it
// can stand anywhere in a statement without shifting the parameters. The separate NULL test
// matters: a NULL booking_id would make IN yield NULL, and the negated form would then lose the
// row as well.
const char* const kTgOffen =
    "(p.`booking_id` IS NULL OR p.`booking_id` IN (SELECT b.`id` FROM `bookings` b WHERE COALESCE(b.`is_cancelled`, "
    "0) = 1 OR b.`cancel_booking_id` IS NOT NULL))";

// The days of one appointment row (id, title, location, start, end,
// has_travel, all_day) that may be suggested.
std::vector<PerDiemSuggestion> tgTermintage(const db::Row& r) {
  std::vector<PerDiemSuggestion> out;
  // The positions used here follow the column list of kTgTerminSpalten; the two must change
  // together.
  const std::string start = tgText(r.at(3)), ende = tgText(r.at(4));
  const bool reise = r.opt<int64_t>(5).value_or(0) == 1, ganz = r.opt<int64_t>(6).value_or(0) == 1;
  std::vector<PerDiemDay> tage;
  try {
    tage = PerDiemsForTrip(start, ende, !ende.empty(), ganz);
  } catch (const Invalid&) {
    return out;  // an appointment whose times cannot be read suggests nothing
  }
  for (const auto& t : tage) {
    PerDiemSuggestion s;
    s.AppointmentID = r.get<int64_t>(0);
    s.Title = r.get<std::string>(1);
    s.Location = r.get<std::string>(2);
    s.Date = t.Date;
    s.Hours = t.Hours;
    s.Type = t.Type;
    s.Amount = t.Amount;
    s.Assumed = t.Assumed;
    // Travel wins over all-day, and what is left was selected for its location. PerDiemFiltered
    // searches this text and shows it.
    s.Reason = reise ? "Anfahrt" : ganz ? "ganztägig" : "Standort";
    out.push_back(std::move(s));
  }
  return out;
}

// The first parameter must be the business id. Both OR groups are in parentheses because the
// callers append further AND conditions. Appointments without a business are offered to every
// business.
const char* const kTgTerminSpalten =
    "SELECT `id`, `title`, COALESCE(`location`, ''), `start_at`, `end_at`, `has_travel`, `all_day` FROM "
    "`erp_appointments` WHERE (`betrieb_id` = ? OR `betrieb_id` IS NULL) AND COALESCE(`status`, '') <> 'cancelled' "
    "AND (`has_travel` = 1 OR `all_day` = 1 OR TRIM(COALESCE(`location`, '')) <> '')";

}  // namespace

// Splits a trip into calendar days with one allowance each. Start and end are compared as points
// in time, and the trip must last more than eight hours as a whole. From 09:00 on day one to 14:30
// on day three gives 15 hours partial, 24 hours full and 14.5 hours partial. Unreadable times
// throw Invalid; a trip that is too short gives an empty list.
std::vector<PerDiemDay> PerDiemsForTrip(const std::string& start, const std::string& end, bool hasEnd, bool allDay) {
  const auto von = tgZeitpunkt(start);
  if (!von) throw Invalid("ungültiger Start-Zeitpunkt: " + start);
  std::string endeText = hasEnd ? end : "";
  // The start has been parsed by now, so it has at least ten characters to cut. An all-day
  // appointment without an end runs to the last second of its first day.
  if (endeText.empty() && allDay) endeText = start.substr(0, 10) + " 23:59:59";
  // With neither an end nor the all-day flag the duration is zero, and the eight-hour test below
  // drops the trip.
  if (endeText.empty()) endeText = start;
  const auto bis = tgZeitpunkt(endeText);
  if (!bis) throw Invalid("ungültiger End-Zeitpunkt: " + endeText);
  std::vector<PerDiemDay> out;
  if (*bis < *von) return out;
  const auto dauer = *bis - *von;
  const auto ersterTag = std::chrono::floor<std::chrono::days>(*von);
  const auto letzterTag = std::chrono::floor<std::chrono::days>(*bis);
  // Exactly eight hours is not enough: 08:00 to 16:00 yields nothing, one second more yields a
  // day. The test covers the whole trip before it is split, so the single days of a longer trip
  // may be shorter than that.
  if (dauer <= std::chrono::hours(8)) return out;
  if (ersterTag < letzterTag) {
    for (auto tag = ersterTag; tag <= letzterTag; tag += std::chrono::days(1)) {
      PerDiemDay d;
      d.Date = tgDatum(tag);
      if (tag == ersterTag) {
        // 86399 is the last second of the day. A start at 09:00 leaves 53999 seconds, which round
        // to 15 hours.
        d.Hours = tgStunden(Sekunden(tag) + std::chrono::seconds(86399) - *von);
      } else if (tag == letzterTag) {
        d.Hours = tgStunden(*bis - Sekunden(tag));
      } else {
        d.Hours = 24;
      }
      // Only days strictly between the first and the last are full, so a trip over two dates has
      // two partial days.
      const bool voll = tag != ersterTag && tag != letzterTag;
      d.Type = voll ? "full" : "partial";
      d.Amount = voll ? kPerDiemFull : kPerDiemPartial;
      out.push_back(std::move(d));
    }
    return out;
  }
  // Trip within one date: a single partial day however long it lasts, even when an all-day
  // appointment comes to 24 hours.
  PerDiemDay d;
  d.Date = tgDatum(ersterTag);
  d.Hours = tgStunden(dauer);
  d.Type = "partial";
  d.Amount = kPerDiemPartial;
  d.Assumed = allDay;
  out.push_back(std::move(d));
  return out;
}

// Expands the matching appointments into days and leaves out those already captured. Both dates
// must come without a time, since the time of day is appended here for the start_at column.
std::vector<PerDiemSuggestion> PerDiemSuggestions(const db::DB& db, int64_t betriebID, const std::string& from,
                                                  const std::string& to) {
  db::Rows termine;
  try {
    termine = db.query(std::string(kTgTerminSpalten) + " AND `start_at` >= ? AND `start_at` <= ? ORDER BY `start_at`",
                       {betriebID, from + " 00:00:00", to + " 23:59:59"});
  } catch (const std::exception& e) {
    throw Error(std::string("Termine konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  // Captured days as "appointment|date", for example "17|2024-05-03". The date is cut to ten
  // characters because the column may come back with a time, and the key has to equal the one
  // built from a suggestion.
  std::set<std::string> erfasst;
  try {
    for (const auto& r : db.query("SELECT COALESCE(`appointment_id`, 0), `travel_date` FROM `betrieb_per_diems` "
                                  "WHERE `betrieb_id` = ? AND `travel_date` >= ? AND `travel_date` <= ?",
                                  {betriebID, from, to}))
      erfasst.insert(std::to_string(r.get<int64_t>(0)) + "|" + tgText(r.at(1)).substr(0, 10));
  } catch (const std::exception& e) {
    throw Error(std::string("Erfasste Reisetage konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::vector<PerDiemSuggestion> out;
  for (const auto& r : termine)
    for (auto& s : tgTermintage(r))
      if (!erfasst.count(std::to_string(s.AppointmentID) + "|" + s.Date)) out.push_back(std::move(s));
  return out;
}

// Returns how many entries were written. Inputs without a matching appointment or day are skipped
// silently, so the count can be below the size of the input. No transaction is opened here that
// would span the inputs.
int AdoptPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<AdoptPerDiemInput>& in) {
  int n = 0;
  for (const auto& e : in) {
    if (e.AppointmentID <= 0) continue;
    // The day must be one the business's appointment yields; what the
    // browser says of type, hours and amount is not taken.
    std::optional<db::Row> termin;
    try {
      termin = db.queryOpt(std::string(kTgTerminSpalten) + " AND `id` = ?", {betriebID, e.AppointmentID});
    } catch (const std::exception& ex) {
      throw Error(std::string("Termine konnten nicht geladen werden: ") + ex.what(), std::current_exception());
    }
    if (!termin) continue;
    const auto tage = tgTermintage(*termin);
    // The days of a trip have distinct dates, so at most one matches. The input date has to be in
    // the "YYYY-MM-DD" form that tgDatum writes.
    const auto tag = std::find_if(tage.begin(), tage.end(), [&](const PerDiemSuggestion& s) { return s.Date == e.Date; });
    if (tag == tage.end()) continue;
    // Any other traveler type is stored as "unternehmer", and then a given name is dropped.
    const bool angestellt = e.TravelerType == "arbeitnehmer";
    const std::string name = trim(e.TravelerName);
    try {
      db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `traveler_name`, `appointment_id`, "
              "`travel_date`, `absence_hours`, `rate_type`, `amount`, `description`, `created_by`) VALUES "
              "(?,?,?,?,?,?,?,?,?,?)",
              {betriebID, angestellt ? "arbeitnehmer" : "unternehmer",
               angestellt && !name.empty() ? db::Value(name) : db::Value(), e.AppointmentID, tag->Date, tag->Hours,
               tag->Type, tag->Amount, e.Description.empty() ? db::Value() : db::Value(e.Description),
               userID > 0 ? db::Value(userID) : db::Value()});
      ++n;
    } catch (const std::exception&) {
      // A day captured before (by an earlier or a parallel adoption) stands
      // under the unique key of appointment and day: not written again and
      // not counted. Any other failure is one.
      if (!db.queryOpt("SELECT 1 FROM `betrieb_per_diems` WHERE `appointment_id` = ? AND `travel_date` = ?",
                       {e.AppointmentID, tag->Date}))
        throw;
    }
  }
  return n;
}

// Check and delete share one transaction. On MariaDB the row is locked as it is read, so no
// booking can be attached to it between the two steps. An entry of another business is reported as
// not found.
void DeletePerDiem(const db::DB& db, int64_t betriebID, int64_t id) {
  auto tx = db.begin();
  auto r = tx.queryOpt(std::string("SELECT ") + kTgOffen + " FROM `betrieb_per_diems` p WHERE p.`id` = ? AND "
                           "p.`betrieb_id` = ?" + (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                       {id, betriebID});
  if (!r) throw NotFound("Eintrag nicht gefunden");
  if (r->get<int64_t>(0) != 1)
    throw Invalid("bereits gebuchte Pauschalen können nicht gelöscht werden – bitte die Buchung stornieren");
  tx.exec("DELETE FROM `betrieb_per_diems` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
  tx.commit();
}

const std::map<std::string, std::string> PerDiemViews = {{"suggestions", "Vorschläge aus Kalenderterminen"},
                                                          {"entries", "Offene Pauschalen"},
                                                          {"booked", "Gebuchte Pauschalen"}};

// An unknown key falls back to the suggestions, which is why the lookup with at() in
// perDiemViewLabel finds its key.
std::string perDiemView(const std::string& key) { return PerDiemViews.count(key) ? key : std::string("suggestions"); }

std::string perDiemViewLabel(const std::string& key) { return PerDiemViews.at(perDiemView(key)); }

// Rows and sums for one view. Suggestions are computed from the calendar and filtered in memory;
// the other two views read stored entries and filter in SQL. The search covers title, location and
// reason in the first case, and title, location, description and traveler name in the second.
PerDiemListe PerDiemFiltered(const db::DB& db, int64_t betriebID, const std::string& from, const std::string& to,
                             const std::string& search, const std::string& view, bool newestFirst) {
  PerDiemListe out;
  if (betriebID <= 0) return out;
  const std::string v = perDiemView(view);
  const std::string such = trim(search);
  if (v == "suggestions") {
    for (auto& s : PerDiemSuggestions(db, betriebID, from, to)) {
      if (!such.empty()) {
        const std::string q = toLower(such);
        if (toLower(s.Title).find(q) == std::string::npos && toLower(s.Location).find(q) == std::string::npos &&
            toLower(s.Reason).find(q) == std::string::npos)
          continue;
      }
      PerDiemFilteredEntry e;
      e.TravelDate = s.Date;
      e.AppointmentTitle = s.Title;
      e.AppointmentLocation = s.Location;
      e.RateType = s.Type;
      e.AbsenceHours = s.Hours;
      e.Amount = s.Amount;
      // A suggestion has no traveler yet, so this field carries the reason instead.
      e.TravelerName = s.Reason + (s.Assumed ? " (Dauer geschätzt)" : "");
      out.OpenSum = money::Round2(out.OpenSum + s.Amount);
      out.Rows.push_back(std::move(e));
    }
    if (newestFirst) std::reverse(out.Rows.begin(), out.Rows.end());
    return out;
  }
  // The CASE reports a cancelled booking as 0, so its entry counts as open again. Inside kTgOffen
  // the alias b means the subquery's own bookings and hides the joined b out here.
  std::string sql =
      "SELECT p.`id`, p.`traveler_type`, COALESCE(p.`traveler_name`, ''), p.`travel_date`, p.`absence_hours`, "
      "p.`rate_type`, p.`amount`, COALESCE(p.`description`, ''), CASE WHEN " +
      std::string(kTgOffen) +
      " THEN 0 ELSE p.`booking_id` END, COALESCE(b.`booking_number`, ''), COALESCE(a.`title`, ''), "
      "COALESCE(a.`location`, '') FROM `betrieb_per_diems` p LEFT JOIN `bookings` b ON b.`id` = p.`booking_id` "
      "LEFT JOIN `erp_appointments` a ON a.`id` = p.`appointment_id` WHERE p.`betrieb_id` = ? AND p.`travel_date` "
      ">= ? AND p.`travel_date` <= ? AND " +
      (v == "entries" ? std::string(kTgOffen) : "NOT " + std::string(kTgOffen));
  // The order must match the placeholders: business, from, to, then the search pattern once for
  // each of the four columns.
  db::Params p{betriebID, from, to};
  if (!such.empty()) {
    sql += " AND (a.`title` LIKE ? OR a.`location` LIKE ? OR p.`description` LIKE ? OR p.`traveler_name` LIKE ?)";
    const std::string muster = "%" + such + "%";
    for (int i = 0; i < 4; ++i) p.push_back(muster);
  }
  // The id breaks ties between entries of the same day, so the order stays stable.
  sql += newestFirst ? " ORDER BY p.`travel_date` DESC, p.`id` DESC" : " ORDER BY p.`travel_date`, p.`id`";
  try {
    for (const auto& r : db.query(sql, p)) {
      PerDiemFilteredEntry e;
      e.ID = r.get<int64_t>(0);
      e.TravelerType = r.get<std::string>(1);
      e.TravelerName = r.get<std::string>(2);
      e.TravelDate = tgText(r.at(3)).substr(0, 10);
      e.AbsenceHours = r.get<double>(4);
      e.RateType = r.get<std::string>(5);
      e.Amount = r.get<double>(6);
      e.Description = r.get<std::string>(7);
      e.BookingID = r.get<int64_t>(8);
      e.BookingNumber = e.BookingID > 0 ? r.get<std::string>(9) : "";
      e.AppointmentTitle = r.get<std::string>(10);
      e.AppointmentLocation = r.get<std::string>(11);
      if (e.BookingID > 0) out.BookedSum = money::Round2(out.BookedSum + e.Amount);
      else out.OpenSum = money::Round2(out.OpenSum + e.Amount);
      out.Rows.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    throw Error(std::string("Verpflegungsmehraufwand konnte nicht geladen werden: ") + e.what(),
                std::current_exception());
  }
  return out;
}

}  // namespace kh::finance

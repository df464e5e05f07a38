#include "finance/anlagen/tagegeld.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/kontenfindung.h"
#include "finance/ledger.h"
#include "fmtde/fmtde.h"
#include "money/money.h"

namespace kh::finance {

namespace {

int64_t nachSchluessel(db::Session& s, const char* key) {
  try {
    return AccountByReportKey(s, key);
  } catch (const NotFound&) {
    return 0;  // none: the caller reports the missing account
  }
}

// Open: no booking, or one that was reversed since.
const char* const kOffen =
    "(p.`booking_id` IS NULL OR p.`booking_id` IN (SELECT b.`id` FROM `bookings` b WHERE COALESCE(b.`is_cancelled`, "
    "0) = 1 OR b.`cancel_booking_id` IS NOT NULL))";

}  // namespace

std::string perDiemReisender(const std::string& typ) {
  if (typ == "unternehmer") return "Unternehmer";
  if (typ == "arbeitnehmer") return "Angestellte";
  return typ;
}

std::string PerDiemDurationLabel(double hours) {
  if (!(hours > 0)) return "–";
  const long long minuten = (long long)(hours * 60 + 0.5);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld:%02lld h", minuten / 60, minuten % 60);
  return buf;
}

std::string PerDiemRateTypeLabel(const std::string& rateType) {
  if (rateType == "full") return "Voller Tag (24 h)";
  if (rateType == "partial") return "Teiltag (> 8 h / An- oder Abreise)";
  return rateType;
}

std::string PerDiemTravelerLabel(const std::string& travelerType) {
  if (travelerType.empty()) return "";
  return travelerType == "arbeitnehmer" ? "Angestellte" : "Unternehmer";
}

int64_t SuggestPerDiemAccount(db::Session& s, const std::string& typ) {
  int64_t id = typ == "arbeitnehmer" ? AccountByNumber(s, {"4664", "6664"}) : AccountByNumber(s, {"4674", "6674"});
  return id ? id : nachSchluessel(s, "reisekosten");
}

int64_t SuggestPerDiemCounterAccount(db::Session& s, const std::string& typ) {
  if (typ == "arbeitnehmer") {
    auto r = s.queryOpt("SELECT COALESCE(`chart_account_id`, 0) FROM `bank_accounts` WHERE `is_active` = 1 ORDER BY "
                        "`is_default` DESC, `id` LIMIT 1");
    return r ? r->get<int64_t>(0) : 0;
  }
  int64_t id = AccountByNumber(s, {"1890", "2180"});
  return id ? id : nachSchluessel(s, "private_deposit");
}

PerDiemErgebnis BookPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<int64_t>& ids,
                             int64_t ownerCounterID, const std::string& datum, int64_t employeeCounterID) {
  if (ids.empty()) throw Invalid("keine Einträge ausgewählt");
  return db::mitWiederholung([&] {
    PerDiemErgebnis res;
    auto tx = db.begin();
    std::string in;
    db::Params p{betriebID};
    for (int64_t id : ids) {
      in += in.empty() ? "?" : ",?";
      p.push_back(id);
    }
    // The entries are read and locked in the booking transaction: a second
    // request waits and then finds them booked.
    db::Rows rows = tx.query(std::string("SELECT p.`id`, COALESCE(p.`traveler_type`, ''), p.`travel_date`, "
                                         "p.`amount` FROM `betrieb_per_diems` p WHERE p.`betrieb_id` = ? AND p.`id` IN (") +
                                 in + ") AND p.`amount` > 0 AND " + kOffen + " ORDER BY p.`travel_date`, p.`id`" +
                                 (tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                             p);
    if (rows.empty()) throw Conflict("die gewählten Einträge sind bereits gebucht oder nicht vorhanden");
    struct Gruppe {
      std::string typ;
      std::vector<int64_t> ids;
      std::string von, bis;
      double summe = 0;
    };
    std::vector<Gruppe> gruppen;
    for (const auto& r : rows) {
      std::string typ = r.get<std::string>(1);
      if (typ.empty()) typ = "unternehmer";
      auto g = std::find_if(gruppen.begin(), gruppen.end(), [&](const Gruppe& x) { return x.typ == typ; });
      if (g == gruppen.end()) g = gruppen.insert(gruppen.end(), Gruppe{typ});
      std::string tag = normalizeDate(r.at(2));
      if (g->ids.empty()) g->von = tag;
      g->bis = tag;
      g->ids.push_back(r.get<int64_t>(0));
      g->summe += r.get<double>(3);
    }
    BookingRepository ledger(db::DB{});
    for (auto& g : gruppen) {
      int64_t aufwand = SuggestPerDiemAccount(tx, g.typ);
      if (aufwand <= 0) throw Invalid("kein Verpflegungsmehraufwand-Konto im Kontenrahmen gefunden");
      int64_t gegen = g.typ == "arbeitnehmer" ? employeeCounterID : ownerCounterID;
      if (gegen < 1) gegen = SuggestPerDiemCounterAccount(tx, g.typ);
      if (gegen < 1)
        throw Invalid("für \"" + perDiemReisender(g.typ) +
                      "\" konnte kein Gegenkonto ermittelt werden - bitte manuell auswählen");
      ExactBookingInput b;
      b.BookingDate = b.ValueDate = datum;
      b.Description = "Verpflegungsmehraufwand " + perDiemReisender(g.typ) + " – " + std::to_string(g.ids.size()) +
                      " Reisetag(e) (" + fmtde::formatDateDE(g.von) + " – " + fmtde::formatDateDE(g.bis) + ")";
      b.DebitAccountID = aufwand;
      b.CreditAccountID = gegen;
      b.Amount = b.GrossAmount = b.NetAmount = money::Round2(g.summe);
      b.BetriebID = betriebID;
      b.SourceType = "manual";
      b.CreatedBy = userID;
      int64_t buchung = 0;
      try {
        buchung = ledger.CreateExactBookingTx(tx, b);
      } catch (const std::exception& e) {
        throw Error(std::string("Buchung konnte nicht erstellt werden: ") + e.what(), std::current_exception());
      }
      std::string gin;
      db::Params up{buchung, betriebID};
      for (int64_t id : g.ids) {
        gin += gin.empty() ? "?" : ",?";
        up.push_back(id);
      }
      auto u = tx.exec(std::string("UPDATE `betrieb_per_diems` SET `booking_id` = ? WHERE `betrieb_id` = ? AND `id` IN (") +
                           gin + ") AND (`booking_id` IS NULL OR `booking_id` IN (SELECT b.`id` FROM `bookings` b "
                                 "WHERE COALESCE(b.`is_cancelled`, 0) = 1 OR b.`cancel_booking_id` IS NOT NULL))",
                       up);
      if (u.rowsAffected != int64_t(g.ids.size()))
        throw Conflict("mindestens ein Reisetag wurde zwischenzeitlich bereits gebucht");
      res.BuchungIDs.push_back(buchung);
      res.Tage += int(g.ids.size());
      res.Summe = money::Round2(res.Summe + money::Round2(g.summe));
    }
    tx.commit();
    return res;
  });
}

// --- proposals from the calendar ------------------------------------------------------

namespace {

namespace chr = std::chrono;

// "YYYY-MM-DD HH:MM:SS" (or with "T"), else the first ten characters as a
// date at midnight; seconds since the epoch without a zone.
std::optional<int64_t> tagegeldZeit(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  char sep = 0;
  auto tage = [](int y, int mo, int d) -> std::optional<int64_t> {
    chr::year_month_day ymd{chr::year{y}, chr::month{unsigned(mo)}, chr::day{unsigned(d)}};
    if (!ymd.ok()) return std::nullopt;
    return int64_t(chr::sys_days{ymd}.time_since_epoch().count());
  };
  if (t.size() >= 19 && std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &se) == 7 &&
      (sep == ' ' || sep == 'T') && h < 24 && mi < 60 && se < 60) {
    if (auto n = tage(y, mo, d)) return *n * 86400 + h * 3600 + mi * 60 + se;
  }
  if (t.size() >= 10 && std::sscanf(t.substr(0, 10).c_str(), "%4d-%2d-%2d", &y, &mo, &d) == 3 && t[4] == '-' && t[7] == '-')
    if (auto n = tage(y, mo, d)) return *n * 86400;
  return std::nullopt;
}

std::string tagegeldTag(int64_t sekunden) {
  chr::year_month_day ymd{chr::sys_days{chr::days{sekunden / 86400}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

std::string zeitText(const db::Value& v) {
  if (v.isNull()) return "";
  const auto& s = v.storage();
  if (std::holds_alternative<std::string>(s)) return std::get<std::string>(s);
  if (std::holds_alternative<db::Blob>(s)) {
    const auto& b = std::get<db::Blob>(s);
    return std::string(b.begin(), b.end());
  }
  return "";
}

}  // namespace

double perDiemSatz(const std::string& type) {
  if (type == "full") return 28;
  if (type == "partial") return 14;
  return 0;
}

std::vector<PerDiemDay> PerDiemsForTrip(const std::string& start, const std::string& end, bool hasEnd, bool allDay) {
  auto s = tagegeldZeit(start);
  if (!s) throw Invalid("ungültiger Start-Zeitpunkt: " + start);
  std::string endeText = hasEnd ? end : "";
  if (endeText.empty() && allDay) endeText = start.substr(0, 10) + " 23:59:59";
  if (endeText.empty()) endeText = start;
  auto e = tagegeldZeit(endeText);
  if (!e) throw Invalid("ungültiger End-Zeitpunkt: " + endeText);
  std::vector<PerDiemDay> out;
  if (*e < *s) return out;
  const double stunden = double(*e - *s) / 3600.0;
  const int64_t tag0 = *s / 86400, tag1 = *e / 86400;
  if (tag0 < tag1 && stunden > 8) {
    for (int64_t t = tag0; t <= tag1; ++t) {
      PerDiemDay d;
      d.Date = tagegeldTag(t * 86400);
      if (t == tag0) {
        d.Hours = money::RoundN(double((tag0 * 86400 + 86399) - *s) / 3600.0, 2);
        d.Type = "partial";
      } else if (t == tag1) {
        d.Hours = money::RoundN(double(*e - tag1 * 86400) / 3600.0, 2);
        d.Type = "partial";
      } else {
        d.Hours = 24;
        d.Type = "full";
      }
      d.Amount = perDiemSatz(d.Type);
      out.push_back(d);
    }
  } else if (stunden > 8) {
    out.push_back({tagegeldTag(*s), money::RoundN(stunden, 2), "partial", 14, allDay});
  }
  return out;
}

std::vector<PerDiemSuggestion> PerDiemSuggestions(const db::DB& db, int64_t betriebID, const std::string& from,
                                                  const std::string& to) {
  const auto bis = tagegeldZeit(to);
  if (!tagegeldZeit(from) || !bis) throw Invalid("ungültiger Zeitraum");
  const std::string danach = tagegeldTag(*bis / 86400 * 86400 + 86400);
  db::Rows termine;
  try {
    termine = db.query(
        "SELECT `id`, `title`, COALESCE(`location`, ''), `start_at`, `end_at`, COALESCE(`has_travel`, 0), "
        "COALESCE(`all_day`, 0) FROM `erp_appointments` WHERE (`betrieb_id` = ? OR `betrieb_id` IS NULL) AND `status` "
        "<> 'cancelled' AND (COALESCE(`has_travel`, 0) = 1 OR COALESCE(`all_day`, 0) = 1 OR TRIM(COALESCE(`location`, "
        "'')) <> '') AND `start_at` >= ? AND `start_at` < ? ORDER BY `start_at`, `id`",
        {betriebID, from.substr(0, 10), danach});
  } catch (const std::exception& e) {
    throw Error(std::string("Termine konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
  std::set<std::string> erfasst;
  try {
    for (const auto& r : db.query("SELECT COALESCE(`appointment_id`, 0), `travel_date` FROM `betrieb_per_diems` WHERE "
                                  "`betrieb_id` = ? AND `travel_date` >= ? AND `travel_date` <= ?",
                                  {betriebID, from, to}))
      erfasst.insert(std::to_string(r.get<int64_t>(0)) + "|" + normalizeDate(r.at(1)));
  } catch (const std::exception& e) {
    // Without the captured days every candidate is offered; adopting one
    // twice is refused by the unique key.
    erfasst.clear();
    log::line(log::Stufe::Warnung, std::string("erfasste Reisetage nicht lesbar: ") + e.what());
  }
  std::vector<PerDiemSuggestion> out;
  for (const auto& r : termine) {
    const int64_t id = r.get<int64_t>(0);
    const std::string ende = zeitText(r.at(4));
    std::vector<PerDiemDay> tage;
    try {
      tage = PerDiemsForTrip(zeitText(r.at(3)), ende, !ende.empty(), r.get<int64_t>(6) != 0);
    } catch (const Invalid&) {
      continue;  // unreadable times: no candidate from this appointment
    }
    const std::string grund = r.get<int64_t>(5) ? "Anfahrt" : r.get<int64_t>(6) ? "ganztägig" : "Standort";
    for (const auto& t : tage) {
      if (erfasst.count(std::to_string(id) + "|" + t.Date)) continue;
      out.push_back({id, r.get<std::string>(1), r.get<std::string>(2), t.Date, t.Hours, t.Type, t.Amount, grund,
                     t.Assumed});
    }
  }
  return out;
}

int AdoptPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<AdoptPerDiemInput>& in) {
  int n = 0;
  for (const auto& e : in) {
    if (e.Type != "partial" && e.Type != "full") continue;
    if (e.AppointmentID > 0) {
      // An appointment of another business gives no allowance here.
      auto t = db.queryOpt("SELECT COALESCE(`betrieb_id`, 0) FROM `erp_appointments` WHERE `id` = ?", {e.AppointmentID});
      if (!t || (t->get<int64_t>(0) != 0 && t->get<int64_t>(0) != betriebID)) continue;
    }
    if (e.Date.size() != 10 || !tagegeldZeit(e.Date)) continue;
    const bool angestellt = e.TravelerType == "arbeitnehmer";
    const std::string name = trim(e.TravelerName);
    // A day of this appointment captured already is left as it is (the
    // unique key on appointment and day), also against a parallel request.
    auto r = db.exec(std::string(db.isMariaDB() ? "INSERT IGNORE" : "INSERT OR IGNORE") +
                         " INTO `betrieb_per_diems` (`betrieb_id`, `traveler_type`, `traveler_name`, `appointment_id`, "
                         "`travel_date`, `absence_hours`, `rate_type`, `amount`, `description`, `created_by`) VALUES "
                         "(?,?,?,?,?,?,?,?,?,?)",
                     {betriebID, angestellt ? "arbeitnehmer" : "unternehmer",
                      angestellt && !name.empty() ? db::Value(name) : db::Value(),
                      e.AppointmentID > 0 ? db::Value(e.AppointmentID) : db::Value(), e.Date,
                      money::Round2(std::clamp(e.Hours, 0.0, 999.0)), e.Type, perDiemSatz(e.Type),
                      trim(e.Description).empty() ? db::Value() : db::Value(trim(e.Description)),
                      userID > 0 ? db::Value(userID) : db::Value()});
    n += int(r.rowsAffected > 0);
  }
  return n;
}

void DeletePerDiem(const db::DB& db, int64_t betriebID, int64_t id) {
  auto tx = db.begin();
  if (!tx.queryOpt("SELECT `id` FROM `betrieb_per_diems` p WHERE p.`id` = ? AND p.`betrieb_id` = ?" +
                       std::string(tx.dialect() == db::kMariaDB ? " FOR UPDATE" : ""),
                   {id, betriebID}))
    throw NotFound("Eintrag nicht gefunden");
  if (!tx.queryOpt(std::string("SELECT p.`id` FROM `betrieb_per_diems` p WHERE p.`id` = ? AND ") + kOffen, {id}))
    throw Invalid("bereits gebuchte Pauschalen können nicht gelöscht werden – bitte die Buchung stornieren");
  tx.exec("DELETE FROM `betrieb_per_diems` WHERE `id` = ? AND `betrieb_id` = ?", {id, betriebID});
  tx.commit();
}

const std::vector<std::pair<std::string, std::string>>& PerDiemViews() {
  static const std::vector<std::pair<std::string, std::string>> v = {
      {"suggestions", "Vorschläge aus Kalenderterminen"}, {"entries", "Offene Pauschalen"}, {"booked", "Gebuchte Pauschalen"}};
  return v;
}

bool containsFold(const std::string& text, const std::string& part) {
  return toLower(text).find(toLower(part)) != std::string::npos;
}

PerDiemListe PerDiemFiltered(const db::DB& db, int64_t betriebID, const std::string& from, const std::string& to,
                             const std::string& search, const std::string& view) {
  PerDiemListe out;
  if (betriebID <= 0) return out;
  std::string sicht = "suggestions";
  for (const auto& [k, v] : PerDiemViews())
    if (k == view) sicht = k;
  if (sicht == "suggestions") {
    for (const auto& v : PerDiemSuggestions(db, betriebID, from, to)) {
      if (!search.empty() && !containsFold(v.Title, search) && !containsFold(v.Location, search) &&
          !containsFold(v.Reason, search))
        continue;
      PerDiemFilteredEntry e;
      e.TravelDate = v.Date;
      e.AppointmentTitle = v.Title;
      e.AppointmentLocation = v.Location;
      e.RateType = v.Type;
      e.AbsenceHours = v.Hours;
      e.Amount = v.Amount;
      e.TravelerName = v.Reason + (v.Assumed ? " (Dauer geschätzt)" : "");
      out.Offen += v.Amount;
      out.Eintraege.push_back(std::move(e));
    }
    out.Offen = money::Round2(out.Offen);
    return out;
  }
  // A reversed booking leaves its entries open.
  std::string sql =
      "SELECT p.`id`, COALESCE(p.`traveler_type`, ''), COALESCE(p.`traveler_name`, ''), p.`travel_date`, "
      "p.`absence_hours`, p.`rate_type`, p.`amount`, COALESCE(p.`description`, ''), CASE WHEN " +
      std::string(kOffen) +
      " THEN 0 ELSE COALESCE(p.`booking_id`, 0) END, CASE WHEN " + std::string(kOffen) +
      " THEN '' ELSE COALESCE(b.`booking_number`, '') END, COALESCE(a.`title`, ''), COALESCE(a.`location`, '') FROM "
      "`betrieb_per_diems` p LEFT JOIN `bookings` b ON b.`id` = p.`booking_id` LEFT JOIN `erp_appointments` a ON a.`id` "
      "= p.`appointment_id` WHERE p.`betrieb_id` = ? AND p.`travel_date` >= ? AND p.`travel_date` <= ? AND " +
      (sicht == "entries" ? std::string(kOffen) : "NOT " + std::string(kOffen));
  db::Params p{betriebID, from, to};
  if (!search.empty()) {
    sql += " AND (a.`title` LIKE ? OR a.`location` LIKE ? OR p.`description` LIKE ? OR p.`traveler_name` LIKE ?)";
    for (int i = 0; i < 4; ++i) p.push_back("%" + search + "%");
  }
  sql += " ORDER BY p.`travel_date`, p.`id`";
  db::Rows rows;
  try {
    rows = db.query(sql, p);
  } catch (const std::exception& e) {
    throw Error(std::string("Verpflegungsmehraufwand konnte nicht geladen werden: ") + e.what(),
                std::current_exception());
  }
  for (const auto& r : rows) {
    PerDiemFilteredEntry e;
    e.ID = r.get<int64_t>(0);
    e.TravelerType = r.get<std::string>(1);
    e.TravelerName = r.get<std::string>(2);
    e.TravelDate = normalizeDate(r.at(3));
    e.AbsenceHours = r.get<double>(4);
    e.RateType = r.get<std::string>(5);
    e.Amount = r.get<double>(6);
    e.Description = r.get<std::string>(7);
    e.BookingID = r.get<int64_t>(8);
    e.BookingNumber = r.get<std::string>(9);
    e.AppointmentTitle = r.get<std::string>(10);
    e.AppointmentLocation = r.get<std::string>(11);
    (e.BookingID > 0 ? out.Gebucht : out.Offen) += e.Amount;
    out.Eintraege.push_back(std::move(e));
  }
  out.Offen = money::Round2(out.Offen);
  out.Gebucht = money::Round2(out.Gebucht);
  return out;
}

}  // namespace kh::finance

// What the week and month views show for a range of days, in a fixed
// number of queries: the appointments with their employees, the project
// time entries without appointment, the billable work per day and the
// public holidays and the absences.
#include <algorithm>

#include "common/log.h"
#include "common/strings.h"
#include "feiertage/feiertage.h"
#include "betriebe/stamm/betrieb.h"
#include "web/betrieb_zugriff.h"
#include "web/kalender/kalender.h"
#include "web/server.h"

namespace kh::web {

namespace {

std::string tagAus(const db::Value& v) { return ersteZeichen(trim(v.asString()), 10); }

// The business condition of the project entries: projects without a
// business always count.
std::pair<std::string, db::Params> projektBedingung(Server& s, httpd::Request& r) {
  auto [bed, p] = betriebSQLFilter(s, r, "p.`betrieb_id`");
  if (bed.empty()) return {"", {}};
  // bed is " AND <condition>"
  return {" AND (p.`betrieb_id` IS NULL OR (1=1" + bed + "))", p};
}

bool statusPasst(const kalenderFilter& f, const std::string& status) {
  if (f.Status.empty()) return true;
  if (f.Status == "aktiv") return status != "cancelled";
  return status == f.Status;
}


}  // namespace

std::vector<std::string> tageZwischen(const std::string& start, const std::string& ende, const std::string& fensterVon,
                                      const std::string& fensterBis) {
  std::string a = ersteZeichen(start, 10), b = ersteZeichen(ende, 10);
  if (b.empty() || b < a) b = a;
  a = std::max(a, fensterVon);
  b = std::min(b, fensterBis);
  std::vector<std::string> out;
  if (!istISODatum(a) || !istISODatum(b)) return out;
  for (std::string d = a; d <= b && out.size() < 400; d = tagePlus(d, 1)) out.push_back(d);
  return out;
}

std::vector<std::string> appointmentDaySpan(const std::string& fensterVon, const std::string& fensterBis,
                                            const calendar::Appointment& t) {
  const std::string start = t.StartDate();
  std::string ende = t.EndAt && !t.EndAt->empty() ? ersteZeichen(*t.EndAt, 10) : start;
  if (ende < start) ende = start;
  const std::string a = std::max(start, fensterVon), b = std::min(ende, fensterBis);
  if (!istISODatum(a) || !istISODatum(b) || b < a) return {start};
  std::vector<std::string> out;
  for (std::string d = a; d <= b; d = tagePlus(d, 1)) out.push_back(d);
  return out;
}

std::map<std::string, calendarLeistung> calendarLeistungenGefiltert(const db::DB& db, const std::string& von,
                                                                   const std::string& bis, int64_t projectID,
                                                                   int64_t mitarbeiter, const std::string& bed,
                                                                   const db::Params& bedParams) {
  db::Params p{von, bis};
  for (const auto& v : bedParams) p.push_back(v);
  std::string zusatz;
  if (projectID > 0) {
    zusatz += " AND e.`project_id` = ?";
    p.emplace_back(projectID);
  }
  if (mitarbeiter > 0) {
    zusatz += " AND e.`employee_id` = ?";
    p.emplace_back(mitarbeiter);
  }
  std::map<std::string, calendarLeistung> out;
  for (const auto& row : db.query(
           "SELECT e.`entry_date`, SUM(CASE WHEN e.`is_travel` = 1 THEN e.`quantity` ELSE 0 END), "
           "SUM(CASE WHEN e.`is_travel` = 1 THEN e.`amount` ELSE 0 END), "
           "SUM(CASE WHEN e.`is_travel` = 1 THEN 0 ELSE e.`quantity` END), "
           "SUM(CASE WHEN e.`is_travel` = 1 THEN 0 ELSE e.`amount` END) FROM `erp_project_entries` e "
           "JOIN `erp_projects` p ON p.`id` = e.`project_id` WHERE e.`entry_type` = 'time' AND e.`billable` = 1 AND "
           "e.`entry_date` >= ? AND e.`entry_date` <= ?" +
               bed + zusatz + " GROUP BY e.`entry_date`",
           p)) {
    calendarLeistung l;
    l.Anfahrten = row.at(1).isNull() ? 0 : row.get<double>(1);
    l.AnfahrtenBetrag = row.at(2).isNull() ? 0 : row.get<double>(2);
    l.Stunden = row.at(3).isNull() ? 0 : row.get<double>(3);
    l.StundenBetrag = row.at(4).isNull() ? 0 : row.get<double>(4);
    out[tagAus(row.at(0))].dazu(l);
  }
  return out;
}

KalenderDaten kalenderLaden(Server& s, httpd::Request& r, const std::string& von, const std::string& bis,
                            const KalenderMitarbeiterMap& mitarbeiter, const kalenderFilter& f) {
  KalenderDaten d;
  const auto [bed, bedParams] = projektBedingung(s, r);
  std::string zusatz;
  db::Params zusatzParams;
  if (f.ProjectID > 0) {
    zusatz += " AND e.`project_id` = ?";
    zusatzParams.emplace_back(f.ProjectID);
  }
  if (f.Mitarbeiter > 0) {
    zusatz += " AND e.`employee_id` = ?";
    zusatzParams.emplace_back(f.Mitarbeiter);
  }
  auto params = [&](db::Params p) {
    for (const auto& v : bedParams) p.push_back(v);
    for (const auto& v : zusatzParams) p.push_back(v);
    return p;
  };

  if (f.ZeitenZeigen()) {
    try {
      const auto rows = s.DB.query(
          "SELECT e.`entry_date`, e.`id`, e.`project_id`, e.`title`, COALESCE(e.`description`, ''), e.`quantity`, "
          "e.`unit_code`, COALESCE(e.`amount`, 0), e.`billable`, e.`billed`, COALESCE(e.`employee_id`, 0), "
          "COALESCE(p.`project_number`, ''), p.`name`, COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
          "COALESCE(c.`last_name`, '') FROM `erp_project_entries` e JOIN `erp_projects` p ON p.`id` = e.`project_id` "
          "LEFT JOIN `customers` c ON c.`id` = p.`customer_id` WHERE e.`entry_type` = 'time' AND e.`entry_date` >= ? "
          "AND e.`entry_date` <= ? AND e.`appointment_id` IS NULL AND e.`is_travel` = 0" +
              bed + zusatz + " ORDER BY e.`entry_date`, e.`id`",
          params({von, bis}));
      for (const auto& row : rows) {
        try {
          weekTimeEntry e;
          e.ID = row.get<int64_t>(1);
          e.ProjectID = row.get<int64_t>(2);
          e.Title = row.get<std::string>(3);
          e.Description = row.get<std::string>(4);
          e.Quantity = row.get<double>(5);
          e.UnitCode = row.get<std::string>(6);
          e.Amount = row.get<double>(7);
          e.Billable = row.get<int64_t>(8) != 0;
          e.Billed = row.get<int64_t>(9) != 0;
          e.EmployeeID = row.get<int64_t>(10);
          e.ProjectNumber = row.get<std::string>(11);
          e.ProjectName = row.get<std::string>(12);
          e.CustomerDisplay = trim(row.get<std::string>(13));
          if (e.CustomerDisplay.empty())
            e.CustomerDisplay = trim(trim(row.get<std::string>(14)) + " " + trim(row.get<std::string>(15)));
          if (auto it = mitarbeiter.find(e.EmployeeID); it != mitarbeiter.end()) {
            e.EmployeeName = it->second.Name;
            e.EmployeeColor = it->second.Farbe;
          }
          if (!f.passtText({e.Title, e.Description, e.ProjectNumber, e.ProjectName, e.CustomerDisplay, e.EmployeeName}))
            continue;
          d.ZeitenJeTag[tagAus(row.at(0))].push_back(std::move(e));
        } catch (const std::exception& ex) {
          log::line(log::kWarnung, std::string("Kalender: Projektzeit lesen: ") + ex.what());
        }
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kalender: Projektzeiten laden: ") + e.what());
    }
  }

  if (f.TermineZeigen()) {
    const calendar::Repository termine(s.DB);
    std::vector<calendar::Appointment> erste;
    // Asked once per business, not for each of its appointments.
    std::map<int64_t, bool> zugriff;
    auto darf = [&](int64_t betrieb) {
      auto [it, neu] = zugriff.try_emplace(betrieb, false);
      if (neu) it->second = requireBetriebAccess(s, r, betrieb);
      return it->second;
    };
    try {
      for (auto& t : termine.ListRange(von, bis)) {
        if (t.BetriebID && !darf(*t.BetriebID)) continue;
        if (f.ProjectID > 0 && t.ProjectID.value_or(0) != f.ProjectID) continue;
        if (!statusPasst(f, t.Status)) continue;
        erste.push_back(std::move(t));
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kalender: Termine laden: ") + e.what());
    }
    bool mitarbeiterGelesen = true;
    if (!erste.empty()) {
      std::vector<int64_t> ids;
      for (const auto& t : erste) ids.push_back(t.ID);
      try {
        d.MitarbeiterJeTermin = termine.MitarbeiterDerTermine(ids);
      } catch (const std::exception& e) {
        mitarbeiterGelesen = false;
        log::line(log::kWarnung, std::string("Kalender: Mitarbeiter der Termine: ") + e.what());
      }
    }
    for (auto& t : erste) {
      const auto it = d.MitarbeiterJeTermin.find(t.ID);
      static const std::vector<calendar::TerminMitarbeiter> keine;
      const auto& ma = it == d.MitarbeiterJeTermin.end() ? keine : it->second;
      if (f.Mitarbeiter > 0 && (!mitarbeiterGelesen || std::none_of(ma.begin(), ma.end(), [&](const auto& m) {
                                  return m.ID == f.Mitarbeiter;
                                })))
        continue;
      if (!f.Q.empty()) {
        std::vector<std::string> texte{t.Title, t.Location.value_or(""), t.Notes.value_or(""),
                                       t.ProjectLabel.value_or("")};
        for (const auto& m : ma) texte.push_back(m.Name);
        if (!f.passtText(texte)) continue;
      }
      d.Termine.push_back(std::move(t));
    }
  }

  try {
    d.LeistungJeTag = calendarLeistungenGefiltert(s.DB, von, bis, f.ProjectID, f.Mitarbeiter, bed, bedParams);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kalender: Leistungen: ") + e.what());
  }

  // Holidays of the installation's region, or of the filtered employee's
  // business; absences of the employees the user may see.
  personal::Repository pers(s.DB);
  feiertage::Region region = pers.RegionFuer(nullptr);
  if (f.Mitarbeiter > 0 && mitarbeiter.count(f.Mitarbeiter)) {
    try {
      const auto e = pers.Get(f.Mitarbeiter);
      region = pers.RegionFuer(&e);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kalender: Mitarbeiter laden: ") + e.what());
    }
  }
  for (const auto& [tag, name] : feiertage::Kalender(von, bis, region)) d.FeiertagJeTag[tag] = name;
  try {
    for (const auto& a : pers.ListAbsences(von, bis, f.Mitarbeiter)) {
      const auto m = mitarbeiter.find(a.EmployeeID);
      if (m == mitarbeiter.end() || !f.passtText({m->second.Name, a.Label(), a.Note})) continue;
      for (const auto& tag : tageZwischen(a.DateFrom, a.DateTo, von, bis)) d.AbwesendJeTag[tag].push_back(a);
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kalender: Abwesenheiten: ") + e.what());
  }
  return d;
}

}  // namespace kh::web

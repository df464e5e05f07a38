// What the week and month views show for a range of days, in a fixed
// number of queries: the appointments with their employees, the project
// time entries without appointment, the billable work per day and the
// public holidays and the absences.
#include <algorithm>
#include <map>

#include "calendar/kalender_leistungen.h"
#include "common/log.h"
#include "common/strings.h"
#include "feiertage/feiertage.h"
#include "betriebe/stamm/betrieb.h"
#include "web/betrieb_zugriff.h"
#include "web/kalender/kalender.h"
#include "web/server.h"

namespace kh::web {

namespace {

// The entries the calendar reads: of the range, of the filter's project and
// employee, and of the businesses the user may see.
calendar::ProjektzeitFilter projektzeitFilter(Server& s, httpd::Request& r, const std::string& von,
                                             const std::string& bis, const kalenderFilter& f) {
  // A business list goes into the filter only when the user is restricted. For anyone else
  // pf.Betriebe keeps its default, so a restricted user with an empty list stays distinct from an
  // unrestricted one.
  calendar::ProjektzeitFilter pf;
  pf.Von = von;
  pf.Bis = bis;
  pf.ProjectID = f.ProjectID;
  pf.EmployeeID = f.Mitarbeiter;
  if (const auto freigabe = allowedBetriebIDsForRequest(s, r); freigabe.Restricted) pf.Betriebe = freigabe.IDs;
  return pf;
}

// An empty filter takes every status. "aktiv" is no stored status but a group: it takes "planned"
// and "done" alike and drops only "cancelled". Any other filter value must equal the status
// exactly.
bool statusPasst(const kalenderFilter& f, const std::string& status) {
  if (f.Status.empty()) return true;
  if (f.Status == "aktiv") return status != "cancelled";
  return status == f.Status;
}


}  // namespace

// Lists the days of an entry that lie inside the window, both ends included. ISO dates sort as
// text in calendar order, so plain string comparison does the clipping: 2024-05-30 to 2024-06-02
// in a window starting 2024-06-01 gives 2024-06-01 and 2024-06-02.
std::vector<std::string> tageZwischen(const std::string& start, const std::string& ende, const std::string& fensterVon,
                                      const std::string& fensterBis) {
  std::string a = ersteZeichen(start, 10), b = ersteZeichen(ende, 10);
  // A missing end, or one before the start, makes it a single day. This must come before the
  // clipping, which may move a past b on purpose.
  if (b.empty() || b < a) b = a;
  a = std::max(a, fensterVon);
  b = std::min(b, fensterBis);
  std::vector<std::string> out;
  if (!istISODatum(a) || !istISODatum(b)) return out;
  // An entry wholly outside the window has a > b by now and yields an empty list. The limit of 400
  // ends the loop for very long ranges.
  for (std::string d = a; d <= b && out.size() < 400; d = tagePlus(d, 1)) out.push_back(d);
  return out;
}

// Unlike tageZwischen this does not return an empty list: an appointment with no valid day inside
// the window falls back to its start day, even if that day lies outside. For a window in June, 1
// to 3 May gives a = 1 June and b = 3 May, hence {1 May}.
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

// Groups the rows by day. The first row of a day creates its entry, and further rows of that day
// go into the same entry through dazu instead of replacing it. Exceptions are left to the caller.
std::map<std::string, calendarLeistung> calendarLeistungenGefiltert(const db::DB& db,
                                                                   const calendar::ProjektzeitFilter& f) {
  std::map<std::string, calendarLeistung> out;
  for (const auto& t : calendar::AbrechenbareLeistungJeTag(db, f)) {
    calendarLeistung l;
    l.Anfahrten = t.Anfahrten;
    l.AnfahrtenBetrag = t.AnfahrtenBetrag;
    l.Stunden = t.Stunden;
    l.StundenBetrag = t.StundenBetrag;
    out[t.Tag].dazu(l);
  }
  return out;
}

// Time entries, appointments, services and absences are each read in a try block of their own.
// When one fails it is logged and the page still shows the others.
KalenderDaten kalenderLaden(Server& s, httpd::Request& r, const std::string& von, const std::string& bis,
                            const KalenderMitarbeiterMap& mitarbeiter, const kalenderFilter& f) {
  KalenderDaten d;
  const calendar::ProjektzeitFilter zeiten = projektzeitFilter(s, r, von, bis, f);

  if (f.ZeitenZeigen()) {
    try {
      for (const auto& z : calendar::ProjektzeitenOhneTermin(s.DB, zeiten)) {
        weekTimeEntry e;
        e.ID = z.ID;
        e.ProjectID = z.ProjectID;
        e.Title = z.Title;
        e.Description = z.Description;
        e.Quantity = z.Quantity;
        e.UnitCode = z.UnitCode;
        e.Amount = z.Amount;
        e.Billable = z.Billable;
        e.Billed = z.Billed;
        e.EmployeeID = z.EmployeeID;
        e.ProjectNumber = z.ProjectNumber;
        e.ProjectName = z.ProjectName;
        // The company name comes first, then the person's name. The outer trim removes the blank
        // that remains when the first or last name is missing.
        e.CustomerDisplay = trim(z.Firma);
        if (e.CustomerDisplay.empty()) e.CustomerDisplay = trim(trim(z.Vorname) + " " + trim(z.Nachname));
        // An employee who is not in the map leaves name and colour empty; the entry itself is
        // still shown.
        if (auto it = mitarbeiter.find(e.EmployeeID); it != mitarbeiter.end()) {
          e.EmployeeName = it->second.Name;
          e.EmployeeColor = it->second.Farbe;
        }
        // The text filter runs only now because it also searches the customer and employee names
        // put together above.
        if (!f.passtText({e.Title, e.Description, e.ProjectNumber, e.ProjectName, e.CustomerDisplay, e.EmployeeName}))
          continue;
        d.ZeitenJeTag[z.Tag].push_back(std::move(e));
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kalender: Projektzeiten laden: ") + e.what());
    }
  }

  if (f.TermineZeigen()) {
    const calendar::Repository termine(s.DB);
    // First pass: everything decidable from the appointment alone. The assigned employees are then
    // read in one query for the survivors, and a second pass applies the filters that need them.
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
        // An appointment without a project counts as 0 here, so it drops out as soon as a project
        // is filtered.
        if (f.ProjectID > 0 && t.ProjectID.value_or(0) != f.ProjectID) continue;
        if (!statusPasst(f, t.Status)) continue;
        erste.push_back(std::move(t));
      }
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Kalender: Termine laden: ") + e.what());
    }
    // Separates "nobody is assigned" from "the assignments could not be read".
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
      // A shared empty list, so that ma can be a reference in both cases and no list is copied.
      static const std::vector<calendar::TerminMitarbeiter> keine;
      const auto& ma = it == d.MitarbeiterJeTermin.end() ? keine : it->second;
      // With an employee filter an appointment stays only if the assignment is proven, so a failed
      // read hides them all. Without that filter they are shown, just without employees.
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
    // Uses the same filter as the time entries: range, project, employee and businesses. The
    // status and the search text do not affect these sums.
    d.LeistungJeTag = calendarLeistungenGefiltert(s.DB, zeiten);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kalender: Leistungen: ") + e.what());
  }

  // Holidays of the installation's region, or of the filtered employee's
  // business; absences of the employees the user may see.
  personal::Repository pers(s.DB);
  feiertage::Region region = pers.RegionFuer(nullptr);
  // The default region stays in force when the employee is not in the map or cannot be read.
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
    // Each employee's days by what counts of them: a day shows one
    // absence (a sick day in a vacation shows the sickness).
    std::map<int64_t, std::vector<personal::Absence>> jeMitarbeiter;
    // Grouped by employee first, because AbwesenheitAm needs all absences of a person to decide
    // what counts on a day.
    for (auto& a : pers.ListAbsences(von, bis, f.Mitarbeiter)) jeMitarbeiter[a.EmployeeID].push_back(std::move(a));
    for (const auto& [id, abw] : jeMitarbeiter) {
      const auto m = mitarbeiter.find(id);
      // The map limits whose absences appear: those of an employee missing from it are skipped.
      if (m == mitarbeiter.end()) continue;
      for (const auto& a : abw) {
        if (!f.passtText({m->second.Name, a.Label(), a.Note})) continue;
        // Each absence enters only the days on which AbwesenheitAm points back at it. With a
        // vacation from 3 to 7 June and sickness on the 5th, the vacation gets the 3rd, 4th, 6th
        // and 7th. The comparison is by address, so abw must be neither copied nor changed in this
        // loop. The whole list is passed, so an absence dropped by the text filter still takes its
        // day from the others.
        for (const auto& tag : tageZwischen(a.DateFrom, a.DateTo, von, bis))
          for (const auto& z : personal::AbwesenheitAm(abw, tag))
            if (z.Abwesenheit == &a) d.AbwesendJeTag[tag].push_back(a);
      }
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kalender: Abwesenheiten: ") + e.what());
  }
  return d;
}

}  // namespace kh::web

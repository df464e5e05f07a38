// The week plan board: one row per active employee and vehicle, one column
// per day, with appointments, absences and holidays and the conflicts
// between them. It only reads; every entry links to its appointment.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "feiertage/feiertage.h"
#include "personal/personal.h"
#include "web/betrieb_zugriff.h"
#include "web/kalender/kalender.h"
#include "web/personal/personal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

// Builds one cell per entry of tage, in that order. The hours are added to stunden, which is not
// reset here, so the caller starts it at zero. A null abwesend means the row has no absences, as
// for vehicles.
std::vector<plantafelZelle> plantafelZellen(const std::vector<std::string>& tage,
                                            const std::vector<const calendar::Appointment*>& termine,
                                            const std::vector<personal::Absence>* abwesend,
                                            const std::unordered_map<std::string, std::string>& feiertage,
                                            double& stunden) {
  std::vector<plantafelZelle> out;
  for (const auto& d : tage) {
    plantafelZelle z;
    z.Datum = d;
    if (abwesend)
      for (const auto& t : personal::AbwesenheitAm(*abwesend, d))
        z.Abwesend += (z.Abwesend.empty() ? "" : ", ") + t.Abwesenheit->Label();
    if (auto f = feiertage.find(d); f != feiertage.end()) z.Feiertag = f->second;
    for (const auto* a : termine) {
      const std::string start = a->StartAt.substr(0, 10);
      std::string ende = a->EndAt && !a->EndAt->empty() ? a->EndAt->substr(0, 10) : start;
      // Both ends count, so an appointment over several days appears in the cell of each of them.
      // The dates are ISO text and compare in calendar order.
      if (!(start <= d && d <= ende)) continue;
      plantafelTermin t;
      t.ID = a->ID;
      t.Titel = a->Title;
      t.Projekt = a->ProjectLabel.value_or("");
      // The start time is set only on the first day and the end time only on the last. From the
      // 3rd at 08:00 to the 4th at 12:00 reads "08:00–" on the 3rd and "–12:00" on the 4th; a day
      // in between has neither.
      if (!a->AllDay && d == start && a->StartAt.size() >= 16) t.von = a->StartAt.substr(11, 5);
      if (!a->AllDay && d == ende && a->EndAt && a->EndAt->size() > 15) t.bis = a->EndAt->substr(11, 5);
      t.Zeit = a->AllDay ? "ganztägig" : t.von + "–" + t.bis;
      const auto v = personal::minuten(t.von), b = personal::minuten(t.bis);
      // Only timed appointments with two readable times and a later end count: 08:00 to 09:30 adds
      // 90 / 60.0 = 1.5 hours.
      if (!a->AllDay && v && b && *b > *v) stunden += (*b - *v) / 60.0;
      z.Termine.push_back(std::move(t));
    }
    // Entries without a start time, such as all-day ones, come first because the empty text sorts
    // lowest. Entries with the same start keep the order in which they were passed in.
    std::stable_sort(z.Termine.begin(), z.Termine.end(),
                     [](const plantafelTermin& x, const plantafelTermin& y) { return x.von < y.von; });
    // Relies on the sorting above: the later entry k never starts before j, so it is enough to
    // test whether k starts before j ends. 08:00–10:00 and 09:30–11:00 collide and both are
    // marked, while a start at exactly 10:00 does not collide.
    for (size_t j = 0; j < z.Termine.size(); ++j)
      for (size_t k = j + 1; k < z.Termine.size(); ++k)
        if (z.Termine[k].von < z.Termine[j].bis) z.Termine[j].Konflikt = z.Termine[k].Konflikt = z.Konflikt = true;
    // An absence collides with any appointment of that day, whatever its time. A holiday alone is
    // no conflict.
    if (!z.Abwesend.empty() && !z.Termine.empty()) z.Konflikt = true;
    out.push_back(std::move(z));
  }
  return out;
}

namespace {

// Turns cells into template values and adds to konflikte once per cell in conflict, not once per
// appointment, so that one counter can run on over many rows.
tmpl::List zellenWerte(const std::vector<plantafelZelle>& zellen, int64_t& konflikte) {
  tmpl::List out;
  for (const auto& z : zellen) {
    tmpl::List termine;
    for (const auto& t : z.Termine)
      termine.push_back(tmpl::Map{{"ID", t.ID}, {"Titel", t.Titel}, {"Zeit", t.Zeit}, {"Projekt", t.Projekt},
                                  {"Konflikt", t.Konflikt}});
    if (z.Konflikt) ++konflikte;
    out.push_back(tmpl::Map{{"Datum", z.Datum}, {"Termine", std::move(termine)}, {"Abwesend", z.Abwesend},
                            {"Feiertag", z.Feiertag}, {"Konflikt", z.Konflikt}});
  }
  return out;
}

}  // namespace

// Loads the week's appointments, spreads them over employees, vehicles and an open list, and has
// plantafelZellen turn each of these into a row of seven cells. Failed reads of appointments,
// assignments or absences are logged and leave their part of the board empty.
void handlePlantafel(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string montag = uhr::zeitText(wocheAusAnfrage(trim(ersterWert(r, "woche"))), "%Y-%m-%d");
  std::vector<std::string> tage;
  for (int i = 0; i < 7; ++i) tage.push_back(personal::tagPlus(montag, i));
  // A reference into tage, which therefore must not grow or shrink from here on.
  const std::string& sonntag = tage.back();

  calendar::Repository kal(s.DB);
  std::vector<calendar::Appointment> termine;
  try {
    // Cancelled appointments and those of businesses the user may not see are dropped here, before
    // anything is assigned, so no row, count or open list can contain them.
    for (auto& a : kal.ListRange(montag, sonntag))
      if (a.Status != "cancelled" && (!a.BetriebID || requireBetriebAccess(s, r, *a.BetriebID)))
        termine.push_back(std::move(a));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Plantafel Termine: ") + e.what());
  }
  std::vector<int64_t> ids;
  for (const auto& a : termine) ids.push_back(a.ID);
  std::map<int64_t, std::vector<calendar::TerminMitarbeiter>> ma;
  std::map<int64_t, std::vector<calendar::TerminFahrzeug>> fz;
  try {
    if (!ids.empty()) {
      ma = kal.MitarbeiterDerTermine(ids);
      fz = kal.FahrzeugeDerTermine(ids);
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Plantafel Zuordnungen: ") + e.what());
  }
  // These lists point into termine. Adding to, sorting or moving termine after this point would
  // leave the pointers dangling.
  std::map<int64_t, std::vector<const calendar::Appointment*>> jeMitarbeiter, jeFahrzeug;
  // Appointments with a project but no employee, which still need somebody. Without either they
  // appear at most in a vehicle row.
  std::vector<const calendar::Appointment*> offen;
  for (const auto& a : termine) {
    const auto m = ma.find(a.ID);
    if (m != ma.end() && !m->second.empty())
      for (const auto& x : m->second) jeMitarbeiter[x.ID].push_back(&a);
    else if (a.ProjectID && *a.ProjectID > 0)
      offen.push_back(&a);
    // Independent of the employees: an appointment shows in the row of each assigned employee and
    // again in that of each assigned vehicle.
    if (auto f = fz.find(a.ID); f != fz.end())
      for (const auto& x : f->second) jeFahrzeug[x.ID].push_back(&a);
  }
  personal::Repository pers(s.DB);
  std::map<int64_t, std::vector<personal::Absence>> abw;
  try {
    // Read for all employees at once. The rows below are built only for the visible ones, so the
    // absences of others are never looked up.
    for (auto& a : pers.ListAbsences(montag, sonntag, 0)) abw[a.EmployeeID].push_back(std::move(a));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Plantafel Abwesenheiten: ") + e.what());
  }
  // Used for employees without a business, for vehicles, for the open appointments and for the
  // header.
  const auto standard = feiertage::Kalender(montag, sonntag, pers.RegionFuer(nullptr));
  static const std::vector<const calendar::Appointment*> keine;
  // The holidays depend only on the employee's business: one read and one
  // calendar per business, not per row.
  std::map<int64_t, std::unordered_map<std::string, std::string>> feiertageJeBetrieb;
  // The return type is spelled out so that a reference comes back rather than a copy of the
  // calendar. It stays valid while more businesses are added, because std::map does not move its
  // entries.
  const auto feiertageFuer = [&](const personal::Employee& e) -> const std::unordered_map<std::string, std::string>& {
    if (!e.BetriebID) return standard;
    auto [f, neu] = feiertageJeBetrieb.try_emplace(*e.BetriebID);
    if (neu) f->second = feiertage::Kalender(montag, sonntag, pers.RegionFuer(&e));
    return f->second;
  };

  int64_t konflikte = 0;
  tmpl::List zeilen;
  for (const auto& e : mitarbeiterSichtbarKurz(s, r, true)) {
    const auto it = jeMitarbeiter.find(e.ID);
    const auto ab = abw.find(e.ID);
    static const std::vector<personal::Absence> keineAbw;
    double stunden = 0;
    // An employee without appointments or absences still gets a full row, built from the empty
    // lists.
    const auto zellen = plantafelZellen(tage, it == jeMitarbeiter.end() ? keine : it->second,
                                        ab == abw.end() ? &keineAbw : &ab->second,
                                        feiertageFuer(e), stunden);
    zeilen.push_back(tmpl::Map{{"Name", e.Name}, {"Zusatz", e.PositionTitle}, {"Farbe", e.Farbe()},
                               {"Fahrzeug", false}, {"Zellen", zellenWerte(zellen, konflikte)}, {"Stunden", stunden}});
  }
  for (const auto& [id, name] : fahrzeugAuswahl(s, r)) {
    const auto it = jeFahrzeug.find(id);
    double stunden = 0;
    // Vehicles pass no absences. The hours are summed because the function needs somewhere to put
    // them, but the row shows 0.0.
    const auto zellen = plantafelZellen(tage, it == jeFahrzeug.end() ? keine : it->second, nullptr, standard, stunden);
    zeilen.push_back(tmpl::Map{{"Name", name}, {"Zusatz", ""}, {"Farbe", "#475569"}, {"Fahrzeug", true},
                               {"Zellen", zellenWerte(zellen, konflikte)}, {"Stunden", 0.0}});
  }
  double ohne = 0;
  int64_t nichtGezaehlt = 0;
  // Overlaps among open appointments go into a counter of their own and stay out of the page's
  // total, since no single person is booked twice by them.
  const auto offenWerte = zellenWerte(plantafelZellen(tage, offen, nullptr, standard, ohne), nichtGezaehlt);

  static const char* const kurz[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  const std::string heute = uhr::heuteISO();
  tmpl::List kopf;
  for (int i = 0; i < 7; ++i) {
    const auto& d = tage[i];
    const auto f = standard.find(d);
    // The label is cut from the ISO date: 2024-06-03 becomes "Mo 03.06.". The weekday comes from
    // the position i, which holds because tage starts on a Monday. Heute and Wochenende are passed
    // as text, not as booleans like Fahrzeug in the rows.
    kopf.push_back(tmpl::Map{{"Datum", d},
                             {"Label", std::string(kurz[i]) + " " + d.substr(8, 2) + "." + d.substr(5, 2) + "."},
                             {"Heute", d == heute ? "true" : "false"},
                             {"Wochenende", i >= 5 ? "true" : "false"},
                             {"Feiertag", f == standard.end() ? "" : f->second}});
  }
  tmpl::Map data;
  data["Kopf"] = std::move(kopf);
  data["Zeilen"] = std::move(zeilen);
  data["Offen"] = offenWerte;
  data["Konflikte"] = konflikte;
  data["KW"] = int64_t(isoKW(montag));
  data["Montag"] = montag;
  data["Vorwoche"] = personal::tagPlus(montag, -7);
  data["Folgewoche"] = personal::tagPlus(montag, 7);
  data["DarfAendern"] = auth::Can(userFromContext(r), "projects");
  render(s, w, r, "calendar_plantafel", std::move(data));
}

}  // namespace kh::web

// The appointment form with its save, deletion and done actions, and the
// location proposal of a project.
#include <boost/json.hpp>
#include <cstdio>
#include <ctime>
#include <set>

#include "audit/audit.h"
#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "projects/projects.h"
#include "web/anfrage.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "betriebe/stamm/betrieb.h"
#include "web/betrieb_zugriff.h"
#include "web/kalender/kalender.h"
#include "web/personal/personal.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Starts with a blank because it is appended to the save message.
const std::string kPlanHinweis =
    " Die Zeitposition im Projekt entsteht, sobald der Termin als „erledigt“ markiert ist.";

// Reads the posted form into an input without refusing anything itself. Problems go into
// zahlFehler as field name and message, and the texts are kept as typed so that the form can show
// them again. Without zahlFehler the checks are skipped and an unreadable travel cost is passed
// over.
calendar::AppointmentInput appointmentValuesFromRequest(Server& s, httpd::Request& r,
                                                        std::map<std::string, std::string>* zahlFehler = nullptr) {
  calendar::AppointmentInput in;
  in.ProjectID = formGanzzahl(ersterWert(r.form, "project_id"));
  in.BetriebID = formGanzzahl(ersterWert(r.form, "betrieb_id"));
  // the labels the form gives its fields, for the messages that mark them
  const Feldlabels label("calendar_appointment_form", r.path);
  const std::string reise = trim(ersterWert(r.form, "travel_cost"));
  if (!reise.empty()) {
    // Tells an entered 0 from an empty field. It is set before the parsing, so it is also true
    // when the amount turns out to be unreadable.
    in.TravelCostSet = true;
    try {
      in.TravelCost =
          schema::FormBetrag(reise, "erp_appointments", "travel_cost", label("travel_cost", "Anfahrtskosten"));
    } catch (const Invalid& e) {
      if (zahlFehler) (*zahlFehler)["travel_cost"] = e.what();
    }
  }
  if (zahlFehler) {
    // the days, the status and the business by their rules: a day that does
    // not exist, a status of no list or a business that is not there is
    // named, never stored as the default
    for (const auto& [feld, sonst] : {std::pair{"date", "Datum"}, {"date_to", "Enddatum"}}) {
      // Each field has its own try block, so a wrong start date does not hide a wrong end date.
      // The parsed value is discarded: this only checks, and in.Date and in.DateTo receive the
      // posted text further down.
      try {
        fmtde::formDatum(ersterWert(r.form, feld), label(feld, sonst));
      } catch (const Invalid& e) {
        (*zahlFehler)[feld] = e.what();
      }
    }
    try {
      schema::WertPruefen("erp_appointments", "status", ersterWert(r.form, "status"), fmtde::Zahlquelle::Formular,
                          label("status", "Status"));
    } catch (const Invalid& e) {
      (*zahlFehler)["status"] = e.what();
    }
    // the project one that is there, as its picker offers it
    if (const std::string p = trim(ersterWert(r.form, "project_id")); !p.empty() && p != "0") {
      // Empty and "0" both mean "no project" and are not looked up. Only a WertFehler becomes a
      // message at the field; other exceptions, such as those of a failing database, leave this
      // function unless they derive from it.
      try {
        schema::VerweisePruefen(s.DB, "erp_appointments", {{"project_id", p}});
      } catch (const schema::WertFehler& e) {
        (*zahlFehler)["project_id"] = "„" + label("project_id", "Projekt") + "“: «" + p + "» " + e.grund() + ".";
      }
    }
    if (const std::string b = trim(ersterWert(r.form, "betrieb_id")); !b.empty() && b != "0") {
      // Two steps: WertPruefen checks the form of the value and returns the id, then
      // FehlendeZeilen tells whether such a business exists. The second step is not reached when
      // the first one throws.
      try {
        const std::string id = schema::WertPruefen("erp_appointments", "betrieb_id", b, fmtde::Zahlquelle::Formular,
                                                   label("betrieb_id", "Betrieb"));
        if (!schema::FehlendeZeilen(s.DB, "betriebe", {id}).empty())
          (*zahlFehler)["betrieb_id"] = "„" + label("betrieb_id", "Betrieb") + "“: «" + b + "» gibt es nicht.";
      } catch (const Invalid& e) {
        (*zahlFehler)["betrieb_id"] = e.what();
      }
    }
  }
  in.Title = ersterWert(r.form, "title");
  in.Location = ersterWert(r.form, "location");
  in.Notes = ersterWert(r.form, "notes");
  in.Date = ersterWert(r.form, "date");
  in.DateTo = ersterWert(r.form, "date_to");
  in.TimeFrom = ersterWert(r.form, "time_from");
  in.TimeTo = ersterWert(r.form, "time_to");
  in.Status = ersterWert(r.form, "status");
  // Browsers send a checkbox only when it is ticked, so any non-empty value means yes and a
  // missing field means no.
  in.AllDay = !ersterWert(r.form, "all_day").empty();
  in.HasTravel = !ersterWert(r.form, "has_travel").empty();
  return in;
}

// Whether the user may see the project: projects without a business are
// everybody's. A project that cannot be read counts as not visible.
bool projektSichtbar(Server& s, httpd::Request& r, int64_t projectID) {
  // No project chosen: there is nothing to protect.
  if (projectID <= 0) return true;
  try {
    const auto p = projects::ProjektKurzLesen(s.DB, projectID);
    if (!p) return true;  // no such project: nothing to reveal, and a save fails at its foreign key
    return !p->BetriebID || requireBetriebAccess(s, r, *p->BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kalender: Projekt " + std::to_string(projectID) + " prüfen: " + e.what());
    return false;
  }
}

std::string roundedQuarterNow() {
  const std::tm t = uhr::lokal(uhr::jetzt());
  return roundedQuarter(t.tm_hour, t.tm_min);
}

// The proposed end an hour after the start. Late in the evening that hour
// runs into the next day: the end date moves with it, rather than an end on
// or before the start that no save takes.
void endeVorschlagen(calendar::AppointmentInput& in) {
  in.TimeTo = oneHourAfter(in.TimeFrom);
  // The comparison is textual, which fits times written as HH:MM. The rest is needed only when the
  // end is not after the start; an end date already chosen is left alone, and without a valid date
  // there is no next day to compute.
  if (in.TimeTo > in.TimeFrom || !in.DateTo.empty() || !istISODatum(in.Date)) return;
  int h = 0, m = 0;
  if (std::sscanf(in.TimeFrom.c_str(), "%d:%d", &h, &m) != 2) return;
  // Wraps at midnight: 23:30 gives 1410 + 60 = 1470, modulo 1440 is 30, so the end becomes 00:30
  // and the end date the following day.
  const int ende = (h * 60 + m + 60) % 1440;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", ende / 60, ende % 60);
  in.TimeTo = buf;
  in.DateTo = tagePlus(in.Date, 1);
}


// The active employees the user may choose.
std::vector<kalenderMitarbeiterWahl> mitarbeiterAuswahl(Server& s, httpd::Request& r) {
  // The form offers this list and speichern checks the posted ids against it, so an inactive
  // employee can be neither chosen nor newly assigned by a hand-made request.
  std::vector<kalenderMitarbeiterWahl> out;
  for (auto& m : kalenderMitarbeiterListe(s, r).first)
    if (m.Aktiv) out.push_back(std::move(m));
  return out;
}


// The posted ids that belong to the choice, in form order; nullopt when
// the form does not carry the assignments.
template <class Wahl, class IdVon>
std::optional<std::vector<int64_t>> terminZuordnungenSpeichern(httpd::Request& r, const char* feld, const Wahl& wahl, IdVon id) {
  // The marker field is needed because a form with nobody ticked sends no ids at all. With the
  // marker this gives an empty list, meaning "assign nobody"; without it nullopt, meaning the form
  // said nothing about assignments.
  if (ersterWert(r.form, "zuordnung") != "1") return std::nullopt;
  std::set<int64_t> erlaubt;
  for (const auto& x : wahl) erlaubt.insert(id(x));
  std::vector<int64_t> out;
  if (auto it = r.postForm.find(feld); it != r.postForm.end())
    for (const auto& v : it->second) {
      // Ids outside the choice are dropped without a message. With 3 and 5 on offer, a post of 5,
      // 9, 3 gives 5, 3.
      const int64_t x = formGanzzahl(v);
      if (erlaubt.count(x)) out.push_back(x);
    }
  return out;
}

}  // namespace

// The absences of the sent employees on the appointment's days, as the
// warning appended to the save message; days only, not times.
std::string terminKonflikte(Server& s, httpd::Request& r) {
  // Without the marker the form carried no assignments, so there is nobody to check.
  if (ersterWert(r.form, "zuordnung") != "1") return "";
  const auto it = r.postForm.find("employee_ids");
  if (it == r.postForm.end() || it->second.empty()) return "";
  std::set<int64_t> gesendet;
  for (const auto& v : it->second) gesendet.insert(formGanzzahl(v));
  const std::string von = trim(ersterWert(r.form, "date"));
  std::string bis = trim(ersterWert(r.form, "date_to"));
  // Without an end date the appointment covers just its start day.
  if (bis.empty()) bis = von;
  std::vector<std::string> texte;
  try {
    // Reads the absences of all employees in the range and keeps those of the sent ids. An
    // employee with two absences in that time is named twice.
    for (const auto& a : personal::Repository(s.DB).ListAbsences(von, bis, 0))
      if (gesendet.count(a.EmployeeID)) texte.push_back(a.EmployeeName + " (" + a.Label() + ")");
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kalender: Abwesenheiten prüfen: ") + e.what());
    // The warning is an extra: if it cannot be determined, the save message simply goes without
    // it.
    return "";
  }
  return texte.empty() ? "" : " Achtung, abwesend: " + join(texte, ", ") + ".";
}

// The active vehicles of the user's businesses by name, each with its plate.
std::vector<std::pair<int64_t, std::string>> fahrzeugAuswahl(Server& s, httpd::Request& r) {
  std::vector<std::pair<int64_t, std::string>> out;
  try {
    const auto freigabe = allowedBetriebIDsForRequest(s, r);
    // nullopt stands for "no limit" and is passed only for an unrestricted user. A restricted user
    // hands over a list, even if it is empty.
    for (const auto& f : calendar::AktiveFahrzeuge(
             s.DB, freigabe.Restricted ? std::optional<std::vector<int64_t>>(freigabe.IDs) : std::nullopt))
      out.emplace_back(f.ID, f.Bezeichnung);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Fahrzeuge laden: ") + e.what());
  }
  return out;
}

namespace {

std::string appointmentProjectLabel(Server& s, int64_t projectID) {
  if (projectID <= 0) return "";
  try {
    const auto p = projects::Repository(s.DB).Get(projectID);
    // The number is put in front only if there is one, otherwise the name stands alone.
    return trim(p.ProjectNumber).empty() ? p.Name : p.ProjectNumber + " – " + p.Name;
  } catch (const std::exception&) {
    // An unreadable project only costs the label; the form still opens.
    return "";
  }
}

// The assigned employee (or vehicle) ids of an appointment; none for a new one.
std::set<int64_t> terminZuordnung(const calendar::Repository& termine, const calendar::Appointment* a,
                                  bool mitarbeiter) {
  std::set<int64_t> out;
  if (!a) return out;
  for (int64_t id : mitarbeiter ? termine.TerminMitarbeiterIDs(a->ID) : termine.TerminFahrzeugIDs(a->ID))
    out.insert(id);
  return out;
}

// The keys are the names under which the form template finds the values, so renaming one here
// means changing the template too.
tmpl::Map eingabeMap(const calendar::AppointmentInput& in) {
  return tmpl::Map{{"BetriebID", in.BetriebID}, {"ProjectID", in.ProjectID}, {"Title", in.Title},
                   {"Location", in.Location},   {"Notes", in.Notes},         {"Date", in.Date},
                   {"DateTo", in.DateTo},       {"TimeFrom", in.TimeFrom},   {"TimeTo", in.TimeTo},
                   {"AllDay", in.AllDay},       {"HasTravel", in.HasTravel}, {"TravelCost", in.TravelCost},
                   {"TravelCostSet", in.TravelCostSet}, {"Status", in.Status}};
}

// Shows the form for a new appointment (a is null), for a stored one, and again after a refused
// save. The input is taken by value because defaults are filled in below. zuLang and zahlen hold
// messages by field name and are empty unless a save was refused.
void appointmentFormContext(Server& s, httpd::Request& r, httpd::Response& w, const calendar::Appointment* a,
                    calendar::AppointmentInput in, const std::map<std::string, std::string>& zuLang = {},
                    const std::map<std::string, std::string>& zahlen = {}) {
  PageData data;
  if (!zuLang.empty()) {
    data["Error"] = laengenMeldung(zuLang, {{"title", "Titel"}, {"location", "Ort"}});
    data["Feldfehler"] = feldfehlerWert(zuLang);
  }
  if (!zahlen.empty()) {
    // One message stands at the top, the others at their fields. The map is sorted by field name,
    // so this is the alphabetically first one, and it replaces the message about lengths set
    // above.
    data["Error"] = zahlen.begin()->second;
    auto alle = zuLang;
    // insert does not overwrite: a field that is both too long and invalid keeps the message about
    // its length.
    alle.insert(zahlen.begin(), zahlen.end());
    data["Feldfehler"] = feldfehlerWert(alle);
    // The typed text goes back to the form, since an unreadable amount has no number that could
    // represent it.
    data["TravelCostText"] = ersterWert(r.form, "travel_cost");
  }
  tmpl::List betriebe;
  std::vector<int64_t> betriebIDs;
  try {
    for (const auto& b : betriebeListe(s, r, true)) {
      betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
      betriebIDs.push_back(b.ID);
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kalender: Betriebe laden: ") + e.what());
  }
  // Only a new appointment gets a default business. A stored one without a business keeps 0, so
  // opening it does not silently tie it to one.
  if (!a && in.BetriebID <= 0) {
    try {
      in.BetriebID = currentBetrieb(s, r).ID;
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("aktueller Betrieb für den Termin nicht lesbar, der erste erlaubte gilt: ") + e.what());
      if (!betriebIDs.empty()) in.BetriebID = betriebIDs.front();
    }
  }
  const projects::Repository projekte(s.DB);
  const calendar::Repository termine(s.DB);
  std::string vorschlag;
  if (!a && in.ProjectID > 0) {
    vorschlag = termine.LocationSuggestion(projekte, in.ProjectID);
    // The suggestion fills only an empty location and never replaces typed text. It is passed on
    // separately as well, as SuggestedLocation.
    if (trim(in.Location).empty()) in.Location = vorschlag;
  }
  const auto reise = calendar::TravelCostSuggestion(projekte, in.ProjectID, in.Date);
  const auto [vonH, vonM] = snapTimeGrid(in.TimeFrom);
  const auto [bisH, bisM] = snapTimeGrid(in.TimeTo);
  const std::set<int64_t> zugeordnet = terminZuordnung(termine, a, true),
                          fahrzeugeZu = terminZuordnung(termine, a, false);
  tmpl::List ma, fz;
  for (const auto& m : mitarbeiterAuswahl(s, r))
    ma.push_back(tmpl::Map{{"ID", m.ID}, {"Name", m.Name}, {"Farbe", kalenderFarbe(m.Farbe, "#6c757d")},
                           {"Gewaehlt", zugeordnet.count(m.ID) > 0}});
  for (const auto& [id, name] : fahrzeugAuswahl(s, r))
    fz.push_back(tmpl::Map{{"ID", id}, {"Name", name}, {"Gewaehlt", fahrzeugeZu.count(id) > 0}});

  // Present only for a stored appointment; for a new one the key is missing altogether.
  if (a) data["Appointment"] = tmpl::Map{{"ID", a->ID}};
  data["IstNeu"] = a == nullptr;
  data["Aktion"] = a ? "/calendar/appointments/" + std::to_string(a->ID) + "/edit" : "/calendar/appointments/new";
  data["Values"] = eingabeMap(in);
  data["Betriebe"] = std::move(betriebe);
  // A restricted user's appointment always has one of their businesses.
  data["BetriebPflicht"] = allowedBetriebIDsForRequest(s, r).Restricted;
  data["CurProjectLabel"] = appointmentProjectLabel(s, in.ProjectID);
  data["DefaultBetriebID"] = in.BetriebID;
  data["SuggestedLocation"] = vorschlag;
  // Two values, because a suggested 0 and no suggestion at all would otherwise look the same.
  data["TravelCostSuggestion"] = reise.value_or(0);
  data["HasTravelCostSuggestion"] = reise.has_value();
  // An empty hour means there is no usable time, and 09:00 is shown. The minute is also decided by
  // the hour, so that a default hour is never paired with a leftover minute.
  data["VonInitHour"] = vonH.empty() ? "09" : vonH;
  data["VonInitMinute"] = vonH.empty() ? "00" : vonM;
  data["BisInitHour"] = bisH.empty() ? "09" : bisH;
  data["BisInitMinute"] = bisH.empty() ? "00" : bisM;
  tmpl::List maIDs, fzIDs;
  for (int64_t id : zugeordnet) maIDs.push_back(id);
  for (int64_t id : fahrzeugeZu) fzIDs.push_back(id);
  data["TerminMitarbeiter"] = std::move(maIDs);
  data["TerminFahrzeuge"] = std::move(fzIDs);
  data["MitarbeiterAuswahl"] = std::move(ma);
  data["FahrzeugAuswahl"] = std::move(fz);
  render(s, w, r, "calendar_appointment_form", std::move(data));
}

// On a missing or unreadable id the 404 is already written here, so callers just return.
std::optional<int64_t> terminID(httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) nichtGefunden(w);
  return id;
}

// Serves both creating (id 0) and changing. The order matters: the form is checked first, then its
// values, then the access to the project, then the business is settled, and only after that is
// anything written. Each early return has already sent its answer.
void speichern(Server& s, httpd::Request& r, httpd::Response& w, int64_t id) {
  if (!formularPruefen(s, w, r)) return;
  std::map<std::string, std::string> zahlen;
  calendar::AppointmentInput in = appointmentValuesFromRequest(s, r, &zahlen);
  // The creator is set only for a new appointment; a later change does not pass one.
  if (id == 0) in.CreatedBy = nutzerID(r);
  // A text longer than its column or a number the form refuses: the form
  // comes back with the input.
  if (const auto zuLang = zuLangeFelder(r.form, "erp_appointments"); !zuLang.empty() || !zahlen.empty()) {
    // The form is rendered in this same response instead of by a redirect, because a redirect
    // would lose what was typed.
    if (id == 0) return appointmentFormContext(s, r, w, nullptr, in, zuLang, zahlen);
    calendar::Appointment a;
    try {
      // The stored appointment supplies the id and the assignments; the field values come from the
      // refused input.
      a = calendar::Repository(s.DB).Get(id);
    } catch (...) {
      return fehlerAntwort(s, w, r, "Termin laden");
    }
    return appointmentFormContext(s, r, w, &a, in, zuLang, zahlen);
  }
  // Where errors during saving lead back to: the form the post came from.
  const std::string formular =
      id == 0 ? "/calendar/appointments/new" : "/calendar/appointments/" + std::to_string(id) + "/edit";
  // The appointment's entries go into its project: a project of a business
  // the user may not see is refused before anything is written.
  if (!projektSichtbar(s, r, in.ProjectID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  // An appointment without a business shows in every business's calendar:
  // a user restricted to some businesses saves it for the project's
  // business or, without one, as every new record of his.
  if (in.BetriebID <= 0 && allowedBetriebIDsForRequest(s, r).Restricted) {
    try {
      // Stays 0 when there is no project or the project has no business; betriebFuerNeuenDatensatz
      // then decides without a project's business to go by.
      int64_t projektBetrieb = 0;
      if (in.ProjectID > 0)
        if (const auto p = projects::ProjektKurzLesen(s.DB, in.ProjectID); p && p->BetriebID)
          projektBetrieb = *p->BetriebID;
      // Refused is caught before the general handler so that a missing right is answered with 403
      // and its own text, not as an internal error.
      in.BetriebID = betriebFuerNeuenDatensatz(s, r, projektBetrieb);
    } catch (const Refused& e) {
      return httpd::httpError(w, e.what(), 403);
    } catch (...) {
      return fehlerAntwort(s, w, r, "Termin: Betrieb bestimmen", formular);
    }
  }
  // Both are optional lists: nullopt says the form carried no assignments, an empty list says none
  // were selected. Speichern receives this difference unchanged.
  const auto ma = terminZuordnungenSpeichern(r, "employee_ids", mitarbeiterAuswahl(s, r), [](const auto& m) { return m.ID; });
  const auto fz = terminZuordnungenSpeichern(r, "vehicle_ids", fahrzeugAuswahl(s, r), [](const auto& f) { return f.first; });
  calendar::Gespeichert g;
  try {
    g = calendar::Repository(s.DB).Speichern(id, in, ma, fz, nutzerID(r));
  } catch (const NotFound&) {
    return nichtGefunden(w);
  } catch (const std::exception& e) {
    // Invalid means the input broke a rule, which only the user needs to know. Everything else is
    // logged too.
    if (errorKind(e) != ErrorKind::Invalid)
      log::line(log::kWarnung, "Termin " + std::to_string(id) + " speichern: " + e.what());
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, formular, 303);
  }
  std::string text = "Termin gespeichert.";
  // The hint fits only when time will be booked later: with a project, not all day, and still
  // planned.
  if (in.ProjectID > 0 && !in.AllDay && ersterWert(r.form, "status") == "planned") text += kPlanHinweis;
  if (g.PositionFest) text += " Hinweis: " + std::string(calendar::ErrTerminpositionFest().what()) + ".";
  // Checked after the save on purpose: an absence adds a warning but does not prevent the
  // appointment.
  text += terminKonflikte(s, r);
  flash::Set(w, r, "success", text);
  // The date comes straight from the form, hence the escaping. Status 303 makes the browser fetch
  // the calendar with GET, so reloading does not post the form again.
  httpd::redirect(w, r, "/calendar?date=" + httpd::queryEscape(ersterWert(r.form, "date")), 303);
}

}  // namespace

void handleAppointmentNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  calendar::AppointmentInput in;
  const std::string datum = trim(ersterWert(r, "date"));
  in.Date = istISODatum(datum) ? datum : uhr::heuteISO();
  // A negative number from the address is treated like no project.
  in.ProjectID = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "project")));
  // A project the user may not see is dropped quietly and the form opens without it, so neither
  // its label nor its location shows up.
  if (!projektSichtbar(s, r, in.ProjectID)) in.ProjectID = 0;
  in.TimeFrom = roundedQuarterNow();
  // Must follow the date and the start time, because the proposed end is computed from both.
  endeVorschlagen(in);
  // A new appointment is still to come: its project time is booked when it
  // is marked done, not when it is saved.
  in.Status = "planned";
  appointmentFormContext(s, r, w, nullptr, in);
}

void handleAppointmentEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = terminID(r, w);
  if (!id) return;
  calendar::Appointment a;
  try {
    a = calendar::Repository(s.DB).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Termin laden");
  }
  calendar::AppointmentInput in;
  in.Title = a.Title;
  in.Location = a.Location.value_or("");
  in.Notes = a.Notes.value_or("");
  in.Date = a.StartDate();
  // The end date is filled only for appointments over several days; for the others the field stays
  // empty, which means the same day.
  if (a.EndDate() != a.StartDate()) in.DateTo = a.EndDate();
  in.TimeFrom = a.StartTime();
  in.TimeTo = a.EndTime();
  in.AllDay = a.AllDay;
  in.Status = a.Status;
  in.HasTravel = a.HasTravel;
  in.ProjectID = a.ProjectID.value_or(0);
  in.BetriebID = a.BetriebID.value_or(0);
  // A stored 0 remains an entered amount; only a missing value leaves the flag off.
  if (a.TravelCost) {
    in.TravelCost = *a.TravelCost;
    in.TravelCostSet = true;
  }
  // All-day appointments may lack times. The start has to be filled first, because the proposed
  // end is one hour after it.
  if (in.TimeFrom.empty()) in.TimeFrom = roundedQuarterNow();
  if (in.TimeTo.empty()) endeVorschlagen(in);
  appointmentFormContext(s, r, w, &a, in);
}

void handleAppointmentCreate(Server& s, httpd::Request& r, httpd::Response& w) { speichern(s, r, w, 0); }

void handleAppointmentUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = terminID(r, w);
  if (id) speichern(s, r, w, *id);
}

void handleAppointmentDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = terminID(r, w);
  // A missing id or a refused form has already been answered at this point.
  if (!id || !formularPruefen(s, w, r)) return;
  const calendar::Repository termine(s.DB);
  std::string datum = uhr::heuteISO();
  try {
    // Read before the deletion, because afterwards the date to return to would be gone.
    datum = termine.Get(*id).StartDate();
  } catch (const std::exception&) {
    // gone already: back to today
  }
  try {
    termine.Delete(*id);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Termin " + std::to_string(*id) + " löschen: " + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  flash::Set(w, r, "success", "Termin gelöscht.");
  // Leads to the day of the deleted appointment, so the user stays in the same part of the
  // calendar.
  httpd::redirect(w, r, "/calendar?date=" + datum, 303);
}

void handleAppointmentDone(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = terminID(r, w);
  if (!id || !formularPruefen(s, w, r)) return;
  const calendar::Repository termine(s.DB);
  calendar::Appointment a;
  try {
    a = termine.Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Termin laden");
  }
  std::string ziel = "/calendar?date=" + a.StartDate();
  const std::string zurueck = ersterWert(r.form, "zurueck");
  // A return address is taken only if it is a path on this site. "/projects" passes; "//host/x"
  // would lead to another host, and browsers read a backslash like a slash, so both fall back to
  // the calendar day.
  if (startsWith(zurueck, "/") && !startsWith(zurueck, "//") && zurueck.find('\\') == std::string::npos)
    ziel = zurueck;
  // Refused before Erledigt is called, so no time is booked for a cancelled appointment.
  if (a.Status == "cancelled") {
    flash::Set(w, r, "error", "Ein abgesagter Termin kann nicht als erledigt markiert werden.");
    return httpd::redirect(w, r, ziel, 303);
  }
  bool fest = false;
  try {
    fest = termine.Erledigt(*id, nutzerID(r));
  } catch (const std::exception& e) {
    // Only internal errors are logged; a refusal by a rule is shown to the user and needs no log
    // entry. Both lead back to ziel.
    if (errorKind(e) == ErrorKind::Internal)
      log::line(log::kWarnung, "Termin " + std::to_string(*id) + " erledigt: " + e.what());
    flash::Set(w, r, "error", anzeigeText(e));
    return httpd::redirect(w, r, ziel, 303);
  }
  std::string text = "Termin „" + a.Title + "“ als erledigt markiert.";
  // The two hints exclude each other: either the position is fixed, or the time was recorded,
  // which applies only to a timed appointment with a project.
  if (fest) text += " Hinweis: " + std::string(calendar::ErrTerminpositionFest().what()) + ".";
  else if (a.ProjectID && !a.AllDay) text += " Die Zeit ist im Projekt erfasst.";
  const auth::User* u = userFromContext(r);
  // a was read before Erledigt ran, so a.Status is still the former status and the log shows the
  // change.
  const boost::json::value alt = boost::json::object{{"status", a.Status}}, neu = boost::json::object{{"status", "done"}};
  // The appointment is already done at this point. A failing log entry is only reported and does
  // not turn the success into an error.
  try {
    audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "appointment", std::to_string(*id), &r,
                     &alt, &neu);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Termin " + std::to_string(*id) + " Protokoll: " + e.what());
  }
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, ziel, 303);
}

void handleCalendarLocationSuggestion(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t projekt = formGanzzahl(ersterWert(r, "project"));
  // An invisible project is replaced by 0 and the answer keeps its usual form with status 200, so
  // the response does not tell the caller that such a project exists.
  if (!projektSichtbar(s, r, projekt)) projekt = 0;
  const std::string ort = calendar::Repository(s.DB).LocationSuggestion(projects::Repository(s.DB), projekt);
  httpd::writeJSON(w, 200, boost::json::object{{"location", ort}});
}

}  // namespace kh::web

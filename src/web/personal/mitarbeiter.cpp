// The employee page: list with vacation accounts, form, deletion,
// absences and the holiday region of each business.
#include <algorithm>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "feiertage/feiertage.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/zahlfelder.h"
#include "web/betrieb_zugriff.h"
#include "web/personal/personal.h"
#include "web/projekte/projekte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

using personal::Employee;

// Flattens an employee into the values the template reads, for the list as well as for the edit
// form. Optional fields become 0 or an empty text, so a missing figure looks like a zero; for the
// weekly hours HatWochenstunden keeps the two apart.
tmpl::Map mitarbeiterWerte(const Employee& e) {
  tmpl::List tage;
  for (int n = 1; n <= 7; ++n)
    if (e.HatArbeitstag(n)) tage.push_back(int64_t(n));
  return tmpl::Map{{"ID", e.ID},
                   {"BetriebID", e.BetriebID.value_or(0)},
                   {"UserID", e.UserID.value_or(0)},
                   {"UserName", e.UserName.value_or("")},
                   {"PersonnelNumber", e.PersonnelNumber},
                   {"Name", e.Name},
                   {"PositionTitle", e.PositionTitle},
                   {"CostRate", e.CostRate},
                   {"WeeklyHours", e.WeeklyHours.value_or(0)},
                   {"HatWochenstunden", e.WeeklyHours.has_value()},
                   {"Color", e.Color},
                   {"Farbe", e.Farbe()},
                   {"IsActive", e.IsActive},
                   {"Notes", e.Notes},
                   {"EmploymentType", e.EmploymentType},
                   {"BeschaeftigungLabel", e.BeschaeftigungLabel()},
                   {"ArbeitstageKurz", e.ArbeitstageKurz()},
                   {"Arbeitstage", std::move(tage)},
                   {"EntryDate", e.EntryDate},
                   {"ExitDate", e.ExitDate},
                   {"VacationDays", e.VacationDays.value_or(0)},
                   {"PayrollNumber", e.PayrollNumber},
                   {"PayType", e.PayType},
                   {"HourlyWage", e.HourlyWage.value_or(0)},
                   {"MonthlySalary", e.MonthlySalary.value_or(0)},
                   {"CostCenter", e.CostCenter}};
}

// The numbers and days read as the booking form reads them; the first
// refusal goes to `zahlFehler`.
personal::EmployeeInput mitarbeiterAusFormular(httpd::Request& r, std::string& zahlFehler) {
  auto wert = [&](const char* n) { return ersterWert(r.form, n); };
  Zahlleser z;
  personal::EmployeeInput in;
  in.BetriebID = formGanzzahl(wert("betrieb_id"));
  in.UserID = formGanzzahl(wert("user_id"));
  in.PersonnelNumber = trim(wert("personnel_number"));
  in.Name = wert("name");
  in.PositionTitle = trim(wert("position_title"));
  in.CostRate = z.betrag(wert("cost_rate"), "employees", "cost_rate", "Kostensatz");
  in.WeeklyHours = z.menge(wert("weekly_hours"), "employees", "weekly_hours", "Wochenstunden");
  in.Color = trim(wert("color"));
  // An unticked box is not sent by the browser, so anything but "1" means inactive.
  in.IsActive = wert("is_active") == "1";
  in.Notes = trim(wert("notes"));
  in.EmploymentType = wert("employment_type");
  in.EntryDate = z.datum(wert("entry_date"), "Eintritt");
  in.ExitDate = z.datum(wert("exit_date"), "Austritt");
  // The weekday boxes share one field name, so all its values are read, not just the first. With
  // no box ticked the list stays empty.
  if (auto it = r.form.find("work_weekdays"); it != r.form.end())
    for (const auto& v : it->second) {
      const std::string t = trim(v);
      // At most two digits are let through, so stoi can neither throw nor overflow. " 3 " is
      // trimmed to 3, while "-1" and "1a" are passed over without a message. The range 1 to 7 is
      // not checked here.
      if (!t.empty() && t.size() < 3 && std::all_of(t.begin(), t.end(), ::isdigit)) in.WorkWeekdays.push_back(std::stoi(t));
    }
  in.VacationDays = z.menge(wert("vacation_days"), "employees", "vacation_days", "Urlaubstage");
  // the payroll fields of the same form
  z.betrag(wert("hourly_wage"), "employees", "hourly_wage", "Stundenlohn");
  // The results of this call and the one above are dropped on purpose. They only let an unreadable
  // amount reach z.fehler(); the values to be saved come from lohnAusFormular.
  z.betrag(wert("monthly_salary"), "employees", "monthly_salary", "Monatsgehalt");
  // Taken after the last field, since the reader collects refusals while it reads.
  zahlFehler = z.fehler();
  return in;
}

// The payroll section of the employee form.
struct Lohnfelder {
  std::string Personalnummer, Lohnart, Kostenstelle;
  double Stundenlohn = 0, Gehalt = 0;
};
// Fills Lohnfelder by position, so the order here must follow the members: three texts, then the
// two amounts. LohnPruefen and LohnSpeichern take the cost centre last instead, which is why the
// callers pass the fields by name.
Lohnfelder lohnAusFormular(httpd::Request& r) {
  return {ersterWert(r.form, "payroll_number"), ersterWert(r.form, "pay_type"), ersterWert(r.form, "cost_center"),
          schema::FormBetrag(ersterWert(r.form, "hourly_wage"), "employees", "hourly_wage", "Stundenlohn"),
          schema::FormBetrag(ersterWert(r.form, "monthly_salary"), "employees", "monthly_salary", "Monatsgehalt")};
}

std::string fehlerText(const std::exception& e) { return projektLadeFehler(e); }

}  // namespace


// Loads in stages and answers with an error page as soon as one fails, so no half-filled page is
// rendered. Only after the last stage is everything handed to the template at once.
void handleMitarbeiterListe(Server& s, httpd::Request& r, httpd::Response& w) {
  personal::Repository repo(s.DB);
  const auto jetzt = uhr::jetzt();
  const int jahr = int(uhr::tag(jetzt).year());
  const std::string heute = uhr::heuteISO();
  // The employees and their vacation figures, all in a few statements; a
  // failure is shown as one, not as an empty list.
  std::vector<Employee> sichtbar;
  // Vacation accounts by employee id, for the current calendar year.
  std::map<int64_t, personal::Urlaubskonto> konten;
  try {
    sichtbar = mitarbeiterSichtbar(s, r, false);
    konten = repo.Urlaube(jahr, jetzt, sichtbar);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Mitarbeiter laden");
  }
  // The ids of the visible employees, needed below because the absences are loaded for everybody.
  std::set<int64_t> ids;
  for (const auto& e : sichtbar) ids.insert(e.ID);

  tmpl::List liste;
  tmpl::Map urlaub;
  for (const auto& e : sichtbar) {
    tmpl::Map m = mitarbeiterWerte(e);
    // Counts on Urlaube returning an account for each employee passed to it: at() throws on a
    // missing id, and this loop stands outside the try block.
    const auto& k = konten.at(e.ID);
    const tmpl::Map km{{"Anspruch", k.Anspruch},
                       {"Genommen", k.Genommen},
                       {"Geplant", k.Geplant},
                       {"Rest", k.Rest()},
                       {"HatAnspruch", k.HatAnspruch}};
    m["Urlaub"] = km;
    // The same figures again under the id as text, so the page can look up an employee's account
    // without going through the list.
    urlaub[std::to_string(e.ID)] = km;
    liste.push_back(std::move(m));
  }
  tmpl::Map edit;
  bool hatEdit = false;
  // The record to edit is searched among the visible employees only. An unknown id or one from a
  // foreign business finds nothing and leaves the empty form.
  if (const int64_t id = formGanzzahl(ersterWert(r, "edit")); id >= 1)
    for (const auto& e : sichtbar)
      if (e.ID == id) {
        edit = mitarbeiterWerte(e);
        hatEdit = true;
      }

  tmpl::List abwesenheiten;
  try {
    auto sechs = uhr::heute() + std::chrono::months(6);
    // Adding months keeps the day, which may not exist in the target month: 31 August 2026 plus
    // six gives 31 February 2027. It is then replaced by the last day, 28 February.
    if (!sechs.ok()) sechs = sechs.year() / sechs.month() / std::chrono::last;
    // The window runs from 30 days ago to six months ahead. The 0 sets no employee, so the rows of
    // others are dropped by the check that follows.
    for (const auto& a : repo.ListAbsences(uhr::heuteISO(-30), uhr::isoDatum(sechs), 0)) {
      if (!ids.count(a.EmployeeID)) continue;
      abwesenheiten.push_back(tmpl::Map{{"ID", a.ID},
                                        {"EmployeeID", a.EmployeeID},
                                        {"EmployeeName", a.EmployeeName},
                                        {"Label", a.Label()},
                                        {"DateFrom", a.DateFrom},
                                        {"DateTo", a.DateTo},
                                        {"Note", a.Note}});
    }
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Abwesenheiten laden");
  }

  tmpl::List arten, beschaeftigung, wochentage, benutzer, betriebe, laender, feier;
  for (const auto& a : personal::Abwesenheitsarten()) arten.push_back(tmpl::Map{{"Key", a.Key}, {"Label", a.Label}});
  for (const auto& a : personal::Beschaeftigungsarten())
    beschaeftigung.push_back(tmpl::Map{{"Key", a.Key}, {"Label", a.Label}});
  const char* kurz[] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
  // N is the weekday number that HatArbeitstag and the form use, with 1 for Monday; the array
  // starts at zero, hence n - 1.
  for (int n = 1; n <= 7; ++n) wochentage.push_back(tmpl::Map{{"N", int64_t(n)}, {"L", kurz[n - 1]}});
  try {
    // Offers active users only. One whose display name is empty or blank appears under the login
    // name, so no entry is without text.
    for (const auto& u : users::Repository(s.DB).List())
      if (u.IsActive)
        benutzer.push_back(tmpl::Map{{"ID", u.ID}, {"Name", trim(u.DisplayName).empty() ? u.Username : u.DisplayName}});
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Benutzer laden");
  }
  for (const auto& l : feiertage::Bundeslaender()) laender.push_back(tmpl::Map{{"Code", l.Code}, {"Name", l.Name}});
  // the holiday regions of all businesses in one statement
  personal::Feiertagsregionen regionen;
  try {
    regionen = repo.FeiertagsRegionen();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Feiertagsregionen laden");
  }
  for (const auto& b : betriebeListe(s, r, true)) {
    betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
    const auto it = regionen.JeBetrieb.find(b.ID);
    // A business without a stored region gets an empty one: no state, no extra days ticked.
    const feiertage::Region region = it == regionen.JeBetrieb.end() ? feiertage::Region{} : it->second;
    tmpl::List zus;
    for (const auto& z : feiertage::ZusatzTage())
      zus.push_back(tmpl::Map{{"Key", z.Key},
                              {"Label", z.Label},
                              {"Laender", join(z.Laender, ", ")},
                              {"An", region.Zusaetze.count(z.Key) > 0}});
    std::string naechster;
    // Finds the next holiday from today on. ISO dates sort as text like they do in the calendar,
    // and stopping at the first match relies on the list being in date order. Only the current
    // year is searched, so after its last holiday the text stays empty.
    if (region.Bekannt())
      for (const auto& f : feiertage::Liste(jahr, region))
        if (f.Datum >= heute) {
          naechster = f.Name + " am " + datumDE(f.Datum);
          break;
        }
    feier.push_back(tmpl::Map{{"ID", b.ID},
                              {"Name", b.Name},
                              {"Land", region.Bundesland},
                              {"Zusaetze", std::move(zus)},
                              {"Naechster", naechster}});
  }
  const auto* u = userFromContext(r);
  // The lists are moved into the call and are empty afterwards. The flags at the end tell the
  // template what this user may see and change; BetriebFuerAlle goes with the rule in
  // handleMitarbeiterSpeichern that only unrestricted users may leave the business open.
  render(s, w, r, "personal_mitarbeiter",
         {{"Mitarbeiter", std::move(liste)},
          {"Edit", std::move(edit)},
          {"HatEdit", hatEdit},
          {"Abwesenheiten", std::move(abwesenheiten)},
          {"Arten", std::move(arten)},
          {"Beschaeftigungsarten", std::move(beschaeftigung)},
          {"Urlaub", std::move(urlaub)},
          {"UrlaubJahr", int64_t(jahr)},
          {"Wochentage", std::move(wochentage)},
          {"Benutzer", std::move(benutzer)},
          {"Betriebe", std::move(betriebe)},
          {"BetriebFuerAlle", !allowedBetriebIDsForRequest(s, r).Restricted},
          {"Laender", std::move(laender)},
          {"FeierBetriebe", std::move(feier)},
          {"DarfAendern", auth::Can(u, "projects")},
          {"DarfLohn", auth::Can(u, "payroll")},
          {"DarfLohnSehen", auth::Can(u, "payroll.view")}});
}

// Checks come first and writing last: form, figures, rules and business are settled before Save.
// Refused input leads back to the form with a message, a refused business to a 403.
void handleMitarbeiterSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // The path of a new employee carries no id; the 0 makes Save create a record.
  const int64_t id = r.pathInt("id").value_or(0);
  std::string zahlFehler;
  personal::EmployeeInput in = mitarbeiterAusFormular(r, zahlFehler);
  // A new employee starts active whatever the form says.
  if (id == 0) in.IsActive = true;
  const auto* nutzer = userFromContext(r);
  // Two conditions: the user has the payroll right, and the form says that it contained the
  // payroll section. Without the second, missing fields would be read as empty and overwrite the
  // stored number and wage.
  const bool mitLohn = auth::Can(nutzer, "payroll") && ersterWert(r.form, "lohn_felder") == "1";
  // Every figure, day, choice and reference by its column's rule under the
  // page's label, and the payroll fields by theirs, before anything is
  // written: a business or user that is not there, an employment or pay
  // type that is none of the choices is named, not saved as the default.
  std::string regelFehler;
  // Only Invalid becomes a message for the user here. Other exceptions, such as a failing
  // database, are not caught and pass on to the caller.
  try {
    regelnPruefen(r, "employees", "personal_mitarbeiter", {}, &s);
    if (mitLohn) {
      const Lohnfelder l = lohnAusFormular(r);
      personal::LohnPruefen(l.Personalnummer, l.Lohnart, l.Stundenlohn, l.Gehalt, l.Kostenstelle);
    }
  } catch (const Invalid& e) {
    regelFehler = e.what();
  }
  if (zahlFehler.empty()) zahlFehler = laengenFehler(r.form, "personal_mitarbeiter");
  // One message is shown. A broken rule goes before an unreadable number, and that before a text
  // that is too long.
  if (auto m = regelFehler.empty() ? zahlFehler : regelFehler; !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, id > 0 ? "/projects/mitarbeiter?edit=" + std::to_string(id) : "/projects/mitarbeiter", 303);
  }
  // A restricted user's employee belongs to one of his businesses; "– alle
  // –" is for users without restriction.
  try {
    // The returned business replaces the submitted one, so Save stores what was decided here and
    // not what the form sent.
    in.BetriebID = betriebFuerNeuenDatensatz(s, r, in.BetriebID);
  } catch (const Refused& e) {
    return httpd::httpError(w, e.what(), 403);
  }
  personal::Repository repo(s.DB);
  int64_t ziel = id;
  try {
    const int64_t gespeichert = repo.Save(id, in);
    // Save has already stored the employee when the payroll part fails. With the new id in ziel
    // the user lands on that record; back on the empty form, a second attempt would create the
    // employee twice.
    ziel = gespeichert;
    if (mitLohn) {
      const Lohnfelder l = lohnAusFormular(r);
      repo.LohnSpeichern(gespeichert, l.Personalnummer, l.Lohnart, l.Stundenlohn, l.Gehalt, l.Kostenstelle);
    }
    // Logged after both writes, so an entry stands for a save that went through completely. The id
    // from Save is used because a new employee has none in the path.
    protokollieren(s, r, id > 0 ? "update" : "create", "employee", std::to_string(gespeichert));
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", fehlerText(e));
    httpd::redirect(w, r, ziel > 0 ? "/projects/mitarbeiter?edit=" + std::to_string(ziel) : "/projects/mitarbeiter", 303);
    return;
  }
  flash::Set(w, r, "success", "Mitarbeiter gespeichert.");
  httpd::redirect(w, r, "/projects/mitarbeiter", 303);
}

void handleMitarbeiterLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = r.pathInt("id").value_or(0);
  try {
    // The result separates two outcomes: true means the record is gone, false that recorded hours
    // kept it and it was only marked as having left. The user is told which of the two happened.
    if (personal::Repository(s.DB).Delete(id)) {
      protokollieren(s, r, "delete", "employee", std::to_string(id));
      flash::Set(w, r, "success", "Mitarbeiter gelöscht.");
    } else {
      flash::Set(w, r, "info", "Für den Mitarbeiter sind Zeiten erfasst – er wurde deshalb nur als ausgeschieden markiert.");
    }
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", fehlerText(e));
  }
  httpd::redirect(w, r, "/projects/mitarbeiter", 303);
}

void handleAbwesenheitSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = formGanzzahl(ersterWert(r.form, "employee_id"));
  personal::Repository repo(s.DB);
  Employee e;
  try {
    // The record is loaded first because it names the business. Access is then judged by that
    // stored value and not by anything in the form.
    e = repo.Get(id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Mitarbeiter laden");
  }
  if (e.BetriebID && !requireBetriebAccess(s, r, *e.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  if (auto m = laengenFehler(r.form, "personal_mitarbeiter"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, "/projects/mitarbeiter#abwesenheiten", 303);
  }
  try {
    // The dates and the kind go on as typed; what the repository refuses arrives as an exception
    // and becomes the message. An empty date_to stands for a single day.
    repo.SaveAbsenceHalb(id, ersterWert(r.form, "date_from"), ersterWert(r.form, "date_to"), ersterWert(r.form, "kind"),
                         ersterWert(r.form, "half_day") == "1", ersterWert(r.form, "note"), nutzerID(r));
    flash::Set(w, r, "success", "Abwesenheit eingetragen.");
  } catch (const std::exception& ex) {
    flash::Set(w, r, "error", fehlerText(ex));
  }
  httpd::redirect(w, r, "/projects/mitarbeiter#abwesenheiten", 303);
}

void handleAbwesenheitLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  try {
    // Success sets no message; a failure is shown above the list.
    personal::Repository(s.DB).DeleteAbsence(r.pathInt("aid").value_or(0));
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", fehlerText(e));
  }
  httpd::redirect(w, r, "/projects/mitarbeiter#abwesenheiten", 303);
}

void handleFeiertageSpeichern(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  personal::Repository repo(s.DB);
  // Every business of the form together: one refused state stores none.
  std::vector<personal::Repository::RegionEingabe> regionen;
  // Goes through the known businesses and looks for their fields, for example land_3 and zusatz_3
  // for id 3. Field names with other ids are never looked at.
  for (const auto& b : betriebeListe(s, r, false)) {
    const std::string feld = "land_" + std::to_string(b.ID);
    auto it = r.postForm.find(feld);
    // A business without its field in the form is left out, so its stored region stays as it is.
    if (it == r.postForm.end() || !requireBetriebAccess(s, r, b.ID)) continue;
    personal::Repository::RegionEingabe e{b.ID, it->second.empty() ? "" : it->second.front(), {}};
    // Browsers send nothing for unticked boxes. A missing field therefore means an empty list of
    // extra days, not that the old ones are kept.
    if (auto z = r.postForm.find("zusatz_" + std::to_string(b.ID)); z != r.postForm.end()) e.Zusaetze = z->second;
    regionen.push_back(std::move(e));
  }
  try {
    repo.FeiertagsRegionenSpeichern(regionen);
  } catch (const std::exception& e) {
    // Only errors that errorIsRaw picks out go to the log; the user gets a message either way.
    // std::current_exception() returns the error only inside this handler.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("Feiertagsregelung: ") + e.what());
    flash::Set(w, r, "error", fehlerText(e));
    httpd::redirect(w, r, "/projects/mitarbeiter#feiertage", 303);
    return;
  }
  const int64_t n = int64_t(regionen.size());
  // One entry covers the whole form, and its id field holds the number of businesses submitted,
  // not the id of one of them.
  protokollieren(s, r, "update", "holiday_region", std::to_string(n));
  flash::Set(w, r, "success", "Feiertagsregelung gespeichert.");
  httpd::redirect(w, r, "/projects/mitarbeiter#feiertage", 303);
}

}  // namespace kh::web

// The time clock page, stamping, the weekly timesheet with its approval and
// the correction of a clock stretch.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "auth/service.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/text.h"
#include "httpd/helpers.h"
#include "projects/projects.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/personal/personal.h"
#include "web/projekte/projekte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

using personal::Employee;
using personal::Stempelung;

// Both from the lean list read (the week pages: the name list): the pages
// here use only the employee's id, name, position and cost rate.
struct Wahl {
  // Empty although hat is true when a requested employee is not among the visible ones.
  std::optional<Employee> mitarbeiter;
  std::vector<Employee> liste;
  // False when the user has nobody to act for; the pages then show the missing assignment.
  bool hat = false;
};

std::string tagDerZeit(uhr::Zeitpunkt t) { return uhr::zeitText(t, "%Y-%m-%d"); }

tmpl::Map stempelWerte(const Stempelung& s, uhr::Zeitpunkt jetzt) {
  return tmpl::Map{{"ID", s.ID},
                   {"ProjectID", s.ProjectID.value_or(0)},
                   {"ProjectLabel", s.ProjectLabel},
                   {"Tag", s.StartedAt.substr(0, std::min<size_t>(10, s.StartedAt.size()))},
                   {"Beginn", s.Beginn()},
                   {"Ende", s.Ende()},
                   {"Laeuft", s.Laeuft()},
                   {"InPause", s.InPause()},
                   {"BreakMinutes", int64_t(s.BreakMinutes)},
                   {"Note", s.Note},
                   {"Position", s.ProjectEntryID.has_value()},
                   {"Stunden", s.Stunden(jetzt)}};
}

// The week page's choice of employees, the one shown selected. Written here
// rather than by a template loop, which with a few hundred employees cost a
// tenth of the page; names are escaped by the templates' own rule, so the
// page reads the same either way.
tmpl::HTML wochenWahl(const std::vector<Employee>& liste, int64_t gezeigt) {
  using namespace std::string_view_literals;
  tmpl::HTML h;
  std::string& o = h.text;
  o.reserve(liste.size() * 48);
  char zahl[24];
  for (const auto& e : liste) {
    o.append("<option value=\""sv);
    // to_chars writes no terminating zero, hence the length from its end pointer. 24 characters
    // hold any 64-bit number, whose longest form has 20 with its sign.
    o.append(zahl, size_t(std::to_chars(zahl, zahl + sizeof zahl, e.ID).ptr - zahl));
    o.append(e.ID == gezeigt ? "\" selected>"sv : "\">"sv);
    tmpl::htmlTextAnhaengen(o, e.Name);
    o.append("</option>"sv);
  }
  return h;
}

tmpl::Map mitarbeiterKurz(const Employee& e) {
  return tmpl::Map{{"ID", e.ID}, {"Name", e.Name}, {"Anzeige", e.Anzeige()}};
}

// Who the user acts for: with "projects" any visible active employee,
// otherwise only his own.
Wahl zeitMitarbeiter(Server& s, const httpd::Request& r, const std::string& gewuenscht, bool nurNamen = false) {
  Wahl w;
  personal::Repository repo(s.DB);
  const auto* u = userFromContext(r);
  if (auth::Can(u, "projects")) {
    // The name list serves callers that need id and name. Clocking out takes the fuller list,
    // because the employee's cost rate goes into the project entry.
    w.liste = nurNamen ? mitarbeiterSichtbarNamen(s, r, true) : mitarbeiterSichtbarKurz(s, r, true);
    int64_t id = formGanzzahl(gewuenscht);
    if (id == 0)
      if (auto eigen = repo.ForUser(nutzerID(r))) id = eigen->ID;
    // The id counts just when it is in the visible list, so a posted number cannot reach an
    // employee the user may not see.
    for (const auto& e : w.liste)
      if (e.ID == id) {
        w.mitarbeiter = e;
        w.hat = true;
        return w;
      }
    if (w.liste.empty()) return w;
    w.hat = true;
    // Falls back to the first of the list when nobody was asked for. With "99" asked for and not
    // visible, mitarbeiter stays empty, so that no time is booked on or shown for someone else.
    if (trim(gewuenscht).empty()) w.mitarbeiter = w.liste.front();
    return w;
  }
  // Without "projects" the requested id is not looked at.
  if (auto eigen = repo.ForUser(nutzerID(r))) {
    w.mitarbeiter = *eigen;
    w.liste = {*eigen};
    w.hat = true;
  }
  return w;
}

}  // namespace

uhr::Zeitpunkt wocheAusAnfrage(const std::string& text) {
  int j = 0, m = 0, d = 0;
  const std::string t = trim(text);
  if (t.size() == 10 && std::sscanf(t.c_str(), "%4d-%2d-%2d", &j, &m, &d) == 3) {
    std::tm tm{};
    tm.tm_year = j - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Noon keeps a one-hour clock change from moving the time into the neighbouring day, and -1
    // below leaves it to the C library whether summer time applies.
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    using namespace std::chrono;
    // "2026-02-30" passes the reading above but is no calendar day; without this check it could
    // turn into 2 March and show a week nobody asked for.
    if (year_month_day(year{j} / month{unsigned(m)} / day{unsigned(d)}).ok())
      return personal::Wochenbeginn(uhr::ausLokal(tm));
  }
  return personal::Wochenbeginn(uhr::jetzt());
}

namespace {

std::vector<projects::Project> aktiveProjekteFuer(Server& s, const httpd::Request& r) {
  try {
    return projects::Repository(s.DB).ListFiltered("active", "", projektZugriff(s, r));
  } catch (const std::exception& e) {
    // A failure is logged and gives an empty list, so the page still opens for stamping without a
    // project.
    log::line(log::kFehler, std::string("Projekte laden: ") + e.what());
    return {};
  }
}

// Guards the posted project id, which need not come from the offered list. Archived projects are
// refused; one without a business is open to whoever may stamp. A read error also means no.
bool projektFuerZeitErlaubt(Server& s, const httpd::Request& r, int64_t id) {
  try {
    const auto p = projects::Repository(s.DB).Get(id);
    return p.Status != "archived" && (!p.BetriebID || requireBetriebAccess(s, r, *p.BetriebID));
  } catch (const NotFound&) {  // no such project: not allowed
    return false;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Projekt " + std::to_string(id) + " für die Zeiterfassung nicht lesbar: " + e.what());
    return false;
  }
}

// What the project entry of a running stretch needs from its project, read
// before the clock-out's transaction (which holds the writer).
struct PositionsVorlage {
  projects::Project projekt;
  double preis = 0;
};
// Returns nothing for a stretch that needs no entry: none running, no project, or already linked.
// An error from reading the project or its price passes to the caller, and the two callers treat
// it differently.
std::optional<PositionsVorlage> positionVorbereiten(Server& s, const std::optional<Stempelung>& laufend) {
  if (!laufend || !laufend->ProjectID || laufend->ProjectEntryID) return std::nullopt;
  PositionsVorlage v;
  v.projekt = projects::Repository(s.DB).Get(*laufend->ProjectID);
  // Priced for the day the stretch began, so a shift from 22:00 to 06:00 uses the first day's
  // price throughout.
  v.preis = resolveProjectEntryUnitPrice(s, v.projekt.ID, "time", false, 0, v.projekt.DefaultRateID.value_or(0),
                                         laufend->StartedAt.substr(0, 10), 0);
  return v;
}

// Makes the project time entry of a finished stretch inside the clock-out's
// transaction, which links the stretch to it; 0 when there is nothing to
// make.
int64_t stempelungAlsPosition(Server& s, db::Session& tx, const PositionsVorlage& v, const Employee& e, const Stempelung& st,
                              int64_t userID) {
  // The template was read before the transaction. If the stretch has meanwhile moved to another
  // project, its price would be the wrong one, so no entry is made.
  if (!st.ProjectID || st.ProjectEntryID || *st.ProjectID != v.projekt.ID) return 0;
  // Rounds before the test: 0.004 hours become 0 and make no entry, 0.006 become 0.01 and do.
  const double stunden = personal::runden(st.Stunden(uhr::jetzt()), 2);
  if (stunden <= 0) return 0;
  const auto& p = v.projekt;
  // the stretch stays in the timesheet; the message names what is missing
  if (std::string fehlt = projects::StandardsatzFehlt(tx, p.ID); !fehlt.empty()) throw Invalid(fehlt);
  projects::EntryInput in;
  in.EntryType = "time";
  in.EntryDate = st.StartedAt.substr(0, 10);
  in.Title = "Arbeitszeit " + e.Name;
  in.Description = st.Note.empty() ? "Stempeluhr" : "Stempeluhr: " + st.Note;
  in.Quantity = stunden;
  // HUR is the UN/ECE unit code for an hour, matching the quantity in hours.
  in.UnitCode = "HUR";
  in.RateID = p.DefaultRateID.value_or(0);
  in.UnitPrice = v.preis;
  in.UnitCost = e.CostRate;
  in.TaxRate = p.DefaultTaxRate;
  // Time on a fixed-price project is recorded with its cost but not marked as billable.
  in.Billable = p.BillingMode != "fixed_price";
  in.EmployeeID = e.ID;
  in.StartTime = st.Beginn();
  in.EndTime = st.Ende();
  in.BreakMinutes = st.BreakMinutes;
  // Uses tx because the surrounding transaction holds the writer; the entry has to be written
  // inside it, and its id goes back to be linked to the stretch.
  return projects::Repository(s.DB).CreateEntryTx(tx, p.ID, userID, in);
}

// woche may be any day of the week wanted, as wocheAusAnfrage goes back to its Monday: 2026-03-04
// opens the week of 2026-03-02. It can be posted text, hence the escaping.
std::string zeitZiel(int64_t mitarbeiter, const std::string& woche) {
  return "/projects/zeit/woche?mitarbeiter=" + std::to_string(mitarbeiter) + "&woche=" + httpd::queryEscape(woche);
}

}  // namespace

void handleStempeluhr(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto wahl = zeitMitarbeiter(s, r, ersterWert(r, "mitarbeiter"));
  // One moment for the whole page, so the running hours, the list and today's sum agree.
  const auto jetzt = uhr::jetzt();
  tmpl::Map d;
  tmpl::List projekte, letzte;
  for (const auto& p : aktiveProjekteFuer(s, r))
    projekte.push_back(tmpl::Map{{"ID", p.ID},
                                 {"Label", trim(p.ProjectNumber + " " + p.Name)},
                                 {"Suche", trim(p.CustomerDisplay.value_or("") + " " + p.ProjectCity.value_or(""))}});
  d["Liste"] = tmpl::refValue(wahl.liste);
  d["OhneZuordnung"] = !wahl.hat;
  d["Projekte"] = std::move(projekte);
  if (wahl.mitarbeiter) {
    personal::Repository repo(s.DB);
    d["Mitarbeiter"] = mitarbeiterKurz(*wahl.mitarbeiter);
    try {
      if (auto l = repo.Laufend(wahl.mitarbeiter->ID)) {
        d["Laufend"] = stempelWerte(*l, jetzt);
        d["LaufStunden"] = l->Stunden(jetzt);
      }
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Stempeluhr: laufende Stempelung: ") + e.what());
    }
    double heute = 0;
    const std::string tag = tagDerZeit(jetzt);
    try {
      for (const auto& st : repo.Stempelungen(wahl.mitarbeiter->ID, personal::tagPlus(tag, -6), 30)) {
        // A stretch belongs to the day it began, so one from 23:00 yesterday adds nothing to
        // today, even after midnight.
        if (st.StartedAt.rfind(tag, 0) == 0) heute += st.Stunden(jetzt);
        letzte.push_back(stempelWerte(st, jetzt));
      }
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Stempeluhr: letzte Stempelungen: ") + e.what());
    }
    // Rounded once at the end, so that rounding errors do not add up.
    d["HeuteStunden"] = personal::runden(heute, 2);
  }
  d["Letzte"] = std::move(letzte);
  d["DarfAendern"] = auth::Can(userFromContext(r), "projects");
  render(s, w, r, "personal_stempeluhr", std::move(d));
}

void handleStempeln(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto wahl = zeitMitarbeiter(s, r, ersterWert(r.form, "employee_id"));
  if (!wahl.mitarbeiter) {
    flash::Set(w, r, "error", "Kein Mitarbeiter gewählt bzw. Ihrem Benutzerkonto ist kein Mitarbeiter zugeordnet.");
    httpd::redirect(w, r, "/projects/zeit", 303);
    return;
  }
  const Employee& e = *wahl.mitarbeiter;
  const std::string ziel = "/projects/zeit?mitarbeiter=" + std::to_string(e.ID);
  const int64_t projekt = formGanzzahl(ersterWert(r.form, "project_id"));
  // 0 stands for no project and needs no check.
  if (projekt > 0 && !projektFuerZeitErlaubt(s, r, projekt)) {
    httpd::httpError(w, "Keine Berechtigung für dieses Projekt.", 403);
    return;
  }
  // Switching projects ends one stretch and starts the next with this same value, leaving no gap
  // or overlap.
  const auto jetzt = uhr::jetzt();
  const std::string uhrzeit = uhr::zeitText(jetzt, "%H:%M");
  const std::string notiz = trim(ersterWert(r.form, "note"));
  const std::string aktion = ersterWert(r.form, "aktion");
  personal::Repository repo(s.DB);
  // Clocks out and words the result. The working time comes first: if the project entry cannot be
  // made, the stretch is still ended and the message says what is missing.
  auto gehen = [&]() {
    std::exception_ptr fehler;
    std::optional<PositionsVorlage> vorlage;
    try {
      // Project and price are read ahead, outside the transaction that holds the writer. An error
      // is kept for the message instead of ending the clock-out.
      vorlage = positionVorbereiten(s, repo.Laufend(e.ID));
    } catch (const std::exception&) {
      fehler = std::current_exception();
    }
    // Gehen gets a place for the entry's error as long as the preparation had none; otherwise the
    // earlier error stays, and the callback returns 0 for want of a vorlage.
    const Stempelung st = repo.Gehen(
        e.ID, jetzt,
        [&](db::Session& tx, const Stempelung& fertig) -> int64_t {
          return vorlage ? stempelungAlsPosition(s, tx, *vorlage, e, fertig, nutzerID(r)) : 0;
        },
        fehler ? nullptr : &fehler);
    std::string m = "Gegangen um " + uhrzeit + " Uhr.";
    if (fehler) {
      try {
        std::rethrow_exception(fehler);
      } catch (const std::exception& ex) {
        // Something the user can put right, such as a missing standard rate, is logged as a hint
        // and anything else as an error.
        log::line(errorKind(ex) == ErrorKind::Invalid ? log::kHinweis : log::kFehler,
                  "Stempelung " + std::to_string(st.ID) + " als Position: " + ex.what());
        m += " Die Projekt-Position konnte nicht angelegt werden (" + projektLadeFehler(ex) +
             "); die Zeit steht im Stundenzettel.";
      }
    } else if (st.ProjectEntryID) {
      m += " Die Zeit steht als Position im Projekt.";
    } else if (st.ProjectID) {
      // on a project, but nothing to book: no minute after the breaks
      m += " Die Stempelung hat keine Arbeitszeit; im Projekt wurde keine Position angelegt.";
    } else {
      m += " Die Zeit steht ohne Projekt im Stundenzettel.";
    }
    return m;
  };
  try {
    std::string meldung;
    if (aktion == "kommen") {
      repo.Kommen(e.ID, projekt, notiz, nutzerID(r), jetzt);
      meldung = "Gekommen um " + uhrzeit + " Uhr.";
    } else if (aktion == "pause") {
      // One action for both directions: Pause returns true when a break has begun and false when
      // it has ended.
      meldung = repo.Pause(e.ID, jetzt) ? "Pause seit " + uhrzeit + " Uhr." : "Pause beendet.";
    } else if (aktion == "gehen") {
      meldung = gehen();
    } else if (aktion == "wechseln") {
      gehen();
      if (projekt == 0) throw Invalid("bitte das neue Projekt wählen");
      repo.Kommen(e.ID, projekt, notiz, nutzerID(r), jetzt);
      meldung = "Projekt gewechselt um " + uhrzeit + " Uhr.";
    } else {
      throw Invalid("unbekannte Aktion");
    }
    flash::Set(w, r, "success", meldung);
  } catch (const std::exception& ex) {
    flash::Set(w, r, "error", projektLadeFehler(ex));
  }
  // A 303 makes the browser fetch the page anew, so that reloading it does not stamp a second
  // time.
  httpd::redirect(w, r, ziel, 303);
}

void handleStundenzettel(Server& s, httpd::Request& r, httpd::Response& w) {
  auto wahl = zeitMitarbeiter(s, r, ersterWert(r, "mitarbeiter"), true);
  const auto montagZeit = wocheAusAnfrage(ersterWert(r, "woche"));
  const std::string montag = tagDerZeit(montagZeit);
  tmpl::Map d;
  d["Auswahl"] = wahl.liste.size() > 1;
  if (wahl.liste.size() > 1)
    d["Optionen"] = tmpl::toValue(wochenWahl(wahl.liste, wahl.mitarbeiter ? wahl.mitarbeiter->ID : 0));
  d["OhneZuordnung"] = !wahl.hat;
  d["Montag"] = montag;
  // %V is the ISO week, which fits the Monday start; the Monday 2025-12-29 gives "01" and so week
  // 1.
  d["KW"] = int64_t(std::stoi(uhr::zeitText(montagZeit, "%V")));
  d["Vorwoche"] = personal::tagPlus(montag, -7);
  d["Folgewoche"] = personal::tagPlus(montag, 7);
  {
    // The export link offers the month before the Monday's: 2026-03-02 gives 2026-02-01, and
    // 2026-01-05 reaches m = 0 and becomes 2025-12-01.
    int j = std::stoi(montag.substr(0, 4)), m = std::stoi(montag.substr(5, 2)) - 1;
    if (m == 0) {
      m = 12;
      --j;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-01", j, m);
    d["ExportVon"] = std::string(buf);
    // the link names the month it exports, not just "the month before"
    d["ExportMonat"] = fmtde::MonatJahr(buf);
  }
  // The template reads the week in place: it lives until the page is
  // written.
  personal::Woche wo;
  if (wahl.mitarbeiter) {
    d["Mitarbeiter"] = mitarbeiterKurz(*wahl.mitarbeiter);
    try {
      // On an error Woche stays unset, and the page still appears with its choice and week links.
      wo = personal::Repository(s.DB).Woche(wahl.mitarbeiter->ID, montagZeit);
      d["Woche"] = tmpl::refValue(wo);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Stundenzettel " + std::to_string(wahl.mitarbeiter->ID) + ": " + e.what());
    }
  }
  d["DarfAendern"] = auth::Can(userFromContext(r), "projects");
  d["DarfLohnSehen"] = auth::Can(userFromContext(r), "payroll.view");
  render(s, w, r, "personal_woche", std::move(d));
}

void handleStundenzettelFreigabe(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto wahl = zeitMitarbeiter(s, r, ersterWert(r.form, "employee_id"), true);
  // Also the answer for an employee outside the user's visible list.
  if (!wahl.mitarbeiter) return nichtGefunden(w);
  const auto montagZeit = wocheAusAnfrage(ersterWert(r.form, "woche"));
  const std::string montag = tagDerZeit(montagZeit);
  const bool zurueck = ersterWert(r.form, "zuruecknehmen") == "1";
  const int64_t id = wahl.mitarbeiter->ID;
  try {
    const int64_t n = personal::Repository(s.DB).Freigeben(id, montagZeit, nutzerID(r), zurueck);
    if (zurueck) {
      flash::Set(w, r, "success", "Freigabe zurückgenommen (" + std::to_string(n) + " Position(en)).");
    } else {
      protokollieren(s, r, "approve_week", "employee", std::to_string(id) + " " + montag);
      flash::Set(w, r, "success",
                 "Woche freigegeben (" + std::to_string(n) +
                     " Position(en)). Freigegebene Zeiten sind gegen Änderungen gesperrt.");
    }
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, zeitZiel(id, montag), 303);
}

void handleStempelungKorrigieren(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t sid = r.pathInt("sid").value_or(0);
  personal::Repository repo(s.DB);
  // The stretch as it was before the change. The way back, the kept note and the choice of message
  // below depend on this old state.
  Stempelung st;
  try {
    st = repo.Stempelung(sid);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Stempelung laden");
  }
  const bool loeschen = ersterWert(r.form, "aktion") == "loeschen";
  // the break by its column's rule: "abc" or "7,5" is refused, not no break
  int pause = 0;
  // Deleting does not look at the break, so an unreadable number cannot stand in its way.
  if (!loeschen) try {
      pause = int(spaltenZahl(ersterWert(r.form, "break_minutes"), "time_clock_entries", "break_minutes", "Pause (Min.)")
                      .value_or(0));
    } catch (const Invalid& e) {
      flash::Set(w, r, "error", e.what());
      return httpd::redirect(w, r, zeitZiel(st.EmployeeID, st.StartedAt.substr(0, 10)), 303);
    }
  const std::string datum = trim(ersterWert(r.form, "datum"));
  // A form that posts no note keeps the stretch's note.
  std::string note = st.Note;
  // A note posted empty clears the old one.
  if (auto it = r.postForm.find("note"); it != r.postForm.end()) note = it->second.empty() ? "" : trim(it->second.front());

  bool ok = false;
  try {
    int64_t neu = 0;
    if (loeschen) {
      repo.StempelungLoeschen(sid);
    } else {
      // A stretch of a project without its entry (a clock-out with no time)
      // gets it with the correction, as at a clock-out.
      std::optional<PositionsVorlage> vorlage;
      std::optional<Employee> mitarbeiter;
      if (st.ProjectID && !st.ProjectEntryID) {
        // Unlike at the clock-out, an error here ends the whole correction before anything is
        // changed, and the user gets the message.
        vorlage = positionVorbereiten(s, st);
        // The full record, since the entry takes the employee's cost rate.
        mitarbeiter = repo.Get(st.EmployeeID);
      }
      neu = repo.StempelungKorrigieren(
          sid, datum, ersterWert(r.form, "beginn"), ersterWert(r.form, "ende"), pause, note,
          [&](db::Session& tx, const Stempelung& korrigiert) -> int64_t {
            return vorlage && mitarbeiter ? stempelungAlsPosition(s, tx, *vorlage, *mitarbeiter, korrigiert, nutzerID(r))
                                          : 0;
          });
    }
    ok = true;
    protokollieren(s, r, "correct", "time_clock_entry", std::to_string(sid));
    // neu is tested before ProjectEntryID; st is the old state, so its ProjectEntryID means that
    // the entry existed before the correction.
    flash::Set(w, r, "success",
               loeschen                ? "Stempelung gelöscht."
               : neu > 0               ? "Stempelung gespeichert; ihre Projekt-Position ist jetzt angelegt."
               : st.ProjectEntryID     ? "Stempelung und ihre Projekt-Position gespeichert."
                                       : "Stempelung gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  // Follows a stretch to its new day: moved from 2026-03-06 to 2026-03-09, the page opens the week
  // of the 9th. After an error, a deletion or without a date it opens the old week.
  const std::string woche = ok && !loeschen && !datum.empty() ? datum : st.StartedAt.substr(0, 10);
  httpd::redirect(w, r, zeitZiel(st.EmployeeID, woche), 303);
}

}  // namespace kh::web

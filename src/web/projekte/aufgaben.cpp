// The tasks of a project: the list with details and files, a new task,
// done and reopened, details saved; files added to a task or a note.
#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "projects/projekt_abfragen.h"
#include "users/benutzerlisten.h"
#include "web/anfrage.h"
#include "web/projekte/projekte.h"
#include "web/projekte/seite.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Shows the tasks of a project and handles the forms that change them. The list handler renders a
// page, while the writing handlers carry out their change, leave the outcome as a message and
// answer with a 303 redirect, so reloading the result does not send the form again. The three
// upload handlers share one helper and differ only in the kind of owner, the path parameter
// holding its id and the page they return to. A redirect target gets an anchor only for a positive
// task id: project 5 with task 12 gives "/projects/5/aufgaben#aufgabe-12", without a task it ends
// at "/aufgaben".
std::string aufgabenZiel(int64_t id, int64_t aufgabe = 0) {
  return "/projects/" + std::to_string(id) + "/aufgaben" + (aufgabe > 0 ? "#aufgabe-" + std::to_string(aufgabe) : "");
}

// The attach routes: nothing stored and no problem means no file was chosen.
void anhaengen(Server& s, httpd::Request& r, httpd::Response& w, const std::string& art, const char* param,
               const std::string& ziel) {
  projects::Project p;
  // Project first, form second. When either helper returns false the handler stops without writing
  // anything further to the response.
  if (!projektLaden(s, r, w, p)) return;
  if (!projektDateiFormular(s, w, r)) return;
  auto e = projektDateienSpeichern(s, r, p.ID, art, urlID(r, param), "");
  // Files that were chosen but refused have already left a problem of their own, so this text does
  // not cover up the real reason.
  if (e.Anzahl == 0 && e.Probleme.empty()) e.Probleme.push_back("keine Datei ausgewählt");
  dateienMelden(w, r, e, "");
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace

void handleProjektAufgaben(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
    projects::Repository repo(s.DB);
  tmpl::List l;
  // The files of all tasks are fetched once and grouped by task id, instead of being queried again
  // for each task in the loop.
  auto dateien = projektDateienNach(s, p.ID, "task");
  try {
    for (const auto& a : repo.Aufgaben(p.ID)) {
      tmpl::List dl;
      // The lookup with [] yields an empty list for a task without files, so Dateien is set for
      // every task. It may insert an entry, which is why the map is not const.
      for (const auto& d : dateien[a.ID]) dl.push_back(dokumentWerte(d));
      l.push_back(tmpl::Map{{"ID", a.ID},
                            {"Titel", a.Titel},
                            {"Details", a.Details},
                            {"Faellig", a.Faellig},
                            {"Zustaendig", a.Zustaendig},
                            {"Erledigt", a.Erledigt()},
                            {"Dateien", std::move(dl)}});
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Aufgaben laden: ") + e.what());
  }
  tmpl::List nutzer;
  try {
    // If the users cannot be read, the page still appears, with the tasks but no one to choose
    // from.
    for (const auto& b : users::AktiveBenutzerNachName(s.DB, 500)) nutzer.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.DisplayName}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Benutzer laden: ") + e.what());
  }
  auto d = projektSeite(s, r, p, "aufgaben");
  d["Aufgaben"] = std::move(l);
  d["Benutzer"] = std::move(nutzer);
  render(s, w, r, "project_aufgaben", std::move(d));
}

void handleProjektAufgabeNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::Project p;
  if (!projektLaden(s, r, w, p)) return;
  if (!projektDateiFormular(s, w, r)) return;
  // The list form is a single line: the message goes as a flash.
  if (const auto m = laengenMeldung(zuLangeFelder(r.form, "tasks"), {{"title", "Titel"}}); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, aufgabenZiel(p.ID), 303);
  }
  try {
    // the person it is assigned to by the column's rule; the day is read by
    // the project's own reader
    regelnPruefen(r, "tasks", {}, {{"due_date", ""}}, &s);
    // The task has to be created before the uploads are stored, because they are filed under the
    // id returned here. A negative assignee is raised to 0, so -3 arrives as 0.
    const int64_t a = projects::Repository(s.DB).AufgabeAnlegenMitDetails(
        p.ID, ersterWert(r.form, "title"), ersterWert(r.form, "details"), ersterWert(r.form, "due_date"),
        std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "assigned_to"))), nutzerID(r));
    dateienMelden(w, r, projektDateienSpeichern(s, r, p.ID, "task", a, ""), "Aufgabe angelegt.");
  } catch (const std::exception& e) {
    // Rule violations, a failed insert and exceptions from storing the files all end here and
    // return to the list with one message.
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufgabenZiel(p.ID), 303);
}

void handleProjektAufgabeUmschalten(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto t = r.pathInt("taskId");
  // Toggling works from the two ids in the path without loading the project, so both must be
  // present before the form is checked.
  if (!id || !t) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).AufgabeUmschalten(*id, *t);
    // The status is read again after the switch, so the message follows what is now stored and not
    // what the page showed when the button was pressed.
    const auto st = projects::AufgabenStatus(s.DB, *t);
    flash::Set(w, r, "success", st && *st == "completed" ? "Aufgabe erledigt." : "Aufgabe wieder geöffnet.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufgabenZiel(*id), 303);
}

void handleProjektAufgabeDetails(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto t = r.pathInt("taskId");
  if (!id || !t) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // Details are trimmed before saving; a field of blanks only is therefore stored as empty text.
    projects::Repository(s.DB).AufgabeDetailsSpeichern(*id, *t, trim(ersterWert(r.form, "details")));
    flash::Set(w, r, "success", "Details gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  // Success and failure both lead back to the anchor of the edited task, so the user lands where
  // the typing happened.
  httpd::redirect(w, r, aufgabenZiel(*id, *t), 303);
}

void handleProjektAufgabeDateien(Server& s, httpd::Request& r, httpd::Response& w) {
  anhaengen(s, r, w, "task", "taskId", aufgabenZiel(urlID(r, "id"), urlID(r, "taskId")));
}

void handleProjektNotizDateien(Server& s, httpd::Request& r, httpd::Response& w) {
  // The anchor is appended behind the query, since everything after "#" stays in the browser:
  // placed earlier, it would swallow "tab=notes" and the page would open on the entries tab.
  anhaengen(s, r, w, "note", "noteId",
            projektZiel(urlID(r, "id"), "tab=notes") + "#notiz-" + std::to_string(urlID(r, "noteId")));
}

void handleProjektAbnahmeDateien(Server& s, httpd::Request& r, httpd::Response& w) {
  // Acceptance files return to a page of their own, not to a tab of the project page, with the
  // anchor built from the same path id the files are stored under.
  anhaengen(s, r, w, "acceptance", "abid",
            projektPfad(urlID(r, "id"), "/abnahme") + "#abnahme-" + std::to_string(urlID(r, "abid")));
}

}  // namespace kh::web

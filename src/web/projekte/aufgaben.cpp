// The tasks of a project: the list with details and files, a new task,
// done and reopened, details saved; files added to a task or a note.
#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/projekte/projekte.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

constexpr int64_t kAufgabenUpload = 20971520;

std::string aufgabenZiel(int64_t id, int64_t aufgabe = 0) {
  return "/projects/" + std::to_string(id) + "/aufgaben" + (aufgabe > 0 ? "#aufgabe-" + std::to_string(aufgabe) : "");
}

// The posted files of the field as documents of the record; the names refused.
std::vector<std::string> dateienAnhaengen(Server& s, httpd::Request& r, int64_t projekt, const std::string& art,
                                          int64_t id, size_t& angehaengt) {
  std::vector<std::string> abgelehnt;
  if (!r.multipartForm) return abgelehnt;
  auto it = r.multipartForm->file.find("dateien[]");
  if (it == r.multipartForm->file.end()) return abgelehnt;
  projects::Repository repo(s.DB);
  for (const auto& f : it->second) {
    if (f.filename.empty() || f.size == 0) continue;
    try {
      const int64_t dok = repo.UploadDocument(s.UploadsDir, projekt, "", f.filename, projektNutzer(r), f.read());
      repo.DokumentZuordnen(projekt, dok, art, id);
      ++angehaengt;
    } catch (const std::exception& e) {
      abgelehnt.push_back("„" + f.filename + "“: " + projektLadeFehler(e));
    }
  }
  return abgelehnt;
}

void dateienMelden(httpd::Response& w, httpd::Request& r, const std::string& erfolg, size_t angehaengt,
                   const std::vector<std::string>& abgelehnt) {
  std::string text = erfolg;
  if (angehaengt > 0) text += " " + std::to_string(angehaengt) + " Datei(en) angehängt.";
  if (abgelehnt.empty()) return flash::Set(w, r, "success", trim(text));
  flash::Set(w, r, "warning", trim(text + " Nicht übernommen: " + join(abgelehnt, " ")));
}

}  // namespace

void handleProjektAufgaben(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  projects::Repository repo(s.DB);
  projects::Project p;
  try {
    p = repo.Get(*id);
  } catch (const std::exception&) {
    return nichtGefunden(w);
  }
  tmpl::List l;
  std::map<int64_t, std::vector<projects::ProjectDocument>> dateien;
  try {
    dateien = repo.DokumenteNach(*id, "task");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Aufgabendateien laden: ") + e.what());
  }
  try {
    for (const auto& a : repo.Aufgaben(*id)) {
      tmpl::List dl;
      for (const auto& d : dateien[a.ID]) dl.push_back(tmpl::Map{{"ID", d.ID}, {"FileName", d.FileName}});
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
    for (const auto& row : s.DB.query("SELECT `id`, COALESCE(NULLIF(TRIM(`display_name`), ''), `username`) FROM `users` "
                                      "WHERE `is_active` = 1 ORDER BY 2 LIMIT 500"))
      nutzer.push_back(tmpl::Map{{"ID", row.get<int64_t>(0)}, {"Name", row.get<std::string>(1)}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Benutzer laden: ") + e.what());
  }
  render(s, w, r, "project_aufgaben",
         tmpl::Map{{"Project", projektWerte(p)},
                   {"Tab", "aufgaben"},
                   {"KannAendern", auth::Can(userFromContext(r), "projects")},
                   {"Aufgaben", std::move(l)},
                   {"Benutzer", std::move(nutzer)}});
}

void handleProjektAufgabeNeu(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kAufgabenUpload)) return;
  try {
    const int64_t a = projects::Repository(s.DB).AufgabeAnlegenMitDetails(
        *id, ersterWert(r.form, "title"), ersterWert(r.form, "details"), ersterWert(r.form, "due_date"),
        std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "assigned_to"))), projektNutzer(r));
    size_t n = 0;
    const auto abgelehnt = dateienAnhaengen(s, r, *id, "task", a, n);
    dateienMelden(w, r, "Aufgabe angelegt.", n, abgelehnt);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufgabenZiel(*id), 303);
}

void handleProjektAufgabeUmschalten(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto t = r.pathInt("taskId");
  if (!id || !t) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    projects::Repository(s.DB).AufgabeUmschalten(*id, *t);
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
    projects::Repository(s.DB).AufgabeDetailsSpeichern(*id, *t, trim(ersterWert(r.form, "details")));
    flash::Set(w, r, "success", "Details gespeichert.");
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", projektLadeFehler(e));
  }
  httpd::redirect(w, r, aufgabenZiel(*id, *t), 303);
}

void handleProjektAufgabeDateien(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto t = r.pathInt("taskId");
  if (!id || !t) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kAufgabenUpload)) return;
  size_t n = 0;
  const auto abgelehnt = dateienAnhaengen(s, r, *id, "task", *t, n);
  dateienMelden(w, r, "", n, abgelehnt);
  httpd::redirect(w, r, aufgabenZiel(*id, *t), 303);
}

void handleProjektNotizDateien(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto n = r.pathInt("noteId");
  if (!id || !n) return nichtGefunden(w);
  if (!formularPruefen(s, w, r, kAufgabenUpload)) return;
  size_t angehaengt = 0;
  const auto abgelehnt = dateienAnhaengen(s, r, *id, "note", *n, angehaengt);
  dateienMelden(w, r, "", angehaengt, abgelehnt);
  httpd::redirect(w, r, projektZiel(*id, "tab=notes"), 303);
}

}  // namespace kh::web

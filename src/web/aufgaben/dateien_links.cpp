// What a user may see and store of a task's links, and the task files:
// upload with the form or the view, download and delete.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/aufgaben/aufgaben.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// 32 * 1024 * 1024 bytes, handed to formularPruefen by the upload handler; the delete handler
// calls it without this value.
constexpr int64_t kUploadSpeicher = 33554432;

// The fragment makes the browser jump to the documents on the task page: id 7 gives
// "/tasks/7#dokumente".
std::string dokumenteZiel(int64_t id) { return "/tasks/" + std::to_string(id) + "#dokumente"; }

}  // namespace

// Answers no whenever it cannot decide: without a user, without the right, for a link that no
// longer resolves and when the lookup throws. Links other than projects need just betriebe.view; a
// project must also pass the check of its business.
bool aufgabenLinkSichtbar(Server& s, const httpd::Request& r, const tasks::Link& link) {
  const auth::User* u = userFromContext(r);
  if (!u) return false;
  if (!u->Can(link.Art == "project" ? "projects.view" : "betriebe.view")) return false;
  if (link.Art != "project") return true;
  tasks::Link l = link;
  // A project link without a name is looked up first, on a copy because the parameter is const.
  // The last line reads BetriebID 0 as "no business", so an unfilled link would otherwise pass
  // there.
  if (l.Name.empty()) {
    try {
      auto res = tasks::Repository(s.DB).Aufloesen(l);
      if (!res) return false;
      l = *res;
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Aufgaben-Verknüpfung prüfen: ") + e.what());
      return false;
    }
  }
  return l.BetriebID == 0 || requireBetriebAccess(s, r, l.BetriebID);
}

// Keeps the order and returns the links as they came in, not the resolved copies that
// aufgabenLinksPruefen hands back.
std::vector<tasks::Link> aufgabenLinksSichtbar(Server& s, const httpd::Request& r,
                                               const std::vector<tasks::Link>& links) {
  std::vector<tasks::Link> out;
  for (const auto& l : links)
    if (aufgabenLinkSichtbar(s, r, l)) out.push_back(l);
  return out;
}

// The step before storing: each different link is resolved afresh and kept in its resolved form if
// the user may see it. Dropped links are not reported to the caller, so the result can be shorter
// than the input; a lookup that throws is logged and costs just that one link.
std::vector<tasks::Link> aufgabenLinksPruefen(Server& s, const httpd::Request& r,
                                              const std::vector<tasks::Link>& links) {
  std::vector<tasks::Link> out;
  std::set<std::string> gesehen;
  tasks::Repository repo(s.DB);
  for (const auto& l : links) {
    // insert gives false for a key already seen, so the first of several equal links counts. The
    // key is noted before the lookup, so a duplicate of a failed link is not tried again.
    if (!gesehen.insert(l.Schluessel()).second) continue;
    try {
      auto res = repo.Aufloesen(l);
      if (res && aufgabenLinkSichtbar(s, r, *res)) out.push_back(*res);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Aufgaben-Verknüpfung prüfen: ") + e.what());
    }
  }
  return out;
}

// Joins two sources: ready keys in "links" and one field per kind, so link_project=12 becomes the
// key "project:12". Keys that do not parse fall away. Rights and duplicates are not looked at
// here; aufgabenLinksPruefen does that.
std::vector<tasks::Link> aufgabenLinksAusFormular(httpd::Request& r) {
  std::vector<std::string> keys;
  if (auto it = r.form.find("links"); it != r.form.end()) keys = it->second;
  for (const auto& art : tasks::LinkArten()) {
    const std::string v = trim(ersterWert(r.form, "link_" + art));
    if (!v.empty()) keys.push_back(art + ":" + v);
  }
  std::vector<tasks::Link> out;
  for (const auto& k : keys)
    if (auto l = tasks::LinkAusSchluessel(k)) out.push_back(*l);
  return out;
}

// First of three stages: prepares the files before any transaction is open. Each file stands
// alone, so one that fails is noted for the user and the rest go on. The caller owes every
// returned draft a call of aufgabenDateienAbschliessen, whether or not the transaction succeeds.
std::vector<tasks::DateiEntwurf> aufgabenDateienVorbereiten(Server& s, httpd::Response& w, httpd::Request& r) {
  std::vector<tasks::DateiEntwurf> out;
  if (!r.multipartForm) return out;
  auto it = r.multipartForm->file.find("dokumente");
  if (it == r.multipartForm->file.end()) return out;
  const auto& teile = it->second;
  // One title cannot serve several files: with two parts, both get an empty title.
  const std::string titel = teile.size() == 1 ? ersterWert(r.form, "dokument_titel") : "";
  std::vector<std::string> notizen;
  tasks::Repository repo(s.DB);
  // What saves cut off earlier left goes before this one writes.
  repo.UnfertigeDateienAufraeumen(s.UploadsDir, std::chrono::minutes(10));
  for (const auto& f : teile) {
    // Browsers send a part without name and content when no file was chosen. An empty file that
    // has a name goes on.
    if (f.size == 0 && f.filename.empty()) continue;
    try {
      std::unique_ptr<std::istream> in;
      // The inner catch gives the user a short note with the file name and puts the details in the
      // log. Other exceptions reach the outer catch, whose text is shown as it is.
      try {
        in = f.open();
      } catch (const Error& e) {
        notizen.push_back(f.filename + ": Datei nicht lesbar");
        log::line(log::kFehler, std::string("Aufgabe: Datei nicht lesbar: ") + e.what());
        continue;
      }
      out.push_back(repo.DokumentVorbereiten(s.UploadsDir, titel, f.filename, *in));
    } catch (const std::exception& e) {
      notizen.push_back(e.what());
    }
  }
  if (!notizen.empty()) flash::Set(w, r, "error", "Nicht gespeichert: " + join(notizen, "; "));
  return out;
}

// Second stage, inside the caller's transaction: it does not commit, and an exception passes
// through so that the caller's commit is never reached.
void aufgabenDateienEintragenTx(Server& s, db::Session& tx, int64_t taskID, int64_t userID,
                                std::vector<tasks::DateiEntwurf>& dateien) {
  tasks::Repository repo(s.DB);
  for (auto& d : dateien) repo.DokumentEintragenTx(tx, s.UploadsDir, taskID, userID, d);
}

// Last stage, once the outcome of the transaction is known. gespeichert holds for all drafts
// alike, and true may be passed only after the commit.
void aufgabenDateienAbschliessen(Server& s, const std::vector<tasks::DateiEntwurf>& dateien, bool gespeichert) {
  tasks::Repository repo(s.DB);
  for (const auto& d : dateien) repo.DokumentAbschliessen(s.UploadsDir, d, gespeichert);
}

// Runs the three stages and returns the number of documents stored. The prepared files are entered
// in one transaction, so they are stored together or not at all. 0 means no file, none that could
// be prepared, or a failed transaction; failures have set their message by then.
int aufgabenDateienSpeichern(Server& s, httpd::Response& w, httpd::Request& r, int64_t taskID, int64_t userID) {
  auto dateien = aufgabenDateienVorbereiten(s, w, r);
  if (dateien.empty()) return 0;
  try {
    // The block may run more than once, so it opens its own transaction each time, while preparing
    // and finishing the files stay outside.
    db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      aufgabenDateienEintragenTx(s, tx, taskID, userID, dateien);
      tx.commit();
    });
  } catch (const std::exception& e) {
    aufgabenDateienAbschliessen(s, dateien, false);
    flash::Set(w, r, "error", std::string("Nicht gespeichert: ") + e.what());
    return 0;
  }
  aufgabenDateienAbschliessen(s, dateien, true);
  return int(dateien.size());
}

void handleTaskDocumentUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto t = aufgabeAusAdresse(s, w, r);
  if (!t) return;
  if (!formularPruefen(s, w, r, kUploadSpeicher)) return;
  // Checked before any file is prepared, so a title that is too long leaves nothing to clean up.
  if (std::string m = schema::ZuLang("task_documents", "title", ersterWert(r.form, "dokument_titel")); !m.empty()) {
    flash::Set(w, r, "error", "Titel (bei einer Datei): " + m);
    return httpd::redirect(w, r, dokumenteZiel(t->ID), 303);
  }
  const auth::User* u = userFromContext(r);
  const bool teile = r.multipartForm && r.multipartForm->file.count("dokumente") &&
                     !r.multipartForm->file.at("dokumente").empty();
  const int n = aufgabenDateienSpeichern(s, w, r, t->ID, u ? u->ID : 0);
  if (n > 0) {
    protokollieren(s, r, "upload", "task", std::to_string(t->ID));
    flash::Set(w, r, "success", n == 1 ? "Dokument hochgeladen." : std::to_string(n) + " Dokumente hochgeladen.");
  } else if (!teile) {
    flash::Set(w, r, "error", "Bitte eine Datei auswählen.");
  }
  httpd::redirect(w, r, dokumenteZiel(t->ID), 303);
}

// The address names both the task and the document, and both ids go into the lookup, since the
// route's check covers the task alone.
void handleTaskDocumentDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto t = aufgabeAusAdresse(s, w, r);
  if (!t) return;
  const auto docId = r.pathInt("docId");
  if (!docId) return nichtGefunden(w);
  tasks::Dokument d;
  tasks::Repository repo(s.DB);
  try {
    d = repo.DokumentHolen(t->ID, *docId);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Aufgabendokument laden");
  }
  // A save cut off between its commit and the file's rename: the sweep
  // gives the file its name.
  std::error_code ec;
  // The overload with an error_code does not throw for a failed check but returns false, which
  // then leads to the sweep too.
  if (!std::filesystem::exists(uploadpath::Resolve(s.UploadsDir, d.FilePath), ec))
    repo.UnfertigeDateienAufraeumen(s.UploadsDir, std::chrono::minutes(10));
  httpd::gespeicherteDateiAusliefern(w, r, uploadpath::Resolve(s.UploadsDir, d.FilePath), d.FileName,
                                     ersterWert(r, "anzeigen") == "1");
}

// The form check comes before the deletion, and the log entry and success message after it, so a
// failed deletion records neither. The 303 makes the browser load the task page with GET, so a
// reload does not post again.
void handleTaskDocumentDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto t = aufgabeAusAdresse(s, w, r);
  if (!t) return;
  const auto docId = r.pathInt("docId");
  if (!docId) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    tasks::Repository(s.DB).DokumentLoeschen(s.UploadsDir, t->ID, *docId);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Aufgabendokument löschen");
  }
  protokollieren(s, r, "delete_document", "task", std::to_string(t->ID));
  flash::Set(w, r, "success", "Dokument gelöscht.");
  httpd::redirect(w, r, dokumenteZiel(t->ID), 303);
}

}  // namespace kh::web

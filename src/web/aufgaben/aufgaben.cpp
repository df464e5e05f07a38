// The task list with its filters, the form for new and existing tasks, the
// task view, completion and comments.
#include "web/aufgaben/aufgaben.h"

#include <algorithm>
#include <set>

#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "projects/projects.h"
#include "schema/spalten.h"
#include "tmpl/describe.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// At most this many tasks are uploaded with one form.
constexpr int64_t kAufgabenFormular = 33554432;

tmpl::List activeUsers(Server& s) {
  std::vector<users::User> alle;
  try {
    alle = users::Repository(s.DB).List();
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Benutzer laden: ") + e.what());
  }
  std::erase_if(alle, [](const users::User& u) { return !u.IsActive; });
  std::stable_sort(alle.begin(), alle.end(),
                   [](const users::User& a, const users::User& b) { return a.DisplayName < b.DisplayName; });
  tmpl::List out;
  for (const auto& u : alle) out.push_back(tmpl::Map{{"ID", u.ID}, {"DisplayName", u.DisplayName}});
  return out;
}

tasks::Input taskInputFromForm(httpd::Request& r) {
  tasks::Input in;
  in.Title = ersterWert(r.form, "title");
  in.Description = ersterWert(r.form, "description");
  in.Priority = ersterWert(r.form, "priority");
  in.Status = ersterWert(r.form, "status");
  in.AssignedTo = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "assigned_to")));
  in.DueDate = ersterWert(r.form, "due_date");
  in.ReminderDate = ersterWert(r.form, "reminder_date");
  in.BetriebID = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "betrieb_id")));
  return in;
}

// The task's dates as the booking form takes them (ISO or TT.MM.JJJJ, a real
// day), written back in ISO; the message names the field. Empty when both
// are fine.
std::string aufgabenDatenPruefen(tasks::Input& in) {
  try {
    const std::string faellig = fmtde::formDatum(in.DueDate, "Fällig am");
    const std::string erinnerung = fmtde::formDatum(in.ReminderDate, "Erinnerung am");
    in.DueDate = faellig;
    in.ReminderDate = erinnerung;
  } catch (const Invalid& e) {
    return e.what();
  }
  return "";
}

tmpl::Map inputWerte(const tasks::Input& in) {
  return tmpl::Map{{"Title", in.Title},         {"Description", in.Description}, {"Priority", in.Priority},
                   {"Status", in.Status},       {"AssignedTo", in.AssignedTo},   {"DueDate", in.DueDate},
                   {"ReminderDate", in.ReminderDate}, {"BetriebID", in.BetriebID}};
}

// The businesses whose tasks the user sees; tasks without one only when he
// sees every business.
tasks::Repository::Betriebe aufgabenBetriebe(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

// The business of a project among the links: the project's own. Several
// projects of different businesses leave none to choose.
struct BetriebAusLinks {
  int64_t id = 0;
  bool mehrdeutig = false;
};
BetriebAusLinks betriebDerLinks(const std::vector<tasks::Link>& links) {
  BetriebAusLinks b;
  for (const auto& l : links) {
    if (l.Art != "project" || l.BetriebID <= 0) continue;
    if (b.id > 0 && b.id != l.BetriebID) b.mehrdeutig = true;
    if (b.id == 0) b.id = l.BetriebID;
  }
  return b;
}

// The business a saved task gets: that of its linked project, else the one
// chosen in the form (none: the stored one, or none for a new task). A user
// restricted to single businesses always gives it one of his: the only
// one, else the current business. Throws Invalid with the field's message.
int64_t aufgabenBetriebBestimmen(Server& s, const httpd::Request& r, const std::vector<tasks::Link>& links,
                                 const std::optional<tasks::Task>& task) {
  const auto ausLinks = betriebDerLinks(links);
  if (ausLinks.mehrdeutig)
    throw Invalid("Die verknüpften Projekte gehören zu verschiedenen Betrieben – eine Aufgabe gehört zu einem "
                  "Betrieb.");
  int64_t id = ausLinks.id;
  if (id == 0) {
    if (r.form.count("betrieb_id"))
      id = std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "betrieb_id")));
    else if (task)
      id = task->BetriebID.value_or(0);
  }
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  // A user without a business is told so, not asked to choose among none.
  if (freigabe.Restricted && freigabe.IDs.empty()) throw Invalid(kKeinBetriebFreigegeben);
  if (id == 0 && freigabe.Restricted) id = betriebFuerNeuenDatensatz(s, r, 0);
  if (id > 0) {
    if (!freigabe.erlaubt(id)) throw Refused("Keine Berechtigung für diesen Betrieb.");
    const auto alle = betriebeListe(s, r, false);
    if (std::none_of(alle.begin(), alle.end(), [&](const betriebe::Betrieb& b) { return b.ID == id; }))
      throw Invalid("Der gewählte Betrieb ist unbekannt.");
  }
  return id;
}

// The businesses the form offers: the active ones the user sees, and the
// task's own when it is not among them.
tmpl::List aufgabenBetriebsauswahl(Server& s, const httpd::Request& r, int64_t gewaehlt) {
  tmpl::List out;
  for (const auto& b : betriebeListe(s, r, false))
    if (b.IsActive || b.ID == gewaehlt) out.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  return out;
}

// The choice lists of the link picker, one per kind the user may see.
tmpl::List aufgabenLinkAuswahl(Server& s, const httpd::Request& r) {
  tmpl::List out;
  const auth::User* u = userFromContext(r);
  if (!u) return out;
  std::optional<std::vector<int64_t>> nur;
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  if (freigabe.Restricted) nur = freigabe.IDs;
  tasks::Repository repo(s.DB);
  for (const auto& art : tasks::LinkArten()) {
    if (!u->Can(art == "project" ? "projects.view" : "betriebe.view")) continue;
    try {
      tmpl::List optionen;
      for (const auto& l : repo.Auswahl(art, nur))
        optionen.push_back(tmpl::Map{{"ID", l.ID}, {"Name", l.Name}, {"Nummer", l.Nummer}});
      out.push_back(
          tmpl::Map{{"Art", art}, {"Name", tasks::Link{art}.ArtName()}, {"Optionen", std::move(optionen)}});
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Aufgaben-Verknüpfung " + art + ": " + e.what());
    }
  }
  return out;
}

// The view data of the task form (a new task when none is given).
tmpl::Map aufgabenFormularDaten(Server& s, const httpd::Request& r, const std::optional<tasks::Task>& task,
                                const tasks::Input& werte, const std::vector<tasks::Link>& links,
                                const std::string& fehler) {
  tmpl::Map d{{"Task", task ? tmpl::toValue(*task) : tmpl::Value()},
              {"Users", activeUsers(s)},
              {"Values", inputWerte(werte)},
              {"Links", tmpl::toValue(links)},
              {"LinkAuswahl", aufgabenLinkAuswahl(s, r)},
              {"Betriebe", aufgabenBetriebsauswahl(s, r, werte.BetriebID)},
              // A restricted user's task always has one of his businesses.
              {"BetriebPflicht", allowedBetriebIDsForRequest(s, r).Restricted},
              {"KeinBetrieb", betriebsfeld(s, r).KeinBetrieb},
              {"KeinBetriebText", kKeinBetriebFreigegeben},
              {"Accept", tasks::kDokumentAccept}};
  if (!fehler.empty()) d["Error"] = fehler;
  return d;
}

void formularZeigen(Server& s, httpd::Response& w, httpd::Request& r, const std::optional<tasks::Task>& task,
                    const tasks::Input& werte, const std::vector<tasks::Link>& links, const std::string& fehler) {
  render(s, w, r, "tasks_form", aufgabenFormularDaten(s, r, task, werte, links, fehler));
}

std::string aufgabeZiel(int64_t id) { return "/tasks/" + std::to_string(id); }

// What the task form may not hold, as the message beside its field: a
// priority or status outside the schema's lists, a text longer than its
// column; "" when all is right. An empty value takes the default.
std::string aufgabenEingabeFehler(Server& s, const httpd::Request& r) {
  for (const auto& [feld, label] : {std::pair{"priority", "Priorität"}, std::pair{"status", "Status"}}) {
    const std::string wert = ersterWert(r.form, feld);
    const auto& liste = schema::Werteliste("tasks", feld);
    if (!wert.empty() && std::find(liste.begin(), liste.end(), wert) == liste.end())
      return std::string(label) + ": bitte einen Wert der Liste wählen";
  }
  for (const auto& [feld, tabelle, spalte, label] :
       {std::tuple{"title", "tasks", "title", "Titel"}, std::tuple{"description", "tasks", "description", "Beschreibung"},
        std::tuple{"dokument_titel", "task_documents", "title", "Titel (bei einer Datei)"}})
    if (std::string m = schema::ZuLang(tabelle, spalte, ersterWert(r.form, feld)); !m.empty())
      return std::string(label) + ": " + m;
  // the person it is assigned to by the column's rule; the days are read
  // above (German or ISO), the business where its rights are asked
  try {
    regelnPruefen(r, "tasks", "tasks_form", {{"due_date", ""}, {"reminder_date", ""}}, &s);
  } catch (const Invalid& e) {
    return e.what();
  }
  // A record chosen in a link picker must be there for this user: one that
  // is gone or hidden is named, not dropped while the task is saved.
  tasks::Repository repo(s.DB);
  for (const auto& art : tasks::LinkArten()) {
    const std::string v = trim(ersterWert(r.form, "link_" + art));
    if (v.empty()) continue;
    const auto l = tasks::LinkAusSchluessel(art + ":" + v);
    const auto res = l ? repo.Aufloesen(*l) : std::nullopt;
    if (!res || !aufgabenLinkSichtbar(s, r, *res)) return "„" + tasks::Link{art}.ArtName() + "“: «" + v + "» gibt es nicht.";
  }
  return "";
}

}  // namespace

std::optional<tasks::Task> aufgabeAusAdresse(Server& s, httpd::Response& w, httpd::Request& r) {
  const auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  try {
    return tasks::Repository(s.DB).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    fehlerAntwort(s, w, r, "Aufgabe laden");
    return std::nullopt;
  }
}

void handleTasksList(Server& s, httpd::Request& r, httpd::Response& w) {
  tasks::Repository repo(s.DB);
  repo.DateienAufraeumen(s.UploadsDir);
  const std::string status = ersterWert(r, "status"), assigned = ersterWert(r, "assigned_to"),
                    priority = ersterWert(r, "priority");
  std::string link;
  tmpl::Value filterLink;
  if (auto l = tasks::LinkAusSchluessel(ersterWert(r, "link"))) {
    try {
      if (auto res = repo.Aufloesen(*l); res && aufgabenLinkSichtbar(s, r, *res)) {
        link = res->Schluessel();
        filterLink = tmpl::toValue(*res);
      }
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Aufgaben-Filter: ") + e.what());
    }
  }
  const int page = int(std::clamp<int64_t>(formGanzzahl(ersterWert(r, "page")), 1, 1000000));
  tasks::TaskSeite seite;
  std::map<int64_t, std::vector<tasks::Link>> links;
  std::map<int64_t, int64_t> anzahl;
  try {
    seite = repo.List(status, assigned, priority, link, page, aufgabenBetriebe(s, r));
    std::vector<int64_t> ids;
    for (const auto& t : seite.Tasks) ids.push_back(t.ID);
    links = repo.LinksFuerListe(ids);
    anzahl = repo.AnzahlDokumente(ids);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Aufgaben laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  tmpl::Map linkMap, dokMap;
  for (auto& [id, l] : links) {
    auto sichtbar = aufgabenLinksSichtbar(s, r, l);
    if (!sichtbar.empty()) linkMap[std::to_string(id)] = tmpl::toValue(sichtbar);
  }
  for (const auto& [id, n] : anzahl) dokMap[std::to_string(id)] = n;
  std::string basis = "/tasks?status=" + httpd::queryEscape(status) + "&assigned_to=" + httpd::queryEscape(assigned) +
                      "&priority=" + httpd::queryEscape(priority) + "&link=" + httpd::queryEscape(link) + "&";
  render(s, w, r, "tasks_list",
         tmpl::Map{{"Tasks", tmpl::toValue(seite.Tasks)},
                   {"Users", activeUsers(s)},
                   {"Links", std::move(linkMap)},
                   {"Dokumente", std::move(dokMap)},
                   {"FilterLink", filterLink},
                   {"StatusFilter", status},
                   {"AssignedFilter", assigned},
                   {"PriorityFilter", priority},
                   {"Pagination", paginationVM(seite.Page, seite.TotalPages, seite.Total, basis)}});
}

void handleTaskNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  std::vector<tasks::Link> links;
  auto q = r.query().find("link");
  if (q != r.query().end())
    for (const auto& v : q->second)
      if (auto l = tasks::LinkAusSchluessel(v)) links.push_back(*l);
  tasks::Input werte;
  werte.Priority = "medium";
  werte.Status = "open";
  const auto geprueft = aufgabenLinksPruefen(s, r, links);
  // The business of a linked project, else the one the user works in.
  werte.BetriebID = betriebDerLinks(geprueft).id;
  if (werte.BetriebID == 0) {
    try {
      werte.BetriebID = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      werte.BetriebID = 0;  // no business to preselect
    }
  }
  formularZeigen(s, w, r, std::nullopt, werte, geprueft, "");
}

void handleTaskCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r, kAufgabenFormular)) return;
  tasks::Input in = taskInputFromForm(r);
  const auto links = aufgabenLinksPruefen(s, r, aufgabenLinksAusFormular(r));
  if (in.Title.empty()) return formularZeigen(s, w, r, std::nullopt, in, links, "Titel ist ein Pflichtfeld.");
  if (const auto m = aufgabenDatenPruefen(in); !m.empty()) return formularZeigen(s, w, r, std::nullopt, in, links, m);
  if (const auto m = aufgabenEingabeFehler(s, r); !m.empty()) return formularZeigen(s, w, r, std::nullopt, in, links, m);
  try {
    in.BetriebID = aufgabenBetriebBestimmen(s, r, links, std::nullopt);
  } catch (const std::exception& e) {
    if (errorKind(e) == ErrorKind::Invalid) return formularZeigen(s, w, r, std::nullopt, in, links, anzeigeText(e));
    return fehlerAntwort(s, w, r, "Aufgabe anlegen: Betrieb bestimmen");
  }
  tasks::Repository repo(s.DB);
  int64_t id = 0;
  auto dateien = aufgabenDateienVorbereiten(s, w, r);
  try {
    // The task with its links and files in one transaction: none stands
    // without them.
    id = db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      const int64_t neu = repo.CreateTx(tx, nutzerID(r), in);
      repo.LinksSetzenTx(tx, neu, links);
      aufgabenDateienEintragenTx(s, tx, neu, nutzerID(r), dateien);
      tx.commit();
      return neu;
    });
  } catch (const std::exception& e) {
    aufgabenDateienAbschliessen(s, dateien, false);
    log::line(log::kWarnung, std::string("Aufgabe anlegen: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  aufgabenDateienAbschliessen(s, dateien, true);
  protokollieren(s, r, "create", "task", std::to_string(id));
  httpd::redirect(w, r, aufgabeZiel(id), 303);
}

void handleTaskView(Server& s, httpd::Request& r, httpd::Response& w) {
  auto t = aufgabeAusAdresse(s, w, r);
  if (!t) return;
  tasks::Repository repo(s.DB);
  std::vector<tasks::Comment> kommentare;
  std::vector<tasks::Link> links;
  std::vector<tasks::Dokument> dokumente;
  try {
    kommentare = repo.Comments(t->ID);
    links = aufgabenLinksSichtbar(s, r, repo.Links(t->ID));
    dokumente = repo.Dokumente(t->ID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Aufgabe laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  tmpl::Map d{{"Task", tmpl::toValue(*t)},
              {"Comments", tmpl::toValue(kommentare)},
              {"Links", tmpl::toValue(links)},
              {"Dokumente", tmpl::toValue(dokumente)},
              {"Accept", tasks::kDokumentAccept}};
  if (t->RelatedEntityType.value_or("") == "project" && t->RelatedEntityID.value_or(0) > 0 &&
      auth::Can(userFromContext(r), "projects.view")) {
    try {
      projects::Repository pr(s.DB);
      const auto p = pr.Get(*t->RelatedEntityID);
      if (p.BetriebID.value_or(0) == 0 || requireBetriebAccess(s, r, *p.BetriebID)) {
        d["Projekt"] = tmpl::Map{{"ID", p.ID}, {"Name", p.Name}, {"ProjectNumber", p.ProjectNumber}};
        tmpl::List dateien;
        for (const auto& f : pr.DokumenteNach(p.ID, "task")[t->ID])
          dateien.push_back(tmpl::Map{{"ID", f.ID}, {"FileName", f.FileName}});
        d["ProjektDateien"] = std::move(dateien);
      }
    } catch (const db::NoRows&) {
      // the project is gone: the task shows without it
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Projekt der Aufgabe laden: ") + e.what());
    }
  }
  render(s, w, r, "tasks_view", std::move(d));
}

void handleTaskEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto t = aufgabeAusAdresse(s, w, r);
  if (!t) return;
  tasks::Input werte;
  werte.Title = t->Title;
  werte.Priority = t->Priority;
  werte.Status = t->Status;
  werte.Description = t->Description.value_or("");
  werte.AssignedTo = t->AssignedTo.value_or(0);
  werte.DueDate = t->DueDate.value_or("");
  werte.ReminderDate = t->ReminderDate.value_or("");
  werte.BetriebID = t->BetriebID.value_or(0);
  std::vector<tasks::Link> links;
  try {
    links = aufgabenLinksSichtbar(s, r, tasks::Repository(s.DB).Links(t->ID));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Aufgaben-Verknüpfungen laden: ") + e.what());
  }
  formularZeigen(s, w, r, t, werte, links, "");
}

void handleTaskUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto t = aufgabeAusAdresse(s, w, r);
  if (!t) return;
  if (!formularPruefen(s, w, r, kAufgabenFormular)) return;
  tasks::Input in = taskInputFromForm(r);
  const auto links = aufgabenLinksPruefen(s, r, aufgabenLinksAusFormular(r));
  if (in.Title.empty()) return formularZeigen(s, w, r, t, in, links, "Titel ist ein Pflichtfeld.");
  if (const auto m = aufgabenDatenPruefen(in); !m.empty()) return formularZeigen(s, w, r, t, in, links, m);
  if (const auto m = aufgabenEingabeFehler(s, r); !m.empty()) return formularZeigen(s, w, r, t, in, links, m);
  try {
    in.BetriebID = aufgabenBetriebBestimmen(s, r, links, t);
  } catch (const std::exception& e) {
    if (errorKind(e) == ErrorKind::Invalid) return formularZeigen(s, w, r, t, in, links, anzeigeText(e));
    return fehlerAntwort(s, w, r, "Aufgabe aktualisieren: Betrieb bestimmen");
  }
  tasks::Repository repo(s.DB);
  std::vector<tasks::DateiEntwurf> dateien;
  try {
    // What the editor cannot see stays as it is; seen before the
    // transaction, whose connection the visibility reads must not wait for.
    std::set<std::string> verborgen;
    for (const auto& l : repo.rohLinks(t->ID))
      if (!aufgabenLinkSichtbar(s, r, l)) verborgen.insert(l.Schluessel());
    dateien = aufgabenDateienVorbereiten(s, w, r);
    db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      repo.UpdateTx(tx, t->ID, in);
      repo.LinksSetzenTx(tx, t->ID, links, [&](const tasks::Link& l) { return verborgen.count(l.Schluessel()) > 0; });
      aufgabenDateienEintragenTx(s, tx, t->ID, nutzerID(r), dateien);
      tx.commit();
    });
  } catch (const std::exception& e) {
    aufgabenDateienAbschliessen(s, dateien, false);
    log::line(log::kWarnung, std::string("Aufgabe aktualisieren: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  aufgabenDateienAbschliessen(s, dateien, true);
  protokollieren(s, r, "update", "task", std::to_string(t->ID));
  httpd::redirect(w, r, aufgabeZiel(t->ID), 303);
}

void handleTaskComplete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularOderToken(s, w, r)) return;
  try {
    tasks::Repository(s.DB).Complete(*id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Aufgabe erledigen: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  protokollieren(s, r, "complete", "task", std::to_string(*id));
  httpd::redirect(w, r, refererZiel(r, "/tasks"), 303);
}

void handleTaskComment(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  if (std::string m = schema::ZuLang("task_comments", "comment", ersterWert(r.form, "comment")); !m.empty()) {
    flash::Set(w, r, "error", "Kommentar: " + m);
    return httpd::redirect(w, r, aufgabeZiel(*id), 303);
  }
  try {
    tasks::Repository(s.DB).AddComment(*id, nutzerID(r), ersterWert(r.form, "comment"));
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Kommentar speichern: ") + e.what());
  }
  httpd::redirect(w, r, aufgabeZiel(*id), 303);
}

}  // namespace kh::web

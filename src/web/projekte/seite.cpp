// The frame of the project sub-pages and the files attached to records of
// a project.
#include "projects/projekt_abfragen.h"
#include "web/projekte/seite.h"

#include "auth/service.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "pdfsig/pdfsig.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/projekte/projekte.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Multipart bodies beyond this lie in temporary files.
constexpr int64_t kDateiSpeicher = 41943040;

// The extension from the last "." of the last path segment.
std::string endung(const std::string& name) {
  // Both kinds of slash end a path segment, so a dot in a folder name is not taken for an
  // extension: "C:\tmp.d\plan" has the last segment "plan" and yields nothing.
  const size_t seg = name.find_last_of("/\\");
  const std::string letztes = seg == std::string::npos ? name : name.substr(seg + 1);
  const size_t punkt = letztes.rfind('.');
  // The dot belongs to the result: "plan.tar.gz" gives ".gz", and a name like ".profile" is
  // extension as a whole.
  return punkt == std::string::npos ? "" : letztes.substr(punkt);
}

// Cuts by the length of the extension, so a path in front stays: "a/plan.pdf" becomes "a/plan",
// and ".profile" becomes empty.
std::string ohneEndung(const std::string& name) {
  const std::string e = endung(name);
  return name.substr(0, name.size() - e.size());
}

}  // namespace

// On false the response has already been written and the caller must only return. The project p is
// assigned only when the load succeeds.
bool projektLaden(Server& s, httpd::Request& r, httpd::Response& w, projects::Project& p) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return false;
  }
  try {
    p = projects::Repository(s.DB).Get(*id);
  } catch (...) {
    // A missing project is a 404; a failing database is no missing project.
    fehlerAntwort(s, w, r, "Projekt laden");
    return false;
  }
  return true;
}

// A 0 in the URL and an unusable parameter look the same to the caller, so 0 must not be treated
// as a record.
int64_t urlID(httpd::Request& r, const std::string& name) { return r.pathInt(name).value_or(0); }

std::string projektPfad(int64_t id, const std::string& suffix) { return "/projects/" + std::to_string(id) + suffix; }

// The caller has to load the project first, for instance with projektLaden. Without a user in the
// request NutzerID is 0.
tmpl::Map projektSeite(Server& s, httpd::Request& r, const projects::Project& p, const std::string& tab) {
  const auth::User* u = userFromContext(r);
  tmpl::Map d{{"Project", projektWerte(p)},
              {"Tab", tab},
              {"KannAendern", auth::Can(u, "projects")},
              {"KannAufgaben", auth::Can(u, "tasks")},
              {"NutzerID", u ? u->ID : int64_t(0)}};
  // Summary and counts have a try block each, so a failing summary does not cost the page its
  // badges. The right side is evaluated before the key is made, hence a throw leaves no "Summary"
  // in the map.
  try {
    d["Summary"] = summeWerte(projects::Repository(s.DB).Summary(p.ID));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projekt-Zusammenfassung laden: ") + e.what());
  }
  // The tab badges need the counts only.
  try {
    // Both counts come from one call made before either key is set, so the map holds both or
    // neither.
    const auto z = projects::ReiterZaehlerDesProjekts(s.DB, p.ID);
    d["NotizenAnzahl"] = z.Notizen;
    d["DokumenteAnzahl"] = z.Dokumente;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektzähler laden: ") + e.what());
  }
  return d;
}

// The PDF is built completely in memory before any header is set. That way a failure of bauen can
// still choose its own status and body.
void pdfSenden(Server& s, httpd::Request& r, httpd::Response& w, const std::string& dateiname,
               const std::function<std::string()>& bauen) {
  std::string pdf;
  try {
    pdf = bauen();
  } catch (const std::exception& e) {
    // A full disk (the temporary folder of the fonts) and a lost database
    // are said as such; what the project lacks is the project's to mend.
    const std::exception_ptr err = std::current_exception();
    if (speicherVoll(err) || datenbankWeg(err)) return fehlerAntwort(s, w, r, "PDF " + dateiname);
    log::line(log::kFehler, "PDF " + dateiname + ": " + e.what());
    return httpd::httpError(w, "PDF konnte nicht erstellt werden: " + projektLadeFehler(e), 422);
  }
  // Signing can change the size, so it has to come before Content-Length is taken from the string.
  // It lies outside the try block: an exception from it reaches the caller instead of becoming a
  // 422.
  pdf = pdfsig::SignIfEnabled(s.DB, s.EncryptionKey, pdf);
  w.header().set("Content-Type", "application/pdf");
  w.header().set("Content-Disposition", httpd::dispositionKopf("inline", dateiname));
  w.header().set("Content-Length", std::to_string(pdf.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(pdf);
}

// The token is itself a form field, so the body must be parsed before it can be checked. Each
// false has already sent its answer.
bool projektDateiFormular(Server& s, httpd::Response& w, httpd::Request& r) {
  try {
    // The limit is 40 · 1024 · 1024 bytes, and it bounds what is held in memory.
    httpd::parseAnyFormMax(&r, kDateiSpeicher);
  } catch (const std::exception&) {
    httpd::httpError(w, "ungültige Anfrage oder Dateien zu groß", 400);
    return false;
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
    csrfUngueltig(s, w, r);
    return false;
  }
  return true;
}

// Each file runs through read, upload and tie by itself, and a failure adds one problem and goes
// on with the next file. On return, Anzahl plus the number of Probleme is therefore the number of
// files that had content.
DateienErgebnis projektDateienSpeichern(Server& s, httpd::Request& r, int64_t projekt, const std::string& art,
                                        int64_t id, const std::string& vorgabeTitel) {
  DateienErgebnis e;
  // A form sent without multipart encoding carries no files and is no error.
  if (!r.multipartForm) return e;
  // A typed title wins over vorgabeTitel; if both are empty, each file is titled by its own name.
  std::string basis = trim(ersterWert(r.multipartForm->value, "datei_titel"));
  if (basis.empty()) basis = vorgabeTitel;
  projects::Repository repo(s.DB);
  for (const char* feld : {"dateien", "fotos"}) {
    auto it = r.multipartForm->file.find(feld);
    if (it == r.multipartForm->file.end()) continue;
    // Counted per field and ahead of the loop, because the title depends on it: with the title
    // "Bad", a single photo is called "Bad", while a.jpg and b.jpg become "Bad – a" and "Bad – b".
    size_t mitInhalt = 0;
    for (const auto& f : it->second)
      if (!f.filename.empty() && f.size > 0) ++mitInhalt;
    for (const auto& f : it->second) {
      // Browsers send a part without name or content for a file field left blank, so these are
      // skipped without a problem being reported.
      if (f.filename.empty() || f.size == 0) continue;
      std::string inhalt;
      try {
        inhalt = f.read();
      } catch (const std::exception& ex) {
        log::line(log::kHinweis, "Upload lesen: " + std::string(ex.what()));
        e.Probleme.push_back("„" + f.filename + "“ konnte nicht gelesen werden.");
        continue;
      }
      // Composed from the file's name, the title is cut to its column.
      const std::string titel = schema::AufSpalte("erp_project_documents", "title",
                                                  basis.empty()    ? ohneEndung(f.filename)
                                                  : mitInhalt == 1 ? basis
                                                                   : basis + " – " + ohneEndung(f.filename));
      int64_t dok = 0;
      try {
        dok = repo.UploadDocument(s.UploadsDir, projekt, titel, f.filename, nutzerID(r), inhalt);
      } catch (const std::exception& ex) {
        e.Probleme.push_back("„" + f.filename + "“: " + ex.what());
        continue;
      }
      try {
        // The tie needs the id the upload returned, so the document exists before it belongs to a
        // record.
        repo.DokumentZuordnen(projekt, dok, art, id);
      } catch (const std::exception& ex) {
        e.Probleme.push_back("„" + f.filename + "“: " + ex.what());
        try {
          // Takes the upload back, or the project would keep a document without its record. The
          // inner try block keeps a failing delete from ending the loop; the user has already been
          // told of the file, so only the log names the leftover id.
          repo.DeleteDocument(s.UploadsDir, dok);
        } catch (const std::exception& ex2) {
          log::line(log::kFehler, "nicht zugeordnetes Dokument " + std::to_string(dok) + " löschen: " + ex2.what());
        }
        continue;
      }
      ++e.Anzahl;
    }
  }
  return e;
}

// With the text "Notiz gespeichert." and two files the message reads "Notiz gespeichert. 2
// Datei(en) angehängt."; with an empty text only the count is reported.
void dateienMelden(httpd::Response& w, httpd::Request& r, const DateienErgebnis& e, const std::string& erfolg) {
  std::vector<flash::Message> m;
  if (!e.Probleme.empty()) m.push_back({"warning", "Nicht übernommen: " + join(e.Probleme, " · ")});
  if (!erfolg.empty()) {
    std::string t = erfolg;
    if (e.Anzahl > 0) t += " " + std::to_string(e.Anzahl) + " Datei(en) angehängt.";
    m.push_back({"success", trim(t)});
  } else if (e.Anzahl > 0) {
    m.push_back({"success", std::to_string(e.Anzahl) + " Datei(en) angehängt."});
  }
  // All messages go over in one call, and with nothing to say the flash is not touched.
  if (!m.empty()) flash::SetAlle(w, r, m);
}

// An empty map means no files or a failed read; only the log tells them apart.
std::map<int64_t, std::vector<projects::ProjectDocument>> projektDateienNach(Server& s, int64_t projekt,
                                                                              const std::string& art) {
  try {
    return projects::Repository(s.DB).DokumenteNach(projekt, art);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Dateien (" + art + ") laden: " + e.what());
    return {};
  }
}

// A document with an empty Herkunft.Art comes from no record, so its path is left empty instead of
// being composed. A missing UploadedBy becomes an empty text.
tmpl::Map dokumentWerte(const projects::ProjectDocument& d) {
  return tmpl::Map{{"ID", d.ID},
                   {"Title", d.Title},
                   {"FileName", d.FileName},
                   {"FileSizeKB", d.FileSizeKB},
                   {"UploadedBy", d.UploadedBy.value_or("")},
                   {"CreatedAt", d.CreatedAt},
                   {"IstBild", d.IstBild()},
                   {"TypKlasse", d.TypKlasse()},
                   {"Herkunft", d.Herkunft.Art},
                   {"HerkunftTitel", d.Herkunft.Titel},
                   {"HerkunftPfad", d.Herkunft.Art.empty() ? std::string() : d.Herkunft.Pfad(d.ProjectID)}};
}

tmpl::List dokumentListe(const std::vector<projects::ProjectDocument>& l) {
  tmpl::List out;
  for (const auto& d : l) out.push_back(dokumentWerte(d));
  return out;
}

void ladbareBelegeSetzen(Server& s, const projects::Project& p, tmpl::Map& d) {
  auto quellen = [](const std::vector<projects::SourceDocument>& v) {
    tmpl::List l;
    for (const auto& x : v)
      l.push_back(tmpl::Map{{"ID", x.ID},
                            {"DocumentNumber", x.DocumentNumber},
                            {"DocumentDate", x.DocumentDate},
                            {"TotalGross", x.TotalGross},
                            {"ItemCount", x.ItemCount}});
    return l;
  };
  try {
    // The two lists are set one after the other: if reading the delivery notes throws, offers
    // already read stay in d.
    projects::Repository repo(s.DB);
    d["AvailableOffers"] = quellen(repo.AvailableOffers(p));
    d["AvailableDeliveryNotes"] = quellen(repo.AvailableDeliveryNotes(p));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("ladbare Belege: ") + e.what());
  }
}

}  // namespace kh::web

/*
 * Serves the attachments of sales documents: the data of the page's box, the handlers for upload,
 * project take-over, download and deletion, and the choice of files for an outgoing mail. The
 * writing handlers parse the form first, then go through anhangFormularBeleg, which checks token,
 * document and permission in that order, and normally end with a flash message and a 303 redirect
 * back to the box. The repository judges each file as it stores it, and its errors become one text
 * per file. No state is kept here between requests.
 */
#include "web/belege/beleg_anhaenge.h"

#include <optional>
#include <sstream>

#include "auth/service.h"
#include "auth/session.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The cap lies 2 MiB above the 20 MB named to the user, which leaves room for multipart
// boundaries, part headers and the other fields. The product is 23068672 and fits an int before it
// is widened.
constexpr int64_t kAnhangUploadMaxBody = 22 * 1024 * 1024;
// Given to the form parser by both the upload and the project take-over; it is separate from the
// body cap above.
constexpr int64_t kAnhangUploadSpeicher = 8 * 1024 * 1024;

betriebe::DocumentRepository anhangRepo(Server& s) { return betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir); }

// The document, or none when it does not exist; a failing database is
// passed on to the answer of the failure.
std::optional<betriebe::Document> anhangBelegLaden(Server& s, int64_t id) {
  try {
    return anhangRepo(s).Get(id);
  } catch (const NotFound&) {
    // no such document: the caller answers it as not found
    return std::nullopt;
  }
}

// The right depends on the document's type, so a user may be allowed to attach to offers and still
// be refused on invoices.
bool anhangDarf(const httpd::Request& r, const betriebe::Document& d) {
  return auth::Can(userFromContext(r), anhangArtRecht(d.DocumentType));
}

// Only PDFs and raster images are shown in the browser; everything else
// is always a download.
bool anhangInlineTyp(const std::string& name) {
  // The last dot decides: "plan.pdf.exe" gives "exe" and is downloaded, while "PLAN.PDF" is
  // lowered to "pdf" and may be shown. A name without a dot is a download.
  const auto punkt = name.find_last_of('.');
  if (punkt == std::string::npos) return false;
  const std::string ext = toLower(name.substr(punkt + 1));
  return ext == "pdf" || ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

// A stored path that Resolve refuses is answered as not found, just like a missing attachment. For
// inline delivery both the caller's wish and the file type must agree; either one alone gives a
// download.
void anhangAusliefern(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::BelegAnhang& a,
                      bool anzeigen) {
  std::filesystem::path pfad;
  try {
    pfad = uploadpath::Resolve(s.UploadsDir, a.FilePath);
  } catch (const std::exception&) {
    nichtGefunden(w);
    return;
  }
  httpd::gespeicherteDateiAusliefern(w, r, pfad, a.FileName, anzeigen && anhangInlineTyp(a.FileName));
}

}  // namespace

// The last line covers invoices and credit notes, and also any type not listed, so a new document
// type falls under the invoice right until it gets a line of its own here.
const char* anhangArtRecht(const std::string& art) {
  if (art == "offer") return "betriebe.offers";
  if (art == "self_billing") return "betriebe.self_billing";
  if (art == "delivery_note") return "betriebe.delivery_notes";
  return "betriebe.invoices";
}

// The box is filled in stages, and each early return hands back what holds so far: no document or
// a type without attachments leaves Aktiv false, while a missing right or project leaves out just
// the project part. Failed reads are logged and not thrown, so the page can still be shown.
anhangBox anhangBoxDaten(Server& s, const httpd::Request& r, const betriebe::Document* d, bool anhaenge) {
  anhangBox box;
  if (!d) return box;
  const std::string& t = d->DocumentType;
  if (t != "offer" && t != "invoice" && t != "credit_note" && t != "self_billing" && t != "delivery_note") return box;
  box.Aktiv = true;
  box.DocumentID = d->ID;
  try {
    if (anhaenge) box.Anhaenge = anhangRepo(s).Anhaenge(d->ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Anhänge von Beleg " + std::to_string(d->ID) + " lesen: " + e.what());
    box.Anhaenge.clear();
  }
  int64_t summe = 0;
  for (const auto& a : box.Anhaenge) summe += a.FileSize;
  // Divided as double, since whole-number division would cut the figure: 1572864 bytes give 1.5
  // MB.
  box.GesamtMB = double(summe) / 1048576.0;
  // Clamped at zero, so a total above the limit does not show up as negative room.
  box.RestBytes = std::max<int64_t>(0, betriebe::kAnhaengeMaxBytes - summe);
  box.RestMB = double(box.RestBytes) / 1048576.0;
  box.Darf = anhangDarf(r, *d);
  box.Accept = kAnhangAccept;
  // Plain figures for the page, not derived from betriebe::kAnhangMaxBytes and
  // betriebe::kAnhaengeMaxBytes, so a change to those limits has to be repeated here.
  box.MaxDateiMB = 5;
  box.MaxGesamMB = 20;
  // Project documents need their own right on top of the attachment right; the take-over handler
  // demands the same pair again when the form arrives.
  if (!box.Darf || d->ProjectID <= 0 || !auth::Can(userFromContext(r), "projects.view")) return box;
  projects::Repository projekte(s.DB);
  projects::Project p;
  std::vector<projects::ProjectDocument> doks;
  try {
    p = projekte.Get(d->ProjectID);
    doks = projekte.ListDocuments(d->ProjectID);
  } catch (const std::exception& e) {
    // The project part is an extra: when it cannot be read, the box goes back without it and
    // ProjektID stays 0.
    log::line(log::kHinweis, "Projekt-Dokumente zu Beleg " + std::to_string(d->ID) + ": " + e.what());
    return box;
  }
  if (doks.empty()) return box;
  // Directly uploaded attachments are stored with 0 as their project document, so only those taken
  // over from a project enter the set.
  std::set<int64_t> angehaengt;
  for (const auto& a : box.Anhaenge)
    if (a.ProjektDokumentID > 0) angehaengt.insert(a.ProjektDokumentID);
  box.ProjektID = p.ID;
  box.ProjektLabel = trim(p.ProjectNumber + " " + p.Name);
  // Has to come before the loop below, which moves the documents out of doks.
  box.ProjektKategorien = projects::Kategorien(doks);
  for (auto& x : doks) {
    projektDokWahl w;
    w.Angehaengt = angehaengt.count(x.ID) > 0;
    w.ZuGross = x.FileSize > betriebe::kAnhangMaxBytes;
    w.TypFremd = !betriebe::AnhangDateitypErlaubt(x.FileName);
    // The move comes last because the flags above still read x.
    w.Dok = std::move(x);
    box.ProjektDokumente.push_back(std::move(w));
  }
  return box;
}

// The keys are a contract with the templates: renaming one here means renaming it there. Results
// of methods such as Waehlbar and GroesseText are worked out now, because the map carries values
// only.
tmpl::Value anhangBoxWert(const anhangBox& box) {
  tmpl::List liste;
  for (const auto& a : box.Anhaenge) {
    liste.push_back(tmpl::Map{{"ID", a.ID},
                              {"DocumentID", a.DocumentID},
                              {"FileName", a.FileName},
                              {"MimeType", a.MimeType},
                              {"FileSize", a.FileSize},
                              {"GroesseText", a.GroesseText()},
                              {"Einbettbar", a.Einbettbar()},
                              {"Description", a.Description},
                              {"UploadedBy", a.UploadedBy},
                              {"CreatedAt", a.CreatedAt}});
  }
  tmpl::List doks, kategorien;
  for (const auto& w : box.ProjektDokumente)
    doks.push_back(tmpl::Map{{"ID", w.Dok.ID},
                             {"ProjectID", w.Dok.ProjectID},
                             {"Title", w.Dok.Title},
                             {"FileName", w.Dok.FileName},
                             {"FileSize", w.Dok.FileSize},
                             {"FileSizeKB", w.Dok.FileSizeKB},
                             {"CreatedAt", w.Dok.CreatedAt},
                             {"Herkunft", w.Dok.Herkunft.Titel},
                             {"IstBild", w.Dok.IstBild()},
                             {"Kategorie", w.Dok.Kategorie()},
                             {"TypKlasse", w.Dok.TypKlasse()},
                             {"Angehaengt", w.Angehaengt},
                             {"ZuGross", w.ZuGross},
                             {"TypFremd", w.TypFremd},
                             {"Waehlbar", w.Waehlbar()}});
  for (const auto& k : box.ProjektKategorien)
    kategorien.push_back(tmpl::Map{{"Wert", k.Wert}, {"Label", k.Label}, {"Anzahl", k.Anzahl}});
  return tmpl::Map{{"ProjektID", box.ProjektID},
                   {"ProjektLabel", box.ProjektLabel},
                   {"ProjektDokumente", std::move(doks)},
                   {"ProjektKategorien", std::move(kategorien)},
                   {"Aktiv", box.Aktiv},         {"DocumentID", box.DocumentID}, {"Anhaenge", std::move(liste)},
                   {"GesamtMB", box.GesamtMB},   {"RestMB", box.RestMB},         {"Darf", box.Darf},
                   {"Accept", box.Accept},       {"MaxDateiMB", box.MaxDateiMB}, {"MaxGesamMB", box.MaxGesamMB},
                   {"RestBytes", box.RestBytes}};
}

BelegAnhaengeVersand belegAnhaengeFuerVersand(Server& s, betriebe::Document& d, const std::set<int64_t>* auswahl,
                                              const std::string& modus, bool mitXML) {
  // Cleared before the first return, so embedded files left on the document by an earlier call
  // cannot travel with a mail sent as "ohne" or with nothing chosen.
  d.EAnlagen.clear();
  BelegAnhaengeVersand out;
  if (modus == "ohne") return out;
  auto repo = anhangRepo(s);
  std::vector<betriebe::BelegAnhang> alle = repo.Anhaenge(d.ID);
  std::vector<betriebe::BelegAnhang> gewaehlt;
  // A null selection takes all, an empty set takes none. The IDs are matched against this
  // document's own list, so the ID of another document's attachment has no effect.
  for (auto& a : alle)
    if (!auswahl || auswahl->count(a.ID)) gewaehlt.push_back(std::move(a));
  if (gewaehlt.empty()) return out;
  std::vector<betriebe::BelegAnhang> dateien;
  if (modus == "einbetten" && mitXML) {
    auto [eingebettet, rest] = repo.EAnlagenAus(gewaehlt);
    // Counted before the move, after which the vector's size can no longer be relied on.
    const size_t n = eingebettet.size();
    d.EAnlagen = std::move(eingebettet);
    if (n > 0) out.Hinweis = std::to_string(n) + " Anhang/Anhänge in die XML-Datei eingebettet";
    // With one file embedded and one not, the hint has two parts joined by a comma; with none
    // embedded the second part stands alone.
    if (!rest.empty())
      out.Hinweis += (out.Hinweis.empty() ? "" : ", ") + std::to_string(rest.size()) +
                     " als eigene Datei (Typ nicht einbettbar)";
    dateien = std::move(rest);
  } else {
    // A wish to embed without an XML format falls back to separate files and says so. "separat"
    // comes through here too, but gets no hint.
    if (modus == "einbetten") out.Hinweis = "Anhänge als eigene Dateien (Versandformat ohne XML)";
    dateien = std::move(gewaehlt);
  }
  for (const auto& a : dateien) {
    try {
      out.Anhaenge.push_back({a.FileName, repo.AnhangDaten(a)});
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Anhang " + std::to_string(a.ID) + " (" + a.FileName + ") nicht lesbar: " + e.what());
      // One unreadable file stops the whole preparation, so no mail goes out with a file short.
      // The new text names just the file; the ID and the cause are in the log.
      throw Error("Anhang " + a.FileName + " konnte nicht gelesen werden");
    }
  }
  return out;
}

namespace {

// The document an attachment form posts to, once its token holds, the
// document exists and the user may attach to it (and holds `recht` when
// given); otherwise the answer is written and nothing returned.
std::optional<betriebe::Document> anhangFormularBeleg(Server& s, httpd::Request& r, httpd::Response& w, int64_t id,
                                                      const char* recht) {
  // Checked before the document is read, so a post with a wrong token gets the same answer here
  // whether or not the ID exists.
  if (!auth::CSRFValid(r, ersterWert(r.postForm, "csrf_token"))) {
    csrfUngueltig(s, w, r);
    return std::nullopt;
  }
  auto d = anhangBelegLaden(s, id);
  if (!d) {
    nichtGefunden(w);
    return std::nullopt;
  }
  // recht must not be null: its first character is read, and a zero there means that no further
  // right is asked for.
  if (!anhangDarf(r, *d) || (*recht && !auth::Can(userFromContext(r), recht))) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return std::nullopt;
  }
  return d;
}

}  // namespace

// Each file is stored on its own, so a refused one does not undo the others. Errors are gathered
// by file name, and the closing message is a success, a warning or an error depending on how many
// files were kept.
void handleBelegAnhangUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  try {
    // The limit has to wrap the body before the parser runs, since parsing is what reads it.
    if (r.hasBody()) r.setBody(httpd::begrenzterLeser(r.takeBody(), kAnhangUploadMaxBody));
    r.parseMultipartForm(kAnhangUploadSpeicher);
  } catch (const std::exception&) {
    // Loaded just to find the page to return to; when there is no such document, the invoice path
    // for the ID is used. Nothing is stored on this way out.
    auto d = anhangBelegLaden(s, *id);
    flash::Set(w, r, "error", "Upload abgelehnt: Die Dateien sind zusammen größer als 20 MB.");
    httpd::redirect(w, r, (d ? documentViewPath(*d) : "/betriebe/invoices/" + std::to_string(*id)) + "#anhaenge",
                    303);
    return;
  }
  auto d = anhangFormularBeleg(s, r, w, *id, "");
  if (!d) return;
  const std::string zurueck = documentViewPath(*d) + "#anhaenge";
  const std::vector<httpd::FileHeader>* dateien = nullptr;
  if (r.multipartForm) {
    auto it = r.multipartForm->file.find("anhaenge");
    // dateien points into the request's own form, so that form must stay untouched until the loop
    // below is done.
    if (it != r.multipartForm->file.end() && !it->second.empty()) dateien = &it->second;
  }
  if (!dateien) {
    flash::Set(w, r, "error", "Bitte mindestens eine Datei auswählen.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  const auth::User* u = userFromContext(r);
  const std::string beschreibung = ersterWert(r.postForm, "beschreibung");
  auto repo = anhangRepo(s);
  int gespeichert = 0;
  std::vector<std::string> fehler;
  for (const auto& f : *dateien) {
    const std::string name = httpd::uploadDateiname(f.filename);
    std::string inhalt;
    try {
      inhalt = f.read();
    } catch (const std::exception&) {
      fehler.push_back(name + ": nicht lesbar");
      continue;
    }
    try {
      std::istringstream quelle(inhalt);
      // The final 0 marks a direct upload; the take-over from a project passes the project
      // document's ID in its place.
      repo.AnhangHinzufuegenAusQuelle(&*d, name, quelle, beschreibung, u ? u->ID : 0, 0);
    } catch (const std::exception& e) {
      // A full disk before the first file: nothing was stored, and the
      // answer keeps the form. After one: the message says what stands.
      if (speicherVoll(std::current_exception()) && gespeichert > 0) {
        log::line(log::kFehler, "Anhang " + name + ": " + speicherVollProtokoll(std::current_exception()));
        fehler.push_back(name + " und die weiteren: der Speicherplatz des Servers ist voll");
        break;
      }
      // Errors that errorIsRaw picks out leave the handler here, so their text does not reach the
      // flash message.
      if (errorIsRaw(std::current_exception())) throw;
      fehler.push_back(name + ": " + anzeigeText(e));
      // An error carrying this text ends the loop, so the files after it are neither tried nor
      // named. It is recognised by its wording alone, so the repository has to keep
      // kAnhaengeZuGross in its message.
      if (std::string(e.what()).find(betriebe::kAnhaengeZuGross) != std::string::npos) break;
      continue;
    }
    ++gespeichert;
    // One audit entry per stored file: three files with one refused leave two entries.
    protokollieren(s, r, "attachment_upload", "document", std::to_string(d->ID));
  }
  auto verbunden = [&] {
    std::string t;
    for (size_t i = 0; i < fehler.size(); ++i) t += (i ? "; " : "") + fehler[i];
    return t;
  };
  // No errors means that at least one file was stored, since an empty list was turned away above.
  if (fehler.empty()) {
    flash::Set(w, r, "success", std::to_string(gespeichert) + " Anhang/Anhänge hochgeladen.");
  } else if (gespeichert > 0) {
    flash::Set(w, r, "warning", std::to_string(gespeichert) + " hochgeladen, nicht gespeichert: " + verbunden());
  } else {
    flash::Set(w, r, "error", "Kein Anhang gespeichert – " + verbunden());
  }
  httpd::redirect(w, r, zurueck, 303);
}

// Copies project documents into attachments: the stored file is read and its bytes go through the
// same repository call as an upload, so the same storing rules apply. The choice arrives as
// repeated "dok" fields, and a bad entry does not stop the others.
void handleBelegAnhangAusProjekt(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return;
  }
  try {
    r.parseMultipartForm(kAnhangUploadSpeicher);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projekt-Dokumente anhängen: Formular nicht lesbar: ") + e.what());
    httpd::httpError(w, "ungültige Anfrage", 400);
    return;
  }
  auto d = anhangFormularBeleg(s, r, w, *id, "projects.view");
  if (!d) return;
  const std::string zurueck = documentViewPath(*d) + "#anhaenge";
  if (d->ProjectID <= 0) {
    flash::Set(w, r, "error", "Der Beleg ist keinem Projekt zugeordnet.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  const auth::User* u = userFromContext(r);
  auto repo = anhangRepo(s);
  projects::Repository projekte(s.DB);
  int gespeichert = 0;
  std::vector<std::string> fehler;
  std::vector<std::string> werte;
  if (auto it = r.postForm.find("dok"); it != r.postForm.end()) werte = it->second;
  for (const auto& wert : werte) {
    int64_t dokID = 0;
    try {
      size_t n = 0;
      dokID = std::stoll(trim(wert), &n);
      // stoll stops at the first character that is no digit: "12abc" gives 12 with n = 2 against a
      // length of 5 and is skipped. Skipped values leave no error, so a form holding nothing else
      // ends in the request to choose a document.
      if (n != trim(wert).size()) continue;
    } catch (const std::exception&) {
      continue;  // a value that is no number names no document
    }
    projects::ProjectDocument pd;
    try {
      pd = projekte.GetDocument(dokID);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      pd.ProjectID = 0;  // a document that cannot be read is named like one of another project
    }
    // The document's own project ID is above zero here, so the 0 set after a failed read cannot
    // match it.
    if (pd.ProjectID != d->ProjectID) {
      fehler.push_back("Dokument " + wert + ": gehört nicht zum Projekt des Belegs");
      continue;
    }
    std::string inhalt;
    try {
      auto datei = httpd::dateiOeffnen(uploadpath::Resolve(s.UploadsDir, pd.FilePath));
      char puffer[65536];
      // Reads until a call returns 0; only n bytes are appended because a block may be partly
      // filled.
      for (size_t n; (n = datei->read(puffer, sizeof puffer)) > 0;) inhalt.append(puffer, n);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Projektdokument " + std::to_string(pd.ID) + " lesen: " + e.what());
      fehler.push_back(pd.FileName + ": Datei nicht gefunden");
      continue;
    }
    std::string beschreibung = trim(pd.Title);
    const auto punkt = pd.FileName.find_last_of('.');
    // A title that merely repeats the file name, with or without its extension, is dropped:
    // "ansicht" for "ansicht.pdf" leaves no description, "Grundriss EG" for "plan.pdf" is kept.
    // The comparison is case-sensitive.
    if (beschreibung == pd.FileName || (punkt != std::string::npos && beschreibung == pd.FileName.substr(0, punkt)))
      beschreibung.clear();
    try {
      std::istringstream quelle(inhalt);
      // The project document's ID is stored with the attachment; by it the box marks the document
      // as already attached.
      repo.AnhangHinzufuegenAusQuelle(&*d, pd.FileName, quelle, beschreibung, u ? u->ID : 0, pd.ID);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      fehler.push_back(pd.FileName + ": " + anzeigeText(e));
      if (std::string(e.what()).find(betriebe::kAnhaengeZuGross) != std::string::npos) break;
      continue;
    }
    ++gespeichert;
    protokollieren(s, r, "attachment_from_project", "document", std::to_string(d->ID));
  }
  std::string verbunden;
  for (size_t i = 0; i < fehler.size(); ++i) verbunden += (i ? "; " : "") + fehler[i];
  // An empty error list has two meanings here, because skipped values are not recorded: something
  // was attached, or nothing usable was chosen.
  if (fehler.empty() && gespeichert > 0)
    flash::Set(w, r, "success", std::to_string(gespeichert) + " Projektdokument(e) angehängt.");
  else if (fehler.empty())
    flash::Set(w, r, "error", "Bitte mindestens ein Dokument auswählen.");
  else if (gespeichert > 0)
    flash::Set(w, r, "warning", std::to_string(gespeichert) + " angehängt, nicht übernommen: " + verbunden);
  else
    flash::Set(w, r, "error", "Kein Dokument angehängt – " + verbunden);
  httpd::redirect(w, r, zurueck, 303);
}

void handleBelegAnhangDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto aid = r.pathInt("aid");
  if (!aid) {
    nichtGefunden(w);
    return;
  }
  betriebe::BelegAnhang a;
  try {
    // Only a missing attachment becomes a 404; other failures, such as those of the database, pass
    // on to the caller.
    a = anhangRepo(s).Anhang(*aid);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
  // Exactly "1" asks for display; "true" or no value at all gives a download.
  anhangAusliefern(s, r, w, a, ersterWert(r, "anzeigen") == "1");
}

void handleProjektBelegAnhangDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  auto aid = r.pathInt("aid");
  if (!id || !aid) {
    nichtGefunden(w);
    return;
  }
  betriebe::BelegAnhang a;
  std::optional<betriebe::Document> d;
  try {
    a = anhangRepo(s).Anhang(*aid);
    d = anhangBelegLaden(s, a.DocumentID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Projektanhang laden");
  }
  // The attachment leads to its document, and that document's project must be the one in the path.
  // A missing document and one of another project get the same answer.
  if (!d || d->ProjectID != *id) {
    nichtGefunden(w);
    return;
  }
  // Sent as a download whatever the file type, since this route has no display option.
  anhangAusliefern(s, r, w, a, false);
}

void handleBelegAnhangDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto aid = r.pathInt("aid");
  auto id = r.pathInt("id");
  if (!aid || !id) {
    nichtGefunden(w);
    return;
  }
  try {
    r.parseForm();
  } catch (const std::exception&) {
    // A form that cannot be parsed yields no token, so it is answered like a wrong one.
    csrfUngueltig(s, w, r);
    return;
  }
  auto d = anhangFormularBeleg(s, r, w, *id, "");
  if (!d) return;
  const std::string zurueck = documentViewPath(*d) + "#anhaenge";
  // A final document keeps what went out with it.
  if (d->IsLocked || belegFinal(*d)) {
    flash::Set(w, r, "error", "Anhänge finalisierter Belege lassen sich nicht mehr löschen.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  try {
    anhangRepo(s).AnhangLoeschen(*aid);
  } catch (const std::exception& e) {
    // Raw errors get the general failure answer; the others are shown to the user as a flash
    // message on the document's page.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  protokollieren(s, r, "attachment_delete", "document", std::to_string(d->ID));
  flash::Set(w, r, "success", "Anhang gelöscht.");
  httpd::redirect(w, r, zurueck, 303);
}

}  // namespace kh::web

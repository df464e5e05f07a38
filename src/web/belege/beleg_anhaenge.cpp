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

constexpr int64_t kAnhangUploadMaxBody = 22 * 1024 * 1024;
constexpr int64_t kAnhangUploadSpeicher = 8 * 1024 * 1024;

betriebe::DocumentRepository anhangRepo(Server& s) { return betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir); }

// The document, or none when it does not exist; a failing database is
// passed on to the answer of the failure.
std::optional<betriebe::Document> anhangBelegLaden(Server& s, int64_t id) {
  try {
    return anhangRepo(s).Get(id);
  } catch (const NotFound&) {
    return std::nullopt;
  }
}

bool anhangDarf(const httpd::Request& r, const betriebe::Document& d) {
  return auth::Can(userFromContext(r), anhangArtRecht(d.DocumentType));
}

// Only PDFs and raster images are shown in the browser; everything else
// is always a download.
bool anhangInlineTyp(const std::string& name) {
  const auto punkt = name.find_last_of('.');
  if (punkt == std::string::npos) return false;
  const std::string ext = toLower(name.substr(punkt + 1));
  return ext == "pdf" || ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp";
}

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

const char* anhangArtRecht(const std::string& art) {
  if (art == "offer") return "betriebe.offers";
  if (art == "self_billing") return "betriebe.self_billing";
  if (art == "delivery_note") return "betriebe.delivery_notes";
  return "betriebe.invoices";
}

anhangBox anhangBoxDaten(Server& s, const httpd::Request& r, const betriebe::Document* d) {
  anhangBox box;
  if (!d) return box;
  const std::string& t = d->DocumentType;
  if (t != "offer" && t != "invoice" && t != "credit_note" && t != "self_billing" && t != "delivery_note") return box;
  box.Aktiv = true;
  box.DocumentID = d->ID;
  try {
    box.Anhaenge = anhangRepo(s).Anhaenge(d->ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Anhänge von Beleg " + std::to_string(d->ID) + " lesen: " + e.what());
    box.Anhaenge.clear();
  }
  int64_t summe = 0;
  for (const auto& a : box.Anhaenge) summe += a.FileSize;
  box.GesamtMB = double(summe) / 1048576.0;
  box.RestBytes = std::max<int64_t>(0, betriebe::kAnhaengeMaxBytes - summe);
  box.RestMB = double(box.RestBytes) / 1048576.0;
  box.Darf = anhangDarf(r, *d);
  box.Accept = kAnhangAccept;
  box.MaxDateiMB = 5;
  box.MaxGesamMB = 20;
  return box;
}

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
  return tmpl::Map{{"Aktiv", box.Aktiv},         {"DocumentID", box.DocumentID}, {"Anhaenge", std::move(liste)},
                   {"GesamtMB", box.GesamtMB},   {"RestMB", box.RestMB},         {"Darf", box.Darf},
                   {"Accept", box.Accept},       {"MaxDateiMB", box.MaxDateiMB}, {"MaxGesamMB", box.MaxGesamMB},
                   {"RestBytes", box.RestBytes}};
}

BelegAnhaengeVersand belegAnhaengeFuerVersand(Server& s, betriebe::Document& d, const std::set<int64_t>* auswahl,
                                              const std::string& modus, bool mitXML) {
  d.EAnlagen.clear();
  BelegAnhaengeVersand out;
  if (modus == "ohne") return out;
  auto repo = anhangRepo(s);
  std::vector<betriebe::BelegAnhang> alle = repo.Anhaenge(d.ID);
  std::vector<betriebe::BelegAnhang> gewaehlt;
  for (auto& a : alle)
    if (!auswahl || auswahl->count(a.ID)) gewaehlt.push_back(std::move(a));
  if (gewaehlt.empty()) return out;
  std::vector<betriebe::BelegAnhang> dateien;
  if (modus == "einbetten" && mitXML) {
    auto [eingebettet, rest] = repo.EAnlagenAus(gewaehlt);
    const size_t n = eingebettet.size();
    d.EAnlagen = std::move(eingebettet);
    if (n > 0) out.Hinweis = std::to_string(n) + " Anhang/Anhänge in die XML-Datei eingebettet";
    if (!rest.empty())
      out.Hinweis += (out.Hinweis.empty() ? "" : ", ") + std::to_string(rest.size()) +
                     " als eigene Datei (Typ nicht einbettbar)";
    dateien = std::move(rest);
  } else {
    if (modus == "einbetten") out.Hinweis = "Anhänge als eigene Dateien (Versandformat ohne XML)";
    dateien = std::move(gewaehlt);
  }
  for (const auto& a : dateien) {
    try {
      out.Anhaenge.push_back({a.FileName, repo.AnhangDaten(a)});
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Anhang " + std::to_string(a.ID) + " (" + a.FileName + ") nicht lesbar: " + e.what());
      throw Error("Anhang " + a.FileName + " konnte nicht gelesen werden");
    }
  }
  return out;
}

void handleBelegAnhangUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  try {
    if (r.hasBody()) r.setBody(httpd::begrenzterLeser(r.takeBody(), kAnhangUploadMaxBody));
    r.parseMultipartForm(kAnhangUploadSpeicher);
  } catch (const std::exception&) {
    auto d = anhangBelegLaden(s, *id);
    flash::Set(w, r, "error", "Upload abgelehnt: Die Dateien sind zusammen größer als 20 MB.");
    httpd::redirect(w, r, (d ? documentViewPath(*d) : "/betriebe/invoices/" + std::to_string(*id)) + "#anhaenge",
                    303);
    return;
  }
  if (!auth::CSRFValid(r, ersterWert(r.postForm, "csrf_token"))) {
    csrfUngueltig(s, w, r);
    return;
  }
  auto d = anhangBelegLaden(s, *id);
  if (!d) {
    nichtGefunden(w);
    return;
  }
  const std::string zurueck = documentViewPath(*d) + "#anhaenge";
  if (!anhangDarf(r, *d)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const std::vector<httpd::FileHeader>* dateien = nullptr;
  if (r.multipartForm) {
    auto it = r.multipartForm->file.find("anhaenge");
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
      repo.AnhangHinzufuegenAusQuelle(&*d, name, quelle, beschreibung, u ? u->ID : 0, 0);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      fehler.push_back(name + ": " + anzeigeText(e));
      if (std::string(e.what()).find(betriebe::kAnhaengeZuGross) != std::string::npos) break;
      continue;
    }
    ++gespeichert;
    protokollieren(s, r, "attachment_upload", "document", std::to_string(d->ID));
  }
  auto verbunden = [&] {
    std::string t;
    for (size_t i = 0; i < fehler.size(); ++i) t += (i ? "; " : "") + fehler[i];
    return t;
  };
  if (fehler.empty()) {
    flash::Set(w, r, "success", std::to_string(gespeichert) + " Anhang/Anhänge hochgeladen.");
  } else if (gespeichert > 0) {
    flash::Set(w, r, "warning", std::to_string(gespeichert) + " hochgeladen, nicht gespeichert: " + verbunden());
  } else {
    flash::Set(w, r, "error", "Kein Anhang gespeichert – " + verbunden());
  }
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
    a = anhangRepo(s).Anhang(*aid);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return;
  }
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
  if (!d || d->ProjectID != *id) {
    nichtGefunden(w);
    return;
  }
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
    csrfUngueltig(s, w, r);
    return;
  }
  if (!auth::CSRFValid(r, ersterWert(r.postForm, "csrf_token"))) {
    csrfUngueltig(s, w, r);
    return;
  }
  auto d = anhangBelegLaden(s, *id);
  if (!d) {
    nichtGefunden(w);
    return;
  }
  if (!anhangDarf(r, *d)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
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

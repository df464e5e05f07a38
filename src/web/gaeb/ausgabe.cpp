// GAEB files for download: the export of a stored bill, its original
// upload, the GAEB file of a sales document; deleting a bill, and the
// business's GAEB switch.
#include <filesystem>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/gaeb/gaeb_abfragen.h"
#include "betriebe/kunden/kunden.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/gaeb/gaeb_seiten.h"
#include "web/gaeb/intern.h"
#include "web/menue.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// A customer that cannot be loaded does not stop the file. An id of 0 or below is answered without
// a query, a failed look-up is logged, and in both cases the callers hand a null customer to the
// repository and still produce the output.
std::optional<betriebe::Customer> kundeOderNichts(Server& s, int64_t id) {
  if (id <= 0) return std::nullopt;
  try {
    return s.Customers->GetOhneZaehler(id, betriebe::BetriebFreigabe::Alle());
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "GAEB: Kunde " + std::to_string(id) + ": " + e.what());
    return std::nullopt;
  }
}

// The comparison is exact, so "x83" or " 83" does not match "83", and an empty value matches none
// of the phase lists used below.
bool istEine(const std::string& wert, std::initializer_list<const char*> liste) {
  for (const char* p : liste)
    if (wert == p) return true;
  return false;
}

}  // namespace

// The headers have to be complete before writeHeader sends them. The length is that of the encoded
// bytes, so an umlaut in the content counts as two.
void gaebSenden(httpd::Response& w, const std::string& name, const std::string& bytes) {
  w.header().set("Content-Type", "application/xml; charset=utf-8");
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", name));
  w.header().set("Content-Length", std::to_string(bytes.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(bytes);
}

void handleGaebExport(Server& s, httpd::Request& r, httpd::Response& w) {
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& [lv, b] = *geladen;
  std::string phase = ersterWert(r, "phase");
  // Whatever is not one of these four values falls back to the bid instead of being refused: "89",
  // "x83" and a missing parameter all become "84".
  if (!istEine(phase, {"81", "83", "84", "86"})) phase = "84";
  const auto kunde = kundeOderNichts(s, lv.CustomerID.value_or(0));
  betriebe::GaebDatei datei;
  try {
    datei = betriebe::GaebRepository(s.DB).LVDatei(lv, b, kunde ? &*kunde : nullptr, phase);
  } catch (const std::exception& e) {
    // Nothing has been sent up to here, so a bill that cannot be written as GAEB can still be
    // answered with a status of its own.
    return httpd::httpError(w, e.what(), 422);
  }
  // The response body is the file itself and has no room for messages, so the hints wait as flash
  // messages for the next page.
  for (const auto& h : datei.Hinweise) flash::Set(w, r, "warning", h);
  protokollieren(s, r, "gaeb_export_x" + datei.Phase, "gaeb_lv", std::to_string(lv.ID));
  // A blank LVName, also one of spaces only, gives way to Name. The ending follows datei.Phase,
  // the phase reported for the file, not the request's parameter.
  gaebSenden(w, gaebDateiname(trim(lv.LVName).empty() ? lv.Name : lv.LVName, datei.Phase), datei.Inhalt);
}

void handleGaebOriginal(Server& s, httpd::Request& r, httpd::Response& w) {
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& lv = geladen->first;
  if (lv.FilePath.empty()) return nichtGefunden(w);
  const std::string name = trim(lv.FileName).empty() ? "lv.x83" : lv.FileName;
  // An import cut off between its commit and the rename of its original:
  // the sweep gives the file its name.
  std::error_code ec;
  // With the error code a failing check does not throw but counts as "not there" and starts the
  // sweep. The ten minutes keep the sweep from removing the file of an import that is still
  // running and has not committed.
  if (!std::filesystem::exists(uploadpath::Resolve(s.UploadsDir, lv.FilePath), ec))
    gaebOriginaleAufraeumen(s, std::chrono::minutes(10));
  // Like every stored file: length, "nosniff" and the sandbox policy, as
  // attachment so that the browser never renders it; typed as the GAEB
  // file it is, whatever its name's ending.
  std::unique_ptr<httpd::DateiInhalt> datei;
  // Opened only after the sweep had its chance. If the file is still missing, the path goes to the
  // log and the user gets a plain 404.
  try {
    datei = httpd::dateiOeffnen(uploadpath::Resolve(s.UploadsDir, lv.FilePath));
  } catch (const Error& e) {
    log::line(log::kHinweis, "GAEB-Original " + lv.FilePath + " nicht lesbar: " + e.what());
    return nichtGefunden(w);
  }
  httpd::dateiKopfSetzen(w, name, false);
  // Set after dateiKopfSetzen, so that no type chosen there can replace it.
  w.header().set("Content-Type", "application/xml; charset=utf-8");
  httpd::serveContent(w, r, *datei, datei->mtime());
}

void handleGaebLoeschen(Server& s, httpd::Request& r, httpd::Response& w) {
  // The form check comes first: until it passes, no bill is loaded and nothing is deleted.
  if (!formularPruefen(s, w, r)) return;
  auto geladen = gaebLV(s, w, r);
  if (!geladen) return;
  const auto& lv = geladen->first;
  try {
    // The record goes before the file. If this step fails, the bill still has its original; in the
    // opposite order a failure would leave a bill pointing to a file that is gone.
    betriebe::GaebRepository(s.DB).Loeschen(lv.ID);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Löschen fehlgeschlagen: ") + e.what());
    return httpd::redirect(w, r, gaebZiel(lv.ID), 303);
  }
  if (!lv.FilePath.empty()) {
    std::error_code ec;
    std::filesystem::remove(uploadpath::Resolve(s.UploadsDir, lv.FilePath), ec);
    // The bill is already deleted here, so a file that cannot be removed is only logged and the
    // request still ends as a success. A file that did not exist sets no error code and is not
    // logged.
    if (ec) log::line(log::kHinweis, "GAEB-Original " + lv.FilePath + " nicht entfernt: " + ec.message());
  }
  protokollieren(s, r, "delete", "gaeb_lv", std::to_string(lv.ID));
  flash::Set(w, r, "success", "Leistungsverzeichnis gelöscht. Daraus erstellte Angebote und Rechnungen bleiben erhalten.");
  // The way back to the project needs both the form's wish and a bill with a project. A bill
  // without one goes to the list even when "projekt" was sent.
  if (lv.ProjectID && ersterWert(r.form, "zurueck") == "projekt")
    return httpd::redirect(w, r, "/projects/" + std::to_string(*lv.ProjectID) + "/lv", 303);
  httpd::redirect(w, r, "/betriebe/gaeb", 303);
}

std::string belegGaebPhase(Server& s, const betriebe::Document& d) {
  if (d.DocumentType == "invoice") return "89";
  if (d.DocumentType != "offer") return "";
  try {
    return betriebe::GaebLVDesBelegs(s.DB, d.ID) > 0 ? "84" : "81";
  } catch (const std::exception& e) {
    // A failed look-up is no reason to refuse the offer: it is logged and the offer is treated
    // like one made without a bill.
    log::line(log::kHinweis, "GAEB: LV des Belegs " + std::to_string(d.ID) + ": " + e.what());
    return "81";
  }
}

gaebBelegDatei belegGaebDatei(Server& s, const betriebe::Document& d, const betriebe::Betrieb& b,
                              const std::string& phase, std::vector<std::string>& hinweise, int64_t lv) {
  gaebBelegDatei out;
  // The document's own phase is worked out even when another is wanted, because an empty result is
  // what marks a type without output. A credit note is therefore refused whatever `phase` says.
  out.Phase = belegGaebPhase(s, d);
  if (out.Phase.empty()) throw errKeineGaebAusgabe();
  // Only a listed value replaces the document's phase. "83" for an offer without a bill leaves
  // "81", while "86" is taken for an invoice too.
  if (istEine(phase, {"81", "84", "86", "89"})) out.Phase = phase;
  const auto kunde = kundeOderNichts(s, d.CustomerID);
  const betriebe::GaebRepository gaeb(s.DB);
  betriebe::GaebDatei datei = gaeb.BelegDatei(d, b, kunde ? &*kunde : nullptr, out.Phase, lv);
  hinweise.insert(hinweise.end(), datei.Hinweise.begin(), datei.Hinweise.end());
  out.Phase = datei.Phase;
  out.Inhalt = std::move(datei.Inhalt);
  std::string name = d.DocumentNumber;
  // One file per bill: the name says which.
  if (const auto lvs = gaeb.BelegLVs(d); lvs.size() > 1) {
    // Starts with the first bill, which stays chosen when lv is 0 or names none of the document's
    // bills. Invoice RE-9 with the bills Rohbau and Ausbau and lv 0 becomes "RE-9_Rohbau.X89".
    const betriebe::BelegLV* gewaehlt = &lvs.front();
    for (const auto& l : lvs)
      if (l.ID == lv) gewaehlt = &l;
    name += "_" + gewaehlt->Name;
  }
  out.Name = gaebDateiname(name, out.Phase);
  return out;
}

std::optional<betriebe::GaebLV> gaebLVZuBeleg(Server& s, const httpd::Request& r, const betriebe::Document* d) {
  if (!d) return std::nullopt;
  try {
    const int64_t lvID = betriebe::GaebLVDesBelegs(s.DB, d->ID);
    if (lvID <= 0) return std::nullopt;
    const betriebe::Betrieb b = s.Betriebe->Get(d->BetriebID);
    // The switch and the user's right are checked before the bill is read, so without them no bill
    // data is loaded.
    if (!gaebAktiv(userFromContext(r), b)) return std::nullopt;
    betriebe::GaebLV lv = betriebe::GaebRepository(s.DB).Get(lvID);
    if (lv.BetriebID != d->BetriebID) return std::nullopt;
    return lv;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "GAEB: LV zum Beleg " + std::to_string(d->ID) + ": " + e.what());
    return std::nullopt;
  }
}

void handleBelegGaeb(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Beleg laden");
  }
  // If the business cannot be loaded, this stays empty and the request ends in the same 403 as
  // with GAEB switched off.
  std::optional<betriebe::Betrieb> b;
  try {
    b = s.Betriebe->Get(d.BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "GAEB: Betrieb des Belegs " + std::to_string(d.ID) + ": " + e.what());
  }
  if (!b || !gaebAktiv(userFromContext(r), *b))
    return httpd::httpError(w, "Die GAEB-Schnittstelle ist für diesen Betrieb nicht eingeschaltet.", 403);
  std::vector<std::string> hinweise;
  gaebBelegDatei datei;
  try {
    datei = belegGaebDatei(s, d, *b, ersterWert(r, "phase"), hinweise, formGanzzahl(ersterWert(r, "lv")));
  } catch (const errKeineGaebAusgabe& e) {
    return httpd::httpError(w, e.what(), 400);
  } catch (const std::exception& e) {
    // A raw error is passed on unchanged, so its text does not reach the user through the flash
    // message below.
    if (errorIsRaw(std::current_exception())) throw;
    // What the file cannot hold is the user's to mend: a message on the
    // document's page, not a bare error page.
    flash::Set(w, r, "error", anzeigeText(e));
    // Two targets are enough: belegGaebDatei refuses every type other than offer and invoice with
    // errKeineGaebAusgabe, which is answered above.
    return httpd::redirect(
        w, r, std::string(d.DocumentType == "offer" ? "/betriebe/offers/" : "/betriebe/invoices/") + std::to_string(d.ID),
        303);
  }
  if (!hinweise.empty()) flash::Set(w, r, "warning", "GAEB X" + datei.Phase + ": " + join(hinweise, "; ") + ".");
  protokollieren(s, r, "gaeb_export_x" + datei.Phase, "document", std::to_string(d.ID));
  gaebSenden(w, datei.Name, datei.Inhalt);
}

void handleBetriebGaebEinstellungen(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const int64_t id = r.pathInt("id").value_or(0);
  if (!requireBetriebAccess(s, r, id)) return httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  // An unticked checkbox is not sent by the browser, so a missing field means off.
  const bool an = ersterWert(r.form, "gaeb_enabled") == "1";
  try {
    // the version by its column's rule, named as the business form labels it
    regelnPruefen(r, "betriebe", "betriebe_form", {{"gaeb_enabled", ""}});
    // The version is stored with either position of the switch, so it is kept while GAEB is off.
    // The audit entry and the success message follow only if this call did not throw.
    s.Betriebe->GaebEinstellen(id, an, ersterWert(r.form, "gaeb_version"));
    protokollieren(s, r, "update_gaeb", "betrieb", std::to_string(id));
    flash::Set(w, r, "success",
               an ? "GAEB-Schnittstelle eingeschaltet: Leistungsverzeichnisse unter Betriebe & Faktura → GAEB-LV, in "
                    "Angeboten, Rechnungen und Projekten."
                  : "GAEB-Schnittstelle ausgeschaltet.");
  } catch (const std::exception& e) {
    // Raw errors get the general error answer; the others are messages meant for the user and are
    // shown on the form.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "GAEB-Einstellungen speichern");
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, "/betriebe/" + std::to_string(id) + "/edit?tab=tab-gaeb", 303);
}

}  // namespace kh::web

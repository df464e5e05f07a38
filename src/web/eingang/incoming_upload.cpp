/*
 * Takes in an uploaded invoice, or creates a blank one to fill in by hand, and answers in JSON or
 * with a redirect depending on the request. The checks run in a fixed order: size, form, token,
 * business and access, then name and content of the file. After that the file is stored, read by
 * the repository and, if an e-invoice was recognised in it, checked against the rules. The file is
 * on disk before it is read, so the failure paths after that point have to deal with the stored
 * copy.
 */
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/server.h"
#include "web/uploads.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;

// Limit in bytes for the whole request body; the limit for a single file is kUploadEingang.
constexpr int64_t kEingangKoerperMax = 106954752;

// Built once on first use. The figure comes from the constant by integer division, so the text
// follows a changed limit, rounded down to whole MB.
const std::string& eingangZuGrossText() {
  static const std::string t = "Die Datei ist größer als " + std::to_string(kUploadEingang / 1048576) +
                               " MB. Eingangsrechnungen dürfen einschließlich der eingebetteten Anhänge höchstens " +
                               std::to_string(kUploadEingang / 1048576) + " MB groß sein.";
  return t;
}

}  // namespace

void handleIncomingUpload(Server& s, httpd::Request& r, httpd::Response& w) {
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  const bool json = httpd::wantsJSON(r);
  // Refusals: JSON for the drop field, a flash and a redirect for the form.
  auto ablehnen = [&](int status, const std::string& text, const std::string& ziel) {
    if (json) {
      httpd::writeJSON(w, status, boost::json::object{{"ok", false}, {"message", text}, {"url", ziel}});
      return;
    }
    // A form gets a 303 and the text as a flash, whatever the status. An empty target becomes the
    // list here, while the JSON answer passes it on empty.
    flash::Set(w, r, "error", text);
    httpd::redirect(w, r, ziel.empty() ? "/betriebe/incoming" : ziel, 303);
  };
  // Judges the declared length, so an oversized upload is refused before the form is parsed.
  if (r.contentLength > kEingangKoerperMax) return ablehnen(413, eingangZuGrossText(), "");
  try {
    httpd::eingangsrechnungFormular(w, r);
  } catch (const std::exception& e) {
    // The words of the exception are the sole sign of an oversized body: if the form reader words
    // it differently, the user gets the 400 below instead of the 413.
    if (std::string_view(e.what()).find("zu groß") != std::string_view::npos)
      return ablehnen(413, eingangZuGrossText(), "");
    if (json) {
      httpd::writeJSON(w, 400,
                       boost::json::object{{"ok", false},
                                           {"message", "Ungültige Anfrage – die Übertragung wurde abgebrochen."},
                                           {"url", ""}});
    } else {
      httpd::httpError(w, "ungültige Anfrage", 400);
    }
    return;
  }
  // Looks in the plain form first and then in the multipart values. An empty value counts as
  // missing.
  const auto feld = [&](std::string_view name) {
    std::string v = ersterWert(r.form, name);
    if (v.empty() && r.multipartForm) v = ersterWert(r.multipartForm->value, name);
    return v;
  };
  // The token may come in the form or in the header; one valid copy is enough. The form copy
  // travels in the body, so this check cannot come before the parsing.
  if (!auth::CSRFValid(r, feld("csrf_token")) && !auth::CSRFValid(r, r.header.get("X-CSRF-Token"))) {
    if (json) {
      httpd::writeJSON(w, 403,
                       boost::json::object{{"ok", false},
                                           {"message", "Die Sitzung ist abgelaufen – bitte die Seite neu laden."},
                                           {"url", ""}});
    } else {
      csrfUngueltig(s, w, r);
    }
    return;
  }
  // Looks at every file part under any field name, not just "file". A file of exactly the limit
  // passes.
  if (r.multipartForm)
    for (const auto& [name, teile] : r.multipartForm->file)
      for (const auto& t : teile)
        if (t.size > kUploadEingang) return ablehnen(413, eingangZuGrossText(), "");

  // A business named in the form takes precedence over the current one.
  int64_t betriebID = formGanzzahl(feld("betrieb_id"));
  if (betriebID < 1) {
    try {
      betriebID = currentBetrieb(s, r).ID;
    } catch (const KeinAktuellerBetrieb&) {
      // no business chosen yet: the upload is refused below
      betriebID = 0;
    }
  }
  if (betriebID < 1) return ablehnen(400, "Bitte einen Betrieb wählen.", "");
  // Applies to the current business as well as to one from the form, and comes before the lookup,
  // so a user without access gets 403 whether or not the business exists.
  if (!requireBetriebAccess(s, r, betriebID)) {
    if (json) return ablehnen(403, "Keine Berechtigung für diesen Betrieb.", "");
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  try {
    // Called for its exception alone; the record itself is not needed.
    betriebe::Repository(s.DB).Get(betriebID);
  } catch (const db::NoRows&) {
    return ablehnen(404, "Betrieb nicht gefunden.", "");
  }
  const std::string liste = "/betriebe/incoming?betrieb=" + std::to_string(betriebID);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);

  // Needs no file, so it branches off before the file is asked for.
  if (feld("upload_type") == "manual") {
    // A blank invoice to fill in by hand: status "new", today's date.
    ein::IncomingInvoiceInput in;
    // A placeholder number from the clock, to the second: 14:15:07 on 2 March 2026 gives
    // "NEU-20260302141507".
    in.InvoiceNumber = "NEU-" + uhr::zeitText(uhr::jetzt(), "%Y%m%d%H%M%S");
    in.InvoiceDate = uhr::heuteISO();
    in.Currency = "EUR";
    in.SourceFormat = "manual";
    in.UploadedBy = uid;
    try {
      const int64_t id = repo.insertRaw(betriebID, in);
      httpd::redirect(w, r, "/betriebe/incoming/" + std::to_string(id), 303);
    } catch (const std::exception& e) {
      // Errors fall into two kinds throughout: raw ones get the general error answer, the others
      // carry a text meant for the user.
      if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung anlegen");
      flash::Set(w, r, "error", "Anlegen fehlgeschlagen: " + anzeigeText(e));
      httpd::redirect(w, r, liste, 303);
    }
    return;
  }
  const httpd::FileHeader* datei = r.multipartForm ? r.formFile("file") : nullptr;
  if (!datei) return ablehnen(400, "Bitte eine Datei auswählen.", liste);
  const std::string name = httpd::uploadDateiname(datei->filename);
  // The name must say PDF or XML, and the content must be one of them: a
  // page or a program is refused whatever it is called.
  const std::string art = eingangsDateiArt(name);
  // The first 64 bytes are enough to tell the type; the full content is opened separately for
  // storing.
  const std::string kopf = datei->kopf(64);
  // Comes before the type check, so that such an XML gets a message about its encoding and not the
  // general one about file types.
  if (art == "xml" && ein::Utf16Kopf(kopf))
    return ablehnen(415, "\xE2\x80\x9E" + name + "\xE2\x80\x9C: " + ein::kUtf16Nicht, liste);
  // Name and content have to agree: XML content under the name "rechnung.pdf" is refused although
  // both types are accepted.
  if (art.empty() || ein::ErkannterDateityp(kopf) != art)
    return ablehnen(415,
                    "\xE2\x80\x9E" + name +
                        "\xE2\x80\x9C: Nur PDF- und XML-Dateien (XRechnung, ZUGFeRD) können als Eingangsrechnung "
                        "erfasst werden.",
                    liste);
  std::pair<std::string, std::string> gespeichert;
  try {
    const std::unique_ptr<std::istream> quelle = datei->open();
    gespeichert = repo.SaveInvoiceFile(name, *quelle);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung ablegen");
    return ablehnen(400, "Upload fehlgeschlagen: " + anzeigeText(e), liste);
  }
  // The repository gets both paths below, the absolute one and the one relative to the upload
  // directory.
  const std::string abs = uploadpath::Resolve(s.UploadsDir, gespeichert.first).string();
  ein::IngestResult res;
  try {
    res = repo.IngestFile(betriebID, abs, gespeichert.first, name, false, uid);
  } catch (const std::exception&) {
    // The stored copy goes when reading it throws. The error_code form does not throw, so a failed
    // removal cannot displace the answer to the user.
    std::error_code ec;
    std::filesystem::remove(abs, ec);
    return fehlerAntwort(s, w, r, "Eingangsrechnung einlesen", liste);
  }
  if (res.OK) {
    std::string ziel = "/betriebe/incoming/" + std::to_string(res.ID);
    int64_t anzahl = 1;
    // The e-invoice's check, told with the intake: what the reader took over
    // may still break the rules, and the user should hear that before booking.
    std::optional<ePruefStatus> pruefung;
    // The kind of flash message; inside this block it hides the file type of the same name.
    std::string art = res.Parsed ? "success" : "info";
    // Fewer than two single results lead to the invoice itself; a file that yields three gives a
    // count of 3 and leads to the list.
    if (res.Einzeln.size() < 2) {
      protokollieren(s, r, "upload", "incoming_invoice", std::to_string(res.ID));
      if (!res.Parsed) ziel += "?assistent=1";
      if (res.Parsed) {
        // The invoice is already recorded, so a check that cannot run is logged and mentioned but
        // does not turn the upload into a failure.
        try {
          pruefung = ePruefungDerRechnung(s.UploadsDir, repo.Get(res.ID));
        } catch (const std::exception& e) {
          log::line(log::kWarnung, "Prüfung der Eingangsrechnung " + std::to_string(res.ID) + ": " + e.what());
          res.Message += " Die E-Rechnung konnte nicht geprüft werden.";
          art = "warning";
        }
        if (pruefung) {
          res.Message += " Prüfung der E-Rechnung: " + ePruefungText(*pruefung) +
                         (pruefung->Fehler + pruefung->Hinweise > 0 ? " \u2013 Einzelheiten in der E-Rechnungsansicht." : ".");
          // Errors alone turn the message into a warning: 0 errors and 2 hints point to the
          // details and stay a success.
          if (pruefung->Fehler > 0) art = "warning";
        }
      }
    } else {
      anzahl = int64_t(res.Einzeln.size());
      // Logs each invoice that was taken in and passes over those that were not.
      for (const auto& e : res.Einzeln)
        if (e.OK) protokollieren(s, r, "upload", "incoming_invoice", std::to_string(e.ID));
      ziel = liste;
    }
    if (json) {
      boost::json::object o{{"ok", true},
                            {"id", res.ID},
                            {"parsed", res.Parsed},
                            {"anzahl", anzahl},
                            {"message", res.Message},
                            {"url", ziel},
                            {"assistent", anzahl == 1 && !res.Parsed}};
      // Set for a single parsed invoice at most, so the id in the link is that invoice.
      if (pruefung) {
        o["pruefung"] = boost::json::object{{"fehler", pruefung->Fehler},
                                            {"warnungen", pruefung->Hinweise},
                                            {"ansicht", "/betriebe/incoming/" + std::to_string(res.ID) + "/ansicht"}};
      }
      httpd::writeJSON(w, 200, o);
      return;
    }
    flash::Set(w, r, art, res.Message);
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  // From here on the intake was refused. This runs ahead of the duplicate answer, so the copy is
  // removed in that case too if both flags are set.
  if (res.Unparsed) {
    std::error_code ec;
    std::filesystem::remove(abs, ec);
  }
  // The id belongs to the invoice already on record, and the user is led there.
  if (res.Duplicate) {
    std::string ziel = "/betriebe/incoming/" + std::to_string(res.ID);
    try {
      const auto vorhanden = repo.Get(res.ID);
      const std::string& f = vorhanden.SourceFormat;
      // The assistant is offered if the existing invoice is still "new", has a PDF and no XML, and
      // did not come from an e-invoice format. If the lookup fails, the link just goes without it.
      if (vorhanden.Status == "new" && vorhanden.PdfPath && !vorhanden.PdfPath->empty() &&
          trim(vorhanden.XMLPath).empty() && f != "zugferd" && f != "xrechnung_cii" && f != "xrechnung_ubl")
        ziel += "?assistent=1";
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Vorhandene Eingangsrechnung laden: ") + e.what());
    }
    if (json) {
      // A duplicate is answered with 200 and "ok" false; the "duplicate" key tells it from other
      // refusals.
      httpd::writeJSON(w, 200,
                       boost::json::object{
                           {"ok", false}, {"duplicate", true}, {"id", res.ID}, {"message", res.Message}, {"url", ziel}});
      return;
    }
    flash::Set(w, r, "error", res.Message);
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  ablehnen(422, res.Message, liste);
}

}  // namespace kh::web

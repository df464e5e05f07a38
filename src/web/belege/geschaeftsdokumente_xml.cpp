/*
 * Builds the XML of offers and delivery notes and serves it as a download. Both handlers pass
 * their fixed type to one shared routine, which loads the document, checks type and format,
 * generates the XML, records the download and then writes the response. Until the XML exists, a
 * failure ends the request with an error answer or a redirect carrying a flash message. After
 * that, a reported failure to record is only logged and the file still goes out.
 */
#include "web/belege/geschaeftsdokumente_xml.h"

#include <boost/json.hpp>

#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/beleg.h"
#include "betriebe/belege/beleg_snapshot.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/versandformate.h"
#include "common/log.h"
#include "erechnung/erechnung.h"
#include "flash/flash.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "settings/settings.h"
#include "web/anfrage.h"
#include "web/belege/ausgabe.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

std::string xmlStandardFormat(Server& s, std::string_view documentType) {
  const char* schluessel = documentType == "offer"           ? "angebot_xml_standard"
                           : documentType == "delivery_note" ? "lieferschein_xml_standard"
                                                             : nullptr;
  if (!schluessel) return "ubl";
  const std::string wert = settings::Get(s.DB, schluessel, "");
  // The stored value is checked on every read, so one that the type does not accept yields "ubl"
  // instead of an error.
  return betriebe::XMLFormatGueltig(std::string(documentType), wert) ? wert : "ubl";
}

GeschaeftsdokumentXMLDatei geschaeftsdokumentXML(Server& s, betriebe::Document& d, const std::string& standard) {
  GeschaeftsdokumentXMLDatei out;
  // Only the configured standard has been validated here; a non-empty argument is taken as it is,
  // so the caller must check it first.
  out.Standard = standard.empty() ? xmlStandardFormat(s, d.DocumentType) : standard;
  const betriebe::Betrieb b = betriebe::Repository(s.DB).Get(d.BetriebID);
  betriebe::DocumentRecipient empf = documentRecipient(s, d);
  auto datei = erechnung::GeschaeftsdokumentXML(&d, &b, &empf.Recipient, out.Standard);
  out.XML = std::move(datei.XML);
  out.DateiName = std::move(datei.DateiName);
  return out;
}

namespace {

void gdXMLHerunterladen(Server& s, httpd::Request& r, httpd::Response& w, std::string_view typ) {
  auto beleg = belegAusPfad(s, r, w, false);
  if (!beleg) return;
  betriebe::Document& d = *beleg;
  // The ID alone does not fix the type: an offer's ID requested through the delivery note handler
  // ends as not found.
  if (d.DocumentType != typ) {
    nichtGefunden(w);
    return;
  }
  const std::string zurueck = documentViewPath(d);
  const std::string format = ersterWert(r, "format");
  // An empty format passes, because geschaeftsdokumentXML then picks the configured standard.
  if (!format.empty() && !betriebe::XMLFormatGueltig(d.DocumentType, format)) {
    flash::Set(w, r, "error", "Unbekanntes Format „" + format + "“.");
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  GeschaeftsdokumentXMLDatei datei;
  try {
    datei = geschaeftsdokumentXML(s, d, format);
  } catch (const std::exception& e) {
    // Raw errors get a general text, others show their own message after the redirect.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "XML konnte nicht erzeugt werden");
    flash::Set(w, r, "error", std::string("XML konnte nicht erzeugt werden: ") + anzeigeText(e));
    httpd::redirect(w, r, zurueck, 303);
    return;
  }
  // Runs only once the XML exists, so a failed generation never marks the document as downloaded.
  try {
    betriebe::AlsHeruntergeladenVermerken(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + " als heruntergeladen markieren: " + e.what());
  }
  if (const auth::User* u = userFromContext(r)) {
    // Logs the standard actually used, since the requested format may be empty.
    boost::json::value neu = boost::json::object{{"format", datei.Standard}};
    if (auto fehler = audit::LogValues(s.DB, u->ID, u->DisplayName, "xml_generate", "document",
                                       std::to_string(d.ID), &r, nullptr, &neu))
      log::line(log::kFehler, "Protokoll XML-Erzeugung Beleg " + std::to_string(d.ID) + ": " + *fehler);
  }
  auto& h = w.header();
  h.set("Content-Type", "application/xml; charset=UTF-8");
  h.set("Content-Disposition", httpd::dispositionKopf("attachment", datei.DateiName));
  // size() counts bytes, as the header requires: "ü" in UTF-8 adds 2.
  h.set("Content-Length", std::to_string(datei.XML.size()));
  w.writeHeader(200);
  w.write(datei.XML);
}

}  // namespace

void handleOfferXML(Server& s, httpd::Request& r, httpd::Response& w) { gdXMLHerunterladen(s, r, w, "offer"); }

void handleDeliveryNoteXML(Server& s, httpd::Request& r, httpd::Response& w) {
  gdXMLHerunterladen(s, r, w, "delivery_note");
}

}  // namespace kh::web

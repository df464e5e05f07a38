/*
 * Handles the form posts for the payee and the payout of a self-billing credit note, and the
 * switch that shows or hides a user's hint. Both document handlers take the same path: read the
 * id, check the form, load the document through one shared helper that tests its kind and the
 * user's access, then make the change and log it. The payee handler answers in JSON, the payout
 * handler with a flash message and a redirect, and the hint switch with either, as the request
 * asks.
 */
#include "web/belege/self_billing.h"

#include <boost/json.hpp>
#include <optional>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "common/error.h"
#include "contacts/repository.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "users/users.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// The self-billing credit note of a checked form post; answers itself
// (404 unknown or of another kind, 403 foreign business) and gives none
// when the request may not go on.
std::optional<betriebe::Document> selfBillingLaden(Server& s, httpd::Request& r, httpd::Response& w, int64_t id) {
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(id);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Abrechnungsgutschrift laden");
    return std::nullopt;
  }
  // The kind is tested before the access, so a document of another kind gives 404 even when it
  // belongs to a foreign business; 403 is reached only by real self-billing credit notes.
  if (d.DocumentType != "self_billing") {
    nichtGefunden(w);
    return std::nullopt;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return std::nullopt;
  }
  return d;
}

}  // namespace

void handleSelfBillingContactSet(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) {
    httpd::httpError(w, "ungültige Kennung", 400);
    return;
  }
  // The form check comes before the document is read, so a post that fails it learns nothing about
  // whether the id exists.
  if (!formularPruefen(s, w, r)) return;
  auto beleg = selfBillingLaden(s, r, w, *id);
  if (!beleg) return;
  int64_t kontakt = formGanzzahl(ersterWert(r.postForm, "contact_id"));
  // Negative ids are folded into 0, so the call below sees 0 or a positive id.
  if (kontakt < 0) kontakt = 0;
  bool geaendert = false;
  try {
    geaendert = betriebe::SetSelfBillingContactMitSteuer(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir),
                                                         beleg->ID, kontakt);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Zahlungsempfänger von Beleg " + std::to_string(beleg->ID) + " setzen");
  }
  protokollieren(s, r, "update", "self_billing", std::to_string(beleg->ID));
  if (geaendert) {
    bool p13b = false;
    try {
      if (const auto k = contacts::Repository(s.DB).Get(kontakt)) p13b = k->ReverseCharge13b;
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Kontakt " + std::to_string(kontakt) + " lesen: " + e.what());
    }
    flash::Set(w, r, "info",
               p13b ? "Beim Kontakt ist § 13b UStG hinterlegt: Die Gutschrift wird ohne Umsatzsteuer geführt; beim "
                      "Finalisieren wird die Selbstveranlagung (Umsatzsteuer/Vorsteuer nach § 13b) gebucht."
                    : "Der neue Zahlungsempfänger fällt nicht unter § 13b UStG: Die Gutschrift wird wieder mit "
                      "Umsatzsteuer geführt.");
  }
  boost::json::object antwort{{"ok", true}};
  // The flash above is shown by a page, not by this JSON answer, so neu_laden is sent exactly when
  // a flash was set. Without a change the script gets just ok.
  if (geaendert) antwort["neu_laden"] = true;
  httpd::writeJSON(w, 200, antwort);
}

void handleSelfBillingPayout(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return;
  }
  if (!formularPruefen(s, w, r)) return;
  auto beleg = selfBillingLaden(s, r, w, *id);
  if (!beleg) return;
  int64_t konto = formGanzzahl(ersterWert(r.postForm, "bank_account_id"));
  if (konto < 0) konto = 0;
  const std::string seite = "/betriebe/self-billing/" + std::to_string(beleg->ID);
  double betrag = 0;
  try {
    // The amount is not taken from the form: the call returns it, and it is used here for the
    // message alone.
    betrag = betriebe::QueueSelfBillingPayout(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), *beleg, konto);
  } catch (const std::exception& e) {
    // Raw errors go to the general error answer; the others are shown as text on the document's
    // page. Either way the handler ends before the audit entry, which thus stands for a queued
    // transfer only.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Überweisung zur Gutschrift vormerken");
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, seite, 303);
    return;
  }
  protokollieren(s, r, "sepa_queue", "self_billing", std::to_string(beleg->ID));
  flash::Set(w, r, "success",
             "Überweisung über " + fmtde::Money(betrag) +
                 " an den Zahlungsempfänger vorgemerkt. Der Export erfolgt über Buchhaltung → SEPA-Warteschlange.");
  httpd::redirect(w, r, seite, 303);
}

void handleHinweisUmschalten(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // The return address comes from the form, so it goes through lokalesZiel, with "/" as the
  // fallback, before it may serve as a redirect target.
  const std::string ziel = httpd::lokalesZiel(ersterWert(r.postForm, "zurueck"), "/");
  const std::string hinweis = ersterWert(r.postForm, "hinweis");
  const auth::User* u = userFromContext(r);
  // The hint's name is checked against the known ones before it reaches the database or the log.
  if (!u || !users::HinweisBekannt(hinweis)) {
    httpd::httpError(w, "unbekannter Hinweis", 400);
    return;
  }
  // The comparison is exact: "application/json, text/plain" counts as a plain form post and is
  // answered with the redirect.
  const bool json = r.header.get("Accept") == "application/json";
  try {
    // Only "einblenden" shows the hint again; any other value, a missing one included, hides it.
    if (ersterWert(r.postForm, "aktion") == "einblenden")
      users::HinweisEinblenden(s.DB, u->ID, hinweis);
    else
      users::HinweisAusblenden(s.DB, u->ID, hinweis);
  } catch (const std::exception& e) {
    // A script expects JSON on failure too, so this branch logs the error itself and sends ok as
    // false with status 500.
    if (!json) return fehlerAntwort(s, w, r, "Hinweis umschalten");
    log::line(log::kFehler, "Hinweis " + hinweis + " umschalten: " + e.what());
    httpd::writeJSON(w, 500, boost::json::object{{"ok", false}});
    return;
  }
  if (json) {
    httpd::writeJSON(w, 200, boost::json::object{{"ok", true}});
    return;
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web

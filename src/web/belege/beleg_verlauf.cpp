/*
 * Serves the audit page of one document: it loads the document with its events and postings,
 * checks access, and copies the result into template maps. Loading comes before the access check
 * because the business to check is known from the document itself. The finance rights of the user
 * then decide which events and postings are copied.
 */
#include "web/belege/beleg_verlauf.h"

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/beleg_verlauf.h"
#include "betriebe/belege/belege.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Copies the event field by field under the names the template receives; a renamed key has to be
// renamed there too.
tmpl::Value verlaufEreignis(const betriebe::AuditEreignis& e) {
  tmpl::Map m;
  m["Zeit"] = e.Zeit;
  m["Art"] = e.Art;
  m["Titel"] = e.Titel;
  m["Text"] = e.Text;
  m["Betrag"] = e.Betrag;
  m["MitBetrag"] = e.MitBetrag;
  m["Link"] = e.Link;
  m["Wer"] = e.Wer;
  return tmpl::Value(std::move(m));
}

tmpl::Value verlaufBuchung(const betriebe::AuditBuchung& b) {
  tmpl::Map m;
  m["ID"] = b.ID;
  m["Nummer"] = b.Nummer;
  m["Datum"] = b.Datum;
  m["Text"] = b.Text;
  m["Soll"] = b.Soll;
  m["Haben"] = b.Haben;
  m["Betrag"] = b.Betrag;
  m["Storniert"] = b.Storniert;
  m["IstStorno"] = b.IstStorno;
  m["Forderung"] = b.Forderung;
  m["Saldo"] = b.Saldo;
  return tmpl::Value(std::move(m));
}

}  // namespace

// An id that is missing, no number or below 1 ends as not found before the database is asked.
void handleBelegAudit(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return;
  }
  betriebe::BelegAuditErgebnis a;
  try {
    a = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).BelegAudit(*id);
  } catch (const std::exception&) {
    // An unknown document lands here as well and is answered with 404.
    return fehlerAntwort(s, w, r, "Belegverlauf laden");
  }
  if (!requireBetriebAccess(s, r, a.Beleg.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  const auth::User* u = userFromContext(r);
  // Any one of the three rights is enough. The user pointer is tested first, so a request without
  // a user counts as having none of them.
  const bool mitBuchungen = u && (u->Can("finance") || u->Can("finance.view") || u->Can("betriebe"));
  tmpl::List ereignisse;
  // Posting events are dropped from the time line too; otherwise it would show what the empty
  // posting list holds back.
  for (const auto& e : a.Ereignisse)
    if (mitBuchungen || e.Art != "buchung") ereignisse.push_back(verlaufEreignis(e));
  tmpl::List buchungen;
  if (mitBuchungen)
    for (const auto& b : a.Buchungen) buchungen.push_back(verlaufBuchung(b));
  const betriebe::Document& d = a.Beleg;
  tmpl::Map beleg;
  beleg["ID"] = d.ID;
  beleg["DocumentNumber"] = d.DocumentNumber;
  beleg["DocumentDate"] = d.DocumentDate;
  beleg["CustomerName"] = d.CustomerName;
  beleg["TotalGross"] = d.TotalGross;
  tmpl::Map am;
  am["Beleg"] = tmpl::Value(std::move(beleg));
  am["Ereignisse"] = tmpl::Value(std::move(ereignisse));
  am["Buchungen"] = tmpl::Value(std::move(buchungen));
  am["SummeSoll"] = a.SummeSoll;
  am["SaldoForderung"] = a.SaldoForderung;
  am["OffenLautBeleg"] = a.OffenLautBeleg;
  // The difference is passed on unrounded; for the flag set next, 0.004 still agrees and 0.005 no
  // longer does.
  am["Abweichung"] = a.Abweichung;
  // Within half a cent the two agree.
  am["Stimmt"] = a.Abweichung < 0.005 && a.Abweichung > -0.005;
  am["MitForderung"] = a.MitForderung;
  am["Kontoart"] = a.Kontoart;
  am["Gutschriften"] = !a.Gutschriften.empty();
  am["Hinweis"] = a.Hinweis;
  // Every type other than offer and delivery note leads back to the invoice path, self-billing
  // included.
  const std::string zurueck = d.DocumentType == "offer"           ? "/betriebe/offers/"
                              : d.DocumentType == "delivery_note" ? "/betriebe/delivery-notes/"
                                                                  : "/betriebe/invoices/";
  PageData data;
  data["A"] = tmpl::Value(std::move(am));
  data["MitBuchungen"] = mitBuchungen;
  data["Zurueck"] = zurueck + std::to_string(d.ID);
  render(s, w, r, "betriebe_beleg_audit", std::move(data));
}

}  // namespace kh::web

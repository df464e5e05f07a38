/*
 * Takes an invoice draft through the customer, address and check gates, finalises it, then runs
 * the follow-up work and the mail, and reports the outcome as a text with a sent flag. A stop
 * before Finalize leaves the draft a draft; after it, a failed posting, mail or direct debit is
 * told in the text or the log. The direct-debit step comes last, runs only once the mail has gone
 * out and reads the document again by its ID.
 */
#include "web/belege/automatik_abschluss.h"

#include <exception>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/sepa/sepa_queue.h"
#include "fmtde/fmtde.h"
#include "web/belege/belegmail.h"
#include "web/belege/finalisieren.h"
#include "web/server.h"

namespace kh::web {

std::pair<std::string, bool> belegAutomatischAbschliessen(Server& s, int64_t documentID, int64_t userID,
                                                          const std::string& anzeigename) {
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  const betriebe::Document d = repo.Get(documentID);
  betriebe::Customer kunde;
  try {
    // There is no request here to take a business scope from, so the lookup is given just the
    // document's own business.
    kunde = s.Customers->GetOhneZaehler(d.CustomerID, betriebe::BetriebFreigabe::Nur({d.BetriebID}));
  } catch (const std::exception&) {
    rethrowWrapped("Kunde nicht gefunden");
  }
  const std::string an = preferredCustomerEmail(kunde, "billing");
  if (an.empty())
    return {"Der Kunde hat keine E-Mail-Adresse – die Rechnung bleibt als Entwurf zur Bearbeitung von Hand.", false};
  if (belegPruefbar(&d)) {
    // Only a positive error count stops the run; whatever else the check result holds is not
    // looked at here.
    const betriebe::Belegpruefung p = belegPruefen(s, d);
    if (p.Fehler > 0)
      return {"Die Belegprüfung meldet " + std::to_string(p.Fehler) +
                  " fehlende oder fehlerhafte Angabe(n) – die Rechnung bleibt als Entwurf.",
              false};
  }
  try {
    // The result is dropped: the call only proves that the business can be loaded, at a point
    // where a failure still leaves the draft as it is.
    betriebe::Repository(s.DB).Get(d.BetriebID);
  } catch (const std::exception&) {
    rethrowWrapped("Betrieb nicht gefunden");
  }
  betriebe::FinalizeResult f;
  try {
    f = repo.Finalize(documentID, userID);
  } catch (const std::exception&) {
    rethrowWrapped("Finalisieren");
  }
  // From here on f.Beleg is used for the document, since d still holds the draft as it was loaded.
  auditDocumentFinalize(s, f.Beleg, userID, anzeigename, nullptr);
  const Nacharbeit nach = nachFinalisierung(s, f.Beleg, userID);
  if (!nach.Warnung.empty())
    log::line(log::kWarnung, anzeigename + ", Beleg " + std::to_string(documentID) + ": " + nach.Warnung);
  // The note is kept only when the posting did not happen; a note on a posted invoice is not
  // reported.
  const std::string buchung = !f.Posted && !f.Note.empty() ? "Buchung: " + f.Note : "";
  // The list holds a single ID, so any count above zero means that this invoice went out.
  const BulkMailErgebnis m =
      bulkSendInvoiceEmails(s, {documentID}, d.BetriebID, userID, anzeigename, nullptr, "invoice");
  if (m.Gesendet > 0) {
    std::string text = "E-Mail an " + an + ".";
    if (!buchung.empty()) text += " " + buchung;
    if (const std::string l = aboLastschriftVormerken(s, documentID); !l.empty()) text += " " + l;
    return {text, true};
  }
  std::string text = "Rechnung finalisiert, aber NICHT versendet (" + join(m.Fehler, "; ") + ") – bitte von Hand senden.";
  if (!buchung.empty()) text += " " + buchung;
  return {text, false};
}

std::string aboLastschriftVormerken(Server& s, int64_t documentID) {
  betriebe::Document d;
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(documentID);
  } catch (const std::exception& e) {
    // When the completion calls this, the mail is already out, so a failed load is logged and
    // answered with no text instead of being thrown.
    log::line(log::kWarnung, "Lastschrift zu Beleg " + std::to_string(documentID) + ": " + e.what());
    return "";
  }
  if (d.PaymentMethod.value_or("") != "direct_debit") return "";
  if (d.SepaMandateID.value_or(0) <= 0)
    return "Lastschrift NICHT vorgemerkt: Für den Kunden ist kein eindeutiges SEPA-Mandat hinterlegt.";
  if (!s.SepaExports) return "";
  try {
    // The sync runs before the lookup so that an invoice finalised moments ago can already have
    // its request in the queue.
    s.SepaExports->SyncSepaRequests();
  } catch (const std::exception& e) {
    return "Lastschrift NICHT vorgemerkt: " + anzeigeText(e);
  }
  std::optional<finance::LastschriftVormerkung> auftrag;
  try {
    auftrag = finance::LetzteLastschriftZumBeleg(s.DB, documentID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Lastschrift zu Beleg " + std::to_string(documentID) + " lesen: " + e.what());
  }
  // Only the status "open" counts as queued. A failed read leaves auftrag empty and so ends in the
  // same message as a missing request.
  if (auftrag && auftrag->Status == "open")
    return "Lastschrift über " + fmtde::Money(auftrag->Betrag) +
           " vorgemerkt (Einzug mit dem nächsten Lastschrift-Export unter Finanzen → SEPA).";
  return "Lastschrift NICHT vorgemerkt (Mandat oder IBAN prüfen).";
}

}  // namespace kh::web

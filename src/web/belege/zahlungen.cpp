/*
 * Records and deletes invoice payments posted from the web pages, answering with a flash message
 * and a redirect. Recording checks the form, settles on a ledger account, hands the work to the
 * document repository and then builds its message from the result that the repository filled in.
 * Deleting reads what it needs about the payment first, because the row is gone afterwards, then
 * deletes, writes the audit entry and reverses the overpayment bookings found beforehand. Expected
 * failures become messages for the user, while errors that errorIsRaw picks out are rethrown to
 * the caller.
 */
#include "web/belege/zahlungen.h"

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <exception>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/payment_methods.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/ledger.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "web/shop_rueckmeldung.h"
#include "betriebe/belege/zahlung_protokoll.h"
#include "common/error.h"

namespace kh::web {

namespace {

// The money account a payment falls back to: the business's bank ledger
// account, else the ledger account of its main bank account, else none.
int64_t zahlungRueckfallKonto(Server& s, const std::optional<betriebe::Betrieb>& b) {
  // The result 0 stands for "no account" here and in the lookups below, so callers must not treat
  // it as an id.
  if (!b) return 0;
  // The directly configured ledger account wins; the bank account is looked up only when that one
  // is missing or below 1.
  if (b->MainDBBankChartAccountID && *b->MainDBBankChartAccountID >= 1) return *b->MainDBBankChartAccountID;
  if (b->MainDBBankAccountID && *b->MainDBBankAccountID > 0) {
    try {
      if (const int64_t k = betriebe::SachkontoDesBankkontos(s.DB, *b->MainDBBankAccountID); k >= 1) return k;
    } catch (const std::exception& e) {
      // A failed lookup is logged and ends in 0, so a payment can still be recorded although its
      // fallback account is unknown.
      log::line(log::kFehler, std::string("Zahlung: Sachkonto des Bankkontos: ") + e.what());
    }
  }
  return 0;
}

}  // namespace

std::string auditSkontoPayment(const db::DB& db, int64_t userID, const std::string& userName, int64_t documentID,
                               const httpd::Request* r, const betriebe::PaymentResult& res) {
  // Callers may pass the result of any payment: without an applied discount that has its own
  // payment row, nothing is logged and the return is empty, the same as after a successful write.
  if (!res.SkontoApplied || res.SkontoPaymentID < 1) return "";
  boost::json::array buchungen;
  for (int64_t b : res.SkontoBookingIDs) buchungen.push_back(b);
  boost::json::value neu = boost::json::object{{"payment_id", res.SkontoPaymentID},
                                               {"skonto_gross", res.SkontoGross},
                                               {"pct", res.SkontoPct},
                                               {"deadline", res.SkontoDeadline},
                                               {"booking_ids", std::move(buchungen)}};
  // The null pointer is the old state and neu the new one, as the discount is an addition;
  // handlePaymentDelete fills the two the other way round.
  return audit::LogValues(db, userID, userName, "skonto_apply", "document", std::to_string(documentID), r, nullptr,
                          &neu)
      .value_or("");
}

boost::json::object paymentAuditSnapshot(const db::DB& db, int64_t paymentID) {
  return betriebe::ZahlungFuerProtokoll(db, paymentID);
}

std::vector<int64_t> ueberzahlungZurZahlung(const db::DB& db, int64_t paymentID) {
  std::vector<int64_t> out;
  try {
    out = betriebe::UeberzahlungsbuchungenDerZahlung(db, paymentID);
  } catch (const std::exception& e) {
    // The failure stays in the log, and the empty list lets the deletion go ahead without
    // reversing any overpayment.
    log::line(log::kFehler, std::string("Überzahlungsbuchungen zur Zahlung suchen: ") + e.what());
    out.clear();
  }
  return out;
}

// Bookings are reversed one by one, and an ordinary failure does not stop the rest. With bookings
// over 5.00 and 7.00 where the second fails, the text reports 5,00 € as reversed and then adds the
// reason for the other with the request to reverse it in the journal.
std::string ueberzahlungStornieren(const db::DB& db, const std::vector<int64_t>& bookingIDs, int64_t userID,
                                   betriebe::ZahlungGeloescht& geloescht) {
  if (bookingIDs.empty()) return "";
  finance::BookingRepository buchungen(db);
  double summe = 0;
  bool storniert = false;
  std::vector<std::string> fehler;
  for (int64_t id : bookingIDs) {
    try {
      const finance::Booking b = buchungen.Get(id);
      // The gross amount is preferred because the message names what was overpaid including tax;
      // Amount stands in when no gross is stored.
      const double betrag = b.GrossAmount.value_or(b.Amount);
      finance::StornoErgebnis e = buchungen.CancelMitErgebnis(id, "Zahlung zurückgenommen – Überzahlung", userID);
      // Added only after the reversal has returned, so a booking that threw is not counted in the
      // sum shown to the user.
      summe += betrag;
      storniert = true;
      // A reversal that neither released a bank-import line nor left one assigned must not
      // overwrite what the deletion reported. If several qualify, the last one stays.
      if (e.Bankimport.Freigegeben > 0 || e.Bankimport.NochZugeordnet) geloescht.Bankimport = e.Bankimport;
    } catch (const std::exception& e) {
      // Raw errors leave the loop at once, so later bookings are not tried and no sentence is
      // returned.
      if (errorIsRaw(std::current_exception())) throw;
      fehler.push_back(anzeigeText(e));
    }
  }
  std::string text;
  if (storniert)
    text = "Die Überzahlungsbuchung über " + fmtde::Money(summe) + " (Mehrbetrag der Zahlung) wurde ebenfalls storniert.";
  if (!fehler.empty()) {
    if (!text.empty()) text += " ";
    text += "Die Überzahlungsbuchung konnte nicht storniert werden: " + join(fehler, "; ") +
            " – bitte im Buchungsjournal stornieren.";
  }
  return text;
}

void handleInvoicePayment(Server& s, httpd::Request& r, httpd::Response& w) {
  // As the first local it is destroyed last, on every way out of the handler, early returns and
  // exceptions included. Moving it down would leave the returns above it uncovered.
  const ShopRueckmeldungAmEnde anstoss{s};
  // An empty result means the reply is already written, such as the 404 for an unknown document,
  // so the handler just returns.
  auto beleg = belegKopfAusPfad(s, r, w);
  if (!beleg) return;
  const betriebe::Document& d = *beleg;
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  const std::string name = u ? u->DisplayName : "";
  const std::string seite = "/betriebe/invoices/" + std::to_string(d.ID);
  // Shared exit for refusals and success alike. Status 303 makes the browser fetch the page with
  // GET, so reloading it does not post the payment again.
  auto zurueck = [&](const std::string& typ, const std::string& text) {
    flash::Set(w, r, typ, text);
    httpd::redirect(w, r, seite, 303);
  };
  if (!d.IsLocked) {
    zurueck("error", "Zahlungen können nur zu finalisierten Rechnungen erfasst werden.");
    return;
  }
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "payments"), {{"reference", "Referenz"}, {"notes", "Notiz"}});
      !m.empty()) {
    zurueck("error", m);
    return;
  }
  double betrag = 0;
  std::string datum;
  try {
    // the amount in the cents its payment and posting keep: "1,505" is
    // refused, never reported, stored and booked as three figures
    betrag = schema::FormBetrag(ersterWert(r.form, "amount"), "payments", "amount", "Betrag");
    datum = fmtde::formDatum(ersterWert(r.form, "payment_date"), "Zahlungsdatum");
  } catch (const Invalid& e) {
    zurueck("error", e.what());
    return;
  }
  // An empty amount field arrives here as 0 and is refused with the negative ones. The negated
  // comparison would also catch NaN, which betrag <= 0 lets through.
  if (!(betrag > 0)) {
    zurueck("error", "Zahlungsbetrag muss größer als 0 sein.");
    return;
  }
  if (datum.empty()) datum = belegHeute();
  // A refund of what the invoice received beyond its total: the payment
  // itself refuses more than is due back.
  const bool erstattung = postFormTruthy(r, "erstattung");
  // More than is open is taken only when the user confirms it, as the bank
  // page announces an overpayment before it is booked: the payment says
  // so, from what is open under the invoice's lock.
  auto ueberzahlt = [&](double offen) {
    // With 19.00 open and 19.01 entered, the text names both amounts and the difference of 0,01 €.
    zurueck("warning", "Überzahlung: Der Betrag von " + fmtde::Money(betrag) + " übersteigt den offenen Betrag von " +
                           fmtde::Money(offen) + " um " + fmtde::Money(betrag - offen) +
                           ". Die Zahlung wurde nicht erfasst; zum Erfassen bitte „Überzahlung bestätigen“ ankreuzen.");
  };
  std::string methode = trim(ersterWert(r.form, "method"));
  if (methode.empty()) methode = "bank_transfer";

  std::optional<betriebe::Betrieb> b;
  try {
    b = betriebe::Repository(s.DB).Get(d.BetriebID);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Zahlung: Betrieb " + std::to_string(d.BetriebID) + " lesen: " + ex.what());
    // Without the business only the fallback account is lost; the payment itself goes on.
    b.reset();
  }
  // The fallback is worked out before the call, whether or not the payment method turns out to
  // need it.
  const int64_t konto =
      betriebe::PaymentMethodRepository(s.DB).ResolveChartAccountID(d.BetriebID, methode, zahlungRueckfallKonto(s, b));

  betriebe::PaymentResult res;
  betriebe::PaymentMeta meta;
  meta.Method = methode;
  meta.Reference = trim(ersterWert(r.form, "reference"));
  meta.Notes = trim(ersterWert(r.form, "notes"));
  // A payment without a usable ledger account is kept and not refused; the missing booking shows
  // later as a BookingID of 0.
  meta.BookingBestEffort = true;
  meta.UeberzahlungBestaetigt = postFormTruthy(r, "confirm_overpayment");
  // The amount stays positive for a refund, and this flag alone carries the direction into the
  // repository.
  meta.Erstattung = erstattung;
  // RecordPayment writes through this pointer, so res must outlive the call; the audit entries and
  // the message below are built from it.
  meta.Result = &res;
  try {
    betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).RecordPayment(d.ID, datum, betrag, konto, uid, meta);
  } catch (const betriebe::UeberzahlungUnbestaetigt& e) {
    // Handled apart from the general errors so that the user gets a warning with the amounts and
    // can confirm, not a failed payment.
    ueberzahlt(e.Offen);
    return;
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    zurueck("error", std::string(erstattung ? "Erstattung fehlgeschlagen: " : "Zahlung fehlgeschlagen: ") +
                         anzeigeText(e));
    return;
  }
  // A refund of 50.00 is logged as -50.00, since the entry has no other field for the direction. A
  // missing booking is logged as null, not as id 0.
  boost::json::value neu = boost::json::object{{"payment_id", res.PaymentID},
                                               {"amount", erstattung ? -betrag : betrag},
                                               {"method", methode},
                                               {"booking_id", res.BookingID > 0 ? boost::json::value(res.BookingID)
                                                                                : boost::json::value(nullptr)}};
  audit::LogValues(s.DB, uid, name, "payment_add", "document", std::to_string(d.ID), &r, nullptr, &neu);
  // Follows the payment's own entry, so the log reads payment_add, then skonto_apply.
  auditSkontoPayment(s.DB, uid, name, d.ID, &r, res);

  const std::string waehrung = d.Currency.empty() ? "EUR" : d.Currency;
  std::string text = std::string(erstattung ? "Erstattung über " : "Zahlung über ") +
                     fmtde::germanThousands(betrag, 2) + " " + waehrung + " erfasst.";
  if (res.UmgeleitetAuf > 0)
    text = "Zahlung über " + fmtde::germanThousands(betrag, 2) + " " + waehrung +
           " erfasst und der Schlussrechnung " + res.UmgeleitetNummer +
           " gutgeschrieben: diese Anzahlungsrechnung ist dort verrechnet, ihr offener Rest wird mit der "
           "Schlussrechnung gezahlt.";
  // For an invoice of 119.00 with 2 % discount, a timely payment of 116.62 leaves 2.38, which is
  // the amount named here.
  if (res.SkontoApplied)
    text += " Skontoabzug von " + fmtde::germanThousands(res.SkontoGross, 2) + " " + waehrung +
            " erkannt und als Erlösschmälerung inkl. USt-Korrektur verbucht – die Rechnung ist vollständig "
            "ausgeglichen.";
  if (res.SkontoApplied && !res.SkontoHinweis.empty()) text += " " + res.SkontoHinweis;
  // A payment the ledger did not receive is a warning: the books differ
  // from the invoice until someone posts it.
  std::string typ = "success";
  if (res.BookingID > 0) {
    text += " Buchung in der zentralen Buchhaltung angelegt.";
  } else {
    typ = "warning";
    if (b && b->MainDBReceivableAccountID && *b->MainDBReceivableAccountID > 0)
      text += " (Keine Buchung in der zentralen Buchhaltung, weil für diese Zahlungsart kein Liquiditäts-/Bankkonto "
              "mit Doppik-Konto hinterlegt ist.)";
    else
      text += " (Keine Buchung in der zentralen Buchhaltung, weil kein Forderungskonto konfiguriert ist.)";
  }
  // A payment before the invoice's own date is most often a typo in the
  // date: it stands, but the user is told.
  if (!d.DocumentDate.empty() && datum < d.DocumentDate.substr(0, 10)) {
    // The comparison above works on text, which orders dates correctly only as year-month-day; the
    // cut to ten characters drops any time part. The warning also replaces the success type of a
    // payment that was posted.
    typ = "warning";
    text += " Achtung: Das Zahlungsdatum " + fmtde::Date(datum) + " liegt vor dem Rechnungsdatum " +
            fmtde::Date(d.DocumentDate.substr(0, 10)) + " – bitte prüfen.";
  }
  zurueck(typ, text);
}

void handlePaymentDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto pid = r.pathInt("id");
  if (!pid) {
    nichtGefunden(w);
    return;
  }
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  boost::json::object snapshot;
  try {
    snapshot = paymentAuditSnapshot(s.DB, *pid);
  } catch (const std::exception& ex) {
    // a payment that is not there is refused by the deletion below
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kFehler, "Zahlung " + std::to_string(*pid) + ": Stand für das Protokoll lesen: " + ex.what());
    // If the deletion still succeeds, the audit entry is written with an empty object as the old
    // state.
    snapshot.clear();
  }
  // Collected before the deletion, because the search starts from the payment and its own booking.
  const std::vector<int64_t> ueberzahlung = ueberzahlungZurZahlung(s.DB, *pid);
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // The document of a payment that still exists, for the way back.
  int64_t belegID = 0;
  try {
    // Serves the error path only, where the deletion returns no document; 0 sends the user to the
    // invoice list. After a success the id comes from the deletion's result.
    belegID = betriebe::BelegDerZahlung(s.DB, *pid).value_or(0);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, "Zahlung " + std::to_string(*pid) + ": Beleg lesen: " + ex.what());
    belegID = 0;
  }
  auto fremd = [&](int64_t id) {
    try {
      const betriebe::Document d = repo.Get(id);
      return !requireBetriebAccess(s, r, d.BetriebID);
    } catch (const NotFound&) {
      // a document that is gone belongs to no other business; a failing
      // database is passed on, never taken as access granted
      return false;
    }
  };
  betriebe::ZahlungGeloescht res;
  try {
    res = repo.DeletePaymentMitErgebnis(*pid, uid);
  } catch (const betriebe::ZahlungNichtGefunden&) {
    flash::Set(w, r, "error", "Zahlung nicht gefunden.");
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    if (belegID > 0) {
      if (fremd(belegID)) {
        httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
        return;
      }
      // The refusal of an imported payment is a complete sentence of its own, so it is shown
      // without the "Löschen fehlgeschlagen" prefix that other errors get.
      const bool ausImport = dynamic_cast<const betriebe::ZahlungAusImport*>(&e) != nullptr;
      flash::Set(w, r, "error", ausImport ? std::string(anzeigeText(e)) : std::string("Löschen fehlgeschlagen: ") + anzeigeText(e));
      httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(belegID), 303);
      return;
    }
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, "/betriebe/invoices", 303);
    return;
  }
  if (fremd(res.DocumentID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  boost::json::value alt = snapshot;
  audit::LogValues(s.DB, uid, u ? u->DisplayName : "", "payment_delete", "document", std::to_string(res.DocumentID),
                   &r, &alt, nullptr);
  // Must run before the bank-import hint is read below: it may replace res.Bankimport, and the
  // hint would otherwise describe the state before the reversal.
  const std::string storno = ueberzahlungStornieren(s.DB, ueberzahlung, uid, res);
  std::string text = "Zahlung gelöscht, Rechnungsstatus aktualisiert.";
  if (const std::string h = res.Bankimport.Hinweis(); !h.empty()) text += " " + h;
  if (!storno.empty()) text += " " + storno;
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(res.DocumentID), 303);
}

}  // namespace kh::web

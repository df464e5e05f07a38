// Settling an incoming invoice or receipt with a line of an imported bank
// statement: which settlement it still needs, the lines that may match,
// and the assignment, booked as the bank import page books it.
#include <boost/describe/class.hpp>

#include <cmath>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/erkennung/quittungen.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/bankimport/bankimport.h"
#include "finance/skonto.h"
#include "finance/bankimport/belegabgleich.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/bank/bestaetigen.h"
#include "web/eingang/incoming.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::finance {
// Boost.Describe needs this in the namespace of the struct itself. The description lets
// tmpl::toValue turn the matches into template values by member name.
BOOST_DESCRIBE_STRUCT(BelegBankTreffer, (), (TxID, ImportID, Datum, Betrag, Name, IBAN, Zweck, Konto, Punkte, Gruende))
}  // namespace kh::finance

namespace kh::web {

namespace ein = betriebe::eingang;

// Derives the kind of settlement and its amount from the euro gross. An empty Art means that there
// is nothing to settle, and the callers test exactly that. Betrag carries the sign of the bank
// line: gross 119.00 with 19.00 paid leaves 100.00 open and gives -100.00, while a credit note
// gives a positive amount.
EingangBankabgleich eingangBankabgleichArt(const ein::IncomingInvoice* inv, const db::DB* db) {
  EingangBankabgleich a;
  if (!inv) return a;
  auto brutto = ein::InEuro(*inv, inv->TotalGross);
  if (!brutto) return a;
  const double gross = std::fabs(*brutto);
  if (gross < 0.005) return a;
  // Rounding to cents comes before the test, so that a remainder of float arithmetic does not
  // count as open: 100.00 less 99.996 rounds to 0.00 and ends here.
  const double offen = money::RoundN(gross - inv->PaidAmount, 2);
  if (offen < 0.005) return a;
  if (*brutto > 0) {
    // A booked invoice is settled as a liability. One that is still new or checked gets a kind of
    // its own, and with a different status the result stays empty.
    if (inv->Status == "booked") a.Art = "liability";
    else if (inv->Status == "new" || inv->Status == "checked") a.Art = "incoming_invoice_unbooked";
    else return a;
    a.Betrag = -offen;
    if (inv->SkontoPct > 0 && db) {
      // The discount on the amount due less the credit notes, as the
      // payment takes it.
      const ein::EingangFaellig f = ein::NeuesIncomingInvoiceRepository(*db, "").Faelligkeit(*inv);
      // The discounted amount is a second candidate beside the full one. With 100.00 open and a
      // discount of 2.00 it is 98.00, stored as -98.00; a result of zero or less is dropped.
      const double nach = money::RoundN(offen - finance::SkontoBetrag(inv->SkontoPct, f.SkontoBasis), 2);
      if (f.SkontoZulaessig && nach > 0) a.Weitere.push_back(-nach);
    }
    return a;
  }
  // Only a negative gross gets here. The credit is offered until CreditNoteSettled is set, and it
  // expects money coming in, hence the positive amount.
  if ((inv->Status == "new" || inv->Status == "checked" || inv->Status == "booked") && !inv->CreditNoteSettled) {
    a.Art = "supplier_credit";
    a.Betrag = offen;
  }
  return a;
}

std::vector<finance::BelegBankTreffer> eingangBankTreffer(Server& s, const httpd::Request& r,
                                                          const ein::IncomingInvoice& inv) {
  // Without the finance right the list is merely empty, so the invoice page still appears; the
  // handler below answers the same case with 403.
  if (!auth::Can(userFromContext(r), "finance")) return {};
  const auto a = eingangBankabgleichArt(&inv, &s.DB);
  if (a.Art.empty()) return {};
  // The matches are an extra on the page, so a failed search is logged and counts as no match.
  try {
    return finance::BankBewegungenFuerBeleg(s.DB, a.Betrag, a.Weitere, inv.InvoiceDate, inv.VendorName,
                                            inv.VendorIBAN, inv.InvoiceNumber);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kontobewegungen zur Eingangsrechnung " + std::to_string(inv.ID) + ": " + e.what());
    return {};
  }
}

tmpl::Value eingangBankTrefferWert(Server& s, const httpd::Request& r, const ein::IncomingInvoice& inv) {
  return tmpl::toValue(eingangBankTreffer(s, r, inv));
}

void handleIncomingBankabgleich(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return httpd::httpError(w, "404 page not found", 404);
  if (!eingangFormularPruefen(s, w, r)) return;
  // The form value only chooses between two fixed paths and never becomes part of the target
  // itself.
  const std::string zurueck = (ersterWert(r.form, "zurueck") == "quittungen" ? "/betriebe/quittungen/"
                                                                              : "/betriebe/incoming/") +
                              std::to_string(*id);
  if (!auth::Can(userFromContext(r), "finance")) return httpd::httpError(w, "Keine Berechtigung für den Bank-Import.", 403);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  std::optional<ein::IncomingInvoice> inv;
  try {
    inv = repo.Get(*id);
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung,
                std::string("Bankabgleich: Eingangsrechnung ") + std::to_string(*id) + " laden: " + ex.what());
    return httpd::httpError(w, "404 page not found", 404);
  }
  auto fehler = [&](const std::string& text) {
    flash::Set(w, r, "error", text);
    httpd::redirect(w, r, zurueck, 303);
  };
  // The form brings only the id of the bank line. Its status, amount and import are read afresh,
  // because they may have changed since the page was shown.
  finance::BankImportTransaction t;
  try {
    t = s.BankImports->GetTransaction(formGanzzahl(ersterWert(r.form, "tx_id")));
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung,
                std::string("Bankabgleich: Kontobewegung ") + ersterWert(r.form, "tx_id") + " laden: " + ex.what());
    return fehler("Kontobewegung nicht gefunden.");
  }
  const auto art = eingangBankabgleichArt(&*inv, &s.DB);
  // A receipt of a category with Bewirtung needs occasion and guests before it may be booked. The
  // category lookup can give null, in which case nothing is demanded.
  if (inv->IsReceipt && (inv->Status == "new" || inv->Status == "checked")) {
    const auto e = repo.QuittungEingabeLaden(*inv);
    const auto* kat = betriebe::QuittungsKategorieZu(e.Kategorie);
    if (kat && kat->Bewirtung && (trim(e.Anlass).empty() || trim(e.Teilnehmer).empty()))
      return fehler("Bitte zuerst Anlass und bewirtete Personen in der Quittung eintragen.");
  }
  if (art.Art.empty()) return fehler("Für diesen Beleg ist kein Zahlungsabgleich mehr offen.");
  if (t.Status == "booked" || t.Status == "ignored")
    return fehler("Die Kontobewegung ist bereits gebucht oder ausgeblendet.");
  // Both sides must agree: supplier_credit with an amount of -50.00 compares true with false and
  // is refused, as is a liability with +50.00. Only the direction is compared here, not the
  // amount.
  if ((art.Art == "supplier_credit") != (t.Amount > 0))
    return fehler("Die Richtung der Kontobewegung passt nicht zum Beleg (Zahlung bzw. Erstattung).");
  finance::BankImport lauf;
  try {
    lauf = s.BankImports->GetImport(t.ImportID);
  } catch (const std::exception& ex) {
    if (errorKind(ex) != ErrorKind::NotFound)
      log::line(log::kWarnung,
                std::string("Bankabgleich: Bank-Import ") + std::to_string(t.ImportID) + " laden: " + ex.what());
    return fehler("Bank-Import nicht gefunden.");
  }
  // Success and failure both end in the redirect below. Errors of the raw kind are also logged;
  // the user sees the text from anzeigeText in either case.
  try {
    const auto erg = applyBankImportMatchHinweis(s, r, t, lauf, art.Art, inv->ID);
    flash::Set(w, r, "success",
               "Kontobewegung vom " + t.TransactionDate + " zugeordnet und gebucht." +
                   (erg.Hinweis.empty() ? "" : " " + erg.Hinweis));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, "Bankabgleich: " + std::string(e.what()));
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, zurueck, 303);
}

}  // namespace kh::web

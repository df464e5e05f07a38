// Lines of the older PayPal import that remain in its own tables: the
// confirmed match with a sales invoice (payment and fee), a proposal, the
// manual booking of one or many lines, ignoring, and removing the open
// lines of a run. Every booking path claims the line, books and marks it in
// one transaction, so that a line is booked once however many requests
// arrive at the same moment.
#include <boost/json.hpp>

#include <cmath>

#include "audit/audit.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "betriebe/zahlungen/zahlungslink.h"
#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "finance/accounts.h"
#include "finance/ledger.h"
#include "finance/paypal/paypal.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"
#include "web/shop_rueckmeldung.h"

namespace kh::web {

namespace {

// Shared by the early check on a line that was read and by the handling of a lost claim, so both
// ways of finding a line already booked give the user the same sentence.
constexpr const char* kBereitsVerbucht = "Diese PayPal-Zahlung ist bereits verbucht.";

// Raised when the guarded claim of a line changed no row.
class ZeileVergeben : public Conflict {
 public:
  ZeileVergeben() : Conflict("diese PayPal-Zahlung ist bereits verbucht") {}
};

// Ends a request with an optional flash message and a redirect to the import page. The 303 makes
// the browser fetch that page with GET, so reloading it does not post the form again. An empty
// text sets no flash, which the quick handler uses for an action it does not know. An account id
// of 0 or less is left out of the address.
void paypalBack(httpd::Response& w, httpd::Request& r, const std::string& art, const std::string& text,
                int64_t kontoID, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  if (!text.empty()) flash::Set(w, r, art, text);
  std::string ziel = "/finance/paypal/import";
  char sep = '?';
  if (kontoID > 0) {
    ziel += "?account_id=" + std::to_string(kontoID);
    sep = '&';
  }
  // The separator turns from '?' to '&' once a parameter has been written. Account 7 with tab
  // "offen" gives "?account_id=7&tab=offen"; with account 0 the same call gives "?tab=offen".
  // Pairs with an empty value are dropped, so a form without a tab adds nothing.
  for (const auto& [k, v] : extra)
    if (!v.empty()) {
      ziel += sep + httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
      sep = '&';
    }
  httpd::redirect(w, r, ziel, 303);
}

// Reads the selected line ids from "tx_ids[]" and falls back to "tx_ids" when the first field is
// absent or has no values; the two are not merged. Ids of 0 or less and repeats are dropped while
// the order of first appearance stays: 12, 0, 12, 7 becomes 12, 7. Without this the bulk loop
// would visit a line twice and count the second visit as skipped.
std::vector<int64_t> zeilenIDs(httpd::Request& r) {
  std::vector<std::string> werte;
  if (auto it = r.postForm.find("tx_ids[]"); it != r.postForm.end() && !it->second.empty())
    werte = it->second;
  else if (auto jt = r.postForm.find("tx_ids"); jt != r.postForm.end())
    werte = jt->second;
  std::vector<int64_t> ids;
  for (const auto& v : werte)
    if (const int64_t id = formGanzzahl(v); id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(id);
  return ids;
}

// Every PayPal account the request names (the field, the accounts of the
// lines and of the run) lies in no business or in one the user may see.
bool paypalKontenErlaubt(Server& s, httpd::Response& w, httpd::Request& r, const std::vector<int64_t>& zeilen) {
  // On false the response has already been written, here or by the error helper, so a caller must
  // return at once and write nothing more. The ids are gathered from three sources because a form
  // may name one account while its lines or its run belong to another.
  std::vector<int64_t> konten;
  if (const int64_t k = formGanzzahl(r.formValue("paypal_account_id")); k > 0) konten.push_back(k);
  try {
    // Accounts are looked up from the stored lines rather than taken from the form, so a line id
    // alone is enough to bring its account into the check.
    for (const int64_t k : finance::PaypalKontenDerZeilen(s.DB, zeilen)) konten.push_back(k);
    if (const int64_t lauf = formGanzzahl(r.formValue("import_id")); lauf > 0)
      if (auto k = finance::PaypalKontoDesImports(s.DB, lauf)) konten.push_back(*k);
    for (int64_t k : konten) {
      if (k <= 0) continue;
      // The first account that is refused ends the check with a 403; one allowed account among
      // several does not let the request through.
      if (!datensatzBetriebErlaubt(s, r, "paypal_account", std::to_string(k))) {
        httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
        return false;
      }
    }
  } catch (const std::exception&) {
    // A failed lookup counts as a refusal: the handler stops before it reads or changes a line.
    fehlerAntwort(s, w, r, "PayPal-Konto prüfen");
    return false;
  }
  return true;
}

// Turns an exception into text for the user. It must be called from inside a catch block, because
// it asks for the exception currently being handled to tell raw errors from those meant for
// display. A raw one is logged with its details under the given operation name, and the user sees
// just a general phrase.
std::string fehlerText(const std::exception& e, const char* vorgang) {
  if (errorIsRaw(std::current_exception())) {
    log::line(log::kFehler, std::string(vorgang) + ": " + e.what());
    return "interner Fehler";
  }
  return anzeigeText(e);
}

// Writes an audit entry that carries a set of values, which the confirmed match uses for payment,
// amount and booking. Without a user in the request the entry gets id 0 and an empty name.
void auditWerte(Server& s, httpd::Request& r, const std::string& aktion, const std::string& art, int64_t id,
                boost::json::object werte) {
  const auth::User* u = userFromContext(r);
  // The values are moved into a named local because the audit call takes a pointer to them, which
  // has to stay valid until that call returns.
  const boost::json::value v = std::move(werte);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, art, std::to_string(id), &r, nullptr, &v);
}

// The line is taken for this booking: a booked one, or one another request
// took, changes no row.
void zeileBeanspruchen(db::Tx& tx, int64_t lineID, const std::string& matchType) {
  // Call this first in the booking transaction. The exception leaves before anything is booked,
  // and since the claim shares the transaction with the booking, a later failure takes the claim
  // back as well and the line stays open.
  if (!finance::PaypalZeileBeanspruchen(tx, lineID, matchType)) throw ZeileVergeben();
}

using AltZeile = finance::PaypalZeile;

std::optional<AltZeile> altZeileLesen(Server& s, int64_t id) { return finance::PaypalZeileLesen(s.DB, id); }

// Builds the source label stored with the bookings. The account's PayPal e-mail is preferred, its
// name is used when the e-mail is missing or blank. A source of "CSV" in any letter case yields
// "PayPal CSV · …", any other value yields "PayPal API · …".
std::string importDateiname(const AltZeile& z, const finance::PaypalAccount& a) {
  std::string wer = trim(a.PaypalEmail.value_or(""));
  if (wer.empty()) wer = trim(a.Name);
  return std::string("PayPal ") + (toLower(z.Quelle) == "csv" ? "CSV" : "API") + " · " + wer;
}

// The fee of a line from the account's fee account to its PayPal account,
// child of the payment booking, as the confirmed match books it.
void gebuehrBuchen(Server& s, db::Tx& tx, const AltZeile& z, const finance::PaypalAccount& a, int64_t betriebID,
                   int64_t zahlung, int64_t userID) {
  // The sign of the stored fee does not matter here: -0.35 and 0.35 both book 0.35.
  const double gebuehr = money::RoundN(std::fabs(z.Gebuehr), 2);
  const int64_t aufwand = a.ExpenseChartAccountID.value_or(0);
  // After rounding to cents the smallest real fee is 0.01, so 0.004 separates it from zero without
  // comparing doubles for equality. A missing fee account or payment booking also skips the fee
  // quietly; the payment itself still goes through.
  if (gebuehr <= 0.004 || aufwand <= 0 || zahlung <= 0) return;
  finance::CreateInput g;
  g.BookingDate = z.Datum;
  g.Description = trim("PayPal-Gebühr " + z.TxID);
  g.DebitAccountID = aufwand;
  // The fallback of 0 is not reached from the proposal path, which refuses an account without a
  // chart account before it opens the transaction.
  g.CreditAccountID = a.ChartAccountID.value_or(0);
  g.Amount = gebuehr;
  g.BetriebID = betriebID;
  g.Reference = z.TxID;
  g.CreatedBy = userID;
  g.SourceType = "paypal_fee";
  g.SourceID = z.ID;
  g.ImportFileName = importDateiname(z, a);
  g.ImportedAt = z.Importiert;
  // Created through the caller's transaction, so the fee and its link to the payment are committed
  // or dropped together with the payment and the mark on the line.
  const int64_t fee = finance::BookingRepository(s.DB).CreateTx(tx, g);
  finance::BuchungUnterordnen(tx, fee, zahlung);
}

// The business of the target: a sales document or an incoming invoice.
int64_t betriebDes(Server& s, bool beleg, int64_t id) {
  // The flag selects which table the id belongs to; the same number can exist as a sales document
  // and as an incoming invoice. A target that is not found raises NotFound, so callers get a
  // business id or an exception, never an empty result.
  const auto b = beleg ? betriebe::BetriebDesBelegs(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), id)
                       : betriebe::eingang::BetriebDerEingangsrechnung(s.DB, id);
  if (!b) throw NotFound("Beleg nicht gefunden");
  return *b;
}

// Books a proposal for the line: payment of the line's amount (for an
// incoming invoice at most its open amount), the fee and the marking in one
// transaction. A target of a business the user may not see is refused
// before anything is written.
int64_t applyPaypalProposal(Server& s, httpd::Request& r, const std::string& kind, int64_t targetID, int64_t lineID,
                            int64_t userID) {
  auto z = altZeileLesen(s, lineID);
  if (!z) throw NotFound("PayPal-Transaktion nicht gefunden");
  // The account comes from the stored line, not from the form, so the payment is booked on the
  // account the line was imported for.
  const finance::PaypalAccount a = s.PaypalAccounts->Get(z->KontoID);
  const int64_t konto = a.ChartAccountID.value_or(0);
  if (konto <= 0) throw Error(ErrorKind::Invalid, "dem PayPal-Konto ist kein Buchungskonto zugeordnet");
  // The kinds fall into three families that decide the booking call below: sales documents,
  // incoming invoices and supplier credits. An unknown kind is refused here; otherwise it would
  // land in the last branch and be treated as an incoming invoice.
  const bool beleg = kind == "receivable" || kind == "betriebe_invoice" || kind == "outgoing_credit";
  const bool eingang = kind == "liability" || kind == "incoming_invoice";
  const bool erstattung = kind == "supplier_credit";
  if (!beleg && !eingang && !erstattung) throw Error(ErrorKind::Invalid, "ungültige Zuordnungsart");
  // A supplier's refund comes in; an outgoing line is no refund.
  if (erstattung && !(z->Betrag > 0))
    throw Error(ErrorKind::Invalid, "Die Richtung der Kontobewegung passt nicht zum Beleg (Zahlung bzw. Erstattung).");
  // A supplier credit is looked up on the incoming side, because the flag is true for sales
  // documents alone.
  const int64_t betrieb = betriebDes(s, beleg, targetID);
  if (betrieb > 0 && !requireBetriebAccess(s, r, betrieb))
    throw Refused("keine Berechtigung für den Betrieb dieses Belegs");
  // The booking calls receive a positive amount rounded to cents; the direction is carried by the
  // kind. A line of -49.90 with kind "outgoing_credit" is passed on as 49.90 with the refund flag
  // set.
  const double betrag = money::RoundN(std::fabs(z->Betrag), 2);
  int64_t buchung = 0;
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // The transaction and the result objects are created inside the lambda, so a repeated run starts
  // from a clean state and claims the line again. Keep effects outside the database, such as the
  // event after it, out of this block.
  db::mitWiederholung([&] {
    db::Tx tx = s.DB.begin();
    // The kind becomes part of the stored match type, for instance "auto_liability", and so
    // records how the line was matched.
    zeileBeanspruchen(tx, lineID, "auto_" + kind);
    if (beleg) {
      betriebe::PaymentResult res;
      betriebe::PaymentMeta m;
      m.Method = "paypal";
      m.Reference = z->TxID;
      m.Erstattung = kind == "outgoing_credit";
      // The booking id comes back through this pointer, and the return value is not used. The
      // result object must therefore outlive the call.
      m.Result = &res;
      m.ImportFileName = importDateiname(*z, a);
      m.ImportedAt = z->Importiert;
      if (kind != "outgoing_credit") {
        // The document is read through the open transaction for its number. Credits skip this, as
        // the text speaks of an incoming payment for an invoice.
        const auto d = belege.mitTx(tx).Get(targetID);
        m.DescriptionOverride = paypalBuchungstext(z->Partei, z->Referenz, z->TxID, d.DocumentNumber);
      }
      belege.mitTx(tx).RecordPayment(targetID, z->Datum, betrag, konto, userID, m);
      buchung = res.BookingID;
    } else if (erstattung) {
      auto ein = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
      buchung = ein.ApplySupplierCreditRefundTx(&tx, targetID, z->Datum, konto, 0, userID, betrag,
                                                importDateiname(*z, a), z->Importiert, "");
    } else {
      auto ein = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
      // The open amount is read inside the booking transaction rather than with the checks above,
      // so it is as fresh as possible when the cap is applied. A line of 120.00 against 100.00
      // still open books 100.00, while one of 80.00 books 80.00. The fee is not reduced with it.
      const auto offen = betriebe::eingang::OffenerBetragDerEingangsrechnung(tx, targetID);
      if (!offen) throw NotFound("Eingangsrechnung nicht gefunden");
      const double rest = *offen;
      // A rest below half a cent counts as paid. Throwing here also gives up the claim made at the
      // start, so the line can still be matched with another invoice.
      if (rest <= 0.004) throw Error(ErrorKind::Conflict, "die Eingangsrechnung ist bereits bezahlt");
      betriebe::eingang::IncomingPaymentResult res;
      betriebe::eingang::IncomingPaymentMeta m;
      m.UserID = userID;
      m.Result = &res;
      m.ImportFileName = importDateiname(*z, a);
      m.ImportedAt = z->Importiert;
      // The line's amount, never more than is still open.
      res = ein.RecordPaymentTx(tx, targetID, z->Datum, konto, false, std::min(betrag, rest), m);
      buchung = res.BookingID;
    }
    // The order matters: the fee needs the id of the payment booking as its parent, and the line
    // then stores that same id, not the one of the fee. The commit comes last so that claim,
    // bookings and mark become visible together.
    gebuehrBuchen(s, tx, *z, a, betrieb, buchung, userID);
    finance::PaypalZeileMitBuchung(tx, lineID, buchung);
    tx.commit();
  });
  // Reported after the commit and outside the lambda, so listeners hear of a payment that is
  // really stored and a repeated run does not report it twice. Incoming invoices and supplier
  // credits raise no event here.
  if (beleg) belege.meldeBelegEreignis(targetID, "zahlung");
  return buchung;
}

}  // namespace

// Resolves what a user typed into an account field to the id of an active account, or 0 if nothing
// fits. A failed lookup is logged and also gives 0, so callers cannot tell the two apart.
int64_t resolvePaypalAccountInput(Server& s, const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return 0;
  // The first word decides, so an entry such as "4970 Gebühren" is looked up as "4970".
  const std::string wort = t.substr(0, t.find_first_of(" \t"));
  try {
    // An account number wins over an internal id when the same digits could be either. The id is
    // tried just for plain digits that read back unchanged: "0042" would come back as "42" and is
    // therefore not taken for id 42.
    if (auto k = finance::AktivesKontoMitNummer(s.DB, wort)) return *k;
    if (const int64_t id = formGanzzahl(wort); id > 0 && std::to_string(id) == wort)
      if (auto k = finance::AktivesKontoMitID(s.DB, id)) return *k;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("PayPal: Konto auflösen: ") + e.what());
  }
  return 0;
}

// Builds the booking text for a received payment, naming the payer by the first of counterparty,
// reference and transaction id that is not blank. With no counterparty, reference "Bestellung 15"
// and document "RE-7" it gives "Bestellung 15 – Zahlungseingang Rechnung RE-7 (PayPal)".
std::string paypalBuchungstext(const std::string& counterparty, const std::string& reference,
                               const std::string& transactionID, const std::string& documentNumber) {
  std::string name = trim(counterparty);
  if (name.empty()) name = trim(reference);
  if (name.empty()) name = trim(transactionID);
  if (name.empty()) name = "PayPal-Import";
  return name + " – Zahlungseingang Rechnung " + documentNumber + " (PayPal)";
}

// Books one line against the sales invoice the user confirmed. All checks run before the
// transaction and answer with a redirect; the claim inside the transaction then decides between
// requests that passed the checks at the same time.
void handlePaypalConfirmMatch(Server& s, httpd::Request& r, httpd::Response& w) {
  // Must stay a named local: it lives until the handler returns on whichever path, and being
  // declared first it is destroyed after the repository and the other locals. An unnamed temporary
  // would end on this line.
  const ShopRueckmeldungAmEnde anstoss{s};
  if (!formularOderToken(s, w, r)) return;
  const int64_t txID = formGanzzahl(r.formValue("tx_id")), ziel = formGanzzahl(r.formValue("target_id"));
  const int64_t kontoID = formGanzzahl(r.formValue("paypal_account_id"));
  if (!paypalKontenErlaubt(s, w, r, {txID})) return;
  finance::PaypalAccount a;
  try {
    a = s.PaypalAccounts->Get(kontoID);
  } catch (const std::exception&) {
    return paypalBack(w, r, "error", "PayPal-Konto nicht gefunden", 0);
  }
  std::optional<AltZeile> z;
  try {
    // A read error is logged and leaves the line empty, so the user gets the same "not found"
    // answer as for an unknown id.
    z = altZeileLesen(s, txID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("PayPal-Transaktion lesen: ") + e.what());
  }
  // The line of another account is not this account's to book.
  if (!z || z->KontoID != kontoID) return paypalBack(w, r, "error", "PayPal-Transaktion nicht gefunden.", 0);
  // This is a quick answer based on a read outside the transaction and may be outdated a moment
  // later. It does not replace the claim below.
  if (z->BookingID > 0 || z->Status == "booked") return paypalBack(w, r, "warning", kBereitsVerbucht, kontoID);
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = belege.Get(ziel);
  } catch (const std::exception&) {
    // An unknown invoice and one of a business the user may not see get the same text, so the
    // answer does not reveal which of the two it was. Keep both messages equal when changing one.
    return paypalBack(w, r, "error", "Rechnung nicht gefunden oder keine Berechtigung für diesen Betrieb.", kontoID);
  }
  if (!requireBetriebAccess(s, r, d.BetriebID))
    return paypalBack(w, r, "error", "Rechnung nicht gefunden oder keine Berechtigung für diesen Betrieb.", kontoID);
  const auth::User* u = userFromContext(r);
  betriebe::ApplyPaypalPaymentInput in;
  in.DocumentID = ziel;
  in.TransactionID = txID;
  // Amount and fee are passed with the sign they have on the line, unlike in the proposal path,
  // which strips it first. The audit entry further down records the absolute amount.
  in.Amount = z->Betrag;
  in.FeeAmount = z->Gebuehr;
  in.PaymentDate = z->Datum;
  in.LiquidityAccountID = a.ChartAccountID.value_or(0);
  in.ExpenseAccountID = a.ExpenseChartAccountID.value_or(0);
  in.Reference = z->TxID;
  in.ImportFileName = importDateiname(*z, a);
  in.ImportedAt = z->Importiert;
  in.UserID = u ? u->ID : 0;
  betriebe::ApplyPaypalPaymentResult erg;
  try {
    db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      // The same match type that the proposal path stores for kind "betriebe_invoice", so both
      // ways of matching an invoice leave the same mark.
      zeileBeanspruchen(tx, txID, "auto_betriebe_invoice");
      erg = betriebe::ApplyPaypalPayment(belege.mitTx(tx), in);
      finance::PaypalZeileMitBuchung(tx, txID, erg.BookingID);
      tx.commit();
    });
  } catch (const ZeileVergeben&) {
    // Caught ahead of the general handler, so losing the line to another request shows as a
    // warning that it is booked and not as an error.
    return paypalBack(w, r, "warning", kBereitsVerbucht, kontoID);
  } catch (const std::exception& e) {
    return paypalBack(w, r, "error", fehlerText(e, "PayPal-Zahlung buchen"), kontoID);
  }
  // Event and audit entry follow the commit; a booking that was rolled back leaves through the
  // catch blocks and reaches neither.
  belege.meldeBelegEreignis(ziel, "zahlung");
  auditWerte(s, r, "payment_paypal_import", "document", ziel,
             {{"payment_id", erg.PaymentID},
              {"tx_id", txID},
              {"amount", money::RoundN(std::fabs(z->Betrag), 2)},
              {"booking_id", erg.BookingID}});
  paypalBack(w, r, "success", "Zahlung verbucht.", kontoID);
}

// Serves the buttons beside a single line and picks the action from "quick_action": ignore, book a
// proposal, or book by hand. An action it does not know redirects without a message.
void handlePaypalImportQuick(Server& s, httpd::Request& r, httpd::Response& w) {
  const ShopRueckmeldungAmEnde anstoss{s};
  if (!formularOderToken(s, w, r)) return;
  const int64_t txID = formGanzzahl(r.formValue("tx_id"));
  if (!paypalKontenErlaubt(s, w, r, {txID})) return;
  std::optional<AltZeile> z;
  try {
    z = altZeileLesen(s, txID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("PayPal-Transaktion lesen: ") + e.what());
  }
  if (!z) return paypalBack(w, r, "error", "PayPal-Transaktion nicht gefunden.", 0);
  // The redirect uses the account stored on the line, so the user returns to the right list even
  // if the form names no account.
  const int64_t konto = z->KontoID;
  if (z->BookingID > 0) return paypalBack(w, r, "warning", kBereitsVerbucht, konto);
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  const std::string aktion = r.formValue("quick_action");
  if (aktion == "ignore") {
    try {
      s.PaypalAccounts->MarkPaypalTransactionIgnored(txID);
    } catch (const std::exception& e) {
      return paypalBack(w, r, "error", "Fehler: " + fehlerText(e, "PayPal ignorieren"), konto);
    }
    return paypalBack(w, r, "info", "PayPal-Transaktion ignoriert.", konto);
  }
  if (aktion == "proposal_auto" || aktion == "receivable_auto") {
    std::string art = r.formValue("proposal_kind");
    int64_t ziel = formGanzzahl(r.formValue("proposal_id"));
    if (aktion == "receivable_auto") {
      const std::string sel = r.formValue("receivable_selection");
      // The selection holds kind and id in one value: "betriebe_invoice:812" becomes kind
      // "betriebe_invoice" and target 812. Without a colon the values of the separate proposal
      // fields read above stay in force.
      if (auto p = sel.find(':'); p != std::string::npos) {
        art = sel.substr(0, p);
        ziel = formGanzzahl(sel.substr(p + 1));
      }
    }
    try {
      applyPaypalProposal(s, r, art, ziel, txID, userID);
    } catch (const ZeileVergeben&) {
      return paypalBack(w, r, "warning", kBereitsVerbucht, konto);
    } catch (const Refused& e) {
      // A refusal shows its own message directly, without the sorting into raw and displayable
      // errors that the general handler applies.
      return paypalBack(w, r, "error", std::string("Fehler: ") + e.what(), konto);
    } catch (const std::exception& e) {
      return paypalBack(w, r, "error", "Fehler: " + fehlerText(e, "PayPal-Vorschlag buchen"), konto);
    }
    protokollieren(s, r, "paypal_auto_book", "paypal_import_transaction", std::to_string(txID));
    return paypalBack(w, r, "success", "PayPal-Zahlung wurde automatisch verbucht.", konto);
  }
  if (aktion == "manual_booking") {
    // Typed text has priority over the id field, which is used when the text is empty or matches
    // no active account. Debit and credit are resolved independently, so one may come from the
    // text and the other from the id.
    int64_t soll = resolvePaypalAccountInput(s, r.formValue("debit_account_input"));
    if (soll == 0) soll = formGanzzahl(r.formValue("debit_account_id"));
    int64_t haben = resolvePaypalAccountInput(s, r.formValue("credit_account_input"));
    if (haben == 0) haben = formGanzzahl(r.formValue("credit_account_id"));
    try {
      finance::BookingRepository buchungen(s.DB);
      s.PaypalAccounts->CreatePaypalManualBooking(buchungen, txID, soll, haben, r.formValue("description"),
                                                  r.formValue("reference"), userID);
    } catch (const std::exception& e) {
      return paypalBack(w, r, "error", "Fehler: " + fehlerText(e, "PayPal-Buchung"), konto);
    }
    protokollieren(s, r, "paypal_manual_booking", "paypal_import_transaction", std::to_string(txID));
    return paypalBack(w, r, "success", "PayPal-Buchung erstellt.", konto);
  }
  paypalBack(w, r, "", "", konto);
}

// Books the selected lines one by one with the same two accounts, description and reference. Lines
// already booked are skipped and counted; the first failure stops the loop, and the message then
// says how many were booked before it.
void handlePaypalImportBulk(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  const auto ids = zeilenIDs(r);
  if (!paypalKontenErlaubt(s, w, r, ids)) return;
  const int64_t konto = formGanzzahl(r.formValue("paypal_account_id"));
  const std::vector<std::pair<std::string, std::string>> extra{{"tab", r.formValue("tab")}};
  if (ids.empty()) return paypalBack(w, r, "warning", "Bitte mindestens eine Position auswählen.", konto, extra);
  // Resolved once for the whole selection. There is no fallback to an id field here, so an entry
  // that matches nothing goes into the booking call as 0.
  const int64_t soll = resolvePaypalAccountInput(s, r.formValue("debit_account_input"));
  const int64_t haben = resolvePaypalAccountInput(s, r.formValue("credit_account_input"));
  const auth::User* u = userFromContext(r);
  finance::BookingRepository buchungen(s.DB);
  int gebucht = 0, uebersprungen = 0;
  for (int64_t id : ids) {
    std::optional<finance::PaypalZeilenStand> z;
    try {
      // The state is read per line and within the account from the form. A line that is not found
      // there counts as skipped, just like one already booked.
      z = finance::PaypalZeilenStandImKonto(s.DB, id, konto);
    } catch (const std::exception& e) {
      return paypalBack(w, r, "error", "PayPal-Stapelbuchung fehlgeschlagen: " + fehlerText(e, "PayPal-Stapel"), konto,
                        extra);
    }
    if (!z || z->Status == "booked" || z->BookingID > 0) {
      ++uebersprungen;
      continue;
    }
    try {
      // Each line in a transaction of its own: a failing one leaves the
      // lines booked before it as they are.
      s.PaypalAccounts->CreatePaypalManualBooking(buchungen, id, soll, haben, r.formValue("description"),
                                                  r.formValue("reference"), u ? u->ID : 0);
      ++gebucht;
    } catch (const std::exception& e) {
      std::string text = fehlgeschlagenMit("PayPal-Stapelbuchung fehlgeschlagen: ", fehlerText(e, "PayPal-Stapel"));
      text += gebucht > 0 ? " – " + std::to_string(gebucht) + " Position(en) wurden davor gebucht."
                          : " – keine Position wurde gebucht.";
      return paypalBack(w, r, "error", text, konto, extra);
    }
  }
  protokollieren(s, r, "paypal_bulk_book", "paypal_account", std::to_string(konto));
  // With five lines selected and two of them booked before, the text reports 3 booked and 2
  // skipped.
  std::string text = std::to_string(gebucht) + " PayPal-Positionen im Stapel verbucht.";
  if (uebersprungen > 0) text += " " + std::to_string(uebersprungen) + " wurden übersprungen.";
  paypalBack(w, r, "success", text, konto, extra);
}

// Takes debit and credit as plain account ids, without resolving typed text as the quick and bulk
// handlers do. The account in the form serves the redirect; the access check covers the account of
// the line as well.
void handlePaypalManualBooking(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  const int64_t txID = formGanzzahl(r.formValue("tx_id"));
  if (!paypalKontenErlaubt(s, w, r, {txID})) return;
  const int64_t konto = formGanzzahl(r.formValue("paypal_account_id"));
  const auth::User* u = userFromContext(r);
  try {
    finance::BookingRepository buchungen(s.DB);
    s.PaypalAccounts->CreatePaypalManualBooking(buchungen, txID, formGanzzahl(r.formValue("debit_account_id")),
                                                formGanzzahl(r.formValue("credit_account_id")),
                                                r.formValue("description"), r.formValue("reference"), u ? u->ID : 0);
  } catch (const std::exception& e) {
    return paypalBack(w, r, "error", "Fehler: " + fehlerText(e, "PayPal-Buchung"), konto);
  }
  protokollieren(s, r, "paypal_manual_booking", "paypal_import_transaction", std::to_string(txID));
  paypalBack(w, r, "success", "PayPal-Buchung erstellt.", konto);
}

void handlePaypalIgnoreTransaction(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  const int64_t txID = formGanzzahl(r.formValue("tx_id"));
  if (!paypalKontenErlaubt(s, w, r, {txID})) return;
  const int64_t konto = formGanzzahl(r.formValue("paypal_account_id"));
  // The audit entry below is reached only if marking succeeded, since the catch block returns.
  try {
    s.PaypalAccounts->MarkPaypalTransactionIgnored(txID);
  } catch (const std::exception& e) {
    return paypalBack(w, r, "error", "Fehler: " + fehlerText(e, "PayPal ignorieren"), konto);
  }
  protokollieren(s, r, "paypal_ignore", "paypal_import_transaction", std::to_string(txID));
  paypalBack(w, r, "info", "PayPal-Transaktion ignoriert.", konto);
}

void handlePaypalImportDeletePending(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  // No line ids are passed because the form names a run. The check reads "import_id" itself and
  // adds the account of that run, so the deletion below does not start for a run whose account the
  // user may not see.
  if (!paypalKontenErlaubt(s, w, r, {})) return;
  const int64_t lauf = formGanzzahl(r.formValue("import_id"));
  finance::PaypalBereinigung b;
  try {
    b = finance::DeletePaypalImportPending(s.DB, lauf);
  } catch (const std::exception& e) {
    // The user gets one fixed answer for every failure; the log keeps the details of raw errors.
    // No account is known at this point, hence the redirect without one.
    if (errorIsRaw(std::current_exception())) log::line(log::kFehler, std::string("PayPal-Importlauf: ") + e.what());
    return paypalBack(w, r, "error", "Importdatensatz nicht gefunden.", 0);
  }
  // The audit entry is written when lines were really removed. Sending the form again for a run
  // with nothing left open ends in the notice below and leaves no entry.
  if (b.Geloescht > 0) {
    protokollieren(s, r, "delete_pending", "paypal_import", std::to_string(lauf));
    return paypalBack(w, r, "success",
                      "Importlauf wurde um " + std::to_string(b.Geloescht) + " offene Datensätze bereinigt.", b.KontoID);
  }
  paypalBack(w, r, "info", "Zu diesem Importlauf gibt es keine offenen Datensätze mehr zu löschen.", b.KontoID);
}

}  // namespace kh::web

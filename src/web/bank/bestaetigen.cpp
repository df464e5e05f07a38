/*
 * Turns imported bank lines into ledger bookings and links the lines to them. One request handler
 * books a single line against the target the form names; the other walks the pending lines and
 * books the proposals that are clear enough to go unattended. Single targets go through
 * applyBankImportMatchHinweis, which picks the path by kind and writes the bookings and the mark
 * on the line in one transaction, so neither stands without the other. A line naming several
 * documents goes to sammelzahlungBuchen instead. Rights on documents and contracts are checked
 * before that transaction, audit entries and hints follow after it.
 */
#include "web/bank/bestaetigen.h"

#include <boost/json.hpp>

#include <cmath>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/bankimport/buchung.h"
#include "finance/ausgang_offen.h"
#include "finance/bankimport/status.h"
#include "finance/geldtuer.h"
#include "finance/ledger.h"
#include "money/money.h"
#include "fmtde/fmtde.h"
#include "flash/flash.h"
#include "httpd/json.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/bank/freigabe.h"
#include "web/bank/ueberzahlung.h"
#include "web/betriebe/vertraege.h"
#include "betriebe/vertraege/vertraege.h"
#include "betriebe/zahlungen/rueckbuchung.h"
#include "finance/sepa/sepa_queue.h"
#include "finance/bankimport/leser.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "web/bank/sammel.h"
#include "web/bank/upload.h"
#include "web/bank/vorschlaege.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "web/shop_rueckmeldung.h"

namespace kh::web {

namespace {

constexpr const char* kFremderBetrieb = "keine Berechtigung für den Betrieb dieses Belegs";

// Trims before shortening, so blanks at the edges of a bank text do not use up the allowed length.
std::string kurz(std::string_view text, size_t max) {
  const std::string t = trim(text);
  return finance::BankImportKurztext(t, int(max));
}

// Ends the booking by exception rather than by a return value, so a caller cannot go on after a
// refusal by forgetting to test a result. Call it before the transaction opens.
void betriebPruefen(Server& s, httpd::Request& r, int64_t betriebID) {
  if (!requireBetriebAccess(s, r, betriebID)) throw Refused(kFremderBetrieb);
}

// Only the exact text "documents" selects the outgoing side; any other table name is looked up as
// an incoming invoice. A document without a business ends as NotFound, so betriebPruefen never
// gets a made-up id.
int64_t betriebDesBelegs(Server& s, const char* tabelle, int64_t id) {
  const auto betrieb = std::string_view(tabelle) == "documents" ? finance::BetriebDesBelegs(s.DB, id)
                                                                : finance::BetriebDerEingangsrechnung(s.DB, id);
  if (!betrieb) throw NotFound("Beleg nicht gefunden");
  return *betrieb;
}

// Without a user in the request the entry is written with user id 0 and an empty name instead of
// being dropped. The values are moved in, so the caller's object is spent afterwards.
void auditWerte(Server& s, httpd::Request& r, const std::string& aktion, const std::string& art, int64_t id,
                boost::json::object werte) {
  const auth::User* u = userFromContext(r);
  boost::json::value v = std::move(werte);
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", aktion, art, std::to_string(id), &r, nullptr, &v);
}

// The documents a line names when it names several and pays exactly what
// they ask on its day (each with its discount within the term, or each at
// its open amount): their collective payment, which an unattended run may
// book. Empty for any other line.
std::vector<int64_t> genannteSammelzahlung(Server& s, const VorschlagsKontext& k,
                                           const finance::BankImportTransaction& t) {
  // Two sums are kept side by side: offen adds the open amounts, mit what is due on the payment
  // day after discount. With invoices of 100.00 and 50.00 and 2.00 discount still valid on the
  // first, offen is 150.00 and mit 148.00. A line of 150.00 or 148.00 returns both ids, one of
  // 149.00 returns none.
  std::vector<int64_t> ids;
  const std::string zweck = t.Reference.value_or("");
  const std::string tag = bankImportZahltag(t);
  // The sign only picks the side, money in for receivables and money out for liabilities; the
  // comparison at the end works on the positive amount in cents.
  const double betrag = money::RoundN(std::fabs(t.Amount), 2);
  double offen = 0, mit = 0;
  if (t.Amount > 0) {
    for (const auto* f : finance::GenannteForderungen(zweck, k.Forderungen)) {
      ids.push_back(f->DocumentID);
      offen += money::RoundN(f->OpenAmount, 2);
      mit += finance::ZahlbetragAm(*f, tag);
    }
  } else {
    // Open amounts are kept by invoice id because the discounts read below are matched to them by
    // id.
    std::map<int64_t, double> offenJe;
    for (const auto* l : finance::GenannteVerbindlichkeiten(zweck, k.Kontext.Liabilities)) {
      ids.push_back(l->InvoiceID);
      offenJe[l->InvoiceID] = money::RoundN(l->OpenAmount, 2);
      offen += offenJe[l->InvoiceID];
    }
    mit = offen;
    // The discounts cost a database read, and fewer than two named invoices give an empty result
    // anyway, so they are read only from two on. From there mit is summed afresh; an invoice
    // without a usable discount counts with its open amount.
    if (ids.size() >= 2) {
      mit = 0;
      std::set<int64_t> menge(ids.begin(), ids.end());
      const auto skonto = finance::SkontoDerEingangsrechnungen(s.DB, menge);
      for (const auto& [id, o] : offenJe) {
        double z = o;
        // A discount is applied only if its currency is empty or EUR, as the line's amount is
        // compared in euros; any other currency leaves the full open amount in the sum.
        for (const auto& sk : skonto)
          if (sk.ID == id && (sk.Waehrung.empty() || sk.Waehrung == "EUR")) z = finance::SkontoZahlbetragAm(sk, o, tag);
        mit += z;
      }
    }
  }
  if (ids.size() < 2) return {};
  // Half a cent of tolerance absorbs the rounding of double sums without letting a difference of a
  // whole cent through. Either sum may match, but a mixture, one invoice with its discount and
  // another paid in full despite one, does not.
  if (std::fabs(money::RoundN(offen, 2) - betrag) < 0.005 || std::fabs(money::RoundN(mit, 2) - betrag) < 0.005)
    return ids;
  return {};
}

}  // namespace

// Collects the numbers of open documents the purpose text names, over the businesses betriebeListe
// gives for this request. The ids in ausser are left out, so a caller can ask which other
// documents are named besides the one it is about to pay. A blank purpose names nothing and
// returns before any query.
std::vector<std::string> bankImportGenannteBelege(Server& s, httpd::Request& r, const finance::BankImportTransaction& t,
                                                  const std::set<int64_t>& ausser) {
  std::vector<std::string> out;
  const std::string zweck = t.Reference.value_or("");
  if (trim(zweck).empty()) return out;
  for (const auto& b : betriebeListe(s, r, true)) {
    if (t.Amount > 0) {
      const auto kandidaten = s.OpenItems->ReceivableCandidates(b.ID, {}, {zweck});
      for (const auto* f : finance::GenannteForderungen(zweck, kandidaten))
        if (!ausser.count(f->DocumentID)) out.push_back(f->DocumentNumber);
    } else {
      const auto offen = s.OpenItems->VerbindlichkeitKandidaten(b.ID, {}, {zweck});
      for (const auto* l : finance::GenannteVerbindlichkeiten(zweck, offen))
        if (!ausser.count(l->InvoiceID)) out.push_back(l->InvoiceNumber);
    }
  }
  return out;
}

namespace {

}  // namespace

// Must run before notes, suffix or payment data are built from the line, as these are worded by
// its source. A failed read of the account type is only logged: the line then keeps the source it
// had and can still be booked.
void bankImportQuelleSetzen(Server& s, finance::BankImportTransaction& t, const finance::BankImport& lauf) {
  if (lauf.BankAccountID < 1) return;
  try {
    if (finance::KontoartDesBankkontos(s.DB, lauf.BankAccountID) == "paypal") t.Quelle = "paypal";
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Bankimport: Kontoart lesen: ") + e.what());
  }
}

std::string bankImportBuchungszusatz(const finance::BankImportTransaction* t) {
  if (!t) return " (Bank-Import)";
  std::vector<std::string> teile{t->IstPaypal() ? "PayPal" : "Bank-Import"};
  const std::string name = trim(t->CounterpartyName());
  if (!name.empty()) teile.push_back(kurz(name, 70));
  const std::string adresse = t->PaypalAdresse();
  if (!adresse.empty() && toLower(adresse) != toLower(name)) teile.push_back(kurz(adresse, 70));
  std::string out = " (";
  for (size_t i = 0; i < teile.size(); ++i) out += (i ? " · " : "") + teile[i];
  return out + ")";
}

// The end-to-end id wins, the bank's own reference is the fallback. Both are trimmed first, so an
// id of blanks counts as missing. The result may be empty.
std::string bankImportPaymentReference(const finance::BankImportTransaction* t) {
  if (!t) return "";
  if (const std::string e = trim(t->EndToEndID.value_or("")); !e.empty()) return e;
  return trim(t->AcctSvcrRef.value_or(""));
}

// Fills only where the booking comes from: run, file, account, line and match key. Date,
// description, amount and both ledger accounts stay unset, and the caller has to add them before
// booking, as the internal transfer does.
finance::CreateInput bankImportBuchungsEingabe(const finance::BankImportTransaction& t, const finance::BankImport& lauf,
                                               int64_t userID) {
  finance::CreateInput in;
  in.Notes = finance::BankImportNotizen(&t, "");
  in.CreatedBy = userID;
  in.BankAccountID = lauf.BankAccountID;
  in.SourceType = "bank_import";
  in.SourceID = t.ID;
  in.ImportFileName = lauf.FileName;
  in.ImportedAt = lauf.ImportedAtFull;
  in.BankImportMatchKey = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
  return in;
}

// The counterpart of bankImportZahlungsMeta for incoming invoices. The match key is built from the
// same account and line as elsewhere, so bookings written inside the repository can be found again
// by it.
betriebe::eingang::IncomingPaymentMeta bankImportEingangsMeta(const finance::BankImportTransaction& t,
                                                              const finance::BankImport& lauf, int64_t userID) {
  betriebe::eingang::IncomingPaymentMeta meta;
  meta.UserID = userID;
  meta.BankAccountID = lauf.BankAccountID;
  meta.ImportFileName = lauf.FileName;
  meta.ImportedAt = lauf.ImportedAtFull;
  meta.BankImportMatchKey = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
  meta.DescriptionSuffix = bankImportBuchungszusatz(&t);
  meta.Notes = finance::BankImportNotizen(&t, "");
  return meta;
}

// Booking and mark share one transaction: a booking without its mark would leave the line pending
// and open to being booked a second time. The id is assigned inside the repeated block, so after a
// repetition it is the id of the last run that is returned.
int64_t bankImportEigeneBuchung(Server& s, const finance::CreateInput& in, const finance::BankImportTransaction& t,
                                const std::string& matchType) {
  int64_t id = 0;
  finance::BookingRepository buchungen(s.DB);
  db::mitWiederholung([&] {
    s.DB.transaction([&](db::Tx& tx) {
      id = buchungen.CreateTx(tx, in);
      s.BankImports->MarkTransactionMatchedTx(tx, t.ID, matchType, id);
    });
  });
  return id;
}

// For the paths whose repository call hands back a single booking id although it may write several
// rows: the match key they were given finds the rest, starting from that first booking.
std::vector<int64_t> bankImportGeschriebeneBuchungen(db::Tx& tx, const std::string& matchKey, int64_t ersteBuchung) {
  return finance::BuchungenMitAbgleichSchluessel(tx, matchKey, ersteBuchung);
}

// An empty result means nothing speaks against the payment. Anything but an invoice with a
// positive total passes unchecked, because these states concern invoices only. It is asked twice
// per booking, once on the invoice read beforehand and once under the lock, so the user gets the
// same wording in both cases.
std::string bankImportRechnungNichtOffen(const betriebe::Document& d, double offen) {
  if (d.DocumentType != "invoice" || !(d.TotalGross > 0)) return "";
  if (d.Status == "cancelled" || d.Status == "refunded")
    return "Rechnung " + d.DocumentNumber + " ist storniert – die Zahlung bitte manuell buchen.";
  if (d.Status == "written_off" || (d.WrittenOffAt && !trim(*d.WrittenOffAt).empty()))
    return "Rechnung " + d.DocumentNumber +
           " ist als uneinbringlich ausgebucht – es wurde nichts gebucht. Eine Zahlung darauf wird erst nach dem "
           "Storno der Ausbuchung zugeordnet.";
  // Rounded to whole cents first: 0.004 becomes 0.00 and counts as paid, 0.006 becomes 0.01 and is
  // still open. A negative open amount, an invoice already overpaid, counts as paid too.
  if (std::round(offen * 100) / 100 < 0.005)
    return "Rechnung " + d.DocumentNumber +
           " ist bereits vollständig bezahlt – es wurde nichts gebucht. Bitte die Seite neu laden; eine von Hand "
           "erfasste Zahlung wird dann zum Verknüpfen angeboten.";
  return "";
}

// Turns a failed lookup and a negative id alike into 0, so callers need a single test, below 1.
int64_t bankImportGeldkonto(Server& s, const finance::BankImport& lauf) {
  try {
    return std::max<int64_t>(0, s.BankImports->ChartAccountForBankAccount(lauf.BankAccountID));
  } catch (const std::exception&) {
    return 0;  // no ledger account: the callers refuse with their own text
  }
}

// The value date is preferred, the transaction date stands in when it is missing or blank. This
// day becomes the booking date and also decides whether a discount still applies, so both must
// come from here.
std::string bankImportZahltag(const finance::BankImportTransaction& t) {
  return trim(t.ValueDate.value_or("")).empty() ? t.TransactionDate : trim(*t.ValueDate);
}

// The pointer res is kept in the returned data and the payment's ids are read from it after
// RecordPayment, so the object behind it must outlive every use of this meta.
betriebe::PaymentMeta bankImportZahlungsMeta(const finance::BankImportTransaction& t, const finance::BankImport& lauf,
                                             betriebe::PaymentResult* res) {
  const std::string zuordnung =
      t.IstPaypal() ? "Automatisch zugeordnet aus PayPal-Import" +
                          (t.QuelleNotiz.empty() ? std::string() : " (" + t.QuelleNotiz + ")")
                    : std::string("Automatisch zugeordnet aus Bank-Import");
  betriebe::PaymentMeta meta;
  meta.Method = t.IstPaypal() ? "paypal" : "";
  meta.Reference = bankImportPaymentReference(&t);
  meta.Notes = finance::BankImportNotizen(&t, zuordnung);
  meta.DescriptionSuffix = bankImportBuchungszusatz(&t);
  meta.BankAccountID = lauf.BankAccountID;
  meta.ImportFileName = lauf.FileName;
  meta.ImportedAt = lauf.ImportedAtFull;
  meta.BankImportMatchKey = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
  meta.Result = res;
  return meta;
}

// The line is taken by value because its source is set on it here; the caller's copy stays as it
// was read. A failure is reported by exception, so a returned result means the transaction went
// through. With unbeaufsichtigt set, a surplus over the invoice is refused instead of booked.
BestaetigungsErgebnis applyBankImportMatchHinweis(Server& s, httpd::Request& r, finance::BankImportTransaction t,
                                                  const finance::BankImport& lauf, const std::string& kind,
                                                  int64_t targetID, bool unbeaufsichtigt) {
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  bankImportQuelleSetzen(s, t, lauf);
  // Checked ahead of every kind, since each path needs a ledger account for the money side;
  // nothing has been written when this refuses.
  const int64_t geldkonto = bankImportGeldkonto(s, lauf);
  if (geldkonto < 1)
    throw Invalid("Für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt - bitte manuell buchen.");
  const std::string datum = bankImportZahltag(t);
  const std::string schluessel = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
  // Amounts are booked without sign. The direction lies in the kind, or for an internal transfer
  // in which account is debited.
  const double betrag = std::fabs(t.Amount);
  BestaetigungsErgebnis erg;

  if (kind == "receivable" || kind == "outgoing_credit") {
    const int64_t betrieb = betriebDesBelegs(s, "documents", targetID);
    betriebPruefen(s, r, betrieb);
    betriebe::PaymentResult res;
    betriebe::PaymentMeta meta = bankImportZahlungsMeta(t, lauf, &res);
    // Money paid out to the customer: a credit note's refund, or on an
    // invoice the refund of what it received beyond its total.
    meta.Erstattung = kind == "outgoing_credit";
    // The line of our own exported refund transfer records that transfer;
    // any other line is a refund of its own, beside what is on its way.
    // The same for the collection of our own exported direct debit: the
    // money that was on its way.
    if (const auto sz = finance::FindeSepaZahlung(s.DB, t); sz && sz->SourceID == targetID) {
      // A self-billing document counts as the executed transfer whichever way the line was
      // assigned, while betrieb_refund counts only for a payout and betrieb_invoice only for money
      // coming in.
      if ((meta.Erstattung && sz->SourceType == "betrieb_refund") || sz->SourceType == "self_billing")
        meta.SepaErstattungAusgefuehrt = true;
      if (!meta.Erstattung && sz->SourceType == "betrieb_invoice") meta.SepaLastschriftEingang = true;
    }
    const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    betriebe::Ueberzahlung plan;
    betriebe::Document beleg;
    std::vector<int64_t> mehr;
    // The surplus is planned from the invoice as read before the
    // transaction (its dunning, accounts and VAT); under the invoice's row
    // lock the open amount must still be the planned one, else a payment
    // came in meanwhile and the plan is made again.
    struct Geaendert {};
    // At most three plans are made, with versuch at 0, 1 and 2; a third change in between ends as
    // Conflict instead of looping on. For outgoing_credit no plan is made and Geaendert is never
    // thrown, so the loop runs once.
    for (int versuch = 0;; ++versuch) {
      const betriebe::Document vorher = repo.Get(targetID);
      // What is open on the invoice, as the page showed it: what the ledger
      // keeps for it, never more than its payments leave (as under the
      // lock below).
      const double offenVorher = std::min(finance::AusgangOffen(s.DB, targetID),
                                          money::RoundN(std::fabs(vorher.TotalGross) - vorher.PaidAmount, 2));
      if (kind == "receivable") {
        if (const std::string nein = bankImportRechnungNichtOffen(vorher, offenVorher); !nein.empty())
          throw Invalid(nein);
        // The plan splits the line into Rechnungsanteil, the share for the invoice, and
        // Mehrbetrag, what goes beyond it. A surplus below half a cent is treated as none
        // throughout.
        plan = ueberzahlungsplan(s, vorher, t.Amount);
        // What goes beyond the invoice is never revenue while the line
        // names other open invoices: that money is theirs.
        if (plan.Mehrbetrag >= 0.005 && versuch == 0)
          if (const auto andere = bankImportGenannteBelege(s, r, t, {targetID}); !andere.empty())
            throw Invalid("Die Kontobewegung nennt weitere offene Rechnungen (" + join(andere, ", ") +
                          ") – bitte als Sammelzahlung mit diesen Rechnungen verknüpfen. Es wurde nichts gebucht.");
        // Unattended, a surplus is nobody's decision: the line stays in
        // the list, where its overpayment is shown before it is booked.
        if (plan.Mehrbetrag >= 0.005 && unbeaufsichtigt)
          throw Invalid("Die Kontobewegung übersteigt den offenen Betrag von Rechnung " + vorher.DocumentNumber +
                        " um " + fmtde::Money(plan.Mehrbetrag) +
                        " – sie bleibt zur Prüfung in der Liste. Es wurde nichts gebucht.");
      }
      try {
        db::mitWiederholung([&] {
          // The block can run more than once, so the ids of an abandoned attempt have to go before
          // the next one adds its own.
          mehr.clear();
          s.DB.transaction([&](db::Tx& tx) {
            auto imTx = repo.mitTx(tx);
            // The one door for money: the group is locked before anything of
            // it is read, and the plan above stands only while the ledger
            // still keeps what it was made from.
            const finance::Belegstand stand = finance::AusgangSperren(tx, targetID);
            // Read again only after the lock: vorher may be outdated by now, and this copy is the
            // one the checks, the surplus booking and the hint rely on.
            beleg = imTx.Get(targetID);
            double anteil = betrag;
            if (kind == "receivable") {
              const double offen = stand.MitForderung ? stand.OffenHoechstens() : stand.Offen;
              // Comes before the comparison with the plan, because an invoice paid or cancelled
              // meanwhile should give its clear message at once. Invalid leaves the loop,
              // Geaendert starts another round.
              if (const std::string nein = bankImportRechnungNichtOffen(beleg, offen); !nein.empty())
                throw Invalid(nein);
              // Compared in whole cents, so noise in the doubles does not count as a change. If
              // the plan was made on 119.00 and a payment of 50.00 came in meanwhile, 6900 differs
              // from 11900 and the plan is made again. This throws before anything is recorded.
              // The planned amount is raised to 0 at least, as an overpaid invoice gives a
              // negative difference.
              if (std::round(offen * 100) != std::round(std::max(0.0, offenVorher) * 100) ||
                  beleg.Status != vorher.Status)
                throw Geaendert{};
              // Without a surplus the whole line goes on the invoice. With one, only the planned
              // share does, and ueberzahlungBuchenTx books the rest in the same transaction.
              if (plan.Mehrbetrag >= 0.005) anteil = plan.Rechnungsanteil;
            }
            // This has to come before the ids are gathered, because it fills res through the
            // pointer in meta.
            imTx.RecordPayment(targetID, datum, anteil, geldkonto, userID, meta);
            if (kind == "receivable") mehr = ueberzahlungBuchenTx(s, tx, plan, beleg, t, lauf, geldkonto, datum, userID);
            // The line is marked with everything written for it, payment, surplus, discount and
            // credit bookings, and not just with the payment. The payment's booking stands first
            // and is also the one named as the line's booking.
            std::vector<int64_t> geschrieben{res.BookingID};
            geschrieben.insert(geschrieben.end(), mehr.begin(), mehr.end());
            geschrieben.insert(geschrieben.end(), res.SkontoBookingIDs.begin(), res.SkontoBookingIDs.end());
            geschrieben.insert(geschrieben.end(), res.GutschriftBookingIDs.begin(), res.GutschriftBookingIDs.end());
            finance::MarkiereBewegungGebucht(tx, t.ID, kind == "receivable" ? "auto_betriebe_invoice" : "auto_" + kind,
                                             res.BookingID, geschrieben);
          });
        });
        break;
      } catch (const Geaendert&) {
        if (versuch >= 2)
          throw Conflict("Die Rechnung wurde gerade anderweitig bezahlt oder geändert – bitte die Seite neu laden.");
      }
    }
    erg.BookingID = res.BookingID;
    if (kind == "receivable") erg.Hinweis = ueberzahlungsHinweis(plan, beleg);
    // Written once the transaction is through, so an attempt that was undone leaves no audit
    // entry. The surplus ids appear only if there are any.
    boost::json::object werte;
    werte["payment_id"] = res.PaymentID;
    werte["tx_id"] = t.ID;
    werte["amount"] = betrag;
    werte["booking_id"] = res.BookingID;
    if (!mehr.empty()) werte["overpayment_booking_ids"] = boost::json::value_from(mehr);
    auditWerte(s, r, "payment_bank_import", "document", targetID, std::move(werte));
    return erg;
  }

  // Supplier invoices need no plan beforehand: the repository works out the payment inside the
  // transaction and decides on a surplus by the confirmation flag set below.
  if (kind == "liability") {
    betriebPruefen(s, r, betriebDesBelegs(s, "incoming_invoices", targetID));
    const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
    betriebe::eingang::IncomingPaymentMeta meta = bankImportEingangsMeta(t, lauf, userID);
    // More than is open is taken as on the invoice page: once confirmed.
    meta.UeberzahlungBestaetigt = postFormTruthy(r, "confirm_overpayment");
    // The line of our own exported transfer to the supplier records it.
    if (const auto sz = finance::FindeSepaZahlung(s.DB, t);
        sz && sz->SourceType == "incoming_invoice" && sz->SourceID == targetID)
      meta.SepaUeberweisungAusgefuehrt = true;
    betriebe::eingang::IncomingPaymentResult res;
    db::mitWiederholung([&] {
      s.DB.transaction([&](db::Tx& tx) {
        res = repo.RecordPaymentBankImportTx(tx, targetID, datum, geldkonto, betrag, meta);
        s.BankImports->MarkTransactionMatchedTx(tx, t.ID, "auto_incoming_invoice", res.BookingID);
      });
    });
    erg.BookingID = res.BookingID;
    boost::json::object werte;
    werte["tx_id"] = t.ID;
    // The audit takes the amount the repository reports as paid, not the amount of the line.
    werte["amount"] = res.Amount;
    werte["booking_id"] = res.BookingID;
    auditWerte(s, r, "payment_bank_import", "incoming_invoice", targetID, std::move(werte));
    return erg;
  }

  if (kind == "internal_transfer") {
    // Here targetID is a bank account, not a document. Any failure to read it is reported like a
    // missing ledger account, since without one the transfer cannot be booked either way.
    finance::BankAccount gegen;
    try {
      gegen = s.BankAccounts->Get(targetID);
    } catch (const std::exception&) {
      throw Invalid("Für das gewählte Gegenkonto ist kein Hauptbuch-Konto hinterlegt.");
    }
    if (!gegen.ChartAccountID || *gegen.ChartAccountID < 1)
      throw Invalid("Für das gewählte Gegenkonto ist kein Hauptbuch-Konto hinterlegt.");
    std::string text = "Umbuchung zwischen eigenen Bankkonten";
    if (const std::string zweck = trim(t.Reference.value_or("")); !zweck.empty()) text += " – " + zweck;
    finance::CreateInput in = bankImportBuchungsEingabe(t, lauf, userID);
    in.BookingDate = datum;
    in.Description = finance::BankImportBeschreibung(text, t.CounterpartyName());
    in.Amount = betrag;
    // Money coming in debits this line's account and credits the other one; money going out swaps
    // them. A line of -500.00 therefore debits the other account and credits this one with 500.00.
    in.DebitAccountID = t.Amount >= 0 ? geldkonto : *gegen.ChartAccountID;
    in.CreditAccountID = t.Amount >= 0 ? *gegen.ChartAccountID : geldkonto;
    erg.BookingID = bankImportEigeneBuchung(s, in, t, "internal_transfer");
    return erg;
  }

  if (kind == "incoming_invoice_unbooked") {
    betriebPruefen(s, r, betriebDesBelegs(s, "incoming_invoices", targetID));
    const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
    // Runs ahead of the transaction and may fail without stopping the booking; the failure is only
    // logged.
    try {
      repo.LieferantSicherstellen(targetID);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Bankimport: Lieferant der Eingangsrechnung anlegen: ") + e.what());
    }
    betriebe::eingang::IncomingPaymentMeta meta = bankImportEingangsMeta(t, lauf, userID);
    // The line pays what it carries: less than is due is a part payment,
    // more is taken once confirmed, as on the invoice page.
    meta.PartialAmount = betrag;
    meta.UeberzahlungBestaetigt = postFormTruthy(r, "confirm_overpayment");
    db::mitWiederholung([&] {
      s.DB.transaction([&](db::Tx& tx) {
        erg.BookingID = repo.BookAndPayBankImportTx(tx, targetID, datum, geldkonto, meta);
        // Booking and payment of the invoice: every row it wrote counts.
        const auto geschrieben = bankImportGeschriebeneBuchungen(tx, schluessel, erg.BookingID);
        finance::MarkiereBewegungGebucht(tx, t.ID, "auto_incoming_invoice_unbooked", erg.BookingID, geschrieben);
      });
    });
    boost::json::object werte{{"tx_id", t.ID}, {"amount", betrag}, {"booking_id", erg.BookingID}};
    auditWerte(s, r, "booking_and_payment_bank_import", "incoming_invoice", targetID, std::move(werte));
    return erg;
  }

  if (kind == "contract") {
    betriebe::Contract c;
    try {
      c = betriebe::ContractRepository(s.DB).Get(targetID);
    } catch (const db::NoRows&) {
      throw NotFound("Vertrag nicht gefunden");
    }
    betriebPruefen(s, r, c.BetriebID);
    // The rate is worked out for the payment day before the transaction starts, and a repetition
    // of the block reuses it.
    const double satz = contractRate(s, c, datum);
    db::mitWiederholung([&] {
      s.DB.transaction([&](db::Tx& tx) {
        // An instalment already booked for this day's period is not booked again. If it was paid
        // from the same ledger account, the line is merely linked to it and the return ends the
        // block with that mark alone. Another account means the money moved elsewhere, so the user
        // has to decide.
        if (auto v = betriebe::VorhandeneVertragsrate(tx, c.ID, datum)) {
          // The message cuts month and year out of the date, which relies on the form YYYY-MM-DD:
          // "2026-03-01" gives 03/2026.
          if (v->CreditAccountID != geldkonto)
            throw Invalid("Die Rate " + datum.substr(5, 2) + "/" + datum.substr(0, 4) +
                          " dieses Vertrags ist bereits gebucht (Buchung #" + std::to_string(v->BookingID) +
                          ", anderes Zahlkonto). Bitte diese Buchung stornieren oder die Kontobewegung ausblenden.");
          erg.BookingID = v->BookingID;
          s.BankImports->MarkTransactionMatchedTx(tx, t.ID, "existing_contract", v->BookingID);
          return;
        }
        const auto res = betriebe::BookContractInstalmentTx(tx, c, datum, geldkonto, userID, satz);
        erg.BookingID = res.BookingID;
        // The instalment, its VAT and a private share: what this wrote.
        std::vector<int64_t> geschrieben;
        // The reference names only the contract, for example VTR-12, and is therefore the same for
        // every instalment. The id just booked is passed along to keep to this one.
        for (int64_t b : finance::BuchungenMitReferenz(tx, "VTR-" + std::to_string(c.ID), res.BookingID))
          geschrieben.push_back(b);
        finance::MarkiereBewegungGebucht(tx, t.ID, "auto_contract", res.BookingID, geschrieben);
      });
    });
    return erg;
  }

  if (kind == "sepa_return") {
    // The return is looked up afresh from the line instead of trusting the submitted id; both must
    // name the same request, otherwise the page the user clicked on is out of date.
    const auto rl = finance::FindeSepaRuecklaeufer(s.DB, t);
    if (!rl || rl->RequestID != targetID)
      throw Invalid("die Rückbuchung passt nicht (mehr) zu dieser SEPA-Zahlung – bitte die Liste neu laden");
    // Decides three things further down: the table used for the rights check, which of the two
    // reversal functions books, and whether the document is notified afterwards.
    const bool beleg = rl->SourceType == "betrieb_invoice" || rl->SourceType == "self_billing" ||
                       rl->SourceType == "betrieb_refund";
    if (!beleg && rl->SourceType != "incoming_invoice")
      throw Invalid("den Rückläufer einer geplanten Überweisung bitte manuell buchen");
    betriebPruefen(s, r, betriebDesBelegs(s, beleg ? "documents" : "incoming_invoices", rl->SourceID));
    const std::string label = rl->RequestType == "direct_debit" ? "Rücklastschrift" : "Rückläufer Überweisung";
    betriebe::RueckbuchungMeta meta;
    meta.UserID = userID;
    meta.BankAccountID = lauf.BankAccountID;
    meta.ImportFileName = lauf.FileName;
    meta.ImportedAt = lauf.ImportedAtFull;
    meta.BankImportMatchKey = schluessel;
    meta.Bezeichnung = label;
    meta.Grund = finance::SepaRueckgabegrundText(rl->Grund);
    meta.Notes = finance::BankImportNotizen(&t, "");
    meta.Erstattung = rl->SourceType == "betrieb_refund";
    const auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    std::string mandat;
    db::mitWiederholung([&] {
      s.DB.transaction([&](db::Tx& tx) {
        // Amount and bank fee are handed over separately, so the fee is not taken for part of the
        // returned payment. The reversal, the note on the SEPA request and the mark on the line
        // stand or fall together.
        erg.BookingID = beleg ? betriebe::ZahlungsrueckbuchungTx(repo, tx, rl->SourceID, datum, geldkonto, rl->Betrag,
                                                                 rl->Gebuehr, meta)
                              : betriebe::RueckueberweisungTx(repo, tx, rl->SourceID, datum, geldkonto, rl->Betrag,
                                                              rl->Gebuehr, meta);
        mandat = finance::SepaRuecklaeuferVermerkenTx(tx, *rl, datum);
        const auto geschrieben = bankImportGeschriebeneBuchungen(tx, schluessel, erg.BookingID);
        finance::MarkiereBewegungGebucht(tx, t.ID, "auto_sepa_return", erg.BookingID, geschrieben);
      });
    });
    // Only after the transaction, so nothing is reported for a reversal that was undone. It
    // applies to documents, not to incoming invoices.
    if (beleg) betriebe::BelegZahlungEntferntMelden(repo, rl->SourceID);
    erg.Hinweis = label + " gebucht: " + (trim(rl->Referenz).empty() ? std::string("der Beleg") : rl->Referenz) +
                  " ist wieder offen.";
    if (rl->RequestType == "direct_debit")
      erg.Hinweis += " Ein neuer Einzug erst nach Klärung über Zahlungswesen → SEPA → „Erneut einziehen“.";
    // mandat is empty when there is nothing to say about the mandate; the outer trim then removes
    // the joining blank.
    erg.Hinweis = trim(erg.Hinweis + " " + mandat);
    boost::json::object werte{{"tx_id", t.ID},          {"source_type", rl->SourceType}, {"source_id", rl->SourceID},
                              {"amount", rl->Betrag},    {"fee", rl->Gebuehr},            {"reason", rl->Grund},
                              {"booking_id", erg.BookingID}};
    auditWerte(s, r, "sepa_return", "sepa_request", rl->RequestID, std::move(werte));
    return erg;
  }

  if (kind == "supplier_credit") {
    // A refund is money coming in; a debit line booked as one would put
    // money on the account that actually left it.
    if (!(t.Amount > 0))
      throw Invalid("Die Richtung der Kontobewegung passt nicht zum Beleg (Zahlung bzw. Erstattung).");
    betriebPruefen(s, r, betriebDesBelegs(s, "incoming_invoices", targetID));
    const auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
    db::mitWiederholung([&] {
      s.DB.transaction([&](db::Tx& tx) {
        // Declared inside the block, so a repetition starts with an empty list and does not mark
        // the line with ids of an undone attempt.
        std::vector<int64_t> gebucht;
        erg.BookingID = repo.ApplySupplierCreditRefundTx(&tx, targetID, datum, geldkonto, lauf.BankAccountID, userID,
                                                         betrag, lauf.FileName, lauf.ImportedAtFull, schluessel,
                                                         &gebucht);
        finance::MarkiereBewegungGebucht(tx, t.ID, "auto_supplier_credit", erg.BookingID, gebucht);
      });
    });
    boost::json::object werte{{"amount", betrag}, {"booking_id", erg.BookingID}, {"credit", true}};
    auditWerte(s, r, "payment_zahlungswesen", "incoming_invoice", targetID, std::move(werte));
    return erg;
  }
  // Reached only by a kind none of the branches above knows; nothing has been written by then.
  throw Invalid("ungültige Zuordnungsart");
}

void handleBankImportConfirmMatch(Server& s, httpd::Request& r, httpd::Response& w) {
  // Declared ahead of the first return, so its end comes on every way out of the handler, after
  // the booking.
  const ShopRueckmeldungAmEnde anstoss{s};
  const auto id = r.pathInt("txId");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const std::string kind = trim(r.formValue("kind"));
  const int64_t ziel = formGanzzahl(r.formValue("target_id"));
  // Used only for the way back to the list. The run that is booked from is read through the line
  // itself, so a wrong import_id cannot attach the booking to another run.
  const int64_t laufID = formGanzzahl(r.formValue("import_id"));
  finance::BankImportTransaction t;
  try {
    t = s.BankImports->GetTransaction(*id);
  } catch (const NotFound&) {
    return httpd::httpError(w, "Kontobewegung nicht gefunden", 404);
  }
  finance::BankImport lauf;
  try {
    lauf = s.BankImports->GetImport(t.ImportID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Importlauf laden");
  }
  BestaetigungsErgebnis erg;
  try {
    erg = applyBankImportMatchHinweis(s, r, t, lauf, kind, ziel);
  } catch (const std::exception& e) {
    // Splits internal errors from refusals meant for the user. The former are answered with a
    // general text while the details go to the log; the latter are shown as they are.
    if (errorIsRaw(std::current_exception())) {
      if (!skriptAnfrage(r)) return fehlerAntwort(s, w, r, "Zuordnung bestätigen");
      log::line(log::kFehler, std::string("Zuordnung bestätigen: ") + e.what());
      return httpd::writeJSON(w, 500, boost::json::object{{"ok", false},
                                                          {"message", "Interner Fehler bei „Zuordnung bestätigen“. "
                                                                      "Die Einzelheiten stehen im Protokoll."}});
    }
    const std::string text = anzeigeText(e);
    // No error status is set for a refusal, so a script has to read the field ok to tell it from
    // success.
    if (skriptAnfrage(r)) {
      boost::json::object o{{"ok", false}, {"message", text}};
      w.header().set("Content-Type", "application/json");
      w.write(boost::json::serialize(o));
      return;
    }
    return weiterMitMeldung(w, r, "/finance/bank-import/" + std::to_string(laufID), "error", text);
  }
  if (skriptAnfrage(r)) {
    boost::json::object o{{"ok", true}, {"message", erg.Hinweis.empty() ? "Verbucht." : erg.Hinweis},
                          {"booking_id", erg.BookingID}};
    w.header().set("Content-Type", "application/json");
    w.write(boost::json::serialize(o));
    return;
  }
  if (!erg.Hinweis.empty()) flash::Set(w, r, "info", erg.Hinweis);
  const std::string zurueck = trim(r.formValue("return_to"));
  // return_to comes from the form and is followed only if it is a local target; otherwise, or when
  // it is empty, the way leads back to the run. Status 303 makes the browser fetch the page with
  // GET, so a reload does not send the booking again.
  httpd::redirect(w, r, httpd::istLokalesZiel(zurueck) ? zurueck : "/finance/bank-import/" + std::to_string(laufID),
                  303);
}

void handleBankImportBookProposals(Server& s, httpd::Request& r, httpd::Response& w) {
  const ShopRueckmeldungAmEnde anstoss{s};
  if (!formularPruefen(s, w, r)) return;
  const std::string tab = trim(r.formValue("back_tab"));
  const std::string rueck = trim(r.formValue("return_to"));
  std::string ziel = "/finance/bank-import";
  if (!rueck.empty())
    ziel = httpd::lokalesZiel(rueck, "/finance/bank-import");
  else if (!tab.empty())
    ziel += "?tab=" + httpd::queryEscape(tab);
  // A missing or negative value becomes 0 before it reaches the filter.
  const int64_t konto = std::max<int64_t>(0, formGanzzahl(r.formValue("konto")));
  std::vector<finance::BankImportTransaction> zeilen;
  try {
    zeilen = s.BankImports->listPendingForAutoBookFilter(0, konto);
    // a restricted user books the lines of the accounts they reach only
    if (const BankFreigabe& freigabe = bankFreigabe(s, r); freigabe.Beschraenkt) {
      // The account is looked up once per run: try_emplace reports a new key only for the first
      // line of a run, later lines find the stored answer. Filtering here, ahead of the proposals,
      // keeps foreign lines out of the counts in the message as well.
      std::map<int64_t, int64_t> kontoJeLauf;
      std::erase_if(zeilen, [&](const auto& t) {
        auto [it, neu] = kontoJeLauf.try_emplace(t.ImportID, 0);
        if (neu) it->second = bankKontoDesLaufs(s, t.ImportID);
        return !freigabe.erlaubt(it->second);
      });
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Vorschläge buchen");
    return weiterMitMeldung(w, r, ziel, "error", anzeigeText(e));
  }
  // Amounts and purposes of all lines are gathered first, so the context for the proposals is
  // loaded once and not line by line.
  std::vector<double> betraege;
  std::vector<std::string> zwecke;
  for (const auto& t : zeilen) {
    betraege.push_back(t.Amount);
    zwecke.push_back(t.Reference.value_or(""));
  }
  VorschlagsKontext k = vorschlagsKontextLaden(s, r, betraege, zwecke);
  std::map<int64_t, finance::BankImport> laeufe;
  int64_t gebucht = 0, fehler = 0, uebersprungen = 0, nurBetrag = 0, ueberzahlt = 0;
  std::vector<std::string> fehlerZeilen;
  for (const auto& t : zeilen) {
    // Lines already booked, possible duplicates, returns and PayPal counterparties are left for
    // the user; they count as skipped, not as failed.
    if ((t.Status != "new" && t.Status != "matched") || t.BookingID.value_or(0) > 0 ||
        t.MatchType.value_or("") == "possible_duplicate" || t.IsReturn ||
        toLower(t.CounterpartyName()).find("paypal") != std::string::npos) {
      ++uebersprungen;
      continue;
    }
    const auto v = vorschlagFuer(k, t.Reference.value_or(""), t.CounterpartyName(), t.CounterpartyIban().value_or(""),
                                 t.Amount, nullptr, bankImportZahltag(t));
    // A collective payment is tried only when no single proposal exists, and only in the direction
    // of the chosen tab: incoming needs a positive amount, outgoing a negative one, and without
    // either tab both go.
    if (!v && (tab != "incoming" || t.Amount > 0) && (tab != "outgoing" || t.Amount < 0))
      if (const auto ziele = genannteSammelzahlung(s, k, t); !ziele.empty()) {
        try {
          // Each run is read once and kept. The right side of the assignment is evaluated first,
          // so a failing read leaves no empty entry that the next line of the same run would take
          // for a loaded one.
          if (!laeufe.count(t.ImportID)) laeufe[t.ImportID] = s.BankImports->GetImport(t.ImportID);
          const auto erg = sammelzahlungBuchen(s, r, t, laeufe[t.ImportID],
                                               t.Amount > 0 ? "outgoing_invoice" : "incoming_invoice", ziele);
          if (erg.ErsteBuchung <= 0) throw Error("Die Zuordnung konnte nicht durchgebucht werden.");
          ++gebucht;
        } catch (const std::exception& e) {
          // One failing line does not stop the others: it is counted and described, and the loop
          // goes on. Only internal errors reach the log, refusals appear in the message alone.
          if (errorIsRaw(std::current_exception()))
            log::line(log::kFehler, "Sammelzahlung buchen, Position " + std::to_string(t.ID) + ": " + e.what());
          ++fehler;
          fehlerZeilen.push_back("Position vom " + t.TransactionDate + " (" + fmtde::Money(t.Amount) + "): " + anzeigeText(e));
        }
        continue;
      }
    // Only receivables and liabilities are booked unattended, narrowed to one of them by the tab.
    // Other kinds, such as a transfer or a contract, stay proposals.
    const bool erlaubt = v && (tab == "incoming"   ? v->Kind == "receivable"
                               : tab == "outgoing" ? v->Kind == "liability"
                                                   : v->Kind == "receivable" || v->Kind == "liability");
    if (!erlaubt) {
      ++uebersprungen;
      continue;
    }
    // Counted twice on purpose of the message: in nurBetrag for its own sentence and in
    // uebersprungen for the total. The same holds for ueberzahlt below.
    if (!finance::TaugtFuerUnbeaufsichtigtesBuchen(v)) {
      ++nurBetrag;
      ++uebersprungen;
      continue;
    }
    // More than the invoice asks is a surplus only a user books (the door
    // refuses it unattended too, should the invoice have changed).
    if (v->Kind == "receivable" && money::RoundN(std::fabs(t.Amount), 2) > money::RoundN(v->OpenAmount, 2) + 0.004) {
      ++ueberzahlt;
      ++uebersprungen;
      continue;
    }
    try {
      if (!laeufe.count(t.ImportID)) laeufe[t.ImportID] = s.BankImports->GetImport(t.ImportID);
      // The final true marks the call as unattended. The invoice is read again in there, so a
      // surplus that arises only now is refused as well and ends up among the failures.
      const auto erg = applyBankImportMatchHinweis(s, r, t, laeufe[t.ImportID], v->Kind, v->TargetID, true);
      if (erg.BookingID <= 0) throw Error("Die Zuordnung konnte nicht durchgebucht werden.");
      ++gebucht;
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception()))
        log::line(log::kFehler, "Vorschlag buchen, Position " + std::to_string(t.ID) + ": " + e.what());
      ++fehler;
      fehlerZeilen.push_back("Position vom " + t.TransactionDate + " (" + fmtde::Money(t.Amount) + "): " + anzeigeText(e));
    }
  }
  const std::string nomen = tab == "outgoing" ? "Eingangsrechnung(en)" : tab == "incoming" ? "Ausgangsrechnung(en)" : "Rechnung(en)";
  std::string art, text;
  // The tone follows the result: bookings alone give success, bookings with failures a warning, no
  // booking and no failure an info, or a warning if lines were held back as overpaid. Failures
  // without a single booking give an error.
  if (gebucht > 0) {
    text = std::to_string(gebucht) + " Position(en) den zugehörigen " + nomen + " zugeordnet und gebucht.";
    if (uebersprungen >= 1) text += " " + std::to_string(uebersprungen) + " ohne eindeutigen Rechnungsvorschlag übersprungen.";
    if (nurBetrag > 0)
      text += " Bei " + std::to_string(nurBetrag) +
              " Position(en) passte nur der Betrag, nicht der Zahler - diese stehen weiterhin als Vorschlag in der "
              "Liste und wollen von Hand geprüft werden.";
    if (fehler > 0) text += " " + std::to_string(fehler) + " fehlgeschlagen.";
    art = fehler > 0 ? "warning" : "success";
  } else if (fehler == 0) {
    text = "Keine Position gefunden, zu der die Automatik eindeutig eine " + nomen + " vorschlägt.";
    art = ueberzahlt > 0 ? "warning" : "info";
  } else {
    text = "Es konnte keine Zuordnung gebucht werden (" + std::to_string(fehler) + " Fehler).";
    art = "error";
  }
  if (ueberzahlt > 0)
    text += " " + std::to_string(ueberzahlt) +
            " Position(en) zahlen mehr, als die Rechnung offen hat – sie stehen zur Prüfung in der Liste.";
  // At most five failures are spelled out to keep the message readable; with seven, five are shown
  // and the closing note speaks of 2 more.
  for (size_t i = 0; i < fehlerZeilen.size() && i < 5; ++i) text += " " + fehlerZeilen[i];
  if (fehlerZeilen.size() > 5) text += " (weitere " + std::to_string(fehlerZeilen.size() - 5) + " ausgeblendet)";
  weiterMitMeldung(w, r, ziel, art, text);
}

}  // namespace kh::web

/*
 * Divides one bank statement line among several chosen documents, so that the line is either used
 * up completely or left untouched. The request handler reads the form, loads the line and its
 * import run and passes them to the booking function, which checks business access and plans a
 * possible overpayment before it opens a transaction. Inside, the line is locked first, then the
 * documents' groups, and only after that are amounts read and paid in order. Money left over at
 * the end throws, which undoes every payment made so far. The handler turns the result or the
 * refusal into JSON or a page message.
 */
#include "web/bank/sammel.h"

#include <boost/json.hpp>

#include <cmath>
#include <map>
#include <set>

#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/bankimport/buchung.h"
#include "finance/bankimport/status.h"
#include "finance/bankimport/zeilen_abgleich.h"
#include "finance/ausgang_offen.h"
#include "finance/geldtuer.h"
#include "fmtde/fmtde.h"
#include "httpd/json.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/bank/freigabe.h"
#include "web/bank/bestaetigen.h"
#include "web/bank/ueberzahlung.h"
#include "web/bank/upload.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "web/shop_rueckmeldung.h"

namespace kh::web {

namespace {

// Amounts are doubles, so sums are rounded after each step: 0.1 + 0.2 becomes 0.3 again instead of
// 0.30000000000000004. That is why the code below can treat 0.004, less than half a cent, as
// "nothing left".
double cent(double v) { return std::round(v * 100) / 100; }

// What is open on a sales document: the figure the ledger keeps for an
// invoice (`kept`, its credit notes included), never below 0; a document
// without a receivable in the ledger states it in its columns.
double offenerBetrag(const betriebe::Document& d, double kept) {
  // A negative ledger figure, such as -5.00 after a credit note, gives 0 here. Down-payment
  // invoices take the column figures below instead.
  if (d.DocumentType == "invoice" && d.InvoiceKind != "down_payment") return std::max(0.0, cent(kept));
  // The absolute value lets a document with a negative total count as well: -119.00 gross with
  // 19.00 paid leaves 100.00. This result can fall below 0, so the paying code tests for 0.004 or
  // less, not for zero.
  return cent(std::fabs(d.TotalGross) - d.PaidAmount);
}

std::string deBetrag(double v) { return fmtde::Num(v, 2); }

// Empty when the line is still open, else the message; on MariaDB the row
// stays locked until the transaction ends.
std::string bewegungOffenTx(db::Tx& tx, int64_t lineID) {
  auto row = finance::BewegungsStandSperren(tx, lineID);
  if (!row) return "Transaktion nicht gefunden.";
  // A booking ID closes the line even when its status says something else. Ignored lines get the
  // same message as booked ones.
  if (row->Status == "booked" || row->Status == "ignored" || row->BookingID > 0) return finance::kBereitsGebucht;
  return "";
}

}  // namespace

// The order of ziele decides who is paid first when the money runs short. The list must hold no ID
// twice, because the discount sums below add up every entry; the handler filters duplicates out
// before calling. The line comes in by value, so changes to it here stay local.
SammelErgebnis sammelzahlungBuchen(Server& s, httpd::Request& r, finance::BankImportTransaction t,
                                   const finance::BankImport& lauf, const std::string& art,
                                   const std::vector<int64_t>& ziele) {
  SammelErgebnis ergebnis;
  int64_t& ersteBuchung = ergebnis.ErsteBuchung;
  bankImportQuelleSetzen(s, t, lauf);
  const int64_t geldkonto = bankImportGeldkonto(s, lauf);
  if (geldkonto < 1) throw Invalid("Für dieses Bankkonto ist kein Hauptbuch-Konto hinterlegt – bitte manuell buchen.");
  const std::string datum = bankImportZahltag(t);
  // The sign is dropped: from here on the code works with the size of the movement, and art
  // decides which kind of document it pays.
  const double gesamt = cent(std::fabs(t.Amount));
  const auth::User* u = userFromContext(r);
  const int64_t userID = u ? u->ID : 0;
  // Self-billing documents take the sales path too, but the cash discount and the overpayment are
  // limited to "outgoing_invoice" further down.
  const bool verkauf = art != "incoming_invoice";

  // Every chosen document must belong to a business the user may act on.
  for (int64_t id : ziele) {
    // An unknown document and a forbidden business are told apart: the first throws Invalid, the
    // second Refused. Both happen before anything is written.
    const auto betrieb =
        verkauf ? finance::BetriebDesBelegs(s.DB, id) : finance::BetriebDerEingangsrechnung(s.DB, id);
    if (!betrieb)
      throw Invalid(std::string("Verknüpfung fehlgeschlagen: ") + (verkauf ? "Beleg" : "Eingangsrechnung") + " #" +
                    std::to_string(id) + " nicht gefunden");
    if (!requireBetriebAccess(s, r, *betrieb)) throw Refused("keine Berechtigung für den Betrieb dieses Belegs");
  }

  const std::string schluessel = finance::BuildBankImportMatchKey(lauf.BankAccountID, t);
  const auto belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // The overpayment preview: the invoice that the rest beyond all chosen
  // invoices would fall on, planned before the transaction; inside it the
  // surplus is booked only when the invoices, read under their locks, still
  // leave exactly that rest.
  std::optional<betriebe::Document> planBeleg;
  betriebe::Ueberzahlung plan;
  double planOffen = 0;
  if (art == "outgoing_invoice") {
    // A dry run of the distribution. With a line of 150.00 and invoices open at 100.00 and 40.00,
    // probe goes 150, 50, 10; planBeleg ends as the second invoice with planOffen 40.00.
    double probe = gesamt;
    for (int64_t id : ziele) {
      if (probe <= 0.004) break;
      try {
        const betriebe::Document d = belege.Get(id);
        const double offen = offenerBetrag(d, finance::AusgangOffen(s.DB, id));
        if (offen <= 0.004) continue;
        probe = cent(probe - std::min(probe, offen));
        planBeleg = d;
        planOffen = offen;
      } catch (const std::exception&) {
        throw Invalid("Verknüpfung fehlgeschlagen: Beleg #" + std::to_string(id) + " nicht gefunden");
      }
    }
    // In that example the plan is asked for 40.00 + 10.00 = 50.00 on the last invoice. When
    // nothing is left over, planBeleg is cleared, which switches off the surplus booking inside
    // the transaction.
    if (probe > 0.004 && planBeleg) plan = ueberzahlungsplan(s, *planBeleg, cent(planOffen + probe));
    else planBeleg.reset();
    // What goes beyond the chosen invoices is never revenue while the line
    // names open invoices that were not chosen: that money is theirs.
    if (plan.Mehrbetrag >= 0.005)
      if (const auto andere = bankImportGenannteBelege(s, r, t, std::set<int64_t>(ziele.begin(), ziele.end()));
          !andere.empty())
        throw Invalid("Die Kontobewegung nennt weitere offene Rechnungen (" + join(andere, ", ") +
                      "), die nicht gewählt sind – bitte diese mitwählen. Es wurde nichts gebucht.");
  }
  const auto eingang = betriebe::eingang::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  int64_t bezahlt = 0;
  std::vector<int64_t> geschrieben, bezahlteBelege;
  std::string hinweis;
  std::vector<std::string> uebersprungen, ohneOffen;
  std::string fehler;
  // The block can run more than once, so everything it fills outside itself is reset at the start.
  // Without that, a second run would add its bookings and counts to those of a run that was rolled
  // back.
  db::mitWiederholung([&] {
    bezahlt = 0;
    ersteBuchung = 0;
    geschrieben.clear();
    bezahlteBelege.clear();
    hinweis.clear();
    uebersprungen.clear();
    ohneOffen.clear();
    fehler.clear();
    s.DB.transaction([&](db::Tx& tx) {
      // The line is locked and checked before the documents, so two requests for the same line
      // cannot both go on to pay. Supplier invoices are then locked through a std::set, in
      // ascending ID order whatever order the user chose.
      if (fehler = bewegungOffenTx(tx, t.ID); !fehler.empty()) throw Invalid(fehler);
      // The one door for money: every chosen document's group is locked
      // before any of them is read.
      if (verkauf)
        finance::AusgangGruppenSperren(tx, ziele);
      else
        for (int64_t id : std::set<int64_t>(ziele.begin(), ziele.end())) finance::EingangSperren(tx, id);
      // What the line still has to give. Each payment lowers it, and the transaction may commit
      // only once it has reached 0.004 or less.
      double rest = gesamt;
      const auto imTx = belege.mitTx(tx);
      // The last invoice paid, as read under its lock before its payment:
      // a surplus beyond all chosen documents is booked on it.
      std::optional<betriebe::Document> letzte;
      double letzteOffen = 0;
      // A line of exactly what the chosen invoices ask within their
      // cash-discount terms pays each its amount less the discount, which
      // its payment then settles; any other amount is spread over the
      // open amounts in order.
      bool mitSkonto = false;
      if (art == "outgoing_invoice") {
        double summeOffen = 0, summeMit = 0;
        for (int64_t id : ziele) {
          const betriebe::Document d = imTx.Get(id);
          summeOffen = cent(summeOffen + offenerBetrag(d, finance::AusgangStand(tx, id).Offen));
          summeMit = cent(summeMit + betriebe::ZahlbetragAm(d, datum));
        }
        // Two invoices open at 100.00 and 200.00 that ask 98.00 and 196.00 on this date give
        // 300.00 and 294.00. A line of 294.00 turns the discount on; one of 290.00 does not and
        // pays 100.00 and 190.00. The first comparison keeps the flag off when no document has a
        // discount.
        mitSkonto = summeMit < summeOffen - 0.004 && std::fabs(summeMit - gesamt) < 0.005;
      }
      // The same for booked supplier invoices: each its own discount, as
      // its payment books it when the amount is what the term asks.
      std::map<int64_t, double> eingangMit;
      if (art == "incoming_invoice") {
        double summeOffen = 0, summeMit = 0;
        for (int64_t id : ziele) {
          const betriebe::eingang::IncomingInvoice inv = eingang.GetTx(tx, id, true);
          // Invoices that are not yet booked, or are in a foreign currency, stay out of both sums;
          // the paying loop treats them separately.
          if (inv.Status != "booked" || (!inv.Currency.empty() && inv.Currency != "EUR")) continue;
          const double offen = cent(std::fabs(inv.TotalGross) - inv.PaidAmount);
          if (offen <= 0.004) continue;
          // The discount on the group's base, as the invoice page reads it
          // (under this transaction).
          const auto st = eingang.SkontoTx(tx, inv, datum);
          // A discount counts only if it applies, is at least half a cent and lowers the open
          // amount. Otherwise the invoice asks its full open amount.
          const double mit = st.Applies && st.Gross >= 0.005 && st.Payable < offen ? cent(st.Payable) : offen;
          eingangMit[id] = mit;
          summeOffen = cent(summeOffen + offen);
          summeMit = cent(summeMit + mit);
        }
        mitSkonto = summeMit < summeOffen - 0.004 && std::fabs(summeMit - gesamt) < 0.005;
      }
      for (int64_t id : ziele) {
        // Documents later in the list get no payment once the money is used up, so the number paid
        // can be lower than the number chosen.
        if (rest <= 0.004) break;
        if (verkauf) {
          // What is open, read under the group's lock. A cancelled or
          // written-off invoice takes no money, and one with nothing open
          // leaves no surplus to book: that money is not an overpayment of
          // the others.
          const betriebe::Document d = imTx.Get(id);
          const finance::Belegstand stand = finance::AusgangStand(tx, id);
          try {
            // A document that may take no money ends the whole request: the Conflict becomes an
            // Invalid with a readable text, and payments already made in this transaction are
            // undone.
            finance::ZahlungZulassen(stand);
          } catch (const Conflict& e) {
            throw Invalid(fehlgeschlagenMit("Verknüpfung fehlgeschlagen: ", e.what()));
          }
          const double offen = offenerBetrag(d, stand.Offen);
          if (offen <= 0.004) {
            ohneOffen.push_back(d.DocumentNumber);
            continue;
          }
          // The last document can be paid in part: with 190.00 left and 200.00 open, 190.00 is
          // booked.
          const double betrag = std::min(rest, mitSkonto ? betriebe::ZahlbetragAm(d, datum) : offen);
          betriebe::PaymentResult res;
          // The address of res travels inside meta and its booking ID is read after RecordPayment,
          // so res has to be declared outside the try block.
          const betriebe::PaymentMeta meta = bankImportZahlungsMeta(t, lauf, &res);
          try {
            imTx.RecordPayment(id, datum, betrag, geldkonto, userID, meta);
          } catch (const std::exception& e) {
            throw Invalid(fehlgeschlagenMit("Verknüpfung fehlgeschlagen: ", anzeigeText(e)));
          }
          // The first booking stands for the whole group: it is stored with the line's mark and
          // returned to the browser.
          if (ersteBuchung == 0) ersteBuchung = res.BookingID;
          geschrieben.push_back(res.BookingID);
          rest = cent(rest - betrag);
          ++bezahlt;
          bezahlteBelege.push_back(id);
          // Only outgoing invoices are remembered here. For the other kinds letzte stays empty, so
          // money left over leads to the refusal below.
          if (art == "outgoing_invoice") {
            letzte = d;
            letzteOffen = offen;
          }
          continue;
        }
        const betriebe::eingang::IncomingInvoice inv = eingang.GetTx(tx, id, true);
        // One invoice in a foreign currency stops the whole collective payment; it is not skipped.
        // An empty currency counts as EUR.
        if (!inv.Currency.empty() && inv.Currency != "EUR")
          throw Invalid("Verknüpfung fehlgeschlagen: Rechnung " + inv.InvoiceNumber +
                        ": Fremdwährung – bitte einzeln buchen");
        const double brutto = cent(std::fabs(inv.TotalGross));
        betriebe::eingang::IncomingPaymentMeta meta;
        meta.UserID = userID;
        meta.BankAccountID = lauf.BankAccountID;
        meta.ImportFileName = lauf.FileName;
        meta.ImportedAt = lauf.ImportedAtFull;
        meta.BankImportMatchKey = schluessel;
        meta.Notes = finance::BankImportNotizen(&t, "");
        try {
          // A booked invoice takes a payment of its open amount or of what is left. One not yet
          // booked goes to the branches below, where it is booked and paid in one go.
          if (inv.Status == "booked") {
            const double offen = cent(brutto - inv.PaidAmount);
            if (offen <= 0.004) continue;
            // The amount worked out before the loop is used only when the line matched the
            // discounted total; otherwise the open amount applies.
            const auto mit = eingangMit.find(id);
            const double betrag = std::min(mitSkonto && mit != eingangMit.end() ? mit->second : offen, rest);
            meta.DescriptionSuffix = std::string(" (") + (t.IstPaypal() ? "PayPal" : "Bank-Import") + ", Sammelzahlung)";
            const auto res = eingang.RecordPaymentBankImportTx(tx, id, datum, geldkonto, betrag, meta);
            if (ersteBuchung == 0) ersteBuchung = res.BookingID;
            geschrieben.push_back(res.BookingID);
            rest = cent(rest - betrag);
          } else if (const double faellig = cent(eingang.FaelligkeitTx(tx, inv).LautBeleg); faellig > rest + 0.005) {
            // Such an invoice is paid in full or not at all: with 50.00 left, one due at 80.00 is
            // noted and skipped, and the loop goes on to the next, which may still fit.
            uebersprungen.push_back(trim(inv.InvoiceNumber).empty() ? "#" + std::to_string(id) : inv.InvoiceNumber);
            continue;
          } else {
            meta.DescriptionSuffix = bankImportBuchungszusatz(&t);
            const int64_t b = eingang.BookAndPayBankImportTx(tx, id, datum, geldkonto, meta);
            if (ersteBuchung == 0) ersteBuchung = b;
            // Booking and payment of the invoice: every row it wrote counts.
            const auto neu = bankImportGeschriebeneBuchungen(tx, schluessel, b);
            geschrieben.insert(geschrieben.end(), neu.begin(), neu.end());
            // The due amount was declared in the condition of the "else if" and is still in scope
            // in this branch.
            rest = cent(rest - faellig);
          }
        } catch (const Invalid&) {
          // Refusals raised as Invalid already carry their text and pass unchanged; other errors
          // get the prefix added below.
          throw;
        } catch (const std::exception& e) {
          throw Invalid(fehlgeschlagenMit("Verknüpfung fehlgeschlagen: ", anzeigeText(e)));
        }
        ++bezahlt;
      }
      if (bezahlt == 0) throw Invalid("Keiner der gewählten Belege hatte noch einen offenen Betrag.");
      // The surplus is booked only if the locked figures confirm the plan: same last invoice, same
      // open cents, same rest. If another payment lowers the 40.00 of the example to 30.00 in the
      // meantime, 20.00 is left instead of 10.00 and the code falls through to the refusal.
      if (rest > 0.004 && ohneOffen.empty() && letzte && planBeleg && planBeleg->ID == letzte->ID &&
          plan.Mehrbetrag >= 0.005 &&
          std::fabs(rest - plan.Mehrbetrag) < 0.01 && std::round(letzteOffen * 100) == std::round(planOffen * 100)) {
        try {
          const auto mehr = ueberzahlungBuchenTx(s, tx, plan, *letzte, t, lauf, geldkonto, datum, userID);
          geschrieben.insert(geschrieben.end(), mehr.begin(), mehr.end());
        } catch (const std::exception& e) {
          // Raw errors travel on unchanged, so that the handler can tell them from a refusal meant
          // for the user.
          if (errorIsRaw(std::current_exception())) throw;
          throw Invalid(fehlgeschlagenMit("Verknüpfung fehlgeschlagen: ", anzeigeText(e)));
        }
        hinweis = ueberzahlungsHinweis(plan, *letzte);
        rest = 0;
      }
      // Payments have already been written at this point; throwing out of the transaction is what
      // makes the message's "nothing was booked" true.
      if (rest > 0.004) {
        std::string text = "Die gewählten Belege decken nur " + deBetrag(cent(gesamt - rest)) +
                           " € der Kontobewegung über " + deBetrag(gesamt) + " € ab. Der Rest von " + deBetrag(rest) +
                           " € wäre nicht gebucht – bitte weitere Belege wählen oder die Bewegung einzeln buchen. Es "
                           "wurde nichts gebucht.";
        if (!uebersprungen.empty()) {
          text += " Übersprungen (Betrag größer als der Rest der Bewegung): ";
          for (size_t i = 0; i < uebersprungen.size(); ++i) text += (i ? ", " : "") + uebersprungen[i];
          text += ".";
        }
        if (!ohneOffen.empty()) text += " Ohne offenen Betrag: " + join(ohneOffen, ", ") + ".";
        throw Invalid(text);
      }
      try {
        // All payments of the request together must move the bank by the line.
        finance::MarkiereBewegungGebucht(tx, t.ID, bezahlt == 1 ? "manual_link" : "manual_link_multi", ersteBuchung,
                                         geschrieben);
      } catch (const std::exception&) {
        rethrowWrapped("Verknüpfung fehlgeschlagen");
      }
    });
  });
  ergebnis.Bezahlt = bezahlt;
  ergebnis.Uebersprungen = uebersprungen;
  ergebnis.Hinweis = hinweis;
  return ergebnis;
}

void handleBankImportLinkMultiple(Server& s, httpd::Request& r, httpd::Response& w) {
  // Declared first and therefore destroyed last, after the booking and the answer, on every return
  // path.
  const ShopRueckmeldungAmEnde anstoss{s};
  const bool json = !r.formValue("_ajax").empty() || skriptAnfrage(r);
  if (!formularPruefen(s, w, r)) return;
  if (!bankLaufDesFormulars(s, r, w)) return;
  const int64_t laufID = formGanzzahl(r.formValue("import_id"));
  std::string ziel = trim(r.formValue("return_to"));
  // A return address is used only if it is local. Without one, import_id 12 leads to
  // "/finance/bank-import/12"; a rejected address leads to the plain list.
  if (!httpd::istLokalesZiel(ziel))
    ziel = trim(r.formValue("return_to")).empty() && laufID >= 1 ? "/finance/bank-import/" + std::to_string(laufID)
                                                                   : "/finance/bank-import";
  int64_t ersteBuchung = 0;
  // The lambda holds ersteBuchung by reference, so the value set after a successful booking
  // appears in the JSON answer; a refusal reports 0.
  auto antwort = [&](bool ok, const std::string& text) {
    if (json) {
      boost::json::object o{{"ok", ok}, {"message", text}, {"booking_id", ok ? ersteBuchung : 0}};
      w.header().set("Content-Type", "application/json");
      w.write(boost::json::serialize(o));
      return;
    }
    weiterMitMeldung(w, r, ziel, ok ? "success" : "error", text);
  };

  std::string art = trim(r.formValue("doc_kind"));
  if (art.empty()) art = "outgoing_invoice";
  if (art != "outgoing_invoice" && art != "incoming_invoice" && art != "self_billing")
    return antwort(false, "Ungültige Belegart.");
  // Duplicates and IDs below 1 are dropped while the chosen order is kept: "7", "7", "3" becomes
  // 7, 3. The single field "target_id" is read only when this list stays empty.
  std::vector<int64_t> ziele;
  if (auto it = r.postForm.find("target_ids[]"); it != r.postForm.end())
    for (const auto& v : it->second)
      if (const int64_t id = formGanzzahl(v); id >= 1 && std::find(ziele.begin(), ziele.end(), id) == ziele.end())
        ziele.push_back(id);
  if (ziele.empty())
    if (const int64_t id = formGanzzahl(r.formValue("target_id")); id >= 1) ziele.push_back(id);
  if (ziele.empty()) return antwort(false, "Bitte mindestens einen Beleg aus der Suche auswählen.");

  finance::BankImportTransaction t;
  finance::BankImport lauf;
  try {
    t = s.BankImports->GetTransaction(formGanzzahl(r.formValue("tx_id")));
  } catch (const std::exception&) {
    return antwort(false, "Transaktion nicht gefunden.");
  }
  try {
    lauf = s.BankImports->GetImport(t.ImportID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Sammelzahlung: Importlauf laden: ") + e.what());
    return antwort(false, "interner Fehler");
  }
  SammelErgebnis erg;
  try {
    erg = sammelzahlungBuchen(s, r, t, lauf, art, ziele);
  } catch (const std::exception& e) {
    // Raw errors are answered with a general text and their details go to the log; other errors
    // are refusals whose own text the user may read.
    if (errorIsRaw(std::current_exception())) {
      if (!json) return fehlerAntwort(s, w, r, "Sammelzahlung");
      log::line(log::kFehler, std::string("Sammelzahlung: ") + e.what());
      return httpd::writeJSON(w, 500, boost::json::object{{"ok", false},
                                                          {"message", "Interner Fehler bei „Sammelzahlung“. Die "
                                                                      "Einzelheiten stehen im Protokoll."}});
    }
    ersteBuchung = 0;
    return antwort(false, anzeigeText(e));
  }
  ersteBuchung = erg.ErsteBuchung;
  const int64_t bezahlt = erg.Bezahlt;
  const auto& uebersprungen = erg.Uebersprungen;
  const std::string& hinweis = erg.Hinweis;
  protokollieren(s, r, "link_multiple", "bank_import_transaction", std::to_string(t.ID));
  std::string text = bezahlt > 1 ? "Position wurde mit " + std::to_string(bezahlt) + " Belegen verknüpft und verbucht."
                                 : "Position wurde mit dem gewählten Beleg verknüpft und verbucht.";
  // A successful booking can still have skipped invoices, namely when later documents used up the
  // money.
  if (!uebersprungen.empty()) {
    text += " Übersprungen (Restbetrag reicht für die vollständige Buchung nicht aus): ";
    for (size_t i = 0; i < uebersprungen.size(); ++i) text += (i ? ", " : "") + uebersprungen[i];
    text += ".";
  }
  if (!hinweis.empty()) text += " " + hinweis;
  antwort(true, text);
}

}  // namespace kh::web

/*
 * Handles what happens to a received invoice after booking: recording a payment, cancelling, and
 * earmarking a SEPA transfer. Each handler takes the id from the path, checks the form, lets the
 * repository do the work and redirects to the invoice on success. A payment can settle further
 * invoices in the same transaction, and its audit entries are written after the commit. Refusals
 * meant for the user are shown with their own text, raw errors get the general error answer.
 */
#include <boost/json.hpp>
#include <cmath>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/eingang/eingang.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "schema/spalten.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/eingang/incoming.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {
namespace ein = betriebe::eingang;
}  // namespace

// Puts together the message for a recorded payment: the outcome first, then an overpayment if
// there is one, then the number of linked invoices settled along with it.
std::string eingangZahlungsText(const betriebe::eingang::IncomingPaymentResult& res, bool mitSkonto, int verknuepft) {
  std::string text;
  if (res.FullyPaid)
    text = mitSkonto ? "Zahlung mit Skontoabzug gebucht – die Eingangsrechnung ist vollständig bezahlt."
                     : "Zahlung gebucht – die Eingangsrechnung ist vollständig bezahlt.";
  else
    text = "Teilzahlung gebucht. Noch offen: " + fmtde::Money(res.OpenAfter) + ".";
  // Half a cent of tolerance keeps rounding residue of the double out of the text: -0.004 adds
  // nothing, -5.00 reports 5.00 overpaid.
  if (res.OpenAfter < -0.005)
    text += " Überzahlt um " + fmtde::Money(-res.OpenAfter) + " – der Mehrbetrag steht beim Lieferanten offen.";
  if (verknuepft > 0)
    text += " " + std::to_string(verknuepft) + (verknuepft == 1 ? " weitere Rechnung" : " weitere Rechnungen") +
            " desselben Kreditors " + (verknuepft == 1 ? "wurde" : "wurden") + " ebenfalls als bezahlt ausgeglichen.";
  return text;
}

// Cuts an IBAN down for the audit entry, so the full number is not written there: "DE12 3456 7890"
// becomes "DE12…". Four characters or fewer come back whole and without the ellipsis.
std::string eingangIBANKurz(const std::string& iban) {
  std::string t;
  for (char c : trim(iban))
    if (c != ' ') t += c;
  return t.size() > 4 ? t.substr(0, 4) + "…" : t;
}

// Parses the form before any transaction starts, so a malformed date or amount is refused without
// touching the database.
void handleIncomingPayment(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  const int64_t konto = formGanzzahl(ersterWert(r.form, "payment_account_id"));
  std::string datum;
  const std::string betragText = trim(ersterWert(r.form, "amount"));
  // Stays empty when no amount was typed, and the repository is then called without one. That
  // differs from a typed zero, which is parsed like any other amount.
  std::optional<double> betrag;
  try {
    datum = fmtde::formDatum(ersterWert(r.form, "payment_date"), "Zahlungsdatum");
    // in the cents the invoice keeps as paid: "1,505" is refused, not
    // rounded to a payment of 1,51
    if (!betragText.empty()) betrag = schema::FormBetrag(betragText, "incoming_invoices", "paid_amount", "Betrag");
  } catch (const Invalid& e) {
    return renderIncomingError(s, w, r, e.what());
  }
  const bool mitSkonto = ersterWert(r.form, "skonto") == "1";
  const std::vector<int64_t> verknuepft = parseFormIntList(&r, "linked_invoice_ids");
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  // Both results live outside the lambda because the audit entries and the message need them after
  // the commit.
  ein::IncomingPaymentResult res;
  std::vector<std::pair<int64_t, ein::IncomingPaymentResult>> weitere;
  // The invoice and every linked one are settled in one transaction: one
  // refusal leaves all of them as they were and names the invoice.
  try {
    db::mitWiederholung([&] {
      // The block can run more than once. Without this, linked invoices of an abandoned attempt
      // would be logged and counted again; the transaction is opened inside for the same reason.
      weitere.clear();
      auto tx = s.DB.begin();
      ein::IncomingPaymentMeta meta;
      meta.UserID = uid;
      meta.DescriptionSuffix = " (manuell)";
      // The confirmation covers the main invoice; the linked ones below are paid without this flag
      // being set.
      meta.UeberzahlungBestaetigt = postFormTruthy(r, "confirm_overpayment");
      res = repo.RecordPaymentTx(tx, *id, datum, konto, mitSkonto, betrag, meta);
      if (!verknuepft.empty()) {
        // Read through the same transaction, so it sees the payment just recorded.
        const ein::IncomingInvoice erste = repo.GetTx(tx, *id, false);
        // An invoice without a number is referred to by its id, such as "#17".
        const std::string bezug = trim(erste.InvoiceNumber).empty() ? "#" + std::to_string(erste.ID) : trim(erste.InvoiceNumber);
        // The ids come from the form, so each is held against the invoices that may really be
        // linked to this one.
        std::set<int64_t> erlaubt;
        for (const auto& v : eingangVerknuepfbar(tx, erste)) erlaubt.insert(v.ID);
        for (int64_t vid : verknuepft) {
          // Throwing here leaves the block before the commit, so the payment of the main invoice
          // is dropped as well.
          if (!erlaubt.count(vid))
            throw Invalid("Rechnung #" + std::to_string(vid) +
                          " kann nicht mit dieser Zahlung ausgeglichen werden (bereits bezahlt, nicht gebucht oder "
                          "nicht vom selben Kreditor) – es wurde nichts gebucht.");
          ein::IncomingPaymentMeta m;
          m.UserID = uid;
          m.DescriptionSuffix = " (Sammelzahlung mit Rechnung " + bezug + ")";
          try {
            // Linked invoices go in without discount and without an amount, whatever was entered
            // for the main one; date and account are shared.
            weitere.emplace_back(vid, repo.RecordPaymentTx(tx, vid, datum, konto, false, std::nullopt, m));
          } catch (const std::exception& e) {
            // Raw errors pass on unchanged, so the retry and the outer handler see the original.
            // Others gain the number of the invoice that caused them.
            if (errorIsRaw(std::current_exception())) throw;
            throw Invalid("Rechnung #" + std::to_string(vid) + ": " + anzeigeText(e) + " – es wurde nichts gebucht.");
          }
        }
      }
      // The last step, reached once every invoice has been accepted.
      tx.commit();
    });
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Zahlung buchen");
    return renderIncomingError(s, w, r, anzeigeText(e));
  }
  const std::string name = u ? u->DisplayName : "";
  boost::json::value neu = boost::json::object{{"amount", res.Amount}, {"booking_id", res.BookingID}};
  // Written after the commit, so a payment that was rolled back leaves no entry.
  audit::LogValues(s.DB, uid, name, "payment_manual", "incoming_invoice", std::to_string(*id), &r, nullptr, &neu);
  for (const auto& [vid, vres] : weitere) {
    // The entry of a linked invoice points back to the one the payment was made for.
    boost::json::value v = boost::json::object{{"linked_to_invoice_id", *id}};
    audit::LogValues(s.DB, uid, name, "payment_manual_linked", "incoming_invoice", std::to_string(vid), &r, nullptr, &v);
  }
  flash::Set(w, r, "success", eingangZahlungsText(res, mitSkonto, int(weitere.size())));
  httpd::redirect(w, r, "/betriebe/incoming/" + std::to_string(*id), 303);
}

void handleIncomingCancel(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  try {
    // The reason is handed on as typed; a refusal by the repository comes back as an exception and
    // is shown on the error page.
    repo.Cancel(*id, u ? u->ID : 0, ersterWert(r.form, "cancel_reason"));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung stornieren");
    return renderIncomingError(s, w, r, anzeigeText(e));
  }
  // Reached after a successful cancellation only, as both error paths return.
  protokollieren(s, r, "cancel", "incoming_invoice", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/incoming/" + std::to_string(*id), 303);
}

// Earmarks a transfer for the later SEPA export; the invoice is not recorded as paid here.
void handleIncomingSepaTransfer(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  ein::IncomingInvoice inv;
  try {
    // Loaded up front to tell a missing invoice from a refused transfer, and because the audit
    // entry needs the supplier's IBAN.
    inv = repo.Get(*id);
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung laden");
    flash::Set(w, r, "error", "Eingangsrechnung nicht gefunden.");
    httpd::redirect(w, r, "/betriebe/incoming", 303);
    return;
  }
  const std::string seite = "/betriebe/incoming/" + std::to_string(*id);
  ein::IncomingSepaTransferResult res;
  try {
    res = repo.CreateSepaTransfer(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "SEPA-Überweisung vormerken");
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, seite, 303);
    return;
  }
  // Nothing was earmarked in this case, so it returns before the audit entry.
  if (res.AlreadyPaid) {
    flash::Set(w, r, "info", "Die Rechnung ist bereits vollständig bezahlt – keine Überweisung nötig.");
    httpd::redirect(w, r, seite, 303);
    return;
  }
  const auth::User* u = userFromContext(r);
  boost::json::value neu = boost::json::object{{"amount", res.Amount}, {"iban", eingangIBANKurz(inv.VendorIBAN)}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "incoming_sepa_transfer", "incoming_invoice",
                   std::to_string(*id), &r, nullptr, &neu);
  std::string text = "SEPA-Überweisung über " + fmtde::Money(res.Amount);
  // Below half a cent the discount is not mentioned. With one, the text names the deduction and,
  // if there is a deadline, the day after which the full amount is due.
  if (res.SkontoAbzug >= 0.005) {
    text += " (nach Abzug von " + fmtde::Money(res.SkontoAbzug) + " Skonto";
    if (!res.SkontoFrist.empty())
      text += " – bitte bis " + fmtde::formatDateDE(res.SkontoFrist) +
              " ausführen; danach wird beim Export der volle Betrag überwiesen";
    text += ")";
  }
  // Without an account holder the text falls back to a general word for the supplier.
  text += " an " + (res.Holder.empty() ? std::string("den Lieferanten") : res.Holder) +
          " vorgemerkt. Sie erscheint im systemweiten SEPA-Export unter „Überweisungen“.";
  flash::Set(w, r, "success", text);
  httpd::redirect(w, r, seite, 303);
}

}  // namespace kh::web

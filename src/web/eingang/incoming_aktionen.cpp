/*
 * Carries out the actions on one incoming invoice: saving, booking, deleting, approving,
 * correcting, linking and splitting it, and handing out its files, its text and exchange rates. A
 * posting handler typically takes the id from the path, checks form and token, calls the
 * repository, then writes the audit entry and redirects with 303. Form values may be read only
 * after the form check, which also parses them. Failures split on errorIsRaw: raw ones go to
 * fehlerAntwort or the log, the others are refusals worded for the user. handleIncomingSave and
 * handleIncomingBook both end in buchenUndWeiterleiten, where the booking stands even if a later
 * step fails.
 */
#include <boost/json.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <tuple>

#include "audit/audit.h"
#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/eingang/eingang_bezuege.h"
#include "finance/kontenlisten.h"
#include "betriebe/eingang/wechselkurse.h"
#include "betriebe/erkennung/ocr.h"
#include "common/log.h"
#include "common/strings.h"
#include "finance/anlagen/anlagen.h"
#include "finance/belege.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "projects/projects.h"
#include "uploadpath/uploadpath.h"
#include "web/anfrage.h"
#include "web/zahlfelder.h"
#include "web/betrieb_zugriff.h"
#include "web/buchhaltung/buchung_ansicht.h"
#include "web/eingang/incoming.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

namespace ein = betriebe::eingang;
namespace fs = std::filesystem;

std::string eingangSeite(int64_t id) { return "/betriebe/incoming/" + std::to_string(id); }

// The invoice of the path, loaded for an action; answers 404 (bad id or no
// invoice) or 403 (foreign business) itself and returns nullopt then.
std::optional<ein::IncomingInvoice> eingangAusPfad(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  try {
    auto inv = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Get(*id);
    // The business is known only from the loaded invoice, so the access check has to follow the
    // read. Callers get an invoice only when both succeeded.
    if (!requireBetriebAccess(s, r, inv.BetriebID)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
      return std::nullopt;
    }
    return inv;
  } catch (const std::exception& e) {
    // These two exception types mean that there is no such invoice and give a 404; anything else
    // is a failure of the read itself.
    if (dynamic_cast<const NotFound*>(&e) || dynamic_cast<const db::NoRows*>(&e)) {
      nichtGefunden(w);
    } else {
      fehlerAntwort(s, w, r, "Eingangsrechnung laden");
    }
    return std::nullopt;
  }
}

// A number of the invoice form through the shared readers, by the rule of
// the column it is stored in (the VAT amounts per rate in the invoice's VAT
// rows); the first refusal is kept in `z`.
double eingangDezimal(const httpd::Request& r, std::string_view feld, Zahlleser& z, std::string_view label,
                      bool prozent = false) {
  const std::string t = ersterWert(r.form, feld);
  if (prozent) return z.prozent(t, label);
  // These three form names are checked against the tax table's column. For every other amount the
  // form name doubles as the column name in incoming_invoices, so a new amount field must be named
  // like its column.
  if (feld == "tax_19" || feld == "tax_7" || feld == "tax_other")
    return z.betrag(t, "incoming_invoice_taxes", "tax_amount", label);
  return z.betrag(t, "incoming_invoices", feld, label);
}

// Tells a field that was sent empty from one that was not sent at all, which the value alone does
// not show. handleIncomingSave passes the difference on in the Has… members of its input.
bool eingangGesendet(const httpd::Request& r, const std::string& feld) { return r.form.find(feld) != r.form.end(); }

}  // namespace

// Loads the invoice afresh, so a booking id written by Book just before is seen. True also covers
// the case that there was nothing to attach, for want of a booking or a file. Exceptions from the
// work end here, so callers can carry on with their next step.
bool eingangBelegAnhaengen(Server& s, int64_t id, int64_t userID, const std::string& art) {
  try {
    const ein::IncomingInvoice inv = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Get(id);
    std::string datei;
    // The PDF takes precedence; the XML file is attached only when no PDF path is stored.
    if (inv.PdfPath && !trim(*inv.PdfPath).empty())
      datei = *inv.PdfPath;
    else if (!trim(inv.XMLPath).empty())
      datei = inv.XMLPath;
    if (inv.MainDBBookingID && *inv.MainDBBookingID > 0 && !datei.empty()) {
      // A blank number or supplier shows as "?", so an invoice R-17 without a supplier name gives
      // "Eingangsrechnung R-17 – ?".
      const std::string titel = art + " " + (trim(inv.InvoiceNumber).empty() ? "?" : inv.InvoiceNumber) + " – " +
                                (trim(inv.VendorName).empty() ? "?" : inv.VendorName);
      finance::ReceiptRepository(s.DB, s.UploadsDir)
          .AttachExistingFile(*inv.MainDBBookingID, datei, belegDateiTyp(datei), titel, userID);
    }
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Beleg zu " + art + " " + std::to_string(id) + " konnte nicht angehängt werden: " + e.what());
    return false;
  }
}

namespace {

// An invoice that names a project and has no project entry yet becomes a
// cost entry of that project. A project of another business is refused:
// the project field comes from the form, and a cost must not land in a
// business the invoice does not belong to.
bool projektKostenUebernehmen(Server& s, int64_t id, int64_t userID) {
  try {
    auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
    const ein::IncomingInvoice inv = repo.Get(id);
    // Nothing to do counts as success. The check of ProjectEntryID also keeps a repeated call from
    // entering the same cost a second time.
    if (!inv.ProjectID || *inv.ProjectID <= 0 || (inv.ProjectEntryID && *inv.ProjectEntryID > 0)) return true;
    projects::Repository projekte(s.DB);
    const projects::Project p = projekte.Get(*inv.ProjectID);
    // A project without a business of its own (null or 0) is open to every invoice. The exception
    // does not leave the function: the catch below logs it and returns false.
    if (p.BetriebID && *p.BetriebID > 0 && *p.BetriebID != inv.BetriebID)
      throw Refused("Projekt " + p.ProjectNumber + " gehört zu einem anderen Betrieb");
    std::string titel = "Eingangsrechnung " + inv.InvoiceNumber;
    if (!trim(inv.VendorName).empty()) titel += " – " + inv.VendorName;
    // The rate is derived from the totals and rounded to two decimals: net 33.33 and tax 6.33 give
    // 18.9919 and so 18.99. Both totals are in the invoice's currency, so no conversion is needed
    // for the ratio. A net of zero or below cannot yield a rate and falls back to 19.
    const double satz = inv.TotalNet > 0 ? std::round(inv.TotalTax / inv.TotalNet * 100 * 100) / 100 : 19;
    // The project counts in euro, as the ledger booked the invoice.
    const auto netto = ein::InEuro(inv, inv.TotalNet);
    // Stops before an entry is created; otherwise an amount in foreign currency would be counted
    // as euro.
    if (!netto) throw Error("kein Umrechnungskurs für die Fremdwährungsrechnung hinterlegt");
    const int64_t eintrag =
        projekte.CreateExpenseEntryFromIncomingInvoice(p.ID, titel, inv.InvoiceDate, userID, *netto, satz);
    // The new entry's id exists only after the creation. Storing it on the invoice is what makes
    // the check at the top skip this invoice next time.
    repo.SetProjectEntryID(id, eintrag);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Projektkosten zur Eingangsrechnung " + std::to_string(id) + ": " + e.what());
    return false;
  }
}

}  // namespace

// Works in two halves. Until Book has returned, an exception ends the request with an error
// answer; after that, the steps for files, asset drafts and project costs report their failures
// into fehlgeschlagen, because the booking is already made. Without a user in the request, 0 is
// passed as the user id.
void buchenUndWeiterleiten(Server& s, httpd::Response& w, httpd::Request& r, int64_t id) {
  const auth::User* u = userFromContext(r);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  std::optional<std::map<int64_t, int64_t>> kontenBuchungen;
  // Credit notes that wait for this invoice are booked with it; their
  // files belong to their own bookings.
  std::vector<int64_t> gutschriften;
  try {
    // The waiting credit notes are noted before Book runs, because their status tells them apart
    // only until then. Afterwards a credit note booked now would look like one booked earlier,
    // whose file must not be attached again.
    for (const auto& g : repo.CreditNotesFor(id))
      if (g.TotalGross < 0 && (g.Status == "new" || g.Status == "checked")) gutschriften.push_back(g.ID);
    kontenBuchungen = repo.Book(id, u ? u->ID : 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung buchen");
    return renderIncomingError(s, w, r, anzeigeText(e));
  }
  protokollieren(s, r, "book", "incoming_invoice", std::to_string(id));
  // The booking stands; a follow-up step that fails is named to the user.
  std::vector<std::string> fehlgeschlagen;
  if (!eingangBelegAnhaengen(s, id, u ? u->ID : 0, "Eingangsrechnung")) fehlgeschlagen.push_back("Beleg an die Buchung anhängen");
  // Read again: only those booked with it now.
  for (const auto& g : repo.CreditNotesFor(id))
    if (std::count(gutschriften.begin(), gutschriften.end(), g.ID) && g.Status != "new" && g.Status != "checked" &&
        !eingangBelegAnhaengen(s, g.ID, u ? u->ID : 0, "Eingangsrechnung"))
      fehlgeschlagen.push_back("Beleg der Gutschrift " + g.InvoiceNumber + " an ihre Buchung anhängen");
  // Asset drafts for positions on depreciable accounts of a split booking.
  std::string anlagenHinweis;
  // Runs only when Book returned a map of accounts to bookings; without one there is nothing to
  // link asset drafts to.
  if (kontenBuchungen) {
    try {
      anlagenHinweis = finance::CreateAssetDraftsForInvoice(s.DB, id, *kontenBuchungen);
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Anlagenentwürfe zur Eingangsrechnung " + std::to_string(id) + ": " + e.what());
      fehlgeschlagen.push_back("Anlagen als Entwurf anlegen");
    }
  }
  if (!projektKostenUebernehmen(s, id, u ? u->ID : 0)) fehlgeschlagen.push_back("Kosten ins Projekt übernehmen");
  // Failed steps make the flash a warning that lists them; an asset hint alone makes it an info.
  // If neither exists, no flash is set and only the redirect follows. The hint is appended without
  // a separator, so it has to bring its own leading blank.
  if (!fehlgeschlagen.empty())
    flash::Set(w, r, "warning",
               "Rechnung gebucht." + anlagenHinweis + " Nicht erledigt: " + join(fehlgeschlagen, ", ") +
                   " – bitte von Hand nachholen.");
  else if (!anlagenHinweis.empty())
    flash::Set(w, r, "info", "Rechnung gebucht." + anlagenHinweis);
  httpd::redirect(w, r, eingangSeite(id), 303);
}

// Books an invoice as it is stored, after taking over only the payment date and the payment
// account from the form. The full edit form goes through handleIncomingSave instead.
void handleIncomingBook(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  try {
    // Stored before the booking because Book receives only the invoice id and the user, not these
    // two values. A negative account id becomes 0. If this call fails, the handler answers and
    // nothing is booked.
    ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir)
        .SetBookingPayment(*id, trim(ersterWert(r.form, "payment_date")),
                           std::max<int64_t>(0, formGanzzahl(ersterWert(r.form, "payment_account_id"))));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung buchen");
    return renderIncomingError(s, w, r, anzeigeText(e));
  }
  buchenUndWeiterleiten(s, w, r, *id);
}

// Goes through fixed stages: column rules, reading the fields into one input, checks that need the
// database, a single Save, the audit entry and, on request, the booking. All checks stand before
// Save, so a refused form never reaches it.
void handleIncomingSave(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  const auto& f = r.form;
  auto text = [&](std::string_view k) { return ersterWert(f, k); };
  auto zahl = [&](std::string_view k) { return formGanzzahl(ersterWert(f, k)); };
  const std::string seite = eingangSeite(*id);
  // Every number, day, choice and reference by the rule of its column
  // first, named as the page labels it: an account, cost centre or contact
  // that is not there is named, not stored as none.
  try {
    regelnPruefen(r, "incoming_invoices", "betriebe_incoming_view", {}, &s);
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", e.what());
    return httpd::redirect(w, r, seite, 303);
  }
  const auto labels = seitenLabels("betriebe_incoming_view", r.path);
  // Finds the label the page uses for a field, so that messages name it as the user sees it;
  // `sonst` is used when the page has no label for it.
  auto lab = [&](std::string_view feld, const char* sonst) -> std::string {
    const auto l = labels.find(feld);
    return l == labels.end() ? std::string(sonst) : l->second;
  };
  ein::IncomingInvoiceSaveInput in;
  // Collects refusals across all the reads below, so the fields can be read straight through and
  // z.fehler() is asked once at the end. The days are first copied as plain text and later
  // replaced by what z.datum makes of them.
  Zahlleser z;
  in.InvoiceNumber = text("invoice_number");
  in.InvoiceDate = text("invoice_date");
  in.ServiceDate = text("service_date");
  in.DeliveryDate = text("delivery_date");
  in.ServicePeriodStart = text("service_period_start");
  in.ServicePeriodEnd = text("service_period_end");
  in.DueDate = text("due_date");
  in.PaymentDate = text("payment_date");
  in.SkontoPct = eingangDezimal(r, "skonto_pct", z, lab("skonto_pct", "Skonto %"), true);
  in.SkontoDays = zahl("skonto_days");
  in.SkontoDate = text("skonto_date");
  in.ReverseChargeMode = text("reverse_charge_mode");
  in.ReverseChargeRate = eingangDezimal(r, "reverse_charge_rate", z, lab("reverse_charge_rate", "Steuersatz (§ 13b)"), true);
  in.HasReverseCharge = eingangGesendet(r, "reverse_charge_mode");
  in.VendorName = text("vendor_name");
  in.ContactID = zahl("contact_id");
  in.VendorVatID = text("vendor_vat_id");
  in.VendorIBAN = text("vendor_iban");
  in.VendorBIC = text("vendor_bic");
  in.PaymentMethod = text("payment_method");
  in.HasPaymentMethod = eingangGesendet(r, "payment_method");
  in.Reference = text("reference");
  in.TotalNet = eingangDezimal(r, "total_net", z, lab("total_net", "Netto"));
  in.TotalTax = eingangDezimal(r, "total_tax", z, lab("total_tax", "Steuer"));
  in.TotalGross = eingangDezimal(r, "total_gross", z, lab("total_gross", "Brutto"));
  // This one flag, taken from tax_19, speaks for the four tax fields that follow. A page that
  // sends any of them must therefore send tax_19 as well.
  in.HasTaxFields = eingangGesendet(r, "tax_19");
  in.Tax19 = eingangDezimal(r, "tax_19", z, lab("tax_19", "USt 19 %"));
  in.Tax7 = eingangDezimal(r, "tax_7", z, lab("tax_7", "USt 7 %"));
  in.OtherTaxRate = eingangDezimal(r, "tax_other_rate", z, lab("tax_other_rate", "weiterer Steuersatz"), true);
  in.OtherTax = eingangDezimal(r, "tax_other", z, lab("tax_other", "weitere USt"));
  // The days of the invoice are calendar days.
  for (auto [datum, feld, label] :
       {std::tuple{&in.InvoiceDate, "invoice_date", "Rechnungsdatum"}, {&in.ServiceDate, "service_date", "Leistungsdatum"},
        {&in.DeliveryDate, "delivery_date", "Lieferdatum"},
        {&in.ServicePeriodStart, "service_period_start", "Leistungszeitraum von"},
        {&in.ServicePeriodEnd, "service_period_end", "Leistungszeitraum bis"}, {&in.DueDate, "due_date", "Fälligkeit"},
        {&in.PaymentDate, "payment_date", "Zahlungsdatum"}, {&in.SkontoDate, "skonto_date", "Skonto bis"}})
    *datum = z.datum(*datum, lab(feld, label));
  in.Currency = text("currency");
  in.Notes = text("notes");
  in.ExpenseAccountID = zahl("main_db_expense_account_id");
  in.HasExpenseAccount = eingangGesendet(r, "main_db_expense_account_id");
  in.CostCenterID = zahl("main_db_cost_center_id");
  in.HasCostCenter = eingangGesendet(r, "main_db_cost_center_id");
  in.PaymentAccountID = zahl("main_db_payment_account_id");
  in.HasPaymentAccount = eingangGesendet(r, "main_db_payment_account_id");
  in.ProjectID = zahl("project_id");
  in.HasProject = eingangGesendet(r, "project_id");
  // Any non-empty text switches this on, "0" included; only an empty or absent field leaves it
  // off.
  in.CreditNoteMode = !text("is_credit_note_mode").empty();
  in.HasCancelsInvoice = eingangGesendet(r, "cancels_invoice_id");
  in.CancelsInvoiceID = zahl("cancels_invoice_id");
  in.HasExchangeRate = eingangGesendet(r, "exchange_rate");
  // The rate texts are handed on as typed; unlike the amounts above they do not pass through z.
  in.ExchangeRateText = text("exchange_rate");
  in.ExchangeRateDate = text("exchange_rate_date");
  in.ECBRateText = text("exchange_rate_ecb_value");
  // A refused number or day is reported first; the length check runs only when there is none. One
  // message at a time reaches the user, and nothing has been saved yet.
  if (auto m = z.fehler().empty() ? laengenFehler(f, "betriebe_incoming_view") : z.fehler(); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, seite, 303);
  }
  // The way of payment is one the page offers for the invoice (or none).
  if (in.HasPaymentMethod && !trim(in.PaymentMethod).empty()) {
    std::vector<std::string> wege;
    try {
      for (const auto& weg : eingangZahlungsweisen(s.DB, ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Get(*id)))
        wege.push_back(weg.Key);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Zahlungsarten der Eingangsrechnung lesen");
    }
    // The comparison uses the trimmed text, as eingangZahlungsweisen trims the invoice's stored
    // key before adding it to its list. An inactive method already stored on the invoice therefore
    // passes, while another inactive one is refused.
    if (std::find(wege.begin(), wege.end(), trim(in.PaymentMethod)) == wege.end()) {
      flash::Set(w, r, "error",
                 "„" + lab("payment_method", "Zahlungsart") + "“: «" + in.PaymentMethod +
                     "» ist keine der Zahlungsarten des Betriebs.");
      return httpd::redirect(w, r, seite, 303);
    }
  }
  // A credit note may only name an invoice of a business the user may see.
  if (in.HasCancelsInvoice && in.CancelsInvoiceID > 0 &&
      !datensatzBetriebErlaubt(s, r, "incoming", std::to_string(in.CancelsInvoiceID))) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  if (in.HasExpenseAccount && in.ExpenseAccountID > 0) {
    try {
      const bool passend = finance::IstAufwandsOderAnlagekonto(s.DB, in.ExpenseAccountID);
      const auto alt = betriebe::eingang::AufwandskontoDerEingangsrechnung(s.DB, *id);
      // An unsuitable account is refused only when it is new to the invoice. If unsuitable account
      // 70 is already stored, sending 70 again passes, so older invoices stay editable; sending
      // unsuitable account 71 is refused.
      if (!passend && (!alt || *alt != in.ExpenseAccountID)) {
        flash::Set(w, r, "error",
                   "„" + lab("main_db_expense_account_id", "Aufwandskonto") + "“: Als Aufwandskonto sind nur Aufwands- "
                   "und Anlagekonten zulässig – Kreditoren-, Bank- und Steuerkonten nicht.");
        httpd::redirect(w, r, seite, 303);
        return;
      }
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Aufwandskonto prüfen");
    }
  }
  try {
    ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).Save(*id, in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung speichern");
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, seite, 303);
    return;
  }
  protokollieren(s, r, "update", "incoming_invoice", std::to_string(*id));
  // The form can ask for saving and booking in one request. buchenUndWeiterleiten sends the answer
  // itself, so the handler must return here and not set its own flash and redirect. The booking
  // works on the values just saved.
  if (!text("do_book").empty()) return buchenUndWeiterleiten(s, w, r, *id);
  flash::Set(w, r, "success", "Eingangsrechnung gespeichert.");
  httpd::redirect(w, r, seite, 303);
}

// Deletes in a fixed order: load, check access, delete the record, then remove the extracted
// attachments. The loaded copy is still needed after the deletion, as it holds the business for
// the return address.
void handleIncomingDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  const auto id = *r.pathInt("id");
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  ein::IncomingInvoice inv;
  try {
    inv = repo.Get(id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung laden");
    // A refusal while loading, unlike a raw failure, leads back to the list without a message;
    // there is no invoice page to return to.
    httpd::redirect(w, r, "/betriebe/incoming", 303);
    return;
  }
  if (!requireBetriebAccess(s, r, inv.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  try {
    repo.Delete(id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Eingangsrechnung löschen");
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, eingangSeite(id), 303);
    return;
  }
  // Comes after the successful Delete, so an invoice whose deletion was refused keeps its
  // attachments.
  eAnhaengeEntfernen(s.UploadsDir, id);
  protokollieren(s, r, "delete", "incoming_invoice", std::to_string(id));
  flash::Set(w, r, "success", "Eingangsrechnung gelöscht.");
  // The invoice's own page is gone, so the user lands on the list of the business it belonged to.
  httpd::redirect(w, r, "/betriebe/incoming?betrieb=" + std::to_string(inv.BetriebID), 303);
}

void handleIncomingFreigabe(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  try {
    // Only the exact value "zuruecknehmen" withdraws the approval; any other value, and a missing
    // field, approves. In both branches the audit entry and the success flash follow the
    // repository call, so an exception skips them.
    if (ersterWert(r.form, "aktion") == "zuruecknehmen") {
      repo.FreigabeZuruecknehmen(*id);
      protokollieren(s, r, "approval_revoke", "incoming_invoice", std::to_string(*id));
      flash::Set(w, r, "success", "Zahlungsfreigabe zurückgenommen.");
    } else {
      repo.Freigeben(*id, u ? u->ID : 0);
      protokollieren(s, r, "approve", "incoming_invoice", std::to_string(*id));
      flash::Set(w, r, "success", "Rechnung zur Zahlung freigegeben.");
    }
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Zahlungsfreigabe");
    // A refusal continues to the redirect below, so success and refusal both end on the invoice
    // page and differ only in the flash.
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, eingangSeite(*id), 303);
}

void handleIncomingUpdateServiceDates(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = eingangAusPfad(s, r, w);
  if (!inv) return;
  // The format is trimmed and put in lower case, so "ZUGFeRD" is recognised too. For these three
  // formats the days belong to the XML document, hence the 409 before anything is written.
  const std::string format = toLower(trim(inv->SourceFormat));
  if (format == "zugferd" || format == "xrechnung_cii" || format == "xrechnung_ubl") {
    httpd::httpError(w, "Leistungs- und Lieferdaten aus XML-Belegen können nicht manuell geändert werden.", 409);
    return;
  }
  try {
    ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir)
        .UpdateServiceDates(inv->ID, ersterWert(r.form, "service_date"), ersterWert(r.form, "delivery_date"),
                            ersterWert(r.form, "service_period_start"), ersterWert(r.form, "service_period_end"));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Leistungsdaten speichern");
    // The refusal is shown by rendering the invoice view within this request, not by a redirect
    // with a flash as in handleIncomingSave.
    return renderIncomingError(s, w, r, anzeigeText(e));
  }
  protokollieren(s, r, "update_service_dates", "incoming_invoice", std::to_string(inv->ID));
  httpd::redirect(w, r, eingangSeite(inv->ID), 303);
}

void handleIncomingUpdateReverseCharge(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = eingangAusPfad(s, r, w);
  if (!inv) return;
  double satz = 0;
  // Reading the rate belongs inside the try: a number formProzent refuses then takes the same way
  // out as a refusal by the repository, and no update is made. The label is looked up first
  // because formProzent receives it along with the text.
  try {
    const auto labels = seitenLabels("betriebe_incoming_view", r.path);
    const auto l = labels.find("reverse_charge_rate");
    satz = fmtde::formProzent(ersterWert(r.form, "reverse_charge_rate"),
                              l == labels.end() ? std::string("Steuersatz (§ 13b)") : l->second);
    ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir)
        .UpdateReverseCharge(inv->ID, ersterWert(r.form, "reverse_charge_mode"), satz);
  } catch (const std::exception&) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Steuerschuldumkehr speichern");
    return renderIncomingError(s, w, r, feldMeldung("betriebe_incoming_view", r));
  }
  protokollieren(s, r, "update_reverse_charge", "incoming_invoice", std::to_string(inv->ID));
  httpd::redirect(w, r, eingangSeite(inv->ID), 303);
}

void handleIncomingSplitSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = eingangAusPfad(s, r, w);
  if (!inv) return;
  if (!requireBetriebAccess(s, r, inv->BetriebID))
    return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  // Any non-empty value means that the split booking is on; an absent field means off, as browsers
  // do not send an unticked checkbox.
  const bool an = !ersterWert(r.form, "split_booking").empty();
  // expense_account[<position>] and asset_group_item[<position>].
  std::map<int64_t, int64_t> konten;
  std::set<int64_t> gruppe;
  // Takes the position out of a field name such as "expense_account[12]". The name has 19
  // characters and the field 15, so the cut starts at 16 and is 19 - 15 - 2 = 2 long, giving "12".
  // Names of another shape give 0, which the callers below skip.
  auto positionAus = [](const std::string& name, const std::string& feld) -> int64_t {
    if (!name.starts_with(feld + "[") || !name.ends_with("]")) return 0;
    return formGanzzahl(name.substr(feld.size() + 1, name.size() - feld.size() - 2));
  };
  // Only the first value of a field counts. A position enters `konten` whatever its account value
  // reads as, but enters `gruppe` only with a non-empty value.
  for (const auto& [name, werte] : r.form) {
    if (werte.empty()) continue;
    if (int64_t pos = positionAus(name, "expense_account"); pos > 0) konten[pos] = formGanzzahl(werte.front());
    if (int64_t pos = positionAus(name, "asset_group_item"); pos > 0 && !werte.front().empty()) gruppe.insert(pos);
  }
  try {
    ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).SaveSplitBooking(inv->ID, an, konten, gruppe);
    flash::Set(w, r, "success", an ? "Split-Zuordnung gespeichert." : "Split-Buchungen deaktiviert.");
    // Audited only when it took effect: a refusal changes nothing.
    protokollieren(s, r, "split_save", "incoming_invoice", std::to_string(inv->ID));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Split-Zuordnung speichern");
    // A refusal appears as a warning flash, and the redirect below is shared with the success
    // case.
    flash::Set(w, r, "warning", anzeigeText(e));
  }
  httpd::redirect(w, r, eingangSeite(inv->ID), 303);
}

void handleIncomingSetCancelTarget(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!r.pathInt("id")) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  auto inv = eingangAusPfad(s, r, w);
  if (!inv) return;
  const int64_t ziel = formGanzzahl(ersterWert(r.form, "cancels_invoice_id"));
  // The target comes from the form, not from the path, so its business needs a check of its own
  // besides the one eingangAusPfad made for this invoice. With 0 the link is removed and there is
  // no target to check.
  if (ziel > 0 && !datensatzBetriebErlaubt(s, r, "incoming", std::to_string(ziel))) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return;
  }
  try {
    ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir).SetCancelTarget(inv->ID, ziel);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Gutschrift verknüpfen");
    // A refused link is not a change: nothing for the audit log.
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, eingangSeite(inv->ID), 303);
    return;
  }
  protokollieren(s, r, "link_credit_note", "incoming_invoice", std::to_string(inv->ID));
  flash::Set(w, r, "success", ziel > 0 ? "Mit der ursprünglichen Rechnung verknüpft." : "Verknüpfung entfernt.");
  httpd::redirect(w, r, eingangSeite(inv->ID), 303);
}

void eingangDateiSenden(Server& s, httpd::Request& r, httpd::Response& w, const std::string& gespeichert,
                        const std::string& name, bool inlineErlaubt) {
  std::error_code ec;
  // Both paths are made absolute and normalised before they are compared, so that steps such as
  // "a/../.." are worked out and cannot hide in the middle of a path.
  const fs::path basis = fs::absolute(s.UploadsDir, ec).lexically_normal();
  const fs::path pfad = fs::absolute(uploadpath::Resolve(basis, gespeichert), ec).lexically_normal();
  const fs::path rel = pfad.lexically_relative(basis);
  const std::string relText = rel.generic_string();
  // An empty relative path means that the two have no common root. ".." and "../" are tested
  // separately so that a file merely named "..beleg.pdf" is still served. With the base /u, a path
  // /x/a.pdf becomes "../x/a.pdf" and is refused.
  if (ec || rel.empty() || relText == ".." || relText.starts_with("../")) {
    httpd::httpError(w, "Zugriff verweigert", 403);
    return;
  }
  // Inline display needs both the caller's consent and a request without download=1; otherwise the
  // file goes out as a download.
  httpd::gespeicherteDateiAusliefern(w, r, pfad, name.empty() ? pfad.filename().string() : name,
                                     inlineErlaubt && ersterWert(r, "download") != "1");
}

void handleIncomingFileDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto inv = eingangAusPfad(s, r, w);
  if (!inv) return;
  // The path is optional, so a missing value and an empty one both have to be caught before it is
  // dereferenced below.
  if (!inv->PdfPath || inv->PdfPath->empty()) return nichtGefunden(w);
  eingangDateiSenden(s, r, w, *inv->PdfPath, "", true);
}

void handleIncomingXMLDownload(Server& s, httpd::Request& r, httpd::Response& w) {
  auto inv = eingangAusPfad(s, r, w);
  if (!inv) return;
  // A path of blanks counts as no XML file. Testing here gives a 404 instead of handing a blank
  // path to eingangDateiSenden.
  if (trim(inv->XMLPath).empty()) return nichtGefunden(w);
  eingangDateiSenden(s, r, w, inv->XMLPath, "", true);
}

void handleIncomingExchangeRateFetch(Server& s, httpd::Request& r, httpd::Response& w) {
  // Blanks and case do not matter for the currency: " usd " becomes "USD". The date is passed on
  // as received.
  const std::string waehrung = toUpper(trim(ersterWert(r, "currency")));
  const std::string datum = ersterWert(r, "date");
  if (waehrung.empty() || datum.empty()) {
    httpd::writeJSON(w, 400, boost::json::object{{"ok", false}, {"error", "Bitte Währung und Datum angeben."}});
    return;
  }
  ein::ExchangeRateResult k;
  try {
    k = ein::FetchMonthlyAverage(s.DB, waehrung, datum);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Wechselkurs " + waehrung + " " + datum + ": " + e.what());
    // A failed lookup is answered with status 200 and "ok": false, so the calling script finds the
    // reason in the body. Only missing input gives a 400, and only raw failures are logged.
    httpd::writeJSON(w, 200, boost::json::object{{"ok", false}, {"error", anzeigeText(e)}});
    return;
  }
  char kurs[64];
  // Gives 1.1 as 1.100000. Serialising the number through the JSON library would not keep the
  // trailing zeros, so the text is put in by hand below.
  std::snprintf(kurs, sizeof kurs, "%.6f", k.Rate);
  // The rate as written, with exactly six decimals.
  boost::json::object o{{"ok", true}, {"month", k.Month}, {"days_used", k.DaysUsed}, {"source", k.Source}};
  std::string text = boost::json::serialize(o);
  // Replaces the leading {"ok":true with a version that carries the rate, giving
  // {"ok":true,"rate":1.100000,"month":… as the result. This relies on "ok" being the first entry
  // of `o`, as the object keeps the order of insertion; another entry in front of it would break
  // the cut.
  text = "{\"ok\":true,\"rate\":" + std::string(kurs) + text.substr(std::string("{\"ok\":true").size());
  w.header().set("Content-Type", "application/json; charset=UTF-8");
  w.writeHeader(200);
  w.write(text);
}

void handleIncomingKontierungKorrigieren(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!eingangFormularPruefen(s, w, r)) return;
  const auth::User* u = userFromContext(r);
  const std::string seite = eingangSeite(*id);
  const std::string grund = ersterWert(r.postForm, "grund");
  const auto kst = kostenstelleAusFormular(r, "kostenstelle_id");
  try {
    // Returns the id of the correction and a second value, which are both kept in the audit entry
    // below as "vorgang" and "felder". The user's display name goes along with the id; without a
    // user they are "" and 0.
    auto [op, n] = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir)
                       .KontierungKorrigieren(*id, formGanzzahl(ersterWert(r.postForm, "alt_konto_id")),
                                              formGanzzahl(ersterWert(r.postForm, "neu_konto_id")), kst, grund,
                                              u ? u->ID : 0, u ? u->DisplayName : "");
    const boost::json::value neu = boost::json::object{{"vorgang", op}, {"felder", n}, {"grund", trim(grund)}};
    // Uses LogValues and not protokollieren because the entry carries the new values; the argument
    // for the old ones stays null. The reason is stored trimmed there.
    audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "correct", "incoming_invoice", std::to_string(*id),
                     &r, nullptr, &neu);
  } catch (const std::exception& e) {
    // Raw failures are logged here, but unlike in most handlers of this kind the user still gets a
    // flash and a redirect rather than an error answer.
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Kontierung der Eingangsrechnung " + std::to_string(*id) + " korrigieren: " + e.what());
    flash::Set(w, r, "error", "Korrektur nicht gespeichert: " + anzeigeText(e));
    // The fragment brings the user back to the correction form after a failure; a success leads to
    // the list of corrections instead.
    return httpd::redirect(w, r, seite + "#kontierung-korrektur", 303);
  }
  flash::Set(w, r, "success",
             "Kontierung korrigiert – Rechnung und zugehörige Buchungen sind geändert. Ursprünglicher Inhalt, "
             "Begründung und Zeitpunkt stehen im Korrekturprotokoll.");
  httpd::redirect(w, r, seite + "#kontierungskorrekturen", 303);
}

// Returns the text of an invoice's PDF and, if possible, a proposal for its fields as JSON. It
// checks form, token and access itself instead of using eingangFormularPruefen and eingangAusPfad,
// so that its refusals carry "ok" and "message" for the script. Only a bad id or a missing invoice
// goes through nichtGefunden.
void handleIncomingPDFText(Server& s, httpd::Request& r, httpd::Response& w) {
  auto antwort = [&](int status, boost::json::object o) { httpd::writeJSON(w, status, o); };
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return antwort(400, {{"ok", false}, {"message", "ungültige Anfrage"}});
  }
  // The form is parsed before this point because the token may be in the field; a valid token in
  // either place is enough.
  if (!auth::CSRFValid(r, ersterWert(r.form, "csrf_token")) && !auth::CSRFValid(r, r.header.get("X-CSRF-Token")))
    return antwort(403, {{"ok", false}, {"message", "Sicherheitstoken ungültig – bitte die Seite neu laden."}});
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  auto repo = ein::NeuesIncomingInvoiceRepository(s.DB, s.UploadsDir);
  ein::IncomingInvoice inv;
  try {
    inv = repo.Get(*id);
  } catch (const std::exception& e) {
    if (dynamic_cast<const NotFound*>(&e) || dynamic_cast<const db::NoRows*>(&e)) return nichtGefunden(w);
    log::line(log::kFehler, "Eingangsrechnung " + std::to_string(*id) + " laden: " + e.what());
    return antwort(500, {{"ok", false}, {"message", "Die Eingangsrechnung konnte nicht geladen werden."}});
  }
  if (!requireBetriebAccess(s, r, inv.BetriebID))
    return antwort(403, {{"ok", false}, {"message", "Keine Berechtigung für diesen Beleg."}});
  const std::string format = inv.SourceFormat;
  // An invoice with an XML file or one of these formats already has structured data, so its text
  // is not read. The answer is a 200 with "ok": false, as this is a notice and not a failed
  // request.
  if (!trim(inv.XMLPath).empty() || format == "zugferd" || format == "xrechnung_cii" || format == "xrechnung_ubl")
    return antwort(200, {{"ok", false}, {"message", "Die Angaben dieser E-Rechnung werden automatisch übernommen."}});
  std::pair<std::string, std::string> text;
  try {
    // Only an explicit "0" turns text recognition off; a missing field leaves it allowed.
    text = repo.EingangPDFText(&inv, ersterWert(r.form, "ocr") != "0");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception()))
      log::line(log::kFehler, "Text der Eingangsrechnung " + std::to_string(*id) + ": " + e.what());
    // "ocr" tells the page whether a tesseract program was found, so it can distinguish a missing
    // program from a document that could not be read.
    return antwort(200, {{"ok", false}, {"message", anzeigeText(e)}, {"ocr", !betriebe::tesseractFinden().first.empty()}});
  }
  boost::json::object o{{"ok", true}, {"text", text.first}, {"quelle", text.second}};
  // The second part names where the text came from. When it is empty, the text is returned as it
  // is and no proposal is derived from it, so the script must expect "vorschlag" to be absent.
  if (!text.second.empty()) {
    auto v = repo.VorschlagAusRechnungstext(text.first);
    v.Quelle = text.second;
    o["vorschlag"] = v.json();
  }
  antwort(200, std::move(o));
}

}  // namespace kh::web

/*
 * Saves the posted header of a sales document together with the settings that depend on it, and
 * handles requests that change just the discount, invoice kind or QR code. In the full save the
 * form is read and checked, adjusted by document type and stored; self-billing data, tax scheme,
 * invoice kind and finalisation follow in that order. The document loaded at the start keeps the
 * state before the save, and the later steps compare posted values with it. Bad input ends the
 * request before the header is stored, whereas a failed later step is reported as a flash message
 * and the request carries on, unless errorIsRaw picks the error out for rethrowing.
 */
#include "web/belege/belegkopf.h"
#include "betriebe/belege/belege.h"

#include <set>
#include <chrono>
#include <cmath>
#include <optional>
#include <exception>
#include <string>

#include "auth/service.h"
#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/gutschriftverfahren.h"
#include "betriebe/belege/steuerschema.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/payment_methods.h"
#include "betriebe/stamm/abo_perioden.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "settings/vat.h"
#include "subscriptions/subscriptions.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/belegpanels.h"
#include "web/belege/finalisieren.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "common/error.h"

namespace kh::web {

namespace {

constexpr const char* kKopfMarge =
    "Differenzbesteuerung aktiviert: Der Beleg weist keine Umsatzsteuer aus. Bitte je Position den Einkaufspreis "
    "eintragen – daraus wird die Marge versteuert.";
constexpr const char* kKopfGespeichertNicht = "Gespeichert, aber nicht finalisiert: ";

// Looks at body and query separately to learn whether the field was sent at all, which an empty
// value from ersterWert would not tell.
bool kopfHatFeld(httpd::Request& r, const char* name) { return r.postForm.count(name) || r.query().count(name); }

// The message of a finalisation from the header form by kind and booking.
std::pair<std::string, std::string> kopfFinalMeldung(const betriebe::Document& d, const betriebe::FinalizeResult& f) {
  // The note is used in the texts for documents that were not posted; a blank note adds nothing,
  // not even the label.
  const std::string hinweis = trim(f.Note).empty() ? "" : " Hinweis zur Buchung: " + f.Note;
  if (d.DocumentType == "offer") return {"Angebot gespeichert und finalisiert.", "success"};
  if (d.DocumentType == "delivery_note") return {"Lieferschein gespeichert und finalisiert.", "success"};
  if (d.DocumentType == "self_billing") {
    // An unposted self-billing note is reported as a warning, whereas an unposted invoice further
    // down is still a success with the note attached.
    if (f.Posted)
      return {"Abrechnungsgutschrift finalisiert und als Einkauf gebucht (Aufwand an Kreditor). Angekaufte "
              "Lagerartikel wurden dem Bestand zugebucht.",
              "success"};
    return {"Abrechnungsgutschrift finalisiert." + hinweis, "warning"};
  }
  if (f.Posted) return {"Rechnung gespeichert, finalisiert und in der Buchhaltung verbucht.", "success"};
  return {"Rechnung gespeichert und finalisiert." + hinweis, "success"};
}

// Save and finalise: the check, the parts of a split invoice, Finalize, the
// audit entry and the follow-up work. True when the request was answered.
bool kopfFinalisieren(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& d) {
  // The header is already saved at this point, so a refusal here stops only the finalisation; the
  // prefix passed along tells the user so.
  if (finalisierenGesperrt(s, w, r, d.ID, kKopfGespeichertNicht)) return true;
  const auto teile = teilrechnungenVorab(s, w, r, d.ID, kKopfGespeichertNicht);
  if (teile.Beantwortet) return true;
  // Two or more parts are finalised by their own function, which also answers the request; with
  // none or one the document itself is finalised below.
  if (teile.Teile.size() > 1) {
    teilrechnungenFinalisieren(s, w, r, d.ID, teile.Teile);
    return true;
  }
  const auth::User* u = userFromContext(r);
  const int64_t uid = u ? u->ID : 0;
  betriebe::FinalizeResult f;
  try {
    f = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Finalize(d.ID, uid);
  } catch (const std::exception& e) {
    // Errors picked out by errorIsRaw travel on to the caller; the others become a readable
    // message. The same pattern recurs in the handlers below.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Gespeichert, aber Finalisierung fehlgeschlagen: ") + anzeigeText(e));
    // False means no answer has been written yet, so the caller still redirects to the document,
    // which shows the message.
    return false;
  }
  auto [text, typ] = kopfFinalMeldung(d, f);
  // Audit and follow-up work take the document returned by Finalize, because d was loaded before
  // the header was saved and finalised.
  auditDocumentFinalize(s, r, f.Beleg, uid);
  const Nacharbeit nach = nachFinalisierung(s, f.Beleg, uid);
  if (!nach.Info.empty()) text += " " + nach.Info;
  // A warning from the follow-up work turns even a successful finalisation into a message of type
  // warning, while its plain information leaves the type alone.
  if (!nach.Warnung.empty()) {
    text += " " + nach.Warnung;
    typ = "warning";
  }
  flash::Set(w, r, typ, text);
  return false;
}

// The tax scheme after saving an unlocked invoice, offer or credit note.
void kopfSteuerregime(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& vorher,
                      int64_t kunde) {
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // An empty stored scheme means "standard"; without this, posting "standard" would look like a
  // change and rewrite the document.
  const std::string aktuell = vorher.TaxScheme.empty() ? "standard" : vorher.TaxScheme;
  // With the same customer the form decides. After a change of customer the posted scheme is
  // ignored and the scheme is derived from the new customer further down.
  if (kunde == vorher.CustomerID) {
    const std::string wahl = trim(ersterWert(r.form, "tax_scheme"));
    // The margin scheme is not accepted for an offer. Such a post, like "small_business", is no
    // choice here and falls through to the reverse-charge box.
    const bool marge = wahl == "margin_scheme" && vorher.DocumentType != "offer";
    if (wahl == "standard" || wahl == "reverse_charge" || wahl == "intra_eu" || wahl == "export" || marge) {
      // An unchanged scheme returns before the store is called, so saving other header fields
      // neither touches the tax nor shows a message about it.
      if (wahl == aktuell) return;
      try {
        betriebe::SetBelegSteuerregime(repo, vorher.ID, wahl);
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception())) throw;
        flash::Set(w, r, "error", std::string("Umsatzsteuer: ") + anzeigeText(e));
        return;
      }
      if (wahl == "standard")
        flash::Set(w, r, "info", "Regelbesteuerung: Die Positionen haben wieder ihren Steuersatz.");
      else if (wahl == "margin_scheme")
        flash::Set(w, r, "info", kKopfMarge);
      else
        flash::Set(w, r, "info",
                   betriebe::SteuerregimeName(wahl) + ": Auf dem Beleg wird keine Umsatzsteuer berechnet.");
      return;
    }
    // A form without this field says nothing about reverse charge, so the stored scheme stays.
    if (!r.postForm.count("reverse_charge")) return;
    const bool an = postFormTruthy(r, "reverse_charge");
    // Compares the box with whether reverse charge is in force, not with the scheme as a whole:
    // with "export" stored and the box off both sides are false, and "export" survives.
    if (an == (aktuell == "reverse_charge")) return;
    try {
      betriebe::SetReverseCharge(repo, vorher.ID, an);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("§ 13b UStG: ") + anzeigeText(e));
    }
    return;
  }
  // Reached only when the customer changed. The header must already be stored, since the
  // derivation gets just the document id and not the new customer.
  betriebe::SchemaAbleitung a;
  try {
    a = betriebe::ReverseChargeNachKunde(repo, vorher.ID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("§ 13b UStG konnte nicht übernommen werden: ") + anzeigeText(e));
    return;
  }
  // No message when the new customer leads to the same taxation.
  if (!a.Geaendert) return;
  if (a.Steuerfrei) {
    std::string name = "§ 13b UStG";
    try {
      // Read again because vorher still holds the scheme from before the derivation. If this read
      // fails, only the name in the message falls back to the default above; the change itself
      // stands.
      name = betriebe::SteuerregimeName(repo.Get(vorher.ID).TaxScheme);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Steuerregime des Belegs lesen: ") + ex.what());
    }
    flash::Set(w, r, "info",
               "Aus dem Kundenstamm übernommen – " + name +
                   ": Der Beleg wird ohne Umsatzsteuer berechnet (alle Preise netto).");
  } else {
    flash::Set(w, r, "info",
               "Für den neuen Kunden gilt die Regelbesteuerung: Der Beleg wird wieder mit Umsatzsteuer berechnet.");
  }
}

// The self-billing data of an unlocked self-billing credit note.
void kopfGutschrift(Server& s, httpd::Request& r, httpd::Response& w, const betriebe::Document& d) {
  // The three saves below are independent: a failed one leaves its message and the next is still
  // tried, unless errorIsRaw applies.
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  std::string grund;
  // With the box off the reason stays empty and is still passed on, so a reason typed beside an
  // unticked box is not used. With the box on, a blank reason gets a default text, so that an
  // exemption never goes out without one.
  if (postFormTruthy(r, "vat_exempt")) {
    grund = trim(ersterWert(r.form, "vat_exempt_reason"));
    if (grund.empty()) grund = "Ankauf von privat – keine Umsatzsteuer (Verkäufer ist kein Unternehmer)";
  }
  try {
    betriebe::SetVatExemptReason(repo, d.ID, grund);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Steuerbefreiung konnte nicht gespeichert werden: ") + anzeigeText(e));
  }
  // A post without the field leaves the payee alone; reading it anyway would treat the missing
  // field as a choice.
  if (kopfHatFeld(r, "contact_id")) {
    try {
      betriebe::SetSelfBillingContactMitSteuer(repo, d.ID, formGanzzahl(ersterWert(r.form, "contact_id")));
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("Zahlungsempfänger konnte nicht gespeichert werden: ") + anzeigeText(e));
    }
  }
  try {
    betriebe::SetSelfBillingAccounts(repo, d.ID, formGanzzahl(ersterWert(r.form, "sb_expense_account_id")), 0);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Buchungskonten konnten nicht gespeichert werden: ") + anzeigeText(e));
  }
}

// The explicit QR-code choice an invoice's header stores for the state its
// box asks for: none where that is the default (the payment method's, on
// when the methods cannot be read; off for a customer who declined the
// code), else the state itself.
std::optional<int64_t> kopfEpcQrWahl(Server& s, const betriebe::Document& d, const betriebe::UpdateHeaderInput& in,
                                     bool gewuenscht) {
  // Stays true when the payment methods cannot be read, so that failure does not block saving the
  // header.
  bool vorgabe = true;
  try {
    vorgabe = epcQrVorgabe(betriebe::PaymentMethodRepository(s.DB).List(d.BetriebID), in.PaymentMethod);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Beleg " + std::to_string(d.ID) + ": Zahlungsarten für den QR-Code: " + e.what());
  }
  // Uses the posted customer, not the stored one, so a change of customer in the same form already
  // counts. The customer is asked only while the default is still on.
  if (vorgabe && s.Customers->EpcQrDeaktiviert(in.CustomerID)) vorgabe = false;
  // With the default on, a ticked box stores nothing and an unticked one stores 0; with the
  // default off, a ticked box stores 1. A stored value therefore marks a real deviation from the
  // default.
  if (gewuenscht == vorgabe) return std::nullopt;
  return gewuenscht ? 1 : 0;
}

// The value of the overall discount: a percentage or an amount, never negative.
double gesamtrabattAusFormular(httpd::Request& r) {
  const double v = fmtde::formBetrag(ersterWert(r.form, "global_discount_value"), "Gesamtrabatt");
  if (v < 0) throw Invalid("„Gesamtrabatt“: Der Rabatt darf nicht negativ sein.");
  // The upper limit holds for percentages only: 120 as "percent" is refused, while 120 as an
  // amount passes.
  if (ersterWert(r.form, "global_discount_type") == "percent" && v > 100)
    throw Invalid("„Gesamtrabatt“: Der Prozentsatz muss zwischen 0 und 100 liegen.");
  return v;
}

}  // namespace

// Reads and checks the form without storing anything; the first bad value throws, so the caller
// gets a complete input or none. The billing address is not set here, as handleInvoiceHeaderUpdate
// decides on it.
betriebe::UpdateHeaderInput belegKopfAusFormular(httpd::Request& r) {
  const auto& f = r.form;
  betriebe::UpdateHeaderInput in;
  in.CustomerID = formGanzzahl(ersterWert(f, "customer_id"));
  in.DocumentDate = fmtde::formDatum(ersterWert(f, "document_date"), "Belegdatum");
  in.DueDate = fmtde::formDatum(ersterWert(f, "due_date"), "Fälligkeitsdatum");
  in.SkontoPct = fmtde::formProzent(ersterWert(f, "skonto_pct"), "Skonto %");
  // the days by their column's rule, as the business form holds its own
  // ("1.005" is no number of days)
  in.SkontoDays = int64_t(feldZahl(r, "skonto_days", "documents", "skonto_days", {}));
  // a scheme the page offers, or none posted ("small_business" is what a
  // § 19 draft's field shows; the scheme follows the business on the date)
  if (const std::string wahl = trim(ersterWert(f, "tax_scheme")); !wahl.empty()) {
    // The scheme is only checked here and not put into the result; kopfSteuerregime reads it from
    // the form again once the header is stored. Checking it now refuses a bad value before
    // anything is written.
    static const std::set<std::string> angeboten = {"standard",      "reverse_charge", "intra_eu",
                                                    "export",        "margin_scheme",  "small_business"};
    if (!angeboten.count(wahl))
      throw Invalid("„Steuerregime“: «" + wahl + "» ist keiner der möglichen Werte.");
  }
  in.ProjectID = formGanzzahl(ersterWert(f, "project_id"));
  in.Reference = ersterWert(f, "reference");
  in.NotesCustomer = ersterWert(f, "notes_customer");
  in.NotesCustomerEnabled = postFormTruthy(r, "notes_customer_enabled");
  in.NotesInternal = ersterWert(f, "notes_internal");
  in.AdditionalText = ersterWert(f, "additional_text");
  in.AdditionalTextEnabled = postFormTruthy(r, "additional_text_enabled");
  in.PaymentTerms = ersterWert(f, "payment_terms");
  in.ServiceDateFrom = fmtde::formDatum(ersterWert(f, "service_date_from"), "Leistungszeitraum von");
  in.ServiceDateTo = fmtde::formDatum(ersterWert(f, "service_date_to"), "Leistungszeitraum bis");
  in.DeliveryDate = fmtde::formDatum(ersterWert(f, "delivery_date"), "Lieferdatum");
  in.PaymentMethod = ersterWert(f, "payment_method");
  in.SepaMandateID = formGanzzahl(ersterWert(f, "sepa_mandate_id"));
  // a delivery address typed and then switched off is not kept
  if (postFormTruthy(r, "delivery_address_enabled")) in.DeliveryAddressOverride = ersterWert(f, "delivery_address_override");
  in.GlobalDiscountType = ersterWert(f, "global_discount_type");
  in.GlobalDiscountValue = gesamtrabattAusFormular(r);
  return in;
}

namespace {

// Whole days from a to b (YYYY-MM-DD each); 0 when either is no day.
int kopfTageZwischen(const std::string& a, const std::string& b) {
  // The date is validated first, because the fixed positions 0, 5 and 8 and the number conversion
  // rely on the YYYY-MM-DD shape.
  auto tag = [](const std::string& t) -> std::optional<std::chrono::sys_days> {
    if (!fmtde::isoDatumGueltig(t)) return std::nullopt;
    return std::chrono::sys_days{std::chrono::year_month_day{std::chrono::year(std::stoi(t.substr(0, 4))),
                                                             std::chrono::month(unsigned(std::stoi(t.substr(5, 2)))),
                                                             std::chrono::day(unsigned(std::stoi(t.substr(8, 2))))}};
  };
  auto x = tag(a), y = tag(b);
  if (!x || !y) return 0;
  // Counts calendar days across month and year ends: 2026-12-20 to 2027-01-01 gives 12. The result
  // is negative when b lies before a.
  return int((*y - *x).count());
}

}  // namespace

// Saves the whole header form. d stays as loaded throughout, so its lock, type, customer and
// scheme describe the document before this request; code that needs the current state has to read
// it again.
void handleInvoiceHeaderUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto d = belegAusPfad(s, r, w, true);
  // An empty result means the request is already finished, so nothing may be written to the
  // response here.
  if (!d) return;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::UpdateHeaderInput in;
  // Everything in this block runs before the first write. Only Invalid is turned into a message on
  // the document page; other exceptions leave the handler.
  try {
    if (auto m = laengenMeldung(zuLangeFelder(r.form, "documents"), {{"reference", "Referenz"}, {"payment_terms", "Zahlungstext"}});
        !m.empty())
      throw Invalid(m);
    in = belegKopfAusFormular(r);
    // The header offers no billing address of its own: the stored one stays
    // with its customer and goes with a change of customer.
    if (!r.form.count("billing_address_id") && in.CustomerID == d->CustomerID)
      in.BillingAddressID = d->BillingAddressID.value_or(0);
    // the project one of the business's, as the picker offers them
    verweiseDerFelderPruefen(s, r, "documents", "_belegansicht", {{"project_id", "project_id"}}, d->BetriebID);
  } catch (const Invalid& e) {
    return zurueckZumBeleg(s, r, w, *d, "error", e.what());
  }

  // The QR-code choice: an offer never shows the code; every kind but an
  // invoice follows the default; an invoice stores the state its box asks
  // for where that differs from the default of the posted payment method
  // and customer, and follows the default where they agree. A post without
  // the box (no form of the page) keeps the stored choice.
  std::optional<std::optional<int64_t>> qr;
  // The two layers of qr differ: an empty outer value leaves the stored choice untouched, an empty
  // inner one stores "follow the default", and a number stores an explicit choice.
  if (d->DocumentType == "offer") {
    // An offer carries no payment method or mandate, so posted values are dropped before the
    // header is stored.
    in.PaymentMethod.clear();
    in.SepaMandateID = 0;
    qr = std::optional<int64_t>(0);
  } else if (d->DocumentType != "invoice") {
    // The typed empty optional is needed: assigning std::nullopt would empty the outer layer, and
    // the stored choice would then be kept instead of reset.
    qr = std::optional<int64_t>();
  } else if (r.postForm.count("epc_qr_enabled")) {
    qr = kopfEpcQrWahl(s, *d, in, postFormTruthy(r, "epc_qr_enabled"));
  }
  // A delivery note saved without a delivery date gets today's.
  if (d->DocumentType == "delivery_note" && trim(in.DeliveryDate).empty()) in.DeliveryDate = settings::heute();
  // A subscription period billed ahead and finalised in its own year takes
  // the period's first day as the invoice date, when the user asks for it;
  // the term of payment moves with it.
  if (!d->IsLocked && d->DocumentType == "invoice" && postFormTruthy(r, "abo_periodenbeginn")) {
    try {
      // The date moves only forward, and only once the period has begun. Comparing the strings
      // works because YYYY-MM-DD sorts by date; an empty document date sorts first and so also
      // takes the period's first day.
      if (auto vor = subscriptions::VorausAbgerechnetImNeuenJahr(s.DB, d->ID);
          vor && settings::heute() >= vor->Zeitraumbeginn && in.DocumentDate < vor->Zeitraumbeginn) {
        // Must run before the document date is overwritten, since the shift is measured from the
        // old one. With date 2026-12-20, due 2027-01-03 and period start 2027-01-01 the shift is
        // 12 days, so the due date becomes 2027-01-15 and the term stays 14 days.
        if (!in.DueDate.empty() && !in.DocumentDate.empty())
          in.DueDate = betriebe::datumPlusTage(in.DueDate, kopfTageZwischen(in.DocumentDate, vor->Zeitraumbeginn));
        in.DocumentDate = vor->Zeitraumbeginn;
      }
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      return zurueckZumBeleg(s, r, w, *d, "error", anzeigeText(e));
    }
  }

  // Both writes come before the follow-up steps; if either throws, the request goes back to the
  // document and tax scheme, invoice kind and finalisation are not touched.
  try {
    repo.UpdateHeader(d->ID, in);
    if (qr) repo.SetEpcQrEnabled(d->ID, *qr);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueckZumBeleg(s, r, w, *d, "error", anzeigeText(e));
  }
  flash::Set(w, r, "success",
             d->DocumentType == "offer"           ? "Angebotsdaten aktualisiert."
             : d->DocumentType == "delivery_note" ? "Lieferscheindaten aktualisiert."
             : d->DocumentType == "self_billing"  ? "Gutschriftsdaten aktualisiert."
                                                  : "Rechnungsdaten aktualisiert.");

  // This and the following steps are skipped for a document that was locked when loaded, as they
  // change taxation, accounts or kind.
  if (d->DocumentType == "self_billing" && !d->IsLocked) kopfGutschrift(s, r, w, *d);
  const std::string& typ = d->DocumentType;
  if (!d->IsLocked && (typ == "invoice" || typ == "offer" || typ == "credit_note"))
    kopfSteuerregime(s, r, w, *d, in.CustomerID);
  // The separate margin box counts only when no tax_scheme field was posted; otherwise it could
  // undo the choice kopfSteuerregime has just applied.
  if (!d->IsLocked && r.postForm.count("margin_scheme") && !r.postForm.count("tax_scheme")) {
    const bool an = postFormTruthy(r, "margin_scheme");
    try {
      // Read again because kopfSteuerregime may have changed the scheme a moment ago, and d would
      // still show the old one.
      const auto jetzt = repo.Get(d->ID);
      if (an != (jetzt.TaxScheme == "margin_scheme")) {
        betriebe::SetMarginScheme(repo, d->ID, an, jetzt.TaxRate);
        if (an) flash::Set(w, r, "info", kKopfMarge);
      }
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", std::string("Steuerregime konnte nicht geändert werden: ") + anzeigeText(e));
    }
  }
  if (!d->IsLocked && typ == "invoice" && kopfHatFeld(r, "invoice_kind")) {
    const std::string art = ersterWert(r.form, "invoice_kind");
    const std::string bisher = d->InvoiceKind.empty() ? "standard" : d->InvoiceKind;
    // Acts only on a real change to one of the two known kinds; other values are passed over
    // without a message. An empty stored kind counts as "standard", so posting "standard" for it
    // changes nothing.
    if (art != bisher && (art == "standard" || art == "down_payment")) {
      try {
        betriebe::RechnungsartSetzen(repo, d->ID, art);
        protokollieren(s, r, "invoice_kind", "document", std::to_string(d->ID));
        flash::Set(w, r, "success",
                   art == "down_payment" ? "Gespeichert – der Entwurf ist jetzt eine Anzahlungsrechnung."
                                         : "Gespeichert – der Entwurf ist jetzt eine Rechnung.");
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception())) throw;
        flash::Set(w, r, "error", std::string("Rechnungsart nicht geändert: ") + anzeigeText(e));
      }
    }
  }

  // Finalising comes last so that it works on the header, tax scheme and kind saved above. An
  // absent field and "0" both mean no.
  const std::string fin = ersterWert(r.form, "finalize_after");
  const bool finalisieren = !fin.empty() && fin != "0";
  // True means the response is already written, and a further redirect must not follow. On false,
  // even after a failed finalisation, the normal redirect below applies.
  if (finalisieren && kopfFinalisieren(s, r, w, *d)) return;
  // The jump to the customer record is left out when finalising was asked for, because its message
  // speaks of a saved draft.
  if (ersterWert(r.form, "_after") == "open_customer" && in.CustomerID > 0 && !finalisieren) {
    flash::Set(w, r, "info", "Rechnung als Entwurf gespeichert. Kundendatensatz geöffnet.");
    return httpd::redirect(w, r, "/betriebe/customers/" + std::to_string(in.CustomerID) + "/edit", 303);
  }
  httpd::redirect(w, r, documentViewPath(*d), 303);
}

// Changes only the overall discount. UpdateHeader takes a complete header, so the input is built
// from the loaded document and just the two discount fields are replaced; an input holding only
// the discount would hand over empty values for the rest.
void handleInvoiceUpdateGlobalDiscount(Server& s, httpd::Request& r, httpd::Response& w) {
  auto d = belegAusPfad(s, r, w, true);
  if (!d) return;
  if (d->IsLocked)
    return zurueckZumBeleg(s, r, w, *d, "error",
                           "dieser Beleg ist nicht mehr bearbeitbar (bereits finalisiert/gesperrt)");
  betriebe::UpdateHeaderInput h = belegKopfWieGespeichert(*d);
  h.GlobalDiscountType = ersterWert(r.form, "global_discount_type");
  // Covers the range check as well as the store, so a negative discount and a refused update both
  // come back as a message on the document page.
  try {
    h.GlobalDiscountValue = gesamtrabattAusFormular(r);
    betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).UpdateHeader(d->ID, h);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueckZumBeleg(s, r, w, *d, "error", anzeigeText(e));
  }
  protokollieren(s, r, "update_global_discount", "document", std::to_string(d->ID));
  zurueckZumBeleg(s, r, w, *d, "success", "Gesamtrabatt gespeichert.");
}

// Switches the invoice kind without the rest of the header. The posted value goes to
// RechnungsartSetzen as it is; an error from there becomes a flash message, and the redirect to
// the invoice follows in either case.
void handleRechnungsart(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const std::string art = ersterWert(r.form, "invoice_kind");
  try {
    betriebe::RechnungsartSetzen(betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir), *id, art);
    // Placed after the change inside the try block, so a refused change leaves no audit entry.
    protokollieren(s, r, "invoice_kind", "document", std::to_string(*id));
    flash::Set(w, r, "success",
               art == "down_payment" ? "Der Entwurf ist jetzt eine Anzahlungsrechnung."
                                     : "Der Entwurf ist jetzt eine Rechnung.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(*id), 303);
}

void handleInvoiceEpcQrToggle(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  // The document is read only to learn its business for the access check, which has to pass before
  // the setting is written. Only a missing row is caught here; other read errors leave the
  // handler.
  try {
    const auto d = repo.Get(*id);
    if (!requireBetriebAccess(s, r, d.BetriebID))
      return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  } catch (const db::NoRows&) {
    // an unknown document: the store below changes no row
  }
  const std::string v = ersterWert(r.form, "epc_qr_enabled");
  // "1" forces the code on and "0" forces it off; an absent field or other text leaves the value
  // empty, which returns the document to the default.
  std::optional<int64_t> wert;
  if (v == "1") wert = 1;
  if (v == "0") wert = 0;
  try {
    repo.SetEpcQrEnabled(*id, wert);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "EPC-QR-Einstellung für Beleg " + std::to_string(*id) + " setzen");
  }
  protokollieren(s, r, "update", "document_epc_qr", std::to_string(*id));
  httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(*id), 303);
}

}  // namespace kh::web

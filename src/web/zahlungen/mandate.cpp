// Customer SEPA mandates: the overview with search and the quick form,
// revocation, saving and revoking on behalf of the customer's edit page;
// and the refund of a credit note by a queued SEPA transfer.
#include <boost/json.hpp>

#include <cmath>

#include "audit/audit.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/sepa/mandatsliste.h"
#include "betriebe/sepa/refund_sepa.h"
#include "betriebe/sepa/sepa_mandates.h"
#include "auth/service.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "finance/geldtuer.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlungen/zahlungen.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// A company name that is not blank wins; otherwise first and last name are joined. The outer trim
// removes the blank left over when one of the two is empty: "" and "Vogt" give "Vogt", and three
// blank inputs give an empty string.
std::string anzeigeName(const std::string& firma, const std::string& vor, const std::string& nach) {
  const std::string f = trim(firma);
  return f.empty() ? trim(trim(vor) + " " + trim(nach)) : f;
}

// The business rule of both save routes: a restricted user, or a mandate
// for one business, needs that business; then the mandate named by
// mandate_id must be one the user may change. False when answered.
bool mandatBetriebErlaubt(Server& s, httpd::Response& w, httpd::Request& r) {
  const int64_t betrieb = formGanzzahl(r.formValue("betrieb_id"));
  // A business id of 0 or less stands for a mandate for all businesses. An unrestricted user with
  // 0 skips this block and goes straight to the check of the mandate; with 5 the access to
  // business 5 is checked. A restricted user enters the block in both cases, so the refusal for a
  // missing business below can reach restricted users only.
  if (allowedBetriebIDsForRequest(s, r).Restricted || betrieb > 0) {
    if (betrieb <= 0) {
      httpd::httpError(w, "Mandate für alle Betriebe kann nur ein Benutzer ohne Betriebsbeschränkung anlegen.", 403);
      return false;
    }
    if (!requireBetriebAccess(s, r, betrieb)) {
      httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
      return false;
    }
  }
  return datensatzErlaubt(s, w, r, "sepa_mandate", "mandate_id");
}

// The customer is a parameter because the two save routes take it from different places: the form
// field customer_id on the overview, the path on the customer's edit page. The remaining fields go
// in as typed, which is why both callers run regelnPruefen first.
betriebe::SepaMandateInput mandatEingabe(httpd::Request& r, int64_t kunde) {
  betriebe::SepaMandateInput in;
  in.CustomerID = kunde;
  // A negative id becomes 0, matching mandatBetriebErlaubt, which treats anything not above 0 as
  // "all businesses".
  in.BetriebID = std::max<int64_t>(0, formGanzzahl(r.formValue("betrieb_id")));
  in.MandateReference = r.formValue("mandate_reference");
  in.IBAN = r.formValue("iban");
  in.BIC = r.formValue("bic");
  in.AccountHolder = r.formValue("account_holder");
  in.SignDate = r.formValue("sign_date");
  in.Status = r.formValue("status");
  return in;
}

// Call this from inside a catch block: errorIsRaw looks at std::current_exception(), which is
// empty once the handler has been left. A raw error goes to the log in full and the user reads
// "interner Fehler"; any other exception is shown in the wording of anzeigeText.
std::string mandatFehler(const std::exception& e) {
  if (errorIsRaw(std::current_exception())) {
    log::line(log::kFehler, std::string("SEPA-Mandat: ") + e.what());
    return "interner Fehler";
  }
  return anzeigeText(e);
}

// "DE89…" of the submitted IBAN for the audit entry: trimmed, without
// blanks, upper case, cut to four characters.
std::string ibanKurz(const std::string& iban) {
  std::string t;
  // The cast to unsigned char matters because std::toupper is undefined for negative char values.
  // As an example, " de12 3456" becomes "DE123456" and is returned as "DE12…", while "DE1" comes
  // back whole and without the ellipsis.
  for (char c : trim(iban))
    if (c != ' ') t += char(std::toupper(static_cast<unsigned char>(c)));
  return t.size() > 4 ? t.substr(0, 4) + "…" : t;
}

}  // namespace

// The mandates themselves are essential, so a failure there ends the request with an error answer.
// The customers and businesses merely fill the choices of the quick form: if they can't be read, a
// warning is logged and the page appears with an empty choice.
void handleSepaMandatesList(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string q = trim(ersterWert(r, "q"));
  const auto freigabe = allowedBetriebIDsForRequest(s, r);
  tmpl::List zeilen;
  try {
    for (const auto& z : betriebe::MandateListe(s.DB, freigabe, q))
      zeilen.push_back(tmpl::Map{{"ID", z.ID},
                                 {"MandateReference", z.Referenz},
                                 {"IBAN", z.IBAN},
                                 {"BIC", z.BIC},
                                 {"AccountHolder", z.Kontoinhaber},
                                 {"SignDate", z.Unterschrieben},
                                 {"Status", z.Status},
                                 {"CustomerID", z.CustomerID},
                                 {"CustomerNumber", z.KundenNummer},
                                 {"CustomerDisplay", anzeigeName(z.Firma, z.Vorname, z.Nachname)},
                                 {"BetriebID", z.BetriebID},
                                 {"BetriebName", z.BetriebName}});
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "SEPA-Mandate laden");
  }
  tmpl::List kunden, betriebe;
  try {
    for (const auto& z : betriebe::AktiveKundenZurAuswahl(s.DB, 500))
      kunden.push_back(tmpl::Map{{"ID", z.ID}, {"Number", z.Nummer}, {"Display", anzeigeName(z.Firma, z.Vorname, z.Nachname)}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SEPA-Mandate: Kunden laden: ") + e.what());
  }
  try {
    for (const auto& b : betriebeListe(s, r, false)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("SEPA-Mandate: Betriebe laden: ") + e.what());
  }
  PageData d{{"Rows", std::move(zeilen)},
              {"Search", q},
              {"Customers", std::move(kunden)},
              {"Betriebe", std::move(betriebe)},
              // "für alle Betriebe" only for a user without restriction
              {"FuerAlle", !allowedBetriebIDsForRequest(s, r).Restricted},
              {"Today", uhr::heuteISO()}};
  // Adds the messages that weiterMitMeldung left under "success" or "error" before the redirect to
  // this page.
  seitenMeldungen(w, r, d, {{"success", "Success"}, {"error", "Error"}});
  render(s, w, r, "betriebe_sepa_mandates_list", std::move(d));
}

// Save route of the overview's quick form. All checks come before Save, and each way out leads
// back to the overview with a message, except for the answers the first two checks give
// themselves.
void handleSepaMandateSaveGeneric(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularOderToken(s, w, r)) return;
  if (!mandatBetriebErlaubt(s, w, r)) return;
  const int64_t kunde = formGanzzahl(r.formValue("customer_id"));
  // Overlong fields are turned away before the rules and the database see them; an empty string
  // means that there is nothing to complain about.
  if (auto m = laengenFehler(r.form, "betriebe_sepa_mandates_list"); !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, "/betriebe/sepa-mandates", 303);
  }
  try {
    // the customer, business, day and status by their columns' rules
    regelnPruefen(r, "customer_sepa_mandates", "betriebe_sepa_mandates_list", {}, &s);
    // regelnPruefen stands in front of Save inside the same try, so a broken rule skips the save
    // and ends in the catch below. A mandate_id of -3 is passed on as 0.
    betriebe::SepaMandateRepository(s.DB).Save(std::max<int64_t>(0, formGanzzahl(r.formValue("mandate_id"))),
                                               mandatEingabe(r, kunde));
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, "/betriebe/sepa-mandates", "error", mandatFehler(e));
  }
  // Reached after a successful save only, so a failed attempt leaves no audit entry here. The save
  // entries carry the customer's id, the revoke entries that of the mandate.
  protokollieren(s, r, "save", "sepa_mandate", std::to_string(kunde));
  weiterMitMeldung(w, r, "/betriebe/sepa-mandates", "success", "SEPA-Mandat gespeichert.");
}

// Revocation from the overview; handleSepaMandateDelete calls the same Revoke for the customer's
// edit page and differs in where it returns to.
void handleSepaMandateRevokeGeneric(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularOderToken(s, w, r)) return;
  try {
    betriebe::SepaMandateRepository(s.DB).Revoke(*id);
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, "/betriebe/sepa-mandates", "error", mandatFehler(e));
  }
  protokollieren(s, r, "revoke", "sepa_mandate", std::to_string(*id));
  weiterMitMeldung(w, r, "/betriebe/sepa-mandates", "success", "Mandat widerrufen.");
}

// Save route of the customer's edit page. It shares the business rule, the input and the error
// wording with the overview's route, but the customer comes from the path and errors travel under
// "sepa_error", the key this page's mandate routes use.
void handleSepaMandateSave(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto kunde = r.pathInt("id");
  if (!kunde) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  if (!mandatBetriebErlaubt(s, w, r)) return;
  const std::string ziel = "/betriebe/customers/" + std::to_string(*kunde) + "/edit";
  try {
    regelnPruefen(r, "customer_sepa_mandates", {}, {}, &s);
    betriebe::SepaMandateRepository(s.DB).Save(std::max<int64_t>(0, formGanzzahl(r.formValue("mandate_id"))),
                                               mandatEingabe(r, *kunde));
  } catch (const std::exception& e) {
    return weiterMitMeldung(w, r, ziel, "sepa_error", mandatFehler(e));
  }
  protokollieren(s, r, "save", "sepa_mandate", std::to_string(*kunde));
  // Success returns to the edit page without a message, unlike on the overview.
  httpd::redirect(w, r, ziel, 303);
}

void handleSepaMandateDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto kunde = r.pathInt("id"), mandat = r.pathInt("mandateId");
  if (!kunde || !mandat) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel = "/betriebe/customers/" + std::to_string(*kunde) + "/edit";
  try {
    betriebe::SepaMandateRepository(s.DB).Revoke(*mandat);
  } catch (const std::exception& e) {
    // The customer page shows the failure instead of a silent success.
    return weiterMitMeldung(w, r, ziel, "sepa_error", mandatFehler(e));
  }
  protokollieren(s, r, "revoke", "sepa_mandate", std::to_string(*mandat));
  httpd::redirect(w, r, ziel, 303);
}

// The document is loaded before the access check because the business to check is known from the
// document alone. Until that check has passed, a failure leads to the invoice list or a 403; after
// it, zurueck leads back to the document's own page. The transfer is created last, once type and
// amount have been settled.
void handleRefundSepaCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  const std::string ziel = "/betriebe/invoices/" + std::to_string(*id);
  const betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = belege.Get(*id);
  } catch (const std::exception& e) {
    // A missing document is an ordinary case and is not logged; other failures are. The user reads
    // the same sentence either way.
    if (!dynamic_cast<const NotFound*>(&e)) log::line(log::kFehler, std::string("Gutschrift laden: ") + e.what());
    flash::Set(w, r, "error", "Dokument nicht gefunden.");
    return httpd::redirect(w, r, "/betriebe/invoices", 303);
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) return httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
  auto zurueck = [&](const std::string& art, const std::string& text) {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, ziel, 303);
  };
  // A credit note's refund, or an invoice's money received beyond its total.
  if (d.DocumentType != "credit_note" && d.DocumentType != "invoice")
    return zurueck("error", "Rückerstattungen sind nur für Storno-Rechnungen (Gutschriften) möglich.");
  // Amounts are compared with a margin of about half a cent, as doubles rarely hit zero exactly.
  // With offen 0 and anderswo 119.00, a credit note of -119.00 goes on with offen = 119.00, hence
  // the fabs. That replacement has to come before the two "nothing to refund" answers, which would
  // otherwise end the request.
  double offen = 0, anderswo = 0;
  try {
    const finance::Erstattungsstand e = finance::ErstattungLesen(s.DB, *id);
    offen = e.Moeglich;
    anderswo = e.AndereUnterwegs;
  } catch (const std::exception& e) {
    return zurueck("error", "Erstattungsbetrag konnte nicht ermittelt werden: " + mandatFehler(e));
  }
  // Taken by another document's transfer of the same invoice: the refund
  // says where the money goes (under the group's lock).
  if (offen < 0.005 && anderswo > 0.004) offen = std::fabs(d.TotalGross);
  if (offen < 0.005 && d.DocumentType == "invoice")
    return zurueck("error", "Auf diese Rechnung ist nicht mehr eingegangen als ihr Betrag – es ist nichts zu erstatten.");
  // Only credit notes get this far with nothing open, since the invoices were answered just above.
  // Being settled is no mistake, so the message is an "info".
  if (offen < 0.005)
    return zurueck("info",
                   "Diese Gutschrift ist bereits vollständig ausgeglichen – sie wurde mit der Rechnung verrechnet oder "
                   "schon erstattet. Es ist nichts auszuzahlen.");
  const std::string iban = r.formValue("refund_iban");
  double betrag = 0;
  try {
    // Create returns the amount of the transfer; the audit entry and the message use that figure
    // and not offen.
    betrag = betriebe::RefundSepaRepository(s.DB).Create(
        offen, *id, d.BetriebID, r.formValue("refund_account_holder"), iban, r.formValue("refund_bic"),
        std::max<int64_t>(0, formGanzzahl(r.formValue("refund_bank_account_id"))));
  } catch (const std::exception& e) {
    return zurueck("error", mandatFehler(e));
  }
  // The user may be null; the entry then carries id 0 and an empty name.
  const auth::User* u = userFromContext(r);
  // Just the shortened IBAN enters the audit entry, never the full number. The value needs a name
  // because its address is handed over below.
  const boost::json::value neu = boost::json::object{{"amount", betrag}, {"iban", ibanKurz(iban)}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "refund_sepa", "document", std::to_string(*id), &r,
                   nullptr, &neu);
  zurueck("success", "SEPA-Überweisung über " + fmtde::Money(betrag) +
                         " zur Erstattung angelegt. Sie erscheint im systemweiten SEPA-Export (Überweisungen).");
}

}  // namespace kh::web

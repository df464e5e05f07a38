// One label from the shipping card of an invoice or delivery note.
#include <chrono>
#include <optional>

#include "common/error.h"
#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "shipping/service.h"
#include "web/anfrage.h"
#include "web/belege/versandbox.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "web/versand/belegetiketten.h"
#include "web/versand/versand.h"
#include "web/zugriff.h"

namespace kh::web {

// Combines the carrier's message with the problems found: message M with problems A and B gives "M
// – Hinweis: A; B". The result is both shown and stored as the document's note.
std::string anschriftMeldung(const shipping::AnschriftFehler& e) {
  std::string m = e.Meldung;
  if (!e.Probleme.empty()) m += " – Hinweis: " + join(e.Probleme, "; ");
  return m;
}

// Runs in a fixed order: load document, business and connection, settle the address, build the
// request, issue the label, then follow up. Address changes are stored before the label is
// requested, so they remain even if it fails.
void handleDocumentShippingCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Document d;
  if (!versandBelegLaden(s, r, w, d)) return;
  const std::string R = documentViewURL(d);
  // The default suffix returns to the shipping card; address errors pass one that also opens the
  // address editor.
  auto zurueck = [&](const std::string& art, const std::string& text, const std::string& anhang = "#versand") {
    flash::Set(w, r, art, text);
    httpd::redirect(w, r, R + anhang, 303);
  };
  if (d.ShippingExcluded)
    return zurueck("warning",
                   "Der Beleg ist vom Versand ausgeschlossen. Bitte erst den Vermerk in der Versand-Box aufheben.");
  betriebe::Betrieb b;
  try {
    b = s.Betriebe->Get(d.BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Paketschein Beleg " + std::to_string(d.ID) + ": Betrieb: " + e.what());
    return zurueck("error", "Betrieb nicht gefunden.");
  }
  shipping::Repository repo = versandRepo(s);
  std::optional<shipping::Connection> c;
  try {
    c = repo.GetConnection(formGanzzahl(ersterWert(r.form, "carrier_id")));
  } catch (const NotFound&) {
    // no such connection: answered below as none chosen
    c.reset();
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Paketschein: Schnittstelle laden: ") + e.what());
    c.reset();
  }
  // The ID comes from the form, so a connection belonging to another business is refused with the
  // same message as a missing one.
  if (!c || c->BetriebID != d.BetriebID) return zurueck("error", "Bitte eine Paketdienst-Schnittstelle wählen.");

  shipping::DocumentRecipient r0;
  try {
    r0 = shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID);
  } catch (const std::exception& e) {
    return zurueck("error", std::string("Lieferadresse konnte nicht ermittelt werden: ") + e.what());
  }
  shipping::Address a = r0.Anschrift;
  shipping::DocumentRecipient arbeit = r0;  // the recipient with the working source
  // Replaces the document's address by the one in the customer record. If the customer cannot be
  // loaded, the failure is logged and a keeps the address found above.
  const bool ausKunde = ersterWert(r.form, "addr_from_customer") == "1";
  if (ausKunde) {
    if (r0.CustomerID > 0 && s.Customers) {
      try {
        const betriebe::Customer k = s.Customers->GetOhneZaehler(r0.CustomerID, betriebe::BetriebFreigabe::Alle());
        // A customer without a separate shipping address is passed with a null pointer, leaving
        // the choice of address to the called function.
        a = shipping::RecipientFromCustomerAddress(&k, k.ShippingAddress ? &*k.ShippingAddress : nullptr);
        arbeit.Source = "customer_refresh";
      } catch (const std::exception& e) {
        log::line(log::kWarnung, "Paketschein: Kunde " + std::to_string(r0.CustomerID) + ": " + e.what());
      }
    }
    try {
      shipping::SetzeBelegVersandanschrift(s.DB, d.ID, std::nullopt);
    } catch (const std::exception& e) {
      // The label goes to the customer's address all the same.
      log::line(log::kWarnung, "Versandanschrift Beleg " + std::to_string(d.ID) + " verwerfen: " + e.what());
    }
  }
  // Comes after the customer refresh on purpose of order: if both boxes are ticked, the typed
  // address replaces the refreshed one and the source ends as "correction".
  const bool bearbeitet = ersterWert(r.form, "edit_address") == "1";
  if (bearbeitet) {
    a = korrigierteAnschrift(r, r0.Anschrift);
    // A failure to store the correction is only logged, because the label uses the address in a
    // and does not depend on the stored copy.
    try {
      shipping::SetzeBelegVersandanschrift(s.DB, d.ID, shipping::BereinigeAnschrift(a).first);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Versandanschrift Beleg " + std::to_string(d.ID) + " speichern: " + e.what());
    }
    arbeit.Source = "correction";
  }
  // Saving to the customer requires an address edited in this request, the ticked box and a known
  // customer.
  const bool uebernehmen = bearbeitet && !ersterWert(r.form, "save_to_customer").empty() && r0.CustomerID > 0;

  const auth::User* u = userFromContext(r);
  shipping::IssueRequest req;
  // The request holds pointers to the local connection and business, so both must stay unchanged
  // and alive until the label is issued.
  req.Verbindung = &*c;
  req.Betrieb = &b;
  req.Recipient = a;
  req.Paket.Reference = trim(ersterWert(r.form, "reference"));
  if (req.Paket.Reference.empty()) req.Paket.Reference = d.DocumentNumber;
  try {
    // An empty weight becomes 0, while an invalid entry throws and ends the request before the
    // carrier is contacted.
    req.Paket.WeightKg =
        spaltenZahl(ersterWert(r.form, "weight_kg"), "shipping_shipments", "weight_kg", "Gewicht (kg)").value_or(0);
  } catch (const Invalid& e) {
    return zurueck("error", e.what());
  }
  req.Paket.LengthCm = formGanzzahl(ersterWert(r.form, "length_cm"));
  req.Paket.WidthCm = formGanzzahl(ersterWert(r.form, "width_cm"));
  req.Paket.HeightCm = formGanzzahl(ersterWert(r.form, "height_cm"));
  req.Product = ersterWert(r.form, "product");
  req.ProfileKey = trim(ersterWert(r.form, "profile"));
  req.DocumentID = d.ID;
  req.CustomerID = r0.CustomerID;
  req.ShopOrderID = r0.ShopOrderID;
  req.CreatedBy = u ? u->ID : 0;
  // Set only when the user explicitly asks for a label without routing code; otherwise the field
  // keeps its default.
  if (ersterWert(r.form, "leitcodierung_ignorieren") == "1") req.Leitcodierung = "hinweis";

  shipping::Shipment x;
  try {
    x = shipping::IssueLabel(repo, versandKontext(s, std::chrono::seconds(60)), s.UploadsDir, req);
  } catch (const shipping::AnschriftFehler& e) {
    const std::string mt = anschriftMeldung(e);
    shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, mt);
    if (e.NichtLeitcodierbar) {
      // The customer note gets only the carrier's message, without the hints that were added for
      // the document.
      vermerkeKundenanschrift(s, false, "nicht_leitcodierbar", e.Meldung, arbeit);
      return zurueck("error",
                     "Paketschein: " + mt +
                         " Bitte die Anschrift korrigieren – oder „trotzdem ohne Leitcodierung erstellen“ wählen.",
                     "?addr_edit=1#versand");
    }
    return zurueck("error", "Paketschein: " + mt + " Bitte die Anschrift korrigieren und erneut versuchen.",
                   "?addr_edit=1#versand");
  } catch (const std::exception& e) {
    return zurueck("error", std::string("Paketschein: ") + e.what());
  }
  audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "create", "shipping_shipment", std::to_string(x.ID), &r);
  // A label was issued, so an earlier address problem of this document is settled.
  shipping::SetzeBelegAnschriftProblem(s.DB, d.ID, "");
  // From here on the label exists, so later failures only extend this message and no longer report
  // the creation as failed.
  std::string ms = paketscheinText(x) + " erstellt.";
  if (uebernehmen && s.Customers) {
    // Uses the recipient recorded in the shipment and not the typed address, so the customer
    // record matches the label. The initialiser is positional and must follow the member order;
    // the address ID comes last.
    betriebe::KundenLieferadresse neu{x.Recipient.Name1, "",       x.Recipient.Name2, x.Recipient.Street,
                                      x.Recipient.HouseNo, x.Recipient.Zip, x.Recipient.City,
                                      x.Recipient.Country, x.Recipient.Addition, r0.AddressID};
    try {
      // The audit entry and the added sentence appear only when the call reports that it took the
      // address over.
      if (s.Customers->UebernehmeLieferadresse(r0.CustomerID, neu)) {
        audit::Log(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "customer_shipping_address",
                   std::to_string(r0.CustomerID), &r);
        ms += " Die Lieferadresse wurde in den Kundenstamm übernommen.";
      }
    } catch (const std::exception& e) {
      ms += std::string(" Die Lieferadresse konnte nicht in den Kundenstamm übernommen werden: ") + e.what();
    }
  }
  // The carrier made the label but had doubts about the address. The customer address is noted for
  // checking, and the handler returns before the automatic notification below.
  if (x.AddressWarning && !x.AddressWarning->empty()) {
    vermerkeKundenanschrift(s, uebernehmen, "nicht_leitcodierbar", *x.AddressWarning, arbeit);
    return zurueck("warning", ms + " Hinweis des Paketdienstes zur Anschrift: " + *x.AddressWarning +
                                  " – die Anschrift wurde unter Versand › Anschriften zur Prüfung vorgelegt.");
  }
  const Benachrichtigung n = benachrichtigeAutomatisch(s, &x);
  // An empty message means there is nothing to tell the user about the notification; otherwise the
  // success turns into a warning, though the label stands.
  if (!n.Meldung.empty()) return zurueck("warning", ms + " " + n.Meldung);
  zurueck("success", ms);
}

}  // namespace kh::web

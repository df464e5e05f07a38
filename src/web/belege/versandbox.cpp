/*
 * Collects what the shipping card of an invoice or delivery note shows, and turns it into template
 * values and JSON for the page script. Data flows one way: shippingBoxDaten fills the box step by
 * step and returns early once the rest would be pointless, then shippingBoxWert converts it and
 * embeds the result of shippingMetaJSON. Most failures while filling are logged and leave a gap in
 * the card, so the document page still appears. Beside that stand the shipment data for document
 * lists, the reading of address forms, and the handler that excludes a document from shipping.
 */
#include "web/belege/versandbox.h"

#include <boost/json.hpp>
#include <map>
#include <optional>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "shipping/service.h"
#include "shipping/shipments.h"
#include "shipping/versandwahl.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Gathers the choices of one connection: products, profiles, weight limits and what is
// preselected. The preselection comes from the connection's settings, and sendungsartVorauswahl
// may replace it later.
shippingConnMeta verbindungsMeta(const shipping::Repository& repo, const shipping::Connection& c,
                                 const shipping::Versandwahl& p) {
  shippingConnMeta m;
  const shipping::Settings st = repo.DecodeSettings(c);
  m.Products = c.Info().Products;
  m.Product = st.Product;
  // The weight worked out for the parcel wins; the connection's default steps in when there is
  // none. With 0 and a default of 2.5 the form starts at 2.5.
  m.WeightKg = p.GewichtKg > 0 ? p.GewichtKg : st.DefaultWeightKg;
  m.Strict = shipping::IstStrengeLeitcodierung(repo, &c);
  m.Checkable = c.APIType == "dhl_parcel_de" || c.APIType == "dhl_gkv";
  for (const auto& o : m.Products) {
    // Looked up by the trimmed code but stored under the untrimmed one, so that the key equals the
    // option value the page uses. A limit of 0 or less counts as none and gets no entry.
    auto it = st.ProductMaxWeightsKg.find(trim(o.Value));
    if (it != st.ProductMaxWeightsKg.end() && it->second > 0) m.ProductMaxKg[o.Value] = it->second;
  }
  for (const auto& pr : st.ProductProfiles) {
    m.Profiles.push_back({pr.Key, pr.Label, pr.Product, pr.IsDefault, st.HoechstgewichtFuer(pr.Key, pr.Product)});
    // If more than one profile is marked as default, the last one stays.
    if (pr.IsDefault) m.Profile = pr.Key;
  }
  return m;
}

// Makes a missing value and an empty text the same, so callers need a single empty() test.
std::string optText(const std::optional<std::string>& v) { return v ? *v : std::string(); }

tmpl::Value anschriftWert(const shipping::Address& a) {
  return tmpl::Map{{"Name1", a.Name1}, {"Name2", a.Name2},   {"Addition", a.Addition}, {"Street", a.Street},
                   {"HouseNo", a.HouseNo}, {"Zip", a.Zip}, {"City", a.City},         {"Country", a.Country},
                   {"Email", a.Email},   {"Phone", a.Phone}};
}

}  // namespace

// Fills the shipment fields of a whole list with one call for the labels. The map points into
// docs, so the vector must not grow or move meanwhile. If an id occurs twice, only its last entry
// is filled.
void versandAngaben(const db::DB& db, std::vector<betriebe::Document>& docs) {
  if (docs.empty()) return;
  std::map<int64_t, betriebe::Document*> je;
  std::vector<int64_t> ids;
  for (auto& d : docs) {
    je[d.ID] = &d;
    ids.push_back(d.ID);
  }
  // Oldest first, so that the newest label of a document is the one left.
  for (const auto& z : shipping::ErstellteSendungenDerBelege(db, ids)) {
    // For an id not in the map, operator[] inserts a null pointer, which the next line skips.
    betriebe::Document* d = je[z.DocumentID];
    if (!d) continue;
    d->HasShipment = true;
    // The count adds up while the fields below are overwritten: three labels raise it by 3 and
    // leave the carrier and number of the third.
    ++d->ShipmentCount;
    d->ShipmentCarrier = z.Carrier;
    d->ShipmentNumber = z.TrackingNumber;
    d->ShipmentURL = z.TrackingURL;
    // A stored link has priority. The substitute is built from carrier and number, so both must
    // already be set.
    if (d->ShipmentURL.empty()) d->ShipmentURL = shipping::TrackingURL(d->ShipmentCarrier, d->ShipmentNumber);
    d->ShipmentSource = z.Source;
  }
}

// Every type other than a delivery note leads to the invoice address, so callers have to check the
// type themselves where it matters.
std::string documentViewURL(const betriebe::Document& d) {
  return (d.DocumentType == "delivery_note" ? "/betriebe/delivery-notes/" : "/betriebe/invoices/") +
         std::to_string(d.ID);
}

// Preselects one connection with a profile or product and returns its display text, for example
// "Lager: Paket". ConnectionMeta and Connections must be filled before. An option the connection
// does not offer leaves the box as it was and gives an empty text, by which callers see that
// nothing was chosen.
std::string sendungsartVorauswahl(shippingBoxData& box, int64_t connectionID, const std::string& option) {
  auto it = box.ConnectionMeta.find(std::to_string(connectionID));
  if (it == box.ConnectionMeta.end()) return "";
  shippingConnMeta& m = it->second;
  std::string label;
  if (option.size() >= 7 && option.starts_with("profil:")) {
    // The prefix has 7 characters, so "profil:xl" gives the key "xl".
    const std::string key = option.substr(7);
    for (const auto& p : m.Profiles)
      if (p.Key == key) {
        label = p.Label;
        m.Profile = key;
      }
  } else if (m.Profiles.empty()) {
    // A plain product code counts only for a connection without profiles; with profiles it is
    // refused by the last branch.
    for (const auto& o : m.Products)
      if (o.Value == option) {
        label = o.Label;
        m.Product = option;
      }
  } else {
    return "";
  }
  if (label.empty()) return "";
  // Set only after a match, so the general default connection remains when the option is unknown.
  box.DefaultID = connectionID;
  for (const auto& c : box.Connections)
    if (c.ID == connectionID) return c.Name + ": " + label;
  return label;
}

// Fills the box in the order in which its parts depend on each other: labels, connections, parcel
// proposal, recipient. A caller that needs no labels passes false for vorgaenge, which also skips
// the closing of aborted ones.
shippingBoxData shippingBoxDaten(Server& s, httpd::Request& r, const betriebe::Document& d,
                                 const betriebe::Customer* kunde, bool vorgaenge) {
  shippingBoxData box;
  box.BackURL = documentViewURL(d);
  // Without the right only the return address is set, and Enabled is not switched on. The same
  // holds for other document types on the next line.
  if (!Can(userFromContext(r), "betriebe.shipping")) return box;
  if (d.DocumentType != "invoice" && d.DocumentType != "delivery_note") return box;
  box.Enabled = true;
  box.Excluded = d.ShippingExcluded;
  box.DocumentID = d.ID;

  shipping::Repository repo(s.DB, s.EncryptionKey);
  // Has to run before the labels are read, or the list below would still show the old state. If it
  // fails, the card is built all the same.
  try {
    // A label of this document whose process ended shows as aborted, and
    // the document takes a new one.
    if (vorgaenge) shipping::VerwaisteVorgaengeAbschliessen(s.DB, {.DocumentIDs = {d.ID}});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Versand-Box: abgebrochene Paketscheine Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
  try {
    shipping::ShipmentFilter f;
    f.DocumentID = d.ID;
    f.Sort = "created_at";
    if (vorgaenge) box.Shipments = shipping::ListShipments(s.DB, f).Rows;
  } catch (const std::exception& e) {
    // The card shows no labels; the page stands.
    log::line(log::kWarnung, "Versand-Box: Paketscheine Beleg " + std::to_string(d.ID) + ": " + e.what());
    box.Shipments.clear();
  }
  // Only a label in the created state counts; a cancelled one from the shop does not set the mark.
  for (const auto& sh : box.Shipments)
    if (sh.AusShop() && sh.Status == shipping::kStatusCreated) box.AusShop = true;
  // An excluded document still shows its existing labels, but nothing for a new one is prepared.
  if (box.Excluded) return box;

  box.AddressFromCustomer = ersterWert(r, "addr") == "customer";
  // Concerns invoices only; a delivery note goes on whether locked or not.
  if (d.DocumentType == "invoice" && !d.IsLocked) {
    box.Blocked = "Der Paketschein lässt sich erst nach dem Finalisieren der Rechnung erzeugen.";
    return box;
  }
  try {
    box.Connections = repo.ActiveConnections(d.BetriebID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Versand-Box: Schnittstellen: ") + e.what());
    box.Connections.clear();
  }
  box.CanShip = !box.Connections.empty();
  // Without an interface the card only says so: no parcel is proposed, so
  // neither its weight nor its recipient is worked out.
  if (!box.CanShip) return box;
  try {
    // A first choice only: sendungsartVorauswahl below may put another connection in its place.
    if (auto c = repo.DefaultConnection(d.BetriebID)) box.DefaultID = c->ID;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Versand-Box: Standard-Schnittstelle: ") + e.what());
  }
  // If the call fails, p stays as created here, and the card appears without a proposal.
  shipping::Versandwahl p;
  try {
    p = shipping::BelegVersandwahl(repo, d.BetriebID, d.ID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Versand-Box: Versandwahl Beleg " + std::to_string(d.ID) + ": " + e.what());
  }
  box.GewichtKg = p.GewichtKg;
  box.HoechstKg = p.HoechstKg;
  // Must come before the preselection below, which looks up and changes these entries. The id is
  // used as text because it later becomes a key in the JSON object.
  for (const auto& c : box.Connections) box.ConnectionMeta[std::to_string(c.ID)] = verbindungsMeta(repo, c, p);
  for (const auto& [_, m] : box.ConnectionMeta)
    if (m.Checkable) box.KannPruefen = true;
  // A choice derived from the articles is shown as favourite; another choice that comes with a
  // reason is shown as standard together with that reason. Without a connection neither is set.
  if (p.AusArtikeln && p.Verbindung) {
    box.Favorit = sendungsartVorauswahl(box, p.Verbindung->ID, p.Art.Option);
  } else if (p.Verbindung && !p.Grund.empty()) {
    // The general name is a fallback and gives way below if the connection offers the option and
    // yields a fuller text.
    box.Standard = p.Bezeichnung;
    box.Grund = p.Grund;
    const std::string t = sendungsartVorauswahl(box, p.Verbindung->ID, p.Art.Option);
    if (!t.empty()) box.Standard = t;
  }
  box.Warnung = p.Warnung;

  shipping::DocumentRecipient rec;
  try {
    rec = kunde ? shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID, *kunde)
                : shipping::RecipientForDocument(s.DB, s.Customers.get(), d.ID);
  } catch (const std::exception& e) {
    // Without a recipient there is no address to tidy or check, so the card ends here with the
    // error text.
    box.RecipientErr = e.what();
    return box;
  }
  // Applies only when the page was called with addr=customer. Just the address and its source are
  // replaced; if loading the customer fails, the recipient of the document stays in use.
  if (box.AddressFromCustomer && rec.CustomerID > 0 && s.Customers) {
    try {
      const betriebe::Customer k = s.Customers->GetOhneZaehler(rec.CustomerID, betriebe::BetriebFreigabe::Alle());
      rec.Anschrift = shipping::RecipientFromCustomerAddress(&k, k.ShippingAddress ? &*k.ShippingAddress : nullptr);
      rec.Source = "customer_refresh";
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Versand-Box: Kunde " + std::to_string(rec.CustomerID) + ": " + e.what());
    }
  }
  box.Recipient = rec;
  box.HatRecipient = true;
  // The tidied address goes into Vorschlag and what was noticed into Befund, while Recipient keeps
  // the address as found.
  std::tie(box.Vorschlag, box.Befund) = shipping::BereinigeAnschrift(rec.Anschrift);
  try {
    // Checks the tidied address, not the original. An error is only shown: HatRecipient is already
    // set, so the address can still be corrected in the card.
    box.Vorschlag.Validate("Lieferadresse");
  } catch (const std::exception& e) {
    box.RecipientErr = e.what();
  }
  box.Issue = rec.Issue;
  // The address form opens by itself when the recipient has an issue; otherwise only on request.
  box.EditOpen = !box.Issue.empty() || ersterWert(r, "addr_edit") == "1";
  return box;
}

// Writes one object per connection, keyed by its id. Products, preselected product and weight are
// always present; profiles, limits and the two marks are left out when empty, zero or false, so
// the script must read a missing key as "none". The key spelling differs between profiles
// ("label") and products ("Label") and has to stay in step with the script.
std::string shippingMetaJSON(const shippingBoxData& box) {
  boost::json::object alle;
  for (const auto& [id, m] : box.ConnectionMeta) {
    boost::json::object o;
    if (!m.Profiles.empty()) {
      boost::json::array ps;
      for (const auto& p : m.Profiles) {
        boost::json::object po{{"key", p.Key}, {"label", p.Label}, {"product", p.Product}, {"is_default", p.IsDefault}};
        // Left out unless above 0, so that no limit is not mistaken for a limit of 0 kg.
        if (p.MaxKg > 0) po["max_kg"] = p.MaxKg;
        ps.push_back(std::move(po));
      }
      o["profiles"] = std::move(ps);
    }
    if (!m.Profile.empty()) o["profile"] = m.Profile;
    boost::json::array pr;
    for (const auto& p : m.Products) pr.push_back(boost::json::object{{"Value", p.Value}, {"Label", p.Label}, {"MaxKg", p.MaxKg}});
    o["products"] = std::move(pr);
    o["product"] = m.Product;
    o["weight_kg"] = m.WeightKg;
    if (!m.ProductMaxKg.empty()) {
      boost::json::object mx;
      for (const auto& [k, v] : m.ProductMaxKg) mx[k] = v;
      o["product_max_kg"] = std::move(mx);
    }
    if (m.Strict) o["strict"] = true;
    if (m.Checkable) o["checkable"] = true;
    alle[id] = std::move(o);
  }
  return boost::json::serialize(alle);
}

// Translates the box for the template and settles the texts and conditions here. It can be called
// on a box that was left early; the parts that depend on a recipient then come out empty.
tmpl::Value shippingBoxWert(const shippingBoxData& box) {
  tmpl::List labels;
  for (const auto& sh : box.Shipments) {
    const std::string nr = optText(sh.TrackingNumber);
    // A stored tracking link is used first, otherwise one is built from carrier and number. An
    // unknown weight becomes nil and stays distinct from 0. Only a created label that did not come
    // from the shop is offered for cancelling.
    labels.push_back(tmpl::Map{
        {"ID", sh.ID},
        {"Carrier", sh.Carrier},
        {"CarrierName", sh.CarrierName},
        {"TrackingNumber", nr},
        {"TrackingURL", optText(sh.TrackingURL).empty() ? shipping::TrackingURL(sh.Carrier, nr) : *sh.TrackingURL},
        {"Cancelled", sh.Status == shipping::kStatusCancelled},
        {"Created", sh.Status == shipping::kStatusCreated},
        {"Status", sh.Status},
        {"AusShop", sh.AusShop()},
        {"ShopName", sh.ShopName},
        {"SyncedAt", optText(sh.SyncedAt)},
        {"CreatedAt", sh.CreatedAt},
        {"WeightKg", sh.WeightKg ? tmpl::Value(*sh.WeightKg) : tmpl::Value()},
        {"AddressWarning", optText(sh.AddressWarning)},
        {"HatDatei", sh.LabelPath.has_value() && !sh.LabelPath->empty()},
        {"Stornierbar", sh.Status == shipping::kStatusCreated && !sh.AusShop()},
        {"Abgebrochen", sh.Status == shipping::kStatusError},
        {"ErrorMessage", optText(sh.ErrorMessage)},
    });
  }
  tmpl::List verbindungen;
  for (const auto& c : box.Connections) {
    // Reads "Carrier – Name", followed by "(Standard)" and "[Sandbox]" where they apply.
    std::string text = shipping::carrierDisplayName(c.Carrier) + " – " + c.Name;
    if (c.IsDefault) text += " (Standard)";
    if (c.Sandbox) text += " [Sandbox]";
    verbindungen.push_back(tmpl::Map{{"ID", c.ID}, {"Text", text}, {"Selected", c.ID == box.DefaultID}});
  }
  std::string stelle;
  // No text for an ordinary address. The post number is added only if known, and a kind other than
  // the two named is shown as "Postfach".
  if (!box.Befund.Art.empty()) {
    if (box.Befund.Art == "packstation") {
      stelle = "Packstation " + box.Befund.Nummer;
      if (!box.Befund.Postnummer.empty()) stelle += ", Postnummer " + box.Befund.Postnummer;
    } else if (box.Befund.Art == "postfiliale") {
      stelle = "Postfiliale " + box.Befund.Nummer;
    } else {
      stelle = "Postfach";
    }
  }
  // Weights above 0 become text and others stay empty, so the card does not print "0 kg". Source
  // label and the marks about the recipient are read only when HatRecipient is set.
  return tmpl::Map{
      {"Enabled", box.Enabled},
      {"CanShip", box.CanShip},
      {"DocumentID", box.DocumentID},
      {"Excluded", box.Excluded},
      {"Shipments", std::move(labels)},
      {"AusShop", box.AusShop},
      {"BackURL", box.BackURL},
      {"Blocked", box.Blocked},
      {"AddressFromCustomer", box.AddressFromCustomer},
      {"Connections", std::move(verbindungen)},
      {"Favorit", box.Favorit},
      {"Standard", box.Standard},
      {"Grund", box.Grund},
      {"Warnung", box.Warnung},
      {"GewichtKg", box.GewichtKg},
      {"GewichtText", box.GewichtKg > 0 ? shipping::KgText(box.GewichtKg) : std::string()},
      {"HoechstText", box.HoechstKg > 0 ? shipping::KgText(box.HoechstKg) : std::string()},
      {"Issue", box.Issue},
      {"RecipientErr", box.RecipientErr},
      {"HatRecipient", box.HatRecipient},
      {"SourceLabel", box.HatRecipient ? box.Recipient.SourceLabel() : std::string()},
      {"IstKorrektur", box.HatRecipient && box.Recipient.Source == "correction"},
      {"HatKunde", box.HatRecipient && box.Recipient.CustomerID > 0},
      {"Vorschlag", anschriftWert(box.Vorschlag)},
      {"Stelle", stelle},
      {"Korrektur", box.Befund.Geaendert() ? box.Befund.KorrekturText() : std::string()},
      {"Problem", box.Befund.OK() ? std::string() : box.Befund.ProblemText()},
      {"EditOpen", box.EditOpen},
      {"KannPruefen", box.KannPruefen},
      {"Meta", skriptJSON(boost::json::parse(shippingMetaJSON(box)))},
  };
}

// Reads r.form, which must be parsed before. The values are assigned by position, so their order
// has to match the fields of shipping::Address; two swapped texts would still compile.
shipping::Address anschriftAusFormular(const httpd::Request& r) {
  auto f = [&](const char* k) { return trim(ersterWert(r.form, k)); };
  return shipping::Address{f("name1"), f("name2"), f("addition"), f("street"), f("house_no"),
                           f("zip"),   f("city"),  f("country"),  f("email"),  f("phone")};
}

// Only email, phone and the country "DE" are handed over as a base. Name and street of the
// previous address are left out on purpose of the base, so a field the user emptied cannot be
// refilled from them.
shipping::Address korrigierteAnschrift(const httpd::Request& r, const shipping::Address& bisher) {
  shipping::Address basis;
  basis.Email = bisher.Email;
  basis.Phone = bisher.Phone;
  basis.Country = "DE";
  return anschriftAusFormular(r).Merge(basis);
}

// Puts the result of an address check on the customer's stored address. If the recipient was a
// correction or an override, the checked address is not the customer's, so nothing is noted unless
// the note is meant for the delivery address.
void vermerkeKundenanschrift(Server& s, bool aufLieferanschrift, const std::string& art, const std::string& text,
                             const shipping::DocumentRecipient& r) {
  if (!aufLieferanschrift && (r.Source == "correction" || r.Source == "override")) return;
  // Declared outside the try so that the warning can name it.
  int64_t id = r.AddressID;
  try {
    // The delivery address replaces the one the recipient came from. An id below 1 means there is
    // no stored address to carry the note, and the function ends quietly.
    if (aufLieferanschrift && r.CustomerID > 0 && s.Customers) id = s.Customers->LieferanschriftID(r.CustomerID);
    if (id < 1 || !s.Customers) return;
    s.Customers->AnschriftVermerken(id, art, text);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Prüfvermerk Kundenanschrift " + std::to_string(id) + ": " + e.what());
  }
}

// Loads the document named in the path. On false the answer has already been written and the
// caller just returns. d may be filled even then, because the business can be checked only after
// loading; it must not be used in that case.
bool versandBelegLaden(Server& s, httpd::Request& r, httpd::Response& w, betriebe::Document& d) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return false;
  }
  try {
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Beleg laden");
    return false;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  return true;
}

// Sets or clears the mark that keeps a document out of shipping. The form check and the loading
// answer refusals themselves, and each later step runs only if the one before succeeded.
void handleDocumentShippingExcluded(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  betriebe::Document d;
  if (!versandBelegLaden(s, r, w, d)) return;
  if (d.DocumentType != "invoice" && d.DocumentType != "delivery_note") {
    httpd::httpError(w, "Nur Rechnungen und Lieferscheine lassen sich vom Versand ausschließen.", 400);
    return;
  }
  // Only "1" excludes. A missing field, as sent by an unticked box, brings the document back into
  // shipping.
  const bool neu = ersterWert(r.form, "shipping_excluded") == "1";
  // Leads back to the card on the document page, for example "/betriebe/invoices/12#versand".
  const std::string ziel = documentViewURL(d) + "#versand";
  try {
    betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).SetShippingExcluded(d.ID, neu);
  } catch (const std::exception& e) {
    flash::Set(w, r, "error", std::string("Der Vermerk konnte nicht gespeichert werden: ") + e.what());
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  const auth::User* u = userFromContext(r);
  // d was loaded before the change and not read again, so it still holds the old value for the
  // audit entry. That entry is written only after the change was stored.
  boost::json::value alt = boost::json::object{{"shipping_excluded", d.ShippingExcluded}};
  boost::json::value neuWert = boost::json::object{{"shipping_excluded", neu}};
  audit::LogValues(s.DB, u ? u->ID : 0, u ? u->DisplayName : "", "update", "document_shipping_excluded",
                   std::to_string(d.ID), &r, &alt, &neuWert);
  // Tells the user what the new state means for batch labels and filters; the redirect with 303
  // makes the browser fetch the page anew, so reloading does not send the form again.
  flash::Set(w, r, "success",
             d.DocumentNumber + (neu ? ": vom Versand ausgeschlossen – kein Paketschein im Stapel, nicht in den "
                                       "Filtern mit Paketschein-Bezug."
                                     : ": Versand wieder vorgesehen."));
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web

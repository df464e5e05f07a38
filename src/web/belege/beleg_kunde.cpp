/*
 * Changes the customer of a draft document and creates customers or articles straight from the
 * document page. Choosing a customer is answered in JSON: the change is stored with its follow-up
 * adjustments, the document is read again, and totals, discounts, delivery addresses, travel cost
 * and, on request, an article price are gathered for the new customer. The two quick creations are
 * plain form posts that save the new record first, then attach it to the document, and end in a
 * redirect with a flash message. Locked documents are refused by all three handlers before
 * anything is written.
 */
#include "web/belege/beleg_kunde.h"
#include "schema/spalten.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <exception>

#include "auth/session.h"
#include "betriebe/artikel/artikel.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/kunden/kunden_belege.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/rabatte.h"
#include "betriebe/artikel/standardsaetze.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/steuerschema.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "projects/projects.h"
#include "settings/vat.h"
#include "web/anfrage.h"
#include "web/belege/beleg_gemeinsam.h"
#include "web/belege/belegpositionen.h"
#include "web/belege/kunde_kontakte.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

// A valid calendar date written year-month-day.
bool kundeWahlDatum(std::string_view s) {
  // Length and separators come first, so the fixed positions read below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  // std::stoi cannot throw here, as the loop above has let only digits through.
  auto zahl = [&](size_t a, size_t n) { return std::stoi(std::string(s.substr(a, n))); };
  const std::chrono::year_month_day d{std::chrono::year{zahl(0, 4)}, std::chrono::month(unsigned(zahl(5, 2))),
                                      std::chrono::day(unsigned(zahl(8, 2)))};
  // The calendar check catches what the pattern cannot: "2023-02-29" passes the digit test but is
  // refused, while "2024-02-29" is accepted.
  return d.ok();
}

// Errors of the customer choice keep the JSON shape of its success answer, with "ok" false and the
// text under "error", so the page's script can read both alike.
void kundeWahlFehler(httpd::Response& w, int status, std::string_view text) {
  httpd::writeJSON(w, status, boost::json::object{{"ok", false}, {"error", text}});
}

// The document of a quick creation after the checks of the convention, or
// none when the request was answered.
std::optional<betriebe::Document> kundeSchnellBeleg(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) {
    nichtGefunden(w);
    return std::nullopt;
  }
  if (!formularPruefen(s, w, r)) return std::nullopt;
  betriebe::Document d;
  try {
    // Only an unknown id is answered here; any other read error leaves the function as an
    // exception.
    d = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).Get(*id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return std::nullopt;
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Beleg.", 403);
    return std::nullopt;
  }
  return d;
}

}  // namespace

// Stores the new customer and then adjusts what depends on it. The result tells whether the tax
// scheme changed, not whether the customer did: an unchanged customer, an invalid id and a locked
// document also give false. The passed document is not updated, so a caller that goes on using it
// must read it again.
bool belegKundeZuordnen(Server& s, const betriebe::Document& d, int64_t kundeID) {
  if (kundeID <= 0 || kundeID == d.CustomerID || d.IsLocked) return false;
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::EntwurfKundeSetzen(repo, d.ID, kundeID);
  // From here on the database holds the new customer while d.CustomerID still names the old one.
  // The follow-up steps are given that old id, so d must not be reloaded in between.
  repo.FaelligkeitNachKunde(d.ID, d.CustomerID);
  repo.PauschalNachKunde(d.ID, d.CustomerID, kundeID);
  betriebe::LieferadresseNachKundenwechsel(s.DB, d.ID, d.CustomerID);
  // Reverse charge is looked at only for these three kinds; for the others the scheme is left
  // alone and reported as unchanged.
  if (d.DocumentType == "invoice" || d.DocumentType == "offer" || d.DocumentType == "credit_note")
    return betriebe::ReverseChargeNachKunde(repo, d.ID).Geaendert;
  return false;
}

// Finds the travel cost in a fixed order: the project's own amount, then the rate of the project's
// customer and business, then the rate of the given customer in the document's business. The first
// hit wins.
BelegAnfahrt belegAnfahrt(Server& s, const betriebe::Document& d, int64_t kundeID, std::string_view datum) {
  std::string tag = trim(std::string(datum));
  // A missing or malformed date falls back to the first ten characters of the document date, so a
  // time part is dropped, and to today if that is empty too.
  if (!kundeWahlDatum(tag)) tag = trim(d.DocumentDate.substr(0, std::min<size_t>(d.DocumentDate.size(), 10)));
  if (tag.empty()) tag = settings::heute();
  betriebe::BetriebDefaultPriceRepository saetze(s.DB);
  if (d.ProjectID > 0) {
    try {
      if (auto p = projects::ProjektAnfahrtLesen(s.DB, d.ProjectID)) {
        // A project amount of 0 counts as not set and lets the search go on.
        if (p->TravelCost > 0) return {"Projekt", true, p->TravelCost};
        auto [quelle, gefunden, betrag] = saetze.ResolveTravelCost(p->CustomerID, p->BetriebID, tag);
        // The source is reported as "Kunde" whatever the lookup named, because the rate comes from
        // the project's customer rather than from the project.
        if (gefunden) return {"Kunde", true, betrag};
      }
    } catch (const std::exception& e) {
      // A failed project lookup is only logged; the search then continues with the customer's rate
      // below.
      log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": Anfahrt des Projekts: " + e.what());
    }
  }
  auto [quelle, gefunden, betrag] = saetze.ResolveTravelCost(kundeID, d.BetriebID, tag);
  return {quelle, gefunden, betrag};
}

// Gives the discount hints shown beside the document, or none if the customer has no discounts,
// the document is locked or self-billing, or the read fails. A failed read is logged and treated
// like no discounts, so it does not spoil the customer choice.
std::optional<boost::json::object> kundenRabattJSON(Server& s, const betriebe::Document& d, int64_t kundeID) {
  if (kundeID <= 0 || d.IsLocked || d.DocumentType == "self_billing") return std::nullopt;
  betriebe::KundenRabattUebersicht u;
  try {
    u = betriebe::CustomerDiscountRepository(s.DB).Uebersicht(kundeID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Rabatte von Kunde " + std::to_string(kundeID) + ": " + e.what());
    return std::nullopt;
  }
  if (!u.HatRabatte()) return std::nullopt;
  boost::json::object o{{"url", "/betriebe/customers/" + std::to_string(kundeID) + "/edit?tab=prices&ptab=discounts"},
                        {"artikel", int64_t(u.Artikel.size())},
                        {"kategorien", int64_t(u.Kategorien.size())}};
  // The flat discount belongs to the whole document, so it is offered only for kinds on which it
  // is used; article, category and group discounts are reported regardless.
  const bool mitPauschal =
      d.DocumentType == "offer" || d.DocumentType == "order_confirmation" || d.DocumentType == "invoice";
  if (mitPauschal && u.PauschalPct > 0) {
    o["pauschal"] = fmtde::InputPctDE(u.PauschalPct);
    // Both percentages are compared as formatted text, so a rounding difference too small to be
    // displayed does not make an applied discount look inactive.
    o["pauschal_aktiv"] = d.GlobalDiscountType.value_or("") == "percent" &&
                          fmtde::InputPctDE(d.GlobalDiscountValue) == fmtde::InputPctDE(u.PauschalPct);
  }
  if (u.GruppePct > 0) {
    o["gruppe"] = u.GruppeName;
    o["gruppe_pct"] = fmtde::InputPctDE(u.GruppePct);
  }
  return o;
}

// Describes an article's price for a customer and project. A project price outranks a customer
// price, and either one rules out the customer's discount, so at most one of the three is
// reported. An unknown variant gives none.
std::optional<boost::json::object> artikelPreisFuerKunde(Server& s, int64_t variantID, int64_t kundeID,
                                                         int64_t projektID) {
  const auto v = betriebe::ArtikelDerVariante(s.DB, variantID);
  if (!v) return std::nullopt;
  const int64_t artikel = v->ProductID;
  const double satz = v->TaxRate;
  const auto preis = betriebe::ArtikelNettopreis(s.DB, variantID, kundeID, projektID);
  bool projektPreis = false;
  if (projektID > 0) projektPreis = projects::HatProjektpreis(s.DB, projektID, artikel);
  // Asked only when no project price applies, so both flags can never be true together.
  const bool kundenPreis =
      !projektPreis && kundeID > 0 && betriebe::ResolveCustomerNetPrice(s.DB, artikel, kundeID).second;
  double rabatt = 0;
  std::string label;
  // With a special price in force the discount stays 0 and its label empty, which keeps the page
  // from reducing an agreed price a second time.
  if (kundeID > 0 && !projektPreis && !kundenPreis) {
    const auto r = betriebe::ResolveCustomerItemDiscount(s.DB, kundeID, artikel);
    if (r.Prozent > 0) {
      rabatt = r.Prozent;
      if (r.Quelle == "artikel") {
        label = "Artikelrabatt des Kunden";
      } else if (r.Quelle == "kategorie") {
        label = r.Kategorie.empty() ? "Kategorierabatt des Kunden" : "Kategorierabatt des Kunden (" + r.Kategorie + ")";
      } else if (r.Quelle == "gruppe") {
        label = r.Gruppe.empty() ? "Rabatt der Kundengruppe" : "Rabatt der Kundengruppe " + r.Gruppe;
      }
    }
  }
  // The gross price is derived and not rounded here: 50 net at a rate of 19 gives 50 * 1.19 =
  // 59.5.
  return boost::json::object{{"variant_id", variantID},
                             {"price_net", preis.Preis},
                             {"price_gross", preis.Preis * (1 + satz / 100)},
                             {"tax_rate", satz},
                             {"is_customer_price", kundenPreis},
                             {"is_project_price", projektPreis},
                             {"customer_discount_pct", rabatt},
                             {"customer_discount_label", label}};
}

// Checks in the order id, form, token, document, business and lock, then the chosen customer, and
// writes only after all of them have passed. Every refusal goes out as JSON instead of the error
// pages of the shared loaders, which is why they are not used here.
void handleBelegKundeWaehlen(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return kundeWahlFehler(w, 404, "Beleg nicht gefunden.");
  try {
    httpd::parseAnyFormMax(&r, httpd::kStandardFormSpeicher);
  } catch (const std::exception&) {
    return kundeWahlFehler(w, 403, "Sitzung abgelaufen – bitte die Seite neu laden.");
  }
  // The token travels in the form body, so it can be checked only after parsing; a form that
  // cannot be parsed gets the same answer as a bad token.
  if (!auth::CSRFValid(r, r.formValue("csrf_token")))
    return kundeWahlFehler(w, 403, "Sitzung abgelaufen – bitte die Seite neu laden.");
  auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
  betriebe::Document d;
  try {
    d = repo.Get(*id);
  } catch (const NotFound&) {
    return kundeWahlFehler(w, 404, "Beleg nicht gefunden.");
  }
  if (!requireBetriebAccess(s, r, d.BetriebID)) return kundeWahlFehler(w, 403, "Keine Berechtigung für diesen Beleg.");
  if (d.IsLocked || d.DocumentType == "self_billing")
    return kundeWahlFehler(w, 400, "Der Kunde dieses Belegs lässt sich hier nicht ändern.");

  const int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  // The result has three states: no value means there is no such customer, true means blocked,
  // false means usable. An id of 0 or less skips the query and counts as not found.
  const auto sperre = kunde > 0 ? betriebe::KundeGesperrt(s.DB, kunde) : std::nullopt;
  if (!sperre) return kundeWahlFehler(w, 400, "Kunde nicht gefunden.");
  if (*sperre) return kundeWahlFehler(w, 400, "Der Kunde ist gesperrt.");

  bool geaendert = false;
  try {
    geaendert = belegKundeZuordnen(s, d, kunde);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return kundeWahlFehler(w, 500, std::string("Kunde konnte nicht übernommen werden: ") + anzeigeText(e));
  }
  try {
    // Customer, due date, discount, delivery address and tax scheme may have changed in the
    // database, so everything reported below has to come from a fresh read. If it fails, the new
    // customer is already stored although the answer is an error.
    d = repo.Get(d.ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + " nach der Kundenwahl lesen: " + e.what());
    return kundeWahlFehler(w, 500, "Beleg konnte nicht gelesen werden.");
  }

  boost::json::object o{{"ok", true},
                        {"customer_id", kunde},
                        {"tax_scheme", d.TaxScheme},
                        {"tax_scheme_geaendert", geaendert},
                        {"global_discount_type", d.GlobalDiscountType.value_or("")},
                        {"global_discount_value", d.GlobalDiscountValue},
                        {"global_discount_text",
                         d.GlobalDiscountValue > 0 ? fmtde::InputNumDE(d.GlobalDiscountValue, 2) : std::string()},
                        {"totals", belegSummenJSON(d)},
                        {"due_date", d.DueDate.value_or("").substr(0, std::min<size_t>(d.DueDate.value_or("").size(), 10))},
                        {"faelligkeit_tage", repo.ZahlungszielTage(d.BetriebID, kunde)}};
  // "rabatte" and "lieferanschriften" are sent as null when there is nothing to show, while
  // "anfahrt" and "artikel" are left out altogether.
  if (auto rabatte = kundenRabattJSON(s, d, kunde))
    o["rabatte"] = std::move(*rabatte);
  else
    o["rabatte"] = nullptr;
  if (auto l = lieferadressenJSON(s, kunde))
    o["lieferanschriften"] = std::move(*l);
  else
    o["lieferanschriften"] = nullptr;
  const auto anfahrt = belegAnfahrt(s, d, kunde, ersterWert(r.form, "date"));
  if (anfahrt.Gefunden)
    o["anfahrt"] = boost::json::object{{"net", fmtde::InputNumDE(anfahrt.Netto, 2)}, {"quelle", anfahrt.Quelle}};
  const int64_t variante = formGanzzahl(ersterWert(r.form, "variant_id"));
  if (variante > 0) {
    const std::string p = trim(ersterWert(r.form, "project_id"));
    int64_t projekt = d.ProjectID;
    // A project sent by the form replaces the stored one only if it consists of digits. An empty
    // or malformed value keeps the document's project, whereas "0" explicitly asks for the price
    // without a project.
    if (!p.empty() && p.find_first_not_of("0123456789") == std::string::npos) projekt = formGanzzahl(p);
    try {
      if (auto a = artikelPreisFuerKunde(s, variante, kunde, projekt)) o["artikel"] = std::move(*a);
    } catch (const std::exception& e) {
      // The customer is already changed at this point, so a failed price lookup only costs the
      // "artikel" part and the answer stays a success.
      log::line(log::kFehler, "Beleg " + std::to_string(d.ID) + ": Artikelpreis: " + e.what());
    }
  }
  httpd::writeJSON(w, 200, o);
}

// Creates a customer from the short form and puts it on the draft. The two writes are separate: if
// the second fails, the new customer remains and the user gets a warning instead of an error.
void handleInvoiceQuickCreateCustomer(Server& s, httpd::Request& r, httpd::Response& w) {
  auto d = kundeSchnellBeleg(s, r, w);
  if (!d) return;
  if (d->IsLocked) return zurueckZumBeleg(s, r, w, *d, "error", betriebe::kNichtBearbeitbar);
  betriebe::Betrieb b;
  try {
    // The business is needed for its customer prefix, which goes into the creation below.
    b = s.Betriebe->Get(d->BetriebID);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Betrieb des Belegs laden");
  }
  const auto& f = r.form;
  if (auto m = laengenFehler(f, "_belegansicht"); !m.empty()) return zurueckZumBeleg(s, r, w, *d, "error", m);
  betriebe::CustomerInput in;
  // Any value other than "company", including a missing one, makes a person.
  in.Type = ersterWert(f, "type") == "company" ? "company" : "person";
  in.FirstName = trim(ersterWert(f, "first_name"));
  in.LastName = trim(ersterWert(f, "last_name"));
  in.CompanyName = trim(ersterWert(f, "company_name"));
  // One of the three names is enough, and it need not match the type: a person with only a company
  // name is accepted.
  if (in.FirstName.empty() && in.LastName.empty() && in.CompanyName.empty()) {
    flash::Set(w, r, "error", "Bitte Namen oder Firmennamen angeben.");
    return httpd::redirect(w, r, "/betriebe/invoices/" + std::to_string(d->ID), 303);
  }
  in.Email = trim(ersterWert(f, "email"));
  in.Phone = trim(ersterWert(f, "phone"));
  in.VatID = trim(ersterWert(f, "vat_id"));
  in.Street = trim(ersterWert(f, "addr_street"));
  in.HouseNumber = trim(ersterWert(f, "addr_house_number"));
  in.ZipCode = trim(ersterWert(f, "addr_zip_code"));
  in.City = trim(ersterWert(f, "addr_city"));
  in.Currency = "EUR";
  in.Language = "de";
  in.AddrCountry = "DE";
  in.IsActive = true;
  int64_t kunde = 0;
  try {
    kunde = s.Customers->Create(d->BetriebID, b.CustomerPrefix, 5, in);
  } catch (const std::exception& e) {
    // Raw errors are passed on to the caller; only the others are turned into a message on the
    // document page.
    if (errorIsRaw(std::current_exception())) throw;
    return zurueckZumBeleg(s, r, w, *d, "error", std::string("Kunde konnte nicht angelegt werden: ") + anzeigeText(e));
  }
  // Starts from the stored header because UpdateHeader writes every field; a fresh input would
  // wipe dates, notes and discount.
  betriebe::UpdateHeaderInput h = belegKopfWieGespeichert(*d);
  // The new customer brings none of the old one's payment method, mandate,
  // billing address or delivery address.
  h.CustomerID = kunde;
  h.PaymentMethod.clear();
  h.SepaMandateID = 0;
  h.BillingAddressID = 0;
  h.DeliveryAddressOverride.clear();
  try {
    auto repo = betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir);
    repo.UpdateHeader(d->ID, h);
    // Runs after the header is saved, since it works from the document's id and would otherwise
    // meet the old customer and payment method.
    betriebe::EntwurfEpcQrVorgabe(repo, d->ID);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueckZumBeleg(s, r, w, *d, "warning",
                           std::string("Kunde angelegt, konnte aber nicht automatisch ausgewählt werden: ") + anzeigeText(e));
  }
  zurueckZumBeleg(s, r, w, *d, "success", "Neuer Kunde angelegt und ausgewählt.");
}

// Creates an article and adds it to the draft as one line. All input is checked before the first
// write. If only the line fails, the article stays and the message is a warning, so sending the
// form again would then stop at the number already in use.
void handleInvoiceQuickCreateProduct(Server& s, httpd::Request& r, httpd::Response& w) {
  auto d = kundeSchnellBeleg(s, r, w);
  if (!d) return;
  if (d->IsLocked) return zurueckZumBeleg(s, r, w, *d, "error", betriebe::kNichtBearbeitbar);
  const auto& f = r.form;
  const std::string sku = trim(ersterWert(f, "sku")), name = trim(ersterWert(f, "name"));
  if (sku.empty() || name.empty()) return zurueckZumBeleg(s, r, w, *d, "error", "SKU und Name sind Pflichtfelder.");
  // The article and the line it becomes both keep number and name.
  auto zuLang = zuLangeFelder(f, "products");
  zuLang.merge(zuLangeFelder(f, "document_items"));
  if (auto m = laengenMeldung(zuLang, {{"sku", "Artikelnummer"}, {"name", "Bezeichnung"}}); !m.empty())
    return zurueckZumBeleg(s, r, w, *d, "error", m);
  // Checked ahead of the creation so that a duplicate gets a message naming the number.
  if (betriebe::ArtikelnummerVergeben(s.DB, sku))
    return zurueckZumBeleg(s, r, w, *d, "error", "Die Artikelnummer „" + sku + "“ ist bereits vergeben.");
  betriebe::ProductInput in;
  in.SKU = sku;
  in.Name = name;
  try {
    in.TaxRate = fmtde::formProzent(ersterWert(f, "tax_rate"), "USt-Satz");
    // The price is read by the rules of the column named here; an invalid rate or price ends with
    // the message of the exception, before anything is stored.
    in.PriceNet = schema::FormBetrag(ersterWert(f, "price_net"), "customer_product_prices", "price_net", "Preis netto");
  } catch (const Invalid& e) {
    return zurueckZumBeleg(s, r, w, *d, "error", e.what());
  }
  // Applied before the article and the line are built, so both carry the same rate; an empty tax
  // field that reads as 0 ends up as 19.
  if (in.TaxRate <= 0) in.TaxRate = 19;
  in.Type = ersterWert(f, "type") == "service" ? "service" : "physical";
  in.IsActive = true;
  try {
    betriebe::ProductRepository(s.DB).Create(in);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueckZumBeleg(s, r, w, *d, "error", std::string("Artikel konnte nicht angelegt werden: ") + anzeigeText(e));
  }
  // The line takes number, name, price and rate from the input just saved, with a quantity of 1,
  // instead of reading the article back.
  betriebe::DocumentItemInput p;
  p.SKU = sku;
  p.Name = name;
  p.Quantity = 1;
  p.UnitPriceNet = in.PriceNet;
  p.TaxRate = in.TaxRate;
  try {
    betriebe::NeuesDocumentRepository(s.DB, s.UploadsDir).AddItem(d->ID, d->TaxRate, p);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return zurueckZumBeleg(s, r, w, *d, "warning",
                           std::string("Artikel angelegt, konnte aber nicht als Position übernommen werden: ") +
                               anzeigeText(e));
  }
  zurueckZumBeleg(s, r, w, *d, "success", "Neuer Artikel angelegt und als Position hinzugefügt.");
}

}  // namespace kh::web

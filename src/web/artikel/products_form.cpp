/*
 * Shows, creates, changes and deletes articles. A posted form is read into a plain value struct
 * that keeps amounts as typed, is checked for lengths, column rules and tax rate, and only then
 * becomes the repository's input; a stored article takes the opposite way into the same struct.
 * Any refusal draws the form again from that struct, so nothing the user typed is lost. The
 * article and its storage places are written in one transaction, and log entry, message and
 * redirect follow only after the commit.
 */
#include <boost/describe/class.hpp>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "auth/service.h"
#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/lager/lagerorte.h"
#include "betriebe/stamm/steuersaetze.h"
#include "betriebe/artikel/varianten.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "settings/vat.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/artikel/artikel_tabs.h"
#include "web/artikel/artikel_verkauf.h"
#include "web/artikel/beschreibung.h"
#include "web/artikel/lagerzugriff.h"
#include "web/artikel/products.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zahlfelder.h"
#include "schema/regel.h"
#include "schema/spalten.h"
#include "web/zugriff.h"

namespace kh::web {

// The article as the form shows and posts it; amounts as typed.
struct productFormValues {
  // The amounts stay text so that a refused form shows what was typed, even if it is no number.
  std::string SKU, Name, Description, ShortDescription, Type;
  int64_t CategoryID = 0, TaxRateID = 0;
  std::string TaxRateStr, PriceNetStr, PriceGrossStr, CostPriceStr;
  bool TrackStock = false, TrackBatches = false, TrackSerial = false, TrackExpiry = false, IsActive = false;
  // Connection id and option in one text, such as "12|paket"; artikelSendungsart takes it apart.
  std::string Sendungsart;
  int64_t UnitID = 0;
  std::string WeightKgStr, EAN, Manufacturer, ManufacturerSKU, AmazonASIN, AmazonSKU, EbayItemNumber, EbaySKU;
  bool HasVariants = false;
  std::string MinStockStr;
};
// The page reaches the fields through this list, so a new field has to be added here as well or
// the template cannot read it.
BOOST_DESCRIBE_STRUCT(productFormValues, (),
                      (SKU, Name, Description, ShortDescription, Type, CategoryID, TaxRateID, TaxRateStr, PriceNetStr,
                       PriceGrossStr, CostPriceStr, TrackStock, TrackBatches, TrackSerial, TrackExpiry, IsActive,
                       Sendungsart, UnitID, WeightKgStr, EAN, Manufacturer, ManufacturerSKU, AmazonASIN, AmazonSKU,
                       EbayItemNumber, EbaySKU, HasVariants, MinStockStr))

namespace {

// A shipping-method value "connection id|option": the id and the trimmed
// option, or 0 and "" unless both are usable.
std::pair<int64_t, std::string> artikelSendungsart(const std::string& v) {
  // Splits at the first bar, so the option itself may hold further bars: "12|paket|express" gives
  // 12 and "paket|express". "12|" and "|paket" both give 0 and "".
  auto bar = v.find('|');
  if (bar == std::string::npos) return {0, ""};
  int64_t id = formGanzzahl(v.substr(0, bar));
  std::string option = trim(v.substr(bar + 1));
  if (id <= 0 || option.empty()) return {0, ""};
  return {id, option};
}

// A browser leaves an unticked checkbox out of the post, so an empty value means off.
bool artikelFlag(httpd::Request& r, const char* name) { return !r.formValue(name).empty(); }

// Refuses nothing by itself: ids become numbers at once, while prices, rate, weight and minimum
// stock stay text until toProductInput.
productFormValues productValuesFromRequest(httpd::Request& r) {
  productFormValues v;
  v.SKU = r.formValue("sku");
  v.Name = r.formValue("name");
  v.Description = r.formValue("description");
  v.ShortDescription = r.formValue("short_description");
  v.Type = r.formValue("type");
  v.CategoryID = formGanzzahl(r.formValue("category_id"));
  v.TaxRateID = formGanzzahl(r.formValue("tax_rate_id"));
  v.TaxRateStr = r.formValue("tax_rate");
  v.PriceNetStr = r.formValue("price_net");
  v.PriceGrossStr = r.formValue("price_gross");
  v.CostPriceStr = r.formValue("cost_price");
  v.TrackStock = artikelFlag(r, "track_stock");
  v.TrackBatches = artikelFlag(r, "track_batches");
  v.TrackSerial = artikelFlag(r, "track_serial");
  v.TrackExpiry = artikelFlag(r, "track_expiry");
  v.IsActive = artikelFlag(r, "is_active");
  // Trimmed because the rule check compares it with the stored method, which artikelWerte builds
  // trimmed too; a trailing space would make an unchanged method look new.
  v.Sendungsart = trim(r.formValue("preferred_shipping"));
  v.UnitID = formGanzzahl(r.formValue("unit_id"));
  v.WeightKgStr = r.formValue("weight_kg");
  v.EAN = r.formValue("ean");
  v.Manufacturer = r.formValue("manufacturer");
  v.ManufacturerSKU = r.formValue("manufacturer_sku");
  v.AmazonASIN = trim(r.formValue("amazon_asin"));
  v.AmazonSKU = trim(r.formValue("amazon_sku"));
  v.EbayItemNumber = trim(r.formValue("ebay_item_number"));
  v.EbaySKU = trim(r.formValue("ebay_sku"));
  v.HasVariants = artikelFlag(r, "has_variants");
  v.MinStockStr = r.formValue("min_stock");
  return v;
}

// The forgiving reader: text that is no number becomes 0. It serves only to match and show a tax
// rate; what is stored goes through the strict readers in toProductInput.
double artikelDezimal(const std::string& s) { return fmtde::ParseFormDecimalOK(s).value_or(0); }

// The article's numbers read strictly: a field that is no number or out of
// bounds throws kh::Invalid naming it, and nothing is stored.

betriebe::ProductInput toProductInput(const productFormValues& v) {
  betriebe::ProductInput in;
  in.SKU = v.SKU;
  in.Name = v.Name;
  in.Description = v.Description;
  in.ShortDescription = v.ShortDescription;
  in.Type = v.Type;
  in.Manufacturer = v.Manufacturer;
  in.ManufacturerSKU = v.ManufacturerSKU;
  // Trimmed here and not when the form is read, so a refused form still shows the EAN as typed.
  in.EAN = trim(v.EAN);
  in.AmazonASIN = v.AmazonASIN;
  in.AmazonSKU = v.AmazonSKU;
  in.EbayItemNumber = v.EbayItemNumber;
  in.EbaySKU = v.EbaySKU;
  in.CategoryID = v.CategoryID;
  in.TaxRateID = v.TaxRateID;
  in.UnitID = v.UnitID;
  // Both save handlers run produktSteuersatzFestlegen first, so this text is the rate of the
  // chosen record and not the one the browser sent.
  in.TaxRate = fmtde::formProzent(v.TaxRateStr, "Steuersatz", 19);
  // Table and column choose the rule a number has to meet, and the last text is the name the
  // message uses for the field.
  in.PriceNet = schema::FormBetrag(v.PriceNetStr, "products", "price_net", "Netto-Preis");
  in.PriceGross = schema::FormBetrag(v.PriceGrossStr, "products", "price_gross", "Brutto-Preis");
  in.CostPrice = schema::FormBetrag(v.CostPriceStr, "products", "cost_price", "EK-Preis");
  in.WeightKg = schema::FormMenge(v.WeightKgStr, "products", "weight_kg", "Gewicht (kg)");
  in.MinStock = schema::FormMenge(v.MinStockStr, "products", "min_stock", "Meldebestand");
  in.TrackStock = v.TrackStock;
  in.TrackBatches = v.TrackBatches;
  in.TrackSerial = v.TrackSerial;
  in.TrackExpiry = v.TrackExpiry;
  in.IsActive = v.IsActive;
  in.HasVariants = v.HasVariants;
  // An empty or unusable method gives 0 and "", which is passed on as no preferred method.
  auto [carrier, option] = artikelSendungsart(v.Sendungsart);
  in.ShippingCarrierID = carrier;
  in.ShippingOption = option;
  return in;
}

// A stored value in its field with the places its column keeps, so that
// the form saved unchanged stores the same.
std::string eingabe(double v, const char* spalte) {
  // prices show their cents at least
  const std::string_view s(spalte);
  return schema::Eingabezahl("products", spalte, v, s.starts_with("price_") || s == "cost_price" ? 2 : -1);
}
std::string eingabe(const std::optional<double>& v, const char* spalte) {
  // A value that was never set shows as an empty field and not as 0, so the two stay apart on the
  // page.
  return v ? eingabe(*v, spalte) : std::string();
}

// The way back from a stored article to the form. Empty columns become "" or, for ids, 0, the same
// values an unfilled form posts. It also supplies the stored shipping method to
// artikelRegelFehler.
productFormValues artikelWerte(const betriebe::Product& p) {
  productFormValues v;
  v.SKU = p.SKU;
  v.Name = p.Name;
  v.Description = p.Description.value_or("");
  v.ShortDescription = p.ShortDescription.value_or("");
  v.Type = p.Type;
  v.CategoryID = p.CategoryID.value_or(0);
  v.TaxRateID = p.TaxRateID.value_or(0);
  v.TaxRateStr = eingabe(p.TaxRate, "tax_rate");
  v.PriceNetStr = eingabe(p.PriceNet, "price_net");
  v.PriceGrossStr = eingabe(p.PriceGross, "price_gross");
  v.CostPriceStr = eingabe(p.CostPrice, "cost_price");
  v.WeightKgStr = eingabe(p.WeightKg, "weight_kg");
  v.MinStockStr = eingabe(p.MinStock, "min_stock");
  v.TrackStock = p.TrackStock;
  v.TrackBatches = p.TrackBatches;
  v.TrackSerial = p.TrackSerial;
  v.TrackExpiry = p.TrackExpiry;
  v.IsActive = p.IsActive;
  v.HasVariants = p.HasVariants;
  v.UnitID = p.UnitID.value_or(0);
  v.EAN = p.EAN.value_or("");
  v.Manufacturer = p.Manufacturer.value_or("");
  v.ManufacturerSKU = p.ManufacturerSKU.value_or("");
  v.AmazonASIN = p.AmazonASIN.value_or("");
  v.AmazonSKU = p.AmazonSKU.value_or("");
  v.EbayItemNumber = p.EbayItemNumber.value_or("");
  v.EbaySKU = p.EbaySKU.value_or("");
  // Built only when both halves are usable, in the very shape artikelSendungsart splits again.
  if (p.ShippingCarrierID && *p.ShippingCarrierID > 0 && p.ShippingOption && !trim(*p.ShippingOption).empty())
    v.Sendungsart = std::to_string(*p.ShippingCarrierID) + "|" + trim(*p.ShippingOption);
  return v;
}

std::string artikelHeute() { return settings::heute(); }

productFormValues neueArtikelWerte(Server& s, const httpd::Request& r) {
  productFormValues v;
  // Only a proposal for the field; the create handler takes the number the form posts.
  v.SKU = betriebe::ProductRepository(s.DB).NextSKU();
  v.Type = "physical";
  v.IsActive = true;
  // Written with a decimal comma, as a user would type it. This rate remains only if no tax record
  // is on offer below.
  v.TaxRateStr = "19,00";
  v.PriceNetStr = "0,0000";
  v.PriceGrossStr = "0,00";
  v.MinStockStr = "0";
  // Without a unit of this code the id stays 0 and the form opens with none chosen.
  if (auto einheit = betriebe::UnitRepository(s.DB).IDOfCode("C62")) v.UnitID = *einheit;
  auto saetze = steuersaetzeZurWahl(s, r, artikelHeute());
  // Points into saetze, so the list must not change while it is in use. The first record marked as
  // default wins, otherwise the first of the list, and with an empty list there is no choice.
  const betriebe::TaxRateRow* wahl = nullptr;
  for (const auto& t : saetze)
    if (t.IsDefault) {
      wahl = &t;
      break;
    }
  if (!wahl && !saetze.empty()) wahl = &saetze.front();
  if (wahl) {
    v.TaxRateID = wahl->ID;
    // Id and text are set together so that the form never opens with a rate that contradicts its
    // record.
    v.TaxRateStr = fmtde::InputNumDE(wahl->Rate, 2);
  }
  return v;
}

// Completes the page map of the form: choices, places, and the tax rate
// reconciled with today's rates.
PageData productFormContext(Server& s, const httpd::Request& r, PageData data, productFormValues* werte,
                            const betriebe::Product* artikel) {
  std::vector<betriebe::ProductCategory> kategorien;
  std::vector<betriebe::Unit> einheiten;
  std::vector<betriebe::TaxRateRow> saetze;
  kategorien = betriebe::ProductRepository(s.DB).Categories();
  einheiten = betriebe::UnitRepository(s.DB).List();
  saetze = steuersaetzeZurWahl(s, r, artikelHeute());
  // A list that the caller has already put into the map is kept.
  if (!data.count("Lagerorte")) data["Lagerorte"] = tmpl::toValue(erlaubteLagerorte(s, r));
  // "alle Betriebe" only for a user without restriction
  data["FuerAlleBetriebe"] = !allowedBetriebIDsForRequest(s, r).Restricted;
  std::vector<betriebe::Lagerplatz> plaetze;
  plaetze = betriebe::LagerplatzRepository(s.DB).Aktive();
  // Bins of warehouses the user may not use are not offered.
  std::vector<betriebe::Lagerplatz> sichtbar;
  for (auto& p : plaetze)
    if (lagerErlaubt(s, r, p.WarehouseID)) sichtbar.push_back(std::move(p));
  data["Lagerplaetze"] = tmpl::toValue(std::move(sichtbar));
  // Set empty first so that the page of a new article finds the key too; an existing article
  // replaces it below.
  data["Varianten"] = tmpl::toValue(std::vector<betriebe::Variant>{});
  if (artikel) {
    std::vector<betriebe::Lagerzuordnung> zu;
    std::vector<betriebe::Variant> varianten;
    zu = betriebe::LagerplatzRepository(s.DB).Zuordnungen(artikel->ID);
    varianten = betriebe::VariantRepository(s.DB).ListForProduct(artikel->ID);
    data["Lagerzuordnung"] = tmpl::toValue(std::move(zu));
    data["Varianten"] = tmpl::toValue(std::move(varianten));
    // Tabs and sales need a stored article, so a new one, passed as null, skips this whole block.
    artikelTabsFuellen(s, r, data, *artikel);
    // Keeps sales figures that are already in the map, such as the page the edit handler asked
    // for, from being replaced by page 1.
    if (!data.count("SalesTotal")) artikelVerkaufFuellen(s, r, data, artikel->ID, artikel->PriceNet, 1);
  }
  if (werte) {
    auto [carrier, option] = artikelSendungsart(werte->Sendungsart);
    // No shipping connection offers methods in this installation yet, so a
    // stored method is kept as an extra option under its own label.
    if (carrier > 0)
      data["SendungsartUnbekannt"] =
          tmpl::toValue("Schnittstelle #" + std::to_string(carrier) + ": " + option + " (nicht mehr eingerichtet)");
    // The chosen rate is looked for in three steps: among today's rates, then by its id in the
    // table, and last by its percentage.
    bool gefunden = false;
    for (const auto& t : saetze)
      if (t.ID == werte->TaxRateID) gefunden = true;
    // A rate that is no longer offered but still stored is added to the choices. Without it the
    // select could not show the article's own rate, and the next save would change it unnoticed.
    if (!gefunden && werte->TaxRateID > 0) {
      if (auto t = betriebe::TaxRateRepository(s.DB).NameUndSatz(werte->TaxRateID)) {
        saetze.push_back(std::move(*t));
        gefunden = true;
      }
    }
    // Here only the percentage is left to go by. A text of "19,00" takes the first record whose
    // rate is less than 0.001 away from 19; the tolerance absorbs rounding in floating-point
    // numbers.
    if (!gefunden) {
      double satz = artikelDezimal(werte->TaxRateStr);
      werte->TaxRateID = 0;
      for (const auto& t : saetze)
        if (std::fabs(t.Rate - satz) < 0.001) {
          werte->TaxRateID = t.ID;
          break;
        }
      // No record matches, so the old rate is shown as a hint. The id stays 0, and the save is
      // refused until the user picks a rate.
      if (werte->TaxRateID == 0 && !trim(werte->TaxRateStr).empty())
        data["SteuersatzBisher"] = tmpl::toValue(fmtde::InputNumDE(satz, 2));  // the hint's text, as rates are shown
    }
    // Has to follow the matching above, which may have changed the tax-rate id.
    data["Values"] = tmpl::toValue(*werte);
  }
  // The lists are moved out last, since the tax rates were still searched and extended until here.
  data["Categories"] = tmpl::toValue(std::move(kategorien));
  data["Units"] = tmpl::toValue(std::move(einheiten));
  data["TaxRates"] = tmpl::toValue(std::move(saetze));
  return data;
}

// The stored rate follows the chosen tax-rate record; "" when it was set.
std::string produktSteuersatzFestlegen(Server& s, productFormValues& v) {
  if (v.TaxRateID <= 0) return "Bitte einen Steuersatz auswählen.";
  // Looks the record up by its id and not among today's rates, so an article can keep a rate that
  // is no longer offered.
  auto satz = betriebe::TaxRateRepository(s.DB).NameUndSatz(v.TaxRateID);
  if (!satz) return "Der gewählte Steuersatz ist nicht vorhanden.";
  // Overwrites the posted text, so the stored percentage cannot differ from the chosen record.
  v.TaxRateStr = fmtde::InputNumDE(satz->Rate, 2);
  return "";
}

// Draws the form again after a refusal. The values are taken as a copy because productFormContext
// may change their tax rate. Without an article it is the form for a new one, which has no Product
// and no Back.
void artikelFormularZeigen(Server& s, httpd::Request& r, httpd::Response& w, productFormValues werte,
                           const betriebe::Product* artikel, const std::string& fehler, const std::string& back,
                           const std::map<std::string, std::string>& feldfehler = {}) {
  PageData data;
  data["Error"] = tmpl::toValue(fehler);
  if (!feldfehler.empty()) data["Feldfehler"] = feldfehlerWert(feldfehler);
  if (artikel) {
    data["Product"] = tmpl::toValue(*artikel);
    data["Back"] = tmpl::toValue(back);
  }
  render(s, w, r, "betriebe_product_form", productFormContext(s, r, std::move(data), &werte, artikel));
}


// The choices, figures and references of the form by their columns' rules,
// named as the form labels them; the shipping method is one the form
// offers (none, or the one the article has); "" when all hold.
std::string artikelRegelFehler(Server& s, const httpd::Request& r, const productFormValues& werte,
                               const betriebe::Product* artikel) {
  try {
    // prices and measures are the form's own readers', with their messages
    regelnPruefen(r, "products", "betriebe_product_form",
                  {{"price_net", ""}, {"price_gross", ""}, {"cost_price", ""}, {"weight_kg", ""}, {"min_stock", ""}},
                  &s);
  } catch (const Invalid& e) {
    return e.what();
  }
  const std::string bisher = artikel ? artikelWerte(*artikel).Sendungsart : std::string();
  // An article may keep the method it already has, even though no connection offers it. For a new
  // article the comparison is with empty text, so any method sent is refused.
  if (!werte.Sendungsart.empty() && werte.Sendungsart != bisher) {
    const auto labels = seitenLabels("betriebe_product_form", r.path);
    // The message uses the label the page shows, and a fixed name if the page has none for this
    // field.
    const auto l = labels.find("preferred_shipping");
    return "„" + (l == labels.end() ? std::string("Favorisierte Sendungsart") : l->second) + "“: «" +
           werte.Sendungsart + "» bietet keine Versandschnittstelle an.";
  }
  return "";
}

// A text longer than its column, named as the form names it.
std::string artikelLaengen(httpd::Request& r) {
  static const std::map<std::string, std::string> namen = {
      {"name", "Bezeichnung"}, {"sku", "Artikelnummer"}, {"ean", "EAN"}, {"manufacturer", "Hersteller"}};
  return laengenMeldung(zuLangeFelder(r.form, "products"), namen);
}

}  // namespace

// Passes no article, which is how productFormContext knows the form is for a new one.
void handleProductNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto werte = neueArtikelWerte(s, r);
  render(s, w, r, "betriebe_product_form", productFormContext(s, r, {}, &werte, nullptr));
}

void handleProductCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto werte = productValuesFromRequest(r);
  auto zuordnung = lagerzuordnungAusFormular(s, r);
  // The first refusal wins and the later checks are skipped. The tax rate comes last and also
  // writes its percentage into werte, which toProductInput reads afterwards.
  std::string fehler = artikelLaengen(r);
  if (fehler.empty()) fehler = artikelRegelFehler(s, r, werte, nullptr);
  if (fehler.empty()) fehler = zuordnung.Fehler;
  if (fehler.empty()) fehler = produktSteuersatzFestlegen(s, werte);
  if (!fehler.empty()) return artikelFormularZeigen(s, r, w, werte, nullptr, fehler, "");
  // The article and its warehouse places in one transaction: a place that
  // is refused leaves no article behind, the form comes back whole.
  int64_t id = 0;
  try {
    // Read before the transaction begins, so a wrong number is refused without opening one.
    const betriebe::ProductInput in = toProductInput(werte);
    auto tx = s.DB.begin();
    // The article goes first because its new id is needed for the storage places below.
    id = betriebe::ProductRepository(s.DB).CreateTx(tx, in);
    if (zuordnung.Vorhanden) {
      // A try of its own lets the message say that the storage places were refused. The rollback
      // comes before the form is drawn and takes the article just created with it.
      try {
        betriebe::zuordnungenSpeichernTx(tx, id, zuordnung.Zeilen);
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception())) throw;
        tx.rollback();
        return artikelFormularZeigen(s, r, w, werte, nullptr, std::string("Lagerzuordnung: ") + anzeigeText(e), "");
      }
    }
    tx.commit();
  } catch (const std::exception& e) {
    // Numbers refused by toProductInput land here too; zahlFeldfehler passes their messages on by
    // field, so the form can show them where they belong.
    return artikelFormularZeigen(s, r, w, werte, nullptr, feldMeldung("betriebe_product_form", r), "", zahlFeldfehler(e));
  }
  // Reached only after the commit, so a refused article leaves no log entry.
  protokollieren(s, r, "create", "product", std::to_string(id));
  // A new article is confirmed as a new customer is.
  flash::Set(w, r, "success", "Artikel gespeichert.");
  httpd::redirect(w, r, "/betriebe/products", 303);
}

void handleProductEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  betriebe::Product p;
  try {
    p = betriebe::ProductRepository(s.DB).Get(*id);
  } catch (const std::exception&) {
    // a missing article is 404, a failing database 500
    return fehlerAntwort(s, w, r, "Artikel " + std::to_string(*id) + " laden");
  }
  auto werte = artikelWerte(p);
  PageData data;
  data["Product"] = tmpl::toValue(p);
  // The address to return to travels through the form and comes back with the save.
  data["Back"] = tmpl::toValue(ersterWert(r, "back"));
  // Filled before productFormContext runs, as that would otherwise load the first page of sales
  // and not the one asked for.
  artikelVerkaufFuellen(s, r, data, p.ID, p.PriceNet, formGanzzahl(ersterWert(r, "spage")));
  render(s, w, r, "betriebe_product_form", productFormContext(s, r, std::move(data), &werte, &p));
}

void handleProductUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // Loaded before the checks because each refusal needs it: the form shows its tabs, and the rule
  // check compares the shipping method with the stored one.
  betriebe::Product p;
  try {
    p = betriebe::ProductRepository(s.DB).Get(*id);
  } catch (const NotFound&) {
    return nichtGefunden(w);
  }
  if (!formularPruefen(s, w, r)) return;
  std::string back = r.formValue("back");
  auto werte = productValuesFromRequest(r);
  if (auto f = artikelLaengen(r); !f.empty()) return artikelFormularZeigen(s, r, w, werte, &p, f, back);
  if (auto f = artikelRegelFehler(s, r, werte, &p); !f.empty()) return artikelFormularZeigen(s, r, w, werte, &p, f, back);
  if (auto f = produktSteuersatzFestlegen(s, werte); !f.empty())
    return artikelFormularZeigen(s, r, w, werte, &p, f, back);
  // Read after the tax rate, so a mistake in the article's own fields is reported before one in
  // its storage places.
  auto zuordnung = lagerzuordnungAusFormular(s, r);
  if (!zuordnung.Fehler.empty())
    return artikelFormularZeigen(s, r, w, werte, &p, "Lagerzuordnung: " + zuordnung.Fehler, back);
  // Hides the function of the same name for the rest of this handler.
  betriebe::ProductInput eingabe;
  try {
    eingabe = toProductInput(werte);
  } catch (const Invalid& e) {
    // Shows the message of the strict reader as it stands, since it already names the field;
    // errors from the transaction below get their text from feldMeldung.
    return artikelFormularZeigen(s, r, w, werte, &p, e.what(), back, zahlFeldfehler(e));
  }
  // Assignments and article in one transaction: a refused article save
  // leaves the assignments as they were.
  try {
    auto tx = s.DB.begin();
    // A form without the assignment block leaves the stored places as they are. With the block, an
    // empty list is handed on as well.
    if (zuordnung.Vorhanden) {
      try {
        // The other way round than on create: the article id is known already, so the places can
        // go first.
        betriebe::zuordnungenSpeichernTx(tx, *id, zuordnung.Zeilen);
      } catch (const std::exception& e) {
        if (errorIsRaw(std::current_exception())) throw;
        // Undone before the form is drawn, so the page reads the assignments as they were.
        tx.rollback();
        return artikelFormularZeigen(s, r, w, werte, &p, std::string("Lagerzuordnung: ") + anzeigeText(e), back);
      }
    }
    betriebe::ProductRepository(s.DB).UpdateTx(tx, *id, eingabe);
    tx.commit();
  } catch (const std::exception& e) {
    return artikelFormularZeigen(s, r, w, werte, &p, feldMeldung("betriebe_product_form", r), back, zahlFeldfehler(e));
  }
  protokollieren(s, r, "update", "product", std::to_string(*id));
  flash::Set(w, r, "success", "Artikel gespeichert.");
  std::string ziel = "/betriebe/products/" + std::to_string(*id) + "/edit";
  // Escaped so that an address with its own "?" or "&" stays one value and reaches the edit form
  // whole.
  if (!trim(back).empty()) ziel += "?back=" + httpd::queryEscape(back);
  httpd::redirect(w, r, ziel, 303);
}

void handleProductDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  try {
    // True means the article is gone, false that documents still refer to it and it was only
    // deactivated. The two cases need different messages, as the second leaves the article in
    // place.
    bool geloescht = betriebe::ProductRepository(s.DB).DeleteOrDeactivate(*id);
    if (geloescht) {
      protokollieren(s, r, "delete", "product", std::to_string(*id));
      flash::Set(w, r, "success", "Artikel gelöscht.");
    } else {
      flash::Set(w, r, "info", "Artikel hat Belege – wurde deaktiviert statt gelöscht.");
    }
  } catch (const std::exception& e) {
    // Raw errors leave the handler; the rest become a message on the article list.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Artikel konnte nicht gelöscht werden: ") + anzeigeText(e));
  }
  // Deleted, deactivated and refused all end here, and the message set before tells the user which
  // it was.
  httpd::redirect(w, r, "/betriebe/products", 303);
}

}  // namespace kh::web

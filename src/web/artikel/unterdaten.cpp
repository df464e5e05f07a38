/*
 * Answers the posts of the article edit page that change the records hanging on an article. Each
 * handler first lets formularPruefen accept the form and then checks the input. It calls one
 * betriebe repository, stores a one-shot message through flash::Set and redirects with 303, so the
 * browser follows with a GET and a reload does not post again. Where a form belongs to an article,
 * artikelDesFormulars settles which one before anything is written, and varianteDesArtikels ties a
 * posted variant to it. Refused input is thrown as Invalid and caught in the handler, while errors
 * that errorIsRaw picks out are kept away from the message.
 */
#include "web/artikel/unterdaten.h"
#include "schema/regel.h"
#include "schema/spalten.h"

#include <optional>
#include <string>
#include <vector>

#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/artikel_lieferanten.h"
#include "betriebe/artikel/plattformpreise.h"
#include "betriebe/artikel/varianten.h"
#include "betriebe/artikel/variantenauswahl.h"
#include "common/strings.h"
#include "contacts/repository.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {
namespace {

// An id of 0 stands for "article unknown" and leads to the list, so handlers can redirect without
// checking first: 42 gives "/betriebe/products/42/edit", 0 gives "/betriebe/products".
std::string artikelSeite(int64_t productID) {
  return productID > 0 ? "/betriebe/products/" + std::to_string(productID) + "/edit" : "/betriebe/products";
}

// Empty: no value; what is no amount, or one its column does not keep (a
// place too many, a negative purchase price), throws kh::Invalid naming the
// field.
std::optional<double> betragOderLeer(const std::string& s, std::string_view tabelle, std::string_view spalte,
                                     std::string_view feld) {
  // Blanks alone count as empty. The difference between nullopt and an amount of 0 matters to the
  // callers: nullopt leaves or makes a price unset, while "0" goes on to FormBetrag as an amount.
  if (trim(s).empty()) return std::nullopt;
  return schema::FormBetrag(s, tabelle, spalte, feld);
}

// The number alone does not prove that the text was a clean one. Where an exact id matters,
// varianteDesArtikels and handleVariantSave turn the number back into text and compare.
int64_t feldZahl(httpd::Request& r, const char* name) { return formGanzzahl(r.formValue(name)); }

// The variant posted (0 for none): one of the article's, or kh::Invalid
// naming it as the form labels it and by its article number, never by
// its id.
int64_t varianteDesArtikels(Server& s, httpd::Request& r, int64_t produkt) {
  // The text is kept next to the number because the message for an unknown variant quotes what was
  // posted.
  const std::string v = trim(r.formValue("variant_id"));
  if (v.empty() || v == "0") return 0;
  const int64_t variante = formGanzzahl(v);
  // Only the canonical spelling of a positive id is looked up. "012" can never equal
  // std::to_string of a number, so it is refused as unknown without asking the database.
  const auto gefunden = variante > 0 && std::to_string(variante) == v
                            ? betriebe::ArtikelUndSKUDerVariante(s.DB, variante)
                            : std::nullopt;
  // From here on the variant is refused. An unknown one is quoted as posted; one of another
  // article is known, so it is named by its SKU, or by its name when the SKU is empty.
  if (gefunden && gefunden->ProductID == produkt) return variante;
  const std::string label = Feldlabels("betriebe_product_form", r.path)("variant_id", "Variante");
  if (!gefunden) throw Invalid("„" + label + "“: «" + v + "» gibt es nicht.");
  throw Invalid("„" + label + "“: «" + (gefunden->SKU.empty() ? gefunden->Name : gefunden->SKU) +
                "» ist keine Variante dieses Artikels.");
}

// Tells a field that was not posted from one posted blank. handleVariantSave keeps the stored
// value in the first case and takes the blank as the new value in the second.
bool feldDa(httpd::Request& r, const char* name) { return r.form.count(name) > 0; }

// The article the form of a sub-record (supplier, purchase price, variant,
// attribute value) is on: its product_id names an existing article, else
// the post answers 404 and nothing is written, rather than a silent
// redirect or a row for an article that is none.
std::optional<int64_t> artikelDesFormulars(Server& s, httpd::Request& r, httpd::Response& w) {
  // An empty result means the response is already written, as 404 or as an error page, so callers
  // must return at once and add nothing to it.
  int64_t produkt = 0;
  try {
    produkt = formSchluessel(r.formValue("product_id"));
    // FehlendeZeilen hands back those of the given ids that have no row in products. A non-empty
    // answer therefore means the article is gone, and the id is set to 0 to share the 404 branch
    // below.
    if (produkt > 0 && !schema::FehlendeZeilen(s.DB, "products", {std::to_string(produkt)}).empty()) produkt = 0;
  } catch (const NotFound&) {
    // what is no article's number is answered as a missing article below
    produkt = 0;
  } catch (const std::exception&) {
    // A failed read is not the same as a missing article: it gets the error answer, not the 404.
    fehlerAntwort(s, w, r, "Artikel des Formulars lesen");
    return std::nullopt;
  }
  if (produkt <= 0) {
    nichtGefunden(w);
    return std::nullopt;
  }
  return produkt;
}

}  // namespace

void handleProductSupplierAdd(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto artikel = artikelDesFormulars(s, r, w);
  if (!artikel) return;
  int64_t produkt = *artikel, kontakt = feldZahl(r, "supplier_contact_id");
  // Over-long text is refused here with the field's label, before the price is parsed and before
  // the repository is called. The column names on the left must match the form fields, the texts
  // on the right are what the user reads.
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "product_suppliers"),
                              {{"supplier_sku", "Art.-Nr. Lieferant"}, {"notes", "Notiz"}});
      !m.empty()) {
    flash::Set(w, r, "error", m);
    return httpd::redirect(w, r, artikelSeite(produkt), 303);
  }
  try {
    const double preis = schema::FormBetrag(r.formValue("purchase_price_net"), "product_suppliers",
                                            "purchase_price_net", "EK-Preis netto");
    // the article, its variant and the supplier as the pickers offer them,
    // the lead time a whole number of days
    regelnPruefen(r, "product_suppliers", "betriebe_product_form", {{"purchase_price_net", ""}}, &s);
    // Runs after the rules and adds what belongs to this form: the variant must be one of produkt.
    // The result 0 is passed on as "no particular variant".
    const int64_t variante = varianteDesArtikels(s, r, produkt);
    betriebe::ProductSupplierRepository(s.DB).Add(
        produkt, variante, kontakt, preis,
        r.formValue("supplier_sku"), feldZahl(r, "lead_time_days"), !r.formValue("is_preferred").empty(),
        r.formValue("notes"));
    // The message names the supplier by company, else by person, else by number. Contact 17
    // without a company but with a name shows the name; if the contact is not found, "#17"
    // remains.
    std::string name = "#" + std::to_string(kontakt);
    if (auto c = s.Contacts->Get(kontakt)) {
      std::string firma = trim(c->Company.value_or(""));
      std::string person = trim(c->FirstName + " " + c->LastName);
      if (!firma.empty()) name = firma;
      else if (!person.empty()) name = person;
    }
    flash::Set(w, r, "success", "Lieferant „" + name + "“ hinterlegt.");
  } catch (const std::exception& e) {
    // Errors marked by errorIsRaw are passed on unchanged by the bare throw. The others become a
    // message through anzeigeText, and the user lands on the article page again.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, artikelSeite(produkt), 303);
}

void handleProductSupplierDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // The posted article goes into Delete and is also the fallback for the redirect: when Delete
  // throws, produkt keeps this value, otherwise the id returned by Delete replaces it.
  int64_t produkt = feldZahl(r, "product_id");
  try {
    produkt = betriebe::ProductSupplierRepository(s.DB).Delete(*id, produkt);
    flash::Set(w, r, "success", "Lieferant entfernt.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, artikelSeite(produkt), 303);
}

void handleProductCostPriceSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto artikel = artikelDesFormulars(s, r, w);
  if (!artikel) return;
  const int64_t produkt = *artikel;
  try {
    // Amount and variant are both checked before the save, so a refusal of either leaves the
    // stored price untouched. The empty optional is a valid input here and clears the price, which
    // the success message says.
    const auto preis = betragOderLeer(r.formValue("cost_price"), "products", "cost_price", "EK-Preis netto");
    // the variant is one of the article's, named as the form labels it
    const int64_t variante = varianteDesArtikels(s, r, produkt);
    betriebe::ProductRepository(s.DB).SaveCostPriceQuick(produkt, variante, preis);
    flash::Set(w, r, "success",
               preis ? "Einkaufspreis gespeichert: " + fmtde::Money(*preis) + "." : "Einkaufspreis gespeichert (geleert).");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, artikelSeite(produkt), 303);
}

void handlePlatformPriceSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // the article the form is on where it names one (the variant names its own)
  std::optional<int64_t> artikel = 0;
  // The optional has three states: 0 when the form names no article, a positive id for an existing
  // one, and empty when artikelDesFormulars has already answered. The initial 0 is what lets a
  // form without product_id pass the next check.
  if (!trim(r.formValue("product_id")).empty()) artikel = artikelDesFormulars(s, r, w);
  if (!artikel) return;
  int64_t variante = feldZahl(r, "variant_id");
  // an unknown variant goes back to the product the form was on
  int64_t produkt = betriebe::VariantRepository(s.DB).ProductOf(variante).value_or(*artikel);
  // At this point produkt is the variant's own article if the variant exists, else the form's.
  // With an unknown variant and a form on article 42 the redirect goes to 42; with neither it goes
  // to the article list.
  try {
    // A missing choice gets its own request to choose a variant, ahead of the general column
    // rules.
    if (trim(r.formValue("variant_id")).empty() || trim(r.formValue("variant_id")) == "0")
      throw Invalid("„" + Feldlabels("betriebe_product_form", r.path)("variant_id", "Variante") +
                    "“: bitte eine Variante wählen.");
    // the variant, business, shop and days by their columns' rules
    auto werte = regelnPruefen(r, "platform_prices", "betriebe_product_form", {}, &s);
    // the variant is one of the article's whose form it came from
    if (const int64_t formProdukt = feldZahl(r, "product_id"); formProdukt > 0 && produkt != formProdukt)
      throw Invalid("„" + Feldlabels("betriebe_product_form", r.path)("variant_id", "Variante") + "“: «" +
                    r.formValue("variant_id") + "» ist keine Variante dieses Artikels.");
    // a price for all businesses only without restriction
    const int64_t betrieb = betriebFuerNeuenDatensatz(s, r, feldZahl(r, "betrieb_id"));
    // The two dates come from the values regelnPruefen returned, the other fields are read from
    // the form. A blank net or gross price is passed as unset, and the currency is upper-cased, so
    // "eur" is handed over as "EUR".
    betriebe::PlatformPriceRepository(s.DB).Save(variante, betrieb, feldZahl(r, "shop_connection_id"),
                                                 betragOderLeer(r.formValue("price_net"), "platform_prices",
                                                                "price_net", "Netto"),
                                                 betragOderLeer(r.formValue("price_gross"), "platform_prices",
                                                                "price_gross", "Brutto"),
                                                 toUpper(r.formValue("currency")), werte["valid_from"], werte["valid_until"]);
    flash::Set(w, r, "success", "Plattform-Preis gespeichert.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, artikelSeite(produkt), 303);
}

void handlePlatformPriceDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  try {
    // This post reads no article from the form; the id for the redirect is known only once Delete
    // has returned it. That is why the success redirect stands inside the try and a failure goes
    // to the article list.
    int64_t produkt = betriebe::PlatformPriceRepository(s.DB).Delete(*id);
    flash::Set(w, r, "success", "Plattform-Preis entfernt.");
    httpd::redirect(w, r, artikelSeite(produkt), 303);
  } catch (const std::exception& e) {
    // Unlike its neighbours, this handler answers such an error itself and does not rethrow it.
    // The return is needed so that no redirect follows the error answer.
    if (errorIsRaw(std::current_exception())) return fehlerAntwort(s, w, r, "Aktion " + r.path);
    flash::Set(w, r, "error", anzeigeText(e));
    httpd::redirect(w, r, "/betriebe/products", 303);
  }
}

void handleVariantSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto artikel = artikelDesFormulars(s, r, w);
  if (!artikel) return;
  // the variant the form names: one of this article's, or a new one; an id
  // that names none creates none
  const auto gewaehlt = formularDatensatz(s, w, r, "product_variant");
  if (!gewaehlt) return;
  const int64_t id = *gewaehlt;
  // The article's id is positive here, so the fallback 0 never matches: a variant that does not
  // exist and one of another article both end in 404.
  if (id > 0 && betriebe::VariantRepository(s.DB).ProductOf(id).value_or(0) != *artikel) return nichtGefunden(w);
  betriebe::VariantInput in;
  in.ProductID = *artikel;
  std::vector<int64_t> werte;
  // The field may occur several times, once for each attribute. If it is absent altogether, the
  // list stays empty.
  if (auto it = r.form.find("attribute_values[]"); it != r.form.end())
    for (const auto& v : it->second) {
      // an empty choice is none; another that is no id is refused
      const std::string t = trim(v);
      if (t.empty() || t == "0") continue;
      const int64_t n = formGanzzahl(t);
      // The same round trip as in varianteDesArtikels: "07" differs from "7" and is refused. One
      // bad entry ends the request, and nothing has been saved by then.
      if (n <= 0 || std::to_string(n) != t) {
        flash::Set(w, r, "error", "Speichern fehlgeschlagen: „Attributwert“: «" + t + "» ist keine gültige Auswahl.");
        return httpd::redirect(w, r, artikelSeite(in.ProductID), 303);
      }
      werte.push_back(n);
    }
  in.AttributeValueIDs = werte;
  in.SKU = trim(r.formValue("sku"));
  in.NameSuffix = trim(r.formValue("name_suffix"));
  in.EAN = trim(r.formValue("ean"));
  if (const auto m = laengenMeldung(zuLangeFelder(r.form, "product_variants"),
                                    {{"sku", "SKU"}, {"name_suffix", "Bezeichnung"}, {"ean", "EAN"}});
      !m.empty()) {
    flash::Set(w, r, "error", "Speichern fehlgeschlagen: " + m);
    return httpd::redirect(w, r, artikelSeite(in.ProductID), 303);
  }
  // Blank prices and a blank weight stay unset. Only Invalid is turned into a message here; other
  // exceptions leave the handler.
  try {
    in.PriceNet = betragOderLeer(r.formValue("price_net"), "product_variants", "price_net", "Netto");
    in.PriceGross = betragOderLeer(r.formValue("price_gross"), "product_variants", "price_gross", "Brutto");
    in.CostPrice = betragOderLeer(r.formValue("cost_price"), "product_variants", "cost_price", "EK-Preis netto");
    if (!trim(r.formValue("weight_kg")).empty()) in.WeightKg = fmtde::formMenge(r.formValue("weight_kg"), "Gewicht (kg)");
  } catch (const Invalid& e) {
    flash::Set(w, r, "error", std::string("Speichern fehlgeschlagen: ") + e.what());
    return httpd::redirect(w, r, artikelSeite(in.ProductID), 303);
  }
  // Browsers send nothing for an unticked checkbox, so a missing field reads as false. A form that
  // leaves out is_active therefore switches the variant off when it is saved.
  in.IsDefault = !r.formValue("is_default").empty();
  in.IsActive = !r.formValue("is_active").empty();
  // The forms of existing variants carry neither purchase price nor
  // weight: the stored values stay.
  if (id > 0 && (!feldDa(r, "cost_price") || !feldDa(r, "weight_kg"))) {
    if (auto alt = betriebe::VariantRepository(s.DB).GespeicherterEinkaufUndGewicht(id)) {
      // Each field is decided on its own: if weight_kg is posted blank and cost_price is absent,
      // the weight is cleared and the stored purchase price stays. This must follow the parsing
      // above, which leaves both unset when they are absent.
      if (!feldDa(r, "cost_price")) in.CostPrice = alt->CostPrice;
      if (!feldDa(r, "weight_kg")) in.WeightKg = alt->WeightKg;
    }
  }
  try {
    betriebe::VariantRepository(s.DB).Save(id, in);
    // Reached only when Save did not throw, so a refused save leaves no entry.
    protokollieren(s, r, "save", "product_variant", std::to_string(id));
    flash::Set(w, r, "success", "Variante gespeichert.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", std::string("Speichern fehlgeschlagen: ") + anzeigeText(e));
  }
  httpd::redirect(w, r, artikelSeite(in.ProductID), 303);
}

void handleVariantDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // Read before the deletion, because afterwards the variant may no longer exist to name its
  // article. The id in the result of Delete takes precedence when it is set.
  int64_t produkt = betriebe::VariantRepository(s.DB).ProductOf(*id).value_or(0);
  try {
    auto erg = betriebe::VariantRepository(s.DB).Delete(*id);
    if (erg.ProductID > 0) produkt = erg.ProductID;
    protokollieren(s, r, "delete", "product_variant", std::to_string(*id));
    // A variant with stock movements is kept and only deactivated; the user is told so, since the
    // row will still be there.
    if (erg.Deaktiviert)
      flash::Set(w, r, "info", "Variante hat bereits Lagerbewegungen – wurde deaktiviert statt gelöscht.");
    else
      flash::Set(w, r, "success", "Variante gelöscht.");
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, artikelSeite(produkt), 303);
}

void handleAttributeValueAdd(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const auto artikel = artikelDesFormulars(s, r, w);
  if (!artikel) return;
  int64_t attribut = feldZahl(r, "attribute_id");
  std::string wert = trim(r.formValue("value"));
  // Checked ahead of the column rules so that a missing choice or a blank value gets one message
  // telling the user what to enter.
  if (attribut <= 0 || wert.empty()) {
    flash::Set(w, r, "error", "Attributwert nicht hinzugefügt: bitte ein Attribut wählen und einen Wert angeben.");
  } else {
    try {
      // the attribute by its column's rule: an unknown one is named
      regelnPruefen(r, "product_attribute_values", "betriebe_product_form", {}, &s);
      // The value is added to the attribute, without the article: the form's article only decides
      // where the redirect goes.
      betriebe::AttributeRepository(s.DB).AddValue(attribut, wert);
      protokollieren(s, r, "save", "product_attribute_value", std::to_string(attribut));
      flash::Set(w, r, "success", "Attributwert „" + wert + "“ hinzugefügt.");
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      flash::Set(w, r, "error", anzeigeText(e));
    }
  }
  httpd::redirect(w, r, artikelSeite(*artikel), 303);
}

}  // namespace kh::web

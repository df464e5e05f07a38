/*
 * Creates an article from a few form fields and answers in JSON, and in a second handler suggests
 * the next free article number. The creation runs through checks that each end the request with an
 * error object: form, CSRF token, name, field lengths, number, amounts. Only then is the record
 * stored and logged, and the reply returns the stored values together with the variant and unit
 * code.
 */
#include <boost/json.hpp>
#include <string>

#include "auth/service.h"
#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/artikel/suchtreffer.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/json.h"
#include "money/money.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/artikel/products.h"
#include "web/server.h"
#include "common/log.h"
#include "common/error.h"

namespace kh::web {
namespace {

void schnellFehler(httpd::Response& w, int status, const std::string& text) {
  httpd::writeJSON(w, status, boost::json::object{{"error", text}});
}

}  // namespace

void handleProductQuickCreateJSON(Server& s, httpd::Request& r, httpd::Response& w) {
  // Has to come first, since the token and all fields are read from the parsed form.
  try {
    httpd::parseAnyForm(&r);
  } catch (const std::exception&) {
    return schnellFehler(w, 400, "ungültige Anfrage");
  }
  if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return schnellFehler(w, 403, "ungültiges CSRF-Token");
  std::string sku = trim(r.formValue("sku")), name = trim(r.formValue("name"));
  if (name.empty()) return schnellFehler(w, 400, "Die Bezeichnung ist eine Pflichtangabe.");
  // An empty message means that no field is too long; the list pairs column names with the labels
  // used in the message.
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "products"),
                              {{"sku", "Artikelnummer"}, {"name", "Bezeichnung"}, {"short_description", "Kurztext"}});
      !m.empty())
    return schnellFehler(w, 400, m);
  betriebe::ProductRepository repo(s.DB);
  // A number is drawn only if none was entered; it then passes the same check for duplicates as an
  // entered one.
  if (sku.empty()) {
    try {
      sku = repo.NextSKU();
    } catch (const std::exception&) {
      return schnellFehler(w, 500, "Artikelnummer konnte nicht vergeben werden.");
    }
  }
  try {
    if (repo.SkuVergeben(sku))
      return schnellFehler(w, 409, "Die Artikelnummer „" + sku + "“ ist bereits vergeben.");
  } catch (const std::exception& e) {
    // Errors classed as raw go on to the caller instead of being shown as text in the reply.
    if (errorIsRaw(std::current_exception())) throw;
    return schnellFehler(w, 500, anzeigeText(e));
  }
  double satz = 0, netto = 0, brutto = 0;
  try {
    // All three readers report bad input as Invalid, whose text goes back with status 400.
    satz = fmtde::formProzent(r.formValue("tax_rate"), "USt-Satz");
    netto = schema::FormBetrag(r.formValue("price_net"), "products", "price_net", "Preis netto");
    brutto = schema::FormBetrag(r.formValue("price_gross"), "products", "price_gross", "Preis brutto");
  } catch (const Invalid& e) {
    return schnellFehler(w, 400, e.what());
  }
  // Fills in whichever price is missing, rounded to four decimals. At 19 percent the factor is
  // 1.19, so a gross price of 119 gives 100 net, and 100 net gives 119 gross. If both are given
  // they stay as entered, even if they don't match the rate; if both are 0 they stay 0.
  double faktor = 1 + satz / 100;
  if (netto <= 0 && brutto > 0) netto = money::RoundN(brutto / faktor, 4);
  else if (brutto <= 0 && netto > 0) brutto = money::RoundN(netto * faktor, 4);
  betriebe::ProductInput in;
  in.SKU = sku;
  in.Name = name;
  in.ShortDescription = trim(r.formValue("short_description"));
  // Anything other than "service" counts as "physical", including a missing value.
  in.Type = r.formValue("type") == "service" ? "service" : "physical";
  // Negative ids become 0 here and in the next two lines; a unit id of 0 skips the unit lookup
  // further down.
  in.UnitID = std::max<int64_t>(0, formGanzzahl(r.formValue("unit_id")));
  in.CategoryID = std::max<int64_t>(0, formGanzzahl(r.formValue("category_id")));
  in.TaxRateID = std::max<int64_t>(0, formGanzzahl(r.formValue("tax_rate_id")));
  in.TaxRate = satz;
  in.PriceNet = netto;
  in.PriceGross = brutto;
  in.IsActive = true;
  int64_t id = 0;
  try {
    id = repo.Create(in);
  } catch (const Invalid& e) {
    return schnellFehler(w, 400, e.what());
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return schnellFehler(w, 500, anzeigeText(e));
  }
  protokollieren(s, r, "create", "product", std::to_string(id));
  int64_t varianteID = 0;
  std::string einheit;
  // The article already exists at this point, so a failed lookup is only logged and the reply
  // stays a success. It then carries variant_id 0 or an empty unit_code, which the page has to
  // cope with.
  try {
    varianteID = betriebe::StandardvarianteDesArtikels(s.DB, id).value_or(0);
    if (in.UnitID > 0) einheit = betriebe::UnitRepository(s.DB).CodeOf(in.UnitID).value_or("");
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Schnellanlage: Variante und Einheit des neuen Artikels lesen: ") + ex.what());
  }
  httpd::writeJSON(w, 200,
                   boost::json::object{{"id", id},
                                       {"variant_id", varianteID},
                                       {"sku", sku},
                                       {"name", name},
                                       {"short_description", in.ShortDescription},
                                       {"unit_code", einheit},
                                       {"price_net", netto},
                                       {"price_gross", brutto},
                                       {"tax_rate", satz}});
}

// A failure also answers with status 200, so the caller tells the cases apart by the key "sku" or
// "error" in the body.
void handleProductSKUSuggestion(Server& s, httpd::Request&, httpd::Response& w) {
  try {
    httpd::writeJSON(w, 200, boost::json::object{{"sku", betriebe::ProductRepository(s.DB).NextSKU()}});
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    httpd::writeJSON(w, 200, boost::json::object{{"error", anzeigeText(e)}});
  }
}

}  // namespace kh::web

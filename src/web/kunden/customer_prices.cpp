// The customer's own terms on the prices tab: article prices and discounts.
// Every post returns to the same tab of the customer page with a flash.
#include <string>

#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/rabatte.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "web/kunden/customers.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

// Reads one typed number by the rule of its database column and folds three outcomes into an
// Eingabe: no value gives 0 with leerGilt deciding validity, a number passes through, and a
// kh::Invalid becomes an invalid entry with the rule's text. An invalid entry can therefore have
// an empty fehler, and the handlers below put in a text of their own then.
Eingabe nachRegel(std::string_view text, std::string_view tabelle, std::string_view spalte, bool leerGilt) {
  try {
    const auto v = spaltenZahl(text, tabelle, spalte);
    if (!v) return {leerGilt, 0, ""};
    return {true, *v, ""};
  } catch (const Invalid& e) {
    return {false, 0, e.what()};
  }
}

}  // namespace

// A price has no default: a missing value is refused without a text, and handleCustomerPriceSave
// then shows its own example message. A typed 0 is a number and is left to the column's rule.
Eingabe preisEingabe(std::string_view text, std::string_view tabelle) {
  return nachRegel(text, tabelle, "price_net", false);
}

// A missing discount counts as a valid 0. handleCustomerDiscountPauschal relies on this to lift
// the flat discount, while handleCustomerDiscountSave has to refuse a blank field itself.
Eingabe rabattEingabe(std::string_view text) { return nachRegel(text, "customer_discounts", "discount_pct", true); }

namespace {

const char* const kKundenListe = "/betriebe/customers";
const char* const kRabattFehler = "Bitte einen gültigen Rabatt zwischen 0 und 100 % eingeben, z. B. 5 oder 7,5.";

// Customer 12 gives "/betriebe/customers/12/edit?tab=prices". The query string is already open
// here, so rabattZiel can append with "&".
std::string preisZiel(int64_t kunde) { return "/betriebe/customers/" + std::to_string(kunde) + "/edit?tab=prices"; }
// "discounts" has to stay one of the ptab values that handleCustomerEditForm accepts, otherwise
// the page falls back to the article prices.
std::string rabattZiel(int64_t kunde) { return preisZiel(kunde) + "&ptab=discounts"; }

// Sets the message before the redirect is written. Status 303 makes the browser fetch the target
// with GET, so reloading that page doesn't repeat the post.
void melden(httpd::Response& w, httpd::Request& r, const char* art, const std::string& text, const std::string& ziel) {
  flash::Set(w, r, art, text);
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace

void handleCustomerPriceSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  int64_t artikel = formGanzzahl(ersterWert(r.form, "product_id"));
  std::string ziel = preisZiel(kunde);
  Eingabe preis = preisEingabe(ersterWert(r.form, "price_net"), "customer_product_prices");
  if (!preis.gueltig)
    return melden(w, r, "error",
                  preis.fehler.empty() ? "Bitte einen gültigen Preis (0 oder größer) eingeben, z. B. 12,50." : preis.fehler,
                  ziel);
  // Runs before the repository is touched, so an overlong note is named to the user under its
  // label and nothing is stored.
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "customer_product_prices"), {{"note", "Notiz"}}); !m.empty())
    return melden(w, r, "error", m, ziel);
  try {
    betriebe::CustomerPriceRepository preise(s.DB);
    // Has to be asked before Save: afterwards the row exists in either case, and the message could
    // no longer tell an added price from an updated one.
    bool vorhanden = preise.Exists(kunde, artikel);
    preise.Save(kunde, artikel, ersterWert(r.form, "note"), preis.wert);
    melden(w, r, "success", vorhanden ? "Kundenpreis aktualisiert." : "Kundenpreis hinzugefügt.", ziel);
  } catch (const std::exception& e) {
    // Errors that errorIsRaw picks out leave the handler unchanged. The others are turned into a
    // readable flash on the prices tab.
    if (errorIsRaw(std::current_exception())) throw;
    melden(w, r, "error", anzeigeText(e), ziel);
  }
}

void handleCustomerPriceDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // The customer is read before the deletion, because the redirect target needs it and the request
  // carries just the id of the price row.
  auto kunde = betriebe::CustomerPriceRepository(s.DB).CustomerOf(*id);
  // Without a row there is no customer page to return to, so the request ends on the list without
  // a message.
  if (!kunde) return httpd::redirect(w, r, kKundenListe, 303);
  std::string ziel = preisZiel(*kunde);
  try {
    betriebe::CustomerPriceRepository(s.DB).Delete(*id);
    melden(w, r, "success", "Kundenpreis entfernt.", ziel);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    melden(w, r, "error", anzeigeText(e), ziel);
  }
}

// Stores one percentage for the whole customer. A blank field and a typed 0 both arrive as 0 and
// both lift the discount.
void handleCustomerDiscountPauschal(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  if (kunde <= 0) return httpd::redirect(w, r, kKundenListe, 303);
  std::string ziel = rabattZiel(kunde);
  Eingabe pct = rabattEingabe(ersterWert(r.form, "discount_pct"));
  if (!pct.gueltig) return melden(w, r, "error", pct.fehler.empty() ? kRabattFehler : pct.fehler, ziel);
  try {
    betriebe::CustomerDiscountRepository(s.DB).SetPauschal(kunde, pct.wert);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return melden(w, r, "error", anzeigeText(e), ziel);
  }
  // The stored value picks the message: 7.5 reports the discount as saved, 0 reports it as lifted.
  if (pct.wert > 0)
    melden(w, r, "success",
           "Pauschalrabatt gespeichert: " + fmtde::InputPctDE(pct.wert) + " % auf alle neuen Angebote und Rechnungen.",
           ziel);
  else
    melden(w, r, "success", "Pauschalrabatt aufgehoben.", ziel);
}

// Stores a discount for either an article or a category; both ids are read from the form and
// handed to the repository together.
void handleCustomerDiscountSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  if (kunde < 1) return httpd::redirect(w, r, kKundenListe, 303);
  std::string ziel = rabattZiel(kunde);
  int64_t artikel = formGanzzahl(ersterWert(r.form, "product_id"));
  int64_t kategorie = formGanzzahl(ersterWert(r.form, "category_id"));
  std::string text = ersterWert(r.form, "discount_pct");
  Eingabe pct = rabattEingabe(text);
  // The blank test comes on top of gueltig because rabattEingabe accepts an empty field as 0. For
  // a blank field fehler is empty, so kRabattFehler is shown.
  if (trim(text).empty() || !pct.gueltig)
    return melden(w, r, "error", pct.fehler.empty() ? kRabattFehler : pct.fehler, ziel);
  if (auto m = laengenMeldung(zuLangeFelder(r.form, "customer_discounts"), {{"note", "Notiz"}}); !m.empty())
    return melden(w, r, "error", m, ziel);
  // Declared outside the try block because the message after it depends on the result: true for a
  // changed row, false for a new one.
  bool aktualisiert = false;
  try {
    aktualisiert =
        betriebe::CustomerDiscountRepository(s.DB).Save(kunde, artikel, kategorie, ersterWert(r.form, "note"), pct.wert);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return melden(w, r, "error", anzeigeText(e), ziel);
  }
  // Category 4 that already had a discount gives "Kategorierabatt aktualisiert."; without a
  // category id above 0 the text speaks of an article discount.
  std::string art = kategorie < 1 ? "Artikelrabatt" : "Kategorierabatt";
  melden(w, r, "success", art + (aktualisiert ? " aktualisiert." : " hinzugefügt."), ziel);
}

void handleCustomerDiscountDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  // This lookup serves the failure path: if Delete throws, it returns no customer, and the message
  // still has to reach the right page.
  auto gefunden = betriebe::CustomerDiscountRepository(s.DB).CustomerOf(*id);
  if (!gefunden) return melden(w, r, "error", "Rabatt nicht gefunden.", kKundenListe);
  int64_t kunde = *gefunden;
  try {
    kunde = betriebe::CustomerDiscountRepository(s.DB).Delete(*id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return melden(w, r, "error", anzeigeText(e), rabattZiel(kunde));
  }
  melden(w, r, "success", "Rabatt entfernt.", rabattZiel(kunde));
}

}  // namespace kh::web

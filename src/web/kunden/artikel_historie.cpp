// A customer's own prices taken over from document lines, and the purchase
// history of one article by one customer for the document editor.
#include <boost/json.hpp>
#include <cmath>
#include <ctime>

#include "betriebe/belege/beleg.h"
#include "betriebe/artikel/kundensaetze.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/artikel/suchtreffer.h"
#include "betriebe/belege/artikelhistorie.h"
#include "betriebe/kunden/suchtreffer.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kunden/suche.h"
#include "web/server.h"
#include "common/uhr.h"

namespace kh::web {

namespace {

namespace json = boost::json;


// "aus Beleg " and the number, cut after 200 bytes (or characters for the
// article price, where a cut may not split a character).
std::string belegNotiz(const std::string& nummer, bool zeichen) {
  // The prefix takes 10 bytes, so 190 remain for the document number before the cut. The flag
  // picks the unit of the cut: travel costs and hourly rates pass false and count bytes, the
  // article price passes true and counts characters.
  std::string n = "aus Beleg " + nummer;
  return zeichen ? ersteZeichen(n, 200) : n.substr(0, 200);
}

}  // namespace

// Takes the rate's name from a trailing pair of brackets: for "Arbeit (Meister)" the last '(' is
// at index 7 of 16 characters, so 16 - 7 - 2 = 7 characters from index 8 give "Meister". Without a
// closing bracket at the very end, or with nothing but blanks inside as in "Arbeit ()", the whole
// trimmed name is the rate name.
std::string itemRateName(const std::string& name) {
  std::string t = trim(name);
  auto auf = t.rfind('(');
  if (!t.empty() && t.back() == ')' && auf != std::string::npos) {
    std::string innen = trim(t.substr(auf + 1, t.size() - auf - 2));
    if (!innen.empty()) return innen;
  }
  return t;
}

// Cuts a timestamp to its day, "2024-03-05T10:00:00" to "2024-03-05". The text is not parsed as a
// date; fewer than 10 characters give "", which both callers take as a reason to store nothing.
std::string documentDateOnly(const std::string& date) {
  std::string t = trim(date);
  return t.size() >= 10 ? t.substr(0, 10) : "";
}

// An item counts as travel when its name begins with "anfahrt" in any case and its unit is one of
// the three codes; "Anfahrt Zone 2" matches, "Pauschale Anfahrt" does not. The result is true only
// if a cost was written, so false covers "not travel", "unchanged" and "failed" alike.
bool saveCustomerTravelCostFromItem(Server& s, const betriebe::Document& d, const betriebe::DocumentItem& it) {
  std::string einheit = toUpper(trim(it.UnitCode.value_or("")));
  if (!toLower(trim(it.Name)).starts_with("anfahrt") || (einheit != "XPP" && einheit != "LS" && einheit != "C62"))
    return false;
  std::string datum = documentDateOnly(d.DocumentDate);
  if (datum.empty()) return false;
  try {
    betriebe::CustomerTravelCostRepository kosten(s.DB);
    // A cost already in force for the day is kept if it differs by less than half a cent: 45.00
    // against 45.004 writes nothing, 45.01 is stored. This avoids a new entry for each document
    // that repeats the known price.
    if (auto bisher = kosten.CostForDate(d.CustomerID, datum))
      if (std::abs(*bisher - it.UnitPriceNet) < 0.005) return false;
    kosten.UpsertForDate(d.CustomerID, datum, belegNotiz(d.DocumentNumber, false), it.UnitPriceNet);
    return true;
  } catch (const std::exception& e) {
    // A failure is logged and reported as "nothing stored", so it does not reach the caller as an
    // exception.
    log::line(log::kFehler, "Anfahrtskosten aus Beleg " + std::to_string(d.ID) + " speichern: " + e.what());
    return false;
  }
}

bool saveCustomerHourlyRateFromItem(Server& s, const betriebe::Document& d, const betriebe::DocumentItem& it) {
  if (toUpper(trim(it.UnitCode.value_or(""))) != "HUR") return false;
  std::string name = itemRateName(it.Name);
  // A price of 0 is accepted as a rate; a negative one is not.
  if (name.empty() || it.UnitPriceNet < 0) return false;
  std::string datum = documentDateOnly(d.DocumentDate);
  if (datum.empty()) return false;
  betriebe::CustomerHourlyRateRepository repo(s.DB);
  // The pair tells "no rate" apart from a rate of 0, so a first rate of 0 is still written
  // although it equals the default number.
  auto [gefunden, satz] = repo.RateForDate(d.CustomerID, name, datum);
  if (gefunden && std::abs(satz - it.UnitPriceNet) < 0.005) return false;
  try {
    repo.UpsertForDate(d.CustomerID, name, datum, belegNotiz(d.DocumentNumber, false), it.UnitPriceNet);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Stundensatz aus Beleg " + std::to_string(d.ID) + " speichern: " + e.what());
    return false;
  }
}

// Runs only when the request carries save_customer_price with the value "1". The item then goes
// one of two ways: with a product id it becomes a customer price for the article, without one it
// is tried as travel cost and then as hourly rate. True means that something was stored.
bool saveCustomerPriceFromItem(Server& s, httpd::Request& r, const betriebe::Document* d,
                               const betriebe::DocumentItem& it) {
  std::string schalter = ersterWert(r, "save_customer_price");
  if (schalter.empty()) schalter = ersterWert(r.form, "save_customer_price");
  // The null check on the document must stand before its first use in this condition. Discount
  // items are left out, as their amount is no price of an article or a service.
  if (schalter != "1" || !d || d->CustomerID < 1 || it.ItemType.value_or("") == "discount") return false;
  if (it.ProductID.value_or(0) <= 0) {
    // Falling through after false cannot store an item twice: the units accepted for travel do not
    // include HUR, which the hourly rate demands.
    if (saveCustomerTravelCostFromItem(s, *d, it)) return true;
    return saveCustomerHourlyRateFromItem(s, *d, it);
  }
  try {
    int64_t variante = it.VariantID.value_or(0);
    // The reference price is looked up by variant, so an item without one is compared through the
    // article's standard variant. If there is none, there is nothing to compare with and no price
    // is stored.
    if (variante == 0) {
      auto v = betriebe::StandardvarianteDesArtikels(s.DB, *it.ProductID);
      if (!v) return false;
      variante = *v;
    }
    // The comparison uses the price this customer would get in this project anyway. Only a price
    // that departs from it by half a cent or more becomes a customer price of its own.
    auto bezug = betriebe::ArtikelNettopreis(s.DB, variante, d->CustomerID, d->ProjectID);
    if (std::abs(it.UnitPriceNet - bezug.Preis) < 0.005) return false;
    betriebe::CustomerPriceRepository(s.DB).Save(d->CustomerID, *it.ProductID, belegNotiz(d->DocumentNumber, true),
                                                 it.UnitPriceNet);
    return true;
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Kundenpreis aus Beleg " + std::to_string(d->ID) + " speichern: " + e.what());
    return false;
  }
}

void handleCustomerArticleHistory(Server& s, httpd::Request& r, httpd::Response& w) {
  // A missing or unreadable path value becomes 0 and is refused together with zero and negative
  // ids.
  int64_t kunde = r.pathInt("id").value_or(0), artikel = r.pathInt("productId").value_or(0);
  if (kunde <= 0 || artikel <= 0) return httpd::httpError(w, "ungültige Anfrage", 400);
  std::string kundeName, artikelName;
  double standard = 0;
  try {
    kundeName = betriebe::KundenNameZu(s.DB, kunde).value_or("");
  } catch (const std::exception& e) {
    // The name only heads the history, which is still shown.
    log::line(log::kFehler, "Artikel-Historie: Name des Kunden " + std::to_string(kunde) + ": " + e.what());
    kundeName.clear();
  }
  try {
    if (auto a = betriebe::ArtikelNameUndStandardpreis(s.DB, artikel)) {
      artikelName = a->Name;
      standard = a->Standardpreis;
    }
  } catch (const std::exception& e) {
    // Name and standard price only head the history, which is still shown.
    log::line(log::kFehler, "Artikel-Historie: Artikel " + std::to_string(artikel) + ": " + e.what());
    artikelName.clear();
    standard = 0;
  }
  // The flag beside the price keeps "no own price" apart from a price of 0; the answer sends null
  // for the former.
  auto [kundenpreis, hatPreis] = betriebe::ResolveCustomerNetPrice(s.DB, artikel, kunde);
  // The same set of businesses limits the yearly sums, the totals and the list, so the figures
  // agree with each other on what the user may see.
  const auto erlaubt = allowedBetriebIDsForRequest(s, r);

  // tm_year counts from 1900, so 125 stands for 2025. The year follows local time, which matters
  // around midnight on New Year's Eve.
  std::tm tm = uhr::lokal(uhr::jetzt());
  int jahr = tm.tm_year + 1900;
  betriebe::ArtikelHistorieSumme dies, vor, gesamt;
  // Each year is paired with the address of its sum, so one body fills both: in 2025, dies gets
  // 2025 and vor gets 2024. Each has its own try, so one failing year does not clear the other.
  for (auto [j, ziel] : {std::pair{jahr, &dies}, std::pair{jahr - 1, &vor}}) {
    try {
      *ziel = betriebe::ArtikelHistorieImJahr(s.DB, kunde, artikel, j, erlaubt);
    } catch (const std::exception& e) {
      // The sums of the year show 0; the list below still tells the failure.
      log::line(log::kFehler, "Artikel-Historie: Jahr " + std::to_string(j) + ": " + e.what());
      *ziel = {};
    }
  }
  try {
    gesamt = betriebe::ArtikelHistorieGesamt(s.DB, kunde, artikel, erlaubt);
  } catch (const std::exception& e) {
    // The totals show 0; the list below still tells the failure.
    log::line(log::kFehler, std::string("Artikel-Historie: Summen: ") + e.what());
    gesamt = {};
  }
  json::array zeilen;
  // The list is the one part whose failure ends the request. It is read before any header or body
  // is written, so a plain 500 can still be sent.
  try {
    for (const auto& z : betriebe::LetzteZeilenMitArtikel(s.DB, kunde, artikel, erlaubt))
      zeilen.push_back(json::object{{"document_id", z.BelegID},
                                    {"document_number", z.Nummer},
                                    {"document_date", z.Datum.substr(0, 10)},
                                    {"document_type", z.Typ},
                                    {"project_number", z.Projektnummer},
                                    {"project_name", z.Projektname},
                                    {"quantity", z.Menge},
                                    {"unit_price_net", z.Einzelpreis},
                                    {"line_net", z.Netto}});
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Artikel-Historie: ") + e.what());
    return httpd::httpError(w, "Historie konnte nicht geladen werden", 500);
  }
  // The answer holds prices of one customer, limited to the user's businesses, and must not be
  // kept by a cache.
  w.header().set("Cache-Control", "no-store");
  // The averages are net sum divided by quantity, thus weighted: 2 pieces at 10.00 and 8 at 5.00
  // give 60 / 10 = 6.00, not 7.50. A quantity of 0 yields 0.0 instead of a division by zero.
  httpd::writeJSON(w, 200,
                   json::object{{"customer_name", kundeName},
                                {"product_name", artikelName},
                                {"current_year", jahr},
                                {"previous_year", jahr - 1},
                                {"current_qty", dies.Menge},
                                {"current_net", dies.Netto},
                                {"current_docs", dies.Belege},
                                {"previous_qty", vor.Menge},
                                {"previous_net", vor.Netto},
                                {"previous_docs", vor.Belege},
                                {"customer_price", hatPreis ? json::value(kundenpreis) : json::value(nullptr)},
                                {"standard_price", standard},
                                {"invoices", std::move(zeilen)},
                                {"total_invoices", gesamt.Belege},
                                {"first_purchase", gesamt.ErsterKauf},
                                {"average_price", gesamt.Menge == 0 ? 0.0 : gesamt.Netto / gesamt.Menge},
                                {"current_avg_unit", dies.Menge == 0 ? 0.0 : dies.Netto / dies.Menge}});
}

}  // namespace kh::web

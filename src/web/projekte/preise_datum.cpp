// The JSON endpoints of the entry form: the hourly rates and travel cost of
// a project on the date of an entry, and the quick creation of an article.
#include <boost/json.hpp>

#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/kundensaetze.h"
#include "betriebe/artikel/variantenauswahl.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "httpd/json.h"
#include "web/anfrage.h"
#include "web/projekte/projekte.h"
#include "web/server.h"

namespace kh::web {

namespace json = boost::json;

// Loads project and rates by ID, then hands over to the overload below, which does the pricing. An
// unreadable project yields a result holding just the date. Unreadable rates do not stop the
// travel cost from being resolved; the answer then has no rates.
PreiseZumDatum projectPricesForDate(Server& s, int64_t projectID, std::string datum) {
  projects::Repository repo(s.DB);
  projects::Project p;
  try {
    p = repo.Get(projectID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Projekt " + std::to_string(projectID) + " für die Preise zum Datum nicht lesbar: " + e.what());
    PreiseZumDatum out;
    out.Datum = datum;
    return out;
  }
  std::vector<projects::Rate> saetze;
  bool gelesen = true;
  try {
    saetze = repo.ListRates(projectID);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Projektsätze zum Datum " + datum + ": " + e.what());
    gelesen = false;
  }
  PreiseZumDatum out = projectPricesForDate(s, p, saetze, std::move(datum));
  if (!gelesen) out.Saetze.clear();
  return out;
}

// Works on a project and rates the caller has already loaded. An empty heute means the clock's
// date; a given one fixes what counts as today, which the change flag is measured against.
PreiseZumDatum projectPricesForDate(Server& s, const projects::Project& p, const std::vector<projects::Rate>& saetze,
                                    std::string datum, std::string_view heute) {
  PreiseZumDatum out;
  projects::Repository repo(s.DB);
  const std::string heuteISO = heute.empty() ? uhr::heuteISO() : std::string(heute);
  // Must come before the date is stored and compared: an entry without a date is priced, and
  // reported back, as one of today.
  if (datum.empty()) datum = heuteISO;
  out.Datum = datum;
  try {
    // Both amounts are fetched before anything is written to out, so an exception from either
    // lookup leaves the travel fields at their defaults and the rates are still worked out below.
    const auto [betrag, gilt] = repo.ResolveTravelCost(p, datum);
    // A form of today asks for today's amount once.
    const auto [heute, heuteGilt] =
        datum == heuteISO ? std::pair{betrag, gilt} : repo.ResolveTravelCost(p, heuteISO);
    out.Anfahrt = gilt ? betrag : 0.0;
    out.AnfahrtGilt = gilt;
    // Flagged when both days have a valid amount and the two differ: 35.00 on the entry's date
    // against 40.00 today sets it. If either day has no valid amount, the travel cost flags
    // nothing.
    if (gilt && heuteGilt && betrag != heute) out.Geaendert = true;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Anfahrt zum Datum " + datum + ": " + e.what());
  }
  const betriebe::CustomerHourlyRateRepository kundensaetze(s.DB);
  for (const auto& r : saetze) {
    if (r.IsDisabled) continue;
    PreiseZumDatum::Satz x{r.ID, r.Name, r.HourlyRate, false};
    // Only a rate taken over from a customer rate and not overridden in the project follows the
    // customer's history. The others keep the project's own figure whatever the date. The history
    // is looked up by the rate's name, not by its source ID.
    if (!r.IsOverridden && r.SourceCustomerRateID && p.CustomerID) {
      const auto [gefunden, wert] = kundensaetze.RateForDate(*p.CustomerID, r.Name, datum);
      if (gefunden) {
        x.Stundensatz = wert;
        // The historic value is used in any case but marked only if it differs: with 60 in the
        // project and 55 on the date, 55 goes out and is marked; with 60 on both, nothing is
        // marked.
        x.AusHistorie = wert != r.HourlyRate;
        out.Geaendert = out.Geaendert || x.AusHistorie;
      }
    }
    out.Saetze.push_back(std::move(x));
  }
  return out;
}

// An income entry is one lump sum, so unit, quantity and price are overwritten to make quantity
// times price equal the amount, rounded to two places. For any other type the three references
// stay as the caller passed them.
void applyIncomeEntry(const std::string& typ, double betrag, std::string& einheit, double& menge, double& preis) {
  if (typ != "income") return;
  einheit = "LS";
  menge = 1;
  preis = money::RoundN(betrag, 2);
}

void handleProjectPricesForDate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id || *id <= 0) return httpd::httpError(w, "ungültige Anfrage", 400);
  const std::string datum = ersterWert(r, "date");
  // An empty date is let through here, because the price lookup turns it into today; the answer's
  // "date" then tells the form which day was used.
  if (!datum.empty() && !projects::validISODate(datum)) return httpd::httpError(w, "ungültiges Datum", 400);
  // The same URL can give other figures once a rate or travel cost changes, so the answer must not
  // be cached.
  w.header().set("Cache-Control", "no-store");
  const PreiseZumDatum p = projectPricesForDate(s, *id, datum);
  json::object o{{"date", p.Datum}, {"rates", nullptr}, {"travel_cost", p.Anfahrt}, {"travel_ok", p.AnfahrtGilt},
                 {"changed", p.Geaendert}};
  json::array l;
  for (const auto& x : p.Saetze)
    l.push_back(json::object{{"rate_id", x.ID}, {"name", x.Name}, {"hourly_rate", x.Stundensatz},
                             {"from_history", x.AusHistorie}});
  // "rates" starts as null and is replaced only by a filled list, so the script on the page gets
  // null, not an empty array, when there is nothing to show.
  if (!l.empty()) o["rates"] = std::move(l);
  httpd::writeJSON(w, 200, o);
}

// Answers in JSON once the form check and the project load have passed, so the entry form can take
// over the new article directly. The project is loaded first because its default tax rate is
// needed for the answer.
void handleProjectQuickCreateProduct(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  projects::Project p;
  try {
    p = projects::Repository(s.DB).Get(*id);
  } catch (...) {
    // A missing record is a 404; a failing database is no missing record.
    return fehlerAntwort(s, w, r, "Projekt laden");
  }
  auto fehler = [&](int status, const std::string& text) {
    httpd::writeJSON(w, status, json::object{{"ok", false}, {"error", text}});
  };
  betriebe::ProductInput in;
  in.SKU = trim(ersterWert(r.form, "sku"));
  in.Name = trim(ersterWert(r.form, "name"));
  in.ShortDescription = trim(ersterWert(r.form, "short_description"));
  const std::string typ = trim(ersterWert(r.form, "type"));
  // Anything other than "service" or "digital", an empty type included, becomes "physical".
  in.Type = typ == "service" || typ == "digital" ? typ : "physical";
  in.CategoryID = formGanzzahl(ersterWert(r.form, "category_id"));
  in.UnitID = formGanzzahl(ersterWert(r.form, "unit_id"));
  in.TaxRateID = formGanzzahl(ersterWert(r.form, "tax_rate_id"));
  in.IsActive = true;
  try {
    in.PriceNet = feldZahl(r, "price_net", "products", "price_net", "project_entry_form");
    in.PriceGross = feldZahl(r, "price_gross", "products", "price_gross", "project_entry_form");
    in.TaxRate = feldZahl(r, "tax_rate", "products", "tax_rate", "project_entry_form");
  } catch (const Invalid& e) {
    return fehler(400, e.what());
  }
  if (in.SKU.empty() || in.Name.empty()) return fehler(400, "Artikelnummer und Bezeichnung sind Pflichtfelder.");
  if (auto m = laengenFehler(r.form, "project_entry_form"); !m.empty()) return fehler(400, m);
  try {
    // This check exists to give a clear 409. If the check itself fails it is only logged, and
    // Create below still decides whether the article can be saved.
    if (betriebe::ArtikelnummerVergeben(s.DB, in.SKU))
      return fehler(409, "Die Artikelnummer „" + in.SKU + "“ ist bereits vergeben.");
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Artikelnummer prüfen: ") + e.what());
  }
  const betriebe::ProductRepository artikel(s.DB);
  int64_t neu = 0;
  try {
    neu = artikel.Create(in);
  } catch (const std::exception& e) {
    return fehler(400, std::string("Artikel konnte nicht angelegt werden: ") + e.what());
  }
  // The article is already stored at this point. A missing variant is therefore reported as a 500
  // that says so, since sending the form again would meet the number just taken.
  auto v = betriebe::StandardvarianteMitSKU(s.DB, neu);
  if (!v) return fehler(500, "Artikel wurde angelegt, die Standardvariante konnte aber nicht geladen werden.");
  std::string einheit;
  if (in.UnitID > 0)
    if (auto u = betriebe::EinheitenCode(s.DB, in.UnitID)) einheit = *u;
  double satz = 0, netto = 0, brutto = 0;
  // Prices are read back from the stored article, not echoed from the input; without a price
  // record both stay 0.
  if (auto pr = betriebe::PreisstandDesArtikels(s.DB, neu)) {
    satz = pr->Satz;
    netto = pr->Netto;
    brutto = pr->Brutto;
  }
  // The first rate above zero wins: the stored one, the typed one, the project's default, then 19.
  // With nothing stored or typed and a project default of 7, the answer carries 7.
  if (satz <= 0) satz = in.TaxRate > 0 ? in.TaxRate : (p.DefaultTaxRate > 0 ? p.DefaultTaxRate : 19);
  std::string naechste;
  try {
    // Only a suggestion for the next quick entry, so a failure leaves it empty and the creation
    // still counts as a success.
    naechste = artikel.NextSKU();
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("nächste Artikelnummer: ") + e.what());
  }
  protokollieren(s, r, "create", "product", std::to_string(neu));
  // "sku" is the number of the default variant, while "article_number" is the one typed for the
  // article.
  httpd::writeJSON(w, 200,
                   json::object{{"ok", true},
                                {"product_id", neu},
                                {"variant_id", v->ID},
                                {"sku", v->SKU},
                                {"article_number", in.SKU},
                                {"label", in.Name},
                                {"name", in.Name},
                                {"short_description", in.ShortDescription},
                                {"tax_rate", satz},
                                {"price_net", netto},
                                {"price_gross", brutto},
                                {"unit_code", einheit},
                                {"type", in.Type},
                                {"category_id", in.CategoryID},
                                {"next_sku", naechste}});
}

}  // namespace kh::web

// The customer's hourly rates and travel-cost periods on the prices tab.
#include <algorithm>
#include <string>
#include <vector>

#include "betriebe/stamm/betrieb.h"
#include "common/log.h"
#include "betriebe/artikel/kundensaetze.h"
#include "betriebe/artikel/standardsaetze.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "web/anfrage.h"
#include "schema/spalten.h"
#include "web/kunden/customers.h"
#include "web/server.h"
#include "common/error.h"

namespace kh::web {

namespace {

const char* const kSatzKundenListe = "/betriebe/customers";

// Customer 12 gives "/betriebe/customers/12/edit?tab=prices&ptab=rates". satzZiel and fahrtZiel
// share one signature, so zeilenZiel can take either as a function pointer.
std::string satzZiel(int64_t kunde) {
  return "/betriebe/customers/" + std::to_string(kunde) + "/edit?tab=prices&ptab=rates";
}
std::string fahrtZiel(int64_t kunde) {
  return "/betriebe/customers/" + std::to_string(kunde) + "/edit?tab=prices&ptab=travel";
}

// The message is stored before the redirect is written, and 303 turns the following request into a
// GET.
void satzMelden(httpd::Response& w, httpd::Request& r, const char* art, const std::string& text,
                const std::string& ziel) {
  flash::Set(w, r, art, text);
  httpd::redirect(w, r, ziel, 303);
}

// The amount of a field read strictly: what is no number or out of bounds
// throws kh::Invalid naming the field (its label), an empty field is 0.
double satzBetrag(const httpd::Request& r, std::string_view name, std::string_view feld) {
  // the rate's and the travel cost's columns
  return schema::FormBetrag(ersterWert(r.form, name), name == "hourly_rate" ? "customer_hourly_rates" : "customer_travel_costs",
                            name, feld);
}

// The target of a refused edit: the tab of the row's customer, or the list.
std::string zeilenZiel(std::optional<int64_t> kunde, std::string (*ziel)(int64_t)) {
  // ziel is called just when the lookup found a customer; for an unknown row the list is the one
  // page left to go to.
  return kunde ? ziel(*kunde) : std::string(kSatzKundenListe);
}

// The fields of a rate's or travel cost's row too long for their column, as
// one message; "" when all fit.
std::string satzLaengen(const httpd::Request& r, std::string_view tabelle) {
  // The labels cover both tables: a travel cost has no name field in its form handling here, and
  // its note uses the same label as a rate's.
  return laengenMeldung(zuLangeFelder(r.form, tabelle), {{"name", "Bezeichnung"}, {"note", "Notiz"}});
}

// The customer a failed edit names, 0 when the row does not exist.
int64_t fehlerKunde(const std::exception& e) {
  // The dynamic_cast works on the exception's real type, so a KundenSatzFehler caught as
  // std::exception still gives its customer. Other exceptions yield 0, which the update handlers
  // report as a row not found.
  auto* k = dynamic_cast<const betriebe::KundenSatzFehler*>(&e);
  return k ? k->KundeID : 0;
}

}  // namespace

// Adds a rate for the customer named in the form. The checks run amount first, then customer and
// name, then lengths, and the first failing one decides the message; nothing is stored until all
// have passed.
void handleCustomerHourlyRateSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  std::string name = trim(ersterWert(r.form, "name"));
  std::string ziel = satzZiel(kunde);
  double satz = 0;
  try {
    // An empty amount comes back as 0 and passes the test for negative values below, so a rate of
    // 0 can be stored. Text that is no number throws and is answered with the field's message.
    satz = satzBetrag(r, "hourly_rate", "Stundensatz");
  } catch (const Invalid& e) {
    return satzMelden(w, r, "error", e.what(), ziel);
  }
  // name was trimmed above, so a name made of spaces counts as missing.
  if (kunde <= 0 || name.empty()) return satzMelden(w, r, "error", "Bitte Bezeichnung und Stundensatz angeben.", ziel);
  if (satz < 0) return satzMelden(w, r, "error", "Der Stundensatz darf nicht negativ sein.", ziel);
  if (auto m = satzLaengen(r, "customer_hourly_rates"); !m.empty()) return satzMelden(w, r, "error", m, ziel);
  try {
    // The browser sends a checkbox field just when it is ticked, so any non-empty is_default means
    // that this rate becomes the default.
    betriebe::CustomerHourlyRateRepository(s.DB).Save(kunde, name, !ersterWert(r.form, "is_default").empty(), satz);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return satzMelden(w, r, "error", anzeigeText(e), ziel);
  }
  // Reached just after a successful save. The entry carries the customer's id here, whereas update
  // and delete record the id of the rate row.
  protokollieren(s, r, "update", "customer_hourly_rate", std::to_string(kunde));
  satzMelden(w, r, "success", "Stundensatz gespeichert.", ziel);
}

void handleCustomerHourlyRateDefault(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  // The path names the rate alone; its customer is looked up because SetDefault needs both ids and
  // the redirect needs the customer.
  auto zeile = betriebe::CustomerHourlyRateRepository(s.DB).CustomerOf(*id);
  if (!zeile) return satzMelden(w, r, "error", "Stundensatz nicht gefunden.", kSatzKundenListe);
  int64_t kunde = *zeile;
  try {
    betriebe::CustomerHourlyRateRepository(s.DB).SetDefault(kunde, *id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return satzMelden(w, r, "error", anzeigeText(e), satzZiel(kunde));
  }
  satzMelden(w, r, "success", "Standard-Stundensatz gesetzt.", satzZiel(kunde));
}

void handleCustomerHourlyRateDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  int64_t kunde = 0;
  try {
    // Delete hands back the customer of the removed row, so no lookup is needed beforehand to
    // build the redirect.
    kunde = betriebe::CustomerHourlyRateRepository(s.DB).Delete(*id);
  } catch (const std::exception&) {
    return satzMelden(w, r, "error", "Stundensatz nicht gefunden.", kSatzKundenListe);
  }
  protokollieren(s, r, "delete", "customer_hourly_rate", std::to_string(*id));
  satzMelden(w, r, "success", "Stundensatz gelöscht. In Projekten hinterlegte Sätze bleiben unverändert.",
             satzZiel(kunde));
}

// Changes an existing rate. The form isn't asked for the customer: on success Update returns it,
// on a refused field it is looked up from the row, and on a failed update it is taken from the
// exception.
void handleCustomerHourlyRateUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  int64_t kunde = 0;
  double satz = 0;
  try {
    satz = satzBetrag(r, "hourly_rate", "Stundensatz");
  } catch (const Invalid& e) {
    // The row is looked up just for this failure. If the id is unknown as well, zeilenZiel sends
    // the message to the customer list.
    return satzMelden(w, r, "error", std::string("Stundensatz nicht gespeichert: ") + e.what(),
                      zeilenZiel(betriebe::CustomerHourlyRateRepository(s.DB).CustomerOf(*id), satzZiel));
  }
  if (auto m = satzLaengen(r, "customer_hourly_rates"); !m.empty())
    return satzMelden(w, r, "error", "Stundensatz nicht gespeichert: " + m,
                      zeilenZiel(betriebe::CustomerHourlyRateRepository(s.DB).CustomerOf(*id), satzZiel));
  try {
    // Name and note are trimmed here, while the two dates go to the repository as typed.
    kunde = betriebe::CustomerHourlyRateRepository(s.DB).Update(
        *id, trim(ersterWert(r.form, "name")), satz, ersterWert(r.form, "valid_from"),
        ersterWert(r.form, "valid_to"), trim(ersterWert(r.form, "note")), !ersterWert(r.form, "is_default").empty());
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // A customer id in the exception means the row exists but the change was refused, so the user
    // returns to that customer's rates with the reason. An id of 0 leaves "not found" and the
    // list.
    int64_t k = fehlerKunde(e);
    if (k <= 0) return satzMelden(w, r, "error", "Stundensatz nicht gefunden.", kSatzKundenListe);
    return satzMelden(w, r, "error", std::string("Stundensatz nicht gespeichert: ") + anzeigeText(e) + ".", satzZiel(k));
  }
  protokollieren(s, r, "update", "customer_hourly_rate", std::to_string(*id));
  satzMelden(w, r, "success",
             "Stundensatz gespeichert. Projekte dieses Kunden übernehmen die Änderung, sofern der Satz dort nicht "
             "angepasst wurde.",
             satzZiel(kunde));
}

// Copies the rates the customer currently inherits into rates of its own, so that they can be
// edited. ResolveHourlyRates supplies the rates in force today with their source, and those whose
// source is already "Kunde" are left out.
void handleCustomerHourlyRateDefaultsInsert(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  if (kunde <= 0) return httpd::redirect(w, r, kSatzKundenListe, 303);
  int64_t betrieb = 0;
  betrieb = aktuellerBetriebOderLeer(s, r).ID;
  auto saetze = betriebe::BetriebDefaultPriceRepository(s.DB).ResolveHourlyRates(kunde, betrieb, betriebe::todayStr());
  // Checks first whether the customer has a default rate of its own. That choice has precedence,
  // and none of the copied rates may replace it.
  bool hatStandard = std::any_of(saetze.begin(), saetze.end(),
                                 [](const betriebe::AufgeloesterSatz& a) { return a.Quelle == "Kunde" && a.IsDefault; });
  betriebe::CustomerHourlyRateRepository repo(s.DB);
  std::vector<std::string> namen, quellen;
  for (const auto& a : saetze) {
    if (a.Quelle == "Kunde") continue;
    // At most one copied rate becomes the default. With no default of the customer's own and two
    // inherited defaults, the first is copied as the default and the second as an ordinary rate.
    bool standard = a.IsDefault && !hatStandard;
    try {
      repo.Save(kunde, a.Name, standard, a.HourlyRate);
    } catch (const std::exception& e) {
      if (errorIsRaw(std::current_exception())) throw;
      return satzMelden(w, r, "error", std::string("Standardwerte konnten nicht übernommen werden: ") + anzeigeText(e),
                        satzZiel(kunde));
    }
    // Set after the save succeeded, so that later rounds of the loop see that the default is now
    // taken.
    if (standard) hatStandard = true;
    namen.push_back(a.Name);
    // Keeps each source once, in the order of first appearance: three rates from two sources name
    // two sources in the message.
    if (std::find(quellen.begin(), quellen.end(), a.Quelle) == quellen.end()) quellen.push_back(a.Quelle);
  }
  if (namen.empty()) {
    // Tells two empty results apart: rates were found but all belong to the customer already, or
    // no rates were found at all, in which case the user is told where they are maintained.
    if (!saetze.empty())
      return satzMelden(w, r, "info", "Alle Standard-Stundensätze sind bereits als Kundensätze hinterlegt.",
                        satzZiel(kunde));
    return satzMelden(w, r, "warning",
                      "Es sind keine Standard-Stundensätze hinterlegt. Sie werden im Betrieb unter „Standardpreise“ "
                      "bzw. in der Kundengruppe gepflegt.",
                      satzZiel(kunde));
  }
  protokollieren(s, r, "create", "customer_hourly_rate", std::to_string(kunde));
  // The count and the names come from what was copied, not from everything that was resolved, so
  // skipped rates don't appear in the message.
  satzMelden(w, r, "success",
             std::to_string(namen.size()) + " Standardwert(e) übernommen (" + join(namen, ", ") + ") – Quelle: " +
                 join(quellen, ", ") + ". Die Sätze lassen sich jetzt anpassen.",
             satzZiel(kunde));
}

// Adds a travel-cost period. Without a customer id there is no travel tab to return to, so that
// case ends on the list.
void handleCustomerTravelCostSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = formGanzzahl(ersterWert(r.form, "customer_id"));
  if (kunde <= 0) return satzMelden(w, r, "error", "Kein Kunde angegeben.", kSatzKundenListe);
  if (auto m = satzLaengen(r, "customer_travel_costs"); !m.empty())
    return satzMelden(w, r, "error", "Speichern fehlgeschlagen: " + m, fahrtZiel(kunde));
  try {
    // satzBetrag is evaluated as an argument, so an unreadable amount throws before Save starts
    // and is answered by the catch below with the same prefix as a storage error.
    betriebe::CustomerTravelCostRepository(s.DB).Save(kunde, ersterWert(r.form, "valid_from"),
                                                      ersterWert(r.form, "valid_to"), ersterWert(r.form, "note"),
                                                      satzBetrag(r, "cost_net", "Betrag netto"));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    return satzMelden(w, r, "error", std::string("Speichern fehlgeschlagen: ") + anzeigeText(e), fahrtZiel(kunde));
  }
  satzMelden(w, r, "success", "Anfahrtskosten gespeichert.", fahrtZiel(kunde));
}

// Follows the pattern of handleCustomerHourlyRateUpdate: amount first, then the lengths, then the
// update, with the customer taken from the row or from the exception when something fails.
void handleCustomerTravelCostUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  int64_t kunde = 0;
  double betrag = 0;
  try {
    betrag = satzBetrag(r, "cost_net", "Betrag netto");
  } catch (const Invalid& e) {
    return satzMelden(w, r, "error", std::string("Anfahrtskosten nicht gespeichert: ") + e.what(),
                      zeilenZiel(betriebe::CustomerTravelCostRepository(s.DB).CustomerOf(*id), fahrtZiel));
  }
  if (auto m = satzLaengen(r, "customer_travel_costs"); !m.empty())
    return satzMelden(w, r, "error", "Anfahrtskosten nicht gespeichert: " + m,
                      zeilenZiel(betriebe::CustomerTravelCostRepository(s.DB).CustomerOf(*id), fahrtZiel));
  try {
    kunde = betriebe::CustomerTravelCostRepository(s.DB).Update(*id, betrag,
                                                                ersterWert(r.form, "valid_from"),
                                                                ersterWert(r.form, "valid_to"),
                                                                trim(ersterWert(r.form, "note")));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // The same split as for the rates: a known customer gets the reason on its travel tab, 0 is
    // reported as a missing period on the list.
    int64_t k = fehlerKunde(e);
    if (k <= 0) return satzMelden(w, r, "error", "Anfahrtskosten-Zeitraum nicht gefunden.", kSatzKundenListe);
    return satzMelden(w, r, "error", std::string("Anfahrtskosten nicht gespeichert: ") + anzeigeText(e) + ".", fahrtZiel(k));
  }
  satzMelden(w, r, "success", "Anfahrtskosten gespeichert.", fahrtZiel(kunde));
}

void handleCustomerTravelCostDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  int64_t kunde = 0;
  try {
    // Delete returns the customer of the removed period, which the redirect needs.
    kunde = betriebe::CustomerTravelCostRepository(s.DB).Delete(*id);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Anfahrtskosten " + std::to_string(*id) + " nicht gelöscht: " + e.what());
    // Marks the failure for the test below. The reason stands in the log line, and the user is
    // taken to the list without a message.
    kunde = 0;
  }
  if (kunde <= 0) return httpd::redirect(w, r, kSatzKundenListe, 303);
  satzMelden(w, r, "success", "Anfahrtskosten-Zeitraum gelöscht.", fahrtZiel(kunde));
}

}  // namespace kh::web

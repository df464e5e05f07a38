// The project list, the project form with create, update and delete, and
// the helpers every project page shares.
#include "betriebe/kunden/kundenauswahl.h"
#include "betriebe/stamm/betriebe_zahl.h"
#include "projects/projekt_abfragen.h"
#include "web/projekte/projekte.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "auth/service.h"
#include "betriebe/artikel/preise.h"
#include "betriebe/belege/belegwerkzeuge.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/steuersaetze.h"
#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "money/money.h"
#include "schema/regel.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/pagination.h"
#include "web/render.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {

namespace {

// Used both for the query and for the page count in the pagination, so the two cannot drift apart.
constexpr int64_t kSeitengroesse = 30;

// The sort keys the list accepts from the URL; handleProjectsList clears any other before it
// reaches the repository. A new sortable column needs its key here as well as its own header
// there.
const std::vector<std::string>& sortSchluessel() {
  static const std::vector<std::string> v = {"number", "name",   "customer", "betrieb",
                                             "location", "start", "status",   "open"};
  return v;
}

std::string textOder(const std::optional<std::string>& t) { return t.value_or(""); }

// Query keys in byte order, each escaped.
std::string abfrage(const std::map<std::string, std::string>& werte) {
  std::string out;
  for (const auto& [k, v] : werte) {
    if (!out.empty()) out += "&";
    out += httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  }
  return out;
}

// Builds one sortable column header. The link keeps search and status but drops the page number,
// since a position in the old order means nothing in the new one.
std::string sortKopf(const std::string& schluessel, const std::string& label, const std::string& klasse,
                     const std::string& search, const std::string& status, const std::string& sort,
                     const std::string& dir) {
  const bool aktiv = sort == schluessel;
  // Only the active column sorted upwards offers "desc". With sort=name and dir=asc the "name"
  // link points to desc, while the "customer" link starts at asc.
  const std::string richtung = aktiv && dir == "asc" ? "desc" : "asc";
  std::map<std::string, std::string> q{{"sort", schluessel}, {"dir", richtung}};
  if (!search.empty()) q["search"] = search;
  if (!status.empty()) q["status"] = status;
  std::string icon = !aktiv ? "bi bi-arrow-down-up small text-muted opacity-50"
                            : (dir == "asc" ? "bi bi-caret-up-fill small" : "bi bi-caret-down-fill small");
  // The query is URL-escaped by abfrage and then HTML-escaped as a whole, because its ampersands
  // stand inside an attribute and the search text comes from the request. klasse and icon go in
  // unchanged, so they must stay constant text.
  return "<th" + (klasse.empty() ? std::string() : " class=\"" + klasse + "\"") + "><a href=\"/projects?" +
         httpd::htmlEscape(abfrage(q)) + "\" class=\"text-decoration-none text-reset\">" + httpd::htmlEscape(label) +
         " <i class=\"" + icon + "\"></i></a></th>";
}

}  // namespace

// Tax rates for the select box. bekannt is only ever switched on, so the caller has to pass it in
// as false; it tells whether aktuell is among the rates offered. A failed load is logged and
// returns what was collected so far.
tmpl::List steuersatzAuswahl(Server& s, int64_t betrieb, double aktuell, bool& bekannt) {
  tmpl::List l;
  try {
    for (const auto& t : steuersaetzeFuer(s, betrieb, uhr::heuteISO())) {
      // Rates are doubles, so they are compared with a tolerance: 19 and 19.0000001 count as the
      // same rate, 19 and 19.5 do not.
      bekannt = bekannt || std::fabs(t.Rate - aktuell) < 0.000001;
      l.push_back(tmpl::Map{{"Rate", t.Rate},
                            {"Name", trim(t.Name).empty() ? t.Code : t.Name},
                            {"TaxCategory", t.TaxCategory}});
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Steuersätze für das Projektformular: ") + e.what());
  }
  return l;
}

namespace {

// A hint for the form only: without a customer, or when the lookup fails, it reports false, so the
// form can still be shown.
bool projectCustomerReverseCharge13b(Server& s, int64_t kunde) {
  if (kunde <= 0) return false;
  try {
    return betriebe::KundeMitUmkehrSteuerschuld(s.DB, kunde);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "§13b-Kennzeichen für Kunde " + std::to_string(kunde) + ": " + e.what());
    return false;
  }
}

// The keys are the names the form template reads under "Values". A field added to the form needs
// an entry here and, for the edit page, in eingabeAusProjekt.
tmpl::Map eingabeWerte(const projects::ProjectInput& in) {
  return tmpl::Map{{"ProjectNumber", in.ProjectNumber},
                   {"Name", in.Name},
                   {"BetriebID", in.BetriebID},
                   {"CustomerID", in.CustomerID},
                   {"Status", in.Status},
                   {"StartDate", in.StartDate},
                   {"EndDate", in.EndDate},
                   {"Budget", in.Budget},
                   {"DefaultRateID", in.DefaultRateID},
                   {"DefaultTaxRate", in.DefaultTaxRate},
                   {"TravelRateKm", in.TravelRateKm},
                   {"TravelCost", in.TravelCost},
                   {"ProjectStreet", in.ProjectStreet},
                   {"ProjectHouseNumber", in.ProjectHouseNumber},
                   {"ProjectZip", in.ProjectZip},
                   {"ProjectCity", in.ProjectCity},
                   {"HolidayState", in.HolidayState},
                   {"ContractNumber", in.ContractNumber},
                   {"OrderNumber", in.OrderNumber},
                   {"Description", in.Description},
                   {"BillingMode", in.BillingMode},
                   {"PlannedHours", in.PlannedHours}};
}

// Turns a stored project into form input. The input has no optional fields, so an absent text
// becomes "" and an absent number or reference becomes 0; past this point, absent and zero look
// the same.
projects::ProjectInput eingabeAusProjekt(const projects::Project& p) {
  projects::ProjectInput in;
  in.ProjectNumber = p.ProjectNumber;
  in.Name = p.Name;
  in.Status = p.Status;
  in.StartDate = textOder(p.StartDate);
  in.EndDate = textOder(p.EndDate);
  in.Budget = p.Budget.value_or(0);
  in.DefaultTaxRate = p.DefaultTaxRate;
  in.TravelRateKm = p.TravelRateKm;
  in.TravelCost = p.TravelCost.value_or(0);
  in.ProjectStreet = textOder(p.ProjectStreet);
  in.ProjectHouseNumber = textOder(p.ProjectHouseNumber);
  in.ProjectZip = textOder(p.ProjectZip);
  in.ProjectCity = textOder(p.ProjectCity);
  in.HolidayState = p.HolidayState;
  in.ContractNumber = textOder(p.ContractNumber);
  in.OrderNumber = textOder(p.OrderNumber);
  in.Description = textOder(p.Description);
  in.BillingMode = p.BillingMode;
  in.PlannedHours = p.PlannedHours.value_or(0);
  in.CustomerID = p.CustomerID.value_or(0);
  in.BetriebID = p.BetriebID.value_or(0);
  in.DefaultRateID = p.DefaultRateID.value_or(0);
  return in;
}

// The shared data of the project form, the page's own keys winning.
void projectFormContext(Server& s, httpd::Request& r, tmpl::Map& d, const projects::ProjectInput& in) {
  // Everything is collected in basis first, and the page's own map is laid over it at the end.
  // Each lookup with its own catch only logs, so a failed list leaves a gap in the form instead of
  // preventing it.
  tmpl::Map basis;
  // This variable has the same name as the namespace betriebe. The qualified calls further down
  // still work, because a name in front of :: is looked up among namespaces and types, not
  // variables.
  tmpl::List betriebe;
  try {
    for (const auto& b : betriebeListe(s, r, true)) betriebe.push_back(tmpl::Map{{"ID", b.ID}, {"Name", b.Name}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Betriebe für das Projektformular: ") + e.what());
  }
  basis["Betriebe"] = std::move(betriebe);
  bool bekannt = false;
  // a new project's are those of the business it is made for
  int64_t betrieb = in.BetriebID;
  // The try block is the body of the if, so a project that already has a business skips it
  // entirely. Only Refused is handled here; other exceptions go on to the caller.
  if (betrieb <= 0) try {
      betrieb = betriebFuerNeuenDatensatz(s, r, 0);
    } catch (const Refused&) {
      betrieb = 0;  // no business of his: the rates for all
    }
  // Has to run before the next line, which reads the flag this call fills in.
  basis["TaxRates"] = steuersatzAuswahl(s, betrieb, in.DefaultTaxRate, bekannt);
  basis["TaxRateKnown"] = bekannt;
  basis["CustomerDisplay"] = "";
  try {
    tmpl::List vl;
    for (const auto& v : projects::Repository(s.DB).Vorlagen(projektZugriff(s, r))) vl.push_back(tmpl::Map{{"ID", v.ID}, {"Name", v.Name}});
    basis["Vorlagen"] = std::move(vl);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektvorlagen laden: ") + e.what());
  }
  // Keys set by the page replace the shared ones. "Values" and the reverse-charge flag are set
  // after this loop, so they always come from in and a page cannot override them.
  for (auto& [k, v] : d) basis[k] = v;
  basis["Values"] = eingabeWerte(in);
  basis["CustomerReverseCharge13b"] = projectCustomerReverseCharge13b(s, in.CustomerID);
  // The customer's name is looked up only if the page did not bring one. The edit page passes it
  // along; a new project with a preselected customer, or a rejected form, gets it here.
  if (in.CustomerID > 0 && toText(basis["CustomerDisplay"]).empty()) {
    try {
      if (auto k = betriebe::KundenNameLesen(s.DB, in.CustomerID))
        basis["CustomerDisplay"] = projects::projectCustomerDisplay(k->Firma, k->Vorname, k->Nachname);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, std::string("Kunde für das Projektformular: ") + e.what());
    }
  }
  d = std::move(basis);
}

// The one way to the form page, for the first display as well as for redisplay after an error. The
// page passes its special keys in d and the field values in in.
void formularZeigen(Server& s, httpd::Request& r, httpd::Response& w, tmpl::Map d, const projects::ProjectInput& in) {
  projectFormContext(s, r, d, in);
  render(s, w, r, "project_form", std::move(d));
}

// What the form cannot take, before anything is written: the widths of the
// page, then every figure, day, choice and reference by its column's rule
// under the page's label, so that a day that is none or a rate that is no
// number is named and marked on every engine instead of stored as typed
// (or refused by the database without a field). The values go on in the
// form the rules give them (a German day as ISO).
std::string projektRegelFehler(Server& s, const httpd::Request& r, projects::ProjectInput& in) {
  // An empty return value means the input may be saved; otherwise it is the message for the user.
  // in is changed along the way: the figures of the form are filled in here and nowhere else, so
  // this has to run before Create or Update.
  if (auto m = laengenFehler(r.form, "project_form"); !m.empty()) return m;
  try {
    const auto werte = regelnPruefen(r, "erp_projects", "project_form", {}, &s);
    // the checked values in their stored form; an empty one is the
    // project's default
    auto zahl = [&](const char* feld, double& ziel, double leer) {
      auto it = werte.find(feld);
      // A field that is missing or yields no number falls back to leer: an empty tax rate becomes
      // 19, an empty rate per kilometre 0.3, an empty budget 0.
      ziel = it == werte.end() ? leer : spaltenZahl(it->second, "erp_projects", feld).value_or(leer);
    };
    zahl("budget", in.Budget, 0);
    zahl("planned_hours", in.PlannedHours, 0);
    zahl("travel_cost", in.TravelCost, 0);
    zahl("default_tax_rate", in.DefaultTaxRate, 19);
    zahl("travel_rate_km", in.TravelRateKm, 0.3);
    // Replaces the day as typed, which projectValuesFromRequest put there, with the checked form.
    // A day missing from the map keeps its earlier value.
    if (auto it = werte.find("start_date"); it != werte.end()) in.StartDate = it->second;
    if (auto it = werte.find("end_date"); it != werte.end()) in.EndDate = it->second;
    // the first hourly rate of a new project is one of its rates
    if (const std::string satz = ersterWert(r.form, "initial_hourly_rate"); !trim(satz).empty()) {
      in.InitialHourlyRate = spaltenZahl(satz, "erp_project_rates", "hourly_rate",
                                         Feldlabels("project_form", r.path)("initial_hourly_rate", "Stundensatz"))
                                 .value_or(0);
    }
  } catch (const Invalid& e) {
    // Only Invalid is turned into a message for the form; any other exception passes through to
    // the caller.
    return e.what();
  }
  return "";
}

}  // namespace

// Cuts the technical tail off an error text before it is shown. Each marker in turn shortens what
// is left, and one at the very start is ignored so that something remains. "Vorlage lesen: SQL
// logic error" becomes "Vorlage lesen.", always with a closing full stop.
std::string projektLadeFehler(const std::string& fehler) {
  std::string t = fehler;
  for (const char* marke : {": sql", ": SQL", ": Error "}) {
    auto pos = t.find(marke);
    if (pos != std::string::npos && pos > 0) t = t.substr(0, pos);
  }
  return endsWith(t, ".") ? t : t + ".";
}

std::string projektLadeFehler(const std::exception& e) { return projektLadeFehler(std::string(e.what())); }

// No value means the user is not restricted to certain businesses. That is different from an empty
// list, which is a restriction without a single business; callers must not treat the two alike.
projects::Betriebsauswahl projektZugriff(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::nullopt;
  return f.IDs;
}

// Takes over texts and references as sent, without checking them. The figures (budget, planned
// hours, travel cost, tax rate, rate per kilometre, first hourly rate) are left out on purpose of
// the split: projektRegelFehler reads and checks those.
projects::ProjectInput projectValuesFromRequest(httpd::Request& r) {
  auto wert = [&](const char* n) { return ersterWert(r.form, n); };
  projects::ProjectInput in;
  in.ProjectNumber = trim(wert("project_number"));
  in.Name = wert("name");
  in.BetriebID = formGanzzahl(wert("betrieb_id"));
  in.CustomerID = formGanzzahl(wert("customer_id"));
  in.Status = wert("status");
  in.StartDate = wert("start_date");
  in.EndDate = wert("end_date");
  in.DefaultRateID = formGanzzahl(wert("default_rate_id"));
  in.Description = wert("description");
  in.ProjectStreet = wert("project_street");
  in.ProjectHouseNumber = wert("project_house_number");
  in.ProjectZip = wert("project_zip");
  in.ProjectCity = wert("project_city");
  in.HolidayState = wert("holiday_state");
  in.ContractNumber = wert("contract_number");
  in.OrderNumber = wert("order_number");
  in.BillingMode = wert("billing_mode");
  return in;
}

// Travel is not a type of its own in the result but a time entry with a flag: "travel" gives
// {"time", true}. For income, expense and material the flag is dropped, so ("expense", true) gives
// {"expense", false}. Any other type throws Invalid.
std::pair<std::string, bool> canonicalProjectEntryType(const std::string& typ, bool reise) {
  const std::string t = trim(typ);
  if (t == "travel") return {"time", true};
  if (t == "time") return {"time", reise};
  if (t == "income" || t == "expense" || t == "material") return {t, false};
  throw Invalid("ungültiger Eintragstyp");
}

// Finds the price for an entry whose price was left at 0. Any figure typed in, a negative one
// included, wins without a lookup. Income, expense, a missing variant or rate, and a failed lookup
// all end at 0.
double resolveProjectEntryUnitPrice(Server& s, int64_t projectID, const std::string& entryType, bool isTravel,
                                    int64_t variantID, int64_t rateID, const std::string& entryDate,
                                    double entered) {
  if (entered != 0) return entered;
  projects::Repository repo(s.DB);
  try {
    // Tested before the type, because a travel entry also has the type "time" and would otherwise
    // be priced with an hourly rate.
    if (isTravel) {
      const auto [betrag, gilt] = repo.ResolveTravelCost(repo.Get(projectID), entryDate);
      return gilt ? betrag : 0;
    }
    if (entryType == "material" && variantID > 0) {
      int64_t kunde = 0;
      try {
        // This inner try catches only the missing record, so that the article still gets a price
        // without customer terms. Other errors reach the outer catch and give 0.
        kunde = repo.Get(projectID).CustomerID.value_or(0);
      } catch (const db::NoRows&) {
        // a project that cannot be read prices without a customer
      }
      return betriebe::ArtikelNettopreis(s.DB, variantID, kunde, projectID).Preis;
    }
    if (entryType == "time" && rateID > 0) {
      return projects::StundensatzDesProjekts(s.DB, projectID, rateID);
    }
  } catch (const std::exception& e) {
    log::line(log::kHinweis, "Preis für Projekt " + std::to_string(projectID) + ": " + e.what());
  }
  return 0;
}

// "2024-03-07" becomes "07.03.2024", and a time of day behind the date is cut off. Text without
// dashes in the two expected places comes back unchanged, so an empty or already German date does
// no harm.
std::string datumDE(const std::string& iso) {
  // The length is tested first, since the two index accesses and the substr calls below rely on at
  // least ten characters.
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// query is expected ready-encoded and without the question mark: projektZiel(12, "tab=zeit") gives
// "/projects/12?tab=zeit".
std::string projektZiel(int64_t id, const std::string& query) {
  return "/projects/" + std::to_string(id) + (query.empty() ? "" : "?" + query);
}

// Shared by the list, the edit form and the redisplay after a failed update, so a renamed key
// affects all three. Absent values become "" or 0; HasBudget and HasTravelCost are true only above
// zero, so a stored 0 counts as none.
tmpl::Map projektWerte(const projects::Project& p) {
  return tmpl::Map{{"ID", p.ID},
                   {"ProjectNumber", p.ProjectNumber},
                   {"Name", p.Name},
                   {"BetriebID", p.BetriebID.value_or(0)},
                   {"CustomerID", p.CustomerID.value_or(0)},
                   {"CustomerDisplay", textOder(p.CustomerDisplay)},
                   {"BetriebName", textOder(p.BetriebName)},
                   {"Status", p.Status},
                   {"StartDate", textOder(p.StartDate)},
                   {"EndDate", textOder(p.EndDate)},
                   {"Budget", p.Budget.value_or(0)},
                   {"HasBudget", p.Budget.has_value() && *p.Budget > 0},
                   {"DefaultRateID", p.DefaultRateID.value_or(0)},
                   {"DefaultTaxRate", p.DefaultTaxRate},
                   {"TravelRateKm", p.TravelRateKm},
                   {"TravelCost", p.TravelCost.value_or(0)},
                   {"HasTravelCost", p.TravelCost.has_value() && *p.TravelCost > 0},
                   {"ProjectStreet", textOder(p.ProjectStreet)},
                   {"ProjectHouseNumber", textOder(p.ProjectHouseNumber)},
                   {"ProjectZip", textOder(p.ProjectZip)},
                   {"ProjectCity", textOder(p.ProjectCity)},
                   {"Description", textOder(p.Description)},
                   {"BillingMode", p.BillingMode},
                   {"Festpreis", p.Festpreis()},
                   {"PlannedHours", p.PlannedHours.value_or(0)}};
}

// Derives label and permissions of an entry in one place; eintragWerte builds on it, so both forms
// of an entry agree.
EintragZeile eintragZeile(const projects::Entry& e) {
  EintragZeile z;
  // The travel flag comes before the types, because such an entry is stored as "time" and would
  // otherwise be labelled as working time. An unknown type shows its raw name.
  if (e.IsTravel)
    z.TypeLabel = "Anfahrt";
  else if (e.EntryType == "time")
    z.TypeLabel = "Zeit / Termin";
  else if (e.EntryType == "material")
    z.TypeLabel = e.AusAufmass ? "Aufmaß" : "Material";
  else if (e.EntryType == "expense")
    z.TypeLabel = "Eigene Kosten";
  else if (e.EntryType == "offer")
    z.TypeLabel = "Angebot";
  else if (e.EntryType == "delivery_note")
    z.TypeLabel = "Lieferschein";
  else if (e.EntryType == "credit_note")
    z.TypeLabel = "Gutschrift";
  else if (e.EntryType == "income")
    z.TypeLabel = "Einnahme";
  else
    z.TypeLabel = e.EntryType;
  // True for whatever is neither travel nor one of the four types entered by hand: offers,
  // delivery notes, credit notes and unknown types. These cannot be edited as entries.
  const bool sammel = !e.IsTravel && e.EntryType != "time" && e.EntryType != "material" &&
                      e.EntryType != "expense" && e.EntryType != "income";
  z.ID = e.ID;
  z.EntryType = e.EntryType;
  z.IsTravel = e.IsTravel;
  z.EntryDate = e.EntryDate;
  z.Title = e.Title;
  z.Description = textOder(e.Description);
  z.Quantity = e.Quantity;
  z.UnitCode = e.UnitCode;
  z.RateName = textOder(e.RateName);
  z.UnitPrice = e.UnitPrice;
  z.Amount = e.Amount;
  z.CostAmount = e.CostAmount;
  z.Billable = e.Billable;
  z.Billed = e.Billed;
  z.InDraft = e.ImEntwurf();
  z.BilledDocumentID = e.BilledDocumentID.value_or(0);
  z.BilledDocumentNr = textOder(e.BilledDocumentNr);
  z.HasReceipt = e.ReceiptPath.has_value() && !e.ReceiptPath->empty();
  z.EmployeeName = textOder(e.EmployeeName);
  z.Zeitspanne = e.Zeitspanne();
  z.Approved = e.Freigegeben();
  // Selecting and editing are separate rights. An open, billable, approved time entry can be
  // selected but no longer edited; an open income entry that is not approved can be edited but
  // never selected. Billed entries and those in a draft allow neither.
  z.Selectable = !e.Billed && !z.InDraft && e.Billable && e.EntryType != "income";
  z.Editable = !e.Billed && !z.InDraft && !z.Approved && !sammel;
  return z;
}

// The template version of an entry. Strings are moved out of z, each exactly once, so a text
// needed under a second key must be copied before its move. Fields that eintragZeile does not
// carry are read from e directly.
tmpl::Map eintragWerte(const projects::Entry& e) {
  EintragZeile z = eintragZeile(e);
  return tmpl::Map{{"ID", z.ID},
                   {"EntryType", std::move(z.EntryType)},
                   {"IsTravel", z.IsTravel},
                   {"TypeLabel", std::move(z.TypeLabel)},
                   {"EntryDate", std::move(z.EntryDate)},
                   {"Title", std::move(z.Title)},
                   {"Description", std::move(z.Description)},
                   {"Quantity", z.Quantity},
                   {"UnitCode", std::move(z.UnitCode)},
                   {"RateID", e.RateID.value_or(0)},
                   {"RateName", std::move(z.RateName)},
                   {"UnitPrice", z.UnitPrice},
                   {"Amount", z.Amount},
                   {"CostAmount", z.CostAmount},
                   {"TaxRate", e.TaxRate},
                   {"VariantID", e.VariantID.value_or(0)},
                   {"VariantSKU", textOder(e.VariantSKU)},
                   {"DeliveryDate", textOder(e.DeliveryDate)},
                   {"Billable", z.Billable},
                   {"Billed", z.Billed},
                   {"InDraft", z.InDraft},
                   {"BilledDocumentID", z.BilledDocumentID},
                   {"BilledDocumentNr", std::move(z.BilledDocumentNr)},
                   {"HasReceipt", z.HasReceipt},
                   {"ReceiptName", textOder(e.ReceiptName)},
                   {"EmployeeID", e.EmployeeID.value_or(0)},
                   {"EmployeeName", std::move(z.EmployeeName)},
                   {"StartTime", textOder(e.StartTime)},
                   {"EndTime", textOder(e.EndTime)},
                   {"Zeitspanne", std::move(z.Zeitspanne)},
                   {"BreakMinutes", e.BreakMinutes},
                   {"Approved", z.Approved},
                   {"CreatedByName", textOder(e.CreatedByName)},
                   {"Selectable", z.Selectable},
                   {"Editable", z.Editable}};
}

// Only passes figures on; percentages and the warning come from the summary itself, so nothing is
// recalculated for display.
tmpl::Map summeWerte(const projects::ProjectSummary& s) {
  return tmpl::Map{{"TotalHours", s.TotalHours},       {"TotalKM", s.TotalKM},
                   {"BillableOpenNet", s.BillableOpenNet}, {"BilledNet", s.BilledNet},
                   {"Costs", s.Costs},                 {"Income", s.Income},
                   {"Result", s.Result},               {"Entries", s.Entries},
                   {"MaterialNet", s.MaterialNet},     {"TimeNet", s.TimeNet},
                   {"InDraftNet", s.InDraftNet},       {"BudgetNet", s.BudgetNet},
                   {"BudgetUsedNet", s.BudgetUsedNet}, {"BudgetPct", s.BudgetPct},
                   {"PlannedHours", s.PlannedHours},   {"HoursPct", s.HoursPct},
                   {"BudgetWarnung", s.BudgetWarnung()}};
}

// FromCustomer and IsOverridden belong together: a rate can stem from the customer and still have
// its own figure in the project, and then the customer's history no longer applies to it.
tmpl::Map satzWerte(const projects::Rate& r) {
  return tmpl::Map{{"ID", r.ID},
                   {"Name", r.Name},
                   {"HourlyRate", r.HourlyRate},
                   {"FromCustomer", r.SourceCustomerRateID.has_value()},
                   {"IsDisabled", r.IsDisabled},
                   {"IsOverridden", r.IsOverridden},
                   {"IsDefault", r.IsDefault}};
}

// --- list -------------------------------------------------------------------

void handleProjectsList(Server& s, httpd::Request& r, httpd::Response& w) {
  // Only failing to load the page of projects ends in an error page. Refresh, totals, status
  // counts and the number of businesses each have a fallback, so the list still appears without
  // them.
  projects::Repository repo(s.DB);
  projects::ListQuery q;
  q.Status = ersterWert(r, "status");
  // No status means the active projects; all of them are shown only when "all" is asked for
  // explicitly.
  if (q.Status.empty()) q.Status = "active";
  q.Search = trim(ersterWert(r, "search"));
  q.Sort = ersterWert(r, "sort");
  // An unknown key is cleared, not reported. Then no header is marked as active and the order is
  // left to the repository.
  if (std::find(sortSchluessel().begin(), sortSchluessel().end(), q.Sort) == sortSchluessel().end()) q.Sort.clear();
  q.Dir = toLower(ersterWert(r, "dir")) == "desc" ? "desc" : "asc";
  q.Page = std::max<int64_t>(1, formGanzzahl(ersterWert(r, "page")));
  q.PageSize = kSeitengroesse;
  // The same restriction goes into the page, the totals and the status counts, so the figures
  // never cover projects the user may not see in the rows.
  q.Erlaubt = projektZugriff(s, r);

  projects::ListPageResult seite;
  try {
    seite = repo.ListPage(q);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Projekte laden: ") + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  // The delivery-note entries of the projects shown come at today's
  // prices; the work is bounded by the page, and only the user's projects
  // are touched.
  bool geaendert = false;
  try {
    std::vector<int64_t> ids;
    for (const auto& p : seite.Rows) ids.push_back(p.ID);
    geaendert = repo.LieferscheinWerteAktualisieren(ids);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Lieferscheinwerte aktualisieren: ") + e.what());
  }
  // The rows in hand still carry the old amounts, so the page is read again. The totals are
  // queried only after this, which keeps them in line with the rows.
  if (geaendert) {
    try {
      seite = repo.ListPage(q);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Projekte laden: ") + e.what());
      httpd::httpError(w, "interner Fehler", 500);
      return;
    }
  }
  projects::ListTotals summen;
  try {
    summen = repo.Totals(q);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektsummen: ") + e.what());
  }
  // Preset to zero so that each tab has a count, even when no project has that status or the
  // counting fails.
  std::map<std::string, int64_t> zaehler{{"active", 0}, {"paused", 0}, {"completed", 0}, {"archived", 0}, {"all", 0}};
  try {
    for (const auto& [k, n] : repo.StatusCounts(q.Erlaubt)) zaehler[k] = n;
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektstatus zählen: ") + e.what());
  }
  // Starts at 1 so that a failed count hides the business column; it appears from two active
  // businesses on.
  int64_t betriebe = 1;
  try {
    betriebe = kh::betriebe::AktiveBetriebeAnzahl(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Betriebe zählen: ") + e.what());
  }
  const bool zeigeBetrieb = betriebe >= 2;

  tmpl::List zeilen;
  for (const auto& p : seite.Rows) {
    tmpl::Map m = projektWerte(p);
    m["OpenAmount"] = p.OpenAmount;
    m["BilledAmount"] = p.BilledAmount;
    m["CostAmount"] = p.CostAmount;
    m["BudgetPct"] = p.BudgetPct();
    // trim removes the joining blank when the postcode or the town is missing, and leaves an empty
    // text when both are.
    m["Location"] = trim(textOder(p.ProjectZip) + " " + textOder(p.ProjectCity));
    zeilen.push_back(std::move(m));
  }
  tmpl::Map links;
  const std::string sortAktiv = q.Sort;
  auto kopf = [&](const char* k, const char* label, const char* klasse) {
    // Marked as finished HTML so the template does not escape it again; sortKopf has already
    // escaped the parts that need it.
    links[k] = tmpl::Value::content(tmpl::Content::HTML,
                                    sortKopf(k, label, klasse, q.Search, q.Status, sortAktiv, q.Dir));
  };
  kopf("number", "Nr.", "");
  kopf("name", "Projekt", "");
  kopf("customer", "Kunde", "");
  kopf("betrieb", "Betrieb", "");
  kopf("location", "Projektort", "");
  kopf("start", "Beginn", "");
  kopf("open", "Offen", "text-end");

  // The base of the page links keeps filter and order, and dir goes in only together with a sort
  // key. Sorted by name this gives "/projects?dir=asc&sort=name&status=active&", with the closing
  // "&" ready for the page number.
  std::map<std::string, std::string> basisQ{{"status", q.Status}};
  if (!q.Search.empty()) basisQ["search"] = q.Search;
  if (!q.Sort.empty()) {
    basisQ["sort"] = q.Sort;
    basisQ["dir"] = q.Dir;
  }
  tmpl::Map zz;
  for (auto& [k, n] : zaehler) zz[k] = n;
  tmpl::List reiter;
  // The tabs come from this fixed list because the counter map would put them in alphabetical
  // order.
  for (const auto& [k, label] : std::vector<std::pair<std::string, std::string>>{
           {"active", "Aktiv"}, {"paused", "Pausiert"}, {"completed", "Abgeschlossen"}, {"archived", "Archiviert"},
           {"all", "Alle"}})
    reiter.push_back(tmpl::Map{{"Key", k}, {"Label", label}, {"Count", zaehler[k]}});
  // The page count is rounded up: 61 projects at 30 per page give (61 + 29) / 30 = 3 pages, 60
  // give 2, none give 0. SumLeadCols counts the headers before the open amount, six with the
  // business column and five without, so it must change when a column is added there.
  tmpl::Map d{{"Projects", std::move(zeilen)},
              {"Status", q.Status},
              {"Search", q.Search},
              {"StatusCounts", std::move(zz)},
              {"StatusTabs", std::move(reiter)},
              {"Totals", tmpl::Map{{"OpenAmount", summen.OpenAmount},
                                   {"BilledAmount", summen.BilledAmount},
                                   {"CostAmount", summen.CostAmount},
                                   {"Count", summen.Count}}},
              {"ShowBetrieb", zeigeBetrieb},
              {"SortLinks", std::move(links)},
              {"SumLeadCols", int64_t(zeigeBetrieb ? 6 : 5)},
              {"Pagination", paginationVM(q.Page, (seite.Total + kSeitengroesse - 1) / kSeitengroesse, seite.Total,
                                          "/projects?" + abfrage(basisQ) + "&")}};
  render(s, w, r, "projects_list", std::move(d));
}

// --- form -------------------------------------------------------------------

void handleProjectNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  projects::ProjectInput in;
  in.Status = "active";
  in.DefaultTaxRate = 19;
  // A link from elsewhere may preselect the customer; a negative number counts as none.
  in.CustomerID = std::max<int64_t>(0, formGanzzahl(ersterWert(r, "customer_id")));
  // A project is billed by a business: the current one is proposed.
  try {
    in.BetriebID = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    in.BetriebID = 0;  // none the user may act for: the form asks
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Betrieb für das Projektformular: ") + e.what());
  }
  std::string vorschlag;
  try {
    // The number is only a proposal, and a failure leaves the field empty for the user to fill.
    vorschlag = projects::PeekNextProjectNumber(s.DB);
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Projektnummer vorschlagen: ") + e.what());
  }
  in.ProjectNumber = vorschlag;
  formularZeigen(s, r, w, tmpl::Map{{"SuggestedNumber", vorschlag}, {"IsNew", true}}, in);
}

// Everything that can refuse the project comes before Create. After that the project exists, so a
// failing first rate or template no longer stops the request: it is logged, and the user still
// lands on the project.
void handleProjectCreate(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  projects::Repository repo(s.DB);
  projects::ProjectInput in = projectValuesFromRequest(r);
  in.CreatedBy = nutzerID(r);
  try {
    // Has to come before the access check, because it may replace the submitted business with the
    // one that is then checked.
    in.BetriebID = betriebFuerNeuenDatensatz(s, r, in.BetriebID);
  } catch (const Refused& e) {
    return formularZeigen(s, r, w, tmpl::Map{{"Error", std::string(e.what())}, {"IsNew", true}}, in);
  }
  if (in.BetriebID > 0 && !requireBetriebAccess(s, r, in.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  // Another business's template is refused, not silently left out.
  if (!datensatzErlaubt(s, w, r, "project_template", "template_id")) return;
  // Also has to run before the template is used: it fills in hours and budget, and the template
  // adds to them only where they are still 0.
  if (auto m = projektRegelFehler(s, r, in); !m.empty())
    return formularZeigen(s, r, w, tmpl::Map{{"Error", m}, {"IsNew", true}}, in);
  std::optional<projects::Vorlage> vorlage;
  if (const std::string vorlageText = trim(ersterWert(r.form, "template_id"));
      !vorlageText.empty() && vorlageText != "0") {
    // Comparing the number with its own text lets only plain digits pass: "07" reads as 7, which
    // is written "7", so it does not match and is refused instead of picking template 7.
    if (const int64_t t = formGanzzahl(vorlageText); t > 0 && std::to_string(t) == vorlageText) {
      try {
        vorlage = repo.VorlageLaden(t, projektZugriff(s, r));
      } catch (const db::NoRows&) {
        // an unknown template is refused below, naming the field
        log::line(log::kHinweis, "Projektvorlage " + vorlageText + " gibt es nicht");
      }
    }
    // a template chosen that is none makes no project without it
    if (!vorlage)
      return formularZeigen(s, r, w,
                            tmpl::Map{{"Error", "„" + Feldlabels("project_form", r.path)("template_id", "Vorlage") +
                                                    "“: «" + vorlageText + "» gibt es nicht."},
                                      {"IsNew", true}},
                            in);
    {
      // What the user typed wins over the template. 0 hours or a budget of 0 counts as not given,
      // so the template's value replaces it.
      if (in.PlannedHours == 0 && vorlage->Stunden) in.PlannedHours = *vorlage->Stunden;
      if (in.Budget == 0 && vorlage->Budget) in.Budget = *vorlage->Budget;
      if (in.BillingMode.empty()) in.BillingMode = vorlage->BillingMode;
    }
  }
  int64_t id = 0;
  try {
    id = repo.Create(in);
  } catch (const std::exception& e) {
    formularZeigen(s, r, w, tmpl::Map{{"Error", std::string(e.what())}, {"IsNew", true}}, in);
    return;
  }
  // Saved separately because a rate needs the ID of the finished project. Nothing happens when the
  // field was left blank.
  if (in.InitialHourlyRate > 0) {
    try {
      repo.SaveRate(id, 0, "Standard-Stundensatz", true, in.InitialHourlyRate);
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "initialer Stundensatz für Projekt " + std::to_string(id) +
                                   " konnte nicht angelegt werden: " + e.what());
    }
  }
  if (vorlage) {
    try {
      // Runs after the project's own first rate is stored. Whether it succeeds decides which
      // message the project page shows, a success or a warning with the shortened error text.
      repo.VorlageAnwenden(id, vorlage->ID, in.CreatedBy);
      flash::Set(w, r, "success",
                 "Projekt aus der Vorlage „" + vorlage->Name + "“ angelegt (Stundensätze, Aufgaben, Meilensteine).");
    } catch (const std::exception& e) {
      log::line(log::kHinweis, "Vorlage " + std::to_string(vorlage->ID) + " auf Projekt " + std::to_string(id) + ": " +
                                   e.what());
      flash::Set(w, r, "warning", "Die Vorlage konnte nicht vollständig übernommen werden: " + projektLadeFehler(e));
    }
  }
  protokollieren(s, r, "create", "project", std::to_string(id));
  httpd::redirect(w, r, projektZiel(id), 303);
}

void handleProjectEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  projects::Repository repo(s.DB);
  projects::Project p;
  try {
    p = repo.Get(*id);
  } catch (...) {
    return fehlerAntwort(s, w, r, "Projekt laden");
  }
  tmpl::List saetze;
  try {
    // If the rates cannot be read, the form opens with what was collected so far; the project's
    // own fields do not depend on them.
    for (const auto& x : repo.ListRates(*id)) saetze.push_back(satzWerte(x));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Stundensätze laden: ") + e.what());
  }
  // "Project" holds the stored record, while the fields themselves are filled from
  // eingabeAusProjekt. Passing the customer's name along spares projectFormContext a lookup.
  formularZeigen(s, r, w,
                 tmpl::Map{{"Project", projektWerte(p)},
                           {"Rates", std::move(saetze)},
                           {"CustomerDisplay", textOder(p.CustomerDisplay)}},
                 eingabeAusProjekt(p));
}

void handleProjectUpdate(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  projects::Repository repo(s.DB);
  projects::ProjectInput in = projectValuesFromRequest(r);
  if (in.BetriebID > 0 && !requireBetriebAccess(s, r, in.BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return;
  }
  try {
    // A broken rule is thrown so that it takes the same path as an error from Update: one catch
    // shows the form again with the message.
    if (auto m = projektRegelFehler(s, r, in); !m.empty()) throw Invalid(m);
    repo.Update(*id, in);
  } catch (const std::exception& e) {
    tmpl::Map d{{"Error", std::string(e.what())}};
    try {
      // The form gets the stored project under "Project" and the rejected input under "Values", so
      // nothing typed is lost. If the reload fails too, the form appears without the stored
      // record.
      d["Project"] = projektWerte(repo.Get(*id));
    } catch (const std::exception& e2) {
      log::line(log::kHinweis, "Projekt " + std::to_string(*id) + " laden: " + e2.what());
    }
    formularZeigen(s, r, w, std::move(d), in);
    return;
  }
  protokollieren(s, r, "update", "project", std::to_string(*id));
  httpd::redirect(w, r, projektZiel(*id), 303);
}

void handleProjectDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  projects::Repository repo(s.DB);
  // An empty text means the project may go; otherwise it is the reason, which becomes the first
  // sentence of the warning, and nothing is changed.
  const std::string sperre = projects::LoeschSperre(s.DB, *id);
  if (!sperre.empty()) {
    flash::Set(w, r, "warning",
               sperre + " Es kann deshalb nicht gelöscht werden – bitte stattdessen den Status „archiviert“ setzen.");
    httpd::redirect(w, r, projektZiel(*id), 303);
    return;
  }
  // The stock of material entries goes back and the project goes, in one
  // transaction; the files only after its commit.
  const betriebe::StockRepository lager(s.DB);
  const int64_t nutzer = nutzerID(r);
  try {
    // The block opens its own transaction and keeps no results outside it, so it can run again
    // from the beginning. Whatever is added here must be repeatable in the same way; log entry and
    // message therefore come after it.
    db::mitWiederholung([&] {
      db::Tx tx = s.DB.begin();
      // The material entries have to be settled before DeleteTx, while they can still be read
      // through the project.
      for (int64_t eintrag : projects::MaterialEintraegeDesProjekts(tx, *id))
        betriebe::ProjektMaterialAbgleichenTx(tx, &lager, eintrag, nutzer, false);
      repo.DeleteTx(tx, *id, s.UploadsDir);
      tx.commit();
    });
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Projekt " + std::to_string(*id) + " löschen: " + e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  // Reached only after the commit, so neither the log nor the message reports a deletion that
  // failed. The redirect goes to the list, as the project's own page no longer exists.
  protokollieren(s, r, "delete", "project", std::to_string(*id));
  flash::Set(w, r, "success", "Projekt gelöscht.");
  httpd::redirect(w, r, "/projects", 303);
}

}  // namespace kh::web

// Saving a vehicle or a premise from its tab of the business form.
#include "web/betriebe/fahrzeuge.h"

#include <algorithm>
#include <chrono>

#include "auth/session.h"
#include "betriebe/stamm/konten.h"
#include "betriebe/vertraege/zugehoerigkeit.h"
#include "finance/anlagen/anlagen.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "settings/vat.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"
#include "common/uhr.h"
#include "common/error.h"
#include "schema/spalten.h"

namespace kh::web {
namespace {

// Amounts, distances and areas read strictly and held to the column the
// field is stored in: what is no number or does not fit throws kh::Invalid
// naming the field (its label); empty is 0. The field name is the column's.
double fzBetrag(httpd::Request& r, std::string_view tabelle, std::string_view name, std::string_view feld) {
  return schema::FormBetrag(ersterWert(r.form, name), tabelle, name, feld);
}
double fzMenge(httpd::Request& r, std::string_view tabelle, std::string_view name, std::string_view feld) {
  return schema::FormMenge(ersterWert(r.form, name), tabelle, name, feld);
}
// A date as the booking form takes it (ISO or TT.MM.JJJJ), a real day; empty
// stays empty.
std::string fzDatumFeld(httpd::Request& r, std::string_view name, std::string_view feld) {
  return fmtde::formDatum(ersterWert(r.form, name), feld);
}
double fzProzent(httpd::Request& r, std::string_view name, std::string_view feld) {
  return fmtde::formProzent(ersterWert(r.form, name), feld);
}
std::string fzFeld(httpd::Request& r, std::string_view name) { return ersterWert(r.form, name); }
// A checkbox is sent only when ticked, so presence decides: any non-empty value counts as set,
// even "0", and a missing field as unset.
bool fzFlag(httpd::Request& r, std::string_view name) { return !ersterWert(r.form, name).empty(); }

// Today as YYYY-MM-DD, taken from uhr so that a pinned clock applies here as well.
std::string fzHeute() {
  auto d = uhr::heute();
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

// The shared start of both save handlers: form, CSRF, business, record.
// Returns false when it has answered.
bool speichernVorbereiten(Server& s, httpd::Request& r, httpd::Response& w, const char* art,
                          std::optional<int64_t> (*eigner)(const db::DB&, int64_t), int64_t& betrieb, int64_t& id) {
  // the business of the tab it is saved on: one that is not there, 404
  if (!formularPruefen(s, w, r) || !betriebDesFormularsVorhanden(s, w, r)) return false;
  // The business comes from the form, so it is a mere claim until the access check below has
  // passed.
  betrieb = formGanzzahl(ersterWert(r.form, "betrieb_id"));
  if (!requireBetriebAccess(s, r, betrieb)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  // the record the form names, or a new one: an id of none creates none
  const auto gewaehlt = formularDatensatz(s, w, r, art);
  // An empty result means that the answer has already been written; a new record comes back as an
  // id that is not positive.
  if (!gewaehlt) return false;
  id = *gewaehlt;
  // A record moves to no other business through the form of this one.
  if (id > 0) {
    const auto gehoert = eigner(s.DB, id);
    // Access to the form's business says nothing about the record. Without this comparison, a form
    // of business a carrying the id of a record of b would overwrite it.
    if (!gehoert || *gehoert != betrieb) {
      httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
      return false;
    }
  }
  return true;
}

// The tab goes into the address without encoding, so callers must pass a plain tab name.
std::string bearbeitenZiel(int64_t betrieb, const std::string& tab) {
  return "/betriebe/" + std::to_string(betrieb) + "/edit?tab=" + tab;
}

}  // namespace

// Turns the form into a VehicleInput without writing anything. Bad input is reported by exception,
// so callers need a handler that turns it into a message. The business is used for checking the
// rules and for resolving the VAT rate.
betriebe::VehicleInput vehicleValuesFromRequest(Server& s, httpd::Request& r, std::string_view seite,
                                                int64_t betrieb) {
  // Runs before any field is parsed, so a broken form rule is reported ahead of what the parsers
  // below would throw.
  regelnPruefen(r, "betrieb_vehicles", seite, {}, &s, betrieb);
  betriebe::VehicleInput in;
  in.Name = fzFeld(r, "name");
  in.LicensePlate = fzFeld(r, "license_plate");
  in.AcquisitionType = fzFeld(r, "acquisition_type");
  in.FirstUseDate = fzDatumFeld(r, "first_use_date", "Erstnutzung");
  in.PrivateUseMethod = fzFeld(r, "private_use_method");
  in.GrossListPrice = fzBetrag(r, "betrieb_vehicles", "gross_list_price", "Bruttolistenpreis");
  in.CommuteKm = fzMenge(r, "betrieb_vehicles", "commute_km", "Entfernung (km)");
  in.LogbookPrivateSharePct = fzProzent(r, "logbook_private_share_pct", "Privatanteil Fahrtenbuch (%)");
  in.PrivateUseVat = fzFlag(r, "private_use_vat");
  in.RevenueAccountID = formGanzzahl(fzFeld(r, "revenue_account_id"));
  in.ExpenseAccountID = formGanzzahl(fzFeld(r, "expense_account_id"));
  in.Notes = fzFeld(r, "notes");
  in.IsActive = fzFlag(r, "is_active");
  in.DriveType = fzFeld(r, "drive_type");
  in.UseEndDate = fzDatumFeld(r, "use_end_date", "Nutzungsende");
  in.CommuteDays = formGanzzahl(fzFeld(r, "commute_days"));
  // An asset is linked only when the user may see its business.
  if (int64_t asset = formGanzzahl(fzFeld(r, "asset_id")); asset > 0) {
    // An asset that has no known business, or one the user may not access, is left out silently:
    // AssetID keeps its default and the save goes on.
    const auto eigner = finance::BetriebDerAnlage(s.DB, asset);
    if (eigner && requireBetriebAccess(s, r, *eigner)) in.AssetID = asset;
  }
  // One lookup serves both accounts, and each is replaced only if the form left it open: with a
  // revenue account chosen and no expense account, just the latter is suggested. The pair holds
  // the expense account first.
  if (in.RevenueAccountID <= 0 || in.ExpenseAccountID <= 0) {
    auto [kosten, eigen] = betriebe::SuggestVehicleAccounts(s.DB);
    if (in.RevenueAccountID <= 0) in.RevenueAccountID = eigen;
    if (in.ExpenseAccountID <= 0) in.ExpenseAccountID = kosten;
  }
  std::string key = fzFeld(r, "private_use_vat_rate_key");
  // Anything outside the four known keys, including an empty field, becomes "standard", so no
  // unknown key is passed on to the rate lookup or stored.
  if (key != "standard" && key != "reduced" && key != "free" && key != "custom") key = "standard";
  in.PrivateUseVatRateKey = key;
  // Resolved as of today and stored with the vehicle; kfzSatzFunc looks the rate up again for each
  // month. The rate field is parsed whatever the key is, so a malformed percentage is refused even
  // with "standard".
  in.PrivateUseVatRate = s.VatRates->ResolveRate(betrieb, key, fzHeute(),
                                                 fzProzent(r, "private_use_vat_rate", "USt-Satz der Privatnutzung"));
  return in;
}

// The counterpart for premises, with the same contract: it reads and checks, throws on bad input
// and leaves the writing to the caller.
betriebe::PremiseInput premiseValuesFromRequest(Server& s, httpd::Request& r, std::string_view seite,
                                                int64_t betrieb) {
  regelnPruefen(r, "betrieb_premises", seite, {}, &s, betrieb);
  betriebe::PremiseInput in;
  in.Name = fzFeld(r, "name");
  in.PremiseType = fzFeld(r, "premise_type");
  in.Ownership = fzFeld(r, "ownership");
  in.AcquisitionDate = fzDatumFeld(r, "acquisition_date", "Anschaffung");
  in.BuildingCost = fzBetrag(r, "betrieb_premises", "building_cost", "Gebäudekosten");
  in.LandCost = fzBetrag(r, "betrieb_premises", "land_cost", "Grund und Boden");
  in.AfaRatePct = fzProzent(r, "afa_rate_pct", "AfA-Satz %");
  in.PropertyMarketValue = fzBetrag(r, "betrieb_premises", "property_market_value", "Verkehrswert");
  in.IsBusinessAsset = fzFlag(r, "is_business_asset");
  in.PrivateUsePct = fzProzent(r, "private_use_pct", "private Mitbenutzung %");
  in.Address = fzFeld(r, "address");
  in.TotalSqm = fzMenge(r, "betrieb_premises", "total_sqm", "Gesamtfläche m²");
  in.BusinessSqm = fzMenge(r, "betrieb_premises", "business_sqm", "betrieblich m²");
  in.DeductionMethod = fzFeld(r, "deduction_method");
  in.FlatRateAnnual = fzBetrag(r, "betrieb_premises", "flat_rate_annual", "Jahrespauschale");
  std::string monate = trim(fzFeld(r, "flat_rate_months"));
  // An empty field means the full year, while an entered 0 stays 0. Other numbers are held to 0 to
  // 12, so 15 becomes 12.
  in.FlatRateMonths = monate.empty() ? 12 : std::clamp<int64_t>(formGanzzahl(monate), 0, 12);
  // Negative day counts are raised to 0; there is no upper limit here.
  in.DayFlatRateDays = std::max<int64_t>(0, formGanzzahl(fzFeld(r, "day_flat_rate_days")));
  std::string tagessatz = trim(fzFeld(r, "day_flat_rate_amount"));
  // Only an empty field gets the default of 6 per day; an entered 0 is kept as 0.
  in.DayFlatRateAmount = tagessatz.empty() ? 6 : fzBetrag(r, "betrieb_premises", "day_flat_rate_amount", "€ je Tag");
  in.ExpenseAccountID = formGanzzahl(fzFeld(r, "expense_account_id"));
  // The suggestion depends on the premise type, so the type has to be read before this point.
  if (in.ExpenseAccountID < 1)
    in.ExpenseAccountID = betriebe::SuggestPremiseAccount(s.DB, in.PremiseType);
  in.Notes = fzFeld(r, "notes");
  in.IsActive = fzFlag(r, "is_active");
  in.ActivityCenter = fzFlag(r, "activity_center");
  return in;
}

// Gives the booking code a function from a month, written YYYY-MM, to its VAT rate. The vehicle is
// copied into it, but the server is held by reference, so the function must not outlive the
// server.
betriebe::MonatsSatz kfzSatzFunc(Server& s, const betriebe::Vehicle& v) {
  return [&s, v](const std::string& monat) {
    // "free" and "custom" do not depend on the date: the first is 0, the second is the rate stored
    // with the vehicle.
    if (v.PrivateUseVatRateKey == "free") return 0.0;
    if (v.PrivateUseVatRateKey == "custom") return v.PrivateUseVatRate;
    // The last day of the month decides: "2026-04" is looked up as of 2026-04-30, so a rate valid
    // from 15 April covers all of April. The stored rate goes along as the last argument.
    return s.VatRates->ResolveRate(v.BetriebID, v.PrivateUseVatRateKey, betriebe::monthEndDate(monat + "-01"),
                                   v.PrivateUseVatRate);
  };
}

// Creates or updates a vehicle from its tab. Refusals by the preparation step are answered there;
// later input errors become a flash message, and the user returns to the tab either way.
void handleVehicleSaveUnified(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0, id = 0;
  if (!speichernVorbereiten(s, r, w, "vehicle", betriebe::BetriebDesFahrzeugs, betrieb, id)) return;
  try {
    betriebe::VehicleRepository repo(s.DB);
    auto in = vehicleValuesFromRequest(s, r, "betriebe_form", betrieb);
    // Checked before the repository is called, so an overlong name or plate is reported under its
    // label and nothing is written.
    if (auto m = laengenMeldung(zuLangeFelder(r.form, "betrieb_vehicles"), {{"name", "Bezeichnung"}, {"license_plate", "Kennzeichen"}}); !m.empty()) throw Invalid(m);
    // Remembered before Create overwrites id; afterwards the log line could no longer tell a new
    // record from an updated one.
    const bool neu = id <= 0;
    if (neu) id = repo.Create(betrieb, in);
    else repo.Update(id, in);
    // Comes after the write, so a refused save leaves no entry and a new record is logged with its
    // real id.
    protokollieren(s, r, neu ? "create" : "update", "vehicle", std::to_string(id));
    flash::Set(w, r, "success", "Fahrzeug gespeichert.");
  } catch (const std::exception& e) {
    // Errors classed as raw are passed on instead of being shown to the user; the rest are
    // displayed as text.
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  // 303 makes the browser fetch the tab with GET, so reloading it does not send the form again.
  httpd::redirect(w, r, bearbeitenZiel(betrieb, "tab-fahrzeuge"), 303);
}

// Follows the same steps as the vehicle handler, but the target address depends on the outcome.
void handlePremiseSaveUnified(Server& s, httpd::Request& r, httpd::Response& w) {
  int64_t betrieb = 0, id = 0;
  if (!speichernVorbereiten(s, r, w, "premise", betriebe::BetriebDerRaeumlichkeit, betrieb, id)) return;
  std::string ziel = bearbeitenZiel(betrieb, "tab-raeume");
  try {
    betriebe::PremiseRepository repo(s.DB);
    auto in = premiseValuesFromRequest(s, r, "betriebe_form", betrieb);
    if (auto m = laengenMeldung(zuLangeFelder(r.form, "betrieb_premises"), {{"name", "Bezeichnung"}, {"address", "Adresse"}}); !m.empty()) throw Invalid(m);
    const bool neu = id <= 0;
    if (neu) id = repo.Create(betrieb, in);
    else repo.Update(id, in);
    protokollieren(s, r, neu ? "create" : "update", "premise", std::to_string(id));
    flash::Set(w, r, "success", "Geschäftsraum gespeichert.");
    // Added only after a successful save, when the id of a new premise is known too; after an
    // error the user lands on the plain tab.
    ziel += "&open_premise=" + std::to_string(id);
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    flash::Set(w, r, "error", anzeigeText(e));
  }
  httpd::redirect(w, r, ziel, 303);
}

}  // namespace kh::web

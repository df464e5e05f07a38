// Rows of the vehicle, premise and contract tabs. Everything here only
// reads; a failed load leaves its list empty.
#include "web/betriebe/reiterdaten.h"

#include <boost/json.hpp>
#include <chrono>
#include <map>

#include "betriebe/fahrzeuge.h"
#include "betriebe/vertraege.h"
#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "httpd/json.h"
#include "money/money.h"
#include "web/anfrage.h"
#include "web/betriebe/vertraege.h"
#include "web/server.h"

namespace kh::web {
namespace {

boost::json::value alsJson(const tmpl::Value& v) {
  switch (v.kind()) {
    case tmpl::Kind::Nil: return nullptr;
    case tmpl::Kind::Bool: return v.boolean() ? 1 : 0;
    case tmpl::Kind::Int: return v.integer();
    case tmpl::Kind::Uint: return v.uinteger();
    case tmpl::Kind::Float: return v.floating();
    default: return boost::json::string(v.str());
  }
}

tmpl::Value textOderNil(const std::optional<std::string>& s) { return s ? tmpl::Value(*s) : tmpl::Value(); }
tmpl::Value idOderNull(const std::optional<int64_t>& i) { return i.value_or(0); }

std::string turnusText(int64_t monate) {
  switch (monate) {
    case 1: return "monatlich";
    case 3: return "vierteljährlich";
    case 6: return "halbjährlich";
    case 12: return "jährlich";
    default: return std::to_string(monate) + "-monatlich";
  }
}

std::string reiterHeute() {
  auto d = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return b;
}

std::string etikett(const std::map<std::string, std::string>& m, const std::string& k, bool sonstSchluessel) {
  auto it = m.find(k);
  return it != m.end() ? it->second : (sonstSchluessel ? k : std::string());
}

const std::map<std::string, std::string> kRaumarten = {{"office", "Büro"},
                                                       {"workshop", "Werkstatt"},
                                                       {"storage", "Lager"},
                                                       {"home_office", "Häusliches Arbeitszimmer (Miete)"},
                                                       {"home_office_owned", "Häusliches Arbeitszimmer (Wohneigentum)"},
                                                       {"other", "Sonstiges"}};
const std::map<std::string, std::string> kAbsetzung = {{"full", "voll absetzbar"},
                                                       {"area_share", "anteilig nach Fläche"},
                                                       {"flat_rate", "Jahrespauschale"},
                                                       {"day_flat_rate", "Tagespauschale"}};

}  // namespace

std::string jsonAttr(const tmpl::Map& m) {
  try {
    boost::json::object o;
    for (const auto& [k, v] : m) o[k] = alsJson(v);
    return httpd::encodeJSON(o);
  } catch (const std::exception&) {
    return "{}";
  }
}

tmpl::Map fahrzeugRaumVertragDaten(Server& s, int64_t betriebID, int64_t openPremise) {
  tmpl::Map out;
  std::vector<betriebe::Vehicle> fahrzeuge;
  std::vector<betriebe::Premise> raeume;
  std::vector<betriebe::Contract> vertraege;
  try {
    fahrzeuge = betriebe::VehicleRepository(s.DB).List(betriebID);
  } catch (const std::exception&) {
  }
  try {
    raeume = betriebe::PremiseRepository(s.DB).List(betriebID);
  } catch (const std::exception&) {
  }
  try {
    vertraege = betriebe::ContractRepository(s.DB).List(betriebID);
  } catch (const std::exception&) {
  }
  const std::string heute = reiterHeute();

  // Contracts linked to vehicles and premises, with what was booked on
  // them this year, in one query for all.
  std::map<int64_t, std::pair<double, int64_t>> gebucht;
  try {
    std::string jahr = heute.substr(0, 4);
    for (const auto& row : s.DB.query(
             "SELECT b.`reference`, SUM(b.`amount`), COUNT(*) FROM `bookings` b JOIN `chart_of_accounts` a ON "
             "a.`id` = b.`debit_account_id` WHERE b.`reference` LIKE 'VTR-%' AND b.`booking_date` BETWEEN ? AND ? "
             "AND COALESCE(b.`is_vat_booking`, 0) = 0 AND COALESCE(b.`is_cancelled`, 0) = 0 AND "
             "COALESCE(b.`is_storno`, 0) = 0 AND COALESCE(b.`cancel_booking_id`, 0) = 0 AND a.`account_type` = "
             "'expense' AND b.`betrieb_id` = ? GROUP BY b.`reference`",
             {jahr + "-01-01", jahr + "-12-31", betriebID})) {
      std::string ref = row.get<std::string>(0);
      gebucht[formGanzzahl(ref.substr(4))] = {row.get<double>(1), row.get<int64_t>(2)};
    }
  } catch (const std::exception& e) {
    log::line(std::string("[HINWEIS] Vertragsbuchungen des Jahres: ") + e.what());
  }
  std::map<int64_t, tmpl::List> jeFahrzeug, jeRaum;
  for (const auto& c : vertraege) {
    if (!c.VehicleID && !c.PremiseID) continue;
    auto g = gebucht[c.ID];
    tmpl::Map v{{"ID", c.ID},
                {"Title", c.Title},
                {"Typ", betriebe::contractTypeLabel(c.ContractType)},
                {"Rate", c.AmountNet},
                {"Turnus", turnusText(c.IntervalMonths)},
                {"Gebucht", g.first},
                {"Anzahl", g.second},
                {"IstMiete", c.ContractType == "rent"}};
    if (c.VehicleID) jeFahrzeug[*c.VehicleID].push_back(v);
    if (c.PremiseID) jeRaum[*c.PremiseID].push_back(v);
  }

  tmpl::List fz, fzWahl;
  for (const auto& v : fahrzeuge) {
    tmpl::Map e{{"id", v.ID},
                {"name", v.Name},
                {"license_plate", textOderNil(v.LicensePlate)},
                {"acquisition_type", v.AcquisitionType},
                {"first_use_date", textOderNil(v.FirstUseDate)},
                {"asset_id", idOderNull(v.AssetID)},
                {"private_use_method", v.PrivateUseMethod},
                {"gross_list_price", v.GrossListPrice.value_or(0)},
                {"commute_km", v.CommuteKm},
                {"logbook_private_share_pct", v.LogbookPrivateSharePct.value_or(0)},
                {"private_use_vat", int64_t(v.PrivateUseVat)},
                {"private_use_vat_rate_key", v.PrivateUseVatRateKey},
                {"revenue_account_id", idOderNull(v.RevenueAccountID)},
                {"expense_account_id", idOderNull(v.ExpenseAccountID)},
                {"notes", textOderNil(v.Notes)},
                {"is_active", int64_t(v.IsActive)},
                {"drive_type", v.DriveType},
                {"commute_days", v.CommuteDays},
                {"use_end_date", textOderNil(v.UseEndDate)}};
    std::string nutzung;
    if (v.PrivateUseMethod == "logbook")
      nutzung = "Fahrtenbuch " + fmtde::Num(v.LogbookPrivateSharePct.value_or(0), 2) + " %";
    else if (v.PrivateUseMethod == "one_percent") {
      nutzung = "1-%-Regelung";
      if (v.CommuteKm > 0) nutzung += " + 0,03 % × " + fmtde::Num(v.CommuteKm, 1) + " km";
    }
    std::string anlage;
    if (v.AssetID) anlage = trim(v.AssetInventoryNumber.value_or("") + " " + v.AssetName.value_or(""));
    fz.push_back(tmpl::Map{{"ID", v.ID},
                           {"Name", v.Name},
                           {"LicensePlate", v.LicensePlate.value_or("")},
                           {"IsActive", v.IsActive},
                           {"PrivateUseText", nutzung},
                           {"AssetLabel", anlage},
                           {"Vertraege", jeFahrzeug[v.ID]},
                           {"EditJSON", jsonAttr(e)}});
    fzWahl.push_back(tmpl::Map{{"ID", v.ID}, {"Name", v.Name}});
  }

  tmpl::List rm, rmWahl;
  for (const auto& p : raeume) {
    tmpl::Map e{{"id", p.ID},
                {"name", p.Name},
                {"premise_type", p.PremiseType},
                {"address", textOderNil(p.Address)},
                {"deduction_method", p.DeductionMethod},
                {"total_sqm", p.TotalSqm.value_or(0)},
                {"business_sqm", p.BusinessSqm.value_or(0)},
                {"flat_rate_annual", p.FlatRateAnnual.value_or(0)},
                {"flat_rate_months", p.FlatRateMonths},
                {"day_flat_rate_days", p.DayFlatRateDays},
                {"day_flat_rate_amount", p.DayFlatRateAmount},
                {"private_use_pct", p.PrivateUsePct},
                {"ownership", p.Ownership},
                {"acquisition_date", textOderNil(p.AcquisitionDate)},
                {"building_cost", p.BuildingCost.value_or(0)},
                {"land_cost", p.LandCost.value_or(0)},
                {"afa_rate_pct", p.AfaRatePct.value_or(0)},
                {"property_market_value", p.PropertyMarketValue.value_or(0)},
                {"is_business_asset", int64_t(p.IsBusinessAsset)},
                {"activity_center", int64_t(p.ActivityCenter)},
                {"expense_account_id", idOderNull(p.ExpenseAccountID)},
                {"notes", textOderNil(p.Notes)},
                {"is_active", int64_t(p.IsActive)}};
    rm.push_back(tmpl::Map{{"ID", p.ID},
                           {"Name", p.Name},
                           {"Address", p.Address.value_or("")},
                           {"IsActive", p.IsActive},
                           {"TypeLabel", etikett(kRaumarten, p.PremiseType, false)},
                           {"DeductionLabel", etikett(kAbsetzung, p.DeductionMethod, false)},
                           {"IsOwned", p.Ownership == "owned"},
                           {"Open", p.ID == openPremise},
                           {"Vertraege", jeRaum[p.ID]},
                           {"EditJSON", jsonAttr(e)}});
    rmWahl.push_back(tmpl::Map{{"ID", p.ID}, {"Name", p.Name}});
  }

  tmpl::List vt;
  for (const auto& c : vertraege) {
    double satz = contractRate(s, c, heute);
    tmpl::Map e{{"id", c.ID},
                {"title", c.Title},
                {"contract_type", c.ContractType},
                {"vehicle_id", idOderNull(c.VehicleID)},
                {"premise_id", idOderNull(c.PremiseID)},
                {"partner_name", textOderNil(c.PartnerName)},
                {"partner_iban", textOderNil(c.PartnerIBAN)},
                {"contract_number", textOderNil(c.ContractNumber)},
                {"amount_net", c.AmountNet},
                {"vat_rate_key", c.VatRateKey},
                {"interval_months", c.IntervalMonths},
                {"start_date", textOderNil(c.StartDate)},
                {"end_date", textOderNil(c.EndDate)},
                {"expense_account_id", idOderNull(c.ExpenseAccountID)},
                {"notes", textOderNil(c.Notes)},
                {"is_active", int64_t(c.IsActive)}};
    std::string offen;
    if (c.IsActive) {
      try {
        for (const auto& d : betriebe::ContractOpenDueDates(s.DB, c, heute,
                                                            [&](const std::string& t) { return contractRate(s, c, t); }))
          offen += (offen.empty() ? "" : ", ") + d.Label;
      } catch (const std::exception&) {
      }
    }
    std::string lbl = betriebe::contractTypeLabel(c.ContractType);
    vt.push_back(tmpl::Map{{"ID", c.ID},
                           {"Title", c.Title},
                           {"IsActive", c.IsActive},
                           {"TypeLabel", lbl.empty() ? c.ContractType : lbl},
                           {"PartnerName", c.PartnerName.value_or("")},
                           {"VehicleName", c.VehicleName.value_or("")},
                           {"PremiseName", c.PremiseName.value_or("")},
                           {"AmountNet", c.AmountNet},
                           {"ResolvedRate", satz},
                           {"Gross", money::Round2(c.AmountNet * (1 + satz / 100))},
                           {"IntervalText", c.IntervalMonths == 1 ? std::string("monatlich")
                                                                  : std::to_string(c.IntervalMonths) + "-monatlich"},
                           {"DocumentName", c.DocumentName.value_or("")},
                           {"OpenLabels", offen},
                           {"EditJSON", jsonAttr(e)}});
  }

  // Assets a vehicle can be linked to: not disposed, by number and name.
  boost::json::array anlagen;
  try {
    for (const auto& row : s.DB.query("SELECT `id`, COALESCE(`inventory_number`, ''), `name` FROM `assets` WHERE "
                                      "`betrieb_id` = ? AND COALESCE(`status`, '') <> 'disposed' ORDER BY "
                                      "`inventory_number`, `name` LIMIT 1000",
                                      {betriebID}))
      anlagen.push_back(boost::json::object{
          {"id", row.get<int64_t>(0)},
          {"label", trim(row.get<std::string>(1) + " – " + row.get<std::string>(2))}});
  } catch (const std::exception&) {
  }
  betriebe::ContractInput vorgabe;
  vorgabe.ContractType = "other";
  vorgabe.VatRate = 19;
  out["Vertragsvorgabe"] = vertragFormWerte(vorgabe);
  out["Fahrzeuge"] = fz;
  out["Raeume"] = rm;
  out["Vertraege"] = vt;
  out["Vehicles"] = fzWahl;
  out["PremisesForContract"] = rmWahl;
  out["AssetOptionsJSON"] = httpd::jsonForScript(anlagen);
  return out;
}

}  // namespace kh::web

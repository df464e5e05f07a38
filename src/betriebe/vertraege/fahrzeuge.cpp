/*
 * Reads and writes the vehicles and premises of a business. A read runs a fixed SELECT and turns
 * its rows into structs by column position; a write checks the input first, then turns it into a
 * parameter list in the order of a column list, from which the INSERT or UPDATE text is built. A
 * stored column therefore appears in the SELECT, the scan function, the value list and the column
 * list, and these must change together. Refused input leaves as schema::SpaltenFehler before any
 * statement runs, while failing list and write statements are wrapped in an Error that carries the
 * original exception.
 */
#include "betriebe/vertraege/fahrzeuge.h"

#include <algorithm>
#include <set>

#include "common/error.h"
#include "db/inliste.h"
#include "finance/ledger.h"
#include "schema/spalten.h"

namespace kh::betriebe {
namespace {

// scanVehicle reads these columns by position, 0 to 22, so a new one belongs at the end or the
// later indexes shift. The LEFT JOIN keeps vehicles without an asset in the result; their
// inventory number and asset name are then NULL, which is why columns 18 and 19 are read as
// optional.
const char* const kFahrzeugSelect =
    "SELECT v.`id`, v.`betrieb_id`, v.`name`, v.`license_plate`, v.`acquisition_type`, v.`first_use_date`, "
    "v.`private_use_method`, v.`gross_list_price`, v.`commute_km`, v.`logbook_private_share_pct`, "
    "v.`private_use_vat`, v.`private_use_vat_rate`, v.`private_use_vat_rate_key`, v.`revenue_account_id`, "
    "v.`expense_account_id`, v.`notes`, v.`is_active`, v.`asset_id`, a.`inventory_number`, a.`name`, "
    "v.`drive_type`, v.`commute_days`, v.`use_end_date` FROM `betrieb_vehicles` v "
    "LEFT JOIN `assets` a ON a.`id` = v.`asset_id`";

// The order is that of the indexes 0 to 23 in scanPremise. There is no WHERE here; List and Get
// append their own.
const char* const kRaumSelect =
    "SELECT `id`, `betrieb_id`, `name`, `premise_type`, `ownership`, `acquisition_date`, `building_cost`, "
    "`land_cost`, `afa_rate_pct`, `property_market_value`, `is_business_asset`, `private_use_pct`, `address`, "
    "`total_sqm`, `business_sqm`, `deduction_method`, `flat_rate_annual`, `flat_rate_months`, "
    "`day_flat_rate_days`, `day_flat_rate_amount`, `expense_account_id`, `notes`, `is_active`, `activity_center` "
    "FROM `betrieb_premises`";

// An empty result of normalizeDate becomes an absent value, so users of the structs have one case
// for "no date" instead of two.
std::optional<std::string> fzDatum(const db::Row& r, int i) {
  std::string d = finance::normalizeDate(r.at(i));
  if (d.empty()) return std::nullopt;
  return d;
}

// The input structs have no optional fields: empty text means "not given" and is stored as no
// value, which the scan functions read back as absent.
db::Value fzText(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }
// Zero and negative ids both mean "none chosen" and must not reach the column as an id that points
// nowhere.
db::Value fzID(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
// A figure the form leaves empty is stored as no value, not as 0.
db::Value fzZahl(double d) { return d != 0 ? db::Value(d) : db::Value(); }

// The flags come back as integers because fahrzeugWerte writes them as 0 or 1; any nonzero value
// counts as true.
Vehicle scanVehicle(const db::Row& r) {
  Vehicle v;
  v.ID = r.get<int64_t>(0);
  v.BetriebID = r.get<int64_t>(1);
  v.Name = r.get<std::string>(2);
  v.LicensePlate = r.opt<std::string>(3);
  v.AcquisitionType = r.get<std::string>(4);
  v.FirstUseDate = fzDatum(r, 5);
  v.PrivateUseMethod = r.get<std::string>(6);
  v.GrossListPrice = r.opt<double>(7);
  v.CommuteKm = r.get<double>(8);
  v.LogbookPrivateSharePct = r.opt<double>(9);
  v.PrivateUseVat = r.get<int64_t>(10) != 0;
  v.PrivateUseVatRate = r.get<double>(11);
  v.PrivateUseVatRateKey = r.get<std::string>(12);
  v.RevenueAccountID = r.opt<int64_t>(13);
  v.ExpenseAccountID = r.opt<int64_t>(14);
  v.Notes = r.opt<std::string>(15);
  v.IsActive = r.get<int64_t>(16) != 0;
  v.AssetID = r.opt<int64_t>(17);
  v.AssetInventoryNumber = r.opt<std::string>(18);
  v.AssetName = r.opt<std::string>(19);
  v.DriveType = r.get<std::string>(20);
  v.CommuteDays = r.get<int64_t>(21);
  v.UseEndDate = fzDatum(r, 22);
  return v;
}

// Columns that raumWerte may leave without a value are read with opt, the others with get. A
// FlatRateAnnual of 0 is thus read back as absent, while a PrivateUsePct of 0 stays 0.
Premise scanPremise(const db::Row& r) {
  Premise p;
  p.ID = r.get<int64_t>(0);
  p.BetriebID = r.get<int64_t>(1);
  p.Name = r.get<std::string>(2);
  p.PremiseType = r.get<std::string>(3);
  p.Ownership = r.get<std::string>(4);
  p.AcquisitionDate = fzDatum(r, 5);
  p.BuildingCost = r.opt<double>(6);
  p.LandCost = r.opt<double>(7);
  p.AfaRatePct = r.opt<double>(8);
  p.PropertyMarketValue = r.opt<double>(9);
  p.IsBusinessAsset = r.get<int64_t>(10) != 0;
  p.PrivateUsePct = r.get<double>(11);
  p.Address = r.opt<std::string>(12);
  p.TotalSqm = r.opt<double>(13);
  p.BusinessSqm = r.opt<double>(14);
  p.DeductionMethod = r.get<std::string>(15);
  p.FlatRateAnnual = r.opt<double>(16);
  p.FlatRateMonths = r.get<int64_t>(17);
  p.DayFlatRateDays = r.get<int64_t>(18);
  p.DayFlatRateAmount = r.get<double>(19);
  p.ExpenseAccountID = r.opt<int64_t>(20);
  p.Notes = r.opt<std::string>(21);
  p.IsActive = r.get<int64_t>(22) != 0;
  p.ActivityCenter = r.get<int64_t>(23) != 0;
  return p;
}

// A refusal of the rules below names the column it concerns and its label
// ("„Label“: reason"), so that a form marks the field it stands for.
[[noreturn]] void feldFehler(const char* tabelle, const char* spalte, const char* label, const std::string& text) {
  throw schema::SpaltenFehler(tabelle, spalte, std::string("„") + label + "“: " + text);
}

// The comparison is exact, so an empty or differently cased value is refused as well. A field that
// may be empty, such as the drive, has to be guarded by the caller.
void pruefeWahl(const std::string& wert, const std::set<std::string>& erlaubt, const char* tabelle, const char* spalte,
                const char* label, const std::string& text) {
  if (!erlaubt.count(wert)) feldFehler(tabelle, spalte, label, text);
}

// Throws at the first broken rule, so a form learns of one field at a time, in the order of the
// checks. Nothing is changed here: an empty drive or an unknown VAT rate key passes and is settled
// in fahrzeugWerte.
void validateVehicle(const VehicleInput& in) {
  const char* t = "betrieb_vehicles";
  // A name made only of spaces and tabs counts as missing. A name that passes is stored as given,
  // outer blanks included.
  if (in.Name.find_first_not_of(" \t") == std::string::npos)
    feldFehler(t, "name", "Bezeichnung", "bitte eine Bezeichnung für das Fahrzeug angeben");
  pruefeWahl(in.AcquisitionType, {"purchase", "leasing", "rent"}, t, "acquisition_type", "Anschaffungsart",
             "ungültige Anschaffungsart");
  pruefeWahl(in.PrivateUseMethod, {"none", "one_percent", "logbook"}, t, "private_use_method", "Methode Privatnutzung",
             "ungültige Methode für die Privatnutzung");
  // The input says "not given" with 0, so this one comparison catches a missing price and a
  // negative one.
  if (in.PrivateUseMethod == "one_percent" && in.GrossListPrice <= 0)
    feldFehler(t, "gross_list_price", "Bruttolistenpreis", "für die 1-%-Regelung wird der Bruttolistenpreis benötigt");
  // Together with the range check that follows, a logbook vehicle needs a share above 0 and up to
  // 100: 0 is refused here, 0.5 passes, 120 is refused by the next check.
  if (in.PrivateUseMethod == "logbook" && in.LogbookPrivateSharePct <= 0)
    feldFehler(t, "logbook_private_share_pct", "Privater Nutzungsanteil",
               "für die Fahrtenbuch-Methode wird der private Nutzungsanteil in Prozent benötigt");
  // Holds for every method, so a leftover share of 120 is refused even when the method is "none".
  if (in.LogbookPrivateSharePct < 0 || in.LogbookPrivateSharePct > 100)
    feldFehler(t, "logbook_private_share_pct", "Privater Nutzungsanteil",
               "der private Nutzungsanteil muss zwischen 0 und 100 % liegen");
  // An empty drive is the usual combustion engine (stored as such).
  if (!in.DriveType.empty())
    pruefeWahl(in.DriveType, {"combustion", "electric", "hybrid"}, t, "drive_type", "Antrieb", "ungültige Antriebsart");
  // The upper limit is 366 so that a leap year fits.
  if (in.CommuteDays < 0 || in.CommuteDays > 366)
    feldFehler(t, "commute_days", "Fahrttage", "die Fahrttage je Jahr liegen zwischen 0 und 366");
  // Both dates are ISO text: their order as text is their order in time.
  if (!in.UseEndDate.empty() && !in.FirstUseDate.empty() && in.UseEndDate < in.FirstUseDate)
    feldFehler(t, "use_end_date", "Ende der Nutzung", "das Ende der Nutzung liegt vor der Erstnutzung");
}

// Checks the input and returns it as it is stored: an own home office is
// always owned, the flat rate's months lie within the year.
PremiseInput validatePremise(PremiseInput in) {
  // The input arrives by value and is adjusted as a copy. Callers must build their parameters from
  // the returned struct, or the corrections made here are lost.
  const char* t = "betrieb_premises";
  if (in.Name.find_first_not_of(" \t") == std::string::npos)
    feldFehler(t, "name", "Bezeichnung", "bitte eine Bezeichnung für den Geschäftsraum angeben");
  pruefeWahl(in.PremiseType, {"office", "workshop", "storage", "home_office", "home_office_owned", "other"}, t,
             "premise_type", "Raumtyp", "ungültige Raumart");
  pruefeWahl(in.Ownership, {"rented", "owned"}, t, "ownership", "Eigentumsverhältnis", "ungültige Eigentumsform");
  pruefeWahl(in.DeductionMethod, {"full", "area_share", "flat_rate", "day_flat_rate"}, t, "deduction_method",
             "Abzugsmethode", "ungültige Absetzungsart");
  // Overrides the ownership only after it has passed the check above, so an unknown ownership is
  // still refused here and not silently replaced.
  if (in.PremiseType == "home_office_owned") in.Ownership = "owned";
  // Months out of range are corrected, not refused: -3 becomes 0 and 15 becomes 12.
  in.FlatRateMonths = std::clamp<int64_t>(in.FlatRateMonths, 0, 12);
  // A home office that is the activity centre may use area_share, flat_rate or day_flat_rate;
  // otherwise only day_flat_rate is left. As PremiseInput starts with the method "full", a home
  // office whose method was never set is refused.
  if (in.PremiseType == "home_office" || in.PremiseType == "home_office_owned") {
    if (in.DeductionMethod == "full")
      feldFehler(t, "deduction_method", "Abzugsmethode",
                 "beim häuslichen Arbeitszimmer ist nur der Flächenanteil absetzbar - bitte „anteilig nach Fläche“ "
                 "oder eine Pauschale wählen");
    if (!in.ActivityCenter && (in.DeductionMethod == "area_share" || in.DeductionMethod == "flat_rate"))
      feldFehler(t, "deduction_method", "Abzugsmethode",
                 "tatsächliche Kosten und die Jahrespauschale sind nur absetzbar, wenn das Arbeitszimmer den "
                 "Mittelpunkt der gesamten betrieblichen und beruflichen Betätigung bildet - sonst bleibt die "
                 "Tagespauschale (6 € je Tag, höchstens 1.260 €)");
  }
  // After these three checks the business area divided by the total lies above 0 and at most at 1:
  // 20 of 80 m² passes as 0.25, 90 of 80 m² does not. For the other methods the areas are not
  // looked at and may stay 0.
  if (in.DeductionMethod == "area_share") {
    if (in.TotalSqm <= 0)
      feldFehler(t, "total_sqm", "Gesamtfläche",
                 "für die anteilige Absetzung werden Gesamt- und betriebliche Fläche benötigt");
    if (in.BusinessSqm <= 0)
      feldFehler(t, "business_sqm", "betriebliche Fläche",
                 "für die anteilige Absetzung werden Gesamt- und betriebliche Fläche benötigt");
    if (in.BusinessSqm > in.TotalSqm)
      feldFehler(t, "business_sqm", "betriebliche Fläche",
                 "die betrieblich genutzte Fläche kann nicht größer sein als die Gesamtfläche");
  }
  // Both ends are allowed, and the rule holds for every premise type and deduction method.
  if (in.PrivateUsePct < 0 || in.PrivateUsePct > 100)
    feldFehler(t, "private_use_pct", "private Mitbenutzung", "die private Mitbenutzung muss zwischen 0 und 100 % liegen");
  return in;
}

// A rate key of no known kind is the standard rate; a drive of no known
// kind the combustion engine.
std::string vatSchluessel(const std::string& k) {
  // Only the key is replaced; the numeric rate beside it is stored as it was given.
  return k == "reduced" || k == "free" || k == "custom" ? k : "standard";
}
// On the write path validateVehicle has already refused unknown drives, so what this changes there
// is the empty one, which becomes "combustion".
std::string antrieb(const std::string& a) { return a == "electric" || a == "hybrid" ? a : "combustion"; }

// Gives 19 values in the order of kFahrzeugSpalten, without any id: Create puts the business id in
// front, Update puts the row id at the end. CommuteKm and the VAT rate skip fzZahl because their
// columns are read back as plain numbers, where 0 is a real value.
db::Params fahrzeugWerte(const VehicleInput& in) {
  return {in.Name, fzText(in.LicensePlate), in.AcquisitionType, fzText(in.FirstUseDate), in.PrivateUseMethod,
          fzZahl(in.GrossListPrice), in.CommuteKm, fzZahl(in.LogbookPrivateSharePct), int64_t(in.PrivateUseVat),
          in.PrivateUseVatRate, vatSchluessel(in.PrivateUseVatRateKey), fzID(in.RevenueAccountID),
          fzID(in.ExpenseAccountID), fzText(in.Notes), int64_t(in.IsActive), fzID(in.AssetID),
          antrieb(in.DriveType), in.CommuteDays,
          fzText(in.UseEndDate)};
}

// Gives 22 values in the order of kRaumSpalten. It expects the struct returned by validatePremise,
// as it corrects nothing itself.
db::Params raumWerte(const PremiseInput& in) {
  return {in.Name, in.PremiseType, in.Ownership, fzText(in.AcquisitionDate), fzZahl(in.BuildingCost),
          fzZahl(in.LandCost), fzZahl(in.AfaRatePct), fzZahl(in.PropertyMarketValue), int64_t(in.IsBusinessAsset),
          in.PrivateUsePct, fzText(in.Address), fzZahl(in.TotalSqm), fzZahl(in.BusinessSqm), in.DeductionMethod,
          fzZahl(in.FlatRateAnnual), in.FlatRateMonths, in.DayFlatRateDays, in.DayFlatRateAmount,
          fzID(in.ExpenseAccountID), fzText(in.Notes), int64_t(in.IsActive), int64_t(in.ActivityCenter)};
}

// aendern cuts this text at every comma, so it may hold plain column names only. betrieb_id is not
// in it: einfuegen adds that column itself, and an update leaves a record with its business.
const char* const kFahrzeugSpalten =
    "`name`, `license_plate`, `acquisition_type`, `first_use_date`, `private_use_method`, `gross_list_price`, "
    "`commute_km`, `logbook_private_share_pct`, `private_use_vat`, `private_use_vat_rate`, "
    "`private_use_vat_rate_key`, `revenue_account_id`, `expense_account_id`, `notes`, `is_active`, `asset_id`, "
    "`drive_type`, `commute_days`, `use_end_date`";
// The same rules apply as for kFahrzeugSpalten; the order is that of raumWerte.
const char* const kRaumSpalten =
    "`name`, `premise_type`, `ownership`, `acquisition_date`, `building_cost`, `land_cost`, `afa_rate_pct`, "
    "`property_market_value`, `is_business_asset`, `private_use_pct`, `address`, `total_sqm`, `business_sqm`, "
    "`deduction_method`, `flat_rate_annual`, `flat_rate_months`, `day_flat_rate_days`, `day_flat_rate_amount`, "
    "`expense_account_id`, `notes`, `is_active`, `activity_center`";

// "INSERT INTO t (betrieb_id, cols) VALUES (?, ...)" and "UPDATE t SET c = ?, ... WHERE id = ?" of a column list.
std::string einfuegen(const std::string& tabelle, const std::string& spalten, size_t n) {
  // n counts the listed columns, and the extra placeholder belongs to betrieb_id, whose value must
  // therefore come first. A new vehicle has 19 columns and 20 parameters. The names are joined
  // into the text because SQL parameters can stand only for values.
  return "INSERT INTO `" + tabelle + "` (`betrieb_id`, " + spalten + ") VALUES (" + db::platzhalter(1 + n) + ")";
}
// Turns "`name`, `notes`" into "SET `name` = ?, `notes` = ?", with the placeholders in list order,
// so the values must follow the same order.
std::string aendern(const std::string& tabelle, const std::string& spalten) {
  std::string q = "UPDATE `" + tabelle + "` SET ";
  size_t start = 0;
  bool erste = true;
  while (start < spalten.size()) {
    size_t ende = spalten.find(',', start);
    // The last name has no comma after it. Taking the end of the text in its place puts start past
    // the size, which ends the loop.
    if (ende == std::string::npos) ende = spalten.size();
    std::string s = spalten.substr(start, ende - start);
    // A piece cut after a comma begins with a space, which is dropped because the separator is
    // written anew.
    s.erase(0, s.find_first_not_of(' '));
    q += (erste ? "" : ", ") + s + " = ?";
    erste = false;
    start = ende + 1;
  }
  // The id is the last placeholder, which is why the Update methods append it after the values.
  return q + " WHERE `id` = ?";
}

}  // namespace

// The id as last sort key gives vehicles of the same name a fixed order. The scan runs inside the
// try block too, so an unreadable column is reported as a loading error as well.
std::vector<Vehicle> VehicleRepository::List(int64_t betriebID) const {
  try {
    std::vector<Vehicle> out;
    for (const auto& r : DB.query(std::string(kFahrzeugSelect) +
                                      " WHERE v.`betrieb_id` = ? ORDER BY v.`is_active` DESC, v.`name`, v.`id`",
                                  {betriebID}))
      out.push_back(scanVehicle(r));
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("Fahrzeuge konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
}

// Left without a catch so that db::NoRows reaches the caller as its own type and an unknown id can
// be told from other failures.
Vehicle VehicleRepository::Get(int64_t id) const {
  return scanVehicle(DB.queryRow(std::string(kFahrzeugSelect) + " WHERE v.`id` = ?", {id}));
}

// The check stands before the try block, so a SpaltenFehler keeps its type and its column on the
// way to the form instead of being wrapped in an Error.
int64_t VehicleRepository::Create(int64_t betriebID, const VehicleInput& in) const {
  validateVehicle(in);
  db::Params p = fahrzeugWerte(in);
  p.insert(p.begin(), betriebID);
  try {
    // p already holds the business id at this point, hence the minus one to get back to the number
    // of listed columns.
    return DB.exec(einfuegen("betrieb_vehicles", kFahrzeugSpalten, p.size() - 1), p).lastInsertId;
  } catch (const std::exception& e) {
    throw Error(std::string("Fahrzeug konnte nicht angelegt werden: ") + e.what(), std::current_exception());
  }
}

// Writes every column of the list, so the input must be the complete record: a field left at its
// default replaces what was stored, and empty notes clear the old ones.
void VehicleRepository::Update(int64_t id, const VehicleInput& in) const {
  validateVehicle(in);
  db::Params p = fahrzeugWerte(in);
  p.push_back(id);
  try {
    DB.exec(aendern("betrieb_vehicles", kFahrzeugSpalten), p);
  } catch (const std::exception& e) {
    throw Error(std::string("Fahrzeug konnte nicht aktualisiert werden: ") + e.what(), std::current_exception());
  }
}

// The contracts go first, as they refer to the vehicle through vehicle_id. The two statements have
// separate catch blocks so that the message tells which step failed.
void VehicleRepository::Delete(int64_t id) const {
  auto tx = DB.begin();
  try {
    tx.exec("DELETE FROM `betrieb_contracts` WHERE `vehicle_id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Zugehörige Verträge konnten nicht entfernt werden: ") + e.what(), std::current_exception());
  }
  try {
    tx.exec("DELETE FROM `betrieb_vehicles` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Fahrzeug konnte nicht gelöscht werden: ") + e.what(), std::current_exception());
  }
  // Reached only when both deletions went through; an error in either leaves the method before the
  // commit.
  tx.commit();
}

// Follows the same path as the vehicle list; the columns carry no alias because kRaumSelect reads
// a single table.
std::vector<Premise> PremiseRepository::List(int64_t betriebID) const {
  try {
    std::vector<Premise> out;
    for (const auto& r : DB.query(std::string(kRaumSelect) +
                                      " WHERE `betrieb_id` = ? ORDER BY `is_active` DESC, `name`, `id`",
                                  {betriebID}))
      out.push_back(scanPremise(r));
    return out;
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsräume konnten nicht geladen werden: ") + e.what(), std::current_exception());
  }
}

// Exceptions pass through unwrapped, as in VehicleRepository::Get.
Premise PremiseRepository::Get(int64_t id) const {
  return scanPremise(DB.queryRow(std::string(kRaumSelect) + " WHERE `id` = ?", {id}));
}

int64_t PremiseRepository::Create(int64_t betriebID, const PremiseInput& eingabe) const {
  // From here on only the adjusted copy counts. A "home_office_owned" premise handed in as
  // "rented" with 15 months is stored as "owned" with 12.
  const PremiseInput in = validatePremise(eingabe);
  db::Params p = raumWerte(in);
  p.insert(p.begin(), betriebID);
  try {
    return DB.exec(einfuegen("betrieb_premises", kRaumSpalten, p.size() - 1), p).lastInsertId;
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsraum konnte nicht angelegt werden: ") + e.what(), std::current_exception());
  }
}

void PremiseRepository::Update(int64_t id, const PremiseInput& eingabe) const {
  // The corrections run on updates too, so changing the type to "home_office_owned" also sets the
  // ownership.
  const PremiseInput in = validatePremise(eingabe);
  db::Params p = raumWerte(in);
  p.push_back(id);
  try {
    DB.exec(aendern("betrieb_premises", kRaumSpalten), p);
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsraum konnte nicht aktualisiert werden: ") + e.what(),
                std::current_exception());
  }
}

// Works like the vehicle's Delete, with the contracts found through premise_id.
void PremiseRepository::Delete(int64_t id) const {
  auto tx = DB.begin();
  try {
    tx.exec("DELETE FROM `betrieb_contracts` WHERE `premise_id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Zugehörige Verträge konnten nicht entfernt werden: ") + e.what(), std::current_exception());
  }
  try {
    tx.exec("DELETE FROM `betrieb_premises` WHERE `id` = ?", {id});
  } catch (const std::exception& e) {
    throw Error(std::string("Geschäftsraum konnte nicht gelöscht werden: ") + e.what(), std::current_exception());
  }
  // Without this commit neither the contracts nor the premise would be deleted for good.
  tx.commit();
}

}  // namespace kh::betriebe

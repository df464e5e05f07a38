/*
 * Checks, stores and looks up the VAT rates in table `tax_rates`. Save validates a rate before
 * writing it, and Delete only switches it off. The lookups take active rows whose period contains
 * the given date, or today when none is given; both ends of the period count as inside, and a NULL
 * end is open. When reading fails, the lookups log it and answer with built-in rates or the
 * caller's fallback instead of throwing, while failed writes do throw.
 */
#include "settings/vat.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "money/money.h"
#include "common/uhr.h"
#include "schema/spalten.h"

namespace kh::settings {
namespace {

// Last resort of ResolveRate. The role "other" passes validation but has no entry, as no rate
// follows from it.
const std::map<std::string, double> kRollen = {{"standard", 19}, {"reduced", 7}, {"free", 0}};

std::string datumOderHeute(const std::string& d) { return d.empty() ? heute() : d; }

// An empty date has to reach the table as NULL, since the lookups test for IS NULL to recognise an
// open end.
db::Value nullWennLeer(const std::string& s) {
  if (s.empty()) return db::Null{};
  return s;
}

}  // namespace

std::string heute() {
  return uhr::heuteISO();
}

void validateVatRate(const VatRate& r) {
  if (r.Code.empty() || r.Name.empty()) throw Error("Code und Bezeichnung sind Pflichtfelder");
  if (r.Rate < 0 || r.Rate > 100) throw Error("der Steuersatz muss zwischen 0 und 100 liegen");
  if (r.RateKey != "standard" && r.RateKey != "reduced" && r.RateKey != "free" && r.RateKey != "other")
    throw Error("ungültige Rolle");
  // Whatever the form allows: every text fits its column, on both engines.
  for (const auto& [text, spalte, label] :
       {std::tuple{&r.Code, "code", "Code"}, std::tuple{&r.Name, "name", "Bezeichnung"},
        std::tuple{&r.TaxCategory, "tax_category", "Steuerkategorie (XRechnung)"},
        std::tuple{&r.Country, "country", "Land"}})
    if (std::string m = schema::ZuLang("tax_rates", spalte, *text); !m.empty()) throw Invalid(std::string(label) + ": " + m);
}

// Inserts for an id of 0 or less, otherwise updates that row. The update does not write
// betrieb_id, so r.BetriebID must be the row's own business for the code check to search the right
// one.
void VatRateRepository::Save(int64_t id, const VatRate& r) const {
  validateVatRate(r);
  std::string cat = r.TaxCategory.empty() ? "S" : r.TaxCategory;
  // Filled in before the check for a taken code, so that an empty country is compared as "DE", the
  // way it is stored.
  std::string country = r.Country.empty() ? "DE" : r.Country;
  // A code taken in the same business and country is the user's to change,
  // not a failure of the database.
  if (DB.queryOpt("SELECT 1 FROM `tax_rates` WHERE `betrieb_id` = ? AND `code` = ? AND `country` = ? AND `id` <> ?",
                  {r.BetriebID, r.Code, country, id}))
    throw Conflict(id <= 0 ? "Steuersatz konnte nicht angelegt werden (Code bereits vergeben?)"
                           : "Steuersatz konnte nicht aktualisiert werden (Code bereits vergeben?)");
  if (id <= 0) {
    try {
      DB.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `rate_key`, `tax_category`, `country`, "
              "`is_default`, `is_active`, `valid_from`, `valid_to`, `sort`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {r.BetriebID, r.Code, r.Name, r.Rate, r.RateKey, cat, country, r.IsDefault, r.IsActive,
               nullWennLeer(r.ValidFrom), nullWennLeer(r.ValidTo), r.Sort});
    } catch (const std::exception&) {
      rethrowWrapped("Steuersatz konnte nicht angelegt werden (Code bereits vergeben?)");
    }
    return;
  }
  try {
    DB.exec("UPDATE `tax_rates` SET `code` = ?, `name` = ?, `rate` = ?, `rate_key` = ?, `tax_category` = ?, "
            "`country` = ?, `is_default` = ?, `is_active` = ?, `valid_from` = ?, `valid_to` = ?, `sort` = ? WHERE `id` = ?",
            {r.Code, r.Name, r.Rate, r.RateKey, cat, country, r.IsDefault, r.IsActive, nullWennLeer(r.ValidFrom),
             nullWennLeer(r.ValidTo), r.Sort, id});
  } catch (const std::exception&) {
    rethrowWrapped("Steuersatz konnte nicht aktualisiert werden (Code bereits vergeben?)");
  }
}

void VatRateRepository::Delete(int64_t id) const {
  try {
    // The row stays in the table; both lookups below filter on is_active.
    DB.exec("UPDATE `tax_rates` SET `is_active` = 0 WHERE `id` = ?", {id});
  } catch (const std::exception&) {
    rethrowWrapped("Steuersatz konnte nicht deaktiviert werden");
  }
}

// A row of the business itself beats a shared one (betrieb_id 0), whatever their dates; among
// equals the latest valid_from wins. With a shared 19 from 2021-01-01 and an own 16 without a
// start date, the answer is 16.
double VatRateRepository::ResolveRate(int64_t betriebID, const std::string& role, const std::string& date,
                                      double fallback) const {
  std::string d = datumOderHeute(date);
  try {
    // Rows without valid_from sort after every row that has one.
    auto row = DB.queryOpt(
        "SELECT `rate` FROM `tax_rates` WHERE (`betrieb_id` = 0 OR `betrieb_id` = ?) AND `rate_key` = ? AND "
        "`is_active` = 1 AND (`valid_from` IS NULL OR `valid_from` <= ?) AND (`valid_to` IS NULL OR `valid_to` >= ?) "
        "ORDER BY `betrieb_id` DESC, (`valid_from` IS NULL) ASC, `valid_from` DESC LIMIT 1",
        {betriebID, role, d, d});
    if (row) return row->get<double>(0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Steuersatz ") + role + " ermitteln: " + e.what());
  }
  // Reached when no row fits or the read failed. A positive fallback goes before the role's rate:
  // "reduced" with fallback 5 gives 5, with fallback 0 it gives 7.
  if (fallback > 0) return fallback;
  if (auto it = kRollen.find(role); it != kRollen.end()) return it->second;
  return fallback;
}

std::vector<double> VatRateRepository::RatePercentList(const std::string& date) const {
  std::string d = datumOderHeute(date);
  db::Rows rows;
  try {
    rows = DB.query(
        "SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND (`valid_from` IS NULL OR `valid_from` <= ?) AND "
        "(`valid_to` IS NULL OR `valid_to` >= ?)",
        {d, d});
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Steuersätze nicht lesbar, 19 % und 7 % angeboten: ") + e.what());
    return {19, 7};
  }
  std::vector<double> saetze;
  for (const auto& r : rows) {
    try {
      saetze.push_back(r.get<double>(0));
    } catch (const std::exception&) {
      // a rate that is no number is left out
    }
  }
  return RatePercentListAus(saetze);
}

// Rounds to two places, drops rates that are then zero or less, removes duplicates and sorts from
// high to low: {7, 0, 19, 19.001} becomes {19, 7}.
std::vector<double> RatePercentListAus(const std::vector<double>& saetze) {
  std::vector<double> out;
  std::set<std::string> seen;
  for (double satz : saetze) {
    const double v = money::RoundN(satz, 2);
    if (v <= 0) continue;
    char key[64];
    // Duplicates are recognised by the two-place text, such as "19.00", not by comparing doubles.
    std::snprintf(key, sizeof key, "%.2f", v);
    if (!seen.insert(key).second) continue;
    out.push_back(v);
  }
  // Also the result when only zero rates are active, so the list is never empty.
  if (out.empty()) return {19, 7};
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

}  // namespace kh::settings

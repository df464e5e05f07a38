/*
 * Reads, checks and writes the rows of the table tax_rates. The repository lists serve the places
 * where a rate is chosen; they share one SELECT and one row reader and go through kept rows, while
 * the functions for the settings page query the database directly and fill Steuersatz with just
 * the columns they need. Rows are read by column position throughout, so a SELECT and the code
 * reading it must change together. SaveTaxRate and DeleteTaxRate check their conditions before
 * they write and throw if one fails.
 */
#include "betriebe/stamm/steuersaetze.h"

#include "betriebe/stamm/steuersatzlisten.h"
#include "common/error.h"
#include "db/kept.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"

namespace kh::betriebe {
namespace {

// The LEFT JOIN keeps rates whose business id is NULL or 0 and so matches no business; an inner
// join would lose the rates that hold for all businesses. Callers append their own WHERE and ORDER
// BY, which can use the aliases t and b.
const char* const kSteuersatzSpalten =
    "SELECT t.`id`, t.`betrieb_id`, b.`name`, t.`code`, t.`name`, t.`rate`, t.`tax_category`, t.`country`, "
    "t.`is_default`, t.`is_active`, t.`sort` FROM `tax_rates` t LEFT JOIN `betriebe` b ON b.`id` = t.`betrieb_id`";

// The indexes follow the column order of kSteuersatzSpalten. Business id and name are optional
// because both can be NULL in that result.
TaxRateRow scanSteuersatz(const db::Row& r) {
  TaxRateRow t;
  t.ID = r.get<int64_t>(0);
  t.BetriebID = r.opt<int64_t>(1);
  t.BetriebName = r.opt<std::string>(2);
  t.Code = r.get<std::string>(3);
  t.Name = r.get<std::string>(4);
  t.Rate = r.get<double>(5);
  t.TaxCategory = r.get<std::string>(6);
  t.Country = r.get<std::string>(7);
  t.IsDefault = r.get<int64_t>(8) != 0;
  t.IsActive = r.get<int64_t>(9) != 0;
  t.Sort = r.get<int64_t>(10);
  return t;
}

}  // namespace

std::vector<TaxRateRow> TaxRateRepository::List() const {
  db::Rows rows;
  try {
    rows = db::behalteneZeilen(DB, daten::kStammdaten | daten::kBetriebe,
                               std::string(kSteuersatzSpalten) + " ORDER BY t.`country`, t.`sort`, t.`rate` DESC");
  } catch (const std::exception&) {
    rethrowWrapped("Steuersätze konnten nicht geladen werden");
  }
  std::vector<TaxRateRow> out;
  for (const auto& r : rows) {
    out.push_back(scanSteuersatz(r));
  }
  return out;
}

// Filters neither by is_active nor by validity, so a rate chosen earlier can still be named after
// it has expired. Database errors pass through without the added message that the two lists give.
std::optional<TaxRateRow> TaxRateRepository::NameUndSatz(int64_t id) const {
  auto row = DB.queryOpt("SELECT `id`, `name`, `rate` FROM `tax_rates` WHERE `id` = ?", {id});
  if (!row) return std::nullopt;
  TaxRateRow t;
  t.ID = row->get<int64_t>(0);
  t.Name = row->get<std::string>(1);
  t.Rate = row->get<double>(2);
  return t;
}

// The day is bound twice, once for each end of the validity, and both ends are inclusive; a NULL
// end is open. A rate valid to 2020-12-31 is listed for that day and gone for 2021-01-01. The
// default mark sorts before the role: a 7 % rate marked as default stands ahead of an unmarked 19
// % rate with the key "standard".
std::vector<TaxRateRow> TaxRateRepository::ListActiveCurrent(const std::string& datum) const {
  db::Rows rows;
  try {
    // Every document view lists them: kept while no tax rate changed. The
    // standard rate stands first, whatever its sort position, since a new
    // line and every other choice without a stored rate take the first.
    rows = db::behalteneZeilen(DB, daten::kStammdaten | daten::kBetriebe,
                               std::string(kSteuersatzSpalten) +
                                   " WHERE t.`is_active` = 1 AND (t.`valid_from` IS NULL OR t.`valid_from` <= ?) AND "
                                   "(t.`valid_to` IS NULL OR t.`valid_to` >= ?) ORDER BY t.`is_default` DESC, "
                                   "CASE WHEN t.`rate_key` = 'standard' THEN 0 ELSE 1 END, t.`sort`, t.`rate` DESC",
                               {datum, datum});
  } catch (const std::exception&) {
    rethrowWrapped("Steuersaetze konnten nicht geladen werden");
  }
  std::vector<TaxRateRow> out;
  for (const auto& r : rows) out.push_back(scanSteuersatz(r));
  return out;
}

// An id of 0 or less inserts a new rate, a positive one updates that row. The inputs are
// normalised first, so that the duplicate check and the stored row see the same values.
void SaveTaxRate(const db::DB& db, int64_t id, const TaxRateInput& in) {
  // Trimming comes before the check, so a code or name of blanks alone is refused too.
  std::string code = trim(in.Code), name = trim(in.Name);
  if (code.empty() || name.empty()) throw Error("Code und Name sind Pflicht");
  double rate = fmtde::ParseGermanDecimalOK(in.Rate).value_or(0);
  std::string kat = trim(in.TaxCategory);
  if (kat.empty()) kat = "S";
  std::string land = toUpper(trim(in.Country));
  if (land.empty()) land = "DE";
  // Longer input keeps its first two bytes: "deu" is upper-cased to "DEU" and stored as "DE".
  if (land.size() > 2) land.resize(2);
  // Business 0 stands for all businesses, and negative ids are folded into it.
  int64_t betrieb = in.BetriebID < 0 ? 0 : in.BetriebID;
  // A code is one rate per country and business; said before the database
  // refuses the second (whose comparison ignores case on MariaDB).
  if (db.queryRow("SELECT COUNT(*) FROM `tax_rates` WHERE `betrieb_id` = ? AND LOWER(`code`) = LOWER(?) AND "
                  "`country` = ? AND `id` <> ?",
                  {betrieb, code, land, id})
          .get<int64_t>(0) > 0)
    throw Invalid("Ein Steuersatz mit dem Code „" + code + "“ für das Land " + land + " besteht bereits.");
  // The refusals above stand outside this block and reach the caller with their own wording; only
  // a failed write gets the general message in front.
  try {
    if (id <= 0) {
      db.exec("INSERT INTO `tax_rates` (`betrieb_id`, `code`, `name`, `rate`, `tax_category`, `country`, "
              "`is_default`, `is_active`, `sort`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {betrieb, code, name, rate, kat, land, in.IsDefault, in.IsActive, in.Sort});
    } else {
      // rate_key, valid_from and valid_to are not in the list, so an edit leaves them as they are.
      // An unknown id matches no row and raises no error.
      db.exec("UPDATE `tax_rates` SET `betrieb_id` = ?, `code` = ?, `name` = ?, `rate` = ?, `tax_category` = ?, "
              "`country` = ?, `is_default` = ?, `is_active` = ?, `sort` = ? WHERE `id` = ?",
              {betrieb, code, name, rate, kat, land, in.IsDefault, in.IsActive, in.Sort, id});
    }
  } catch (const std::exception&) {
    rethrowWrapped("Speichern fehlgeschlagen");
  }
}

void DeleteTaxRate(const db::DB& db, int64_t id) {
  // A count that cannot be read stops the deletion: read as 0 it would
  // remove a rate that articles still use.
  const int64_t n = db.queryRow("SELECT COUNT(*) FROM `products` WHERE `tax_rate_id` = ?", {id}).get<int64_t>(0);
  if (n > 0) throw Error("Steuersatz wird von " + std::to_string(n) + " Artikeln verwendet");
  // An unknown id gets here with a count of 0 and deletes nothing, without an error.
  db.exec("DELETE FROM `tax_rates` WHERE `id` = ?", {id});
}

// The access rule supplies its condition as SQL text and is joined by OR, so it can only add
// businesses to the common rates, never hide those.
std::vector<Steuersatz> SteuersaetzeDerVerwaltung(const db::DB& db, const BetriebFreigabe& erlaubt) {
  std::vector<Steuersatz> out;
  // the rates of every business plus those of the businesses the user sees
  for (const auto& row : db.query(
           "SELECT t.`id`, t.`betrieb_id`, t.`code`, t.`name`, t.`rate`, t.`rate_key`, t.`tax_category`, t.`country`, "
           "t.`is_default`, t.`is_active`, t.`valid_from`, t.`valid_to`, t.`sort`, b.`name` FROM `tax_rates` t "
           "LEFT JOIN `betriebe` b ON b.`id` = t.`betrieb_id` "
           "WHERE t.`betrieb_id` IS NULL OR t.`betrieb_id` = 0 OR " +
           erlaubt.sql("t.`betrieb_id`") + " ORDER BY t.`is_active` DESC, t.`betrieb_id`, t.`sort`, t.`rate` DESC")) {
    Steuersatz z;
    z.ID = row.get<int64_t>(0);
    // NULL and 0 both mean all businesses; folding them here spares the callers the distinction.
    z.BetriebID = row.opt<int64_t>(1).value_or(0);
    z.Code = row.get<std::string>(2);
    z.Name = row.get<std::string>(3);
    z.Rate = row.get<double>(4);
    z.RateKey = row.get<std::string>(5);
    z.TaxCategory = row.get<std::string>(6);
    z.Country = row.get<std::string>(7);
    z.IsDefault = row.opt<int64_t>(8).value_or(0) != 0;
    z.IsActive = row.opt<int64_t>(9).value_or(0) != 0;
    z.ValidFrom = row.get<std::string>(10);
    z.ValidTo = row.get<std::string>(11);
    z.Sort = row.opt<int64_t>(12).value_or(0);
    z.BetriebName = row.get<std::string>(13);
    out.push_back(std::move(z));
  }
  return out;
}

// The business parameter is bound as 0, so rates belonging to a single business do not appear. The
// fields that are not selected keep their defaults, ID 0 among them, so the result cannot be used
// to refer to a row.
std::vector<Steuersatz> GueltigeSteuersaetzeAllerBetriebe(const db::DB& db, const std::string& datum) {
  std::vector<Steuersatz> out;
  for (const auto& row : db.query(
           "SELECT `name`, `rate`, `rate_key`, `is_default` FROM `tax_rates` WHERE `is_active` = 1 AND "
           "(`valid_from` IS NULL OR `valid_from` <= ?) AND (`valid_to` IS NULL OR `valid_to` >= ?) AND "
           "(`betrieb_id` = 0 OR `betrieb_id` = ?) ORDER BY `betrieb_id` DESC, `sort`, `rate` DESC",
           {datum, datum, int64_t(0)})) {
    Steuersatz z;
    z.Name = row.get<std::string>(0);
    z.Rate = row.get<double>(1);
    z.RateKey = row.get<std::string>(2);
    z.IsDefault = row.opt<int64_t>(3).value_or(0) != 0;
    out.push_back(std::move(z));
  }
  return out;
}

// Sorting by key and then start puts the successive periods of one key next to each other, so a
// caller can compare neighbours. Validity is not filtered: expired and future rates appear as long
// as they are active.
std::vector<Steuersatz> AktiveSteuersaetzeNachSchluessel(const db::DB& db) {
  std::vector<Steuersatz> out;
  for (const auto& row : db.query("SELECT `id`, `betrieb_id`, `code`, `rate_key`, `valid_from`, `valid_to` FROM "
                                  "`tax_rates` WHERE `is_active` = 1 ORDER BY `rate_key`, `valid_from`")) {
    Steuersatz z;
    z.ID = row.get<int64_t>(0);
    z.BetriebID = row.opt<int64_t>(1).value_or(0);
    z.Code = row.get<std::string>(2);
    z.RateKey = row.get<std::string>(3);
    z.ValidFrom = row.get<std::string>(4);
    z.ValidTo = row.get<std::string>(5);
    out.push_back(std::move(z));
  }
  return out;
}

// Counts across all businesses and without regard to the validity dates, so two default rates for
// different periods count as 2.
int64_t AktiveStandardsaetze(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `tax_rates` WHERE `is_active` = 1 AND `is_default` = 1").get<int64_t>(0);
}

}  // namespace kh::betriebe

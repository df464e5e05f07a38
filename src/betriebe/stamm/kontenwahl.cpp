/*
 * Reads accounts, stored VAT accounts and VAT rates for selection lists and single lookups. The
 * account lists go through wahlen, which takes id, number and name by column position. Single
 * lookups turn a missing row into 0, or into an empty optional where 0 has a meaning of its own.
 * The two pickers that take a business build their SQL in steps and share the same visibility
 * condition, switching to unassigned accounts when the business id is not positive. The code only
 * reads and keeps no state between calls.
 */
#include "betriebe/stamm/kontenwahl.h"

#include "finance/accounts.h"
#include "common/error.h"
#include "schema/datenarten.h"
#include "schema/regel.h"

namespace kh::betriebe {
namespace {

// The column order is the one wahlen reads by index, and the trailing space lets callers append
// their WHERE directly.
constexpr const char* kWahlSpalten = "SELECT `id`, `account_number`, `name` FROM `chart_of_accounts` ";

// Any statement passed in must select id, number and name in this order; the rows keep the order
// the SQL gives them, since nothing is sorted here.
std::vector<KontoWahl> wahlen(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  std::vector<KontoWahl> out;
  for (const auto& row : db.query(sql, p))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2)});
  return out;
}

// No row and a NULL id both come back as 0, so callers need a single test for "not found".
int64_t ersteID(const db::DB& db, const std::string& sql, const db::Params& p) {
  auto row = db.queryOpt(sql, p);
  if (row && !row->at(0).isNull()) return row->get<int64_t>(0);
  return 0;
}

}  // namespace

// The parentheses around the OR terms matter: without them the activity test would bind to the
// report key alone, and inactive accounts would come in by number. The patterns are prefixes, so
// 1576 matches '157%' whatever its report key.
std::vector<KontoWahl> VorsteuerkontenNachArtOderNummer(const db::DB& db) {
  return wahlen(db, std::string(kWahlSpalten) +
                        "WHERE `is_active` = 1 AND (`report_key` = 'input_vat' OR `account_number` LIKE '157%' OR "
                        "`account_number` LIKE '140%') ORDER BY `account_number`");
}

// Key and number are alternatives here too: 1776 or 3806 is listed even without a matching report
// key, and an account with the key is listed under any number.
std::vector<KontoWahl> UmsatzsteuerkontenNachArtOderNummer(const db::DB& db) {
  return wahlen(db, std::string(kWahlSpalten) +
                        "WHERE `is_active` = 1 AND (`report_key` IN ('vat', 'vat_prepayment') OR `account_number` "
                        "LIKE '177%' OR "
                        "`account_number` LIKE '380%' OR `account_number` LIKE '381%' OR `account_number` LIKE "
                        "'382%' OR `account_number` LIKE '383%' OR `account_number` LIKE '384%') ORDER BY "
                        "`account_number`");
}

// With equal counts the name decides: five active accounts in each chart give skr03, because it
// sorts before skr04.
std::string UeberwiegenderKontenrahmen(const db::DB& db) {
  auto rows = db.query(
      "SELECT `chart_frame` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `chart_frame` IN ('skr03', 'skr04') "
      "GROUP BY `chart_frame` ORDER BY COUNT(*) DESC, `chart_frame` ASC LIMIT 1");
  return rows.empty() ? "" : rows[0].get<std::string>(0);
}

std::vector<KontoWahl> AktiveKontenDesTyps(const db::DB& db, const std::string& typ) {
  return wahlen(db, std::string(kWahlSpalten) + "WHERE `is_active` = 1 AND `account_type` = ? ORDER BY `account_number`",
                {typ});
}

// The inner join drops bank accounts that have no ledger account, and both sides must be active
// for a row to appear.
std::vector<KontoWahl> SachkontenAktiverBankkonten(const db::DB& db) {
  return wahlen(db,
                "SELECT c.`id`, c.`account_number`, c.`name` FROM `bank_accounts` b JOIN `chart_of_accounts` c ON "
                "c.`id` = b.`chart_account_id` WHERE b.`is_active` = 1 AND c.`is_active` = 1 ORDER BY "
                "c.`account_number`");
}

// Account numbers are compared as text, so the length goes first: 999 comes before 1000, which
// plain text order would reverse. The result holds one entry at most, in list form like the other
// pickers.
std::vector<KontoWahl> ErstesKontoMitSchluessel(const db::DB& db, const std::string& reportKey) {
  return wahlen(db, std::string(kWahlSpalten) +
                        "WHERE `is_active` = 1 AND `report_key` = ? ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
                {reportKey});
}

std::vector<KontoWahl> KontenFuerBetrieb(const db::DB& db, const std::string& typ, int64_t betriebID) {
  std::string sql = "SELECT c.`id`, c.`account_number`, c.`name` FROM `chart_of_accounts` c WHERE c.`is_active` = 1";
  // Only the type is bound as a parameter. It is pushed together with its placeholder, so an empty
  // type adds neither and the two stay in step.
  db::Params p;
  if (!typ.empty()) {
    sql += " AND c.`account_type` = ?";
    p.push_back(typ);
  }
  // Accounts kept for other businesses (assigned to them, or the ledger
  // account of their bank account) are offered only to those, as the
  // declaration of the chart of accounts says; a business not yet saved is
  // offered the accounts assigned to none.
  sql += " AND NOT EXISTS (SELECT 1 FROM `betrieb_blocked_accounts` x WHERE x.`chart_account_id` = c.`id`) AND ";
  if (betriebID > 0)
    sql += schema::AuswahlBedingung("chart_of_accounts", "c", true, {betriebID});
  else
    sql += "NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` a WHERE a.`chart_account_id` = c.`id`)";
  sql += " ORDER BY c.`account_number`";
  return wahlen(db, sql, p);
}

std::vector<KontoWahl> KontenNachRegel(const db::DB& db, std::string_view tabelle, std::string_view spalte,
                                      int64_t betriebID) {
  // The lookup and its check come before any SQL is built: a condition written for a different
  // table would name columns that the chart of accounts need not have.
  const schema::Regel* r = schema::SpaltenRegel(tabelle, spalte);
  if (!r || r->verweis != "chart_of_accounts")
    throw Error("KontenNachRegel: " + std::string(tabelle) + "." + std::string(spalte) + " wählt kein Konto");
  // the picker offers what the column's rule takes (the rule's condition is
  // over the account under the alias v), of the accounts the business sees
  std::string sql = "SELECT v.`id`, v.`account_number`, v.`name` FROM `chart_of_accounts` v WHERE " +
                    (r->verweisBedingung.empty() ? std::string("1 = 1") : r->verweisBedingung) + " AND ";
  if (betriebID > 0)
    sql += schema::AuswahlBedingung("chart_of_accounts", "v", true, {betriebID});
  else
    sql += "NOT EXISTS (SELECT 1 FROM `betrieb_chart_accounts` a WHERE a.`chart_account_id` = v.`id`)";
  sql += " ORDER BY v.`account_number`";
  // No parameters are passed, because the rule's condition and the business condition are both
  // already complete SQL text.
  return wahlen(db, sql);
}

std::set<int64_t> KontenFuerBetriebeBehalten(const db::DB& db) {
  std::set<int64_t> out;
  for (const auto& r : db.query("SELECT DISTINCT `chart_account_id` FROM `betrieb_chart_accounts`"))
    out.insert(r.get<int64_t>(0));
  return out;
}

int64_t AktivesKontoMitNummer(const db::DB& db, const std::string& nummer) {
  return finance::KontoIDNachNummer(db, 0, nummer, true).value_or(0);
}

// The exclusions work on wording in the name and description, so renaming an account can change
// which one is found. COALESCE keeps accounts without a description: NULL NOT LIKE gives NULL, and
// the row would drop out.
int64_t SteuerkontoZumSchluessel(const db::DB& db, const std::string& reportKey, bool systemOnly,
                                 std::optional<double> satz) {
  std::string sql =
      "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` = ? AND `name` NOT LIKE "
      "'%innergemeinschaftlich%' AND `name` NOT LIKE '%13b%' AND `name` NOT LIKE '%Einfuhr%' AND "
      "COALESCE(`description`, '') NOT LIKE '%Reverse Charge%'";
  db::Params p{reportKey};
  if (systemOnly) sql += " AND `is_system` = 1";
  // The test is for a given rate, not for a positive one: a satz of 0 still restricts the search
  // to accounts stored with rate 0. The value follows the report key in the parameters, as its
  // placeholder does in the text.
  if (satz) {
    sql += " AND `vat_rate` = ?";
    p.push_back(*satz);
  }
  return ersteID(db, sql + " ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1", p);
}

int64_t BankSachkontoDesBetriebs(const db::DB& db, int64_t betriebID) {
  // COALESCE covers a business without a bank account, and the test on the row covers an unknown
  // business; both end as 0.
  auto row = db.queryOpt("SELECT COALESCE(`main_db_bank_chart_account_id`, 0) FROM `betriebe` WHERE `id` = ?",
                         {betriebID});
  return row ? row->get<int64_t>(0) : 0;
}

// Both bounds are inclusive: a rate valid to 2020-12-31 still counts on that day and no longer on
// 2021-01-01. Zero rates are included, and a rate stored both for all businesses and for this one
// appears twice.
std::vector<double> SteuersaetzeDesBetriebsAm(const db::DB& db, int64_t betriebID, const std::string& tag) {
  std::vector<double> out;
  for (const auto& row : db.query(
           "SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND (`betrieb_id` = 0 OR `betrieb_id` = ?) AND "
           "(`valid_from` IS NULL OR `valid_from` = '' OR `valid_from` <= ?) AND (`valid_to` IS NULL OR "
           "`valid_to` = '' OR `valid_to` >= ?)",
           {betriebID, tag, tag}))
    out.push_back(row.get<double>(0));
  return out;
}

// The structure is filled by position, so the selected columns must keep the order of its fields:
// rate, output, input, revenue, EU input. A swap would compile and silently exchange accounts.
std::vector<GespeicherteSatzkonten> SatzkontenDesBetriebs(const db::DB& db, int64_t betriebID) {
  std::vector<GespeicherteSatzkonten> out;
  for (const auto& row : db.query("SELECT `vat_rate`, COALESCE(`output_account_id`, 0), "
                                  "COALESCE(`input_account_id`, 0), COALESCE(`revenue_account_id`, 0), "
                                  "COALESCE(`eu_input_account_id`, 0) FROM `betrieb_vat_accounts` WHERE "
                                  "`betrieb_id` = ?",
                                  {betriebID}))
    out.push_back({row.get<double>(0), row.get<int64_t>(1), row.get<int64_t>(2), row.get<int64_t>(3),
                   row.get<int64_t>(4)});
  return out;
}

// The tolerance absorbs floating-point differences that an equality test would trip over: for 19,
// a stored 19.004 matches and 19.01 does not.
std::optional<int64_t> EUVorsteuerkontoDesSatzes(const db::DB& db, int64_t betriebID, double rate) {
  auto rows = db.query("SELECT COALESCE(`eu_input_account_id`, 0) FROM `betrieb_vat_accounts` WHERE `betrieb_id` "
                       "= ? AND ABS(`vat_rate` - ?) < 0.005",
                       {betriebID, rate});
  if (rows.empty()) return std::nullopt;
  return rows[0].get<int64_t>(0);
}

// A rate whose business is NULL reads as 0, the same as one stored for all businesses; only an
// unknown id gives an empty result.
std::optional<int64_t> BetriebDesSteuersatzes(const db::DB& db, int64_t taxRateID) {
  auto rows = db.query("SELECT COALESCE(`betrieb_id`, 0) FROM `tax_rates` WHERE `id` = ?", {taxRateID});
  if (rows.empty()) return std::nullopt;
  return rows[0].get<int64_t>(0);
}

std::vector<std::pair<int64_t, std::string>> AktiveBetriebeNachID(const db::DB& db) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (const auto& z : db.query("SELECT `id`, COALESCE(`name`, '') FROM `betriebe` WHERE `is_active` = 1 ORDER BY `id`"))
    out.emplace_back(z.get<int64_t>(0), z.get<std::string>(1));
  return out;
}

int64_t AnzahlAktiverBetriebe(const db::DB& db) {
  // COUNT without GROUP BY yields exactly one row even on an empty table, so a row can be relied
  // on here.
  return db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0);
}

std::vector<int64_t> ZugeordneteKontenDesBetriebs(const db::DB& db, int64_t betriebID) {
  std::vector<int64_t> out;
  for (const auto& z : db.query("SELECT `chart_account_id` FROM `betrieb_chart_accounts` WHERE `betrieb_id` = ?",
                                {betriebID}))
    out.push_back(z.get<int64_t>(0));
  return out;
}

// There is no condition on the business, so a rate kept for a single business counts as well.
// DISTINCT lists 19 once however many businesses store it.
std::vector<double> PositiveSteuersaetzeAm(const db::DB& db, const std::string& tag) {
  std::vector<double> out;
  for (const auto& z : db.query("SELECT DISTINCT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `rate` > 0 AND "
                                "(`valid_from` IS NULL OR `valid_from` <= ?) AND (`valid_to` IS NULL OR "
                                "`valid_to` >= ?) ORDER BY `rate` DESC",
                                {tag, tag}))
    out.push_back(z.get<double>(0));
  return out;
}

// A rate with business 0 or NULL is taken as shared by all, and DISTINCT merges it with an equal
// rate of the business itself.
std::vector<double> PositiveSteuersaetzeDesBetriebsAm(const db::DB& db, int64_t betriebID, const std::string& tag) {
  std::vector<double> out;
  for (const auto& z : db.query("SELECT DISTINCT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `rate` > 0 AND "
                                "(`betrieb_id` = ? OR `betrieb_id` = 0 OR `betrieb_id` IS NULL) AND "
                                "(`valid_from` IS NULL OR `valid_from` <= ?) AND (`valid_to` IS NULL OR "
                                "`valid_to` >= ?) ORDER BY `rate` DESC",
                                {betriebID, tag, tag}))
    out.push_back(z.get<double>(0));
  return out;
}

// Descending order puts the business's own row first, as its positive id sorts above the shared 0:
// for business 7, a default of 7 wins over one of 0. A default rate of 0 is a valid result,
// distinct from none.
std::optional<double> StandardsatzDesBetriebsAm(const db::DB& db, int64_t betriebID, const std::string& tag) {
  auto z = db.queryOpt("SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `is_default` = 1 AND "
                       "(`betrieb_id` = ? OR `betrieb_id` = 0) AND (`valid_from` IS NULL OR `valid_from` <= ?) "
                       "AND (`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY `betrieb_id` DESC LIMIT 1",
                       {betriebID, tag, tag});
  if (!z) return std::nullopt;
  return z->get<double>(0);
}

// The default mark outranks the height: with 19 unmarked and 7 marked the result is 7, with
// neither marked it is 19.
std::optional<double> VorgabesatzAm(const db::DB& db, const std::string& tag) {
  auto z = db.queryOpt("SELECT `rate` FROM `tax_rates` WHERE `is_active` = 1 AND `rate` > 0 AND (`valid_from` IS "
                       "NULL OR `valid_from` <= ?) AND (`valid_to` IS NULL OR `valid_to` >= ?) ORDER BY "
                       "`is_default` DESC, `rate` DESC LIMIT 1",
                       {tag, tag});
  if (!z) return std::nullopt;
  return z->get<double>(0);
}

// An inactive or unknown account has no entry, while an active one without a key has an empty
// string, so a caller can tell the two apart.
std::map<int64_t, std::string> BerichtsschluesselAktiverKonten(const db::DB& db) {
  std::map<int64_t, std::string> out;
  for (const auto& z : db.query("SELECT `id`, COALESCE(`report_key`, '') FROM `chart_of_accounts` WHERE `is_active` = 1"))
    out[z.get<int64_t>(0)] = z.get<std::string>(1);
  return out;
}

bool KontoIstAktiv(const db::DB& db, int64_t accountID) {
  return db.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1", {accountID}).has_value();
}

// Either key may win, since only the length and then the text of the number decide: an input VAT
// account 1576 comes before an output VAT account 1776.
int64_t ErstesSteuerkonto(const db::DB& db) {
  return ersteID(
      db,
      "SELECT `id` FROM `chart_of_accounts` WHERE `is_active` = 1 AND `report_key` IN ('vat', 'input_vat') AND "
      "`account_kind` IS NULL ORDER BY LENGTH(`account_number`), `account_number` LIMIT 1",
      {});
}

}  // namespace kh::betriebe

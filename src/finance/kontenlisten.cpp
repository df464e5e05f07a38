/*
 * Lists the accounts and cost centres that forms offer, and checks single accounts against the
 * same rules. For money accounts, the list walks down from marked accounts to their descendants in
 * a recursive query, then merges the rows in memory; the check for one account climbs the parents
 * instead. Both directions, and the id statement shared with other code, spell out what marks a
 * money account separately, so a change of that rule has to be made in each.
 */
#include "finance/kontenlisten.h"

#include <algorithm>
#include <map>
#include <set>

namespace kh::finance {

namespace {

// The kinds of money by report key, in the order the lists show them.
constexpr const char* kGeldarten[] = {"cash", "bank", "clearing", "paypal"};

// The position in kGeldarten, with 4 for a text that is no money kind. IstZahlungskonto uses the 4
// as its membership test, so a longer array needs a new loop bound, return value and comparison
// there too.
int rang(const std::string& art) {
  for (int i = 0; i < 4; ++i)
    if (art == kGeldarten[i]) return i;
  return 4;
}

// Every account below a marked one with the kind of the mark and its
// distance; the marked ones themselves at 0. The walk stops after a depth
// no chart has, so that a loop of parents (edited by hand) ends too.
const char* const kGeldkontenSQL =
    "WITH RECURSIVE `geld` (`id`, `art`, `tiefe`) AS ("
    "SELECT c.`id`, CASE WHEN c.`report_key` IN ('cash', 'bank', 'clearing', 'paypal') THEN c.`report_key` ELSE "
    "'bank' END, 0 FROM `chart_of_accounts` c WHERE c.`report_key` IN ('cash', 'bank', 'clearing', 'paypal') OR "
    "c.`id` IN (SELECT `chart_account_id` FROM `bank_accounts` WHERE `chart_account_id` IS NOT NULL) "
    "UNION ALL SELECT k.`id`, g.`art`, g.`tiefe` + 1 FROM `chart_of_accounts` k JOIN `geld` g ON k.`parent_id` = "
    "g.`id` WHERE g.`tiefe` < 12) "
    "SELECT c.`id`, c.`account_number`, c.`name`, g.`art`, g.`tiefe` FROM `geld` g JOIN `chart_of_accounts` c ON "
    "c.`id` = g.`id` WHERE c.`is_active` = 1 AND c.`account_type` = 'asset'";

// Merges the rows of kGeldkontenSQL, one for each marked account at or above an account. Suppose
// an account lies one step below a bank account and three below a till: it arrives as bank at 1
// and cash at 3. The nearest mark gives bank, but the cash row overrides it at the end.
std::vector<KontoKurz> geldkonten(const db::Rows& rows) {
  struct Treffer {
    KontoKurz k;
    int64_t tiefe = 0;
    bool kasse = false;
  };
  std::map<int64_t, Treffer> je;
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0), tiefe = r.get<int64_t>(4);
    const std::string art = r.get<std::string>(3);
    auto [it, neu] = je.try_emplace(id);
    Treffer& t = it->second;
    if (neu) {
      t.k = {id, r.get<std::string>(1), r.get<std::string>(2), "asset", art};
      t.tiefe = tiefe;
    } else if (tiefe < t.tiefe) {
      // Only the kind changes with a nearer mark; number and name are the same in each row of the
      // account.
      t.k.Geldart = art;
      t.tiefe = tiefe;
    }
    // Gathered from every row whatever its depth, because the query promises no order and the till
    // may come first or last.
    t.kasse = t.kasse || art == "cash";
  }
  std::vector<KontoKurz> out;
  out.reserve(je.size());
  for (auto& [id, t] : je) {
    if (t.kasse) t.k.Geldart = "cash";
    out.push_back(std::move(t.k));
  }
  // Numbers compare as text, so "10000" comes before "1200". The id settles equal numbers, as
  // std::sort keeps no order among equals.
  std::sort(out.begin(), out.end(), [](const KontoKurz& a, const KontoKurz& b) {
    const int ra = rang(a.Geldart), rb = rang(b.Geldart);
    if (ra != rb) return ra < rb;
    if (a.Nummer != b.Nummer) return a.Nummer < b.Nummer;
    return a.ID < b.ID;
  });
  return out;
}

}  // namespace

// This walk also starts at the ledger accounts of PayPal accounts. DISTINCT is needed because an
// account below several marked ones is reached once from each.
const char* const kGeldkontenIDsSQL =
    "WITH RECURSIVE `geldkonto` (`id`, `tiefe`) AS (SELECT c.`id`, 0 FROM `chart_of_accounts` c WHERE "
    "c.`report_key` IN ('cash', 'bank', 'clearing', 'paypal') OR c.`id` IN (SELECT `chart_account_id` FROM "
    "`bank_accounts` WHERE `chart_account_id` IS NOT NULL) OR c.`id` IN (SELECT `chart_account_id` FROM "
    "`paypal_accounts` WHERE `chart_account_id` IS NOT NULL) UNION ALL SELECT k.`id`, g.`tiefe` + 1 FROM "
    "`chart_of_accounts` k JOIN `geldkonto` g ON k.`parent_id` = g.`id` WHERE g.`tiefe` < 12) SELECT DISTINCT g.`id` "
    "FROM `geldkonto` g JOIN `chart_of_accounts` c ON c.`id` = g.`id` WHERE c.`account_type` = 'asset'";

std::vector<KontoKurz> Zahlungskonten(const db::DB& db) { return geldkonten(db.query(kGeldkontenSQL)); }

// Only the account itself must be active and an asset; the parents are read for their marks alone.
bool IstZahlungskonto(db::Session& s, int64_t accountID) {
  if (!s.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND `is_active` = 1 AND `account_type` = 'asset'",
                  {accountID}))
    return false;
  // Up the parents to a marked account; a loop of parents ends the walk.
  std::set<int64_t> gesehen;
  // A missing parent becomes 0 and ends the climb. With parents 7 to 8 to 7, the second insert of
  // 7 fails and the answer is false.
  for (int64_t id = accountID; id > 0 && gesehen.insert(id).second;) {
    auto r = s.queryOpt("SELECT COALESCE(c.`report_key`, ''), c.`parent_id`, (SELECT COUNT(*) FROM `bank_accounts` b "
                        "WHERE b.`chart_account_id` = c.`id`) FROM `chart_of_accounts` c WHERE c.`id` = ?",
                        {id});
    if (!r) return false;
    if (rang(r->get<std::string>(0)) < 4 || r->get<int64_t>(2) > 0) return true;
    id = r->opt<int64_t>(1).value_or(0);
  }
  return false;
}

std::vector<KontoKurz> AufwandsUndAnlagekonten(const db::DB& db) {
  std::vector<KontoKurz> out;
  for (const auto& r : db.query(
           "SELECT `id`, `account_number`, `name`, `account_type` FROM `chart_of_accounts` WHERE `is_active` = 1 AND "
           "(`account_type` = 'expense' OR (`account_type` = 'asset' AND `report_key` IN ('fixed_equipment', "
           "'fixed_property', 'financial_assets'))) ORDER BY CASE `account_type` WHEN 'expense' THEN 0 ELSE 1 END, "
           "`account_number`"))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), r.get<std::string>(3)});
  return out;
}

// Does not ask for is_active, unlike the list above, so an account switched off since still
// passes. COUNT yields a row even for an unknown id, which gives false.
bool IstAufwandsOderAnlagekonto(const db::DB& db, int64_t accountID) {
  return db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `id` = ? AND (`account_type` = 'expense' OR "
                     "(`account_type` = 'asset' AND `report_key` IN ('fixed_equipment', 'fixed_property', "
                     "'financial_assets')))",
                     {accountID})
             .get<int64_t>(0) > 0;
}

// auchID keeps a centre chosen earlier in the list after it was switched off. Being one OR
// condition, it never lists an active centre twice.
std::vector<KontoKurz> KostenstellenZurAuswahl(const db::DB& db, int64_t auchID) {
  std::vector<KontoKurz> out;
  for (const auto& r : db.query(
           "SELECT `id`, `number`, `name` FROM `cost_centers` WHERE `is_active` = 1 OR `id` = ? ORDER BY `number`",
           {auchID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), ""});
  return out;
}

}  // namespace kh::finance

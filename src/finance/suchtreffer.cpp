/*
 * Reads accounts from `chart_of_accounts` as KontoTreffer values in three ways: by search words,
 * by type and by id. The word search takes its condition and the matching parameters from
 * db::woerterBedingung and adds its own filters around them. The two list queries see active
 * accounts only, while the lookup by id also finds inactive ones.
 */
#include "finance/suchtreffer.h"

#include "db/woertersuche.h"

namespace kh::finance {

std::vector<KontoTreffer> KontenZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                           bool nurAufwand) {
  auto [bed, p] = db::woerterBedingung({"`account_number`", "`name`"}, woerter);
  std::vector<KontoTreffer> out;
  // An empty condition would leave `AND ()` in the statement, which is no valid SQL, so the answer
  // is then no account at all.
  if (bed.empty()) return out;
  // AND binds tighter than OR, so the word condition gets its own parentheses before the type
  // filter is added. The added text has no placeholder, so `p` still fits.
  if (nurAufwand)
    bed = "(" + bed +
          ") AND (`account_type` = 'expense' OR (`account_type` = 'asset' AND `report_key` IN ('fixed_equipment', "
          "'fixed_property', 'financial_assets')))";
  for (const auto& row : db.query("SELECT `id`, `account_number`, `name`, `account_type` FROM `chart_of_accounts` "
                                  "WHERE `is_active` = 1 AND (" +
                                      bed + ") ORDER BY `account_number` LIMIT 15",
                                  p))
    out.push_back({row.get<int64_t>(0), db::textOderLeer(row, 1), db::textOderLeer(row, 2), db::textOderLeer(row, 3)});
  return out;
}

std::vector<KontoTreffer> AktiveKontenDesTyps(const db::DB& db, const std::string& typ) {
  std::vector<KontoTreffer> out;
  for (const auto& row : db.query("SELECT `id`, `account_number`, `name` FROM `chart_of_accounts` WHERE `is_active` = 1 "
                                  "AND `account_type` = ? ORDER BY `account_number`",
                                  {typ}))
    out.push_back({row.get<int64_t>(0), row.get<std::string>(1), row.get<std::string>(2), typ});
  return out;
}

std::optional<KontoTreffer> KontoZu(const db::DB& db, int64_t id) {
  auto r = db.queryOpt("SELECT `account_number`, `name`, `account_type` FROM `chart_of_accounts` WHERE `id` = ?", {id});
  if (!r) return std::nullopt;
  return KontoTreffer{id, r->get<std::string>(0), r->get<std::string>(1), db::textOderLeer(*r, 2)};
}

}  // namespace kh::finance

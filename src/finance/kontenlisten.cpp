#include "finance/kontenlisten.h"

namespace kh::finance {

namespace {
// The money accounts among the active accounts.
const char* const kZahlungskonto =
    "`is_active` = 1 AND `account_type` = 'asset' AND (`report_key` IN ('cash', 'bank', 'clearing', 'paypal') OR "
    "`account_number` LIKE '10__' OR `account_number` LIKE '11__' OR `account_number` LIKE '12__' OR "
    "`account_number` LIKE '136_')";
}  // namespace

std::vector<KontoKurz> Zahlungskonten(const db::DB& db) {
  std::vector<KontoKurz> out;
  for (const auto& r : db.query(std::string("SELECT `id`, `account_number`, `name` FROM `chart_of_accounts` WHERE ") +
                                kZahlungskonto +
                                " ORDER BY CASE `report_key` WHEN 'cash' THEN 0 WHEN 'bank' THEN 1 WHEN 'clearing' "
                                "THEN 2 WHEN 'paypal' THEN 3 ELSE 4 END, `account_number`"))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), "asset"});
  return out;
}

bool IstZahlungskonto(db::Session& s, int64_t accountID) {
  return s.queryOpt(std::string("SELECT 1 FROM `chart_of_accounts` WHERE `id` = ? AND ") + kZahlungskonto, {accountID})
      .has_value();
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

bool IstAufwandsOderAnlagekonto(const db::DB& db, int64_t accountID) {
  return db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `id` = ? AND (`account_type` = 'expense' OR "
                     "(`account_type` = 'asset' AND `report_key` IN ('fixed_equipment', 'fixed_property', "
                     "'financial_assets')))",
                     {accountID})
             .get<int64_t>(0) > 0;
}

std::vector<KontoKurz> KostenstellenZurAuswahl(const db::DB& db, int64_t auchID) {
  std::vector<KontoKurz> out;
  for (const auto& r : db.query(
           "SELECT `id`, `number`, `name` FROM `cost_centers` WHERE `is_active` = 1 OR `id` = ? ORDER BY `number`",
           {auchID}))
    out.push_back({r.get<int64_t>(0), r.get<std::string>(1), r.get<std::string>(2), ""});
  return out;
}

}  // namespace kh::finance

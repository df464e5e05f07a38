// The rules of businesses a user may not see, which an import of rules
// must not overwrite.
#include "db/inliste.h"
#include "finance/bankimport/regeln.h"

namespace kh::finance {

bool RegelEinesFremdenBetriebs(const db::DB& db, const std::string& richtung, const std::string& iban,
                               const std::string& name, const std::string& zweck,
                               const std::optional<std::vector<int64_t>>& erlaubt) {
  if (!erlaubt) return false;
  std::string sql =
      "SELECT `id` FROM `bank_import_rules` WHERE `direction` = ? AND COALESCE(`match_iban`, '') = ? AND "
      "COALESCE(`match_name`, '') = ? AND COALESCE(`match_purpose`, '') = ? AND COALESCE(`betrieb_id`, 0) <> 0";
  db::Params p{richtung, iban, name, zweck};
  if (!erlaubt->empty()) sql += " AND `betrieb_id` NOT IN (" + db::inListe(*erlaubt, p) + ")";
  return db.queryOpt(sql + " LIMIT 1", p).has_value();
}

}  // namespace kh::finance

// Postings found through their accounts.
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

std::vector<int64_t> kontenMitSchluessel(const db::DB& db, const std::string& schluessel) {
  std::vector<int64_t> out;
  for (const auto& row : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` IN " + schluessel +
                                  " ORDER BY `id`"))
    out.push_back(row.get<int64_t>(0));
  return out;
}

db::Rows aufKontenLesen(const db::DB& db, const std::string& sql, const db::Params& params,
                        const std::vector<int64_t>& konten, const std::string& ordnung) {
  if (konten.empty()) return {};
  const std::string liste = "(" + placeholders(int64_t(konten.size())) + ")";
  std::string q = sql + " AND b.`debit_account_id` IN " + liste + " UNION ALL " + sql +
                  " AND b.`credit_account_id` IN " + liste + " AND COALESCE(b.`debit_account_id`, 0) NOT IN " + liste;
  if (!ordnung.empty()) q += " ORDER BY " + ordnung;
  db::Params p = params;
  p.insert(p.end(), konten.begin(), konten.end());
  p.insert(p.end(), params.begin(), params.end());
  for (int i = 0; i < 2; ++i) p.insert(p.end(), konten.begin(), konten.end());
  return db.query(q, p);
}

}  // namespace kh::vat

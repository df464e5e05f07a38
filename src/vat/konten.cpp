// Postings found through their accounts, and queries by blocks of ids.
#include <algorithm>

#include "db/inliste.h"
#include "vat/intern.h"
#include "vat/vat.h"

namespace kh::vat {

// Finds accounts by report key, reads the postings of given accounts and runs queries over long id
// lists block by block. The ids from kontenMitSchluessel fit the `konten` that aufKontenLesen
// takes. Values are bound by position, so the parameter lists have to follow the placeholders in
// the SQL text.
std::vector<int64_t> kontenMitSchluessel(const db::DB& db, const std::string& schluessel) {
  std::vector<int64_t> out;
  for (const auto& row : db.query("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` IN " + schluessel +
                                  " ORDER BY `id`"))
    out.push_back(row.get<int64_t>(0));
  return out;
}

db::Rows aufKontenLesen(const db::DB& db, const std::string& sql, const db::Params& params,
                        const std::vector<int64_t>& konten, std::optional<std::pair<size_t, size_t>> ordnung) {
  if (konten.empty()) return {};
  const std::string liste = "(" + db::platzhalter(konten.size()) + ")";
  // COALESCE keeps credit postings without a debit account: NULL NOT IN (…) is not true and would
  // drop them.
  std::string q = sql + " AND b.`debit_account_id` IN " + liste + " UNION ALL " + sql +
                  " AND b.`credit_account_id` IN " + liste + " AND COALESCE(b.`debit_account_id`, 0) NOT IN " + liste;
  // Bound in text order: `params` and the accounts for the debit half, then `params` again and the
  // accounts twice, for IN and NOT IN.
  db::Params p = params;
  p.insert(p.end(), konten.begin(), konten.end());
  p.insert(p.end(), params.begin(), params.end());
  for (int i = 0; i < 2; ++i) p.insert(p.end(), konten.begin(), konten.end());
  db::Rows rows = db.query(q, p);
  // Sorted here: an ORDER BY over the union made SQLite read both halves in
  // date order, through the date index, instead of through the accounts.
  if (ordnung) {
    const auto [datum, id] = *ordnung;
    std::stable_sort(rows.begin(), rows.end(), [&](const db::Row& a, const db::Row& b) {
      const std::string da = normalizeDate(a.at(datum)), db_ = normalizeDate(b.at(datum));
      if (da != db_) return da < db_;
      return ganz(a, id) < ganz(b, id);
    });
  }
  return rows;
}

void jeIdBlock(const db::DB& db, const std::string& sql, const db::Params& vorne, const std::vector<int64_t>& ids,
               const std::function<void(const db::Row&)>& zeile) {
  for (size_t i = 0; i < ids.size(); i += kIdBlock) {
    // 1200 ids run as blocks of 500, 500 and 200.
    const size_t n = std::min(kIdBlock, ids.size() - i);
    std::string q = sql;
    // The first "%s" is replaced; without one, find gives npos and replace throws.
    q.replace(q.find("%s"), 2, db::platzhalter(n));
    db::Params p = vorne;
    p.insert(p.end(), ids.begin() + i, ids.begin() + i + n);
    for (const auto& row : db.query(q, p)) zeile(row);
  }
}

std::vector<int64_t> einmalig(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  // unique drops only neighbouring duplicates, hence the sort first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace kh::vat

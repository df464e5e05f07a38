/*
 * Finds the business behind a set of chart accounts by trying table after table, from the explicit
 * assignment down to the payment methods. The first hit ends the search, so the order of the
 * queries is the order of precedence. The cleaned id list built at the start feeds them all, and 0
 * stands for no hit.
 */
#include "betriebe/stamm/kontenbetrieb.h"

#include <algorithm>
#include <exception>

#include "common/log.h"
#include "db/inliste.h"

namespace kh::betriebe {

int64_t BetriebDerKonten(const db::DB& db, const std::vector<int64_t>& konten) {
  std::vector<int64_t> ids;
  for (int64_t k : konten)
    if (k > 0 && std::find(ids.begin(), ids.end(), k) == ids.end()) ids.push_back(k);
  // An empty IN list is a syntax error in MariaDB, so nothing is asked without a positive id.
  if (ids.empty()) return 0;
  db::Params p;
  const std::string liste = db::inListe(ids, p);
  // MIN over no matching rows still yields one row, holding NULL, hence the null test before the
  // value is read.
  auto erste = [&](const std::string& sql, const db::Params& werte) -> int64_t {
    try {
      for (const auto& row : db.query(sql, werte))
        if (!row.at(0).isNull() && row.get<int64_t>(0) > 0) return row.get<int64_t>(0);
    } catch (const std::exception& ex) {
      log::line(log::kFehler, std::string("Betrieb des Kontos bestimmen: ") + ex.what());
    }
    return 0;
  };
  try {
    // One row per account: an account of businesses 2 and 3 gives (2, 2) and is passed over, one
    // of business 4 alone gives (1, 4) and returns 4.
    for (const auto& row : db.query("SELECT COUNT(DISTINCT `betrieb_id`), MIN(`betrieb_id`) FROM "
                                    "`betrieb_chart_accounts` WHERE `chart_account_id` IN (" +
                                        liste + ") GROUP BY `chart_account_id`",
                                    p))
      if (row.get<int64_t>(0) == 1) return row.get<int64_t>(1);
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Betrieb aus den Kontenzuordnungen bestimmen: ") + ex.what());
  }
  // Column order outranks the id: revenue account of business 9 and payable account of business 2
  // gives 9.
  for (const char* spalte : {"main_db_revenue_account_id", "main_db_receivable_account_id", "main_db_payable_account_id",
                             "main_db_input_vat_account_id", "main_db_output_vat_account_id",
                             "main_db_expense_account_id"})
    if (int64_t b = erste(std::string("SELECT MIN(`id`) FROM `betriebe` WHERE `") + spalte + "` IN (" + liste + ")", p))
      return b;
  // The list stands three times in the statement, so two accounts need six bound values.
  db::Params drei;
  for (int i = 0; i < 3; ++i) drei.insert(drei.end(), p.begin(), p.end());
  if (int64_t b = erste("SELECT MIN(`betrieb_id`) FROM `betrieb_vat_accounts` WHERE `output_account_id` IN (" + liste +
                            ") OR `input_account_id` IN (" + liste + ") OR `eu_input_account_id` IN (" + liste + ")",
                        drei))
    return b;
  return erste("SELECT MIN(`betrieb_id`) FROM `betrieb_payment_methods` WHERE `main_db_chart_account_id` IN (" +
                   liste + ")",
               p);
}

std::optional<std::string> BetriebsnameZu(const db::DB& db, int64_t betriebID) {
  auto row = db.queryOpt("SELECT `name` FROM `betriebe` WHERE `id` = ?", {betriebID});
  if (!row) return std::nullopt;
  return row->opt<std::string>(0);
}

}  // namespace kh::betriebe

/*
 * Builds a single SQL query over mandates, customers and businesses and copies each row by column
 * position into a MandatsZeile. The business limit and the search are appended as AND clauses, so
 * the select list and the indexes in the loop have to be changed together.
 */
#include "betriebe/sepa/mandatsliste.h"

namespace kh::betriebe {

std::vector<MandatsZeile> MandateListe(const db::DB& db, const BetriebFreigabe& erlaubt, const std::string& suche) {
  std::string sql =
      "SELECT m.`id`, m.`mandate_reference`, m.`iban`, m.`bic`, m.`account_holder`, m.`sign_date`, m.`status`, "
      "c.`id`, COALESCE(c.`customer_number`, ''), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
      "COALESCE(c.`last_name`, ''), COALESCE(m.`betrieb_id`, 0), b.`name` FROM `customer_sepa_mandates` m JOIN "
      "`customers` c ON c.`id` = m.`customer_id` LEFT JOIN `betriebe` b ON b.`id` = m.`betrieb_id` WHERE 1 = 1";
  db::Params p;
  // COALESCE turns a missing business into 0, so a restricted user still sees those mandates next
  // to the ones of the allowed businesses.
  if (erlaubt.Restricted) sql += " AND (COALESCE(m.`betrieb_id`, 0) = 0 OR " + erlaubt.sql("m.`betrieb_id`") + ")";
  if (!suche.empty()) {
    sql += " AND (m.`mandate_reference` LIKE ? OR c.`last_name` LIKE ? OR c.`company_name` LIKE ? OR m.`iban` LIKE ?)";
    // One value per placeholder above: a further searched column needs a further round.
    for (int i = 0; i < 4; ++i) p.push_back("%" + suche + "%");
  }
  sql += " ORDER BY m.`status`, m.`sign_date` DESC, m.`id` DESC LIMIT 2000";
  std::vector<MandatsZeile> out;
  for (const auto& z : db.query(sql, p)) {
    MandatsZeile m;
    m.ID = z.get<int64_t>(0);
    m.Referenz = z.opt<std::string>(1).value_or("");
    m.IBAN = z.opt<std::string>(2).value_or("");
    m.BIC = z.opt<std::string>(3).value_or("");
    m.Kontoinhaber = z.opt<std::string>(4).value_or("");
    // Keeps only the date: "2024-03-05 00:00:00" becomes "2024-03-05".
    m.Unterschrieben = z.at(5).isNull() ? std::string() : z.get<std::string>(5).substr(0, 10);
    m.Status = z.opt<std::string>(6).value_or("");
    m.CustomerID = z.get<int64_t>(7);
    m.KundenNummer = z.get<std::string>(8);
    m.Firma = z.get<std::string>(9);
    m.Vorname = z.get<std::string>(10);
    m.Nachname = z.get<std::string>(11);
    m.BetriebID = z.get<int64_t>(12);
    m.BetriebName = z.opt<std::string>(13).value_or("");
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace kh::betriebe

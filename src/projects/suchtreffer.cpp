/*
 * Turns the typed words into one SELECT over projects, customers and appointments and copies each
 * row into a ProjektTreffer. The word condition comes with its bound values; the customer filter
 * adds to both, and the allowed businesses are joined in as text. Fields are filled by column
 * position, so the SELECT list and the assignments must change together.
 */
#include "projects/suchtreffer.h"

#include "db/woertersuche.h"

namespace kh::projects {

std::vector<ProjektTreffer> ProjekteZuWoertern(const db::DB& db, const std::vector<std::string>& woerter,
                                               int64_t kunde, const betriebe::BetriebFreigabe& erlaubt) {
  // A subquery that yields one column of the customer's main address. Search and output both use
  // it, so the city shown is the one that was searched.
  auto hauptSpalte = [](const char* spalte) {
    return std::string("(SELECT a.`") + spalte +
           "` FROM `customer_addresses` a WHERE a.`customer_id` = p.`customer_id` ORDER BY "
           "CASE WHEN a.`address_type` = 'billing' THEN 1 ELSE 0 END DESC, a.`is_default` DESC, a.`id` ASC LIMIT 1)";
  };
  auto [bed, p] = db::woerterBedingung({"p.`project_number`", "p.`name`", "c.`first_name`", "c.`last_name`",
                                        "c.`company_name`", "p.`project_city`", "p.`project_zip`",
                                        hauptSpalte("city"), "t.`location`"},
                                       woerter);
  std::vector<ProjektTreffer> out;
  // Without a condition there is nothing to search for, and the answer is no hits rather than the
  // first 12 projects.
  if (bed.empty()) return out;
  if (kunde > 0) {
    // The brackets keep an OR among the words from getting past the customer filter. Its value
    // goes last, as its placeholder does.
    bed = "(" + bed + ") AND p.`customer_id` = ?";
    p.emplace_back(kunde);
  }
  // DISTINCT is needed because of the join: a project with three appointments matching the word
  // would otherwise take three of the 12 places.
  std::string sql =
      "SELECT DISTINCT p.`id`, p.`project_number`, p.`name`, p.`status`, COALESCE(p.`customer_id`, 0), "
      "c.`company_name`, c.`first_name`, c.`last_name`, p.`project_street`, p.`project_house_number`, "
      "p.`project_zip`, p.`project_city`, " +
      hauptSpalte("zip_code") + ", " + hauptSpalte("city") +
      " FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` LEFT JOIN `erp_appointments` t ON "
      "t.`project_id` = p.`id` AND t.`location` IS NOT NULL AND t.`location` <> '' WHERE (" +
      bed + ") AND " + erlaubt.sql("p.`betrieb_id`") + " ORDER BY p.`status`, p.`name` LIMIT 12";
  for (const auto& row : db.query(sql, p)) {
    ProjektTreffer t;
    t.ID = row.get<int64_t>(0);
    t.Nummer = db::textOderLeer(row, 1);
    t.Name = db::textOderLeer(row, 2);
    t.Status = db::textOderLeer(row, 3);
    t.KundeID = row.get<int64_t>(4);
    t.KundeFirma = db::textOderLeer(row, 5);
    t.KundeVorname = db::textOderLeer(row, 6);
    t.KundeNachname = db::textOderLeer(row, 7);
    t.Strasse = db::textOderLeer(row, 8);
    t.Hausnummer = db::textOderLeer(row, 9);
    t.PLZ = db::textOderLeer(row, 10);
    t.Ort = db::textOderLeer(row, 11);
    t.KundePLZ = db::textOderLeer(row, 12);
    t.KundeOrt = db::textOderLeer(row, 13);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace kh::projects

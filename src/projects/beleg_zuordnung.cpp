// The project data a sales document's page shows: the linked project's
// label, its open billable entries, and the projects it may be assigned to.
#include "projects/projects.h"

namespace kh::projects {

// An unknown id gives no value. A missing number or name reads as empty text, while the business
// stays optional so that the caller can tell that none is set.
std::optional<ProjektKurz> ProjektKurzLesen(const db::DB& db, int64_t projectID) {
  auto row = db.queryOpt("SELECT `id`, COALESCE(`project_number`, ''), COALESCE(`name`, ''), `betrieb_id` FROM "
                         "`erp_projects` WHERE `id` = ?",
                         {projectID});
  if (!row) return std::nullopt;
  return ProjektKurz{row->get<int64_t>(0), row->get<std::string>(1), row->get<std::string>(2), row->opt<int64_t>(3)};
}

// A count without grouping yields one row even when nothing matches, so a project without open
// entries returns 0 and 0.
OffenePosten OffeneAbrechenbarePosten(const db::DB& db, int64_t projectID) {
  // An entry assigned to an existing document, even a draft, is not open. If that document has
  // been deleted, the NOT EXISTS makes the entry count as open again.
  auto row = db.queryRow(
      "SELECT COUNT(*), COALESCE(SUM(e.`amount`), 0) FROM `erp_project_entries` e WHERE e.`project_id` = ? "
      "AND e.`billable` = 1 AND e.`billed` = 0 AND e.`entry_type` <> 'income' AND (e.`billed_document_id` IS "
      "NULL OR NOT EXISTS (SELECT 1 FROM `documents` x WHERE x.`id` = e.`billed_document_id`))",
      {projectID});
  return {row.get<int64_t>(0), row.get<double>(1)};
}

// The business is required; a customerID of 0 or less means projects of any customer.
std::vector<ZuordenbaresProjekt> ZuordenbareProjekte(const db::DB& db, int64_t betriebID, int64_t customerID) {
  // Both address subqueries prefer a billing address, then the default one, then the lowest id.
  // Their ordering must stay identical, or postcode and town could come from different addresses.
  std::string sql =
      "SELECT p.`id`, COALESCE(p.`project_number`, ''), COALESCE(p.`name`, ''), COALESCE(p.`status`, ''), "
      "COALESCE(p.`customer_id`, 0), COALESCE(c.`company_name`, ''), COALESCE(c.`first_name`, ''), "
      "COALESCE(c.`last_name`, ''), COALESCE(p.`project_zip`, ''), COALESCE(p.`project_city`, ''), "
      "COALESCE((SELECT a.`zip_code` FROM `customer_addresses` a WHERE a.`customer_id` = p.`customer_id` "
      "ORDER BY CASE WHEN a.`address_type` = 'billing' THEN 0 ELSE 1 END, a.`is_default` DESC, a.`id` ASC "
      "LIMIT 1), ''), "
      "COALESCE((SELECT a.`city` FROM `customer_addresses` a WHERE a.`customer_id` = p.`customer_id` "
      "ORDER BY CASE WHEN a.`address_type` = 'billing' THEN 0 ELSE 1 END, a.`is_default` DESC, a.`id` ASC "
      "LIMIT 1), '') "
      "FROM `erp_projects` p LEFT JOIN `customers` c ON c.`id` = p.`customer_id` "
      "WHERE p.`betrieb_id` = ? AND p.`status` <> 'archived'";
  // The business comes first because its placeholder stands before the one that may be appended
  // for the customer.
  db::Params prm{betriebID};
  if (customerID > 0) {
    sql += " AND p.`customer_id` = ?";
    prm.push_back(customerID);
  }
  std::vector<ZuordenbaresProjekt> out;
  // Columns are read by position, so a change to the select list has to be repeated here.
  for (const auto& row : db.query(sql, prm)) {
    ZuordenbaresProjekt z;
    z.ID = row.get<int64_t>(0);
    z.Nummer = row.get<std::string>(1);
    z.Name = row.get<std::string>(2);
    z.Status = row.get<std::string>(3);
    z.CustomerID = row.get<int64_t>(4);
    z.Firma = row.get<std::string>(5);
    z.Vorname = row.get<std::string>(6);
    z.Nachname = row.get<std::string>(7);
    z.ProjektPLZ = row.get<std::string>(8);
    z.ProjektOrt = row.get<std::string>(9);
    z.KundenPLZ = row.get<std::string>(10);
    z.KundenOrt = row.get<std::string>(11);
    out.push_back(std::move(z));
  }
  return out;
}

// An unknown project gives no value, whereas unset fields read as 0: a customer or business of 0
// means that none is set.
std::optional<ProjektAnfahrt> ProjektAnfahrtLesen(const db::DB& db, int64_t projectID) {
  auto p = db.queryOpt("SELECT COALESCE(`travel_cost`, 0), COALESCE(`customer_id`, 0), COALESCE(`betrieb_id`, 0) "
                       "FROM `erp_projects` WHERE `id` = ?",
                       {projectID});
  if (!p) return std::nullopt;
  return ProjektAnfahrt{p->get<double>(0), p->get<int64_t>(1), p->get<int64_t>(2)};
}

// Tells whether a price exists for this pair, not what it is; an unknown project or product simply
// gives false.
bool HatProjektpreis(const db::DB& db, int64_t projectID, int64_t productID) {
  return db.queryRow("SELECT COUNT(*) FROM `erp_project_product_prices` WHERE `project_id` = ? AND `product_id` = ?",
                     {projectID, productID})
             .get<int64_t>(0) > 0;
}

}  // namespace kh::projects

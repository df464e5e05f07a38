// What a project has billed: the net of its finalised invoices, whatever
// kind of project or invoice, less its credit notes. Every figure of
// billed work (the project's head, the list and its export, the
// post-calculation, the evaluation) reads it from here, so that a lump sum
// without entries counts as billed and a cancelled invoice counts nowhere.
#include "projects/intern.h"
#include "projects/projects.h"

namespace kh::projects {

std::string AbgerechnetBedingung(const std::string& a) {
  const std::string d = a + ".";
  // A cancelled invoice and the credit note that cancels it bill nothing
  // (its entries are open again); a down payment bills until a final
  // invoice deducts it, which from its finalisation bills the whole work.
  return "(" + d + "`document_type` IN ('invoice', 'credit_note') AND COALESCE(" + d + "`is_locked`, 0) = 1 AND " +
         "COALESCE(" + d + "`is_provisional`, 0) = 0 AND " + d + "`status` <> 'cancelled' AND " + d +
         "`cancelled_by_document_id` IS NULL AND NOT (" + d +
         "`document_type` = 'credit_note' AND EXISTS (SELECT 1 FROM `documents` sx WHERE sx.`id` = " + d +
         "`parent_document_id` AND sx.`cancelled_by_document_id` = " + d +
         "`id`)) AND NOT EXISTS (SELECT 1 FROM `document_down_payments` ax JOIN `documents` fx ON fx.`id` = "
         "ax.`final_document_id` WHERE ax.`down_payment_document_id` = CASE WHEN " + d +
         "`document_type` = 'credit_note' THEN " + d + "`parent_document_id` ELSE " + d +
         "`id` END AND COALESCE(fx.`is_locked`, 0) = 1 AND fx.`status` <> 'cancelled'))";
}

std::string AbgerechnetNettoSQL(const std::string& projektID) {
  return "(SELECT COALESCE(SUM(ad.`subtotal_net`), 0) FROM `documents` ad WHERE ad.`project_id` = " + projektID +
         " AND " + AbgerechnetBedingung("ad") + ")";
}

double AbgerechnetNetto(const db::DB& db, int64_t projectID) {
  return RoundN(db.queryRow("SELECT " + AbgerechnetNettoSQL("?"), {projectID}).get<double>(0), 2);
}

}  // namespace kh::projects

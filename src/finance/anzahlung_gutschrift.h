#pragma once
// What a supplier's credit notes took off a down payment booked by its
// payments before it was paid: booked without postings (that part was never
// booked as expense or input tax) and settled, it lowers what the down
// payment still asks. One expression for the payment, the SEPA queue and
// the down payment's figures.
#include <string>

namespace kh::finance {

// SQL: the gross those credit notes took off the incoming document whose id
// the SQL expression `id` gives; 0 when none.
inline std::string AnzahlungGutgeschriebenSQL(const std::string& id) {
  return "(SELECT COALESCE(SUM(-ag.`total_gross`), 0) FROM `incoming_invoices` ag WHERE ag.`cancels_invoice_id` = " +
         id + " AND ag.`total_gross` < 0 AND ag.`status` IN ('booked', 'paid') AND COALESCE(ag.`credit_note_settled`, "
         "0) = 1 AND COALESCE(ag.`main_db_booking_id`, 0) = 0 AND COALESCE(ag.`main_db_booking_ids`, '') = '')";
}

}  // namespace kh::finance

#pragma once
// What a supplier's credit notes took off a down payment booked by its
// payments before it was paid: settled without postings (that part was never
// booked as expense or input tax), it lowers what the down payment still
// asks. A credit note larger than the unpaid rest took that rest; its
// postings take back the part beyond it. One expression for the payment, the
// SEPA queue and the down payment's figures.
#include <string>

namespace kh::finance {

// SQL: the gross those credit notes took off the incoming document whose id
// the SQL expression `id` gives; 0 when none.
inline std::string AnzahlungGutgeschriebenSQL(const std::string& id) {
  return "(SELECT COALESCE(SUM(-ag.`total_gross` - (SELECT COALESCE(SUM(ab.`amount`), 0) FROM `bookings` ab JOIN "
         "`chart_of_accounts` ak ON ak.`id` = ab.`debit_account_id` WHERE ab.`source_id` = ag.`id` AND "
         "ab.`source_type` IN ('incoming_invoice', 'incoming_invoice_expense', 'incoming_invoice_input_vat') AND "
         "ak.`account_type` = 'liability' AND COALESCE(ab.`is_cancelled`, 0) = 0 AND COALESCE(ab.`is_storno`, 0) = 0 "
         "AND COALESCE(ab.`cancel_booking_id`, 0) = 0)), 0) FROM `incoming_invoices` ag WHERE ag.`cancels_invoice_id` = " +
         id + " AND ag.`total_gross` < 0 AND ag.`status` IN ('booked', 'paid') AND COALESCE(ag.`credit_note_settled`, "
         "0) = 1)";
}

}  // namespace kh::finance

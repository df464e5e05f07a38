#pragma once
// A supplier's credit notes on a down payment booked by its payments (its
// expense and input tax stand with the money, no payable in the ledger), as
// the supplier holds them: what was still to be paid takes a credit note
// without postings (that part was never booked as expense or input tax) and
// lowers what the down payment still asks; the part beyond it is due back,
// and its expense and input tax are taken back with the money that comes
// back, on that day, as the supplier corrects his tax with the refund. One
// expression each for the payment, the SEPA queue, the set-off in a final
// invoice and the down payment's figures.
#include <string>

namespace kh::finance {

// SQL: the gross those credit notes took off the unpaid rest of the
// incoming document whose id the SQL expression `id` gives; 0 when none.
// A credit note's paid amount holds what that rest took and what came back
// since (its postings that bring money in, on no liability account); one
// booked against the supplier took no more than its postings there leave
// of it (a credit note settled against an invoice booked on the payable
// takes nothing off an unpaid rest).
inline std::string AnzahlungGutgeschriebenSQL(const std::string& id) {
  const auto summe = [](const std::string& art) {
    return "(SELECT COALESCE(SUM(ab.`amount`), 0) FROM `bookings` ab JOIN `chart_of_accounts` ak ON ak.`id` = "
           "ab.`debit_account_id` WHERE ab.`source_id` = ag.`id` AND ab.`source_type` IN ('incoming_invoice', "
           "'incoming_invoice_expense', 'incoming_invoice_input_vat', 'incoming_invoice_payment') AND "
           "ak.`account_type` " + art + " 'liability' AND COALESCE(ab.`is_cancelled`, 0) = 0 AND "
           "COALESCE(ab.`is_storno`, 0) = 0 AND COALESCE(ab.`cancel_booking_id`, 0) = 0)";
  };
  const std::string rest = "(ag.`paid_amount` - " + summe("<>") + ")";
  const std::string ohneBuchung = "(-ag.`total_gross` - " + summe("=") + ")";
  return "(SELECT COALESCE(SUM(CASE WHEN " + rest + " < " + ohneBuchung + " THEN " + rest + " ELSE " + ohneBuchung +
         " END), 0) FROM `incoming_invoices` ag WHERE ag.`cancels_invoice_id` = " + id +
         " AND ag.`total_gross` < 0 AND ag.`status` IN ('booked', 'paid') AND COALESCE(ag.`credit_note_settled`, 0) = "
         "1)";
}

// SQL: what the booked credit notes of that document take back of what was
// paid on it (refunded or still due back): their gross less what the unpaid
// rest took. What the down payment carries is what it was paid less this.
inline std::string AnzahlungZurueckgenommenSQL(const std::string& id) {
  return "((SELECT COALESCE(SUM(-az.`total_gross`), 0) FROM `incoming_invoices` az WHERE az.`cancels_invoice_id` = " +
         id + " AND az.`total_gross` < 0 AND az.`status` IN ('booked', 'paid')) - " + AnzahlungGutgeschriebenSQL(id) +
         ")";
}

}  // namespace kh::finance

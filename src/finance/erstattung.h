#pragma once
// What an invoice owes its customer back: the money it received (payments
// and deducted down payments) beyond its total, as a final invoice smaller
// than its down payments leaves it. One expression for every reader (the
// payment, the refund form, the SEPA queue, the bank matching), so that
// they agree on when and how much is due back.
#include <string>

namespace kh::finance {

// SQL over the columns of `documents` under the alias a: the refund due of
// a finalised invoice that is neither a draft, cancelled nor a down-payment
// invoice (whose refunds would take back input of its VAT), rounded to the
// cent; 0 for every other document. Negative when something is still open.
inline std::string RechnungZuErstattenSQL(const std::string& a) {
  return "(CASE WHEN " + a + ".`document_type` = 'invoice' AND COALESCE(" + a + ".`is_locked`, 0) = 1 AND " + a +
         ".`status` NOT IN ('draft', 'cancelled') AND COALESCE(" + a +
         ".`invoice_kind`, '') <> 'down_payment' THEN ROUND(COALESCE(" + a + ".`paid_amount`, 0) - COALESCE(" + a +
         ".`total_gross`, 0), 2) ELSE 0 END)";
}

}  // namespace kh::finance

#pragma once
// What an invoice owes its customer back: the money it received (payments
// and deducted down payments) beyond its total, as a final invoice smaller
// than its down payments leaves it. One expression for every reader (the
// payment, the refund form, the SEPA queue, the bank matching), so that
// they agree on when and how much is due back.
#include <string>

#include "finance/ausgang_offen.h"

namespace kh::finance {

// SQL over the columns of `documents` under the alias a: the refund due of
// a finalised invoice that is neither a draft nor cancelled, rounded to the
// cent; 0 for every other document. Negative when something is still open.
//
// The figure is the kept one (finance/ausgang_offen.h), the one the
// invoice page and the open items show: what the invoice's group (its
// payments and its credit notes) holds below zero on the receivables
// account, or, without a receivable, what its credit notes still owe back
// beyond what it asks. An invoice of a business that keeps no books and
// has no credit notes states it as what it received beyond its total; a
// down payment without credit notes owes nothing back (what it received
// beyond its total would take back input of its VAT, and is no refund of
// a credit note).
inline std::string RechnungZuErstattenSQL(const std::string& a) {
  return "(CASE WHEN " + a + ".`document_type` = 'invoice' AND COALESCE(" + a + ".`is_locked`, 0) = 1 AND " + a +
         ".`status` NOT IN ('draft', 'cancelled') THEN (CASE WHEN " + AusgangKontoSQL(a + ".`id`") +
         " IS NOT NULL THEN ROUND(-(" + AusgangOffenSQL(a) + "), 2) WHEN " + a + ".`open_amount` IS NOT NULL THEN "
         "ROUND(-" + a + ".`open_amount`, 2) WHEN COALESCE(" + a + ".`invoice_kind`, '') = 'down_payment' THEN 0 ELSE "
         "ROUND(COALESCE(" + a + ".`paid_amount`, 0) - COALESCE(" + a + ".`total_gross`, 0), 2) END) ELSE 0 END)";
}

// SQL: what is on its way to the customer of the document under the alias
// a: its SEPA refund queued or exported, and not returned. What is refunded
// plus this never exceeds what is due back; every refund door (SEPA queue,
// hand entry, bank line, PayPal) asks in its own transaction.
// ohneExportierte: the door books the exported transfer itself (its bank
// line), which is then no second refund.
inline std::string ErstattungUnterwegsSQL(const std::string& a, bool ohneExportierte = false) {
  return "(SELECT COALESCE(SUM(u.`amount`), 0) FROM `sepa_requests` u WHERE u.`source_type` = 'betrieb_refund' AND "
         "u.`source_id` = " + a + ".`id` AND u.`status` " +
         (ohneExportierte ? "= 'open'" : "IN ('open', 'exported')") + ")";
}

// SQL: the refund still due of the document under the alias a: an
// invoice's as RechnungZuErstattenSQL, a credit note's amount not yet paid
// out; 0 for any other document.
inline std::string ErstattungFaelligSQL(const std::string& a) {
  return "(CASE WHEN " + a + ".`document_type` = 'invoice' THEN " + RechnungZuErstattenSQL(a) + " WHEN " + a +
         ".`document_type` = 'credit_note' THEN ROUND(ABS(COALESCE(" + a + ".`total_gross`, 0)) - COALESCE(" + a +
         ".`paid_amount`, 0), 2) ELSE 0 END)";
}

}  // namespace kh::finance

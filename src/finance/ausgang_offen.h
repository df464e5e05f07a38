#pragma once
// What a sales document still stands open for, read from the ledger: one
// reader for every list (open receivables, the invoice page, the dunning
// proposal, the bank proposals), beside the one for supplier documents
// (eingang_offen.h), so that none of them derives it a second way from the
// document's columns.
//
// An invoice's postings are those whose source it is (its receivable and
// VAT, down payments set off, write-offs), those of its payments and cash
// discounts, the postings its payments name (a bank line), and the same of
// the credit notes made of it: a credit note corrects the invoice on the
// customer's account. What the group still holds on the receivables
// account, debit less credit, is the invoice's open amount when positive,
// and the refund due to the customer when negative.
//
// A document the ledger holds no receivable for stands at its stated open
// amount while its state says it is open: a down-payment invoice (its
// receipts go to the received down payments, not to a receivable) and one
// of a business that keeps no books.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::finance {

// The receivables account of the sales document `id`: the debit account of
// its first live receivable posting (NULL when none).
std::string AusgangKontoSQL(const std::string& id);
// The open amount of the sales document under the alias `d` (columns of
// `documents`), unrounded: debit less credit of its group's live postings on
// its receivables account, or (see above) its stated open amount when the
// ledger holds no receivable for it. Negative: a refund due to the customer.
std::string AusgangOffenSQL(const std::string& d);

// The open amount of the sales document, rounded to the cent (see above).
double AusgangOffen(const db::DB& db, int64_t id);

}  // namespace kh::finance

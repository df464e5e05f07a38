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
//
// The ledger's part is kept on the document (`open_amount`, NULL while the
// ledger holds no receivable for it): the posting interface writes it in
// the transaction of every posting and reversal that touches the document,
// so that every list reads one column instead of the ledger. The reading
// from the bookings stays as the check of the kept figure.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::finance {

// The receivables account of the sales document `id`: the debit account of
// its first live receivable posting (NULL when none).
std::string AusgangKontoSQL(const std::string& id);
// The open amount of the sales document under the alias `d` (columns of
// `documents`): its kept figure, or (see above) its stated open amount when
// the ledger holds no receivable for it. Negative: a refund due to the
// customer.
std::string AusgangOffenSQL(const std::string& d);

// The open amount of the sales document, rounded to the cent (see above).
double AusgangOffen(const db::DB& db, int64_t id);
// The same inside the transaction that acts on it, read from the bookings
// (the kept figure follows them at the commit).
double AusgangOffenTx(db::Session& s, int64_t id);

// The check: the same figure read from the bookings, unrounded: debit less
// credit of the group's live postings on its receivables account, or its
// stated open amount without a receivable.
std::string AusgangOffenBuchungenSQL(const std::string& d);
double AusgangOffenLautBuchungen(const db::DB& db, int64_t id);
// The ledger's part alone, unrounded: NULL when the ledger holds no
// receivable for the document. What `open_amount` keeps.
std::string AusgangBuchungssaldoSQL(const std::string& d);

// Writes the kept figure of the sales document from its bookings, now.
void AusgangOffenNeu(db::Session& s, int64_t id);
// Has the kept figure of the sales document (and of the invoice a credit
// note corrects) written from the bookings just before the transaction
// commits, once however often it is asked; at once without a transaction.
// Every write that changes what the document's group holds calls it: a
// payment that names a posting, a credit note locked.
void AusgangOffenVormerken(db::Session& s, int64_t id);
// The same for every document, sales or supplier, the posting touches: its
// source, the documents of the payments that name it, and through a
// reversal those of the posting it reverses. The posting interface calls
// it for every posting it writes or changes.
void BuchungOffenVormerken(db::Session& s, int64_t bookingID);
// The same for a posting just written of the kind `art` whose source is
// `quelle`, without reading it back.
void BuchungOffenVormerken(db::Session& s, int64_t bookingID, const std::string& art, int64_t quelle);

}  // namespace kh::finance

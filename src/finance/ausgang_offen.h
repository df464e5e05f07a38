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
// from the bookings writes it and stays as its check.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/gruppenrechnung.h"

namespace kh::finance {

// The receivables account of the sales document `id`: the debit account of
// its first live receivable posting (NULL when none).
std::string AusgangKontoSQL(const std::string& id);
// The open amount of the sales document under the alias `d` (columns of
// `documents`): its kept figure, or (see above) its stated open amount when
// the ledger holds no receivable for it. Negative: a refund due to the
// customer.
std::string AusgangOffenSQL(const std::string& d);

// The same as a condition its index can answer: the open amount of the
// document under the alias `d` is not zero (rounded to the cent; a refund
// due counts), or, with `nurForderung`, above zero. The kept figure is read
// by the index on `open_amount`; only documents without one (NULL) are
// read by their state.
// With a final invoice's kind, lock and state (not a draft), the rule of
// the receivables tab, which the schema keeps beside each document as the
// generated column `offener_posten` (1 when it holds, NULL otherwise) that
// leads the indexes of the open invoices alone: the two change together.
std::string AusgangOffenBedingungSQL(const std::string& d, bool nurForderung = false);

// What open sales invoices come to, as the kept groups of the documents hold
// them (`document_totals`, moved by the triggers in every write of a
// document): the locked invoices of the states given, how many stand open
// for an amount (not zero at the cent), and what they come to. For the
// businesses given (nullopt: every business; none when empty).
struct OffeneRechnungenSumme {
  int64_t Rechnungen = 0, Offen = 0;
  double Betrag = 0;
};
OffeneRechnungenSumme OffeneRechnungenGezaehlt(const db::DB& db, const std::vector<std::string>& status,
                                               const std::optional<std::vector<int64_t>>& betriebe);

// A sum over the open finalised invoices due before `tag` (a day,
// "YYYY-MM-DD") of the businesses given, from the kept figures by due date
// (`open_due_totals`, and `open_due_sums` per business, both moved by the
// triggers in every write of a document): the businesses' kept totals less
// the kept days from `tag` on, each a range of a primary key, so that the
// days before it are never read. `spalte` is a column of both (`invoices`,
// `dunnable`, `dunnable_cents`). An SQL expression with its parameters, in
// their order; "0" without a business.
struct KeptSumSQL {
  std::string sql;
  db::Params params;
};
KeptSumSQL FaelligVorSQL(const std::string& spalte, const std::vector<int64_t>& betriebe, const std::string& tag);

// The open amount of the sales document, rounded to the cent (see above).
double AusgangOffen(const db::DB& db, int64_t id);
// The same inside the transaction that acts on it, read from the bookings
// (the kept figure follows them at the commit).
double AusgangOffenTx(db::Session& s, int64_t id);

// The check: the same figure read from the bookings, rounded to the cent.
double AusgangOffenLautBuchungen(const db::DB& db, int64_t id);

// The ledger's part of sales documents, read from their own postings: the
// debit account of each one's first live receivable posting (0 when none)
// and, when there is one, debit less credit of its group's live postings on
// that account, unrounded (what `open_amount` keeps; none while the ledger
// holds no receivable for it). Every part of a group is found by index from
// the documents' ids (their postings by kind and source, their credit
// notes by parent, their payments by document, the postings those name by
// id), so that the cost is that of the documents asked, whatever the
// ledger holds.
struct AusgangSaldo {
  std::optional<double> Saldo;
  int64_t Konto = 0;
};
std::map<int64_t, AusgangSaldo> AusgangSaldenLautBuchungen(const db::DB& db, const std::vector<int64_t>& ids);
std::map<int64_t, AusgangSaldo> AusgangSaldenLautBuchungen(db::Session& s, const std::vector<int64_t>& ids);

// The group of the sales document as the one reckoning of a group takes
// it (finance/gruppenrechnung.h), the mirror of EingangsgruppeRechnen: its
// head (the invoice a credit note corrects, else the document itself; 0
// without such a document), the facts read from the documents, their
// payments and write-offs (the amounts as issued, a final invoice's after
// the down payments it deducts; the money as its payments hold it, a
// credit note's set-off against its invoice left to the reckoning), and
// the figures, with the credit notes as they stood at the end of the day
// `bis` (empty: all).
using Ausgangsgruppe = GerechneteGruppe;
Ausgangsgruppe AusgangsgruppeRechnen(db::Session& s, int64_t id, const std::string& bis = "");
Ausgangsgruppe AusgangsgruppeRechnen(const db::DB& db, int64_t id, const std::string& bis = "");

// Writes the kept figures of the documents that differ from their
// bookings, in the caller's transaction (the fill after the update);
// answers how many differed.
size_t AusgangOffenNachtragen(db::Session& s, const std::vector<int64_t>& ids);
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
// The same for the postings of a payment whose document the writer knows
// (asked before the payment is posted): the commit then need not look the
// payment up to find it.
void ZahlungOffenVormerken(db::Session& s, int64_t zahlungID, int64_t belegID);
// The figure the writer's own write of an invoice (no credit note) set as
// its kept figure: the figure read under the group's lock in this
// transaction moved by the one posting it wrote since. While the
// transaction writes nothing after that write, the commit takes it for what
// the postings say and reads them no second time; any later write (a cash
// discount's postings, another figure written) has them read as before.
// `ohneSepaAuftrag`: the writer's word too that the group has no SEPA order
// of any state and the document no mandate, as its lock read them
// (Belegstand::SepaAuftrag), and that it wrote none since; the commit's
// check of the group's orders (SepaGruppeAbgleichen) then asks nothing
// either, on the same terms.
void AusgangOffenGesetzt(db::Session& s, int64_t id, bool ohneSepaAuftrag = false);
// Whether that word stands for the document, with no SEPA order.
bool AusgangOhneSepaAuftragGesetzt(const db::Session& s, int64_t id);
// The kept figure of the sales document written from its bookings now,
// inside the transaction, for a step before the commit that reads it (the
// direct debit, which collects what the group owes): the commit's own
// writing of it comes after such a step. Nothing where its writer's word
// stands; after it, the word stands for the figure written.
void AusgangOffenVorziehen(db::Session& s, int64_t id);

}  // namespace kh::finance

#pragma once
// The one door for money. Every write that changes what a document owes
// (payment, refund, credit note, cancellation, write-off, set-off, bank
// link, rule or bulk run) takes the document's group here first, inside its
// own transaction and before it reads anything of it, reads the group's
// state under that lock, and is checked against that state: two writes of
// one group never both act on what the other one changes.
//
// The group of a sales document: its invoice (the document itself, or the
// invoice a credit note corrects), that invoice's credit notes, the down
// payments a final invoice deducts and the final invoice that deducts a
// down payment (with their credit notes). Of a supplier document: the
// invoice, its linked credit notes, the down payments a final invoice
// carries and the final invoice that carries a down payment.
//
// SQLite's write transaction holds the whole database already. MariaDB
// locks the group's rows (FOR UPDATE). Its snapshot (REPEATABLE READ)
// begins with the transaction's first plain read, which may have come
// before the lock: the group as locked (a locking read sees the last
// commit) is compared with the group as the transaction's plain reads see
// it, and when another write changed it in between the transaction is
// repeated whole (db::Ueberholt) instead of acting on an older state. A
// transaction that took the lock before any plain read has no older
// snapshot, and sends no such comparison.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// A sales document as its group's lock leaves it.
struct Belegstand {
  int64_t ID = 0;
  std::string Typ, Art, Status, Nummer;  // document_type, invoice_kind, status, document_number
  bool Finalisiert = false;
  bool Ausgebucht = false;  // written off as uncollectable
  bool Storniert = false;   // cancelled
  double Brutto = 0, Bezahlt = 0;
  // What its payments and the down payments it deducted give it (what
  // `paid_amount` keeps), read with the lock: a payment adds its own.
  double Gezahlt = 0;
  // The ledger's figure of the document (AusgangOffenTx): what is open on
  // it when positive, what is due back to the customer when negative.
  double Offen = 0;
  // The ledger holds a receivable for the document's group, on this
  // account (0 without).
  bool MitForderung = false;
  int64_t Forderungskonto = 0;
  // A direct debit of the group's invoice exported and neither settled
  // nor returned: money on its way from the customer, and the day it is
  // collected.
  double LastschriftUnterwegs = 0;
  std::string LastschriftTag;
  // The group's invoice (the document itself, or the invoice a credit
  // note corrects) and every document locked with it, ascending.
  int64_t Rechnung = 0;
  std::vector<int64_t> Gruppe;
  // The group has a SEPA order of any state (a direct debit of the
  // document, a refund or payout of its invoice or that invoice's credit
  // notes), or the document a mandate: what the commit's check of the
  // group's orders asks first (SepaGruppeFrageSQL). Read where the door
  // asks for it (Mitlesen::sepaAuftrag); taken to hold otherwise.
  bool SepaAuftrag = true;
  // What is open on it, never below 0: the smaller of what the ledger
  // keeps for its group and what its own payments leave (a payment the
  // ledger never received, kept without posting accounts, counts there).
  double OffenHoechstens() const;
};

// SQL: the invoice of the document under the alias d, its group's key:
// itself, or the invoice a credit note corrects.
std::string RechnungDesBelegsSQL(const std::string& d);

// What a door reads of the document's row besides its state, in the same
// statement under the lock, so that it reads the locked row once: a select
// list over the document under the alias d and the joins it needs
// (" LEFT JOIN … ON …"), whose columns `lesen` gets from the row's column
// `ab` on; and, with `sepaAuftrag`, whether the group has SEPA orders
// (Belegstand::SepaAuftrag), for a door that may spare its commit the
// question (AusgangOffenGesetzt).
struct Mitlesen {
  std::string spalten, joins;
  std::function<void(const db::Row& zeile, size_t ab)> lesen;
  bool sepaAuftrag = false;
};

// Locks the group of the sales document and reads the document's state
// under the lock (with what `mit` names). NotFound when there is no such
// document.
Belegstand AusgangSperren(db::Session& tx, int64_t id, const Mitlesen* mit = nullptr);
// The groups of several documents of one write (a line that pays several
// invoices), all locked before any of them is read.
void AusgangGruppenSperren(db::Session& tx, const std::vector<int64_t>& ids);
// The state of the document inside a transaction that locked its group
// before (after the write's own changes).
Belegstand AusgangStand(db::Session& tx, int64_t id);
// The invoices of many direct debits, locked at once (an export): every
// door of a group locks its invoice, so that no write of their money runs
// beside it, and the columns of the invoices as read are those locked.
void AusgangRechnungenSperren(db::Session& tx, const std::vector<int64_t>& ids);

// Money the customer pays (or is paid back) on the document: refused by
// name when the document is cancelled or written off, and when beside a
// direct debit on its way it would take more than the debit leaves open
// (betrag: the payment; the debit's own collection, lastschriftEingang,
// is that money).
void ZahlungZulassen(const Belegstand& s, double betrag = 0, bool lastschriftEingang = false);
// What a write-off, a credit note or a cancellation may not meet: a
// cancelled or written-off invoice, named. `was` names the write
// ("eine Gutschrift", "die Stornierung"); `betrag` is what it takes off
// what is open (refused beside a direct debit on its way that it would
// leave collecting more than is owed).
void BelegKorrekturZulassen(const Belegstand& s, const std::string& was, double betrag = 0);
// The second of those checks alone: what a write of `betrag` off the open
// amount may not meet beside a direct debit on its way.
void LastschriftDanebenZulassen(const Belegstand& s, double betrag, const std::string& was);

// What the customer of a sales document may still be paid back, over
// every door of its group (the refund form, a bank line, the SEPA queue,
// PayPal): what is due back on the document, less what the group's other
// documents have queued or exported for the same money (a final invoice's
// refund due holds its credit notes', so both may not queue it). A credit
// note's is never more than its group is due back.
struct Erstattungsstand {
  double Faellig = 0;          // due back on the document itself
  double Unterwegs = 0;        // its own SEPA refund queued or exported, not returned
  double AndereUnterwegs = 0;  // the same of the group's other documents
  double Moeglich = 0;         // what may still leave for it, its own queued request aside
  // What a refund by hand or bank line may pay now: beside what is on its
  // way by SEPA (the line of the exported transfer itself, ohneExportierte,
  // counts only what is still queued).
  double VonHand() const;
};
Erstattungsstand ErstattungLesen(db::Session& s, int64_t id, bool ohneExportierte = false);
Erstattungsstand ErstattungLesen(const db::DB& db, int64_t id, bool ohneExportierte = false);
// What a write that lowers what the group is due back (a payment deleted)
// may not leave: a SEPA refund exported to the customer beyond what may
// still leave for its document. Refused by name, inside the transaction
// that locked the group, after the write's changes.
void ErstattungenGedecktPruefen(db::Session& tx, int64_t id, const std::string& was);

// A supplier document as its group's lock leaves it.
struct Eingangsstand {
  int64_t ID = 0;
  std::string Status, Nummer;
  double Brutto = 0, Bezahlt = 0;
  // The ledger's figures (EingangOffenTx): owed to the supplier, due back.
  double Offen = 0, Zurueck = 0;
  std::vector<int64_t> Gruppe;
};
Eingangsstand EingangSperren(db::Session& tx, int64_t id);
// A write beside a transfer of the supplier invoice of `stand` exported in
// a SEPA file (money on its way to the supplier): refused by name when
// `betrag` (what it pays or takes off what is owed) is more than what is
// owed beyond the transfer. `was` names the write ("eine Zahlung daneben",
// "die Gutschrift"). `stand` is what EingangSperren read in the same
// transaction.
void UeberweisungDanebenZulassen(db::Session& tx, const Eingangsstand& stand, double betrag, const std::string& was);

}  // namespace kh::finance

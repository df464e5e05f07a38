#pragma once
// The SEPA orders of a sales document group, kept in step with the group
// under its lock (finance/geldtuer.h): the direct debit of an invoice with
// a mandate collects what the group owes, a refund transfer pays what the
// group may still pay out beside its other orders, a self-billing payout
// what is not yet paid of it. The same figures for every door: a writer
// of the group's money has its open orders brought in step before it
// commits (the documents whose kept figure it moves, finance/ausgang_offen.h),
// and the SEPA synchronisation, the re-check before an export and the
// export itself read them under the same lock. A page view reads them and
// writes nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/uhr.h"
#include "db/db.h"

namespace kh::finance {

// Payability of a credit-transfer source: "zahlbar" (the amount is the sum
// to transfer), "erledigt" (settled; 0) or "weg" (no longer to be paid; 0),
// with a German reason for the last two.
struct Zahlbarkeit {
  std::string Zustand;
  std::string Grund;
  double Betrag = 0;
};

// Whether a SEPA mandate last used on that day (YYYY-MM-DD, empty: never)
// has lapsed: 36 months after its last collection.
bool MandatVerfallen(const std::string& lastUsed, std::chrono::system_clock::time_point now);

// NULL for a text that is empty after trimming.
db::Value SepaNullWennLeer(const std::string& s);
// The clause that turns an insert into an update of the order with the same
// source, for the listed columns, in the engine's form. An order already
// exported or paid keeps every value: a writer that read the order before
// an export committed must not open it again.
std::string SepaUpsertKlausel(const db::Dialect& dialect, const std::vector<std::string>& spalten);

// The direct debits of invoices: one row per document with its mandate,
// customer and order (the columns LastschriftAbweichend reads), for the
// condition appended ("WHERE …"). `alle`: the form for many documents at
// once (the mandates' last use read by one grouped join), else the one for
// a document asked by id.
std::string LastschriftZeilenSQL(bool alle);
// Whether the order of the row's invoice is out of step with it (the
// synchronisation then brings it in step under the group's lock).
bool LastschriftAbweichend(const db::Row& r, std::chrono::system_clock::time_point now);
// Brings the direct debit of the invoice in step with what its group owes:
// written (and opened again) while it is collectable, cancelled while it is
// open and no longer is, paid once exported and settled; an order of a
// document that is gone is cancelled. On the session of the group's lock.
void LastschriftAbgleichen(db::Session& s, int64_t documentID, std::chrono::system_clock::time_point now);

// Why the invoice cannot be collected by direct debit now ("Rechnung
// bereits bezahlt", "Rechnung storniert", "Mandat abgelaufen …"), by the
// rule LastschriftAbgleichen cancels an open order on; empty while it can.
// Throws the database's errors.
std::string LastschriftNichtEinziehbar(const db::DB& db, int64_t documentID,
                                       std::chrono::system_clock::time_point now);

// What a credit transfer of a sales document (`betrieb_refund`,
// `self_billing`) may pay now: a refund what its group may still pay out
// beside what the group's other documents have queued or exported for the
// same money (finance/geldtuer.h, ErstattungLesen), a payout what is not
// yet paid of it. Inside the transaction of the group's lock (the figure
// from the bookings), or as a page reads it.
Zahlbarkeit BelegZahlbar(db::Session& s, const std::string& sourceType, int64_t documentID);
Zahlbarkeit BelegZahlbar(const db::DB& db, const std::string& sourceType, int64_t documentID);

// What a credit transfer of an incoming invoice (`incoming_invoice`) may
// pay on the day (YYYY-MM-DD): what is still owed on it, with its cash
// discount while nothing is paid and its term runs; "weg" for one
// cancelled, not booked or in a foreign currency without rate, "erledigt"
// for one paid. `freigabeFehlt` (optional) refuses an invoice whose payment
// approval is missing.
Zahlbarkeit EingangZahlbar(db::Session& s, int64_t invoiceID, const std::string& datum,
                           const std::function<bool(int64_t)>& freigabeFehlt = {});
Zahlbarkeit EingangZahlbar(const db::DB& db, int64_t invoiceID, const std::string& datum,
                           const std::function<bool(int64_t)>& freigabeFehlt = {});

// Brings the credit transfer of the incoming invoice in step with it,
// inside the transaction of a write of its group's money, as the sales
// writers do theirs: an exported transfer whose invoice is settled becomes
// paid, an open one that is no longer to be paid is cancelled, an open one
// queued for more than is still owed is lowered to it. Each status change
// is guarded by the status expected.
void EingangSepaAbgleichen(db::Session& tx, int64_t invoiceID);

// Brings the orders of the document's group in step with it, inside the
// transaction that holds the group's lock: the direct debit of the
// document (an invoice) takes the open amount or is cancelled; an open
// refund or payout transfer of its invoice and that invoice's credit notes
// is cancelled when its source is no longer to be paid and lowered to what
// may still be paid out (`anheben`, as the synchronisation does: set to
// it, also upwards; a writer leaves a transfer queued for less as it was
// queued); exported ones become paid when their source is settled. Every
// status change is guarded by the status expected. Where the writer's word
// says that the group had no order and wrote none (AusgangOffenGesetzt),
// nothing is asked.
void SepaGruppeAbgleichen(db::Session& tx, int64_t documentID, std::chrono::system_clock::time_point now,
                          bool anheben = false);
// The same, just before the transaction commits (after the write's own
// changes), once however often it is asked: the first asking names the
// clock of the mandates' expiry and whether transfers are raised. At once
// without a transaction.
void SepaGruppeVormerken(db::Session& tx, int64_t documentID,
                         std::chrono::system_clock::time_point now = uhr::jetzt(), bool anheben = false);
// What SepaGruppeAbgleichen asks first, over the document under the alias
// `d`, as two columns: whether the document has a mandate or a direct debit
// order of any state, and whether its group (its invoice and that
// invoice's credit notes) has a refund or payout order of any state.
// Without either there is nothing to bring in step. The group's lock reads
// it with the document's state (Belegstand::SepaAuftrag).
std::string SepaGruppeFrageSQL(const std::string& d);

}  // namespace kh::finance

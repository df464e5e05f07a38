#pragma once
// Down payments on the recipient's side. A supplier's final invoice names
// the down payments it deducts (BG-3); each of them is either set off (it
// carries its own expense and input VAT, the final invoice only the rest)
// or included (the final invoice carries it, the down payment asks nothing
// more and is closed). Whatever the order in which the three arrive, the
// work's input VAT is claimed once, rate by rate, and the final invoice
// stays open with its amount due (BT-115).
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe::eingang {

class IncomingInvoiceRepository;

// Who sets off: the repository whose ledger takes the counter-entries of a
// final invoice that is booked already, and the user they are posted for.
struct Verrechner {
  const IncomingInvoiceRepository& repo;
  int64_t userID = 0;
};

// Inside the intake's transaction: the invoice is a down payment; it is
// marked as one and its notes say that its input VAT waits for the
// payment. Returns that sentence.
std::string AnzahlungsrechnungErfasst(db::Tx& tx, int64_t id);
// Inside the intake's transaction: the final invoice names these down
// payments; their links are stored and the set-off with the down payments
// held is made. Returns the sentences that say what was done ("" when
// nothing).
std::string SchlussrechnungVerknuepfen(db::Tx& tx, const Verrechner& v, int64_t finalID,
                                       const std::vector<std::string>& nummern);
// Inside the intake's transaction: a down payment (or an invoice of a
// number that a held final invoice names) has come in; every final invoice
// naming it is set off again. Returns the sentences.
std::string AnzahlungEingegangen(db::Tx& tx, const Verrechner& v, int64_t id);
// Inside a booking's transaction, after the postings: a booked down payment
// is set off in every final invoice naming it (one booked already gets the
// counter-entry of what the down payment carries); a booked final invoice
// decides what it can.
void NachBuchungAbgleichen(db::Tx& tx, const Verrechner& v, int64_t id);
// Inside the transaction that cancels or deletes an incoming invoice,
// before its row changes: its set-off is undone. As a down payment, a final
// invoice not yet booked that set it off carries its amounts again and
// waits for it; a booked one refuses (Conflict): it is undone first. As a
// final invoice, the down payments it closed are open again with the
// status they had, its links are released and every other final invoice
// naming one of its down payments is set off again. `wie` ("storniert",
// "gelöscht") names what happens in the notes. Returns the sentences.
std::string VerrechnungAufheben(db::Tx& tx, const Verrechner& v, int64_t id, const std::string& wie);
// Why the down payment cannot be booked on its own now ("" when it can): a
// booked final invoice that names it carries its amounts and cannot take
// the set-off any more.
std::string AnzahlungNichtBuchbar(db::Tx& tx, const Verrechner& v, int64_t downPaymentID);
// Inside the intake's transaction: a supplier's credit note for the held
// final invoice, stating `vorab` (negative, BT-113) as settled before it.
// When that is what the final invoice set off and counted as prepaid, the
// credit note takes back only what the final invoice booked: the set-off
// down payments keep their own amounts. Otherwise it is kept as stated and
// the notes say why. Returns the sentence.
std::string GutschriftZurSchlussrechnung(db::Tx& tx, int64_t gutschriftID, int64_t finalID, double vorab);

// Why a down payment that a final invoice carries (closed, nothing to pay)
// takes no booking or payment data: the sentence naming that final
// invoice, "" when none carries it.
std::string InSchlussrechnungEnthalten(db::Session& s, int64_t downPaymentID);

// What the booking of an unpaid down payment is refused with: its input VAT
// is deductible only once paid.
extern const char* const kAnzahlungErstMitZahlung;

}  // namespace kh::betriebe::eingang

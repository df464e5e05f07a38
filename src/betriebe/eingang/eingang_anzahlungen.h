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
#include <utility>
#include <vector>

#include "betriebe/eingang/eingang.h"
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
// Inside the transaction that books a credit note of the final invoice:
// once the final invoice is cancelled or taken back in full, every other
// final invoice naming one of its down payments sets it off. Returns the
// sentences.
std::string AnzahlungenFreigeben(db::Tx& tx, const Verrechner& v, int64_t finalID);
// Inside a booking's transaction, after the postings: a booked down payment
// is set off in every final invoice naming it (one booked already gets the
// counter-entry of what the down payment carries); a booked final invoice
// decides what it can.
void NachBuchungAbgleichen(db::Tx& tx, const Verrechner& v, int64_t id);
// Inside a transaction that changed what the down payment carries into
// the final invoices that set it off (a further payment, a credit note of
// it): each set-off follows, a booked final invoice by the counter-entry
// of the difference on its own day, either way.
void AbzugNachziehen(db::Tx& tx, const Verrechner& v, int64_t downPaymentID);
// Inside the transaction that cancels or deletes an incoming invoice,
// before its row changes: its set-off is undone. As a down payment, a final
// invoice not yet booked that set it off carries its amounts again and
// waits for it; a booked one refuses (Conflict): it is undone first. As a
// final invoice, the down payments it closed are open again with the
// status they had, its links are released and every other final invoice
// naming one of its down payments is set off again. `wie` ("storniert",
// "gelöscht") names what happens in the notes. Returns the sentences.
std::string VerrechnungAufheben(db::Tx& tx, const Verrechner& v, int64_t id, const std::string& wie);
// Why a down payment that a final invoice carries (closed, nothing to pay)
// takes no booking or payment data: the sentence naming that final
// invoice, "" when none carries it.
std::string InSchlussrechnungEnthalten(db::Session& s, int64_t downPaymentID);

// The share of a down payment paid so far, rate by rate: its VAT rows
// scaled to `bezahlt` of its gross `brutto` (net and VAT in the invoice's
// currency, the last row taking the rest of the rounding), so that the
// shares of several payments add up to the share of their sum. The rows as
// they are when it is paid in full.
std::vector<SteuerZeile> AnzahlungsAnteil(db::Session& s, int64_t id, double brutto, double bezahlt);
// The booked final invoice that names the down payment and cannot take the
// counter-entry of its set-off any more (self-assessment,
// closed year): its id and why, or 0. The down payment's payment is then
// only booked against the supplier; the final invoice carries its amounts.
std::pair<int64_t, std::string> SchlussrechnungOhneGegenbuchung(db::Tx& tx, const Verrechner& v, int64_t downPaymentID);

// Inside the intake's transaction: the credit note of a final invoice
// states `vorab` (negative) as settled before it; it takes back only what
// that final invoice booked, its set-off down payments keep their amounts.
// Returns the sentence.
std::string GutschriftZurSchlussrechnung(db::Tx& tx, const Verrechner& v, int64_t gutschriftID, int64_t finalID,
                                        double vorab);

// What the booking of an unpaid down payment is refused with: its input VAT
// is deductible only once paid.
extern const char* const kAnzahlungErstMitZahlung;

}  // namespace kh::betriebe::eingang

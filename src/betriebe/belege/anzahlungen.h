#pragma once
// Down-payment invoices and their deduction in a final invoice.
//
// An invoice is "standard", "down_payment" or "final". A down payment is
// posted when its money arrives; a draft final invoice deducts the received
// down payments (at most once each: a unique key on the down payment), and
// its finalisation releases them from the down-payment accounts against
// the receivable in the same transaction. Cancelling a final invoice takes
// the release back and frees the down payments, together with the
// cancellation.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"
#include "finance/booking_creator.h"

namespace kh::betriebe {

// One deducted down payment as the final invoice lists it: AnzahlungsAbzug
// of belege.h.

// What a final invoice deducts for one down payment.
struct AnzahlungsBetrag {
  double Netto = 0, USt = 0, Satz = 0;
  std::vector<AnzahlungsTeil> Teile;  // per rate, as AnzahlungsAbzug
};

// Throws when the kind of this invoice may no longer change; verknuepft
// false: the caller has found no row that ties lines to the draft.
void RechnungsartAenderbar(const DocumentRepository& r, const Document& d, bool verknuepft = true);
// Sets a draft's kind: "down_payment", every other wish "standard".
void RechnungsartSetzen(const DocumentRepository& r, int64_t id, const std::string& kind);
// The customer's down-payment drafts (projectID 0: any project).
std::vector<Document> OffeneAnzahlungsEntwuerfe(const DocumentRepository& r, int64_t betriebID, int64_t customerID,
                                                int64_t projectID);
// The customer's finalised down payments that no final invoice deducts yet.
std::vector<Document> AvailableDownPayments(const DocumentRepository& r, int64_t betriebID, int64_t customerID,
                                            int64_t excludeID);
// Both for one draft invoice in one read: the finalised down payments that
// AvailableDownPayments gives and the down-payment drafts of any project
// (OffeneAnzahlungsEntwuerfe), each in its order.
struct AnzahlungenZumEntwurf {
  std::vector<Document> Verfuegbar, Entwuerfe;
};
AnzahlungenZumEntwurf AnzahlungenFuerEntwurf(const DocumentRepository& r, int64_t betriebID, int64_t customerID,
                                             int64_t excludeID);
// "bezahlt", "teilbezahlt" or "offen": of what a down payment has received
// against what it asks.
std::string AnzahlungsStand(double erhalten, double faellig);
// The same of a record whose paid amount is what it received.
std::string AnzahlungsStand(const Document& d);
// What down payments have received and still ask, for the deduction form:
// their money (the ledger's receipts net of refunds; without postings,
// their payments), never what their credit notes set off, and their amount
// less those credit notes. Two reads for all of them.
struct AnzahlungsZahlstand {
  double Erhalten = 0, Faellig = 0;
  std::string Stand;
};
std::map<int64_t, AnzahlungsZahlstand> AnzahlungsStaende(const DocumentRepository& r,
                                                         const std::vector<Document>& anzahlungen);
AnzahlungsBetrag anzahlungsAbzug(const DocumentRepository& r, const Document& dp);
// Links the chosen down payments to the draft and makes it a final invoice;
// returns how many were linked. One transaction under the draft's row lock.
int64_t DeductDownPayments(const DocumentRepository& r, int64_t finalID, const std::vector<int64_t>& ids);
std::vector<AnzahlungsAbzug> AnzahlungenZurSchlussrechnung(const DocumentRepository& r, int64_t finalID);
// The deductions of a final invoice as its finalisation would compute them
// now, from what each down payment has received so far; reads only.
std::vector<AnzahlungsAbzug> AnzahlungenAktuell(const DocumentRepository& r, int64_t finalID);
// Inside a transaction (r.Tx set): the deductions of a draft final invoice
// computed again from what the down payments have received by now, stored
// with the invoice's prepaid and paid amounts. A finalised invoice is left
// alone. Returns the deducted gross.
double SchlussabzugAktualisieren(const DocumentRepository& r, int64_t finalID);
// The same with the invoice's head already read in the transaction.
double SchlussabzugAktualisieren(const DocumentRepository& r, int64_t finalID, const Belegkopf& kopf);
// Whether a final invoice (a draft too) deducts the down payment: then it
// cannot be cancelled.
bool AnzahlungAbgezogen(const DocumentRepository& r, int64_t downPaymentID);
// The final invoice (not cancelled) that deducts the down payment; 0 when
// none does.
int64_t SchlussrechnungDerAnzahlung(const DocumentRepository& r, int64_t downPaymentID);
// Inside a payment's transaction: a draft final invoice that deducts this
// down payment follows the payment at once.
void AnzahlungsabzugNachziehen(const DocumentRepository& r, int64_t downPaymentID);
// The down-payment account for a VAT rate.
std::optional<int64_t> downPaymentAccountID(const DocumentRepository& r, double rate);

// Inside the finalisation's transaction (r.Tx set): marks the deducted down
// payments "billed" and posts their release; throws on any failure, which
// undoes the finalisation.
void anzahlungenAlsVerrechnetMarkieren(const DocumentRepository& r, int64_t finalID);
std::vector<int64_t> bookDownPaymentRelease(const DocumentRepository& r, const Document& final, const Betrieb& b,
                                            int64_t userID);
// Inside the cancellation's transaction: reverses the release, gives the
// down payments their payment status back and removes the links; the
// cancelled final invoice keeps its deduction, which its cancellation
// mirrors. Throws on any failure.
void schlussAnzahlungenAufloesen(const DocumentRepository& r, const Document& final, int64_t cancelID, int64_t userID);
// Inside a payment's transaction: posts a refund paid out on the credit
// note g of the down-payment invoice dpID (a cancellation or a credit note
// beyond what was open): the gross from the down-payment account to the
// money account and the VAT that arose on it back from output VAT, per
// rate as the down payment received it; returns the first posting's id.
// A credit note of a down payment posts nothing itself: before the money
// there is no revenue or VAT to correct, and what it owes back is
// corrected when it is paid back.
int64_t anzahlungErstattungBuchen(const DocumentRepository& r, const Document& g, int64_t dpID, const Betrieb& b,
                                  double amount, int64_t moneyAccountID, const std::string& date, int64_t userID,
                                  const std::string& zusatz);
// Inside a returned payment's transaction: a receipt of the down-payment
// invoice d that came back (a returned direct debit) takes back what it
// posted, as a refund does: the gross from the down-payment account to the
// money account and its VAT back from output VAT, per rate, the first
// posting numbered `nummer`, the money's postings with the bank account and
// import facts of `herkunft`; returns its id.
int64_t anzahlungRueckbuchungBuchen(const DocumentRepository& r, const Document& d, const Betrieb& b, double amount,
                                    int64_t moneyAccountID, const std::string& date, int64_t userID,
                                    const std::string& nummer, const std::string& text,
                                    const finance::ExactBookingInput& herkunft);
// Inside a payment's transaction: posts a payment received on a
// down-payment invoice (money to the down-payment account, and its VAT
// share from there to output VAT); returns the first posting's id. zusatz
// follows the booking text: where the payment came from, as the payment's
// own text says it (" (Bank-Import)" only for one from the bank import).
int64_t anzahlungZahlungBuchen(const DocumentRepository& r, const Document& d, const Betrieb& b, double amount,
                               int64_t moneyAccountID, const std::string& date, int64_t userID,
                               const std::string& zusatz);

}  // namespace kh::betriebe

#pragma once
// Cash discount: the one rule for both sides of an invoice. The discount is
// the rate on the amount due, that is the gross total less what was settled
// before any payment (the down payments a final invoice deducts, BT-113),
// never on the gross total; its VAT correction follows the rates of the
// amount due. Every door asks here: the invoice page and its payment form,
// the payment itself, the bank and PayPal proposals, a collective payment,
// the SEPA queue of incoming invoices, the sender's as the recipient's.
#include <utility>
#include <vector>

namespace kh::finance {

// The discount on an amount due at pct percent, rounded to the cent; 0 when
// nothing is due or no rate is given.
double SkontoBetrag(double pct, double faellig);

// What a payment within the term pays: the amount due less its discount.
double SkontoZahlbetrag(double pct, double faellig);

// Whether a payment of `betrag` leaves a remainder of the amount due that
// the discount settles: above 0 and at most the discount plus two cents.
bool SkontoDecktRest(double pct, double faellig, double betrag);

// One rate's share of a discount: its gross, the net and the VAT in it.
struct SkontoAnteil {
  double Satz = 0, Brutto = 0, Netto = 0, USt = 0;
};

// The discount split over the amount due per rate (rate, gross due),
// highest rate first, each share in proportion to its gross and the last
// taking the rest; rates with nothing due are left out. Without any due
// gross the whole discount is one share at rate 0. mitUSt false: every
// share is net (no VAT in it).
std::vector<SkontoAnteil> SkontoAufteilen(double betrag, const std::vector<std::pair<double, double>>& faelligJeSatz,
                                          bool mitUSt = true);

}  // namespace kh::finance

#pragma once
// Where a correction takes its amounts back from: the accounts its original
// posted each amount to, read from the original's own live postings. A
// write-off, a cash discount, a credit note or a cancellation takes the tax
// (and the revenue or expense) of each rate back from the account the
// original used for that rate, never from the account a rate or a name
// would give today: a rate given accounts of its own since, a business's
// rate account changed or an account renamed leave the correction where
// the original stands. A reversal of a posting exchanges that posting's
// own accounts and needs nothing of this. Both directions read here, a
// sale (receivable, revenue, output tax) and a purchase (payable, expense,
// input tax); the direction only names the postings of the original.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "finance/gruppenrechnung.h"

namespace kh::finance {

// What the original posted at one rate: its base (revenue of a sale,
// expense of a purchase) and its tax, signed as the original owes them (a
// negative rate group of an invoice is negative), with the accounts.
struct UrsprungsSatz {
  double Satz = 0;
  double Netto = 0, Steuer = 0;
  // Every base account of the rate with its net and its kind, in the
  // order posted (the categories of a tax-free sale post one rate to
  // several: intra-Community supply, export, exempt).
  struct Sachkonto {
    int64_t Konto = 0;
    double Netto = 0;
    std::string Art;  // account_kind, empty for none
  };
  std::vector<Sachkonto> Sachkonten;
  // The tax account of the rate (0: the original posted no tax at it).
  int64_t Steuerkonto = 0;
};

struct Ursprungsbuchungen {
  // The receivable of a sale or the payable of a purchase the original
  // was posted against (0: the original holds no live posting).
  int64_t Gegenkonto = 0;
  // One entry per rate, highest rate first.
  std::vector<UrsprungsSatz> Saetze;
  // A sale under the margin scheme: the tax on its margin, carved out of
  // the revenue account to the tax account (0: none posted), at its rate.
  struct Margensteuer {
    int64_t Erloeskonto = 0, Steuerkonto = 0;
    double Satz = 0;
  } Marge;

  bool Gebucht() const { return Gegenkonto > 0; }
  const UrsprungsSatz* Satz(double satz) const;
  // The base account the original posted the rate to, for a correction
  // whose posting would take `heute` today (0: none): `heute` itself when
  // the original used it; else the original's only account of the rate
  // and of `heute`'s kind (the kind tells an intra-Community supply from
  // an export at 0 %); else `heute`.
  int64_t SachkontoFuer(db::Session& s, double satz, int64_t heute) const;
  // The tax account of the rate, 0 when the original posted no tax at it.
  int64_t SteuerkontoFuer(double satz) const;
  double SteuerSumme() const;
  double NettoSumme() const;
};

// The live postings (neither cancelled nor reversed) of the original:
// a sales document's receivable and output-tax rows, an incoming
// invoice's expense and input-tax rows. The rate of a tax row is the one
// it carries, else the one its account stands for, else the rates of the
// base rows in the order the original posted them. Runs on the caller's
// transaction, by the index of the postings' source.
Ursprungsbuchungen UrsprungsBuchungen(db::Session& s, Richtung richtung, int64_t belegID);

// What a down payment's receipts posted at each rate: the down-payment
// account the money went to and the output-tax account its tax went to (0:
// no tax posted at the rate). Its release in the final invoice and a
// refund of it take back from these, never from the accounts a rate or a
// name gives today. Read from its live receipt postings by the index of
// their source, on the caller's transaction.
struct AnzahlungsSatz {
  double Satz = 0;
  int64_t Anzahlungskonto = 0, Steuerkonto = 0;
};
struct Anzahlungsbuchungen {
  std::vector<AnzahlungsSatz> Saetze;
  const AnzahlungsSatz* Satz(double satz) const;
};
Anzahlungsbuchungen AnzahlungsBuchungen(db::Session& s, int64_t anzahlungID);

// One rate's share of a correction of `betrag` (gross) with `steuer` in
// it, split over the original's rates: the tax in proportion of the tax
// the original posted at each rate, the net in proportion of its net, the
// last rate taking what rounding leaves, so that the shares add up to the
// amounts to the cent. Empty when the original holds nothing to split
// them by (no live posting, or none of a net or a tax the correction has).
struct Korrekturanteil {
  const UrsprungsSatz* Satz = nullptr;
  double Netto = 0, Steuer = 0;
};
std::vector<Korrekturanteil> KorrekturAufteilen(const Ursprungsbuchungen& u, double betrag, double steuer);

}  // namespace kh::finance

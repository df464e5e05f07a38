#pragma once
// The overpayment plan: how an incoming amount larger than what is open on
// an invoice splits into the invoice's share, the unpaid dunning fee and
// default interest of its latest dunning, and extra revenue with the
// invoice's VAT. Reads only; the bank statement pages post the plan.
#include <cstdint>
#include <utility>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

struct Ueberzahlung {
  double Rechnungsanteil = 0;  // settles the invoice
  double Mehrbetrag = 0;       // surplus, fee and interest shares included
  int64_t ErloesKontoID = 0;   // revenue account of the surplus (0 = none found)
  double Steuersatz = 0;
  bool MitUSt = false;
  double Mahngebuehr = 0;
  double Verzugszins = 0;
  int64_t MahngebuehrKontoID = 0;
  int64_t VerzugszinsKontoID = 0;
};

// Never fails: what cannot be determined stays 0. invoice may be null.
Ueberzahlung UeberzahlungPlanen(const db::DB& db, const Document* invoice, double amount);
void mahnkostenAufteilen(Ueberzahlung& plan, const db::DB& db, const Document& invoice);
// (dunning-fee account, default-interest account), each 0 when missing.
std::pair<int64_t, int64_t> mahnkostenKonten(const db::DB& db);

}  // namespace kh::betriebe

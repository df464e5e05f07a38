#pragma once
// Statement lines that may pay one supplier invoice or refund one supplier
// credit note, scored by amount, supplier, invoice number and date.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct BelegBankTreffer {
  int64_t TxID = 0, ImportID = 0;
  std::string Datum;
  double Betrag = 0;
  std::string Name, IBAN, Zweck, Konto;
  int64_t Punkte = 0;
  std::vector<std::string> Gruende;
};

// amount is signed as the line would be (negative for an invoice to pay);
// further amounts of the same sign are alternatives such as the amount
// after cash discount. At most eight lines, best first.
std::vector<BelegBankTreffer> BankBewegungenFuerBeleg(const db::DB& db, double amount,
                                                      const std::vector<double>& weitere,
                                                      const std::string& belegDatum, const std::string& lieferant,
                                                      const std::string& lieferantIBAN,
                                                      const std::string& rechnungsnummer);

}  // namespace kh::finance

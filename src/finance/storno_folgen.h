#pragma once
// What a reversal of a posting changes outside the ledger's own tables: the
// bank-statement lines matched to it are released, the payment of an
// incoming invoice is taken back, and an invoice whose write-off is
// reversed is no longer written off. The ledger declares what it needs here;
// the package that owns those tables implements it and announces it once
// at start-up (betriebe::StornoFolgenEinrichten()), so that the ledger
// depends on no package above it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// The statement lines released by a reversal.
struct BankimportFreigabe {
  int64_t Freigegeben = 0;
  // The line stays matched to the other payments of a collective payment.
  bool NochZugeordnet = false;
  std::string Hinweis() const {
    if (NochZugeordnet) return "Die Position im Bank-/PayPal-Import bleibt den übrigen Zahlungen dieser Sammelzahlung zugeordnet.";
    if (Freigegeben > 0) return "Die Position im Bank-/PayPal-Import ist wieder offen und kann neu zugeordnet werden.";
    return "";
  }
};

// An incoming invoice after one of its payments was taken back.
struct Eingangszahlung {
  // Empty when the invoice no longer exists.
  std::string Rechnungsnummer;
  bool Unbezahlt = false;
  double Offen = 0;
};

// A written-off invoice after its write-off was reversed (the bad debt
// recovered): its number, its status now and what is open on it.
struct Ausbuchungsruecknahme {
  std::string Rechnungsnummer, Status;
  double Offen = 0;
};

class StornoFolgen {
 public:
  virtual ~StornoFolgen() = default;
  // Releases the statement lines matched to the reversed postings.
  virtual BankimportFreigabe BankimportFreigeben(db::Tx& tx, const std::vector<int64_t>& bookingIDs) = 0;
  // Takes `betrag` back from the paid sum of the incoming invoice, whose
  // group the caller has locked (finance::EingangSperren).
  virtual Eingangszahlung EingangszahlungZurueck(db::Tx& tx, int64_t invoiceID, double betrag) = 0;
  // The invoice whose write-off postings were all reversed, in the
  // transaction that locked its group: no longer written off, its status
  // follows what it was paid.
  virtual Ausbuchungsruecknahme AusbuchungZurueck(db::Tx& tx, int64_t invoiceID) = 0;
};

// Announces the implementation (replacing an earlier one).
void StornoFolgenAnmelden(std::shared_ptr<StornoFolgen> folgen);
// The announced implementation; throws kh::Error when none was announced,
// since a reversal without it would leave statement lines and invoices
// pointing at a cancelled posting.
std::shared_ptr<StornoFolgen> stornoFolgen();

}  // namespace kh::finance

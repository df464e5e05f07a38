#pragma once
// Returned SEPA payments: a returned direct debit of an invoice, a returned
// refund transfer of a credit note, a returned payout of a self-billing
// credit note, and a returned transfer to a supplier. Each runs inside the
// caller's transaction (the bank statement import), which also marks the
// SEPA request and the bank line and commits.
#include <cstdint>
#include <string>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

struct RueckbuchungMeta {
  int64_t UserID = 0;
  int64_t BankAccountID = 0;
  std::string ImportFileName, ImportedAt, BankImportMatchKey;
  std::string Bezeichnung;  // "Rücklastschrift" or "Rückläufer Überweisung"
  std::string Grund;
  std::string Notes;
  // The transfer that came back refunded what an invoice received beyond
  // its total: the refund is due again.
  bool Erstattung = false;
};

// Counters the payment on the document: a "sepa_return" payment (negative;
// positive for an invoice's returned refund), the reverse posting and the
// fee posting; returns the reverse posting's id.
int64_t ZahlungsrueckbuchungTx(const DocumentRepository& repo, db::Tx& tx, int64_t documentID,
                               const std::string& date, int64_t moneyAccountID, double amount, double fee,
                               const RueckbuchungMeta& meta);
// The same for a transfer to a supplier that came back.
int64_t RueckueberweisungTx(const DocumentRepository& repo, db::Tx& tx, int64_t incomingInvoiceID,
                            const std::string& date, int64_t moneyAccountID, double amount, double fee,
                            const RueckbuchungMeta& meta);
// Raises "zahlung_entfernt" for the document (after the commit).
void BelegZahlungEntferntMelden(const DocumentRepository& repo, int64_t documentID);
// The active expense account of report key "geldverkehr" with the lowest number, 0 when none.
int64_t geldverkehrKonto(db::Session& s);

}  // namespace kh::betriebe

#pragma once
// Finalising a document: the check before it, then in one transaction the
// number, the lock, the snapshots, the stock movements and the postings of
// receivable, revenue and VAT (and their mirror for a cancellation or
// credit note). A failure leaves the draft and the number range untouched.
#include <cstdint>
#include <optional>
#include <string>

#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

struct Betrieb;

class BelegFinalisierung : public virtual BelegSpeicher {
 public:
  // The check before finalisation; reads, never writes. today: local
  // "YYYY-MM-DD" (empty: today).
  Belegpruefung BelegPruefen(const Document* d, const std::string& today = "") const;

  FinalizeResult Finalize(int64_t id, int64_t userID) const;
  // What accounts of the business are missing for an invoice's postings
  // (empty: none).
  std::string fehlendeBuchungskonten(const Document& d) const;
  // The same with the business already loaded.
  std::string fehlendeBuchungskonten(const Document& d, const Betrieb& b) const;
  // Throws the closed-year refusal; passes otherwise.
  void geschaeftsjahrOffenPruefen(const std::string& date) const;
  std::optional<int64_t> resolveReceivableAccount(int64_t customerID, const Betrieb& b) const;
  // Posts receivable, revenue and VAT of a finalised invoice on the
  // repository's transaction (Tx must be set) and stores the booking ids.
  BookingResult bookReceivable(int64_t id, int64_t userID) const;
  // The same rows with debit and credit exchanged (cancellation, credit note).
  BookingResult bookReceivableReverse(int64_t id, int64_t userID) const;
  void applyDocumentStockOut(int64_t id, int64_t userID, bool reverse) const;
  // The same for a document whose type and number are known (Tx set).
  void applyDocumentStockOut(int64_t id, int64_t userID, bool reverse, const std::string& typ,
                             const std::string& nummer) const;

 private:
  void anschriftPruefen(Belegpruefung& r, const Document& d) const;
  FinalizeResult finalizeHier(int64_t id, int64_t userID) const;
  BookingResult buchungenBeleg(int64_t id, int64_t userID, bool spiegel) const;
  // The same for a document and business already loaded on Tx. forderung:
  // the receivable account when already resolved.
  BookingResult buchungenBeleg(const Document& d, const Betrieb& b, int64_t userID, bool spiegel,
                               const std::optional<int64_t>* forderung = nullptr) const;
};

}  // namespace kh::betriebe

#pragma once
// Conversions between document kinds: an accepted offer into an invoice or
// a delivery note, a copy of a document as new invoice, and delivery notes
// into one invoice. One transaction each; an offer bills its goods once,
// whichever way comes first, and the notes are billed under their locks.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"

namespace kh::betriebe {

class BelegUmwandlung : public virtual BelegSpeicher {
 public:
  void AcceptOffer(int64_t id) const;
  int64_t ConvertOfferToInvoice(int64_t id, int64_t betriebID, const std::string& prefix, int64_t digits,
                                int64_t userID) const;
  int64_t CopyToInvoice(int64_t id, int64_t userID) const;
  int64_t CopyOfferToDeliveryNote(int64_t id, int64_t userID) const;
  int64_t ConvertDeliveryNotesToInvoice(const std::vector<int64_t>& ids, int64_t betriebID, const std::string& prefix,
                                        int64_t digits, int64_t userID) const;
  int64_t ConvertDeliveryNoteToInvoice(int64_t id, int64_t betriebID, const std::string& prefix, int64_t digits,
                                       int64_t userID) const;
};

}  // namespace kh::betriebe

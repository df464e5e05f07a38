#pragma once
// Writing off an uncollectable invoice: the net part of what is open moves
// from the receivable to the bad-debt expense, the output VAT contained in
// it is corrected, and the invoice is marked "written_off"; all in one
// transaction under the invoice's row lock, so that a write-off happens at
// most once.
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/belege/beleg.h"

namespace kh::betriebe {

struct WriteOffResult {
  double Open = 0;  // gross open amount written off
  double Net = 0;   // posted to the expense account
  double VAT = 0;   // output VAT corrected
  std::vector<int64_t> BookingIDs;  // the expense row, then the VAT row, each when posted
};

// date: "YYYY-MM-DD", anything else means today. Throws the refusals.
WriteOffResult WriteOff(const DocumentRepository& repo, int64_t invoiceID, const std::string& date,
                        const std::string& reason, int64_t userID);

}  // namespace kh::betriebe

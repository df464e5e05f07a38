#pragma once
// The part of the document repository that takes goods back against
// finalised delivery notes (records and rules: betriebe/belege/retouren.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "betriebe/belege/beleg_speicher.h"
#include "betriebe/belege/retouren.h"

namespace kh::betriebe {

class BelegRetouren : public virtual BelegSpeicher {
 public:
  std::map<int64_t, ItemReturnState> ReturnStates(int64_t id) const;
  ReturnResult RecordReturn(int64_t id, const std::vector<ReturnLine>& lines, const std::string& date,
                            int64_t userID) const;
  std::vector<ReturnHistory> ReturnHistoryFor(int64_t id) const;
  std::map<int64_t, double> ReturnedQuantities(const std::vector<int64_t>& ids) const;
};

}  // namespace kh::betriebe

#pragma once
// Standard hourly rates and travel costs of businesses and customer groups,
// kept and replaced as whole lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct BetriebHourlyRate {
  int64_t ID = 0;
  int64_t BetriebID = 0;  // the business, or the group in the group lists
  std::string Name;
  double HourlyRate = 0;
  bool IsDefault = false;
  int64_t SortOrder = 0;
  std::string ValidFrom;               // empty: no start given
  std::optional<std::string> ValidTo;  // absent: open
  std::optional<std::string> Note;
};

struct BetriebTravelCost {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  double CostNet = 0;
  std::string ValidFrom;
  std::optional<std::string> ValidTo;
  std::optional<std::string> Note;
};

class BetriebDefaultPriceRepository {
 public:
  explicit BetriebDefaultPriceRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<BetriebHourlyRate> HourlyRates(int64_t betriebID) const;
  std::vector<BetriebTravelCost> TravelCosts(int64_t betriebID) const;
  std::vector<BetriebHourlyRate> GroupHourlyRates(int64_t groupID) const;
  std::vector<BetriebTravelCost> GroupTravelCosts(int64_t groupID) const;
  void ReplaceHourlyRates(int64_t betriebID, const std::vector<BetriebHourlyRate>& in) const;
  void ReplaceTravelCosts(int64_t betriebID, const std::vector<BetriebTravelCost>& in) const;
  void ReplaceGroupHourlyRates(int64_t groupID, const std::vector<BetriebHourlyRate>& in) const;
  void ReplaceGroupTravelCosts(int64_t groupID, const std::vector<BetriebTravelCost>& in) const;
  db::DB DB;
};

}  // namespace kh::betriebe

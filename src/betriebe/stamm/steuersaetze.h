#pragma once
// The VAT rates offered wherever a rate is chosen, for all businesses
// (business 0) or for one business.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

struct TaxRateRow {
  int64_t ID = 0;
  std::optional<int64_t> BetriebID;
  std::optional<std::string> BetriebName;
  std::string Code;
  std::string Name;
  double Rate = 0;
  std::string TaxCategory;
  std::string Country;
  bool IsDefault = false;
  bool IsActive = false;
  int64_t Sort = 0;
};

struct TaxRateInput {
  int64_t BetriebID = 0;
  std::string Code, Name, Rate, TaxCategory, Country;
  bool IsDefault = false;
  bool IsActive = false;
  int64_t Sort = 0;
};

class TaxRateRepository {
 public:
  explicit TaxRateRepository(db::DB db) : DB(std::move(db)) {}
  // Every rate, by country, sort position and rate descending.
  std::vector<TaxRateRow> List() const;
  // The active rates valid on the day (year-month-day): the standard rate
  // first (marked default, else the rate of the role "standard"), then by
  // sort position and rate descending.
  std::vector<TaxRateRow> ListActiveCurrent(const std::string& datum) const;
  // Id, name and rate of any rate, also an inactive or expired one (the
  // other fields stay empty); none for an unknown id.
  std::optional<TaxRateRow> NameUndSatz(int64_t id) const;
  db::DB DB;
};

void SaveTaxRate(const db::DB& db, int64_t id, const TaxRateInput& in);
void DeleteTaxRate(const db::DB& db, int64_t id);

}  // namespace kh::betriebe

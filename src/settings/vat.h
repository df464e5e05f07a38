#pragma once
// The VAT rate table `tax_rates`: global rows and rows of one business, each
// with a percentage, a role and a period of validity.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::settings {

struct VatRate {
  int64_t BetriebID = 0;  // 0 = global
  std::string Code;
  std::string Name;
  double Rate = 0;
  std::string RateKey;  // "standard", "reduced", "free", "other"
  std::string TaxCategory;
  std::string Country;
  bool IsDefault = false;
  bool IsActive = true;
  std::string ValidFrom;  // YYYY-MM-DD or empty
  std::string ValidTo;
  int64_t Sort = 0;
};

class VatRateRepository {
 public:
  explicit VatRateRepository(db::DB db) : DB(std::move(db)) {}
  void Save(int64_t id, const VatRate& r) const;
  void Delete(int64_t id) const;
  // Never fails: the database's answer, else the fallback or the built-in role.
  double ResolveRate(int64_t betriebID, const std::string& role, const std::string& date, double fallback) const;
  // Positive rates in force on the date, highest first; never empty.
  std::vector<double> RatePercentList(const std::string& date) const;

  db::DB DB;
};

// The list of RatePercentList from the rates of the active rows in force on
// the date, read by the caller already (in any order).
std::vector<double> RatePercentListAus(const std::vector<double>& saetze);

void validateVatRate(const VatRate& r);
// The local date of today as YYYY-MM-DD.
std::string heute();

}  // namespace kh::settings

#pragma once
// A customer's own hourly rates and travel cost, each kept as a series of
// dated periods.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/stamm/satzbeginn.h"
#include "common/error.h"
#include "db/db.h"

namespace kh::betriebe {

struct CustomerHourlyRate {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  std::string Name;  // identifies the series
  double HourlyRate = 0;
  bool IsDefault = false;
  int64_t SortOrder = 0;
  std::string ValidFrom;  // empty: from the start
  std::optional<std::string> ValidTo;  // absent: open
  std::optional<std::string> Note;
  bool IsCurrent = false;  // applies today
};

struct CustomerTravelCost {
  int64_t ID = 0;
  int64_t CustomerID = 0;
  double CostNet = 0;
  std::string ValidFrom;
  std::optional<std::string> ValidTo;
  std::optional<std::string> Note;
  bool IsCurrent = false;
};

// A refusal or failure of an edit that still names the customer of the row,
// so that the caller can return to the right customer page: of its cause's
// kind, a refusal of the input without one.
class KundenSatzFehler : public Error {
 public:
  KundenSatzFehler(int64_t kunde, std::string msg, std::exception_ptr cause = nullptr)
      : Error(cause ? errorKind(cause) : ErrorKind::Invalid, std::move(msg), cause), KundeID(kunde) {}
  int64_t KundeID;
};

class CustomerHourlyRateRepository {
 public:
  explicit CustomerHourlyRateRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<CustomerHourlyRate> List(int64_t customerID) const;
  // The rate of that exact name on the date (blank: today); never throws.
  std::pair<bool, double> RateForDate(int64_t customerID, const std::string& name, const std::string& date) const;
  // The customer a rate belongs to; none for an unknown rate.
  std::optional<int64_t> CustomerOf(int64_t rateID) const;
  // Sets today's amount of a named rate, or opens its series.
  void Save(int64_t customerID, const std::string& name, bool makeDefault, double rate) const;
  // Records an amount from the date on, closing the running period.
  void UpsertForDate(int64_t customerID, const std::string& name, const std::string& date, const std::string& note,
                     double rate) const;
  void SetDefault(int64_t customerID, int64_t rateID) const;
  // The customer id of the deleted row; throws KundenSatzFehler.
  int64_t Delete(int64_t rateID) const;
  // Edits one period; gives the customer id, throws KundenSatzFehler.
  int64_t Update(int64_t rateID, const std::string& name, double rate, const std::string& from,
                 const std::string& to, const std::string& note, bool makeDefault) const;
  db::DB DB;
};

class CustomerTravelCostRepository {
 public:
  explicit CustomerTravelCostRepository(db::DB db) : DB(std::move(db)) {}
  std::vector<CustomerTravelCost> List(int64_t customerID) const;
  void Save(int64_t customerID, const std::string& from, const std::string& to, const std::string& note,
            double amount) const;
  void UpsertForDate(int64_t customerID, const std::string& date, const std::string& note, double amount) const;
  // The customer's travel cost valid on the date (the latest start first);
  // none when none is; throws when it cannot be read.
  std::optional<double> CostForDate(int64_t customerID, const std::string& date) const;
  // The customer a travel cost belongs to; none for an unknown one.
  std::optional<int64_t> CustomerOf(int64_t id) const;
  // 0 without error for an unknown id.
  int64_t Delete(int64_t id) const;
  int64_t Update(int64_t id, double amount, const std::string& from, const std::string& to,
                 const std::string& note) const;
  db::DB DB;
};

}  // namespace kh::betriebe

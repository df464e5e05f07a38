#pragma once
// Standard hourly rates and travel costs of businesses and customer groups,
// kept and replaced as whole lists.
#include <boost/describe.hpp>
#include <cstdint>
#include <exception>
#include <tuple>
#include <utility>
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
BOOST_DESCRIBE_STRUCT(BetriebHourlyRate, (), (ID, BetriebID, Name, HourlyRate, IsDefault, SortOrder, ValidFrom, ValidTo, Note))

struct BetriebTravelCost {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  double CostNet = 0;
  std::string ValidFrom;
  std::optional<std::string> ValidTo;
  std::optional<std::string> Note;
};
BOOST_DESCRIBE_STRUCT(BetriebTravelCost, (), (ID, BetriebID, CostNet, ValidFrom, ValidTo, Note))

// One resolved hourly rate with the level it came from: "Kunde",
// "Kundengruppe" or "Betriebsvorgabe".
struct AufgeloesterSatz {
  int64_t ID = 0;
  std::string Name;
  double HourlyRate = 0;
  bool IsDefault = false;
  std::string Quelle;
};

// Today's local date as year-month-day.
std::string todayStr();
// The calendar day before a year-month-day date; other texts unchanged.
std::string dayBefore(const std::string& date);
// A date as the driver delivers it, as year-month-day; "" for nothing and
// for 1900-01-01 (no start given).
std::string datumAusDB(const db::Value& v);
std::optional<std::string> datumAusDBNull(const db::Value& v);
// Whether the text is a valid calendar date written year-month-day.
bool istJahrMonatTag(const std::string& s);
// Throws when the text is no year-month-day date: SQLite would store any
// text in a DATE column where MariaDB refuses it.
void pruefeJahrMonatTag(const std::string& s);
// A missing table turned into the hint to run the migration; any other
// failure unchanged. Without a failure, none.
std::exception_ptr fehlendeTabelleHinweis(const std::exception_ptr& err, const std::string& tabelle);

// The travel cost valid on the date inside the caller's transaction: the
// customer's own, its group's, then the business's (found, net amount); a
// found rate of 0 counts as found.
std::pair<bool, double> anfahrtNachRangfolgeTx(db::Session& tx, int64_t customerID, int64_t betriebID,
                                               const std::string& date);

// A group's lists replaced inside the caller's transaction: the group form
// stores the group and its lists together or nothing.
void ReplaceGroupHourlyRatesTx(db::Tx& tx, int64_t groupID, const std::vector<BetriebHourlyRate>& in);
void ReplaceGroupTravelCostsTx(db::Tx& tx, int64_t groupID, const std::vector<BetriebTravelCost>& in);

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

  // The hourly rates that apply to a customer in a business on a date,
  // merged by name (trimmed, ignoring case): the customer's own before its
  // group's before the business's. A blank date means today; an id of 0 or
  // less skips its level. Failing levels count as empty.
  std::vector<AufgeloesterSatz> ResolveHourlyRates(int64_t customerID, int64_t betriebID,
                                                   const std::string& date) const;
  // The travel cost of the highest level that has one on the date: the
  // level label ("" when none), found, the amount.
  std::tuple<std::string, bool, double> ResolveTravelCost(int64_t customerID, int64_t betriebID,
                                                          const std::string& date) const;
  std::pair<bool, double> DefaultTravelCost(int64_t betriebID, const std::string& date) const;
  // Rows of one owner of betrieb_hourly_rates or customer_group_hourly_rates
  // that apply on the date (ID, Name, HourlyRate, IsDefault filled). Table
  // and column are fixed names of the callers.
  std::vector<BetriebHourlyRate> saetzeAus(const std::string& tabelle, const std::string& spalte, int64_t ownerID,
                                           const std::string& date) const;
  db::DB DB;
};

}  // namespace kh::betriebe

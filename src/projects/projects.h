#pragma once
// Projects as the other areas use them: one project read with its customer
// and business, and the cost entry that a booked incoming invoice adds to
// the project it names. The project pages, lists and numbering belong to the
// project area, which this package does not hold yet.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.h"

namespace kh::projects {

struct Project {
  int64_t ID = 0;
  std::string ProjectNumber, Name;
  std::optional<int64_t> BetriebID, CustomerID;
  std::optional<std::string> CustomerDisplay, BetriebName;
  std::string Status;
  std::optional<std::string> StartDate, EndDate;
  std::optional<double> Budget;
  std::optional<int64_t> DefaultRateID;
  double DefaultTaxRate = 19, TravelRateKm = 0.30;
  std::optional<double> TravelCost;
  std::optional<std::string> ProjectStreet, ProjectHouseNumber, ProjectZip, ProjectCity;
  std::string HolidayState;
  std::optional<std::string> ContractNumber, OrderNumber, Description;
  std::string BillingMode = "time_material";
  std::optional<double> PlannedHours;

  bool Festpreis() const { return BillingMode == "fixed_price"; }
  // What the project is billed on: the budget when set, else 0.
  double Abrechnungsbasis() const { return Budget.value_or(0); }
};

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // The project with its customer's display name and its business's name.
  // An unknown id gives the database layer's db::NoRows unchanged. No
  // restriction by business or user: callers check BetriebID themselves.
  Project Get(int64_t id) const;

  // Adds a cost entry (not billable: it only counts as a cost of the
  // project) for an incoming invoice and returns its id. date is stored as
  // given; created_by stays empty for user 0.
  int64_t CreateExpenseEntryFromIncomingInvoice(int64_t projectID, const std::string& title, const std::string& date,
                                                int64_t userID, double net, double vatRate) const;

 private:
  const db::DB& DB;
};

// A stored project date as year-month-day text: trimmed and cut to its
// first ten characters; empty for NULL.
std::string normalizeProjectDate(const db::Value& v);

}  // namespace kh::projects

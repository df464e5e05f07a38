#pragma once
// The bookings of business premises: a cost position paid from a payment
// account (deductible share with its input VAT, the rest as private
// withdrawal), all open positions of a premise, the yearly building
// depreciation and the home-office flat rate. Every ledger row refers to
// its cost position by "RAUM-<position id>"; each booking is one
// transaction that also writes the position's link, with its duplicate
// checks made inside under a lock.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::betriebe {

struct BookPremiseCostResult {
  int64_t BookingID = 0;
  double Net = 0, Vat = 0, Share = 0;
  bool Refund = false;
};
struct BookPremiseCostDueResult {
  int64_t Done = 0, Failed = 0;
  double SumNet = 0;
  std::string FirstError;
};
struct BookPremiseBuildingAfaResult {
  int64_t BookingID = 0, CostID = 0;
  double Amount = 0;
};
struct BookPremiseFlatRateResult {
  int64_t BookingID = 0;
  double Amount = 0;
  bool Gekappt = false;
};

// The yearly maximum of the home-office flat rates over all premises.
constexpr double kPauschaleHoechstbetrag = 1260;

// "Tagespauschale <year>" for the day flat rate, else "Jahrespauschale
// Arbeitszimmer <year>".
std::string premiseFlatRateLabel(const std::string& method, int year);

// Books one open cost position on `date` from the payment account at the
// VAT rate given (the caller resolves it from the position's rate key).
BookPremiseCostResult BookPremiseCost(const db::DB& db, int64_t costID, const std::string& date,
                                      int64_t paymentAccountID, int64_t userID, double rate);
// Books every open position of the premise, each in its own transaction;
// fails only when the premise is missing or nothing is open.
BookPremiseCostDueResult BookPremiseCostDue(const db::DB& db, int64_t premiseID, int64_t paymentAccountID,
                                            int64_t betriebID, int64_t userID);
// The business part of the building depreciation of the year (pro rata in
// the year of acquisition) against the counter account (0 = by the
// premise: business buildings or private deposits).
BookPremiseBuildingAfaResult BookPremiseBuildingAfa(const db::DB& db, int64_t premiseID, int year,
                                                    int64_t counterAccountID, int64_t userID);
// The flat rate of the year against private deposits, cut to what is left
// of the yearly maximum.
BookPremiseFlatRateResult BookPremiseFlatRate(const db::DB& db, int64_t premiseID, int year, int64_t userID);

// Maps the expense account to the business's EÜR line of its report key
// when the business has no mapping for it yet.
void ensureEuerMappingTx(db::Tx& tx, int64_t betriebID, int64_t accountID);

}  // namespace kh::betriebe

#pragma once
// The private use of a business vehicle: the hints on its private share,
// the monthly withdrawal value under the 1 % and the logbook method, the
// vehicle's costs of a month as the ledger holds them, and the months whose
// withdrawal is due and not yet booked. Everything here only reads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "betriebe/vertraege/fahrzeuge.h"
#include "db/db.h"

namespace kh::betriebe {

// The reduction of the list price for electric and hybrid cars by first
// use: factor 1, 0.5 or 0.25 and its label (empty for 1).
struct ListenpreisReduktion {
  double Faktor = 1;
  std::string Label;
};
ListenpreisReduktion ListenpreisFaktor(const std::string& driveType, const std::string& firstUse, double listPrice);

// The distance allowance for one day of travel over km, in the year.
double EntfernungspauschaleJeKm(int year, double km);

// The withdrawal of one month.
struct PrivateUseCalc {
  double Net = 0, Vat = 0, VatBase = 0, Gross = 0, Rate = 0;
  std::string Method, Basis;
  double WegePauschal = 0, WegeAbziehbar = 0, WegeNichtAbzug = 0;
  std::string WegeBasis;
};
// None when there is no private use to value. The costs are the month's
// vehicle costs and their VAT-burdened part (the logbook method only).
std::optional<PrivateUseCalc> VehiclePrivateUseMonthKosten(const Vehicle& v, int year, double kosten,
                                                           double kostenUSt, double rate);

// The vehicle's costs of the month "YYYY-MM" and their VAT-burdened part,
// rounded to cents: the vehicle-cost bookings that belong to it (all of
// them for a business with one active vehicle; else by its own expense
// account, its contracts, its plate in the text or in the incoming
// invoice's lines) plus the month's depreciation and spread acquisition
// cost of the linked asset. (0, 0) when the month cannot be read.
std::pair<double, double> VehicleKostenMonat(const db::DB& db, const Vehicle& v, const std::string& month);

struct OpenPrivateUseMonth {
  std::string Month, Label;
  double Net = 0, Vat = 0, Gross = 0;
};
// The VAT rate of a month "YYYY-MM".
using MonatsSatz = std::function<double(const std::string& month)>;
// The months from first use (not before the books begin) whose last day
// has come by `today` (empty = today), within the use, without a live
// withdrawal booking "KFZ-<id>" and with a value; at most 600 months.
std::vector<OpenPrivateUseMonth> VehicleOpenPrivateUseMonths(const db::DB& db, const Vehicle& v,
                                                             const std::string& today, const MonatsSatz& rate);

// "YYYY-MM-DD" of the last day of the date's month; the text unchanged
// when it is no such date.
std::string monthEndDate(const std::string& date);

}  // namespace kh::betriebe

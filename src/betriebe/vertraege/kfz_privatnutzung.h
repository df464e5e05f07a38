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
// cost of the linked asset. A month that cannot be read is an error, never
// 0: a booking on costs read short would be wrong.
std::pair<double, double> VehicleKostenMonat(const db::DB& db, const Vehicle& v, const std::string& month);
// The business's vehicle costs of the year that no active vehicle claims
// (0 with fewer than two active vehicles).
double KfzKostenUnzugeordnet(const db::DB& db, int64_t betriebID, int year);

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
// The same for several vehicles at once (rates[i] for vehicles[i]): the
// vehicle costs of each business are read in one pass for all its
// logbook vehicles instead of once per vehicle.
std::vector<std::vector<OpenPrivateUseMonth>> VehiclesOpenPrivateUseMonths(const db::DB& db,
                                                                           const std::vector<Vehicle>& vehicles,
                                                                           const std::string& today,
                                                                           const std::vector<MonatsSatz>& rates);

// --- Bookings of the private use ---------------------------------------
// Every row carries the reference "KFZ-<vehicle id>" (the monthly
// booking) or "KFZA-<vehicle id>" (the annual reconciliation). Each
// booking is one transaction that checks for an existing booking under
// the vehicle's row lock.

struct BookVehiclePrivateUseResult {
  int64_t BookingID = 0;
  double Net = 0, Vat = 0, Gross = 0, WegeNichtAbzug = 0;
};
struct BookVehiclePrivateUseDueResult {
  int64_t Done = 0, Failed = 0;
  double SumGross = 0;
  std::string FirstError;
};

// Whether the month of the date has a live withdrawal row of the vehicle.
bool PrivateUseAlreadyBooked(db::Session& q, int64_t vehicleID, const std::string& date);
// Books the month of `date` with the month's costs (logbook method) and
// the VAT rate. A VAT without the business's output VAT account for the
// rate is refused.
BookVehiclePrivateUseResult BookVehiclePrivateUseKosten(const db::DB& db, int64_t vehicleID, const std::string& date,
                                                        int64_t userID, double kosten, double kostenUSt, double rate);
// Books every open month up to `due` (empty = today), each in its own
// transaction; a refused month does not stop the others.
BookVehiclePrivateUseDueResult BookVehiclePrivateUseDue(const db::DB& db, int64_t vehicleID, const std::string& due,
                                                        const MonatsSatz& rate, int64_t userID);

// The annual reconciliation of one vehicle and year.
struct KfzJahresabgleich {
  int64_t FahrzeugID = 0, Jahr = 0;
  std::string Von, Bis, Buchungstag, Methode;
  double AnteilPct = 0, Satz = 0;
  bool UStPflichtig = false;
  double Gesamtkosten = 0, Vorsteuerbelastet = 0;
  double IstEntnahme = 0, IstUStBasis = 0, IstUSt = 0, IstWegeNA = 0, IstWegeAbz = 0;
  double SollEntnahme = 0, SollUStBasis = 0, SollUSt = 0, SollWegeNA = 0;
  bool Gedeckelt = false;
  double Unzugeordnet = 0;
  std::vector<std::string> OffeneMonate, Hinweise;
  double DiffEntnahme() const;
  double DiffUStBasis() const;
  double DiffUSt() const;
  double DiffWegeNA() const;
  bool Ausgeglichen() const;
};
KfzJahresabgleich KfzJahresabgleichBerechnen(const db::DB& db, const Vehicle& v, int year, const MonatsSatz& rate);
// Books the differences of a year whose months are all booked; the booked
// values are read again under the vehicle's lock, so a second run books
// nothing. Returns the reconciliation (unchanged when balanced).
KfzJahresabgleich KfzJahresabgleichBuchen(const db::DB& db, int64_t vehicleID, int year, const MonatsSatz& rate,
                                          int64_t userID);

// "YYYY-MM-DD" of the last day of the date's month; the text unchanged
// when it is no such date.
std::string monthEndDate(const std::string& date);

}  // namespace kh::betriebe

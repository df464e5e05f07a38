#pragma once
// Booking of per-diem entries: the chosen open entries of a business,
// grouped by traveller type, one booking per group, all groups with the
// links of their entries in one transaction. An entry whose booking was
// reversed counts as open again.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct PerDiemErgebnis {
  std::vector<int64_t> BuchungIDs;
  int Tage = 0;
  double Summe = 0;
};

// The meal-allowance expense account of the traveller type, 0 when none.
int64_t SuggestPerDiemAccount(db::Session& s, const std::string& typ);
// The counter account: the default bank's ledger account for employees,
// the private deposit for the owner; 0 when none.
int64_t SuggestPerDiemCounterAccount(db::Session& s, const std::string& typ);
// "Unternehmer", "Angestellte", else the type.
std::string perDiemReisender(const std::string& typ);

// One per-diem row as the per-diem views list it.
struct PerDiemFilteredEntry {
  int64_t ID = 0;
  std::string TravelerType;  // "unternehmer", "arbeitnehmer" or empty
  std::string TravelerName;
  std::string TravelDate;    // YYYY-MM-DD
  double AbsenceHours = 0;
  std::string RateType;      // "full" or "partial"
  double Amount = 0;
  std::string Description;
  int64_t BookingID = 0;     // 0 when not booked
  std::string BookingNumber;
  std::string AppointmentTitle, AppointmentLocation;
};

// "8:30 h" of 8.5 hours; "–" for none.
std::string PerDiemDurationLabel(double hours);
// "Voller Tag (24 h)", "Teiltag (> 8 h / An- oder Abreise)", else the type.
std::string PerDiemRateTypeLabel(const std::string& rateType);
// "" for none, "Angestellte" for employees, "Unternehmer" for any other.
std::string PerDiemTravelerLabel(const std::string& travelerType);

PerDiemErgebnis BookPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<int64_t>& ids,
                             int64_t ownerCounterID, const std::string& datum, int64_t employeeCounterID);

}  // namespace kh::finance

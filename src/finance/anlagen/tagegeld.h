#pragma once
// Booking of per-diem entries: the chosen open entries of a business,
// grouped by traveller type, one booking per group, all groups with the
// links of their entries in one transaction. An entry whose booking was
// reversed counts as open again.
#include <cstdint>
#include <string>
#include <utility>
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

// One travel day of a trip with its allowance.
struct PerDiemDay {
  std::string Date;
  double Hours = 0;
  std::string Type;  // "partial" or "full"
  double Amount = 0;
  bool Assumed = false;  // duration estimated from an all-day appointment
};
// A candidate day from a calendar appointment.
struct PerDiemSuggestion {
  int64_t AppointmentID = 0;
  std::string Title, Location, Date;
  double Hours = 0;
  std::string Type;
  double Amount = 0;
  std::string Reason;  // "Anfahrt", "ganztägig" or "Standort"
  bool Assumed = false;
};
// A candidate the user takes over.
struct AdoptPerDiemInput {
  int64_t AppointmentID = 0;
  std::string Date, Type;
  double Amount = 0, Hours = 0;
  std::string TravelerType, TravelerName, Description;
};

// The allowance of a day type: 14 € partial, 28 € full, else 0.
double perDiemSatz(const std::string& type);
// The days of a trip: more than eight hours away give allowances; the day
// of departure and of arrival are partial, the days between full. Throws
// "ungültiger Start-Zeitpunkt: …" / "ungültiger End-Zeitpunkt: …".
std::vector<PerDiemDay> PerDiemsForTrip(const std::string& start, const std::string& end, bool hasEnd, bool allDay);
// Candidate days of the business's (or no business's) appointments that
// start in the period and are not captured yet.
std::vector<PerDiemSuggestion> PerDiemSuggestions(const db::DB& db, int64_t betriebID, const std::string& from,
                                                  const std::string& to);
// Stores the adopted days; the amount follows the day type (the browser's
// figure is not taken) and an appointment must be the business's or of no
// business. A day already captured is not stored twice. Returns the count.
int AdoptPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<AdoptPerDiemInput>& in);
// Deletes an open entry of the business (one whose booking was reversed
// counts as open).
void DeletePerDiem(const db::DB& db, int64_t betriebID, int64_t id);
// The headings of the three views.
const std::vector<std::pair<std::string, std::string>>& PerDiemViews();
// The part occurs in the text, both lower-cased.
bool containsFold(const std::string& text, const std::string& part);
struct PerDiemListe {
  std::vector<PerDiemFilteredEntry> Eintraege;
  double Offen = 0, Gebucht = 0;
};
// The rows of a view ("suggestions", "entries", "booked"; anything else is
// "suggestions") in the period, with the open and booked sums.
PerDiemListe PerDiemFiltered(const db::DB& db, int64_t betriebID, const std::string& from, const std::string& to,
                             const std::string& search, const std::string& view);

PerDiemErgebnis BookPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<int64_t>& ids,
                             int64_t ownerCounterID, const std::string& datum, int64_t employeeCounterID);

}  // namespace kh::finance

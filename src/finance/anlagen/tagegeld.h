#pragma once
// Booking of per-diem entries: the chosen open entries of a business,
// grouped by traveller type, one booking per group, all groups with the
// links of their entries in one transaction. An entry whose booking was
// reversed counts as open again.
#include <cstdint>
#include <map>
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
// The proposed counter account of a traveller type with its label
// ("Standard-Bankkonto (<name>)" for employees, "Privateinlagen" for the
// owner) and whether it is a bank's ledger account.
struct PerDiemCounterSuggestion {
  int64_t AccountID = 0;
  std::string Label;
  bool IsBank = false;
};
PerDiemCounterSuggestion SuggestPerDiemCounter(const db::DB& db, const std::string& typ);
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
  std::string Date;  // YYYY-MM-DD
  double Hours = 0;
  std::string Type;  // "partial" or "full"
  double Amount = 0;
  bool Assumed = false;  // the duration of an all-day appointment, estimated
};
// The allowances of the day types: 14 € for a partial, 28 € for a full day.
inline constexpr double kPerDiemPartial = 14, kPerDiemFull = 28;
// Splits a trip ("YYYY-MM-DD HH:MM:SS" or a date) into its travel days:
// more than 8 hours away give a partial day; over several days the first
// and last are partial and every day between is full. Throws kh::Invalid
// "ungültiger Start-Zeitpunkt: …" / "ungültiger End-Zeitpunkt: …".
std::vector<PerDiemDay> PerDiemsForTrip(const std::string& start, const std::string& end, bool hasEnd, bool allDay);

// A candidate day from an appointment of the calendar.
struct PerDiemSuggestion {
  int64_t AppointmentID = 0;
  std::string Title, Location, Date;
  double Hours = 0;
  std::string Type;
  double Amount = 0;
  std::string Reason;  // "Anfahrt", "ganztägig" or "Standort"
  bool Assumed = false;
};
// The days of the business's appointments (and of those of no business)
// that start in the period, have travel, are all-day or have a location,
// are not cancelled and are not captured yet.
std::vector<PerDiemSuggestion> PerDiemSuggestions(const db::DB& db, int64_t betriebID, const std::string& from,
                                                  const std::string& to);

// A day the user takes over: which appointment and day, and who travelled.
struct AdoptPerDiemInput {
  int64_t AppointmentID = 0;
  std::string Date, Type;
  double Amount = 0, Hours = 0;
  std::string TravelerType, TravelerName, Description;
};
// Writes the chosen days as entries; returns how many were written. Only
// a day that is a suggestion of the business is taken, and its type,
// hours and allowance come from the appointment, never from the input; a
// day captured before is not written again.
int AdoptPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<AdoptPerDiemInput>& in);
// Deletes an open entry of the business: "Eintrag nicht gefunden", or
// "bereits gebuchte Pauschalen können nicht gelöscht werden – bitte die
// Buchung stornieren".
void DeletePerDiem(const db::DB& db, int64_t betriebID, int64_t id);

// The views of the per-diem page and exports, key to heading.
extern const std::map<std::string, std::string> PerDiemViews;
// The key when it is one of PerDiemViews, else "suggestions"; its heading.
std::string perDiemView(const std::string& key);
std::string perDiemViewLabel(const std::string& key);

struct PerDiemListe {
  std::vector<PerDiemFilteredEntry> Rows;
  double OpenSum = 0, BookedSum = 0;
};
// The rows of a view in the period: the suggestions (searched in title,
// location and reason), the open or the booked entries (searched in the
// appointment's title and location, the description and the traveller),
// oldest first unless newestFirst. Throws "Verpflegungsmehraufwand konnte
// nicht geladen werden: …".
PerDiemListe PerDiemFiltered(const db::DB& db, int64_t betriebID, const std::string& from, const std::string& to,
                             const std::string& search, const std::string& view, bool newestFirst = false);

PerDiemErgebnis BookPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<int64_t>& ids,
                             int64_t ownerCounterID, const std::string& datum, int64_t employeeCounterID);

}  // namespace kh::finance

#pragma once
// Recurring booking templates: one ledger booking that repeats every n
// months (rent, premiums, charges), booked once per occurrence under a fixed
// reference. Each occurrence is booked in a transaction of its own that
// holds the template row: the reference test, the posting and the step to
// the next due date commit together, also across processes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct Dauerbuchung {
  int64_t ID = 0, BetriebID = 0;
  std::string Title;
  int64_t DebitAccountID = 0, CreditAccountID = 0;
  std::string DebitLabel, CreditLabel;
  double Amount = 0, VatRate = 0;
  std::string VatMode = "none";
  int64_t CostCenterID = 0;
  int IntervalMonths = 1;
  std::string StartDate, EndDate, NextDueDate, LastBookedDate;
  bool AutoBook = false, IsActive = true;
  std::string Description;

  bool Faellig(const std::string& stichtag) const;
  // Due dates inside [von, bis], at most 400 steps.
  std::vector<std::string> Termine(const std::string& von, const std::string& bis) const;
  std::string IntervalLabel() const;
};

struct DauerbuchungErgebnis {
  int Gebucht = 0;
  double Summe = 0;
  std::vector<std::string> Fehler;
  std::vector<int64_t> BuchungIDs;
  // Occurrences with VAT due in a period whose return is filed, posted on
  // its first open day: what says so.
  std::vector<std::string> Hinweise;
};

// The date n months after the start, on the start's day clamped to the
// target month's length; "" when the start does not parse.
std::string monatsTag(const std::string& start, int n);
// The first occurrence of the series from start after current; "" when a
// date does not parse or the interval is not positive.
std::string DauerbuchungNaechsteFaelligkeit(const std::string& start, const std::string& current, int interval);
// "März 2026", "Q1/2026" or "2026".
std::string dauerPeriode(const std::string& datum, int interval);

class DauerbuchungRepository {
 public:
  explicit DauerbuchungRepository(db::DB db) : DB(std::move(db)) {}
  // nullopt: every business; an empty list: none.
  std::vector<Dauerbuchung> List(const std::optional<std::vector<int64_t>>& betriebe = std::nullopt) const;
  Dauerbuchung Get(int64_t id) const;
  int64_t Save(const Dauerbuchung& d, int64_t userID) const;
  void Delete(int64_t id) const;
  // Books the template's occurrences due up to the cut-off date, at most
  // 120 per call. The first refusal ends the run and is thrown; what was
  // booked before stays.
  DauerbuchungErgebnis BucheFaellige(int64_t id, const std::string& stichtag, int64_t userID) const;
  // The same, keeping in res what was booked before a refusal is thrown.
  void BucheFaellige(int64_t id, const std::string& stichtag, int64_t userID, DauerbuchungErgebnis& res) const;
  // All due templates of the businesses; one template's failure becomes an
  // entry of Fehler and the others go on.
  DauerbuchungErgebnis BucheAlleFaelligen(const std::optional<std::vector<int64_t>>& betriebe,
                                          const std::string& stichtag, bool nurAutomatisch, int64_t userID) const;
  db::DB DB;
};

}  // namespace kh::finance

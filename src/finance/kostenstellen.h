#pragma once
// Cost centres: shared by every business, with the expenses and income of
// a period counted from the bookings the reader may see.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "finance/ledger.h"

namespace kh::finance {

struct CostCenter {
  int64_t ID = 0;
  std::string Number, Name;
  std::optional<int64_t> ParentID;
  std::optional<std::string> ParentName;
  std::optional<double> BudgetAnnual;
  int64_t BudgetWarningPct = 80;
  bool IsActive = true;
  double Spent = 0, Income = 0, Saldo = 0;

  // Spent against the annual budget in percent; 0 without a budget.
  double PctUsed() const;
  double ProgressBarWidth() const;
  // "bg-danger" from 100 %, "bg-warning" from the warning threshold.
  std::string ProgressBarClass() const;
};

struct CostCenterPage {
  std::vector<CostCenter> CostCenters;
  int64_t Total = 0, Page = 1, PerPage = 50, TotalPages = 1;
};

class CostCenterRepository {
 public:
  explicit CostCenterRepository(db::DB db) : DB(std::move(db)) {}
  // One page of the active cost centres by number, with the figures of
  // from..to; per page 0 or below is 50, the page held within the pages.
  CostCenterPage ListPage(const std::string& from, const std::string& to, int64_t page, int64_t perPage,
                          const Betriebsbereich& bereich = {}) const;
  // All active cost centres by number, with the figures of from..to.
  std::vector<CostCenter> List(const std::string& from, const std::string& to,
                               const Betriebsbereich& bereich = {}) const;
  // The statement List runs, with its arguments (for the benchmark's query
  // plans).
  std::pair<std::string, db::Params> ListenAnweisung(const std::string& from, const std::string& to,
                                                     const Betriebsbereich& bereich = {}) const;
  // The active cost centres with an annual budget whose use is at least
  // their warning share, highest use first, at most `limit`.
  std::vector<CostCenter> BudgetWarnings(const std::string& from, const std::string& to, size_t limit,
                                         const Betriebsbereich& bereich = {}) const;
  // One cost centre, active or not; db::NoRows when missing.
  CostCenter Get(int64_t id, const std::string& from, const std::string& to, const Betriebsbereich& bereich = {}) const;
  // Highest all-digit number + 1, zero-padded to the longest such number,
  // at least three digits; "100" without one.
  std::string NextNumber() const;
  int64_t Create(const std::string& number, const std::string& name, int64_t parentID, int64_t warningPct,
                 double budget) const;
  void Update(int64_t id, const std::string& name, int64_t parentID, int64_t warningPct, bool active,
              double budget) const;
  // Active cost centres without parent, by number, without `ohne`.
  std::vector<CostCenter> TopLevel(int64_t ohne) const;

  db::DB DB;
};

// The number of the cost centre; none when there is no such cost centre.
std::optional<std::string> KostenstellenNummer(const db::DB& db, int64_t costCenterID);

// One booking of a cost centre as its export lists it.
struct KostenstellenBuchung {
  std::string Datum;  // YYYY-MM-DD
  std::string BookingNumber, Description, DebitNumber, CreditNumber;
  double Amount = 0;
  std::string SourceType;
  std::string DebitType, CreditType;  // account types of the two sides
};
// What a booking is to its cost centre, from the types of its accounts:
// "Ausgabe", "Einnahme" or "Umbuchung".
std::string KostenstellenArt(const std::string& debitType, const std::string& creditType);
// The cost centre's bookings dated von..bis (inclusive) that are not
// cancelled, within the businesses of the reader, by date and id; more than
// kKostenstelleHoechstens are refused (ErrorKind::Invalid), never cut off.
inline constexpr int64_t kKostenstelleHoechstens = 200000;
std::vector<KostenstellenBuchung> BuchungenDerKostenstelle(const db::DB& db, int64_t costCenterID,
                                                           const std::string& von, const std::string& bis,
                                                           const Betriebsbereich& bereich);

// A cost centre as a picker offers it.
struct KostenstelleZurWahl {
  int64_t ID = 0;
  std::string Number, Name;
};
// The cost centres (only the active ones when nurAktive) by number.
std::vector<KostenstelleZurWahl> KostenstellenZurWahl(const db::DB& db, bool nurAktive);

}  // namespace kh::finance

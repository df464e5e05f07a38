#pragma once
// Provisions: formation (expense against the provision account) and
// dissolution (provision account against income), each booked together with
// its row in one transaction. A provision belongs to the business it was
// formed in, and its bookings to that business too; one without a business
// belongs to the whole installation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

struct Provision {
  int64_t ID = 0;
  std::string Label;
  std::optional<std::string> ProvisionType;
  double Amount = 0;
  std::string FormedDate, Status;
  std::optional<int64_t> AccountID;
  std::optional<std::string> AccountNumber, AccountName;
  std::optional<int64_t> ExpenseAccountID, BookingID;
  std::optional<std::string> FormBookingNumber, DissolveDate;
  std::optional<int64_t> DissolveBookingID;
  std::optional<std::string> DissolveBookingNum, Note;
  std::optional<int64_t> BetriebID;
};

struct ProvisionListe {
  std::vector<Provision> Zeilen;
  double OffenSumme = 0;
};

class ProvisionRepository {
 public:
  explicit ProvisionRepository(db::DB db) : DB(std::move(db)) {}
  // The provisions of the given businesses (as their declaration lets a
  // user restricted to them see them; nullopt: every provision); the open
  // total is theirs too.
  ProvisionListe List(const std::string& suche, const std::string& status,
                      const std::optional<std::vector<int64_t>>& betriebe = std::nullopt) const;
  Provision Get(int64_t id) const;
  // (id, booked). A refusal of the ledger stores nothing. betriebID 0: a
  // provision of the installation.
  std::pair<int64_t, bool> Create(const std::string& label, const std::string& typ, double amount,
                                  const std::string& datum, const std::string& note, bool buchen,
                                  int64_t expenseAccountID, int64_t userID, int64_t betriebID = 0) const;
  // A booked formation keeps its amount and date.
  void Update(int64_t id, const std::string& label, const std::string& typ, double amount, const std::string& datum,
              const std::string& note) const;
  // Booked: refused when the income account is missing.
  bool Dissolve(int64_t id, const std::string& datum, bool buchen, int64_t userID) const;
  void Delete(int64_t id) const;
  db::DB DB;
};

}  // namespace kh::finance

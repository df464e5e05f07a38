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

PerDiemErgebnis BookPerDiems(const db::DB& db, int64_t betriebID, int64_t userID, const std::vector<int64_t>& ids,
                             int64_t ownerCounterID, const std::string& datum, int64_t employeeCounterID);

}  // namespace kh::finance

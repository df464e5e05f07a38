#pragma once
// The active bank accounts by name and type.
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::finance {

// Name and account type ("paypal", ...) of the active bank accounts in
// the order of creation, for the procedure documentation.
struct AktivesBankkonto {
  std::string Name, AccountType;
};
std::vector<AktivesBankkonto> AktiveBankkonten(const db::DB& db);

}  // namespace kh::finance

#pragma once
// Ledger figures the posting tests compare with their hand calculations.
#include <cstdint>

#include "db/db.h"

namespace kh::testutil {

// Debit minus credit of a ledger account over every booking not cancelled.
double kontoSaldo(const db::DB& db, int64_t konto);

}  // namespace kh::testutil

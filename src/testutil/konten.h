#pragma once
// Ledger figures the posting tests compare with their hand calculations.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::testutil {

// Debit minus credit of a ledger account over every booking not cancelled.
double kontoSaldo(const db::DB& db, int64_t konto);
// Debit minus credit, in cents, of the accounts whose ids the SQL selects,
// over the business's bookings not cancelled dated von to bis.
int64_t kontenSaldoCent(const db::DB& db, int64_t betrieb, const std::string& von, const std::string& bis,
                        const std::string& kontenSQL);

}  // namespace kh::testutil

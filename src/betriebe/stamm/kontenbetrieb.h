#pragma once
// Which business a set of chart accounts belongs to, for a booking form
// that preselects the business of the accounts chosen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::betriebe {

// The one business an account is assigned to; else the first business
// that uses one of the accounts as its revenue, receivable, payable, input
// or output VAT or expense account, as a VAT account or as the account of a
// payment method; 0 for none. A failing step is logged and the next one
// asked.
int64_t BetriebDerKonten(const db::DB& db, const std::vector<int64_t>& konten);
// The business's name; none for an unknown business or one without a name.
std::optional<std::string> BetriebsnameZu(const db::DB& db, int64_t betriebID);

}  // namespace kh::betriebe

#pragma once
// The kept totals of the live postings (`booking_totals`) per business,
// month, account pair and cost centre, which triggers keep in step with
// every write of a posting: the check against the postings and the rebuild
// from them, and the test whether a period can be read from them.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "db/db.h"

namespace kh::finance {

// The first and last month ("YYYY-MM") of a period from the first day of a
// month to the last day of a month (dates "YYYY-MM-DD"); nothing for any
// other period, which the totals cannot answer.
std::optional<std::pair<std::string, std::string>> GanzeMonate(const std::string& von, const std::string& bis);

// The month ("YYYY-MM") of a date that is the first day of a month.
std::optional<std::string> MonatsAnfang(const std::string& datum);

// The number of totals rows (by business, month, accounts and cost centre)
// whose amount or count differs from what the live postings give; 0 when
// the totals are right.
int64_t BuchungssummenAbweichungen(const db::DB& db);

// Sets the totals anew from the postings, in one transaction; for a
// database whose triggers were missing for a while.
void BuchungssummenNeuAufbauen(const db::DB& db);

// The name prefix of the triggers that keep the totals.
inline constexpr const char* kBuchungssummenTrigger = "kh_buchungssummen_";

}  // namespace kh::finance

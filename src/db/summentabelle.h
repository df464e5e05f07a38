#pragma once
// Tables of kept sums that triggers hold in step with the rows they sum
// (the postings' `booking_totals`, the documents' `document_totals`): the
// check against what the rows give and the rebuild from them, alike for
// every such table.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::db {

// An amount column as whole cents, in the engine's SQL.
std::string centSQL(const DB& db, const std::string& spalte);

// The number of keys whose values in `tabelle` differ from what `quelle`
// gives: a SELECT of the key columns and then the value columns, under
// those names and in that order. 0 when the kept sums are right.
int64_t summenAbweichungen(const DB& db, const std::string& tabelle, const std::vector<std::string>& schluessel,
                           const std::vector<std::string>& werte, const std::string& quelle);

// Sets `tabelle` anew from `quelle` (as above), in one transaction.
void summenNeuAufbauen(const DB& db, const std::string& tabelle, const std::vector<std::string>& schluessel,
                       const std::vector<std::string>& werte, const std::string& quelle);

}  // namespace kh::db

#pragma once
// The years a date column holds, found with one index seek per year
// instead of reading every row.
#include <cstdint>
#include <set>
#include <string>

#include "db/db.h"

namespace kh::db {

// Adds the years of the column's values (text or date, year first) to
// `jahre`, restricted to a business when betriebID > 0 (the table then has
// `betrieb_id`). Table and column are fixed names of the caller. Stops at a
// value that does not start with a year.
void JahreDerDatumsspalte(const DB& db, const std::string& tabelle, const std::string& spalte, std::set<int>& jahre,
                          int64_t betriebID = 0);

}  // namespace kh::db

#pragma once
// The date texts of a value read from the database.
#include <string>

#include "db/db.h"

namespace kh::db {

// The date ("YYYY-MM-DD") and the date with time to the minute of a value
// read as text or bytes (drivers hand DATE and DATETIME columns over either
// way); "" for any other value.
std::string normalizeAnyDate(const Value& v);
std::string normalizeAnyDateTime(const Value& v);

}  // namespace kh::db

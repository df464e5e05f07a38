#pragma once
// The last successful backup and the count of encrypted ones.
#include <cstdint>
#include <string>

#include "db/db.h"

namespace kh::backup {

// When the last successful backup was written ("" when none) and how many
// successful ones were encrypted.
std::string LetzteErfolgreicheSicherung(const db::DB& db);
int64_t VerschluesselteSicherungen(const db::DB& db);

}  // namespace kh::backup

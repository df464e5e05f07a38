#pragma once
// The version the database engine reports, for the system information page.
#include <string>

#include "db/db.h"

namespace kh::db {

// "3.46.1" for SQLite, the server's VERSION() for MariaDB; empty when the
// engine reports none.
std::string ServerVersion(const DB& db);

}  // namespace kh::db

#pragma once
// Engine connections (internal to the db package).
#include <memory>
#include <string>

#include "db/db.h"

namespace kh::db {

// Opens one SQLite connection. create: make the file when missing.
// busyTimeoutMs < 0: no busy timeout.
std::unique_ptr<Conn> sqliteConnect(const std::string& path, bool create, int busyTimeoutMs);

std::unique_ptr<Conn> mariadbConnect(const MariaDBSettings& s);

}  // namespace kh::db

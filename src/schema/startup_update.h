#pragma once
// Schema updates at start-up: the built-in updates that are still open are
// applied before the server starts, after a safety copy of an SQLite file.
#include <chrono>
#include <string>

#include "db/db.h"
#include "schema/migration.h"

namespace kh::config {
struct Config;
}

namespace kh::schema {

// Applies the open updates of the source. Throws kh::Error when the start
// must end (updates open with auto_migrate off, safety copy failed, an
// update failed); logs its report with the "[SCHEMA] " prefix.
void offeneAktualisierungenEinspielen(db::DB& db, const config::Config& cfg, const MigrationSource& source);

// Writes a compacted copy of the SQLite database into the backups folder
// (or beside the database file) and returns its path.
std::string sqliteSicherung(db::DB& db, const config::Config& cfg);
// The same with the time of the copy given (its name carries the time).
std::string sqliteSicherung(db::DB& db, const config::Config& cfg, std::chrono::system_clock::time_point now);

}  // namespace kh::schema

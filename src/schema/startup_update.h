#pragma once
// Schema updates at start-up: the built-in updates that are still open are
// applied before the server starts, after a safety copy of an SQLite file.
#include <chrono>
#include <string>
#include <vector>

#include "db/db.h"
#include "schema/migrate.h"
#include "schema/migration.h"

namespace kh::config {
struct Config;
}

namespace kh::schema {

// Applies the open updates of the source. Throws kh::Error when the start
// must end (updates open with auto_migrate off, safety copy failed, an
// update failed); logs its report with the "[SCHEMA] " prefix.
void offeneAktualisierungenEinspielen(db::DB& db, const config::Config& cfg, const MigrationSource& source);
// The message of an update that stopped (e, its cause err): which of the
// updates `offen` stand, the one that stopped and why (a full disk named
// with its place), what `weiter` ("der nächste Start", "-migrate") does,
// and the safety copy `kopie` (empty: none); for the start and -migrate.
std::string AbbruchMeldung(const db::DB& db, const std::string& sqlitePfad, const MigrationError& e,
                           const std::exception_ptr& err, const std::vector<std::string>& offen,
                           const std::string& kopie, const std::string& weiter);

// The names of the install script's triggers, in its order.
std::vector<std::string> TriggerDesInstallskripts(const db::Dialect& dialect);
// The triggers of the install script that the database lacks (after a dump
// without them was loaded, say): they keep booked records unchanged, so
// their absence is no matter of style.
std::vector<std::string> FehlendeTrigger(const db::DB& db);
// Creates every trigger of the install script that the database lacks and
// logs each with the "[SCHEMA] " prefix; returns their names. Throws
// kh::Error naming the trigger that could not be created.
std::vector<std::string> FehlendeTriggerWiederherstellen(db::DB& db);

// Writes a compacted copy of the SQLite database into the backups folder
// (or beside the database file) and returns its path.
std::string sqliteSicherung(db::DB& db, const config::Config& cfg);
// The same with the time of the copy given (its name carries the time).
std::string sqliteSicherung(db::DB& db, const config::Config& cfg, std::chrono::system_clock::time_point now);

}  // namespace kh::schema

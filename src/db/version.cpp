/*
 * Asks the engine for its version in its own dialect; NULL becomes "".
 */
#include "db/version.h"

namespace kh::db {

std::string ServerVersion(const DB& db) {
  auto row = db.queryRow(db.dialect() == kSQLite ? "SELECT sqlite_version()" : "SELECT VERSION()");
  return row.opt<std::string>(0).value_or("");
}

}  // namespace kh::db

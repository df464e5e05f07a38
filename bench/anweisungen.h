#pragma once
// Statements the MariaDB server ran so far (the server of a benchmark
// serves nobody else); SQLite has no such counter: -1.
#include <cstdlib>

#include "db/db.h"

inline long anweisungen(const kh::db::DB& db) {
  if (db.dialect() != kh::db::kMariaDB) return -1;
  return std::atol(db.queryRow("SHOW GLOBAL STATUS LIKE 'Questions'").at(1).asString().c_str());
}

#pragma once
// The anchor side of the SQLite benchmarks: prepared statements on a
// connection set up like the system's own (WAL, foreign keys, synchronous
// FULL), without any of the system's layers.
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

struct Roh {
  sqlite3* h = nullptr;
  std::vector<sqlite3_stmt*> s;
  explicit Roh(const std::string& datei, const std::vector<const char*>& sqls) {
    if (sqlite3_open(datei.c_str(), &h) != SQLITE_OK) throw std::runtime_error("open");
    sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL", nullptr, nullptr,
                 nullptr);
    for (const char* q : sqls) {
      sqlite3_stmt* x = nullptr;
      if (sqlite3_prepare_v2(h, q, -1, &x, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(h));
      s.push_back(x);
    }
  }
  ~Roh() {
    for (auto* x : s) sqlite3_finalize(x);
    sqlite3_close(h);
  }
  int step(sqlite3_stmt* x) {
    if (sqlite3_step(x) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
    const int n = sqlite3_changes(h);
    sqlite3_reset(x);
    return n;
  }
};

#include "testutil/datenbank.h"

#include <unistd.h>

#include <atomic>

namespace kh::testutil {

int64_t zahl(const db::DB& db, const std::string& sql, const db::Params& p) {
  return db.queryRow(sql, p).get<int64_t>(0);
}

int64_t zeilen(const db::DB& db, const std::string& tabelle) {
  return zahl(db, "SELECT COUNT(*) FROM `" + tabelle + "`");
}

SQLiteScratch::SQLiteScratch(const std::string& file) : db(db::OpenSQLiteScratch(dir.file(file))) {}

MariaScratch::MariaScratch(const MariaDBServer& srv, std::string_view prefix, std::string_view options) : srv_(srv) {
  static std::atomic<int> counter{0};
  name_ = std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string sql = "CREATE DATABASE `" + name_ + "`";
  if (!options.empty()) sql += " " + std::string(options);
  db::DB server = admin();
  server.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  server.exec(sql);
  server.close();
  db = open();
}

MariaScratch::~MariaScratch() {
  try {
    db.close();
    admin().exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  } catch (...) {
    // A database left behind goes with the test server's data folder.
  }
}

db::DB MariaScratch::open() const { return db::openMariaDB(srv_.host, srv_.port, name_, srv_.user, srv_.password, ""); }

db::DB MariaScratch::admin() const { return db::openMariaDB(srv_.host, srv_.port, "", srv_.user, srv_.password, ""); }

}  // namespace kh::testutil

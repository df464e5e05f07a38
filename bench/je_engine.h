#pragma once
// The data of a benchmark on each engine (argument 0 SQLite, 1 MariaDB),
// made and filled at the first ask and kept for the whole run. The MariaDB
// one is tried once; without a test server (KH_TEST_MARIADB) its
// benchmarks skip.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "db/db.h"
#include "fuellsql.h"
#include "testutil/testutil.h"

// A database with a scratch folder of its own, removed with it.
struct BenchBank {
  std::filesystem::path dir;
  kh::db::DB db;
  BenchBank() = default;
  BenchBank(const BenchBank&) = delete;
  BenchBank& operator=(const BenchBank&) = delete;
  ~BenchBank() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The folder <temp>/<name>_<pid>, made here.
  void ordner(const std::string& name) {
    dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  // A scratch SQLite file of that name in the folder.
  void aufSQLite(const std::string& name, const std::string& datei) {
    ordner(name);
    db = kh::db::OpenSQLiteScratch((dir / datei).string());
  }
};

template <class T>
class JeEngine {
 public:
  using SQLiteMachen = std::function<std::unique_ptr<T>()>;
  using MariaDBMachen = std::function<std::unique_ptr<T>(const kh::testutil::MariaDBServer&)>;

  JeEngine(SQLiteMachen sqlite, MariaDBMachen mariadb) : sqlite_(std::move(sqlite)), mariadb_(std::move(mariadb)) {}

  // The data of the benchmark's engine; nullptr, with the benchmark
  // skipped, when there is no MariaDB test server.
  T* operator()(benchmark::State& st) {
    if (st.range(0) == 0) {
      if (!sq_) sq_ = sqlite_();
      return sq_.get();
    }
    if (!maVersucht_) {
      maVersucht_ = true;
      srv_ = kh::testutil::mariadbServer();
      if (srv_) ma_ = mariadb_(*srv_);
    }
    if (!ma_) st.SkipWithError("kein MariaDB-Testserver (KH_TEST_MARIADB)");
    return ma_.get();
  }

 private:
  SQLiteMachen sqlite_;
  MariaDBMachen mariadb_;
  // The server before the data, so that it is still there when a scratch
  // database is dropped at exit.
  std::optional<kh::testutil::MariaDBServer> srv_;
  std::unique_ptr<T> sq_, ma_;
  bool maVersucht_ = false;
};

// The common case: a BenchBank-like T filled by fuellen, on SQLite in the
// file <datei> of the folder <name>_<pid>, on MariaDB in the database
// <name> made afresh.
template <class T>
JeEngine<T> jeEngine(const std::string& name, const std::string& datei, std::function<void(T&)> fuellen) {
  return JeEngine<T>(
      [=] {
        auto k = std::make_unique<T>();
        k->aufSQLite(name, datei);
        fuellen(*k);
        return k;
      },
      [=](const kh::testutil::MariaDBServer& srv) {
        auto k = std::make_unique<T>();
        k->db = mariaBank(srv, name);
        fuellen(*k);
        return k;
      });
}

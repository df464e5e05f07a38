#pragma once
// For tests: one SQLite database installed from the install script per test
// binary, to be copied for each test (installing the schema is the slow part)
// through db::DB::backupSQLite, never as a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh::pruefung {

inline std::filesystem::path installierteVorlage() {
  static const std::filesystem::path pfad = [] {
    auto p = testutil::prozessOrdner("pruefung") / "vorlage.db";
    db::DB d = db::OpenSQLiteScratch(p.string());
    Install(d);
    d.close();
    return p;
  }();
  return pfad;
}

// A template like installierteVorlage with what a test binary adds for every
// test (tables that later parts of the system bring, number ranges), one per
// name.
inline std::filesystem::path vorlageMit(const std::string& name, const std::function<void(const db::DB&)>& dazu) {
  static std::map<std::string, std::filesystem::path> vorlagen;
  auto it = vorlagen.find(name);
  if (it != vorlagen.end()) return it->second;
  auto p = testutil::prozessOrdner("pruefung") / (name + ".db");
  db::DB d = db::OpenSQLiteScratch(p.string());
  d.exec("PRAGMA synchronous = OFF");
  Install(d);
  dazu(d);
  d.close();
  return vorlagen[name] = p;
}

// One MariaDB database installed per test binary and name, handed out with
// the given tables emptied (children first, foreign-key checks off; TRUNCATE
// where deleting would meet the triggers that keep booked records), so that
// the install runs once and not for every test. It is dropped when the test
// binary ends.
inline db::DB geleerteMariaDB(const testutil::MariaDBServer& srv, const std::string& name,
                              const std::vector<std::string>& tabellen, bool truncate = false) {
  struct Ablage : ::testing::Environment {
    std::map<std::string, std::unique_ptr<testutil::MariaScratch>> db;
    void TearDown() override { db.clear(); }
  };
  static Ablage* ablage = static_cast<Ablage*>(::testing::AddGlobalTestEnvironment(new Ablage));
  auto& m = ablage->db[name];
  if (!m) {
    m = std::make_unique<testutil::MariaScratch>(srv, name, testutil::kUtf8mb4Unicode);
    Install(m->db);
  }
  auto s = m->db.conn();
  s.exec("SET FOREIGN_KEY_CHECKS = 0");
  for (const auto& t : tabellen) s.exec((truncate ? "TRUNCATE TABLE `" : "DELETE FROM `") + t + "`");
  s.exec("SET FOREIGN_KEY_CHECKS = 1");
  return m->db;
}

}  // namespace kh::pruefung

#pragma once
// Test databases of the personnel package on both engines: a fresh SQLite
// copy per test, or one MariaDB database per test binary emptied before
// every test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "db/db.h"
#include "personal/personal.h"
#include "testutil/testutil.h"

namespace kh::personal::testing {

class DialektTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool maria() const { return GetParam() == "mariadb"; }

  db::DB db;
  std::unique_ptr<Repository> repo;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

std::string fehlerVon(const std::function<void()>& fn);
int64_t betrieb(const db::DB& db, const std::string& name, const std::string& land = "");
int64_t mitarbeiter(const Repository& repo, const std::string& name, int64_t betriebID = 0, double wochenstunden = 40);
int64_t projekt(const db::DB& db, const std::string& name, int64_t betriebID = 0, const std::string& land = "");
// A project time entry of an employee.
int64_t zeit(const db::DB& db, int64_t projektID, int64_t employeeID, const std::string& datum,
             const std::string& beginn, const std::string& ende, double stunden, int pause = 0);
// A closed payroll month of a business.
void abschluss(const db::DB& db, int64_t betriebID, const std::string& monat, const std::string& status = "active");
// A local wall-clock time of the business zone as an instant.
uhr::Zeitpunkt lokal(const std::string& text);

}  // namespace kh::personal::testing

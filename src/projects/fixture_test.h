#pragma once
// Test databases of the projects: a fresh SQLite copy per test, or one
// MariaDB database per test binary that is emptied before every test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "db/db.h"
#include "projects/projects.h"
#include "testutil/testutil.h"

namespace kh::projects::testing {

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

// Message of the exception fn throws; empty when it throws none.
std::string fehlerVon(const std::function<void()>& fn);

int64_t betrieb(const db::DB& db, const std::string& name);
int64_t kunde(const db::DB& db, const std::string& firma, const std::string& vor = "", const std::string& nach = "");
int64_t beleg(const db::DB& db, int64_t betriebID, const std::string& typ, const std::string& nummer, double netto = 0,
              bool gesperrt = false, int64_t projekt = 0);
int64_t projekt(const Repository& repo, const std::string& name, int64_t betriebID = 0, int64_t kundeID = 0,
                double budget = 0);
// A plain entry: type, quantity, unit price, unit cost.
int64_t eintrag(const Repository& repo, int64_t projektID, const std::string& typ, double menge, double preis,
                double kosten = 0, bool abrechenbar = true, const std::string& einheit = "HUR");

}  // namespace kh::projects::testing

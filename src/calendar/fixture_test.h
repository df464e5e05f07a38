#pragma once
// Test databases of the calendar: a fresh SQLite copy per test, or one
// MariaDB database per test binary that is emptied before every test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calendar/calendar.h"
#include "testutil/testutil.h"

namespace kh::calendar::testing {

class KalenderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;
  bool maria() const { return GetParam() == "mariadb"; }

  // A project with a default rate (0: none) and its billing mode.
  int64_t projekt(const std::string& nr, double stundensatz = 0, const std::string& modus = "time_material",
                  int64_t kunde = 0);
  int64_t mitarbeiter(const std::string& name, double kostensatz = 0);
  int64_t kunde(const std::string& name);
  // A timed appointment on one day.
  AppointmentInput termin(const std::string& datum, const std::string& von, const std::string& bis,
                          int64_t projekt = 0, const std::string& status = "done") const;
  int64_t zahl(const std::string& sql, const db::Params& p = {}) const;

  db::DB db;
  std::unique_ptr<Repository> repo;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

}  // namespace kh::calendar::testing

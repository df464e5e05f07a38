#pragma once
// Test databases of the address book: a fresh SQLite file per test, or one
// MariaDB database per test binary that is emptied before every test.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "contacts/repository.h"
#include "db/db.h"
#include "testutil/testutil.h"

namespace kh::contacts::testing {

// Parameterised over the dialect ("sqlite", "mariadb").
class DialektTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;

  db::DB db;
  std::unique_ptr<Repository> repo;

 private:
  std::unique_ptr<testutil::TempDir> dir_;
};

// Message of the exception fn throws; empty when it throws none.
std::string fehlerVon(const std::function<void()>& fn);

// Fixtures.
int64_t betrieb(const db::DB& db, const std::string& name);
int64_t firma(const Repository& repo, const std::string& company, const std::string& number = "");
int64_t person(const Repository& repo, const std::string& first, const std::string& last,
               const std::string& number = "");
struct Rechnung {
  int64_t betrieb = 0;
  int64_t kontakt = 0;
  std::string nummer;
  std::string datum = "2026-01-15";
  double brutto = 0;
  std::string status = "new";
  std::string waehrung = "EUR";
  std::optional<double> kurs;
  double bezahlt = 0;
};
int64_t rechnung(const db::DB& db, const Rechnung& r);
// An article with its one variant; returns the variant id.
int64_t variante(const db::DB& db, const std::string& sku, const std::string& name, int64_t* productID = nullptr);
int64_t lager(const db::DB& db, const std::string& code, std::optional<int64_t> betriebID);
int64_t wareneingang(const db::DB& db, int64_t variantID, int64_t kontakt, double menge, double preis,
                     const std::string& datum, int64_t lagerID = 1);

}  // namespace kh::contacts::testing

/*
 * Runs SyncCustomerRates against SQLite and MariaDB. The tests put rates into the tables by SQL,
 * run the comparison and read the outcome back through the repository or by counting rows. Between
 * them they cover linking, merging, ordering, seeding from the business's rates and parallel runs.
 */
#include <gtest/gtest.h>

#include <thread>

#include "projects/fixture_test.h"
#include "projects/projects.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

// The helpers write straight to the tables, which lets a test set up states such as two project
// rows for one customer rate.
class Abgleich : public DialektTest {
 protected:
  // By default a rate runs from 2020 with no end, so it is valid on the day of the test unless a
  // test says otherwise.
  int64_t kundensatz(int64_t k, const std::string& name, double satz, int sort = 0, bool standard = false,
                     const std::string& von = "2020-01-01", const db::Value& bis = db::Value()) {
    return db
        .exec("INSERT INTO `customer_hourly_rates` (`customer_id`, `name`, `hourly_rate`, `sort_order`, `is_default`, "
              "`valid_from`, `valid_to`) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {k, name, satz, sort, standard ? 1 : 0, von, bis})
        .lastInsertId;
  }
  // Without quelle the link stays NULL, which makes the row one of the project's own.
  int64_t projektsatz(int64_t p, const std::string& name, double satz, db::Value quelle = db::Value()) {
    return db
        .exec("INSERT INTO `erp_project_rates` (`project_id`, `source_customer_rate_id`, `name`, `hourly_rate`) "
              "VALUES (?, ?, ?, ?)",
              {p, quelle, name, satz})
        .lastInsertId;
  }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, Abgleich, ::testing::Values("sqlite", "mariadb"));

TEST_P(Abgleich, EigeneSaetzeWerdenVerknuepftUndAktualisiert) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k), q = projekt(*repo, "Dach", 0, k);
  int64_t meister = kundensatz(k, "Meisterstunde", 75, 0, true);
  // Not valid yet, so it must not show up in either project.
  kundensatz(k, "Zukunft", 99, 0, false, "2099-01-01");
  int64_t eigen = projektsatz(p, "Meisterstunde", 70);
  int64_t aus = projektsatz(q, "Meisterstunde", 70);
  // Switched off, so the row in q gets its link but keeps 70, while the one in p goes up to 75.
  repo->ToggleRate(aus);
  repo->SyncCustomerRates(p);
  repo->SyncCustomerRates(q);
  auto r = repo->ListRates(p);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ID, eigen);
  EXPECT_EQ(r[0].SourceCustomerRateID.value_or(0), meister);
  EXPECT_DOUBLE_EQ(r[0].HourlyRate, 75);
  auto d = repo->ListRates(q);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].SourceCustomerRateID.value_or(0), meister);
  EXPECT_DOUBLE_EQ(d[0].HourlyRate, 70);

  // a second run writes nothing new
  repo->SyncCustomerRates(p);
  EXPECT_EQ(repo->ListRates(p).size(), 1u);
  // An id of 0 returns before the database is asked.
  EXPECT_EQ(fehlerVon([&] { repo->SyncCustomerRates(0); }), "");
  // No customer is found for an unknown id, so the early exit is not taken and the locked read
  // throws.
  EXPECT_THROW(repo->SyncCustomerRates(q + 100), db::NoRows);
}

TEST_P(Abgleich, DoppelteZeilenWerdenZusammengefuehrt) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k);
  int64_t s = kundensatz(k, "Geselle", 52);
  // Both rows link to the same rate and share rank 0, so the lower id decides and a survives.
  int64_t a = projektsatz(p, "Geselle", 52, s), b = projektsatz(p, "Geselle", 52, s);
  // The default and the entry below both point at b, the row that will be deleted; both have to
  // end up at a.
  db.exec("UPDATE `erp_projects` SET `default_rate_id` = ? WHERE `id` = ?", {b, p});
  EntryInput in;
  in.EntryType = "time";
  in.EntryDate = "2026-03-01";
  in.Title = "Arbeit";
  in.RateID = b;
  int64_t e = repo->CreateEntry(p, 0, in);
  repo->SyncCustomerRates(p);
  auto r = repo->ListRates(p);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ID, a);
  EXPECT_EQ(repo->Get(p).DefaultRateID.value_or(0), a);
  EXPECT_EQ(repo->GetEntry(e).RateID.value_or(0), a);
}

TEST_P(Abgleich, NeueSaetzeMitReihenfolgeUndStandard) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k);
  kundensatz(k, "A", 10, 0, true);
  kundensatz(k, "B", 20, 0);
  kundensatz(k, "C", 30, 0);
  kundensatz(k, "D", 40, 5);
  // Shares its name with a valid rate. Were it not filtered out by date, it could show up as a
  // fifth row or as the price of "B".
  kundensatz(k, "B", 25, 0, false, "2019-01-01", "2019-12-31");  // expired
  repo->SyncCustomerRates(p);
  auto r = repo->ListRates(p);
  ASSERT_EQ(r.size(), 4u);
  std::map<std::string, int64_t> sort;
  for (const auto& x : r) sort[x.Name] = x.SortOrder;
  // B and C have sort order 0 and take their list positions 1 and 2; D keeps its own 5 instead of
  // position 3.
  EXPECT_EQ(sort, (std::map<std::string, int64_t>{{"A", 0}, {"B", 1}, {"C", 2}, {"D", 5}}));
  // The project had no default rate, so the customer's marked one became it on insert.
  EXPECT_TRUE(r[0].IsDefault);
  EXPECT_EQ(r[0].Name, "A");
}

TEST_P(Abgleich, OhneKundensaetzeAusBetriebsvorgaben) {
  int64_t b = betrieb(db, "Bau");
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", b, k);
  // Ended in 2021: the customer has a rate but none valid today, which is what leads on to the
  // business's rates.
  kundensatz(k, "Alt", 50, 0, false, "2020-01-01", "2021-01-01");
  db.exec("INSERT INTO `betrieb_hourly_rates` (`betrieb_id`, `name`, `hourly_rate`, `is_default`, `sort_order`) "
          "VALUES (?, 'Helfer', 40, 0, 1), (?, 'Meister', 80, 1, 2)",
          {b, b});
  repo->SyncCustomerRates(p);
  auto r = repo->ListRates(p);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Name, "Meister");  // default rows first
  EXPECT_EQ(r[0].SortOrder, 0);
  // A business rate's id must not be stored as if it were a customer rate's.
  EXPECT_FALSE(r[0].SourceCustomerRateID);
  EXPECT_TRUE(r[0].IsDefault);
  EXPECT_EQ(r[1].SortOrder, 1);
  // a project with rates is not seeded again
  repo->DeleteRate(r[1].ID);
  repo->SyncCustomerRates(p);
  EXPECT_EQ(repo->ListRates(p).size(), 1u);
}

// Concurrent runs for one project: one row per customer rate.
TEST_P(Abgleich, GleichzeitigeLaeufe) {
  int64_t k = kunde(db, "Berg GmbH");
  int64_t p = projekt(*repo, "Bad", 0, k);
  for (int i = 0; i < 5; ++i) kundensatz(k, "Satz" + std::to_string(i), 50 + i);
  std::vector<std::thread> t;
  std::vector<std::string> fehler(8);
  // Each thread writes to its own element, so the vector needs no lock. The exception is turned
  // into text inside the thread, because one that leaves a thread's function ends the whole
  // process.
  for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { fehler[i] = fehlerVon([&] { repo->SyncCustomerRates(p); }); });
  for (auto& x : t) x.join();
  for (const auto& f : fehler) EXPECT_EQ(f, "");
  EXPECT_EQ(testutil::zeilen(db, "erp_project_rates"), 5);
  // Five rows with five different sources: no rate was added twice and none is missing.
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT `source_customer_rate_id`) FROM `erp_project_rates`"), 5);
}

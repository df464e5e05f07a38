// Saves of one appointment from eight threads of the test and four of a
// second process (this binary started again) on one MariaDB database: the
// row lock in the database orders them, so one set of assignments and the
// entries of that set remain.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "calendar/fixture_test.h"
#include "testutil/datenbank.h"
#include "testutil/zweitprozess.h"

using namespace kh;

namespace {

// Both processes save this same input, so concurrent saves differ only in their employee lists.
calendar::AppointmentInput einsatz(int64_t projekt) {
  calendar::AppointmentInput in;
  in.Title = "Einsatz";
  in.Date = "2026-03-09";
  in.TimeFrom = "07:00";
  in.TimeTo = "09:00";
  in.ProjectID = projekt;
  in.Status = "done";
  in.HasTravel = true;
  return in;
}

}  // namespace

// The second process; skipped in an ordinary run.
TEST(TerminZweitprozess, Kind) {
  if (!testutil::alsZweitprozess("KH_TERMIN_ZWEIT")) GTEST_SKIP() << "nur als zweiter Prozess";
  testutil::zweitprozessAusfuehren("KH_TERMIN_ZWEIT", [](db::DB& db) {
    const calendar::Repository repo(db);
    // The parent test hands both ids over as environment entries; the names here must match the
    // ones it passes.
    const int64_t id = std::atoll(std::getenv("KH_TERMIN_ZWEIT_ID"));
    const int64_t projekt = std::atoll(std::getenv("KH_TERMIN_ZWEIT_PROJEKT"));
    std::vector<std::thread> t;
    for (int i = 0; i < 4; ++i)
      t.emplace_back([&, i] {
        // The pairs run from {10, 20} to {13, 23}. They share no id with the parent's pairs, {30,
        // 2} to {37, 9}, so assignments mixed from two saves can't pass for one set.
        repo.Speichern(id, einsatz(projekt), std::vector<int64_t>{int64_t(10 + i), int64_t(20 + i)},
                       std::vector<int64_t>{}, 1);
      });
    // The threads hold repo, id and projekt by reference, so they must end before this lambda
    // returns.
    for (auto& x : t) x.join();
  });
}

namespace kh::calendar::testing {
namespace {

using Zweitprozess = KalenderTest;

TEST_P(Zweitprozess, SpeicherungenEinesTerminsAusZweiProzessen) {
  const int64_t p = projekt("PZ", 60);
  // Ids 1 to 40 cover every employee the saves name, the highest being 37.
  for (int i = 0; i < 40; ++i)
    db.exec("INSERT INTO `employees` (`id`, `name`, `cost_rate`) VALUES (?, ?, 20)",
            {int64_t(i + 1), "M" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1)});
  // Id 0 creates the appointment; all later saves target the id returned here. Employee 1 is in
  // none of their pairs.
  const int64_t id = repo->Speichern(0, einsatz(p), std::vector<int64_t>{1}, std::vector<int64_t>{}, 1).ID;
  testutil::Zweitprozess kind("TerminZweitprozess.Kind", "KH_TERMIN_ZWEIT", db,
                             {"KH_TERMIN_ZWEIT_ID=" + std::to_string(id), "KH_TERMIN_ZWEIT_PROJEKT=" + std::to_string(p)});
  kind.los();
  std::vector<std::thread> t;
  // Sized before the threads start, so each writes its own slot without a lock.
  std::vector<std::string> fehler(8);
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&, i] {
      // An exception leaving a std::thread would end the whole test program; as text it reaches
      // the check below.
      fehler[i] = testutil::fehlerText([&] {
        repo->Speichern(id, einsatz(p), std::vector<int64_t>{int64_t(30 + i), int64_t(2 + i)}, std::vector<int64_t>{},
                        1);
      });
    });
  for (auto& x : t) x.join();
  const int status = kind.ende();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;
  for (const auto& f : fehler) EXPECT_EQ(f, "");
  const auto zugeordnet = repo->TerminMitarbeiterIDs(id);
  ASSERT_EQ(zugeordnet.size(), 2u);
  std::vector<int64_t> inEintraegen;
  // An entry counts if it or its parent carries the appointment; the LEFT JOIN keeps entries
  // without a parent.
  for (const auto& r : db.query("SELECT e.`employee_id` FROM `erp_project_entries` e LEFT JOIN `erp_project_entries` h "
                                "ON h.`id` = e.`parent_entry_id` WHERE (e.`appointment_id` = ? OR h.`appointment_id` "
                                "= ?) AND e.`is_travel` = 0",
                                {id, id}))
    inEintraegen.push_back(r.get<int64_t>(0));
  // The query has no ORDER BY, and vectors compare position by position.
  std::sort(inEintraegen.begin(), inEintraegen.end());
  EXPECT_EQ(inEintraegen, zugeordnet);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_project_entries` WHERE `is_travel` = 1"), 1);
  // Two work entries plus one travel entry. Without an appointment filter, leftovers of a replaced
  // save would count even if unlinked.
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `erp_project_entries`"), 3);
}

INSTANTIATE_TEST_SUITE_P(Dialekte, Zweitprozess, ::testing::Values("mariadb"));

}  // namespace
}  // namespace kh::calendar::testing

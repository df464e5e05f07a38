// A server killed (SIGKILL) at random moments while it creates change
// orders of projects and saves tasks with links and a file: afterwards
// every offer has its change order and the numbers of a project run
// without a gap, every task has all its links and its file, every file row
// has its whole stored file and every stored file its row.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>

#include "tasks/tasks.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "uploadpath/uploadpath.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::formular;

constexpr int kProjekte = 4, kSchritte = 400;

// The child: change orders and task saves one after the other until it is
// killed; skipped in an ordinary run.
TEST(NachtragAufgabeAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_NACHTRAG_ABSTURZ_DB");
  const char* uploads = std::getenv("KH_NACHTRAG_ABSTURZ_UPLOADS");
  if (!datei || !uploads) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  testbasis::Umgebung k(testbasis::Umgebung::UeberDatei{datei, uploads});
  Browser b(k);
  if (b.anmelden("chef").status != 303) std::_Exit(3);
  const int64_t kunde = testutil::zahl(k.db, "SELECT MIN(`id`) FROM `customers`");
  std::vector<int64_t> projekte;
  for (const auto& r : k.db.query("SELECT `id` FROM `erp_projects` ORDER BY `id`")) projekte.push_back(r.get<int64_t>(0));
  const std::string kennung = std::to_string(::getpid());
  // Every other round begins with a task: the parent kills soon after the
  // first write it sees, and on a busy machine a round that begins with a
  // change order would otherwise never get as far as a task.
  const char* erst = std::getenv("KH_NACHTRAG_ABSTURZ_ERST");
  const int anfang = erst && std::string(erst) == "aufgabe" ? 1 : 0;
  for (int i = anfang; i < kSchritte + anfang; ++i) {
    const int64_t p = projekte[size_t(i) % projekte.size()];
    if (i % 2 == 0) {
      auto r = b.postForm("/projects/" + std::to_string(p) + "/nachtrag", formular({{"title", "Zusatz " + kennung}}));
      if (r.status != 303 || !r.location().starts_with("/betriebe/offers/")) std::_Exit(3);
    } else {
      auto r = b.anfrage("POST", "/tasks/new",
                         testbasis::mehrteiligerKoerper(b.cookies[auth::kCSRFCookie],
                                                        {{"title", "Aufgabe " + kennung + "-" + std::to_string(i)},
                                                         {"links", "project:" + std::to_string(p)},
                                                         {"links", "customer:" + std::to_string(kunde)}},
                                                        {{"dokumente", "notiz.txt", "Aufmaß prüfen " + kennung}}),
                         {{"Content-Type", std::string("multipart/form-data; boundary=") + testbasis::kGrenze}});
      if (r.status != 303 || !r.location().starts_with("/tasks/")) std::_Exit(3);
    }
  }
  std::_Exit(0);
}

TEST(NachtragAufgabeAbsturz, SigkillWaehrendNachtraegenUndAufgaben) {
  testbasis::Umgebung u;
  const int64_t betrieb = u.betrieb("Bau A");
  const int64_t kunde =
      u.db.exec("INSERT INTO `customers` (`customer_number`, `company_name`) VALUES ('K1', 'Berg GmbH')").lastInsertId;
  u.benutzer("chef", R"({"*":true})");
  Browser chef(u);
  ASSERT_EQ(chef.anmelden("chef").status, 303);
  for (int i = 0; i < kProjekte; ++i) {
    auto r = chef.postForm("/projects/new", formular({{"name", "Umbau " + std::to_string(i)},
                                                      {"status", "active"},
                                                      {"betrieb_id", std::to_string(betrieb)},
                                                      {"customer_id", std::to_string(kunde)}}));
    ASSERT_EQ(r.status, 303) << r.body;
  }
  const std::string uploads = u.srv->UploadsDir;
  // progress: offers and tasks written
  auto stand = [&] {
    return testutil::zahl(u.db, "SELECT (SELECT COALESCE(MAX(`id`), 0) FROM `documents`) + (SELECT COALESCE(MAX(`id`), "
                                "0) FROM `tasks`) + (SELECT COALESCE(MAX(`id`), 0) FROM `task_links`)");
  };
  std::mt19937 rng(7777);
  int getoetet = 0;
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen(
        "NachtragAufgabeAbsturz.KindProzess",
        {"KH_NACHTRAG_ABSTURZ_DB=" + u.dir.file("web.db"), "KH_NACHTRAG_ABSTURZ_UPLOADS=" + uploads,
         std::string("KH_NACHTRAG_ABSTURZ_ERST=") + (runde % 2 ? "aufgabe" : "nachtrag")},
        [&] { return stand() != vorher; }, std::chrono::microseconds(20000), rng, std::chrono::milliseconds(1));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
    if (WIFSIGNALED(status)) ++getoetet;
  }
  EXPECT_EQ(getoetet, 50);
  EXPECT_EQ(u.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");

  // every offer has its change order, the numbers of a project are 1 to n
  EXPECT_GT(testutil::zahl(u.db, "SELECT COUNT(*) FROM `project_change_orders`"), 0);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `documents` d WHERE NOT EXISTS (SELECT 1 FROM "
                                 "`project_change_orders` c WHERE c.`document_id` = d.`id`)"),
            0)
      << "Angebote ohne Nachtrag";
  for (const auto& r : u.db.query("SELECT `project_id`, COUNT(*), COUNT(DISTINCT `number`), MIN(`number`), "
                                  "MAX(`number`) FROM `project_change_orders` GROUP BY `project_id`")) {
    SCOPED_TRACE(r.get<int64_t>(0));
    EXPECT_EQ(r.get<int64_t>(2), r.get<int64_t>(1));
    EXPECT_EQ(r.get<int64_t>(3), 1);
    EXPECT_EQ(r.get<int64_t>(4), r.get<int64_t>(1));
  }
  // every task has both its links
  EXPECT_GT(testutil::zahl(u.db, "SELECT COUNT(*) FROM `tasks`"), 0);
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `tasks` t WHERE (SELECT COUNT(*) FROM `task_links` l WHERE "
                                 "l.`task_id` = t.`id`) <> 2"),
            0)
      << "Aufgaben ohne ihre Verknüpfungen";
  // every task has its file row; once the leftovers are swept (as the next
  // upload or a download of a missing file does), every row has its whole
  // file and every stored file its row
  EXPECT_EQ(testutil::zahl(u.db, "SELECT COUNT(*) FROM `tasks` t WHERE (SELECT COUNT(*) FROM `task_documents` d "
                                 "WHERE d.`task_id` = t.`id`) <> 1"),
            0)
      << "Aufgaben ohne ihre Datei";
  tasks::Repository(u.db).UnfertigeDateienAufraeumen(uploads, std::chrono::seconds(0));
  std::set<std::filesystem::path> zeilen;
  for (const auto& r : u.db.query("SELECT `file_path`, `file_size` FROM `task_documents`")) {
    const auto pfad = uploadpath::Resolve(uploads, r.get<std::string>(0));
    zeilen.insert(std::filesystem::weakly_canonical(pfad));
    ASSERT_TRUE(std::filesystem::exists(pfad)) << pfad;
    EXPECT_EQ(int64_t(std::filesystem::file_size(pfad)), r.get<int64_t>(1)) << pfad;
  }
  EXPECT_GT(zeilen.size(), 0u);
  size_t dateien = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(uploads) / "tasks")) {
    if (!e.is_regular_file()) continue;
    ++dateien;
    EXPECT_TRUE(zeilen.count(std::filesystem::weakly_canonical(e.path()))) << "ohne Zeile: " << e.path();
  }
  EXPECT_EQ(dateien, zeilen.size());
}

}  // namespace
}  // namespace kh::web

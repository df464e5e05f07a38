// A process that replaces the links of tasks and uploads task files, killed
// with SIGKILL at random moments: afterwards each task has one whole set of
// links, every file row has its stored file and every stored file its row.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "pruefung/pruefung.h"
#include "tasks/tasks.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::tasks;

TEST(AufgabenAbsturz, SigkillWaehrendLinksUndDateien) {
  testutil::TempDir dir;
  const std::string datei = dir.file("t.db");
  const std::filesystem::path uploads = dir.path() / "uploads";
  constexpr int kAufgaben = 5, kKunden = 30;
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    for (int i = 1; i <= kKunden; ++i)
      db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (?, ?, 'K')",
              {i, "K" + std::to_string(i)});
    for (int i = 1; i <= kAufgaben; ++i) db.exec("INSERT INTO `tasks` (`id`, `title`) VALUES (?, 'T')", {i});
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  auto stand = [&] {
    return db.queryRow("SELECT (SELECT COUNT(*) FROM `task_documents`) + (SELECT COALESCE(SUM(`id`), 0) FROM "
                       "`task_links`)")
        .get<int64_t>(0);
  };
  std::mt19937 rng(1212);
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          db::DB k = db::openSQLite(datei);
          Repository repo(k);
          for (int i = 0;; ++i) {
            const int64_t t = 1 + i % kAufgaben;
            // Each save stores three neighbouring customers.
            std::vector<Link> l;
            for (int j = 0; j < 3; ++j) l.push_back(Link{"customer", 1 + (i + j) % kKunden});
            repo.LinksSetzen(t, l);
            std::istringstream in(std::string(30000, 'x'));
            repo.DokumentHochladen(uploads, t, "", "plan.pdf", 0, in);
          }
        },
        [&] { return stand() != vorher; }, std::chrono::microseconds(20000), rng);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  for (const auto& r : db.query("SELECT `task_id`, COUNT(*), MIN(`entity_id`), MAX(`entity_id`) FROM `task_links` "
                                "GROUP BY `task_id`")) {
    EXPECT_EQ(r.get<int64_t>(1), 3) << "Aufgabe " << r.get<int64_t>(0);
  }
  EXPECT_GT(db.queryRow("SELECT COUNT(*) FROM `task_documents`").get<int64_t>(0), 10);
  // A save killed after its commit and before the file's rename leaves it
  // unfinished until the sweep that the next upload (or a download of it)
  // runs; after it every row has its file and every file its row.
  Repository(db).UnfertigeDateienAufraeumen(uploads, std::chrono::seconds(0));
  std::set<std::filesystem::path> zeilen;
  for (const auto& r : db.query("SELECT `file_path` FROM `task_documents`")) {
    const auto pfad = uploadpath::Resolve(uploads, r.get<std::string>(0));
    EXPECT_TRUE(std::filesystem::exists(pfad)) << r.get<std::string>(0);
    zeilen.insert(std::filesystem::weakly_canonical(pfad));
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(uploads))
    if (e.is_regular_file())
      EXPECT_TRUE(zeilen.count(std::filesystem::weakly_canonical(e.path()))) << "ohne Zeile: " << e.path();
}

// A process that uploads archive documents and adds versions, killed with
// SIGKILL at random moments: afterwards every version row has its file, a
// document's current version is its highest, and the numbers run without
// gaps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "documents/documents.h"
#include "pruefung/pruefung.h"
#include "testutil/kind.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::documents;

// A forked child saves files and writes rows in an endless loop until it is killed; after 50 such
// rounds the parent checks what the database and the folder hold.
TEST(ArchivAbsturz, SigkillWaehrendHochladenUndNeuerVersion) {
  testutil::TempDir dir;
  const std::string datei = dir.file("a.db");
  const std::filesystem::path uploads = dir.path() / "uploads";
  {
    db::DB db = db::OpenSQLiteScratch(datei);
    pruefung::Install(db);
    db.close();
  }
  db::DB db = db::openSQLite(datei);
  auto stand = [&] { return db.queryRow("SELECT COUNT(*) FROM `dms_document_versions`").get<int64_t>(0); };
  // The fixed seed gives the helper the same random sequence in each run.
  std::mt19937 rng(3838);
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          // The child opens its own connection, as an SQLite connection must not be carried across
          // a fork.
          db::DB k = db::openSQLite(datei);
          Repository repo(k, uploads);
          for (int i = 0;; ++i) {
            std::istringstream in(std::string(20000, char('a' + i % 26)));
            auto f = SaveUploadedFile(uploads, "plan.pdf", 20000, in);
            // Step 0 creates a document, so steps 1 and 2 find one through MAX(id) and give it
            // versions 2 and 3.
            if (i % 3 == 0) {
              NewDocument n;
              n.Title = "Plan";
              n.File = f;
              repo.Create(n);
            } else {
              const int64_t id = k.queryRow("SELECT MAX(`id`) FROM `dms_documents`").get<int64_t>(0);
              repo.Update(id, "Plan", "", 0, "", f, "neu", 0);
            }
          }
        },
        [&] { return stand() != vorher; }, std::chrono::microseconds(20000), rng);
    // A child killed by a signal has not exited, so it passes; exit code 3 fails the round.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_GT(stand(), 50);
  // A file without a row is no failure: the kill can fall between saving the file and the commit.
  for (const auto& r : db.query("SELECT `file_path` FROM `dms_document_versions`"))
    EXPECT_TRUE(std::filesystem::exists(uploadpath::Resolve(uploads, r.get<std::string>(0)))) << r.get<std::string>(0);
  // Counts documents that break a rule. Versions 1, 2 and 4 would show up, since the highest is 4
  // but the count is 3.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `dms_documents` d WHERE d.`version` <> (SELECT MAX(v.`version`) FROM "
                        "`dms_document_versions` v WHERE v.`document_id` = d.`id`) OR d.`file_path` <> (SELECT "
                        "v.`file_path` FROM `dms_document_versions` v WHERE v.`document_id` = d.`id` AND v.`version` "
                        "= d.`version`) OR d.`version` <> (SELECT COUNT(*) FROM `dms_document_versions` v WHERE "
                        "v.`document_id` = d.`id`)")
                .get<int64_t>(0),
            0);
}

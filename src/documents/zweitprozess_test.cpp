// New versions of one archive document from eight threads of the test and
// four of a second process (this binary started again) on one MariaDB
// database, every upload named "plan.pdf" within the same second: the
// document's row lock numbers the versions, the exclusive file names keep
// every upload, so 13 versions with 13 files remain.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "documents/documents.h"
#include "pruefung/vorlage.h"
#include "testutil/datenbank.h"
#include "testutil/zweitprozess.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::documents;
namespace fs = std::filesystem;

namespace {

// The texts of the failed saves.
std::vector<std::string> neueVersionen(const Repository& repo, const fs::path& uploads, int64_t id, int n,
                                       const std::string& von) {
  std::vector<std::string> fehler(n);
  std::vector<std::thread> t;
  for (int i = 0; i < n; ++i)
    t.emplace_back([&, i] {
      fehler[i] = testutil::fehlerText([&] {
        std::istringstream in(von + std::to_string(i));
        repo.Update(id, "Plan", "", 0, "", SaveUploadedFile(uploads, "plan.pdf", int64_t(von.size() + 1), in), "", 0);
      });
    });
  for (auto& x : t) x.join();
  std::erase(fehler, "");
  return fehler;
}

}  // namespace

// The second process; skipped in an ordinary run.
TEST(ArchivZweitprozess, Kind) {
  if (!testutil::alsZweitprozess("KH_ARCHIV_ZWEIT")) GTEST_SKIP() << "nur als zweiter Prozess";
  testutil::zweitprozessAusfuehren("KH_ARCHIV_ZWEIT", [](db::DB& db) {
    const fs::path uploads = std::getenv("KH_ARCHIV_ZWEIT_UPLOADS");
    for (const auto& f : neueVersionen(Repository(db, uploads), uploads, std::atoll(std::getenv("KH_ARCHIV_ZWEIT_ID")), 4, "k"))
      throw std::runtime_error(f);
  });
}

TEST(ArchivZweitprozess, VersionenAusZweiProzessen) {
  KH_REQUIRE_MARIADB(srv);
  db::DB db = pruefung::geleerteMariaDB(srv, "kh_archiv_zweit", {"dms_document_versions", "dms_documents"});
  testutil::TempDir uploads;
  const Repository repo(db, uploads.path());
  NewDocument n;
  n.Title = "Plan";
  std::istringstream erste("%PDF");
  n.File = SaveUploadedFile(uploads.path(), "plan.pdf", 4, erste);
  const int64_t id = repo.Create(n);

  testutil::Zweitprozess kind("ArchivZweitprozess.Kind", "KH_ARCHIV_ZWEIT", db,
                             {"KH_ARCHIV_ZWEIT_UPLOADS=" + uploads.path().string(), "KH_ARCHIV_ZWEIT_ID=" + std::to_string(id)});
  kind.los();
  EXPECT_EQ(neueVersionen(repo, uploads.path(), id, 8, "e"), std::vector<std::string>{});
  const int status = kind.ende();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;

  EXPECT_EQ(repo.Get(id).Version, 13);
  std::set<int64_t> versionen;
  std::set<std::string> pfade;
  for (const auto& r : db.query("SELECT `version`, `file_path` FROM `dms_document_versions` WHERE `document_id` = ?", {id})) {
    versionen.insert(r.get<int64_t>(0));
    pfade.insert(r.get<std::string>(1));
  }
  EXPECT_EQ(versionen.size(), 13u);
  EXPECT_EQ(*versionen.begin(), 1);
  EXPECT_EQ(*versionen.rbegin(), 13);
  EXPECT_EQ(pfade.size(), 13u);
  size_t dateien = 0;
  for (const auto& e : fs::recursive_directory_iterator(uploads.path())) dateien += e.is_regular_file();
  EXPECT_EQ(dateien, 13u);
  for (const auto& p : pfade) EXPECT_TRUE(fs::exists(uploadpath::Resolve(uploads.path(), p))) << p;
}

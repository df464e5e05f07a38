/*
 * Runs the unfinished-file calls on a temporary directory and judges them by the names and
 * contents left there. One test follows files from creation through renaming to finishing or
 * removal; the other prepares files of different age and completion, sweeps once and compares the
 * folder with what should remain.
 */
#include "uploadpath/unfertig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/error.h"
#include "common/uhr.h"
#include "testutil/testutil.h"
#include "uploadpath/uploadpath.h"

namespace kh::uploadpath {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so compare with non-empty contents.
std::string lesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Unfertig, AnlegenUmbenennenFertigstellen) {
  testutil::TempDir dir;
  const std::string a = Dated("tasks", "a.txt", uhr::jetzt()), b = Dated("tasks", "b.txt", uhr::jetzt());
  UnfertigAnlegen(dir.path(), a, "eins");
  EXPECT_FALSE(fs::exists(Resolve(dir.path(), a)));
  // The suffix is spelled out, so a change of kUnfertig fails here.
  EXPECT_EQ(lesen(Resolve(dir.path(), a).string() + ".teil"), "eins");
  // neither over an unfinished nor over a finished file of the name
  EXPECT_THROW(UnfertigAnlegen(dir.path(), a, "zwei"), Vorhanden);
  std::istringstream in("drei");
  EXPECT_EQ(UnfertigAnlegenAus(dir.path(), b, in, 100), 4);
  // b has an unfinished file, so the move is refused; a must survive too, for the move to c below.
  EXPECT_THROW(UnfertigUmbenennen(dir.path(), a, b), Vorhanden);
  EXPECT_EQ(lesen(Resolve(dir.path(), b).string() + ".teil"), "drei");
  Fertigstellen(dir.path(), b);
  EXPECT_EQ(lesen(Resolve(dir.path(), b)), "drei");
  EXPECT_THROW(UnfertigAnlegen(dir.path(), b, "vier"), Vorhanden);
  const std::string c = Dated("tasks", "c.txt", uhr::jetzt());
  UnfertigUmbenennen(dir.path(), a, c);
  EXPECT_FALSE(fs::exists(Resolve(dir.path(), a).string() + ".teil"));
  UnfertigEntfernen(dir.path(), c);
  UnfertigEntfernen(dir.path(), c);  // already gone
  EXPECT_FALSE(fs::exists(Resolve(dir.path(), c).string() + ".teil"));
  EXPECT_THROW(Fertigstellen(dir.path(), c), Error);
}

TEST(Unfertig, AufraeumenNachZeileUndAlter) {
  testutil::TempDir dir;
  const auto pfad = [&](const std::string& n) { return Dated("tasks", n, uhr::jetzt()); };
  UnfertigAnlegen(dir.path(), pfad("zeile.txt"), "z");   // committed, cut off before the rename
  UnfertigAnlegen(dir.path(), pfad("alt.txt"), "a");     // never committed, old
  UnfertigAnlegen(dir.path(), pfad("jung.txt"), "j");    // maybe still in its transaction
  Anlegen(dir.path(), pfad(".rest.txt.Ab12Cd"), "r");  // a write cut off
  Anlegen(dir.path(), pfad("fertig.txt"), "f");         // finished files are never touched
  // "x" is never created; it serves to get the month's folder.
  const fs::path ordner = Resolve(dir.path(), pfad("x")).parent_path();
  const auto vorStunden = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Two hours exceed the limit of one. zeile.txt.teil stays young to show that a row finishes a
  // file before it is old, and fertig.txt is aged to show that age alone removes nothing.
  for (const char* n : {"alt.txt.teil", ".rest.txt.Ab12Cd", "fertig.txt"}) fs::last_write_time(ordner / n, vorStunden);
  std::set<std::string> gefragt;
  UnfertigeAufraeumen(dir.path(), "tasks", std::chrono::hours(1), [&](const std::string& p) {
    gefragt.insert(p);
    return p == pfad("zeile.txt");
  });
  std::set<std::string> da;
  for (const auto& e : fs::directory_iterator(ordner)) da.insert(e.path().filename().string());
  EXPECT_EQ(da, (std::set<std::string>{"zeile.txt", "jung.txt.teil", "fertig.txt"}));
  EXPECT_EQ(lesen(ordner / "zeile.txt"), "z");
  // The look-up gets the stored path without the suffix. jung.txt is asked about too, since the
  // row comes before the age.
  EXPECT_EQ(gefragt, (std::set<std::string>{pfad("zeile.txt"), pfad("alt.txt"), pfad("jung.txt")}));
  // a failing look-up leaves the file alone
  UnfertigeAufraeumen(dir.path(), "tasks", std::chrono::seconds(0),
                      [](const std::string&) -> bool { throw Error("keine Datenbank"); });
  // With a minimum age of zero the file is old enough to go, so the thrown error is what keeps it.
  EXPECT_TRUE(fs::exists(ordner / "jung.txt.teil"));
}

}  // namespace
}  // namespace kh::uploadpath

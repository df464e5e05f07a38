#pragma once
// A second process beside a test on one MariaDB database: this test binary
// started again for one test of its own (the child), which opens the same
// database, says it is ready and waits for the word to start, so that its
// threads and the test's own run at the same moment.
//
// The child test begins with
//   if (!testutil::alsZweitprozess("KH_X")) GTEST_SKIP() << "nur als zweiter Prozess";
//   testutil::zweitprozessAusfuehren("KH_X", [](db::DB& db) { … });
// and the test starts it with a Zweitprozess, calls los() when its own
// threads are ready, and ende() for the child's wait status.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "testutil/testutil.h"

namespace kh::testutil {

// Whether this process was started as the second process under the prefix
// (the environment names its database as PREFIX_DB).
bool alsZweitprozess(const std::string& praefix);

// In the child: opens the database, says "bereit", waits for "los", runs f
// and ends the process with 0, with 3 when f throws (its text on stderr),
// with 4 when there is no MariaDB test server.
[[noreturn]] void zweitprozessAusfuehren(const std::string& praefix, const std::function<void(db::DB&)>& f);

class Zweitprozess {
 public:
  // Starts the child test gtestFilter on the database of db, with env
  // ("NAME=value") added, and waits until it is ready.
  Zweitprozess(const std::string& gtestFilter, const std::string& praefix, const db::DB& db,
               const std::vector<std::string>& env = {});
  // A child whose end nobody waited for (a test stopped early) is killed.
  ~Zweitprozess();
  Zweitprozess(const Zweitprozess&) = delete;
  Zweitprozess& operator=(const Zweitprozess&) = delete;
  // Lets the child start its work.
  void los();
  // Waits for the child's end; its wait status.
  int ende();

 private:
  TempDir ordner_;
  pid_t pid_ = -1;
};

}  // namespace kh::testutil

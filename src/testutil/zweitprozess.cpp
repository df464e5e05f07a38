/*
 * Runs both sides of a test with two processes, which meet through files in a folder owned by the
 * parent. The constructor passes the database name and folder in the environment and waits for
 * "bereit"; the child writes that file once connected, then waits for "los".
 */
#include "testutil/zweitprozess.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "testutil/kind.h"

namespace kh::testutil {

bool alsZweitprozess(const std::string& praefix) {
  return std::getenv((praefix + "_DB").c_str()) && std::getenv((praefix + "_ORDNER").c_str());
}

void zweitprozessAusfuehren(const std::string& praefix, const std::function<void(db::DB&)>& f) {
  auto srv = mariadbServer();
  // _Exit ends the child without exit handlers or static destructors, and without returning to the
  // test framework.
  if (!srv) std::_Exit(4);
  const std::string ordner = std::getenv((praefix + "_ORDNER").c_str());
  try {
    db::DB db =
        db::openMariaDB(srv->host, srv->port, std::getenv((praefix + "_DB").c_str()), srv->user, srv->password, "utf8mb4");
    writeFile(ordner + "/bereit", "");
    aufDateiWarten(ordner + "/los");
    f(db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zweiter Prozess: %s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}

Zweitprozess::Zweitprozess(const std::string& gtestFilter, const std::string& praefix, const db::DB& db,
                           const std::vector<std::string>& env) {
  std::vector<std::string> alle = env;
  alle.push_back(praefix + "_DB=" + db.queryRow("SELECT DATABASE()").get<std::string>(0));
  alle.push_back(praefix + "_ORDNER=" + ordner_.path().string());
  pid_ = kindStarten(gtestFilter, alle);
  aufDateiWarten((ordner_.path() / "bereit").string());
}

Zweitprozess::~Zweitprozess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void Zweitprozess::los() { writeFile(ordner_.path() / "los", ""); }

int Zweitprozess::ende() {
  const int status = kindErwarten(pid_);
  // The process is already reaped and its number may be reused, so the destructor must not signal
  // it.
  pid_ = -1;
  return status;
}

}  // namespace kh::testutil

#pragma once
// Tests only: a MariaDB server of its own whose data lie on a small file
// system (KleinePlatte), so that a test can fill that disk and meet the
// server's own answers to a full disk, for rows, its DDL log and the
// temporary tables its catalogue needs. Started with the test server's
// script; stopped, and its disk unmounted, with the object.
#include <filesystem>
#include <memory>
#include <string>

#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"

namespace kh::testutil {

class KleineMariaDB {
 public:
  // Mounts a disk of `bytes` below `ordner` and starts the server there;
  // bereit() says whether both worked, grund() why not.
  KleineMariaDB(const std::filesystem::path& ordner, int64_t bytes);
  ~KleineMariaDB();
  KleineMariaDB(const KleineMariaDB&) = delete;
  KleineMariaDB& operator=(const KleineMariaDB&) = delete;

  bool bereit() const { return bereit_; }
  const std::string& grund() const { return grund_; }
  const MariaDBServer& server() const { return srv_; }
  KleinePlatte& platte() { return *platte_; }

 private:
  std::unique_ptr<KleinePlatte> platte_;
  MariaDBServer srv_;
  std::string skript_;
  bool bereit_ = false;
  std::string grund_;
};

}  // namespace kh::testutil

// Skips the test, with the reason, where no such server could be started.
#define KH_KLEINE_MARIADB(m)                                                                        \
  do {                                                                                              \
    if (!(m).bereit()) GTEST_SKIP() << "Kein MariaDB-Server auf einer kleinen Platte: " << (m).grund(); \
  } while (0)

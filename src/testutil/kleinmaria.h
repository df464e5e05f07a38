#pragma once
// Tests only: MariaDB servers of their own, started with the test server's
// script in a folder of the test and stopped with the object. EigeneMariaDB
// can be restarted on its data and port (a restart under a running job);
// KleineMariaDB keeps its data on a small file system (KleinePlatte), so
// that a test can fill that disk and meet the server's own answers to a
// full disk, for rows, its DDL log and the temporary tables its catalogue
// needs.
#include <filesystem>
#include <memory>
#include <string>

#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"

namespace kh::testutil {

class EigeneMariaDB {
 public:
  // Starts a server with its data below `ordner`; bereit() says whether it
  // runs, grund() why not.
  explicit EigeneMariaDB(const std::filesystem::path& ordner);
  ~EigeneMariaDB();
  EigeneMariaDB(const EigeneMariaDB&) = delete;
  EigeneMariaDB& operator=(const EigeneMariaDB&) = delete;

  bool bereit() const { return bereit_; }
  const std::string& grund() const { return grund_; }
  const MariaDBServer& server() const { return srv_; }
  // Stops the server (its connections end) and starts it again on the same
  // data and port; false, with grund(), when it did not come back.
  bool neustarten();

 private:
  bool starten(int port);
  std::filesystem::path ordner_;
  MariaDBServer srv_;
  std::string skript_;
  bool bereit_ = false;
  std::string grund_;
};

class KleineMariaDB {
 public:
  // Mounts a disk of `bytes` below `ordner` and starts the server there;
  // bereit() says whether both worked, grund() why not.
  KleineMariaDB(const std::filesystem::path& ordner, int64_t bytes);
  ~KleineMariaDB();
  KleineMariaDB(const KleineMariaDB&) = delete;
  KleineMariaDB& operator=(const KleineMariaDB&) = delete;

  bool bereit() const { return server_ && server_->bereit(); }
  const std::string& grund() const { return server_ ? server_->grund() : grund_; }
  const MariaDBServer& server() const { return server_->server(); }
  KleinePlatte& platte() { return *platte_; }

 private:
  std::unique_ptr<KleinePlatte> platte_;
  std::unique_ptr<EigeneMariaDB> server_;
  std::string grund_;
};

}  // namespace kh::testutil

// Skips the test, with the reason, where no such server could be started.
#define KH_KLEINE_MARIADB(m)                                                                        \
  do {                                                                                              \
    if (!(m).bereit()) GTEST_SKIP() << "Kein MariaDB-Server auf einer kleinen Platte: " << (m).grund(); \
  } while (0)
#define KH_EIGENE_MARIADB(m)                                                                 \
  do {                                                                                       \
    if (!(m).bereit()) GTEST_SKIP() << "Kein eigener MariaDB-Server: " << (m).grund(); \
  } while (0)

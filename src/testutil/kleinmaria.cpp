/*
 * Runs the test server's shell script to start, restart and stop a MariaDB server, and learns from
 * the script's output which port that server got. A start first looks for the installed server
 * programs, then picks a free loopback port and hands it to the script. The variant on a small
 * disk mounts the disk first and then starts an ordinary server of this kind inside the mounted
 * folder.
 */
#include "testutil/kleinmaria.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace kh::testutil {

namespace fs = std::filesystem;

namespace {

// A port nobody listens on now (the script moves on when it is taken by then).
int freierPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose a port, and getsockname() then tells
  // which. The result is 0 when any of these calls fails.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

EigeneMariaDB::EigeneMariaDB(const fs::path& ordner) : ordner_(ordner) {
  if (std::system("command -v mariadbd >/dev/null 2>&1 && command -v mariadb-install-db >/dev/null 2>&1") != 0) {
    grund_ = "kein MariaDB-Server installiert (scripts/setup.sh)";
    return;
  }
  // Set only once the programs are found: the destructor takes a non-empty skript_ to mean that a
  // start was tried, and then calls stop even if that start failed.
  skript_ = (sourceDir() / "scripts" / "mariadb-test-server.sh").string();
  bereit_ = starten(freierPort());
}

bool EigeneMariaDB::starten(int port) {
  const std::string befehl = "KH_MARIADB_OHNE_SYNC=1 bash '" + skript_ + "' start '" + ordner_.string() + "' " +
                             std::to_string(port) + " 2>&1";
  FILE* p = ::popen(befehl.c_str(), "r");
  if (!p) {
    grund_ = "popen";
    return false;
  }
  std::string aus;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) aus += buf;
  const int rc = ::pclose(p);
  std::smatch m;
  // The port is taken from the script's line, not from the argument: asked for 3307, a server
  // reported at 3308 still counts as started.
  if (rc != 0 || !std::regex_search(aus, m, std::regex("KH_TEST_MARIADB=127\\.0\\.0\\.1:([0-9]+):"))) {
    grund_ = "Server startete nicht: " + aus;
    return false;
  }
  srv_ = {"127.0.0.1", std::stoi(m[1].str()), "kh", "kh"};
  return true;
}

bool EigeneMariaDB::neustarten() {
  if (!bereit_) return false;
  if (std::system(("bash '" + skript_ + "' stop '" + ordner_.string() + "' >/dev/null 2>&1").c_str()) != 0) {
    grund_ = "Server nicht beendet";
    return false;
  }
  // Kept because starten() overwrites srv_. A server that comes back on another port counts as
  // failed; starten() itself succeeded then and gave no reason, so the next lines add one.
  const int port = srv_.port;
  bereit_ = starten(port) && srv_.port == port;
  if (!bereit_ && grund_.empty()) grund_ = "Port " + std::to_string(port) + " nach dem Neustart belegt";
  return bereit_;
}

EigeneMariaDB::~EigeneMariaDB() {
  if (!skript_.empty() && std::system(("bash '" + skript_ + "' stop '" + ordner_.string() + "' >/dev/null 2>&1").c_str()) != 0)
    std::fprintf(stderr, "Eigener MariaDB-Server nicht beendet\n");
}

KleineMariaDB::KleineMariaDB(const fs::path& ordner, int64_t bytes) {
  if (std::system("command -v mariadbd >/dev/null 2>&1 && command -v mariadb-install-db >/dev/null 2>&1") != 0) {
    grund_ = "kein MariaDB-Server installiert (scripts/setup.sh)";
    return;
  }
  platte_ = std::make_unique<KleinePlatte>(ordner, bytes);
  if (!platte_->bereit()) {
    grund_ = platte_->grund();
    return;
  }
  // Reached only with a mounted disk. Until here server_ is null and grund() answers from grund_,
  // afterwards from the server.
  server_ = std::make_unique<EigeneMariaDB>(platte_->pfad());
}

// The server stops before its disk is unmounted.
KleineMariaDB::~KleineMariaDB() { server_.reset(); }

}  // namespace kh::testutil

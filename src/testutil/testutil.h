#pragma once
// Helpers shared by the test binaries.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kh::testutil {

// The log lines written while it lives (from any thread), gathered in one
// text; the log goes back to standard error when it ends, also when the
// test throws.
class LogMitschnitt {
 public:
  LogMitschnitt();
  ~LogMitschnitt();
  LogMitschnitt(const LogMitschnitt&) = delete;
  LogMitschnitt& operator=(const LogMitschnitt&) = delete;
  std::string alles() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A folder kept for the whole test process (a template database, a
// certificate), one per name: removed when the process that made it ends
// normally, never by a forked child that ends.
std::filesystem::path prozessOrdner(const std::string& name);

// The MariaDB test server that `make test` starts on loopback, from
// KH_TEST_MARIADB ("host:port:user:password"). When unset, MariaDB tests skip
// outside CI and fail inside CI (CI=true), so that a missing server never
// passes silently.
struct MariaDBServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};
std::optional<MariaDBServer> mariadbServer();

// Source and build roots, from the environment CTest sets.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

void writeFile(const std::filesystem::path& p, const std::string& content);
std::string readFile(const std::filesystem::path& p);
// The number of lines of a file; 0 when it does not exist (a fake's request log).
size_t zeilenZahl(const std::filesystem::path& p);

// The message of what fn throws; empty when it throws nothing.
inline std::string fehlerText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace kh::testutil

// Skips the current test when no MariaDB test server is configured (and
// fails it in CI). Binds `srv` to the server's address.
#define KH_REQUIRE_MARIADB(srv)                                          \
  auto srv##_opt = ::kh::testutil::mariadbServer();                      \
  if (!srv##_opt) {                                                      \
    if (std::getenv("CI")) FAIL() << "KH_TEST_MARIADB is not set in CI"; \
    GTEST_SKIP() << "no MariaDB test server (KH_TEST_MARIADB)";          \
  }                                                                      \
  const ::kh::testutil::MariaDBServer srv = *srv##_opt

/*
 * Lends tests a captured log, temporary folders that remove themselves, settings from the
 * environment and small file helpers. Objects hold what must be undone: their destructors detach
 * the log sink or delete the folder, so a test that throws leaves neither behind. The folder
 * shared by the whole process is the exception; it hangs on a global pointer and is deleted by an
 * exit handler.
 */
#include "testutil/testutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

#include "common/log.h"

namespace kh::testutil {

LogMitschnitt::LogMitschnitt() {
  // The sink holds this object's address, so it must be detached before mu_ and text_ are
  // destroyed.
  log::setSink([this](std::string_view z) {
    std::lock_guard lock(mu_);
    text_ += z;
  });
}

LogMitschnitt::~LogMitschnitt() { log::setSink(nullptr); }

std::string LogMitschnitt::alles() const {
  std::lock_guard lock(mu_);
  return text_;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X in place, hence a writable string and not a literal.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kh-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Made once and never destroyed with the static objects: a forked child
// runs those too when it ends, and must not take the parent's files away.
TempDir* gProzessOrdner = nullptr;
pid_t gProzessOrdnerEigner = 0;

void prozessOrdnerEntfernen() {
  if (getpid() == gProzessOrdnerEigner) delete gProzessOrdner;
}

}  // namespace

std::filesystem::path prozessOrdner(const std::string& name) {
  static std::once_flag einmal;
  std::call_once(einmal, [] {
    gProzessOrdner = new TempDir();
    gProzessOrdnerEigner = getpid();
    std::atexit(prozessOrdnerEntfernen);
  });
  auto p = gProzessOrdner->path() / name;
  std::filesystem::create_directories(p);
  return p;
}

std::optional<MariaDBServer> mariadbServer() {
  const char* s = std::getenv("KH_TEST_MARIADB");
  if (!s || !*s) return std::nullopt;
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = s; *p; ++p) {
    // Only the first three colons split, so a password may contain more: "h:3307:u:a:b" gives port
    // 3307 and password "a:b".
    if (*p == ':' && parts.size() < 3) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  parts.push_back(cur);
  if (parts.size() != 4) return std::nullopt;
  return MariaDBServer{parts[0], std::atoi(parts[1].c_str()), parts[2], parts[3]};
}

std::filesystem::path sourceDir() {
  const char* s = std::getenv("KH_SOURCE_DIR");
  return s ? s : ".";
}

std::filesystem::path binaryDir() {
  const char* s = std::getenv("KH_BINARY_DIR");
  return s ? s : ".";
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

size_t zeilenZahl(const std::filesystem::path& p) {
  std::ifstream in(p);
  size_t n = 0;
  // A last line without a newline counts too: "a\nb" gives 2, "a\n" gives 1.
  for (std::string z; std::getline(in, z);) ++n;
  return n;
}

}  // namespace kh::testutil

// The first steps of the README, run as a new user types them: every shell
// block of its first section, in a fresh folder that stands for the clone
// (the Makefile, the run script and the example configuration beside the
// program already built, so that "make run" goes straight to its start).
// The test changes what a test must: a free port instead of 8080, the test
// server's MariaDB instead of the machine's. Each start must print the
// first password once and keep it for its owner only, answer the sign-in,
// ask for an own password, and end on Ctrl+C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace kh;

// The shell blocks of the README's first section.
std::vector<std::string> ersteSchritte() {
  const std::string readme = testutil::readFile(testutil::sourceDir() / "README.md");
  const std::string teil = readme.substr(0, readme.find("\n## What it does"));
  std::vector<std::string> bloecke;
  for (size_t p = teil.find("```sh\n"); p != std::string::npos; p = teil.find("```sh\n", p)) {
    p += 6;
    const size_t ende = teil.find("```", p);
    bloecke.push_back(teil.substr(p, ende - p));
    p = ende + 3;
  }
  return bloecke;
}

std::string ersetzt(std::string s, const std::string& was, const std::string& durch) {
  for (size_t p = s.find(was); p != std::string::npos; p = s.find(was, p + durch.size())) s.replace(p, was.size(), durch);
  return s;
}

std::string ausgabe(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

int freierPort() {
  for (int i = 0; i < 50; ++i) {
    const std::string out = ausgabe("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                                    "print(s.getsockname()[1])'");
    if (int port = std::atoi(out.c_str()); port > 0) return port;
  }
  return 0;
}

// A fresh folder in place of the clone.
void klonErsatz(const fs::path& ordner) {
  fs::create_directories(ordner / "scripts");
  const fs::path quelle = testutil::sourceDir();
  fs::copy_file(quelle / "Makefile", ordner / "Makefile");
  fs::copy_file(quelle / "config.example.toml", ordner / "config.example.toml");
  fs::copy_file(quelle / "scripts" / "run.sh", ordner / "scripts" / "run.sh");
  fs::create_directory_symlink(testutil::binaryDir(), ordner / "build");
}

// One block running in its own process group, as a terminal runs it.
struct Lauf {
  pid_t pid = -1;
  fs::path log;
  std::string text() const { return testutil::readFile(log); }
};

Lauf starten(const std::string& skript, const fs::path& ordner, const std::vector<std::string>& umgebung) {
  Lauf l;
  l.log = ordner / ("lauf-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
  l.pid = fork();
  if (l.pid == 0) {
    setpgid(0, 0);
    int fd = ::open(l.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int leer = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || leer < 0 || chdir(ordner.c_str()) != 0) _exit(97);
    dup2(leer, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const auto& e : umgebung) putenv(const_cast<char*>(e.c_str()));
    execl("/bin/bash", "bash", "-e", "-c", skript.c_str(), static_cast<char*>(nullptr));
    _exit(98);
  }
  setpgid(l.pid, l.pid);
  return l;
}

// Waits until the server announces its address, the block ended, or a minute passed.
bool laeuft(const Lauf& l) {
  for (int i = 0; i < 2400; ++i) {
    if (l.text().find("KontorBuchhaus läuft auf") != std::string::npos) return true;
    int st = 0;
    if (waitpid(l.pid, &st, WNOHANG) == l.pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Ctrl+C: the terminal's interrupt goes to the whole foreground group. True
// when everything ended within ten seconds.
bool strgC(const Lauf& l) {
  kill(-l.pid, SIGINT);
  for (int i = 0; i < 400; ++i) {
    int st = 0;
    if (waitpid(l.pid, &st, WNOHANG) == l.pid) return kill(-l.pid, 0) != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(-l.pid, SIGKILL);
  waitpid(l.pid, nullptr, 0);
  return false;
}

// Signs in as admin with the password through the sign-in form; returns
// where the first page sends the user.
std::string anmeldenUndErsteSeite(const fs::path& ordner, int port, const std::string& passwort) {
  const std::string basis = "http://127.0.0.1:" + std::to_string(port);
  const std::string dose = (ordner / "kekse").string();
  const std::string seite = ausgabe("curl -s -c " + dose + " -b " + dose + " " + basis + "/login");
  std::smatch m;
  if (!std::regex_search(seite, m, std::regex("name=\"csrf_token\" value=\"([^\"]+)\""))) return "ohne Anmeldeformular";
  const std::string anmeldung =
      ausgabe("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -c " + dose + " -b " + dose +
              " --data-urlencode csrf_token=" + m[1].str() + " --data-urlencode username=admin --data-urlencode 'password=" +
              passwort + "' " + basis + "/login");
  if (anmeldung != "303 " + basis + "/dashboard") return "Anmeldung: " + anmeldung;
  return ausgabe("curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -c " + dose + " -b " + dose + " " + basis +
                 "/dashboard");
}

unsigned modus(const fs::path& p) { return unsigned(fs::status(p).permissions()) & 0777u; }

// The checks of a first start in ordner: the password printed once and kept
// for its owner, no stray output, sign-in, the demand for an own password.
void ersterStart(const Lauf& l, const fs::path& ordner, int port) {
  const std::string text = l.text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Administrator: admin, Passwort: (\\S+) \\(gespeichert in ")))
      << text;
  const std::string passwort = m[1].str();
  EXPECT_EQ(testutil::readFile(ordner / "data" / "admin-password.txt"), passwort + "\n");
  EXPECT_EQ(modus(ordner / "data" / "admin-password.txt"), 0600u);
  EXPECT_EQ(modus(ordner / "data" / "config.toml"), 0600u);
  EXPECT_EQ(modus(ordner / "data"), 0700u);
  // The log starts with the password line; nothing a tool printed stands bare.
  EXPECT_FALSE(std::regex_search(text, std::regex("(^|\n)wal\n"))) << text;
  EXPECT_NE(text.find("KontorBuchhaus läuft auf http://127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
  EXPECT_EQ(anmeldenUndErsteSeite(ordner, port, passwort),
            "303 http://127.0.0.1:" + std::to_string(port) + "/profile#passwort");
}

std::string befehlFuerDenTest(std::string block) {
  std::string aus;
  std::istringstream zeilen(block);
  for (std::string z; std::getline(zeilen, z);) {
    // The fresh folder stands for the clone and is where the block runs.
    if (z.rfind("git clone ", 0) == 0 || z == "cd kontorbuchhaus") continue;
    aus += z + "\n";
  }
  // The program is built: make goes to its start at once.
  return ersetzt(aus, "make run", "make -o server run");
}

TEST(Anleitung, ErsteSchritteMitSQLiteUndEinemAnderenPort) {
  const auto bloecke = ersteSchritte();
  ASSERT_GE(bloecke.size(), 3u) << "README: erste Schritte ohne ihre drei Befehlsblöcke";
  ASSERT_NE(bloecke[0].find("make run\n"), std::string::npos) << bloecke[0];
  ASSERT_NE(bloecke[1].find("make run PORT=8090"), std::string::npos) << bloecke[1];

  // The first block: clone and make run. 8080 may be taken on this machine:
  // the port comes from the environment, as make run reads it.
  testutil::TempDir dir;
  const fs::path ordner = dir.path() / "kontorbuchhaus";
  klonErsatz(ordner);
  int port = freierPort();
  std::string portWahl = "PORT=" + std::to_string(port);
  Lauf l = starten(befehlFuerDenTest(bloecke[0]), ordner, {portWahl});
  ASSERT_TRUE(laeuft(l)) << l.text();
  ersterStart(l, ordner, port);
  EXPECT_TRUE(strgC(l)) << l.text();
  EXPECT_NE(l.text().find("Beende Server..."), std::string::npos) << l.text();

  // The next make run keeps the data, the password and the port.
  Lauf wieder = starten("make -o server run\n", ordner, {});
  ASSERT_TRUE(laeuft(wieder)) << wieder.text();
  EXPECT_EQ(wieder.text().find("Passwort:"), std::string::npos) << wieder.text();
  EXPECT_NE(wieder.text().find("läuft auf http://127.0.0.1:" + std::to_string(port)), std::string::npos) << wieder.text();
  EXPECT_TRUE(strgC(wieder));

  // The second block in a fresh folder: another port, kept in data/config.toml.
  const fs::path zweiter = dir.path() / "anderer-port";
  klonErsatz(zweiter);
  port = freierPort();
  Lauf p = starten(ersetzt(befehlFuerDenTest(bloecke[1]), "PORT=8090", "PORT=" + std::to_string(port)), zweiter, {});
  ASSERT_TRUE(laeuft(p)) << p.text();
  ersterStart(p, zweiter, port);
  EXPECT_TRUE(strgC(p));
  const std::string config = testutil::readFile(zweiter / "data" / "config.toml");
  EXPECT_NE(config.find("bind = \"127.0.0.1:" + std::to_string(port) + "\""), std::string::npos) << config;
  EXPECT_NE(config.find("base_url = \"http://localhost:" + std::to_string(port) + "\""), std::string::npos) << config;
}

TEST(Anleitung, ErsteSchritteMitMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  const auto bloecke = ersteSchritte();
  ASSERT_GE(bloecke.size(), 3u);
  const std::string& block = bloecke[2];
  ASSERT_NE(block.find("sudo mariadb -e"), std::string::npos) << block;
  ASSERT_NE(block.find("make run DB=mariadb"), std::string::npos) << block;

  // The machine's MariaDB is the test server, reached as its administrator.
  const std::string admin = "mariadb --no-defaults -h " + srv.host + " -P " + std::to_string(srv.port) + " -u " +
                            srv.user + " -p" + srv.password;
  const auto aufraeumen = [&] {
    ausgabe(admin + " -e \"DROP DATABASE IF EXISTS kontorbuchhaus; DROP USER IF EXISTS 'kontorbuchhaus'@'127.0.0.1'\"");
  };
  aufraeumen();
  testutil::TempDir dir;
  const fs::path ordner = dir.path() / "kontorbuchhaus";
  klonErsatz(ordner);
  const int port = freierPort();
  Lauf l = starten(ersetzt(befehlFuerDenTest(block), "sudo mariadb", admin), ordner,
                   {"PORT=" + std::to_string(port), "DB_HOST=" + srv.host, "DB_PORT=" + std::to_string(srv.port)});
  const bool gestartet = laeuft(l);
  if (gestartet) {
    ersterStart(l, ordner, port);
    EXPECT_TRUE(strgC(l));
    const std::string config = testutil::readFile(ordner / "data" / "config.toml");
    EXPECT_NE(config.find("driver = \"mariadb\""), std::string::npos) << config;
    EXPECT_FALSE(fs::exists(ordner / "data" / "kontorbuchhaus.db"));
    EXPECT_EQ(ausgabe(admin + " -N -B -e \"SELECT COUNT(*) FROM kontorbuchhaus.users WHERE username = 'admin'\""), "1\n");
  } else {
    strgC(l);
  }
  aufraeumen();
  ASSERT_TRUE(gestartet) << l.text();
}

}  // namespace

// The README's command blocks, run as a new user types them: every shell
// block of its first steps and of the service section, in a fresh folder
// that stands for the clone (the Makefile, the run scripts and the example
// configuration beside the program already built, so that "make run" goes
// straight to its start), while the test itself works in another folder.
// The test changes what a test must: a free port instead of 8080, the test
// server's MariaDB instead of the machine's, and for the service a scratch
// folder instead of /opt/kontorbuchhaus, a scratch unit folder and a
// stand-in for systemctl that starts the unit's command line, no sudo (the
// password comes from KH_ADMIN_PASSWORD instead of the prompt, which sudo
// would not pass on). Each start must print the first password once and keep
// it for its owner only, answer the sign-in, ask for an own password, and
// end on Ctrl+C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "cmd/kontorbuchhaus/testlauf.h"
#include "common/strings.h"
#include "config/config.h"
#include "db/db.h"
#include "geheim/geheim.h"
#include "testutil/testutil.h"

namespace {

namespace fs = std::filesystem;
using namespace kh;

// The shell blocks of the README, each with the "## " section it stands in.
struct Block {
  std::string abschnitt, text;
};
std::vector<Block> alleBloecke() {
  const std::string readme = testutil::readFile(testutil::sourceDir() / "README.md");
  std::vector<Block> bloecke;
  for (size_t p = readme.find("```sh\n"); p != std::string::npos; p = readme.find("```sh\n", p)) {
    const size_t kopf = readme.rfind("\n## ", p);
    const std::string abschnitt =
        kopf == std::string::npos ? "" : readme.substr(kopf + 4, readme.find('\n', kopf + 1) - kopf - 4);
    p += 6;
    const size_t ende = readme.find("```", p);
    bloecke.push_back({abschnitt, readme.substr(p, ende - p)});
    p = ende + 3;
  }
  return bloecke;
}

// The sections whose blocks the tests below run.
const char* const kErsteSchritte = "First steps";
const char* const kDienst = "Running as a service";

std::vector<std::string> bloeckeIn(const std::string& abschnitt) {
  std::vector<std::string> aus;
  for (const auto& b : alleBloecke())
    if (b.abschnitt == abschnitt) aus.push_back(b.text);
  return aus;
}

std::vector<std::string> ersteSchritte() { return bloeckeIn(kErsteSchritte); }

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
  for (const char* skript : {"run.sh", "bau.sh"}) fs::copy_file(quelle / "scripts" / skript, ordner / "scripts" / skript);
  fs::create_directory_symlink(fs::absolute(testutil::binaryDir()), ordner / "build");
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

// Waits until the block has ended (two minutes at most); its exit code, -1
// when it had to be killed.
int ende(const Lauf& l) {
  for (int i = 0; i < 4800; ++i) {
    int st = 0;
    if (waitpid(l.pid, &st, WNOHANG) == l.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(-l.pid, SIGKILL);
  waitpid(l.pid, nullptr, 0);
  return -1;
}

// A listening socket on a free port of 127.0.0.1, as another program holds
// one; closed with the object.
struct BelegterPort {
  int fd = -1;
  int port = 0;
  // wunsch: that port (0 when it cannot be had), else any free one.
  explicit BelegterPort(int wunsch = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(wunsch));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~BelegterPort() {
    if (fd >= 0) close(fd);
  }
};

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
  kh::testlauf::CurlSitzung s(ordner, port);
  const auto a = s.anmelden("admin", passwort);
  if (a.status != 303 || a.ziel != s.basis() + "/dashboard") return "Anmeldung: " + std::to_string(a.status) + " " + a.ziel;
  const auto d = s.anfrage("/dashboard");
  return std::to_string(d.status) + " " + d.ziel;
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

  // The next make run keeps the data, the password and the port; DB= for
  // the existing ./data is said not to apply.
  Lauf wieder = starten("make -o server run DB=mariadb\n", ordner, {});
  ASSERT_TRUE(laeuft(wieder)) << wieder.text();
  EXPECT_EQ(wieder.text().find("Passwort:"), std::string::npos) << wieder.text();
  EXPECT_NE(wieder.text().find("läuft auf http://127.0.0.1:" + std::to_string(port) + " (Treiber: sqlite)"),
            std::string::npos)
      << wieder.text();
  EXPECT_NE(wieder.text().find("Hinweis: DB=mariadb gilt nur für ein neues ./data; das vorhandene ./data arbeitet mit "
                               "sqlite und bleibt dabei."),
            std::string::npos)
      << wieder.text();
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

  // A taken port, given anew or kept: make run ends at once with the
  // README's words and the way out, and the configuration keeps its port.
  // The way out names a port found free: not the next one when that is
  // taken too.
  BelegterPort belegt;
  ASSERT_GT(belegt.port, 0);
  BelegterPort daneben(belegt.port + 1);
  for (const std::string& wahl : {"PORT=" + std::to_string(belegt.port), std::string()}) {
    if (wahl.empty())
      testutil::writeFile(zweiter / "data" / "config.toml",
                          ersetzt(config, "127.0.0.1:" + std::to_string(port), "127.0.0.1:" + std::to_string(belegt.port)));
    const std::string vorher = testutil::readFile(zweiter / "data" / "config.toml");
    Lauf b = starten("make -o server run " + wahl + "\n", zweiter, {});
    EXPECT_NE(ende(b), 0) << b.text();
    EXPECT_NE(b.text().find("die Adresse 127.0.0.1:" + std::to_string(belegt.port) + " ist schon belegt"),
              std::string::npos)
        << b.text();
    std::smatch vorschlag;
    const std::string text = b.text();
    ASSERT_TRUE(std::regex_search(text, vorschlag, std::regex("z\\. B\\. make run PORT=([0-9]+) \\(jetzt frei\\)")))
        << b.text();
    const int frei = std::stoi(vorschlag[1].str());
    EXPECT_NE(frei, belegt.port);
    if (daneben.port > 0) EXPECT_NE(frei, daneben.port);
    // As make run checks it: nothing answers there.
    EXPECT_FALSE(kh::testlauf::verbindet(frei)) << "vorgeschlagen und doch belegt: " << frei;
    EXPECT_EQ(b.text().find("läuft auf"), std::string::npos) << b.text();
    // the program's sentence is the last word, not make's own line after it
    EXPECT_EQ(b.text().find("make: ***"), std::string::npos) << b.text();
    EXPECT_EQ(testutil::readFile(zweiter / "data" / "config.toml"), vorher) << wahl;
  }
}

TEST(Anleitung, ErsteSchritteMitMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  const auto bloecke = ersteSchritte();
  ASSERT_GE(bloecke.size(), 3u);
  const std::string& block = bloecke[2];
  ASSERT_NE(block.find("sudo mariadb-admin ping || sudo systemctl start mariadb\n"), std::string::npos) << block;
  ASSERT_NE(block.find("sudo mariadb -e"), std::string::npos) << block;
  const std::string start = "make run DB=mariadb DB_PASSWORD='Kontor-Datenbank-2027'";
  ASSERT_NE(block.find(start), std::string::npos) << block;

  // The machine's MariaDB is the test server, reached as its administrator;
  // it runs, so the line that would start it must not be reached.
  const std::string zugang = " --no-defaults -h " + srv.host + " -P " + std::to_string(srv.port) + " -u " + srv.user +
                             " -p" + srv.password;
  const std::string admin = "mariadb" + zugang;
  const auto fuerDenTest = [&](const std::string& b) {
    std::string t = ersetzt(befehlFuerDenTest(b), "sudo mariadb-admin", "mariadb-admin" + zugang);
    t = ersetzt(t, "sudo systemctl start mariadb", "{ echo 'der MariaDB-Testserver antwortet nicht' >&2; false; }");
    return ersetzt(t, "sudo mariadb", admin);
  };
  const auto aufraeumen = [&] {
    ausgabe(admin + " -e \"DROP DATABASE IF EXISTS kontorbuchhaus; DROP USER IF EXISTS 'kontorbuchhaus'@'127.0.0.1'\"");
  };
  aufraeumen();
  testutil::TempDir dir;
  const int port = freierPort();
  const std::vector<std::string> umgebung{"PORT=" + std::to_string(port), "DB_HOST=" + srv.host,
                                          "DB_PORT=" + std::to_string(srv.port)};

  // Before the database is made: a server that does not answer and a
  // refused password are said with what to check, and ./data keeps no
  // configuration.
  struct Fehlerfall {
    std::string befehl, hinweis;
  } faelle[] = {
      {"DB_PORT=1 " + start, "Läuft der MariaDB-Server? Prüfen mit: sudo mariadb-admin ping; starten mit: sudo "
                             "systemctl start mariadb"},
      {ersetzt(start, "Kontor-Datenbank-2027", "falsch-2027"), "Benutzer oder Passwort abgelehnt: DB_USER"},
  };
  for (const auto& f : faelle) {
    const fs::path versuch = dir.path() / ("versuch-" + std::to_string(&f - faelle));
    klonErsatz(versuch);
    Lauf v = starten(befehlFuerDenTest(f.befehl), versuch, umgebung);
    EXPECT_NE(ende(v), 0) << v.text();
    EXPECT_NE(v.text().find(f.hinweis), std::string::npos) << v.text();
    EXPECT_FALSE(fs::exists(versuch / "data" / "config.toml")) << f.befehl;
  }

  const fs::path ordner = dir.path() / "kontorbuchhaus";
  klonErsatz(ordner);
  Lauf l = starten(fuerDenTest(block), ordner, umgebung);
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

namespace {

// The service section's commands for the test: /opt/kontorbuchhaus becomes
// the scratch prefix, and without sudo each line runs as the test's user.
std::string dienstFuerDenTest(const std::string& block, const fs::path& prefix) {
  std::string aus;
  std::istringstream zeilen(ersetzt(block, "/opt/kontorbuchhaus", prefix.string()));
  for (std::string z; std::getline(zeilen, z);) aus += (z.rfind("sudo ", 0) == 0 ? z.substr(5) : z) + "\n";
  return aus;
}

// A stand-in for systemctl: "start" runs the unit's command line with the
// unit's environment in a session of its own, "is-active" answers whether
// that process lives, "stop" ends it with SIGTERM, as systemd does, and
// waits for it.
void systemctlErsatz(const fs::path& dir) {
  const std::string d = dir.string();
  testutil::writeFile(dir / "systemctl",
                      "#!/bin/bash\n"
                      "D='" + d + "'\n"
                      "lebt() { [ -f \"$D/pid\" ] && [ -d /proc/$(cat \"$D/pid\") ] && "
                      "! grep -q '^[0-9]* ([^)]*) Z' /proc/$(cat \"$D/pid\")/stat; }\n"
                      "case \"$1\" in\n"
                      "  start)\n"
                      "    unit=\"$KH_SYSTEMD_UNIT_DIR/$2\"\n"
                      "    eval \"set -- $(sed -n 's/^ExecStart=//p' \"$unit\")\"\n"
                      "    umg=$(sed -n 's/^Environment=//p' \"$unit\")\n"
                      "    env $umg setsid \"$@\" </dev/null >\"$D/dienst.out\" 2>&1 &\n"
                      "    echo $! > \"$D/pid\" ;;\n"
                      "  is-active) if lebt; then echo active; else echo inactive; exit 3; fi ;;\n"
                      "  stop) if lebt; then kill -TERM $(cat \"$D/pid\"); fi\n"
                      "    for i in $(seq 300); do lebt || break; sleep 0.1; done ;;\n"
                      "esac\n"
                      "exit 0\n");
  fs::permissions(dir / "systemctl", fs::perms::owner_all);
}

// The stand-ins of a service's world in dir: a unit folder and systemctl,
// named to the program by the environment; the service's process is ended
// with the object.
struct DienstErsatz {
  fs::path dir;
  std::string unitOrdner, systemctl;
  explicit DienstErsatz(const fs::path& d)
      : dir(d), unitOrdner("KH_SYSTEMD_UNIT_DIR=" + (d / "units").string()),
        systemctl("KH_SYSTEMCTL=" + (d / "systemctl").string()) {
    fs::create_directories(d / "units");
    systemctlErsatz(d);
  }
  ~DienstErsatz() {
    if (fs::exists(dir / "pid")) kill(std::atoi(testutil::readFile(dir / "pid").c_str()), SIGKILL);
  }
};

std::string adminHash(const fs::path& datei) {
  return ausgabe("sqlite3 " + datei.string() + " \"SELECT password_hash FROM users WHERE username = 'admin'\"");
}

// Waits until the sign-in page answers on port (a minute at most).
bool antwortet(int port) {
  for (int i = 0; i < 600; ++i) {
    if (ausgabe("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/login") == "200")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

// The service section as written, given in a clone that already holds a
// make run installation: the service's configuration names its own folder's
// data (relative paths count from the configuration's folder), so the
// password is set where the service reads it and the clone's database stays
// as it was; the password line works from any other folder too.
TEST(Anleitung, DienstAbschnittAusDemKlon) {
  const auto bloecke = bloeckeIn(kDienst);
  ASSERT_EQ(bloecke.size(), 2u) << "README: der Abschnitt zum Dienst ohne seine Befehlsblöcke (neu, Umzug)";
  const std::string& block = bloecke[0];
  ASSERT_NE(block.find("-set-admin-password"), std::string::npos) << block;
  ASSERT_NE(block.find("-service-start"), std::string::npos) << block;

  testutil::TempDir dir;
  const fs::path klon = dir.path() / "kontorbuchhaus";
  klonErsatz(klon);
  // 8080 may be taken on this machine: the example names a free port.
  const int port = freierPort();
  testutil::writeFile(klon / "config.example.toml",
                      ersetzt(ersetzt(testutil::readFile(klon / "config.example.toml"), "127.0.0.1:8080",
                                      "127.0.0.1:" + std::to_string(port)),
                              "localhost:8080", "localhost:" + std::to_string(port)));
  // The installation of make run in the clone, whose database the service
  // steps must leave alone.
  Lauf l = starten("make -o server run\n", klon, {});
  ASSERT_TRUE(laeuft(l)) << l.text();
  EXPECT_TRUE(strgC(l)) << l.text();
  const std::string klonHash = adminHash(klon / "data" / "kontorbuchhaus.db");
  ASSERT_EQ(klonHash.rfind("$argon2id$", 0), 0u) << klonHash;

  const fs::path prefix = dir.path() / "opt" / "kontorbuchhaus";
  const DienstErsatz dienst(dir.path());
  const std::string& unitOrdner = dienst.unitOrdner;
  const std::string& systemctl = dienst.systemctl;
  const std::string skript = dienstFuerDenTest(block, prefix);
  Lauf d = starten(skript, klon, {unitOrdner, systemctl, "KH_ADMIN_PASSWORD=Dienst-Passwort-2027"});
  ASSERT_EQ(ende(d), 0) << skript << d.text();
  EXPECT_NE(d.text().find("Passwort für \"admin\" gesetzt."), std::string::npos) << d.text();
  EXPECT_NE(d.text().find("Dienst \"KontorBuchhaus\" läuft."), std::string::npos) << d.text();
  EXPECT_EQ(adminHash(klon / "data" / "kontorbuchhaus.db"), klonHash);
  EXPECT_TRUE(fs::exists(prefix / "data" / "kontorbuchhaus.db"));
  const std::string unit = testutil::readFile(dir.path() / "units" / "kontorbuchhaus.service");
  EXPECT_NE(unit.find("\"-config\" \"" + (prefix / "config.toml").string() + "\""), std::string::npos) << unit;

  // The service reads the database the password went into.
  ASSERT_TRUE(antwortet(port)) << testutil::readFile(dir.path() / "dienst.out");
  const std::string erste = anmeldenUndErsteSeite(dir.path(), port, "Dienst-Passwort-2027");
  EXPECT_EQ(erste.rfind("Anmeldung", 0), std::string::npos) << erste;
  EXPECT_NE(testutil::readFile(prefix / "logs" / "kontorbuchhaus.log").find("KontorBuchhaus läuft auf http://127.0.0.1:" +
                                                                            std::to_string(port)),
            std::string::npos);

  // The password line from a working folder elsewhere: the same database.
  std::string zeile;
  std::istringstream zeilen(skript);
  for (std::string z; std::getline(zeilen, z);)
    if (z.find("-set-admin-password") != std::string::npos) zeile = z;
  const fs::path anderswo = dir.path() / "anderswo";
  fs::create_directories(anderswo);
  Lauf a = starten(zeile + "\n", anderswo, {"KH_ADMIN_PASSWORD=Anderswo-Passwort-2027"});
  EXPECT_EQ(ende(a), 0) << a.text();
  EXPECT_NE(a.text().find("Passwort für \"admin\" gesetzt."), std::string::npos) << a.text();
  const std::string zweite = anmeldenUndErsteSeite(anderswo, port, "Anderswo-Passwort-2027");
  EXPECT_EQ(zweite.rfind("Anmeldung", 0), std::string::npos) << zweite;
  EXPECT_EQ(adminHash(klon / "data" / "kontorbuchhaus.db"), klonHash);
  std::vector<std::string> angelegt;
  for (const auto& e : fs::directory_iterator(anderswo))
    if (e.path().filename() != "kekse" && !e.path().filename().string().starts_with("lauf-"))
      angelegt.push_back(e.path().filename().string());
  EXPECT_TRUE(angelegt.empty()) << angelegt.front();

  // Stopped as the restore steps say.
  Lauf s = starten(dienstFuerDenTest("sudo /opt/kontorbuchhaus/kontorbuchhaus -service-stop\n", prefix), anderswo,
                   {unitOrdner, systemctl});
  EXPECT_EQ(ende(s), 0) << s.text();
  EXPECT_NE(s.text().find("Dienst \"KontorBuchhaus\" gestoppt."), std::string::npos) << s.text();
}

// The service section's move of a make run installation, as written: the
// clone's installation, with a password stored (sealed with its key file),
// moved to the service's folder and started there. The service starts (the
// key file came along), signs in with the installation's password, and the
// stored password opens with the moved configuration and key.
TEST(Anleitung, UmzugEinerMakeRunInstallationInDenDienst) {
  const auto bloecke = bloeckeIn(kDienst);
  ASSERT_EQ(bloecke.size(), 2u) << "README: der Abschnitt zum Dienst ohne den Umzug einer make-run-Installation";
  const std::string& block = bloecke[1];
  ASSERT_NE(block.find("cp -a data /opt/kontorbuchhaus/data"), std::string::npos) << block;

  testutil::TempDir dir;
  const fs::path klon = dir.path() / "kontorbuchhaus";
  klonErsatz(klon);
  const int port = freierPort();
  Lauf l = starten("make -o server run\n", klon, {"PORT=" + std::to_string(port)});
  ASSERT_TRUE(laeuft(l)) << l.text();
  EXPECT_TRUE(strgC(l)) << l.text();
  const std::string passwort = kh::trim(testutil::readFile(klon / "data" / "admin-password.txt"));
  ASSERT_FALSE(passwort.empty());
  // A password stored as the mail settings store it: sealed with the key
  // file beside the configuration.
  {
    const config::Config cfg = config::Load((klon / "data" / "config.toml").string());
    geheim::SchluesselEinrichten(cfg.Backup.KeyFile, (klon / "data" / "config.toml").string());
    ASSERT_TRUE(geheim::SchluesselStatusAbfragen().Aktiv);
    db::DB db = db::openSQLite(cfg.DB.SQLite.Path);
    geheim::Schreiben(db, cfg.App.EncryptionKey, "mail_smtp", boost::json::object{{"password", "Postfach-Geheim-7"}});
    db.close();
    geheim::SetzeZusatzschluessel("", "");
  }

  const fs::path prefix = dir.path() / "opt" / "kontorbuchhaus";
  const DienstErsatz dienst(dir.path());
  const std::string& unitOrdner = dienst.unitOrdner;
  const std::string& systemctl = dienst.systemctl;
  const std::string skript = dienstFuerDenTest(block, prefix);
  Lauf d = starten(skript, klon, {unitOrdner, systemctl});
  ASSERT_EQ(ende(d), 0) << skript << d.text();
  EXPECT_NE(d.text().find("Dienst \"KontorBuchhaus\" läuft."), std::string::npos) << d.text();
  const fs::path config = prefix / "data" / "config.toml";
  const std::string text = testutil::readFile(config);
  EXPECT_EQ(text.find((klon / "data").string()), std::string::npos) << text;
  ASSERT_TRUE(antwortet(port)) << testutil::readFile(dir.path() / "dienst.out");
  EXPECT_EQ(anmeldenUndErsteSeite(dir.path(), port, passwort),
            "303 http://127.0.0.1:" + std::to_string(port) + "/profile#passwort");
  const std::string log = testutil::readFile(prefix / "logs" / "kontorbuchhaus.log");
  EXPECT_NE(log.find("[INFO] Datenbank: SQLite " + (prefix / "data" / "kontorbuchhaus.db").string()), std::string::npos)
      << log;
  EXPECT_EQ(log.find("fehlt"), std::string::npos) << log;
  // The stored password opens at the new place.
  {
    const config::Config cfg = config::Load(config.string());
    EXPECT_TRUE(geheim::SchluesselEinrichten(cfg.Backup.KeyFile, config.string(), false).Fehlt.empty());
    db::DB db = db::openSQLite(cfg.DB.SQLite.Path);
    const auto [set, warnung] = geheim::Lesen(db, cfg.App.EncryptionKey, "mail_smtp");
    db.close();
    geheim::SetzeZusatzschluessel("", "");
    EXPECT_EQ(warnung, "");
    EXPECT_EQ(geheim::Text(set, "password"), "Postfach-Geheim-7");
  }
  Lauf s = starten(dienstFuerDenTest("sudo /opt/kontorbuchhaus/kontorbuchhaus -service-stop\n", prefix), klon,
                   {unitOrdner, systemctl});
  EXPECT_EQ(ende(s), 0) << s.text();
}

// Every shell block of the README is one that the tests above run.
TEST(Anleitung, JederBefehlsblockWirdGeprueft) {
  for (const auto& b : alleBloecke())
    EXPECT_TRUE(b.abschnitt == kErsteSchritte || b.abschnitt == kDienst)
        << "Befehlsblock im Abschnitt \"" << b.abschnitt << "\", den kein Test ausführt:\n" << b.text;
  EXPECT_EQ(ersteSchritte().size(), 3u);
}

#include "cmd/kontorbuchhaus/service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"

namespace kh::cmd {
namespace fs = std::filesystem;

namespace {

const std::string kDienstName = "KontorBuchhaus";
const std::string kUnit = "kontorbuchhaus.service";
const std::string kBeschreibung = "KontorBuchhaus - Buchhaltung, Kontakte, Projekte und Betriebe (Webanwendung)";
// Set by the unit for the processes it starts: how a process knows that it
// runs as the service.
constexpr const char* kDienstVariable = "KH_SERVICE";

// Where unit files and systemctl live. KH_SYSTEMD_UNIT_DIR and KH_SYSTEMCTL
// exist only as seams for the tests (a scratch folder, a recording fake).
fs::path unitOrdner() {
  const char* d = std::getenv("KH_SYSTEMD_UNIT_DIR");
  return (d && *d) ? fs::path(d) : fs::path("/etc/systemd/system");
}
std::string systemctlPfad() {
  const char* s = std::getenv("KH_SYSTEMCTL");
  return (s && *s) ? std::string(s) : std::string("/usr/bin/systemctl");
}
fs::path unitDatei() { return unitOrdner() / kUnit; }

std::string fehlertext(int err) { return std::strerror(err); }

struct Aufruf {
  bool gestartet = false;  // the program could be run at all
  int code = -1;           // exit code; -1 after a signal
  std::string ausgabe;     // standard output, when asked for
};

// Runs systemctl with a fixed argument vector (no shell). Its error output
// goes to ours, so that the reason of a failure stands on the console.
Aufruf systemctl(const std::vector<std::string>& args, bool ausgabeLesen = false) {
  const std::string prog = systemctlPfad();
  std::vector<std::string> alle{prog};
  alle.insert(alle.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : alle) argv.push_back(a.data());
  argv.push_back(nullptr);

  int rohr[2] = {-1, -1};
  if (ausgabeLesen && ::pipe2(rohr, O_CLOEXEC) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (ausgabeLesen) {
      ::close(rohr[0]);
      ::close(rohr[1]);
    }
    return {};
  }
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (ausgabeLesen) ::dup2(rohr[1], 1);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  Aufruf r;
  if (ausgabeLesen) {
    ::close(rohr[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(rohr[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) r.ausgabe.append(buf, static_cast<size_t>(n));
    ::close(rohr[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.gestartet = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs systemctl and throws when it fails, naming the call.
void systemctlPflicht(const std::vector<std::string>& args) {
  Aufruf r = systemctl(args);
  if (r.code == 0) return;
  std::string call = "systemctl " + join(args, " ");
  if (!r.gestartet) throw Error(call + ": " + systemctlPfad() + " konnte nicht ausgeführt werden");
  if (r.code < 0) throw Error(call + " wurde abgebrochen");
  throw Error(call + " endete mit Exit-Code " + std::to_string(r.code));
}

// The unit's state as systemctl names it ("active", "inactive", "failed",
// "activating", ...); empty when the question failed.
std::string zustand() {
  Aufruf r = systemctl({"is-active", kUnit}, true);
  if (!r.gestartet) return "";
  return trim(r.ausgabe);
}

bool gestoppt(const std::string& z) { return z == "inactive" || z == "failed"; }

// The counterpart of connecting to a service manager: systemctl must be
// there, and only an administrator may change the system's units.
void verbinden() {
  std::string prog = systemctlPfad();
  std::string why;
  if (::access(prog.c_str(), X_OK) != 0)
    why = prog + ": " + fehlertext(errno);
  else if (::access(unitOrdner().c_str(), W_OK) != 0)
    why = unitOrdner().string() + ": " + fehlertext(errno);
  if (!why.empty()) throw Error("Dienstmanager nicht erreichbar (Administratorrechte?): " + why);
}

void mussExistieren() {
  std::error_code ec;
  if (!fs::exists(unitDatei(), ec)) throw NotFound("Dienst " + quote(kDienstName) + " nicht gefunden");
}

// The value of a flag on the whole command line ("-name x", "--name x",
// "-name=x", "--name=x"; the last one counts).
std::string flagWert(const std::vector<std::string>& args, const std::string& name, const std::string& vorgabe) {
  std::string wert = vorgabe;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-" + name || a == "--" + name) && i + 1 < args.size()) {
      wert = args[i + 1];
    } else if (startsWith(a, "-" + name + "=") || startsWith(a, "--" + name + "=")) {
      wert = a.substr(a.find('=') + 1);
    }
  }
  return wert;
}

// One argument of ExecStart=: always in double quotes; backslash and quote
// escaped, "%" and "$" doubled so that systemd takes them literally.
std::string unitArgument(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

bool hatSteuerzeichen(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string unitText(const std::string& exe, const std::vector<std::string>& execArgs) {
  std::string exec = unitArgument(exe);
  for (const auto& a : execArgs) exec += " " + unitArgument(a);
  return "# Eingerichtet mit \"kontorbuchhaus -service-install\", entfernt mit -service-remove.\n"
         "[Unit]\n"
         "Description=" + kBeschreibung + "\n"
         "Wants=network-online.target\n"
         "After=network-online.target mariadb.service\n"
         // Restarts never give up, as the recovery of the service should.
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "Environment=" + std::string(kDienstVariable) + "=1\n"
         "ExecStart=" + exec + "\n"
         "Restart=on-failure\n"
         "RestartSec=10s\n"
         "TimeoutStopSec=30s\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace

bool waitState(DienstZustand wanted, std::chrono::milliseconds timeout) {
  auto ende = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string z = zustand();
    if (!z.empty() && (wanted == DienstZustand::laeuft ? z == "active" : gestoppt(z))) return true;
    if (std::chrono::steady_clock::now() >= ende) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

void serviceCommand(const std::string& command, const std::vector<std::string>& args) {
  if (command != "service-install" && command != "service-remove" && command != "service-start" &&
      command != "service-stop")
    throw Error("unbekannter Dienstbefehl " + quote(command));
  verbinden();

  if (command == "service-install") {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error("Programmpfad: " + ec.message());
    // Relative paths count as the program entry reads them where the
    // command is given: -workdir from the working folder, -config from
    // -workdir, else from the working folder. A relative -config found
    // there not but beside the program (where the service works) is taken
    // from there; one found nowhere is refused, since the unit would start
    // a service that cannot read its configuration.
    std::error_code cwdFehler;
    const fs::path hier = fs::current_path(cwdFehler);
    if (cwdFehler) throw Error("Dienst konnte nicht angelegt werden: Arbeitsverzeichnis: " + cwdFehler.message());
    std::string workdir = flagWert(args, "workdir", "");
    fs::path basis = hier;
    if (!workdir.empty()) {
      basis = (hier / workdir).lexically_normal();
      workdir = basis.string();
    }
    const fs::path gegeben = flagWert(args, "config", "config.toml");
    std::vector<fs::path> kandidaten{(basis / gegeben).lexically_normal()};
    if (workdir.empty() && gegeben.is_relative()) {
      const fs::path beimProgramm = (exe.parent_path() / gegeben).lexically_normal();
      if (beimProgramm != kandidaten.front()) kandidaten.push_back(beimProgramm);
    }
    std::string config = kandidaten.front().string();

    fs::path unit = unitDatei();
    if (fs::exists(unit, ec))
      throw Error("Dienst " + quote(kDienstName) + " existiert bereits (-service-remove zum Entfernen)");
    // A line break in a path would end the ExecStart= line and could add
    // lines of its own to the unit: such paths are refused.
    for (const std::string& p : {exe.string(), config, workdir})
      if (hatSteuerzeichen(p))
        throw Error("Dienst konnte nicht angelegt werden: Pfad mit Steuerzeichen " + quote(p));
    bool gefunden = false;
    std::vector<std::string> gesucht;
    for (const auto& k : kandidaten) {
      gesucht.push_back(k.string());
      if (!gefunden && fs::is_regular_file(k, ec)) {
        config = k.string();
        gefunden = true;
      }
    }
    if (!gefunden)
      throw NotFound("Dienst konnte nicht angelegt werden: Konfigurationsdatei " + quote(gegeben.string()) +
                     " nicht gefunden (gesucht: " + join(gesucht, ", ") + ")");
    std::vector<std::string> execArgs{"-config", config};
    if (!workdir.empty()) execArgs.insert(execArgs.end(), {"-workdir", workdir});
    std::string text = unitText(exe.string(), execArgs);
    int fd = ::open(unit.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw Error("Dienst konnte nicht angelegt werden: " + unit.string() + ": " + fehlertext(errno));
    ssize_t n = ::write(fd, text.data(), text.size());
    int werr = errno;
    bool ok = n == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 && ok) {
      ok = false;
      werr = errno;
    }
    if (!ok) {
      fs::remove(unit, ec);
      throw Error("Dienst konnte nicht angelegt werden: " + unit.string() + ": " + fehlertext(werr));
    }
    try {
      systemctlPflicht({"daemon-reload"});
      systemctlPflicht({"enable", kUnit});
    } catch (const std::exception&) {
      // Without the unit a new attempt can start from the beginning.
      fs::remove(unit, ec);
      systemctl({"daemon-reload"});
      rethrowWrapped("Dienst konnte nicht angelegt werden");
    }
    std::printf("Dienst %s angelegt (Autostart, Konfiguration %s).\n", quote(kDienstName).c_str(), config.c_str());
  } else if (command == "service-start") {
    mussExistieren();
    try {
      systemctlPflicht({"start", kUnit});
    } catch (const std::exception&) {
      rethrowWrapped("Dienst konnte nicht gestartet werden");
    }
    if (!waitState(DienstZustand::laeuft, std::chrono::seconds(30)))
      throw Error("Dienst läuft nach 30 s noch nicht - siehe logs/kontorbuchhaus.log");
    std::printf("Dienst %s läuft.\n", quote(kDienstName).c_str());
  } else if (command == "service-stop") {
    mussExistieren();
    try {
      systemctlPflicht({"stop", kUnit});
    } catch (const std::exception&) {
      rethrowWrapped("Dienst konnte nicht gestoppt werden");
    }
    waitState(DienstZustand::gestoppt, std::chrono::seconds(30));
    std::printf("Dienst %s gestoppt.\n", quote(kDienstName).c_str());
  } else {
    mussExistieren();
    std::string z = zustand();
    if (!z.empty() && !gestoppt(z)) {
      systemctl({"stop", kUnit});
      waitState(DienstZustand::gestoppt, std::chrono::seconds(30));
    }
    try {
      systemctlPflicht({"disable", kUnit});
      std::error_code ec;
      if (!fs::remove(unitDatei(), ec) && ec) throw Error(unitDatei().string() + ": " + ec.message());
    } catch (const std::exception&) {
      rethrowWrapped("Dienst konnte nicht entfernt werden");
    }
    // systemd forgets the unit with the next reload at the latest.
    systemctl({"daemon-reload"});
    std::printf("Dienst %s entfernt.\n", quote(kDienstName).c_str());
  }
  std::fflush(stdout);
}

bool handleServiceControl(const std::vector<std::string>& args) {
  std::string befehl;
  for (const auto& a : args) {
    size_t i = a.find_first_not_of('-');
    std::string rest = i == std::string::npos ? std::string() : a.substr(i);
    if (rest == "service-install" || rest == "service-remove" || rest == "service-start" || rest == "service-stop")
      befehl = rest;
  }
  if (!befehl.empty()) {
    try {
      serviceCommand(befehl, args);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      std::fprintf(stderr, "[FEHLER] %s\n", e.what());
      std::fflush(stderr);
      std::exit(1);
    }
    return true;
  }

  const char* dienst = std::getenv(kDienstVariable);
  if (!dienst || std::string_view(dienst) != "1") return false;
  // Started by the unit: relative paths resolve beside the program, and the
  // log goes to the log file (a service has no console anybody reads).
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  fs::path dir = exe.parent_path();
  fs::current_path(dir, ec);
  fs::create_directory(dir / "logs", ec);
  std::shared_ptr<rotatingLog> datei = openRotatingLog((dir / "logs" / "kontorbuchhaus.log").string());
  if (datei)
    log::setSink([datei](std::string_view zeile) {
      std::error_code wec;
      datei->Write(zeile, wec);
    });
  return false;
}

// --- log file -----------------------------------------------------------------

namespace {
int oeffnen(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
}  // namespace

std::unique_ptr<rotatingLog> openRotatingLog(const std::string& path) {
  int fd = oeffnen(path);
  if (fd < 0) return nullptr;
  struct stat st {};
  int64_t size = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  return std::make_unique<rotatingLog>(path, fd, size);
}

rotatingLog::~rotatingLog() {
  if (f >= 0) ::close(f);
}

size_t rotatingLog::Write(std::string_view chunk, std::error_code& ec) {
  ec.clear();
  // After a rotation whose new file could not be opened, the opening alone
  // is tried again: rotating once more would delete the file moved aside.
  if (f < 0) {
    f = oeffnen(path);
    if (f < 0) {
      ec = std::error_code(errno, std::generic_category());
      return 0;
    }
    struct stat st {};
    size = ::fstat(f, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  }
  if (size + static_cast<int64_t>(chunk.size()) > kGrenze) {
    ::close(f);
    std::string alt = path + ".1";
    ::unlink(alt.c_str());
    ::rename(path.c_str(), alt.c_str());
    f = oeffnen(path);
    if (f < 0) {
      ec = std::error_code(errno, std::generic_category());
      return 0;
    }
    size = 0;
  }
  size_t done = 0;
  while (done < chunk.size()) {
    ssize_t n = ::write(f, chunk.data() + done, chunk.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    done += static_cast<size_t>(n);
  }
  size += static_cast<int64_t>(done);
  return done;
}

}  // namespace kh::cmd

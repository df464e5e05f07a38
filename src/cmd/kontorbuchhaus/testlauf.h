#pragma once
// Runs the built executable as a user would: in a folder of its own, with
// arguments and standard input, collecting its output and exit code.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backup/profil.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::testlauf {

// A switched-on profile of the local kind into the backup folder's
// "profil-1", everything under the archive password.
inline backup::ProfileInput lokalesProfil(const std::string& archivPasswort) {
  backup::ProfileInput p;
  p.Enabled = true;
  p.Name = "Lokal";
  p.Type = "lokal";
  p.Content = "full";
  p.LokalOrdner = "profil-1";
  p.EncryptPassword = archivPasswort;
  return p;
}

struct Ergebnis {
  int code = -1;
  std::string out, err;
};

inline std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

// Starts the program in dir with the arguments; returns its pid and pipes.
// programm: another copy of the executable (an installation's own), else
// the built one. umgebung: the whole environment of the program (as cron
// gives one: no HOME), else this process's.
inline pid_t starte(const std::vector<std::string>& args, const std::filesystem::path& dir, int& outFd, int& errFd,
                    const std::string& eingabe = "", const std::filesystem::path& programm = {},
                    const std::vector<std::string>* umgebung = nullptr) {
  int o[2], e[2], in[2];
  if (pipe(o) != 0 || pipe(e) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    dup2(in[0], 0);
    close(in[1]);
    close(o[0]);
    close(e[0]);
    if (chdir(dir.c_str()) != 0) _exit(99);
    std::string bin = programm.empty() ? (testutil::binaryDir() / "kontorbuchhaus").string() : programm.string();
    std::vector<char*> argv{bin.data()};
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (umgebung) {
      std::vector<std::string> env = *umgebung;
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(bin.c_str(), argv.data(), envp.data());
    } else {
      execv(bin.c_str(), argv.data());
    }
    _exit(98);
  }
  close(o[1]);
  close(e[1]);
  close(in[0]);
  if (!eingabe.empty() && ::write(in[1], eingabe.data(), eingabe.size()) < 0) throw std::runtime_error("write");
  close(in[1]);
  outFd = o[0];
  errFd = e[0];
  return pid;
}

inline Ergebnis lauf(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::string& eingabe = "", const std::filesystem::path& programm = {},
                     const std::vector<std::string>* umgebung = nullptr) {
  int o, e;
  pid_t pid = starte(args, dir, o, e, eingabe, programm, umgebung);
  Ergebnis r;
  r.out = drain(o);
  r.err = drain(e);
  close(o);
  close(e);
  int st = 0;
  waitpid(pid, &st, 0);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Ends a started program as a service manager stops it (SIGTERM) and
// collects its output and exit code.
inline Ergebnis beenden(pid_t pid, int outFd, int errFd) {
  ::kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  Ergebnis r;
  r.out = drain(outFd);
  r.err = drain(errFd);
  close(outFd);
  close(errFd);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A port of 127.0.0.1 free at this moment; with hold its socket listens on
// and holdFd is set (another program holding the port).
inline int freiePort(int& holdFd, bool hold) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  if (hold) {
    listen(s, 1);
    holdFd = s;
  } else {
    close(s);
  }
  return ntohs(a.sin_port);
}

inline bool verbindet(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Waits until the started program listens on port (true) or has ended
// (false; its exit code in *ende); a minute at most, since opening the
// database and preparing the static files takes seconds on a loaded machine.
inline bool lauscht(pid_t pid, int port, int* ende = nullptr) {
  for (int i = 0; i < 2400; ++i) {
    if (verbindet(port)) return true;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      if (ende) *ende = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      return false;
    }
    usleep(25000);
  }
  return false;
}

// Writes the port into the installation's app.bind.
inline void portEintragen(const std::filesystem::path& c, int port) {
  std::string toml = testutil::readFile(c);
  toml.replace(toml.find("127.0.0.1:0"), 11, "127.0.0.1:" + std::to_string(port));
  testutil::writeFile(c, toml);
}

// The program of an installation of its own: a link of the built one, so
// that its folder is the installation's.
inline std::filesystem::path programmIn(const std::filesystem::path& ordner) {
  std::filesystem::create_directories(ordner);
  std::filesystem::create_hard_link(testutil::binaryDir() / "kontorbuchhaus", ordner / "kontorbuchhaus");
  return ordner / "kontorbuchhaus";
}

// A browser's session against a started program, through curl: a cookie
// jar of its own in `ordner`; each answer with its status, where it leads
// and its body (what curl itself says when it cannot connect).
class CurlSitzung {
 public:
  struct Antwort {
    int status = 0;
    std::string ziel, text;
  };
  CurlSitzung(const std::filesystem::path& ordner, int port)
      : ordner_(ordner), basis_("http://127.0.0.1:" + std::to_string(port)) {
    std::filesystem::create_directories(ordner);
  }
  const std::string& basis() const { return basis_; }
  // GET, or POST of the fields (with the CSRF token of the page read last).
  Antwort anfrage(const std::string& pfad, const std::vector<std::pair<std::string, std::string>>* felder = nullptr) {
    const std::string dose = (ordner_ / "kekse").string(), inhalt = (ordner_ / "antwort").string();
    std::string befehl = "curl -s -o '" + inhalt + "' -w '%{http_code} %{redirect_url}' -c '" + dose + "' -b '" + dose + "'";
    if (felder) {
      befehl += " --data-urlencode csrf_token=" + csrf_;
      for (const auto& [k, v] : *felder) befehl += " --data-urlencode '" + k + "=" + v + "'";
    }
    befehl += " '" + basis_ + pfad + "' 2>&1";
    std::string kopf;
    if (FILE* p = ::popen(befehl.c_str(), "r")) {
      char buf[4096];
      while (size_t n = std::fread(buf, 1, sizeof buf, p)) kopf.append(buf, n);
      ::pclose(p);
    }
    Antwort a;
    a.status = std::atoi(kopf.c_str());
    if (const size_t b = kopf.find(' '); b != std::string::npos) a.ziel = kopf.substr(b + 1);
    a.text = std::filesystem::exists(inhalt) ? testutil::readFile(inhalt) : kopf;
    std::filesystem::remove(inhalt);
    const std::string marke = "name=\"csrf_token\" value=\"";
    if (const size_t t = a.text.find(marke); t != std::string::npos)
      csrf_ = a.text.substr(t + marke.size(), a.text.find('"', t + marke.size()) - t - marke.size());
    return a;
  }
  // Signs in through the form: where the sign-in leads ("/dashboard", or
  // the profile that asks for an own password).
  Antwort anmelden(const std::string& benutzer, const std::string& passwort) {
    anfrage("/login");
    const std::vector<std::pair<std::string, std::string>> felder{{"username", benutzer}, {"password", passwort}};
    return anfrage("/login", &felder);
  }

 private:
  std::filesystem::path ordner_;
  std::string basis_, csrf_;
};

struct Installation {
  testutil::TempDir dir;
  explicit Installation(const std::string& extra = "", bool withDB = true) {
    testutil::writeFile(dir.path() / "c.toml", "[app]\nencryption_key = \"" + std::string(64, 'a') +
                                                   "\"\nopen_browser = false\nbind = \"127.0.0.1:0\"\n"
                                                   "[tls]\nbind = \"127.0.0.1:1\"\n[db.sqlite]\npath = \"k.db\"\n" +
                                                   extra);
    if (withDB) {
      db::DB db = db::OpenSQLiteScratch((dir.path() / "k.db").string());
      pruefung::Install(db);
      db.close();
    }
  }
};

}  // namespace kh::testlauf

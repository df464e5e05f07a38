#pragma once
// Runs the built executable as a user would: in a folder of its own, with
// arguments and standard input, collecting its output and exit code.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"

namespace kh::testlauf {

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
// the built one.
inline pid_t starte(const std::vector<std::string>& args, const std::filesystem::path& dir, int& outFd, int& errFd,
                    const std::string& eingabe = "", const std::filesystem::path& programm = {}) {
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
    execv(bin.c_str(), argv.data());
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
                     const std::string& eingabe = "", const std::filesystem::path& programm = {}) {
  int o, e;
  pid_t pid = starte(args, dir, o, e, eingabe, programm);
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

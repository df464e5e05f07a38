/*
 * Runs test work in child processes, either forked from this one or started afresh from the same
 * binary, and ends them by deadline or by a deliberate kill. The measured variant collects the
 * child's text through a pipe, then reaps it together with its resource usage. The kill variants
 * share one waiting routine that polls for progress, lets a random time pass and sends SIGKILL.
 * The series class feeds each wait status back into the spread of the next round.
 */
#include "testutil/kind.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kh::testutil {

KindErgebnis imKind(const std::function<std::string()>& f, std::chrono::milliseconds frist) {
  int rohr[2];
  // Close-on-exec keeps the write end out of programs the child may start; one that inherited it
  // would hold the pipe open and delay the end of file.
  if (pipe2(rohr, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(rohr[0]);
    std::string text;
    try {
      text = f();
    } catch (const std::exception& e) {
      text = std::string("Ausnahme: ") + e.what();
    } catch (...) {
      text = "Ausnahme: unbekannt";
    }
    // A pipe takes long texts in pieces, so the rest is offered again until everything is written
    // or the write fails.
    for (size_t n = 0; n < text.size();) {
      ssize_t k = write(rohr[1], text.data() + n, text.size() - n);
      if (k <= 0) break;
      n += size_t(k);
    }
    // No destructors, no atexit handlers of the test framework in the child.
    _exit(0);
  }
  // The parent must give up its own copy of the write end, otherwise read would never report the
  // end of file after the child has exited.
  close(rohr[1]);
  KindErgebnis e;
  const auto ende = start + frist;
  pollfd p{rohr[0], POLLIN, 0};
  bool getoetet = false;
  for (;;) {
    // Cut down to whole milliseconds: with less than one left the count is 0 and the child is
    // killed.
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(ende - std::chrono::steady_clock::now());
    if (rest.count() <= 0) {
      kill(pid, SIGKILL);
      getoetet = true;
      break;
    }
    int n = poll(&p, 1, int(rest.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char b[4096];
    ssize_t k = read(rohr[0], b, sizeof b);
    if (k > 0) {
      e.bericht.append(b, size_t(k));
    } else if (k == 0 || errno != EINTR) {
      break;
    }
  }
  close(rohr[0]);
  int status = 0;
  rusage ru{};
  // The child closed its end: it is about to exit. Past the deadline it is
  // killed, so this wait never blocks for long.
  for (;;) {
    // Without a kill the wait only polls, so the deadline still applies to a child that has closed
    // the pipe but not exited. wait4 also delivers the usage of just this child.
    pid_t w = wait4(pid, &status, getoetet ? 0 : WNOHANG, &ru);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= ende) {
      kill(pid, SIGKILL);
      getoetet = true;
    }
    if (!getoetet) usleep(1000);
  }
  e.sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Tells whether the deadline struck, not whether the child succeeded: one that crashes in time
  // has beendet true and its signal set.
  e.beendet = !getoetet;
  if (WIFEXITED(status)) e.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  e.spitzeKiB = ru.ru_maxrss;
  return e;
}

namespace {

// Waits until the child has got somewhere (at most a minute), then a random
// time below streuung, and kills it; a child that ends first is not killed.
int kindAbwarten(pid_t kind, const std::function<bool()>& fortschritt, std::chrono::microseconds streuung,
                 std::mt19937& rng, std::chrono::milliseconds takt) {
  const auto bis = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  while (std::chrono::steady_clock::now() < bis && !fortschritt()) {
    // The child is reaped here, so its process id may be given out again; returning at once keeps
    // the kill below from hitting a stranger.
    if (waitpid(kind, &status, WNOHANG) == kind) return status;
    std::this_thread::sleep_for(takt);
  }
  // With a spread of 500 the pause is 0 to 499 microseconds. The lower bound of 1 avoids a
  // division by zero for an empty spread.
  std::this_thread::sleep_for(std::chrono::microseconds(rng() % uint64_t(std::max<int64_t>(1, streuung.count()))));
  kill(kind, SIGKILL);
  // The child may have finished just before the signal; the status then shows a normal exit, and
  // callers tell the two apart by it.
  waitpid(kind, &status, 0);
  return status;
}

}  // namespace

pid_t kindStarten(const std::string& gtestFilter, const std::vector<std::string>& env) {
  const std::string filter = "--gtest_filter=" + gtestFilter;
  // argv and envp hold bare pointers into filter, env and the environment, which must stay
  // unchanged until posix_spawn returns.
  std::vector<char*> argv = {const_cast<char*>("kind"), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t kind = 0;
  // posix_spawn returns the error number instead of setting errno.
  if (int rc = posix_spawn(&kind, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()); rc != 0)
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  return kind;
}

// Returns in the same way whether the file appeared or the time ran out; a caller that needs to
// know must look for itself.
void aufDateiWarten(const std::string& datei, std::chrono::minutes frist) {
  const auto bis = std::chrono::steady_clock::now() + frist;
  while (::access(datei.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Blocks without a deadline and reaps the child, so it can be called only once for a process id.
int kindErwarten(pid_t kind) {
  int status = 0;
  if (waitpid(kind, &status, 0) != kind) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  return status;
}

int kindAbschiessen(const std::string& gtestFilter, const std::vector<std::string>& env,
                    const std::function<bool()>& fortschritt, std::chrono::microseconds streuung, std::mt19937& rng,
                    std::chrono::milliseconds takt) {
  return kindAbwarten(kindStarten(gtestFilter, env), fortschritt, streuung, rng, takt);
}

int kindGeforktAbschiessen(const std::function<void()>& f, const std::function<bool()>& fortschritt,
                           std::chrono::microseconds streuung, std::mt19937& rng, std::chrono::milliseconds takt) {
  const pid_t kind = fork();
  if (kind < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (kind == 0) {
    try {
      f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Kind: %s\n", e.what());
      std::_Exit(3);
    }
    // _Exit skips the atexit handlers and static destructors inherited from the parent, which
    // belong to the parent's test run.
    std::_Exit(0);
  }
  return kindAbwarten(kind, fortschritt, streuung, rng, takt);
}

Abschussreihe::Abschussreihe(std::chrono::microseconds streuung, uint32_t saat, int runden, int mindestensMitten,
                             std::chrono::microseconds untergrenze)
    : start_(streuung),
      streuung_(streuung),
      untergrenze_(untergrenze),
      rng_(saat),
      runden_(runden),
      mindestens_(mindestensMitten) {}

bool Abschussreihe::weiter() const {
  // With 20 rounds planned and 10 hits wanted, a series with 7 hits after round 20 goes on until
  // the tenth hit, or stops at round 80.
  return runde_ < runden_ || (mitten_ < mindestens_ && runde_ < 4 * runden_);
}

int Abschussreihe::abschiessen(const std::function<void()>& f, const std::function<bool()>& fortschritt) {
  return zaehlen(kindGeforktAbschiessen(f, fortschritt, streuung_, rng_));
}

int Abschussreihe::abschiessen(const std::string& gtestFilter, const std::vector<std::string>& env,
                               const std::function<bool()>& fortschritt) {
  return zaehlen(kindAbschiessen(gtestFilter, env, fortschritt, streuung_, rng_));
}

// Starting at 3000 microseconds, two children that finish first bring the spread to 2000 and then
// 1333; a kill that hits raises it to 1666. With a lower limit of 500, a spread of 600 falls to
// 500, not to 400.
int Abschussreihe::zaehlen(int status) {
  ++runde_;
  if (WIFSIGNALED(status)) {
    ++mitten_;
    streuung_ = std::min(start_, streuung_ * 5 / 4);
  } else {
    streuung_ = std::max(untergrenze_, streuung_ * 2 / 3);
  }
  return status;
}

}  // namespace kh::testutil

#include "common/prozess.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kh::prozess {

namespace {

std::string zeileAus(const std::string& datei) {
  std::ifstream f(datei);
  std::string z;
  std::getline(f, z);
  return z;
}

std::string rechnerText() {
  char b[256] = {};
  std::string name = ::gethostname(b, sizeof b - 1) == 0 ? std::string(b) : std::string();
  std::string boot = zeileAus("/proc/sys/kernel/random/boot_id");
  return name + "#" + boot;
}

}  // namespace

namespace {

// Field n (3 and later) of /proc/<pid>/stat: "pid (comm) state ppid ...";
// the name may hold blanks and brackets, so the fields are counted after
// its last ")". Empty when there is no such process or field.
std::string statFeld(int64_t pid, int n) {
  if (pid <= 0) return {};
  const std::string z = zeileAus("/proc/" + std::to_string(pid) + "/stat");
  const auto ende = z.rfind(')');
  if (ende == std::string::npos) return {};
  std::istringstream rest(z.substr(ende + 1));
  std::string feld;
  for (int i = 3; i <= n; ++i)
    if (!(rest >> feld)) return {};
  return feld;
}

}  // namespace

int64_t startzeit(int64_t pid) {
  // the start time is field 22
  const std::string feld = statFeld(pid, 22);
  if (feld.empty()) return 0;
  try {
    return std::stoll(feld);
  } catch (const std::exception&) {
    // a /proc of another layout: the start is unknown
    return 0;
  }
}

bool lebt(int64_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
  // A killed process whose parent has not reaped it yet still answers
  // kill(pid, 0), with its id and start time: it holds nothing any more.
  const std::string zustand = statFeld(pid, 3);
  return zustand != "Z" && zustand != "X";
}

const Kennung& eigene() {
  // Taken again in a forked child, which is a process of its own.
  static std::mutex mu;
  static Kennung k;
  thread_local Kennung kopie;
  const int64_t pid = int64_t(::getpid());
  if (kopie.Pid == pid) return kopie;
  {
    std::lock_guard lock(mu);
    if (k.Pid != pid) {
      k.Pid = pid;
      k.Start = startzeit(pid);
      k.Rechner = rechnerText();
    }
    kopie = k;
  }
  return kopie;
}

Zustand zustand(int64_t pid, int64_t start, const std::string& rechner) {
  const Kennung& ich = eigene();
  if (rechner != ich.Rechner) {
    // The same host name after a restart of the machine: every process of
    // before is gone.
    const auto a = rechner.rfind('#'), b = ich.Rechner.rfind('#');
    if (a != std::string::npos && b != std::string::npos && rechner.substr(0, a) == ich.Rechner.substr(0, b) &&
        !rechner.substr(a + 1).empty())
      return Zustand::Beendet;
    return Zustand::Unbekannt;
  }
  if (!lebt(pid)) return Zustand::Beendet;
  if (start != 0) {
    const int64_t jetzt = startzeit(pid);
    if (jetzt != 0 && jetzt != start) return Zustand::Beendet;
  }
  return Zustand::Laeuft;
}

}  // namespace kh::prozess

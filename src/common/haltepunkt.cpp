/*
 * Stops or diverts the work at one named point. The choice is filled from the environment on first
 * use and replaced as a whole by either setter, under its mutex. A thread whose point matches
 * copies the choice and acts on the copy: a callback runs and the work goes on; without one the
 * thread logs, writes the process id to the file, if set, and waits.
 */
#include "common/haltepunkt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/log.h"

namespace kh {

namespace {
struct Wahl {
  std::mutex mu;
  std::string name, datei;
  std::function<void()> ausloesen;
  // Without a point chosen, a point costs this one read.
  std::atomic<bool> aktiv{false};
  Wahl() {
    const char* n = std::getenv("KH_HALTEPUNKT");
    const char* d = std::getenv("KH_HALTEPUNKT_DATEI");
    name = n ? n : "";
    datei = d ? d : "";
    aktiv = !name.empty();
  }
};
Wahl& wahl() {
  static Wahl w;
  return w;
}
}  // namespace

void haltepunktSetzen(const std::string& name, const std::string& datei) {
  Wahl& w = wahl();
  std::lock_guard lock(w.mu);
  w.name = name;
  w.datei = datei;
  w.ausloesen = nullptr;
  w.aktiv = !name.empty();
}

void haltepunktAusloesen(const std::string& name, std::function<void()> f) {
  Wahl& w = wahl();
  std::lock_guard lock(w.mu);
  w.name = f ? name : "";
  w.datei.clear();
  w.ausloesen = std::move(f);
  w.aktiv = !w.name.empty();
}

void haltepunkt(std::string_view name) {
  std::string datei;
  std::function<void()> ausloesen;
  {
    Wahl& w = wahl();
    if (!w.aktiv) return;
    std::lock_guard lock(w.mu);
    if (w.name != name) return;
    datei = w.datei;
    // Copied so that the callback runs with the mutex released and can itself call a setter
    // without deadlock.
    ausloesen = w.ausloesen;
  }
  if (ausloesen) return ausloesen();
  log::line(log::kHinweis, "Haltepunkt " + std::string(name) + " erreicht");
  if (!datei.empty()) {
    const int fd = ::open(datei.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::write(fd, pid.data(), pid.size()) < 0) log::line(log::kFehler, "Haltepunkt: Datei nicht geschrieben");
      ::close(fd);
    }
  }
  // pause returns after a signal handler has run; the loop goes back to waiting.
  for (;;) ::pause();
}

}  // namespace kh

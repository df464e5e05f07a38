#include "common/haltepunkt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/log.h"

namespace kh {

namespace {
const std::string& gewaehlt() {
  static const std::string n = [] {
    const char* v = std::getenv("KH_HALTEPUNKT");
    return std::string(v ? v : "");
  }();
  return n;
}
}  // namespace

void haltepunkt(std::string_view name) {
  if (gewaehlt().empty() || gewaehlt() != name) return;
  log::line(log::kHinweis, "Haltepunkt " + std::string(name) + " erreicht");
  if (const char* datei = std::getenv("KH_HALTEPUNKT_DATEI")) {
    const int fd = ::open(datei, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::write(fd, pid.data(), pid.size()) < 0) log::line(log::kFehler, "Haltepunkt: Datei nicht geschrieben");
      ::close(fd);
    }
  }
  for (;;) ::pause();
}

}  // namespace kh

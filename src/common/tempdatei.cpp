#include "common/tempdatei.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/error.h"

namespace kh::tempdatei {

std::filesystem::path ordner() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  if (ec) throw Error("temporäre Datei konnte nicht angelegt werden: " + ec.message());
  return p;
}

namespace {
// The temporary folder when its disk has (next to) no room left.
std::optional<std::filesystem::path> vollerOrdner() {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  struct statvfs st {};
  if (ec || ::statvfs(tmp.c_str(), &st) != 0 || uint64_t(st.f_bavail) * st.f_frsize >= (1u << 20)) return std::nullopt;
  return tmp;
}
}  // namespace

void fehler(const std::string& was, int err) {
  const std::string text = was + ": " + std::strerror(err);
  if (err == ENOSPC || err == EDQUOT) {
    // Most of these files lie in the temporary folder: when its disk has no
    // room left, that is what ran full, and the answer names it.
    const auto tmp = vollerOrdner();
    throw SpeicherVoll(text + (tmp ? " (temporärer Ordner " + tmp->string() + ")" : std::string()), tmp.has_value());
  }
  throw Error(text);
}

std::exception_ptr imOrdner(const std::exception_ptr& err) {
  if (!speicherVoll(err) || speicherVollMeldung(err) != kSpeicherVollText) return err;
  const auto tmp = vollerOrdner();
  if (!tmp) return err;
  return std::make_exception_ptr(SpeicherVoll(speicherVollProtokoll(err) + " (temporärer Ordner " + tmp->string() + ")", true));
}

namespace {
std::filesystem::path basis(const std::filesystem::path& in) { return in.empty() ? ordner() : in; }
}  // namespace

Datei anlegen(std::string_view praefix, std::string_view endung, const std::filesystem::path& in) {
  std::string muster = (basis(in) / (std::string(praefix) + "XXXXXX" + std::string(endung))).string();
  const int fd = ::mkostemps(muster.data(), int(endung.size()), O_CLOEXEC);
  if (fd < 0) fehler("temporäre Datei konnte nicht angelegt werden", errno);
  return Datei{fd, muster};
}

int namenlos(const std::filesystem::path& in) {
  // A request body is never refused for a TMPDIR that is not there.
  std::error_code ec;
  const std::filesystem::path dir = !in.empty() ? in : std::filesystem::temp_directory_path(ec);
  if (ec) return namenlos("/tmp");
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // file systems without O_TMPFILE: a named file, removed at once
  Datei d = anlegen("kh-anfrage-", {}, dir);
  ::unlink(d.pfad.c_str());
  return d.fd;
}

std::filesystem::path verzeichnis(std::string_view praefix, const std::filesystem::path& in) {
  std::string muster = (basis(in) / (std::string(praefix) + "XXXXXX")).string();
  if (!::mkdtemp(muster.data())) fehler("temporärer Ordner konnte nicht angelegt werden", errno);
  return muster;
}

void schreiben(int fd, std::string_view d, const std::string& was) {
  while (!d.empty()) {
    const ssize_t n = ::write(fd, d.data(), d.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fehler(was, errno);
    }
    // A file system that takes nothing and says nothing is full as well.
    if (n == 0) fehler(was, ENOSPC);
    d.remove_prefix(size_t(n));
  }
}

void dateiSchreiben(const std::filesystem::path& pfad, std::string_view d, const std::string& was) {
  const int fd = ::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fehler(was, errno);
  try {
    schreiben(fd, d, was);
  } catch (...) {
    ::close(fd);
    ::unlink(pfad.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(pfad.c_str());
    fehler(was, e);
  }
}

}  // namespace kh::tempdatei

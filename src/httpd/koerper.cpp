#include "httpd/koerper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/error.h"

namespace kh::httpd::detail {

namespace {

// An unnamed file in the temporary folder: gone when its descriptor closes,
// also after a crash.
int namenloseDatei() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // file systems without O_TMPFILE: a named file, removed at once
  std::string muster = (dir / "kh-anfrage-XXXXXX").string();
  fd = ::mkostemp(muster.data(), O_CLOEXEC);
  if (fd < 0) throw Error(std::string("Anfrage: temporäre Datei: ") + std::strerror(errno));
  ::unlink(muster.c_str());
  return fd;
}

}  // namespace

Koerperpuffer::Koerperpuffer(size_t imSpeicher) : grenze_(imSpeicher) {}

Koerperpuffer::~Koerperpuffer() {
  if (fd_ >= 0) ::close(fd_);
}

void Koerperpuffer::anhaengen(const char* p, size_t n) {
  if (n == 0) return;
  if (fd_ < 0 && speicher_.size() + n <= grenze_) {
    speicher_.append(p, n);
    size_ += int64_t(n);
    return;
  }
  if (fd_ < 0) fd_ = namenloseDatei();
  // the file holds everything beyond the memory part, in order
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("Anfrage: temporäre Datei: ") + std::strerror(errno));
    }
    p += w;
    n -= size_t(w);
    size_ += w;
  }
}

class PufferLeser : public BodyReader {
 public:
  explicit PufferLeser(std::unique_ptr<Koerperpuffer> p) : p_(std::move(p)) {}
  size_t read(char* buf, size_t n) override {
    const std::string& m = p_->speicher_;
    if (pos_ < m.size()) {
      size_t k = std::min(n, m.size() - pos_);
      std::memcpy(buf, m.data() + pos_, k);
      pos_ += k;
      return k;
    }
    if (p_->fd_ < 0 || n == 0) return 0;
    for (;;) {
      ssize_t r = ::pread(p_->fd_, buf, n, off_t(pos_ - m.size()));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) throw Error(std::string("Anfrage: temporäre Datei: ") + std::strerror(errno));
      pos_ += size_t(r);
      return size_t(r);
    }
  }

 private:
  std::unique_ptr<Koerperpuffer> p_;
  size_t pos_ = 0;
};

std::unique_ptr<BodyReader> Koerperpuffer::leser(std::unique_ptr<Koerperpuffer> p) {
  return std::make_unique<PufferLeser>(std::move(p));
}

Mindestrate::Mindestrate(Clock::time_point start, std::chrono::milliseconds frist, int64_t proSekunde,
                         std::chrono::milliseconds pause)
    : start_(start), letztes_(start), frist_(frist), proSekunde_(proSekunde), pause_(pause) {}

bool Mindestrate::zuLangsam(Clock::time_point jetzt) const {
  if (pause_.count() > 0 && jetzt - letztes_ > pause_) return true;
  if (proSekunde_ <= 0 || frist_.count() <= 0 || jetzt - start_ < frist_) return false;
  double sekunden = std::chrono::duration<double>(jetzt - start_).count();
  return double(bytes_) < double(proSekunde_) * sekunden;
}

Mindestrate::Clock::time_point Mindestrate::naechstePruefung() const {
  auto t = Clock::time_point::max();
  if (pause_.count() > 0) t = letztes_ + pause_ + std::chrono::milliseconds(1);
  if (proSekunde_ > 0 && frist_.count() > 0) {
    // with the bytes there now, the average drops below the rate after
    // bytes / rate seconds; never before the grace time
    auto faellig = start_ + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(double(bytes_) / double(proSekunde_))) +
                   std::chrono::milliseconds(1);
    t = std::min(t, std::max(faellig, start_ + frist_));
  }
  return t;
}

namespace {
class ZuGross : public BodyReader {
 public:
  size_t read(char*, size_t) override { throw Error(kKoerperZuGross); }
};
}  // namespace

std::unique_ptr<BodyReader> zuGrosserKoerper() { return std::make_unique<ZuGross>(); }

}  // namespace kh::httpd::detail

#include "backup/verdichten.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/error.h"

namespace kh::backup {

namespace {

constexpr size_t kFenster = 32768;

int prozessorenDesProzesses() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

void alles(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t w = ::write(fd, b.data(), b.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) throw Error(std::string("Schreiben: ") + std::strerror(errno));
    b.remove_prefix(size_t(w));
  }
}

// One block as raw Deflate: a sync flush ends every block but the last, so
// the next one starts on a byte boundary with no final-block bit before it.
void verdichten(z_stream& z, const std::string& ein, const std::string& woerterbuch, bool letzter,
                std::string& aus) {
  if (deflateReset(&z) != Z_OK) throw Error("Deflate konnte nicht beginnen");
  if (!woerterbuch.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(woerterbuch.data()), uInt(woerterbuch.size())) != Z_OK)
    throw Error("Deflate: Wörterbuch abgelehnt");
  aus.resize(deflateBound(&z, uLong(ein.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ein.data()));
  z.avail_in = uInt(ein.size());
  size_t geschrieben = 0;
  int flush = letzter ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (geschrieben == aus.size()) aus.append(size_t(65536), '\0');
    z.next_out = reinterpret_cast<Bytef*>(aus.data() + geschrieben);
    z.avail_out = uInt(aus.size() - geschrieben);
    int rc = deflate(&z, flush);
    geschrieben = size_t(reinterpret_cast<char*>(z.next_out) - aus.data());
    if (rc == Z_STREAM_ERROR) throw Error("Deflate fehlgeschlagen");
    if (letzter ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  aus.resize(geschrieben);
}

}  // namespace

ParallelDeflate::ParallelDeflate(std::string pfad, int level, int threads) : pfad_(std::move(pfad)), level_(level) {
  if (threads <= 0) threads = std::min(8, prozessorenDesProzesses());
  grenze_ = size_t(threads) * 2 + 1;
  fd_ = ::open(pfad_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw Error(pfad_ + ": " + std::strerror(errno));
  ergebnis_.Pfad = pfad_;
  ergebnis_.Crc = uint32_t(crc32(0, nullptr, 0));
  aktuell_.reserve(kBlock);
  for (int i = 0; i < threads; ++i) arbeiter_.emplace_back([this] { arbeiten(); });
}

ParallelDeflate::~ParallelDeflate() {
  {
    std::lock_guard<std::mutex> l(mu_);
    ende_ = true;
  }
  arbeit_.notify_all();
  for (auto& t : arbeiter_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

void ParallelDeflate::arbeiten() {
  z_stream z{};
  bool bereit = deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  for (;;) {
    std::shared_ptr<Block> b;
    {
      std::unique_lock<std::mutex> l(mu_);
      arbeit_.wait(l, [this] { return ende_ || !warten_.empty(); });
      if (warten_.empty()) break;
      b = warten_.front();
      warten_.pop_front();
    }
    try {
      if (!bereit) throw Error("Deflate konnte nicht beginnen");
      b->crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b->ein.data()), uInt(b->ein.size())));
      verdichten(z, b->ein, b->woerterbuch, b->letzter, b->aus);
    } catch (...) {
      b->fehler = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      b->fertig = true;
    }
    fertig_.notify_all();
  }
  if (bereit) deflateEnd(&z);
}

void ParallelDeflate::abgeben(bool letzter) {
  auto b = std::make_shared<Block>();
  b->ein.swap(aktuell_);
  b->woerterbuch = schwanz_;
  b->letzter = letzter;
  if (b->ein.size() >= kFenster) {
    schwanz_.assign(b->ein, b->ein.size() - kFenster, kFenster);
  } else {
    schwanz_.append(b->ein);
    if (schwanz_.size() > kFenster) schwanz_.erase(0, schwanz_.size() - kFenster);
  }
  ergebnis_.Roh += b->ein.size();
  aktuell_.clear();
  aktuell_.reserve(kBlock);
  {
    std::lock_guard<std::mutex> l(mu_);
    warten_.push_back(b);
    offen_.push_back(b);
  }
  arbeit_.notify_one();
}

// Writes the finished blocks at the head of the stream; waits while more
// than hoechstensOffen are in flight.
void ParallelDeflate::ausgeben(size_t hoechstensOffen) {
  for (;;) {
    std::shared_ptr<Block> b;
    {
      std::unique_lock<std::mutex> l(mu_);
      if (offen_.empty()) return;
      if (offen_.size() > hoechstensOffen) fertig_.wait(l, [this] { return offen_.front()->fertig; });
      if (!offen_.front()->fertig) return;
      b = offen_.front();
      offen_.pop_front();
    }
    if (b->fehler) std::rethrow_exception(b->fehler);
    alles(fd_, b->aus);
    ergebnis_.Groesse += b->aus.size();
    ergebnis_.Crc = uint32_t(crc32_combine(ergebnis_.Crc, b->crc, z_off_t(b->ein.size())));
  }
}

void ParallelDeflate::schreiben(std::string_view daten) {
  while (!daten.empty()) {
    size_t n = std::min(daten.size(), kBlock - aktuell_.size());
    aktuell_.append(daten.data(), n);
    daten.remove_prefix(n);
    if (aktuell_.size() == kBlock) {
      abgeben(false);
      ausgeben(grenze_);
    }
  }
}

Verdichtet ParallelDeflate::abschliessen() {
  abgeben(true);
  ausgeben(0);
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    throw Error(std::string("Schreiben: ") + std::strerror(errno));
  }
  fd_ = -1;
  return ergebnis_;
}

}  // namespace kh::backup

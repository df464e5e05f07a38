/*
 * Compresses a byte stream into one raw Deflate stream on several threads, and hands the result to
 * libzip as a finished archive entry. The caller's thread cuts the input into blocks, and workers
 * compress them in whatever order they get to them. Blocks are then written in stream order, to a
 * file or to memory. Each block is primed with the 32 KiB of input before it, so cutting the
 * stream costs little ratio and a decoder still sees a single stream. Mutex mu_ guards the two
 * queues and the done flags; the rest of the stream's state belongs to the calling thread. Write
 * the data first, finish once, then pass the result on.
 */
#include "verdichten/verdichten.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sched.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/error.h"

namespace kh::verdichten {

namespace {

// Deflate looks back at most 32 KiB, so a longer dictionary would gain nothing.
constexpr size_t kFenster = 32768;

// Counts the CPUs this process may run on, which can be fewer than the machine has. The fallback
// may report 0 for unknown, hence the floor of 1.
int prozessorenDesProzesses() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// write may take only part of the buffer or be interrupted by a signal, so it repeats until
// nothing is left.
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
void zlibVerdichten(z_stream& z, std::string_view ein, const std::string& woerterbuch, bool letzter,
                    std::string& aus) {
  // Reset keeps the allocated state and level but forgets the previous block, so the output
  // depends only on this block and its dictionary, whichever worker gets it.
  if (deflateReset(&z) != Z_OK) throw Error("Deflate konnte nicht beginnen");
  // The decoder needs no dictionary of its own: these bytes are the output it has just produced.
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
    // Recomputed each round because growing aus can move its memory.
    z.next_out = reinterpret_cast<Bytef*>(aus.data() + geschrieben);
    z.avail_out = uInt(aus.size() - geschrieben);
    int rc = deflate(&z, flush);
    geschrieben = size_t(reinterpret_cast<char*>(z.next_out) - aus.data());
    if (rc == Z_STREAM_ERROR) throw Error("Deflate fehlgeschlagen");
    // The last block is complete only at the stream end. Any other is complete once the input is
    // used up and output space is left over; a full buffer could mean that part of the flush is
    // still pending.
    if (letzter ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
  }
  aus.resize(geschrieben);
}

// The same with igzip, which at its level 1 compresses several times faster
// than zlib's fastest level at about its ratio: what a large database
// backup needs, since Deflate is nearly all of its work.
void igzipVerdichten(std::string& puffer, std::string_view ein, const std::string& woerterbuch, bool letzter,
                     std::string& aus) {
  isal_zstream z;
  isal_deflate_init(&z);
  puffer.resize(ISAL_DEF_LVL1_DEFAULT);
  z.level = 1;
  z.level_buf = reinterpret_cast<uint8_t*>(puffer.data());
  z.level_buf_size = uint32_t(puffer.size());
  if (!woerterbuch.empty() &&
      isal_deflate_set_dict(&z, reinterpret_cast<uint8_t*>(const_cast<char*>(woerterbuch.data())),
                            uint32_t(woerterbuch.size())) != COMP_OK)
    throw Error("Deflate: Wörterbuch abgelehnt");
  // Stored blocks are the worst case: 5 bytes per 64 KiB, plus headers.
  aus.resize(ein.size() + ein.size() / 1024 + 1024);
  z.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(ein.data()));
  z.avail_in = uint32_t(ein.size());
  z.flush = letzter ? NO_FLUSH : SYNC_FLUSH;
  z.end_of_stream = letzter ? 1 : 0;
  size_t geschrieben = 0;
  for (;;) {
    if (geschrieben == aus.size()) aus.append(size_t(65536), '\0');
    z.next_out = reinterpret_cast<uint8_t*>(aus.data() + geschrieben);
    z.avail_out = uint32_t(aus.size() - geschrieben);
    const int rc = isal_deflate(&z);
    geschrieben = size_t(reinterpret_cast<char*>(z.next_out) - aus.data());
    if (rc != COMP_OK) throw Error("Deflate fehlgeschlagen (igzip " + std::to_string(rc) + ")");
    // Besides used-up input and spare output space, igzip must be back at the point where a new
    // block header would start; before that the sync flush is not fully written.
    const bool fertig = letzter ? z.internal_state.state == ZSTATE_END
                                : z.avail_in == 0 && z.avail_out > 0 && z.internal_state.state == ZSTATE_NEW_HDR;
    if (fertig) break;
  }
  aus.resize(geschrieben);
}

// What one thread needs to compress blocks: zlib's stream, kept from block
// to block, or igzip's work buffer.
class Verdichter {
 public:
  Verdichter(int level, bool igzip) : igzip_(igzip) {
    // The negative window bits select raw Deflate without zlib header or trailer, as ZIP entries
    // need it; 15 means 2^15 = 32768 bytes, the size of kFenster.
    if (!igzip_) bereit_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Verdichter() {
    if (!igzip_ && bereit_) deflateEnd(&z_);
  }
  // A copy would share zlib's inner state and end it twice.
  Verdichter(const Verdichter&) = delete;
  Verdichter& operator=(const Verdichter&) = delete;

  // Compresses one block with the stream's crc of its input.
  void block(std::string_view ein, const std::string& woerterbuch, bool letzter, uint32_t& crc, std::string& aus) {
    // A failed init is reported here and not in the constructor: here arbeiten catches it and
    // stores it in the block, while an exception leaving the thread function would terminate the
    // process.
    if (!bereit_) throw Error("Deflate konnte nicht beginnen");
    crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(ein.data()), uInt(ein.size())));
    if (igzip_) igzipVerdichten(puffer_, ein, woerterbuch, letzter, aus);
    else zlibVerdichten(z_, ein, woerterbuch, letzter, aus);
  }

 private:
  bool igzip_;
  bool bereit_ = true;
  z_stream z_{};
  std::string puffer_;
};

}  // namespace

// By the time the file is opened the delegated constructor has finished, so a throw here still
// runs the destructor, which skips the close because fd_ is negative.
ParallelDeflate::ParallelDeflate(std::string pfad, int level, int threads)
    : ParallelDeflate(ImSpeicher{}, level, threads) {
  pfad_ = std::move(pfad);
  fd_ = ::open(pfad_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw Error(pfad_ + ": " + std::strerror(errno));
  ergebnis_.Pfad = pfad_;
}

ParallelDeflate::ParallelDeflate(std::string pfad, Igzip, int threads) : ParallelDeflate(std::move(pfad), 1, threads) {
  // Setting this after delegation is early enough, as workers start only in abgeben.
  igzip_ = true;
}

ParallelDeflate::ParallelDeflate(ImSpeicher, int level, int threads) : level_(level), threads_(threads) {
  if (threads_ <= 0) threads_ = std::min(8, prozessorenDesProzesses());
  // Bounds the memory held: with 8 threads at most 17 blocks stay in flight after a write, enough
  // to keep the workers busy while the head block is awaited.
  grenze_ = size_t(threads_) * 2 + 1;
  ergebnis_.Crc = uint32_t(crc32(0, nullptr, 0));
  aktuell_.reserve(kBlock);
}

// Workers leave only when the queue is empty, so blocks still waiting are compressed before the
// joins return, even if the stream is abandoned.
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
  Verdichter v(level_, igzip_);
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
      v.block(b->ein, b->woerterbuch, b->letzter, b->crc, b->aus);
    } catch (...) {
      // Kept for the calling thread, which rethrows it when this block's turn to be written comes.
      b->fehler = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      // Set under the lock after crc, aus and fehler are filled in, so whoever sees the flag may
      // read them without it.
      b->fertig = true;
    }
    fertig_.notify_all();
  }
}

void ParallelDeflate::abgeben(bool letzter) {
  // A stream of one block (most spreadsheets, a small database) is
  // compressed here: starting workers for it costs more than it saves.
  if (letzter && arbeiter_.empty()) {
    Verdichter v(level_, igzip_);
    Block b;
    v.block(aktuell_, schwanz_, true, b.crc, b.aus);
    ergebnis_.Roh += aktuell_.size();
    ablegen(b.aus);
    ergebnis_.Crc = uint32_t(crc32_combine(ergebnis_.Crc, b.crc, z_off_t(aktuell_.size())));
    aktuell_.clear();
    return;
  }
  if (arbeiter_.empty())
    for (int i = 0; i < threads_; ++i) arbeiter_.emplace_back([this] { arbeiten(); });
  auto b = std::make_shared<Block>();
  b->ein.swap(aktuell_);
  // Taken before schwanz_ moves on: a block's dictionary is the input before it, not its own.
  b->woerterbuch = schwanz_;
  b->letzter = letzter;
  // Keeps the last 32 KiB of all input so far. A block shorter than that is appended to the old
  // tail: 32768 + 10000 bytes make 42768, and the first 10000 are dropped.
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
    // Both queues share the block: warten_ hands it to a worker, offen_ remembers its place in the
    // stream.
    warten_.push_back(b);
    offen_.push_back(b);
  }
  arbeit_.notify_one();
}

void ParallelDeflate::ablegen(std::string_view b) {
  if (fd_ >= 0) alles(fd_, b);
  else ergebnis_.Daten.append(b);
  ergebnis_.Groesse += b.size();
}

// Writes the finished blocks at the head of the stream; waits while more
// than hoechstensOffen are in flight.
void ParallelDeflate::ausgeben(size_t hoechstensOffen) {
  for (;;) {
    std::shared_ptr<Block> b;
    {
      std::unique_lock<std::mutex> l(mu_);
      if (offen_.empty()) return;
      // Only the head counts, since a later block that is done must not overtake it. With a limit
      // of 0 this waits for each block until none is left.
      if (offen_.size() > hoechstensOffen) fertig_.wait(l, [this] { return offen_.front()->fertig; });
      if (!offen_.front()->fertig) return;
      b = offen_.front();
      offen_.pop_front();
    }
    if (b->fehler) std::rethrow_exception(b->fehler);
    ablegen(b->aus);
    // Joins the checksums without reading the data again; this needs stream order and the
    // uncompressed length of the appended block.
    ergebnis_.Crc = uint32_t(crc32_combine(ergebnis_.Crc, b->crc, z_off_t(b->ein.size())));
  }
}

void ParallelDeflate::schreiben(std::string_view daten) {
  while (!daten.empty()) {
    size_t n = std::min(daten.size(), kBlock - aktuell_.size());
    aktuell_.append(daten.data(), n);
    daten.remove_prefix(n);
    // A full block goes off at once, so input that ends exactly on a block boundary leaves an
    // empty last block, which still carries the end of the stream.
    if (aktuell_.size() == kBlock) {
      abgeben(false);
      ausgeben(grenze_);
    }
  }
}

Verdichtet ParallelDeflate::abschliessen() {
  abgeben(true);
  ausgeben(0);
  if (fd_ >= 0) {
    const int fd = fd_;
    // Given up before closing, so the destructor cannot close the same descriptor again when an
    // error is thrown below.
    fd_ = -1;
    if (::fsync(fd) != 0) {
      const int e = errno;
      ::close(fd);
      throw Error(std::string("Schreiben: ") + std::strerror(e));
    }
    if (::close(fd) != 0) throw Error(std::string("Schreiben: ") + std::strerror(errno));
  }
  // Moves the result out, so the object is spent afterwards.
  return std::move(ergebnis_);
}

namespace {

// The entry's data as libzip reads it: from the file, or from memory.
struct VorQuelle {
  Verdichtet v;
  FILE* f = nullptr;
  // Position in the memory case only; a file keeps its own.
  size_t gelesen = 0;
  zip_error_t fehler;
};

zip_int64_t vorQuelle(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* q = static_cast<VorQuelle*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      q->gelesen = 0;
      if (q->v.Pfad.empty()) return 0;
      q->f = std::fopen(q->v.Pfad.c_str(), "rbe");
      if (!q->f) {
        zip_error_set(&q->fehler, ZIP_ER_OPEN, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      if (q->v.Pfad.empty()) {
        const size_t n = std::min(size_t(len), q->v.Daten.size() - q->gelesen);
        std::memcpy(data, q->v.Daten.data() + q->gelesen, n);
        q->gelesen += n;
        return zip_int64_t(n);
      }
      size_t n = std::fread(data, 1, size_t(len), q->f);
      if (n < len && std::ferror(q->f)) {
        zip_error_set(&q->fehler, ZIP_ER_READ, errno);
        return -1;
      }
      return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
      if (q->f) std::fclose(q->f);
      q->f = nullptr;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Declares the data as already deflated, with its sizes and checksum, so libzip can take it
      // over without compressing it a second time.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                  ZIP_STAT_ENCRYPTION_METHOD;
      st->size = q->v.Roh;
      st->comp_size = q->v.Groesse;
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = q->v.Crc;
      st->encryption_method = ZIP_EM_NONE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&q->fehler, data, len);
    case ZIP_SOURCE_FREE:
      if (q->f) std::fclose(q->f);
      zip_error_fini(&q->fehler);
      delete q;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Seeking is not offered: the source is read from front to back, and opening it again starts
      // over.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&q->fehler, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// On success q belongs to the source and is deleted by its free command; on failure libzip never
// took it, so it is deleted here and null is returned. A result in a file must stay in place until
// libzip has read it, which for an added entry is normally at zip_close.
zip_source* vorverdichtet(zip* za, Verdichtet v) {
  auto* q = new VorQuelle{std::move(v), nullptr, 0, {}};
  zip_error_init(&q->fehler);
  zip_source_t* src = zip_source_function(za, vorQuelle, q);
  if (!src) {
    zip_error_fini(&q->fehler);
    delete q;
  }
  return src;
}

}  // namespace kh::verdichten

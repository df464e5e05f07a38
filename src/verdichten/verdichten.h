#pragma once
// Deflate of one large archive entry (a database copy or dump, the content
// of a long spreadsheet) on several cores while it is produced: the input is
// cut into blocks that worker threads compress independently, each seeded
// with the last 32 KiB before it as dictionary and ended by a sync flush, so
// that the blocks written in order form one raw Deflate stream that any ZIP
// reader takes. The caller adds the result to the archive as an entry
// already compressed (vorverdichtet).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct zip;
struct zip_source;

namespace kh::verdichten {

// The compressed entry, in the file Pfad or, when Pfad is empty, in Daten:
// raw Deflate data and what the archive's headers need.
struct Verdichtet {
  std::string Pfad;
  std::string Daten;
  uint32_t Crc = 0;
  uint64_t Roh = 0;
  uint64_t Groesse = 0;
};

// Keeps the stream in memory (Verdichtet::Daten) instead of a file.
struct ImSpeicher {};
// Compresses with igzip's fastest level: several times zlib's speed at its
// fastest level, for about its ratio. For data that arrives no faster than
// a database server sends it (a dump): fed from a file at disk speed, its
// output rate let the page latency of a server on the same machine rise.
struct Igzip {};

class ParallelDeflate {
 public:
  // Writes the stream to a new file at pfad (mode 0600), synced to disk when
  // it ends. threads 0: one per processor the process may run on, at most 8.
  ParallelDeflate(std::string pfad, int level, int threads = 0);
  // The same with igzip instead of zlib.
  ParallelDeflate(std::string pfad, Igzip, int threads = 0);
  ParallelDeflate(ImSpeicher, int level, int threads = 0);
  // Stops the workers; a file stays for the caller to remove.
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Throws kh::Error when a block failed or the file could not be written.
  void schreiben(std::string_view daten);
  // Ends the stream and closes the file.
  Verdichtet abschliessen();

  static constexpr size_t kBlock = size_t(1) << 20;

 private:
  struct Block {
    std::string ein;
    std::string woerterbuch;
    std::string aus;
    uint32_t crc = 0;
    bool letzter = false;
    bool fertig = false;
    std::exception_ptr fehler;
  };
  void abgeben(bool letzter);
  void ausgeben(size_t hoechstensOffen);
  void arbeiten();
  void ablegen(std::string_view b);

  std::string pfad_;
  int level_;
  bool igzip_ = false;
  int threads_;
  int fd_ = -1;
  std::string aktuell_;
  std::string schwanz_;  // the last 32 KiB handed over, the next block's dictionary
  Verdichtet ergebnis_;
  size_t grenze_;  // blocks in flight before schreiben waits

  std::mutex mu_;
  std::condition_variable arbeit_;
  std::condition_variable fertig_;
  std::deque<std::shared_ptr<Block>> warten_;  // not yet taken by a worker
  std::deque<std::shared_ptr<Block>> offen_;   // in stream order, not yet written
  bool ende_ = false;
  std::vector<std::thread> arbeiter_;  // started with the first block that is not the last
};

// A libzip source that hands the entry's compressed data over as it is:
// libzip copies it (encrypting it when the entry gets a password) instead of
// compressing it again on one core. The entry must be set to Deflate. Null
// when libzip refused; its error then stands in the archive.
zip_source* vorverdichtet(zip* za, Verdichtet v);

}  // namespace kh::verdichten

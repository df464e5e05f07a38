#pragma once
// Deflate of one large archive entry (the database copy or dump) on several
// cores while it is produced: the input is cut into blocks that worker
// threads compress independently, each seeded with the last 32 KiB before it
// as dictionary and ended by a sync flush, so that the blocks written in
// order form one raw Deflate stream that any ZIP reader takes. The caller
// adds the result to the archive as an entry already compressed.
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

namespace kh::backup {

// The compressed entry in a file: raw Deflate data and what the archive's
// headers need.
struct Verdichtet {
  std::string Pfad;
  uint32_t Crc = 0;
  uint64_t Roh = 0;
  uint64_t Groesse = 0;
};

class ParallelDeflate {
 public:
  // Writes the stream to a new file at pfad (mode 0600). threads 0: one per
  // processor the process may run on, at most 8.
  ParallelDeflate(std::string pfad, int level, int threads = 0);
  // Stops the workers; the file stays for the caller to remove.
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

  std::string pfad_;
  int level_;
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
  std::vector<std::thread> arbeiter_;
};

}  // namespace kh::backup

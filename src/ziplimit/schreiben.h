#pragma once
// Writing a ZIP archive in memory: entries compressed with deflate at its
// fastest level (exports are large and very repetitive), each with
// its own modification time, the finished archive handed back as bytes.
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace kh::ziplimit {

class Speicherzip {
 public:
  Speicherzip();
  ~Speicherzip();
  Speicherzip(const Speicherzip&) = delete;
  Speicherzip& operator=(const Speicherzip&) = delete;

  // Adds one entry (deflate) with the modification time t (local time).
  // The bytes are copied. Throws kh::Error with libzip's description.
  void hinzufuegen(const std::string& name, std::string daten, std::time_t t);
  // Closes the archive and returns its bytes; afterwards the writer is used
  // up. Throws kh::Error.
  std::string schliessen();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kh::ziplimit

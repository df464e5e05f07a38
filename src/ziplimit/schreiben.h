#pragma once
// Writing a ZIP archive in memory or into a file: entries compressed with
// deflate at its fastest level (exports are large and very repetitive), each
// with its own modification time. Speicherzip hands the finished archive
// back as bytes; Dateizip writes it into a file and takes entries from files
// as well, so that a large export never stands in memory whole. Both give
// the same bytes for the same entries.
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

// The archive is written to `pfad` when it is closed (libzip writes a
// temporary file beside it and renames it). Entries given as files are read
// only then, in pieces; the files must stay until schliessen has returned.
class Dateizip {
 public:
  explicit Dateizip(const std::string& pfad);
  ~Dateizip();
  Dateizip(const Dateizip&) = delete;
  Dateizip& operator=(const Dateizip&) = delete;

  // Adds one entry of the given bytes (copied). Throws kh::Error.
  void hinzufuegen(const std::string& name, std::string daten, std::time_t t);
  // Adds one entry whose bytes stand in the file `quelle`. Throws kh::Error.
  void dateiHinzufuegen(const std::string& name, const std::string& quelle, std::time_t t);
  // Writes the archive; afterwards the writer is used up. Throws kh::Error.
  void schliessen();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kh::ziplimit

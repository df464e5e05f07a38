#pragma once
// Request bodies are received in full by the connection before a worker
// runs the handler, so that no worker ever waits for a slow client; and the
// pace a body must keep while it arrives. Internal to the httpd package
// (HTTP/1.1, HTTP/2 and the fuzz entry).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "httpd/http.h"

namespace kh::httpd::detail {

// The header line by which a body that lost file contents on its way in
// marks the file parts that come without them.
inline constexpr const char* kVerlorenKopf = "X-Kh-Inhalt-Verloren";

class Abschoepfer;

// A body as it arrives: in memory up to a limit, beyond it in an unnamed
// temporary file that disappears with the buffer. When that file meets a
// full disk, the body goes on in memory without the contents of the files
// of its form (their parts marked with kVerlorenKopf): the values and the
// names of the files reach the handler, so that the answer can keep what
// was typed and ask for the files again; the reader then says why
// (BodyReader::verloren). A body that is no form keeps what fits in memory.
class Koerperpuffer {
 public:
  explicit Koerperpuffer(size_t imSpeicher = 64 << 10);
  ~Koerperpuffer();
  Koerperpuffer(const Koerperpuffer&) = delete;
  Koerperpuffer& operator=(const Koerperpuffer&) = delete;

  // The body is a multipart form with this boundary (from its Content-Type).
  void mehrteilig(std::string boundary) { grenze_Teile_ = std::move(boundary); }
  // Appends bytes. Throws kh::Error when the temporary file fails for
  // another reason than a full disk.
  void anhaengen(const char* p, size_t n);
  int64_t groesse() const { return size_; }
  // The body for the handler to read from the start; the buffer passes
  // into the reader.
  static std::unique_ptr<BodyReader> leser(std::unique_ptr<Koerperpuffer> p);

 private:
  friend class PufferAblage;
  void knappWeiter(const std::string& grund, const char* p, size_t n);
  size_t grenze_;
  std::string grenze_Teile_;
  std::string speicher_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t imFile_ = 0;
  // After a full disk: the body without file contents, and why.
  std::unique_ptr<Abschoepfer> knapp_;
  std::string verloren_;
};

// The pace of one body: once `frist` has passed since its start it must
// have averaged at least `proSekunde` bytes a second, and no pause between
// two pieces may last longer than `pause`. Zero or less switches a rule off.
class Mindestrate {
 public:
  using Clock = std::chrono::steady_clock;
  Mindestrate(Clock::time_point start, std::chrono::milliseconds frist, int64_t proSekunde,
              std::chrono::milliseconds pause);
  void empfangen(size_t n, Clock::time_point jetzt) {
    bytes_ += int64_t(n);
    if (n > 0) letztes_ = jetzt;
  }
  // Whether the body is behind its pace at `jetzt`.
  bool zuLangsam(Clock::time_point jetzt) const;
  // The earliest time at which it can fall behind with what has arrived
  // (time_point::max() when no rule is on).
  Clock::time_point naechstePruefung() const;
  int64_t bytes() const { return bytes_; }

 private:
  Clock::time_point start_, letztes_;
  std::chrono::milliseconds frist_;
  int64_t proSekunde_;
  std::chrono::milliseconds pause_;
  int64_t bytes_ = 0;
};

// A body that is not read because its declared length is above the limit:
// reading it fails, so that the handler's own size check answers.
std::unique_ptr<BodyReader> zuGrosserKoerper();

// The boundary of a multipart form by its Content-Type, empty for any
// other body.
std::string formGrenze(std::string_view contentType);

// The answer text of a body over the server's limit.
inline constexpr const char* kKoerperZuGross = "Die Anfrage ist zu groß.";

}  // namespace kh::httpd::detail

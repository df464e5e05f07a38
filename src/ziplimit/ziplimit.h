#pragma once
// Reading single ZIP entries completely, but never beyond a size limit, so
// that a small archive cannot unpack into an unbounded amount of memory. The
// limit applies to the bytes really inflated, not to the size the archive
// declares for the entry.
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

struct zip;  // libzip's archive handle (zip_t)

namespace kh::ziplimit {

// Default limit of Lesen: 64 MiB.
inline constexpr std::int64_t StandardGrenze = 67108864;

// An entry that unpacks to more than the limit. Callers recognise it by its
// type (kh::errorIs<ErrZuGross>) and pass its message on to the user.
class ErrZuGross : public kh::Invalid {
 public:
  ErrZuGross(std::string name, std::int64_t grenze);
  std::string Name;
  std::int64_t Grenze;
};

// Reads entry `index` of the opened archive whole, at most `grenze` bytes
// (0 or less: 64 MiB). Errors of the archive reader (also a CRC-32 that does
// not match at the end) are thrown unchanged; an oversized entry throws
// ErrZuGross with the entry's name.
std::string Lesen(zip* archiv, std::uint64_t index, std::int64_t grenze);

// A source of bytes: fills up to n bytes into buf and returns how many, 0 at
// the end; throws on a read error.
using Quelle = std::function<std::size_t(char* buf, std::size_t n)>;

// Reads the source to its end, but never more than grenze + 1 bytes; more
// than grenze bytes throw ErrZuGross(name, grenze). No default applies here:
// a limit of 0 accepts only empty content. `erwartet` is the size the source
// is expected to have (an archive's declared size, 0 when unknown): room for
// it, but never for more than grenze bytes, is made before reading.
std::string LesenAus(const Quelle& quelle, const std::string& name, std::int64_t grenze,
                     std::uint64_t erwartet = 0);
std::string LesenAus(std::istream& in, const std::string& name, std::int64_t grenze);

// An archive opened read-only over bytes in memory (which must outlive it).
// za is null when the bytes are no readable archive; fehler then says why.
struct Speicherarchiv {
  explicit Speicherarchiv(std::string_view bytes);
  ~Speicherarchiv();
  Speicherarchiv(const Speicherarchiv&) = delete;
  Speicherarchiv& operator=(const Speicherarchiv&) = delete;
  // Index of the first entry of that exact name in directory order.
  std::optional<std::uint64_t> eintrag(const char* name) const;

  zip* za = nullptr;
  std::string fehler;
};

// A German description of a libzip error code (ZIP_ER_*), with the
// system error where libzip reports one.
std::string zipFehlertext(int zipFehler, int systemFehler = 0);

}  // namespace kh::ziplimit

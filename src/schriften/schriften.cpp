/*
 * Hands out the embedded fonts as unpacked bytes. Datei builds the file name, looks in a
 * process-wide cache and, on a miss, finds the gzip data in the embedded list and inflates it. The
 * returned views point into the cache, so its entries must not be removed or changed.
 */
#include "schriften/schriften.h"

#include <zlib.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/embed.h"
#include "common/error.h"
#include "common/strings.h"

#define KH_SCHRIFT(familie)                      \
  KH_EMBEDDED_DECLARE(schrift_##familie##_Regular) \
  KH_EMBEDDED_DECLARE(schrift_##familie##_Bold)    \
  KH_EMBEDDED_DECLARE(schrift_##familie##_Italic)  \
  KH_EMBEDDED_DECLARE(schrift_##familie##_BoldItalic)
KH_SCHRIFT(Sans)
KH_SCHRIFT(Serif)
KH_SCHRIFT(Mono)
KH_EMBEDDED_DECLARE(schrift_lizenz)
#undef KH_SCHRIFT

namespace kh::schriften {

namespace {

struct Eingebettet {
  const char* name;
  std::string_view daten;
};

// The embedded file set. The licence notice travels with the fonts; no
// operation reads it.
const Eingebettet* dateien(size_t& anzahl) {
// Sans and Bold give the name "LiberationSans-Bold.ttf.gz" and the data schrift_Sans_Bold, which
// KH_SCHRIFT must have declared.
#define KH_EINTRAG(familie, stil) {"Liberation" #familie "-" #stil ".ttf.gz", KH_EMBEDDED(schrift_##familie##_##stil)}
#define KH_FAMILIE(familie) \
  KH_EINTRAG(familie, Regular), KH_EINTRAG(familie, Bold), KH_EINTRAG(familie, Italic), KH_EINTRAG(familie, BoldItalic)
  static const Eingebettet liste[] = {
      {"LICENSE-OFL.txt", KH_EMBEDDED(schrift_lizenz)}, KH_FAMILIE(Mono), KH_FAMILIE(Sans), KH_FAMILIE(Serif),
  };
#undef KH_FAMILIE
#undef KH_EINTRAG
  anzahl = sizeof liste / sizeof liste[0];
  return liste;
}

std::string_view eingebettet(const std::string& name) {
  size_t n = 0;
  const Eingebettet* liste = dateien(n);
  for (size_t i = 0; i < n; ++i)
    if (name == liste[i].name) return liste[i].daten;
  throw NotFound("eingebettete Datei " + quote(name) + " nicht gefunden");
}

std::string gunzip(std::string_view gz) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw Error("gzip: Entpacker nicht verfügbar");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char puffer[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(puffer);
    z.avail_out = sizeof puffer;
    // Data that ends early makes inflate return Z_BUF_ERROR once it can go no further, so the loop
    // ends with an exception instead of spinning.
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string text = z.msg ? z.msg : "unvollständige Daten";
      inflateEnd(&z);
      throw Error("gzip: " + text);
    }
    // Takes only the filled part of the buffer, as the last round rarely fills it.
    out.append(puffer, sizeof puffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// Unpacked fonts by file name. Never destroyed, so that the shared bytes
// stay valid until the process ends.
struct Zwischenspeicher {
  std::mutex mu;
  std::unordered_map<std::string, std::string> dateien;
};
Zwischenspeicher& zwischenspeicher() {
  static Zwischenspeicher* z = new Zwischenspeicher;
  return *z;
}

}  // namespace

// The family carries the full prefix: "LiberationSans" with "Bold", not "Sans".
std::string_view Datei(const std::string& familie, const std::string& stil) {
  const std::string name = familie + "-" + stil + ".ttf";
  Zwischenspeicher& z = zwischenspeicher();
  // Held while unpacking too, so two threads asking for the same font unpack it once. If unpacking
  // throws, nothing is stored and the next call tries again.
  std::lock_guard lock(z.mu);
  if (auto it = z.dateien.find(name); it != z.dateien.end()) return it->second;
  std::string daten = gunzip(eingebettet(name + ".gz"));
  // References to map elements stay valid when the map grows.
  return z.dateien.emplace(name, std::move(daten)).first->second;
}

// Counts the fonts unpacked so far; asking again for the same one does not raise it.
std::size_t zwischenspeicherGroesse() {
  Zwischenspeicher& z = zwischenspeicher();
  std::lock_guard lock(z.mu);
  return z.dateien.size();
}

}  // namespace kh::schriften

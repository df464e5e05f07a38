// Receipt photos: HEIC conversion, white background, size, EXIF rotation, JPEG.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "betriebe/erkennung/ocr.h"
#include "betriebe/erkennung/quittungen.h"
#include "bilder/bilder.h"
#include "common/strings.h"

namespace kh::betriebe {

namespace {

// Builds the number from its most significant byte down; for little endian the index runs
// backwards, so the bytes 2A 00 give 42. Nothing is bounds-checked here: callers must make sure
// that p + n lies within d.
uint32_t zahl(std::string_view d, size_t p, int n, bool le) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    // Where char is signed, a byte above 0x7F would otherwise be sign-extended and set the upper
    // bits of v.
    uint32_t b = static_cast<unsigned char>(d[p + size_t(le ? n - 1 - i : i)]);
    v = v << 8 | b;
  }
  return v;
}

// A file that cannot be opened reads as "", which heicZuPNG hands on as its own sign of failure.
std::string lesen(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

int tiffOrientierung(std::string_view d) {
  if (d.size() < 8) return 0;
  bool le;
  if (d.substr(0, 2) == "II")
    le = true;
  else if (d.substr(0, 2) == "MM")
    le = false;
  else
    return 0;
  // The four bytes after the byte order mark and the magic number hold the offset of the first
  // directory, counted from the start of d. It is kept in 64 bits so that adding to an offset near
  // the 32-bit maximum cannot wrap and slip past the size check.
  uint64_t off = zahl(d, 4, 4, le);
  if (off + 2 > d.size()) return 0;
  uint32_t n = zahl(d, size_t(off), 2, le);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t e = off + 2 + 12 * uint64_t(i);
    // An entry count larger than the data can hold ends here instead of reading past the end.
    if (e + 12 > d.size()) break;
    if (zahl(d, size_t(e), 2, le) == 274) {
      // A short value sits in the first two bytes of the entry's value field in either byte order,
      // so two bytes at e + 8 are enough.
      uint32_t o = zahl(d, size_t(e + 8), 2, le);
      return o >= 1 && o <= 8 ? int(o) : 0;
    }
  }
  return 0;
}

int exifOrientierung(const std::string& d) {
  if (d.size() < 4 || static_cast<unsigned char>(d[0]) != 0xFF || static_cast<unsigned char>(d[1]) != 0xD8) return 0;
  size_t p = 2;
  while (p + 4 <= d.size()) {
    if (static_cast<unsigned char>(d[p]) != 0xFF) break;
    unsigned char marker = static_cast<unsigned char>(d[p + 1]);
    if (marker == 0xDA || marker == 0xD9) break;
    uint32_t l = zahl(d, p + 2, 2, false);
    // The length counts its own two bytes: 16 means 14 bytes of payload and the next marker at p +
    // 18. Below 2, the unsigned l - 2 would wrap.
    if (l < 2) break;
    size_t next = p + 2 + l;
    if (next > d.size()) break;
    if (marker == 0xE1) {
      std::string_view pl(d.data() + p + 4, l - 2);
      // The six bytes "Exif" plus two zeros are cut off because TIFF offsets count from the header
      // behind them. Another kind of APP1 segment is passed over and the search goes on.
      if (pl.size() > 14 && pl.substr(0, 4) == "Exif" && pl[4] == 0 && pl[5] == 0) return tiffOrientierung(pl.substr(6));
    }
    p = next;
  }
  return 0;
}

std::string heicZuPNG(const std::string& daten) {
  std::string magick = imageMagick();
  try {
    TempOrdner tmp("kh-heic-");
    std::string ein = tmp.datei("ein.heic"), aus = tmp.datei("aus.png");
    {
      // The block closes the stream, so the file is flushed before a converter opens it.
      std::ofstream f(ein, std::ios::binary);
      f.write(daten.data(), std::streamsize(daten.size()));
      if (!f) return "";
    }
    ::chmod(ein.c_str(), 0600);
    // One deadline covers both converters: if ImageMagick fails after 40 seconds, heif-convert has
    // 20 left.
    auto frist = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ok = false;
    if (!magick.empty()) {
      std::vector<std::string> a = imageMagickGrenzen();
      // The suffix picks the first picture of a file that holds several; otherwise ImageMagick
      // could write numbered files instead of the one read below.
      for (const char* x : {"[0]"}) a.push_back(ein + x);
      a.insert(a.end(), {"-auto-orient", aus});
      ok = programmAusfuehren(magick, a, frist, true, imageMagickUmgebung(tmp.pfad())).ok();
    }
    // Without ImageMagick's HEIC coder libheif's own converter serves.
    if (!ok) {
      std::string hc = programmSuchen("heif-convert");
      if (hc.empty()) return "";
      ok = programmAusfuehren(hc, {ein, aus}, frist, true).ok();
    }
    if (!ok) return "";
    return lesen(aus);
  } catch (const std::exception&) {
    // No temporary folder: not convertible.
    return "";
  }
}

QuittungBild QuittungBildKomprimieren(const std::string& name, const std::string& daten) {
  QuittungBild nicht{daten, name, false};
  std::string ext = toLower(filepathExt(name));
  bool heic = ext == ".heic" || ext == ".heif";
  std::string roh;
  if (ext == ".gif" || ext == ".jpg" || ext == ".png" || ext == ".jpeg" || ext == ".webp") {
    roh = daten;
  } else if (heic) {
    roh = heicZuPNG(daten);
    if (roh.empty()) return nicht;
  } else {
    return nicht;
  }
  try {
    bilder::Bild b = bilder::Bild::Dekodieren(roh).AufWeiss();
    auto g = b.groesse();
    int m = std::max(g.Breite, g.Hoehe);
    if (m > 2400) {
      double f = 2400.0 / m;
      // Rounds to the nearest pixel: 4000 x 3000 gives f = 0.6 and 2400 x 1800. The lower bound of
      // 1 keeps a very narrow picture, such as 10000 x 1, from losing its short side.
      bilder::Groesse z{std::max(1, int(g.Breite * f + 0.5)), std::max(1, int(g.Hoehe * f + 0.5))};
      b = b.Skaliert(z, bilder::Bild::Filter::CatmullRom);
    }
    if (ext == ".jpg" || ext == ".jpeg") {
      // The orientation comes from the uploaded bytes, not from the decoded picture. Turning after
      // scaling is fine because a quarter turn leaves the longest side unchanged.
      int o = exifOrientierung(daten);
      if (o > 1) b = b.Ausgerichtet(o);
    }
    std::string jpeg = b.JPEG(82);
    if (jpeg.size() < daten.size() || heic) return {jpeg, name.substr(0, name.size() - ext.size()) + ".jpg", true};
  } catch (const bilder::BildFehler& e) {
    // A picture too large to decode could never be read or shown: refused
    // at the upload, with its reason.
    if (e.art == bilder::BildFehler::Art::ZuGross) throw;
    // Not decodable: stored as uploaded.
  } catch (const std::exception&) {
    // Not decodable: stored as uploaded.
  }
  return nicht;
}

}  // namespace kh::betriebe

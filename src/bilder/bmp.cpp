/*
 * Reads uncompressed bitmaps from memory into tightly packed RGB or RGBA rows, top row first. Both
 * entry points go through lesen, which checks the header and the size limits and works out the
 * colour masks; Kopf stops there. Dekodieren then loads the palette and proves that all rows lie
 * inside the input. The pixel loop has no bounds checks of its own and depends on those steps
 * having run. What cannot be read ends in a BildFehler.
 */
#include "bilder/bmp.h"

#include <bit>

namespace kh::bilder::bmp {
namespace {

// No length check here: the caller must have made sure that four bytes follow at. The cast through
// uint8_t keeps bytes from 0x80 up from being sign-extended.
uint32_t le32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return uint32_t(uint8_t(b[at + i])); };
  return u(0) | (u(1) << 8) | (u(2) << 16) | (u(3) << 24);
}
uint16_t le16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); }

[[noreturn]] void defekt(const std::string& was) {
  throw BildFehler(BildFehler::Art::Defekt, "BMP-Datei ist beschädigt: " + was);
}

struct Maske {
  uint32_t m = 0;
  int shift = 0, bits = 0;
  explicit Maske(uint32_t mask = 0) : m(mask) {
    if (m) {
      // For 0x7C00 the shift is 10 and the width 5 bits. The zero mask is kept out, as shifting by
      // 32 would be undefined; it stands for a missing channel.
      shift = std::countr_zero(m);
      bits = std::popcount(m >> shift);
    }
  }
  // The channel scaled to 0..255.
  uint8_t wert(uint32_t px) const {
    if (!m) return 0;
    uint32_t v = (px & m) >> shift;
    uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Rounded to the nearest value: 16 of 31 gives (4080 + 15) / 31 = 132, and the full 31 gives
    // exactly 255.
    return uint8_t((uint64_t(v) * 255 + max / 2) / max);
  }
};

struct KopfDaten {
  int breite = 0, hoehe = 0;
  bool vonOben = false;
  int bpp = 0;
  uint32_t kompression = 0;
  size_t datenStart = 0;
  size_t kopfEnde = 0;  // end of the info header (and of its masks)
  bool core = false;
  uint32_t farben = 0;
  Maske r, g, bl, a;
};

KopfDaten lesen(std::string_view b) {
  // 26 bytes are the file header of 14 and the smallest info header of 12, so the fixed reads up
  // to there stay inside.
  if (b.size() < 26 || b.substr(0, 2) != "BM") defekt("kein Bitmap-Kopf");
  KopfDaten k;
  k.datenStart = le32(b, 10);
  uint32_t dib = le32(b, 14);
  int64_t w = 0, h = 0;
  if (dib == 12) {
    k.core = true;
    w = le16(b, 18);
    h = le16(b, 20);
    k.bpp = le16(b, 24);
  } else if (dib >= 40 && dib <= 124) {
    if (b.size() < 14 + size_t(dib)) defekt("Kopf unvollständig");
    w = int32_t(le32(b, 18));
    h = int32_t(le32(b, 22));
    k.bpp = le16(b, 28);
    k.kompression = le32(b, 30);
    k.farben = le32(b, 46);
  } else {
    defekt("unbekannte Kopfgröße");
  }
  if (h < 0) {
    // A negative height means that the rows are stored from the top. Held in 64 bits, even the
    // smallest 32-bit value can be negated.
    k.vonOben = true;
    h = -h;
  }
  if (w <= 0 || h <= 0) defekt("Breite oder Höhe ist 0");
  if (w > MaxKante || h > MaxKante || w * h > MaxPixel)
    throw BildFehler(BildFehler::Art::ZuGross, kZuGrossText);
  k.breite = int(w);
  k.hoehe = int(h);
  k.kopfEnde = 14 + dib;
  switch (k.bpp) {
    case 1:
    case 4:
    case 8:
    case 24:
      if (k.kompression != 0) defekt("komprimierte Bitmaps werden nicht gelesen");
      break;
    case 16:
    case 32:
      if (k.kompression == 0) {
        k.r = Maske(k.bpp == 16 ? 0x7C00 : 0xFF0000);
        k.g = Maske(k.bpp == 16 ? 0x03E0 : 0x00FF00);
        k.bl = Maske(k.bpp == 16 ? 0x001F : 0x0000FF);
      } else if (k.kompression == 3 || k.kompression == 6) {
        // The masks follow a 40-byte header, or are part of a longer one.
        size_t at = 14 + 40;
        size_t n = k.kompression == 6 ? 4 : 3;
        if (dib > 40 && dib < 56) n = std::min<size_t>(n, (dib - 40) / 4);
        if (dib >= 56) n = 4;
        if (b.size() < at + 4 * std::max<size_t>(n, 3)) defekt("Farbmasken fehlen");
        k.r = Maske(le32(b, at));
        k.g = Maske(le32(b, at + 4));
        k.bl = Maske(le32(b, at + 8));
        if (n >= 4) k.a = Maske(le32(b, at + 12));
        if (dib == 40) k.kopfEnde += 4 * (k.kompression == 6 ? 4 : 3);
      } else {
        defekt("komprimierte Bitmaps werden nicht gelesen");
      }
      break;
    default:
      defekt("Farbtiefe " + std::to_string(k.bpp) + " wird nicht gelesen");
  }
  return k;
}

}  // namespace

Groesse Kopf(std::string_view b) {
  auto k = lesen(b);
  return {k.breite, k.hoehe};
}

Pixel Dekodieren(std::string_view b) {
  auto k = lesen(b);
  // Palette.
  std::vector<uint8_t> palette;  // RGB triples
  if (k.bpp <= 8) {
    size_t max = size_t(1) << k.bpp;
    // 0 or too large a count means the full palette, 256 entries for 8 bits.
    size_t n = k.farben && k.farben < max ? k.farben : max;
    size_t eintrag = k.core ? 3 : 4;
    size_t at = k.kopfEnde;
    // Shorter palettes than declared occur; take what lies before the data.
    if (k.datenStart > at) n = std::min(n, (k.datenStart - at) / eintrag);
    if (b.size() < at + n * eintrag || n == 0) defekt("Farbtabelle fehlt");
    // Always full size, with the rest black, so an index beyond the stored entries still reads
    // inside the vector.
    palette.resize(max * 3, 0);
    for (size_t i = 0; i < n; ++i) {
      palette[3 * i] = uint8_t(b[at + i * eintrag + 2]);
      palette[3 * i + 1] = uint8_t(b[at + i * eintrag + 1]);
      palette[3 * i + 2] = uint8_t(b[at + i * eintrag]);
    }
  }
  // Rows are padded to multiples of 4 bytes: 33 pixels of 24 bits take 99 bytes and fill 100.
  size_t zeile = ((size_t(k.breite) * k.bpp + 31) / 32) * 4;
  // The order matters: the offset is compared with the size before it is subtracted. Dividing by
  // the row length avoids a product that could overflow.
  if (k.datenStart < 26 || k.datenStart > b.size() || (b.size() - k.datenStart) / zeile < size_t(k.hoehe))
    defekt("Bilddaten unvollständig");

  Pixel p;
  p.groesse = {k.breite, k.hoehe};
  p.kanaele = k.a.m ? 4 : 3;
  p.daten.resize(size_t(k.breite) * k.hoehe * p.kanaele);
  bool alphaGenutzt = false;
  for (int y = 0; y < k.hoehe; ++y) {
    // Rows usually lie bottom first, so output row 0 comes from the last stored one.
    size_t quelle = k.datenStart + size_t(k.vonOben ? y : k.hoehe - 1 - y) * zeile;
    const auto* z = reinterpret_cast<const uint8_t*>(b.data() + quelle);
    uint8_t* ziel = p.daten.data() + size_t(y) * k.breite * p.kanaele;
    for (int x = 0; x < k.breite; ++x, ziel += p.kanaele) {
      switch (k.bpp) {
        case 1:
        case 4:
        case 8: {
          size_t bit = size_t(x) * k.bpp;
          // The leftmost pixel sits in the highest bits. With 4 bits, x = 1 gives bit 4 and shift
          // 0, the low half of byte 0.
          unsigned idx = (z[bit / 8] >> (8 - k.bpp - bit % 8)) & ((1u << k.bpp) - 1);
          ziel[0] = palette[3 * idx];
          ziel[1] = palette[3 * idx + 1];
          ziel[2] = palette[3 * idx + 2];
          break;
        }
        case 24:
          ziel[0] = z[3 * x + 2];
          ziel[1] = z[3 * x + 1];
          ziel[2] = z[3 * x];
          break;
        default: {
          uint32_t px = k.bpp == 16 ? uint32_t(z[2 * x] | (z[2 * x + 1] << 8))
                                    : uint32_t(z[4 * x]) | (uint32_t(z[4 * x + 1]) << 8) |
                                          (uint32_t(z[4 * x + 2]) << 16) | (uint32_t(z[4 * x + 3]) << 24);
          ziel[0] = k.r.wert(px);
          ziel[1] = k.g.wert(px);
          ziel[2] = k.bl.wert(px);
          if (p.kanaele == 4) {
            ziel[3] = k.a.wert(px);
            // Remembers whether any pixel has an alpha above 0, which decides below if the channel
            // is believed.
            alphaGenutzt |= ziel[3] != 0;
          }
        }
      }
    }
  }
  // A mask whose channel is 0 everywhere marks an unused byte, not an
  // invisible picture.
  if (p.kanaele == 4 && !alphaGenutzt)
    for (size_t i = 3; i < p.daten.size(); i += 4) p.daten[i] = 255;
  return p;
}

}  // namespace kh::bilder::bmp

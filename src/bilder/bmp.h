#pragma once
// Windows bitmaps, read by our own code: the image library reaches BMP only
// through an external converter that reads far more than bitmaps.
#include <cstdint>
#include <string_view>
#include <vector>

#include "bilder/bilder.h"

namespace kh::bilder::bmp {

// Width and height from the header (a top-down bitmap has a negative height
// on disk; the result is always positive). Throws BildFehler (Defekt) for a
// header that is not a usable bitmap, ZuGross beyond MaxPixel or MaxKante.
Groesse Kopf(std::string_view b);

struct Pixel {
  Groesse groesse;
  int kanaele = 3;             // 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> daten;  // rows top to bottom, kanaele bytes per pixel
};

// Uncompressed bitmaps of 1, 4, 8, 16, 24 and 32 bits per pixel, with
// colour masks (BI_BITFIELDS) for 16 and 32 bits; other compressions are
// refused (Defekt), as is pixel data shorter than the header promises.
Pixel Dekodieren(std::string_view b);

}  // namespace kh::bilder::bmp

#pragma once
// For the image tests: pictures made by ImageMagick, read back by its
// identify, and small files whose header declares a huge picture.
#include <cstdint>
#include <string>

#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"

namespace kh::bilder::testbilder {

using pdfgen::testhilfe::ausfuehren;

// The bytes of the picture made by `convert <args> <art><file>` in dir, where
// art is an optional output prefix such as "BMP3:"; empty when convert fails.
inline std::string machen(const testutil::TempDir& dir, const std::string& args, const std::string& datei,
                          const std::string& art = "") {
  auto [rc, out] = ausfuehren("convert " + args + " '" + art + dir.file(datei) + "' 2>&1");
  if (rc != 0) return {};
  return testutil::readFile(dir.file(datei));
}

// identify's answer to the format text for the file (e.g. "%m %w %h").
inline std::string identify(const std::string& datei, const std::string& format) {
  return ausfuehren("identify -format '" + format + "' '" + datei + "' 2>&1").second;
}

// "srgb(r,g,b)" of one pixel, as ImageMagick reads it.
inline std::string pixel(const std::string& datei, int x, int y) {
  return ausfuehren("convert '" + datei + "' -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
                    "}]' info: 2>&1")
      .second;
}

inline uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

inline void be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}

// A PNG of a few bytes whose header declares breite × hoehe pixels.
inline std::string pngKopf(uint32_t breite, uint32_t hoehe) {
  std::string ihdr("IHDR\0\0\0\0\0\0\0\0\x08\x02\0\0\0", 17);
  be32(ihdr, 4, breite);
  be32(ihdr, 8, hoehe);
  std::string s("\x89PNG\r\n\x1A\n\0\0\0\x0D", 12);
  s += ihdr;
  s += "0000";
  be32(s, s.size() - 4, crc32(ihdr));
  // An empty compressed stream and the end chunk.
  std::string idat("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12);
  s += std::string("\0\0\0\x08", 4) + idat + "0000";
  be32(s, s.size() - 4, crc32(idat));
  s += std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return s;
}

// The JPEG with the size in its start-of-frame segment replaced.
inline std::string jpegMitGroesse(std::string j, uint16_t breite, uint16_t hoehe) {
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (uint8_t(j[i]) == 0xFF && (uint8_t(j[i + 1]) == 0xC0 || uint8_t(j[i + 1]) == 0xC2)) {
      j[i + 5] = char(hoehe >> 8);
      j[i + 6] = char(hoehe);
      j[i + 7] = char(breite >> 8);
      j[i + 8] = char(breite);
      return j;
    }
  return {};
}

// The GIF with the size of its screen and of its first frame replaced.
inline std::string gifMitGroesse(std::string g, uint16_t breite, uint16_t hoehe) {
  auto le = [&](size_t at, uint16_t v) {
    g[at] = char(v);
    g[at + 1] = char(v >> 8);
  };
  le(6, breite);
  le(8, hoehe);
  size_t at = 13;
  if (uint8_t(g[10]) & 0x80) at += 3u << ((uint8_t(g[10]) & 7) + 1);
  while (at < g.size() && g[at] == '!') {  // extension blocks
    at += 2;
    while (at < g.size() && g[at] != 0) at += uint8_t(g[at]) + 1;
    ++at;
  }
  if (at + 9 >= g.size() || g[at] != ',') return {};
  le(at + 5, breite);
  le(at + 7, hoehe);
  return g;
}

// The BMP with the size in its info header replaced.
inline std::string bmpMitGroesse(std::string b, int32_t breite, int32_t hoehe) {
  for (int i = 0; i < 4; ++i) {
    b[18 + i] = char(uint32_t(breite) >> (8 * i));
    b[22 + i] = char(uint32_t(hoehe) >> (8 * i));
  }
  return b;
}

}  // namespace kh::bilder::testbilder

#include "qrbild/qrbild.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/error.h"
#include "pdfgen/testhilfe.h"
#include "testutil/testutil.h"

namespace kh::qrbild {
namespace {

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// The grey values of a PNG written by qrPNG (one IDAT, filter 0 rows).
std::vector<std::string> pngZeilen(const std::string& png, uint32_t& breite, uint32_t& hoehe) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  size_t at = 8;
  while (at + 8 <= png.size()) {
    uint32_t len = be32(png, at);
    std::string typ = png.substr(at + 4, 4);
    std::string daten = png.substr(at + 8, len);
    uint32_t crc = be32(png, at + 8 + len);
    std::string geprueft = typ + daten;
    EXPECT_EQ(crc, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(geprueft.data()), uInt(geprueft.size()))))
        << typ;
    if (typ == "IHDR") {
      breite = be32(daten, 0);
      hoehe = be32(daten, 4);
      EXPECT_EQ(daten[8], 8);  // bit depth
      EXPECT_EQ(daten[9], 0);  // grey scale
    }
    if (typ == "IDAT") idat += daten;
    at += 12 + len;
  }
  std::string roh(size_t(breite + 1) * hoehe, '\0');
  uLongf n = uLongf(roh.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(roh.data()), &n, reinterpret_cast<const Bytef*>(idat.data()),
                       uLong(idat.size())),
            Z_OK);
  EXPECT_EQ(n, roh.size());
  std::vector<std::string> zeilen;
  for (uint32_t y = 0; y < hoehe; ++y) {
    EXPECT_EQ(roh[y * (breite + 1)], 0);
    zeilen.push_back(roh.substr(y * (breite + 1) + 1, breite));
  }
  return zeilen;
}

TEST(QRBild, KanteInPixeln) {
  std::string uri = "otpauth://totp/KontorBuchhaus:anna?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=KontorBuchhaus";
  uint32_t b = 0, h = 0;
  auto zeilen = pngZeilen(qrPNG(uri, 'M', 200), b, h);
  ASSERT_EQ(b, 200u);
  ASSERT_EQ(h, 200u);
  // The quiet zone is white, the finder pattern in the top left corner
  // starts right after it: a dark ring around a light ring around a dark
  // centre. Its outer ring is seven modules wide.
  size_t start = 0;
  while (start < 200 && uint8_t(zeilen[start][start]) == 0xff) ++start;
  ASSERT_GT(start, 0u);
  ASSERT_LT(start, 40u);
  size_t ende = start;
  while (ende < 200 && uint8_t(zeilen[start + 1][ende]) == 0) ++ende;
  double modul = double(ende - start) / 7.0;
  auto pixel = [&](double mx, double my) {
    return uint8_t(zeilen[size_t(start + (my + 0.5) * modul)][size_t(start + (mx + 0.5) * modul)]);
  };
  EXPECT_EQ(pixel(0, 0), 0);
  EXPECT_EQ(pixel(1, 1), 0xff);
  EXPECT_EQ(pixel(3, 3), 0);
  EXPECT_EQ(pixel(5, 5), 0xff);
  EXPECT_EQ(pixel(6, 6), 0);
  EXPECT_EQ(pixel(7, 7), 0xff);  // separator
  EXPECT_EQ(uint8_t(zeilen[199][199]), 0xff);

  // Both edges of every pixel column hold only black and white.
  for (const auto& z : zeilen)
    for (char c : z) ASSERT_TRUE(uint8_t(c) == 0 || uint8_t(c) == 0xff);

  EXPECT_THROW(qrPNG(std::string(4000, 'x'), 'M', 200), Error);
  EXPECT_THROW(qrPNG(uri, 'X', 200), Error);
}

TEST(QRBild, ModulgroesseUndRueckleseprobe) {
  // UTF-8 text with a line structure, read back by an independent decoder.
  const std::string text = "BCD\n002\n1\nSCT\n\nBäckerei Größe\nDE02120300000000202051\nEUR100.00\n\n\nRE 1";
  std::string png = qrPNGModule(text, 'M', 6);
  uint32_t b = 0, h = 0;
  auto zeilen = pngZeilen(png, b, h);
  EXPECT_EQ(b, h);
  EXPECT_EQ(b % 6, 0u);
  // The quiet zone of four modules is 24 pixels of white.
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(uint8_t(zeilen[i][i]), 0xff) << i;
  EXPECT_EQ(uint8_t(zeilen[24][24]), 0);
  testutil::TempDir tmp;
  testutil::writeFile(tmp.path() / "q.png", png);
  auto [rc, out] = pdfgen::testhilfe::ausfuehren("zbarimg --quiet --raw -Sbinary " + tmp.file("q.png"));
  ASSERT_EQ(rc, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  EXPECT_EQ(out, text);
  EXPECT_THROW(qrPNGModule(text, 'M', 0), Error);
}

}  // namespace
}  // namespace kh::qrbild

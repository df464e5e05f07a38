// libqrencode finds the modules; the PNG is written here (one grey-scale
// image, one zlib stream).
#include "qrbild/qrbild.h"

#include <qrencode.h>
#include <zlib.h>

#include <memory>

#include "common/error.h"

namespace kh::qrbild {
namespace {

// Appends v with its most significant byte first, the order PNG uses for lengths, sizes and
// checksums, whatever the byte order of the machine.
void be32(std::string& out, uint32_t v) {
  out += char((v >> 24) & 0xff);
  out += char((v >> 16) & 0xff);
  out += char((v >> 8) & 0xff);
  out += char(v & 0xff);
}

// The length counts data alone, while the CRC covers type and data; type must hold at least four
// characters.
void chunk(std::string& out, const char* type, const std::string& data) {
  be32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

using Code = std::unique_ptr<QRcode, void (*)(QRcode*)>;

Code kodieren(std::string_view text, char level) {
  QRecLevel lv = QR_ECLEVEL_M;
  switch (level) {
    case 'L': lv = QR_ECLEVEL_L; break;
    case 'M': lv = QR_ECLEVEL_M; break;
    case 'Q': lv = QR_ECLEVEL_Q; break;
    case 'H': lv = QR_ECLEVEL_H; break;
    default: throw Error(std::string("QR-Code: unbekannte Fehlerkorrekturstufe ") + level);
  }
  // Version 0 lets libqrencode pick the smallest symbol that holds the bytes at this level.
  Code qr(QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, lv),
          QRcode_free);
  if (!qr) throw Error("QR-Code: der Text passt nicht in einen QR-Code");
  return qr;
}

// Each pixel takes the module it falls into, so the modules differ by at
// most one pixel in size and the image keeps the requested edge length.
std::string zeichnen(const QRcode& qr, int quiet, int edge) {
  const int width = qr.width;
  const int modules = width + 2 * quiet;
  // Below one pixel per module, whole modules would be skipped.
  if (modules > edge) throw Error("QR-Code: das Bild ist zu klein für den Text");
  std::string raw;
  raw.reserve(size_t(edge) * size_t(edge + 1));
  for (int y = 0; y < edge; ++y) {
    raw += '\0';  // filter: none
    // Integer scaling, then a shift past the quiet zone: with 21 modules, quiet 4 and edge 200,
    // row 27 gives 27 * 29 / 200 - 4 = -1 (still white) and row 28 gives 0.
    int my = y * modules / edge - quiet;
    for (int x = 0; x < edge; ++x) {
      int mx = x * modules / edge - quiet;
      // The range checks come first so that quiet-zone pixels never index data; only the lowest
      // bit of a module byte means dark.
      bool dunkel = mx >= 0 && my >= 0 && mx < width && my < width && (qr.data[my * width + mx] & 1);
      raw += dunkel ? char(0) : char(0xff);
    }
  }
  // len goes in as the capacity and comes back as the compressed size, so packed is cut to it
  // below.
  uLongf len = compressBound(uLong(raw.size()));
  std::string packed(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw Error("QR-Code: PNG konnte nicht komprimiert werden");
  packed.resize(len);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  be32(ihdr, uint32_t(edge));
  be32(ihdr, uint32_t(edge));
  ihdr += char(8);  // bit depth
  ihdr += char(0);  // grey scale
  ihdr += char(0);  // deflate
  ihdr += char(0);  // adaptive filtering
  ihdr += char(0);  // no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace

std::string qrPNG(std::string_view text, char level, int edge) {
  // Edges of 21 to 28 pass here but fail in zeichnen, since even the smallest code needs 21 + 2 *
  // 4 = 29 pixels.
  if (edge < 21 || edge > 4096) throw Error("QR-Code: ungültige Kantenlänge " + std::to_string(edge));
  Code qr = kodieren(text, level);
  return zeichnen(*qr, 4, edge);
}

std::string qrPNGModule(std::string_view text, char level, int pixelsPerModule, int quiet) {
  if (pixelsPerModule < 1 || pixelsPerModule > 32 || quiet < 0 || quiet > 16)
    throw Error("QR-Code: ungültige Modulgröße");
  Code qr = kodieren(text, level);
  // The edge is an exact multiple, so the scaling reduces to x / pixelsPerModule: 21 modules,
  // quiet 4 and 6 pixels give 174.
  return zeichnen(*qr, quiet, (qr->width + 2 * quiet) * pixelsPerModule);
}

}  // namespace kh::qrbild

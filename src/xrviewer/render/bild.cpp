// Pictures for the PDF: the size read from the header before any pixel is
// decoded, then decoded, scaled down with Catmull-Rom and written as PNG.
#include "bilder/bilder.h"
#include "pdfgen/pdfgen.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

std::optional<kodiertesBild> encodeImage(std::string_view bytes, int max) {
  try {
    bilder::Kopf k = bilder::KopfLesen(bytes);
    // The kinds of e-invoice pictures; TIFF is left to the caller as a file.
    if (k.format == bilder::Format::TIFF) return std::nullopt;
    int64_t w = k.groesse.Breite, h = k.groesse.Hoehe;
    if (w <= 0 || h <= 0 || w * h > pdfgen::MaxBildPixel) return std::nullopt;
    bilder::Bild b = bilder::Bild::Dekodieren(bytes);
    bilder::Groesse g = b.groesse();
    if (g.Breite <= 0 || g.Hoehe <= 0) return std::nullopt;
    if (g.Breite > max || g.Hoehe > max) {
      // Scaled by max / the longer side, truncated (computed exactly, so that
      // 4000 × 3000 becomes 2400 × 1800 and not one pixel less).
      int64_t lang = std::max(g.Breite, g.Hoehe);
      bilder::Groesse z{std::max<int>(1, int(int64_t(g.Breite) * max / lang)),
                        std::max<int>(1, int(int64_t(g.Hoehe) * max / lang))};
      b = b.Skaliert(z, bilder::Bild::Filter::CatmullRom);
    }
    kodiertesBild out;
    out.png = b.PNG();
    out.breite = b.groesse().Breite;
    out.hoehe = b.groesse().Hoehe;
    return out;
  } catch (const bilder::BildFehler&) {
    // Not a picture that can be shown: no preview and no page, the caller
    // keeps the file as it is.
    return std::nullopt;
  }
}

}  // namespace kh::xrviewer::render

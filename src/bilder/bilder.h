#pragma once
// Raster images of uploads: the kind recognised by content, the size read
// from the header and capped before any pixel is decoded, decoding of JPEG,
// PNG, GIF, WebP, BMP and TIFF, scaling with the Lanczos or the Catmull-Rom
// filter, and JPEG and PNG output. Only these six readers ever see the bytes: whatever else the
// image library could read (PDF, SVG, the formats of external converters)
// is refused by the content check before it. The library stays behind this
// header.
//
// Failures throw BildFehler with a German message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kh::bilder {

enum class Format { Unbekannt, JPEG, PNG, GIF, WebP, BMP, TIFF };

// The kind by the first bytes; Unbekannt for anything else.
Format FormatErkennen(std::string_view bytes);
// "JPEG", "PNG", ... ("" for Unbekannt).
std::string_view FormatName(Format f);

// Inputs larger than this are refused before any parsing.
inline constexpr std::size_t MaxBytes = 32u << 20;
// Images with more pixels than this, or a side longer than MaxKante, are
// refused from their header, before their pixels are decoded.
inline constexpr int64_t MaxPixel = 40'000'000;
inline constexpr int MaxKante = 30'000;
// The refusal of an image above these limits, naming them.
inline constexpr const char* kZuGrossText = "Bild zu groß, höchstens 40.000.000 Bildpunkte (je Seite höchstens 30.000)";

class BildFehler : public Invalid {
 public:
  enum class Art {
    Format,   // not one of the six kinds
    ZuGross,  // too many bytes or pixels
    Defekt,   // one of the kinds, but not readable
  };
  BildFehler(Art a, std::string msg) : Invalid(std::move(msg)), art(a) {}
  Art art;
};

struct Groesse {
  int Breite = 0, Hoehe = 0;
  bool operator==(const Groesse&) const = default;
};

// Kind and size from the header alone; throws BildFehler as Dekodieren does
// for everything the header shows.
struct Kopf {
  Format format = Format::Unbekannt;
  Groesse groesse;
};
Kopf KopfLesen(std::string_view bytes);

// The size that fits into the box maxBreite × maxHoehe with the aspect
// ratio kept, never larger than the image: unchanged when both sides fit;
// otherwise the side that hits the box gets the box's length and the other
// one the proportional length cut to a whole number (at least 1).
Groesse Einpassen(Groesse g, int maxBreite, int maxHoehe);

// A decoded image (8-bit sRGB, with or without alpha). Copies share the
// pixels; the image never changes after decoding.
class Bild {
 public:
  // Recognises, checks the header and decodes all pixels into memory. For
  // images of several pages or frames, the first.
  static Bild Dekodieren(std::string_view bytes);

  Groesse groesse() const;
  bool hatAlpha() const;

  // Resampled to exactly that size with Lanczos (support 3), or with the
  // Catmull-Rom cubic kernel.
  enum class Filter { Lanczos3, CatmullRom };
  Bild Skaliert(Groesse ziel, Filter filter = Filter::Lanczos3) const;
  // Drawn over opaque white; the same image when it has no transparency.
  Bild AufWeiss() const;
  // Turned upright by an EXIF orientation (2 to 8; any other value gives
  // the same image): 2 mirrors left-right, 3 turns 180°, 4 mirrors
  // top-bottom, 5 transposes, 6 turns 90° clockwise, 7 transverses, 8
  // turns 90° counter-clockwise.
  Bild Ausgerichtet(int orientierung) const;
  // Einpassen into the box; the same image when it fits already.
  Bild Eingepasst(int maxBreite, int maxHoehe) const;

  // Baseline JPEG with the quality (1 to 100), without metadata. Colours
  // are taken premultiplied by their opacity: transparent areas turn black.
  std::string JPEG(int qualitaet) const;
  // PNG without metadata: RGB, or RGBA when the image has an alpha band.
  std::string PNG() const;

  struct Impl;
  static Bild ausImpl(std::shared_ptr<const Impl> p);

 private:
  explicit Bild(std::shared_ptr<const Impl> p) : p_(std::move(p)) {}
  std::shared_ptr<const Impl> p_;
};

}  // namespace kh::bilder

// The image layer over libvips. Each kind has its own loader, called by
// name after the content check: the generic loader lookup of the library
// would hand unknown bytes to whatever reader claims them.
#include "bilder/bilder.h"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "bilder/bmp.h"

// Holds one reference to the decoded picture. Copies of a Bild share this object through a
// shared_ptr, so the unref runs once, when the last copy goes.
struct kh::bilder::Bild::Impl {
  VipsImage* p = nullptr;
  ~Impl() {
    if (p) g_object_unref(p);
  }
};

namespace kh::bilder {
namespace {

// Called before the first libvips operation on both ways in, KopfLesen and Dekodieren. If the
// start throws, call_once does not count the call as done and the next caller tries again.
void vipsStartBilder() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kontorbuchhaus") != 0)
      throw BildFehler(BildFehler::Art::Defekt, "Bildbibliothek konnte nicht gestartet werden");
    // Uploads are decoded once; nothing is worth keeping between calls.
    vips_cache_set_max(0);
    // Process-wide: operations that libvips itself marks as untrusted refuse to run from here on.
    vips_block_untrusted_set(TRUE);
    // One worker per operation. With more, a damaged picture whose tile
    // fails lets the pool be stopped while another worker takes its next
    // tile, and libvips (8.14) aborts the whole process on an assertion.
    // Requests are decoded side by side anyway, so little is lost.
    vips_concurrency_set(1);
  });
}

// An owned reference to a vips image.
struct VBild {
  // Passed as &x.p to libvips calls, which store a new reference there. Such a call overwrites the
  // pointer without releasing an old one, so each VBild takes one result only.
  VipsImage* p = nullptr;
  VBild() = default;
  VBild(const VBild&) = delete;
  VBild& operator=(const VBild&) = delete;
  ~VBild() {
    if (p) g_object_unref(p);
  }
  // Gives the reference away: p is null afterwards, the destructor does nothing, and the receiver
  // has to unref.
  VipsImage* los() {
    VipsImage* r = p;
    p = nullptr;
    return r;
  }
};

std::string vipsMeldung() {
  // The library appends to one error buffer. The text is copied before the clearing, and without
  // the clearing the next failure would repeat this message too.
  std::string m = vips_error_buffer();
  vips_error_clear();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

[[noreturn]] void vipsDefekt(const char* was) {
  throw BildFehler(BildFehler::Art::Defekt, std::string(was) + ": " + vipsMeldung());
}

void pruefeGroesse(int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) throw BildFehler(BildFehler::Art::Defekt, "Bild hat keine Bildpunkte");
  // The sides are tested first, so the product is formed only for sides up to 30,000. Both limits
  // count: 40000 × 1 fails by its side, 20000 × 20000 by its 400 million pixels.
  if (w > MaxKante || h > MaxKante || w * h > MaxPixel)
    throw BildFehler(BildFehler::Art::ZuGross, kZuGrossText);
}

void pruefeEingabe(std::string_view b, Format f) {
  // The byte limit comes before the kind: an oversized file of unknown kind is reported as
  // ZuGross, not as Format.
  if (b.size() > MaxBytes) throw BildFehler(BildFehler::Art::ZuGross, "Bilddatei ist zu groß");
  if (f == Format::Unbekannt) throw BildFehler(BildFehler::Art::Format, "Bildformat nicht erkannt");
}

// The lazy image of one of the five kinds the library reads itself: only
// the header is read here. Damaged pixel data fails later, when decoded.
void vipsKopf(std::string_view b, Format f, VBild& out) {
  vipsStartBilder();
  // The buffer loaders take a plain void* and do not copy the bytes. The lazy image keeps pointing
  // into b, so b must outlive out and everything computed from it.
  void* d = const_cast<char*>(b.data());
  int rc = -1;
  switch (f) {
    case Format::JPEG:
      // By default the loaders tolerate damage and deliver what they could read. With fail_on set
      // to error, a damaged file makes the evaluation fail, which Dekodieren turns into Defekt.
      rc = vips_jpegload_buffer(d, b.size(), &out.p, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case Format::PNG:
      rc = vips_pngload_buffer(d, b.size(), &out.p, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case Format::GIF:
      rc = vips_gifload_buffer(d, b.size(), &out.p, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case Format::WebP:
      rc = vips_webpload_buffer(d, b.size(), &out.p, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case Format::TIFF:
      rc = vips_tiffload_buffer(d, b.size(), &out.p, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    // BMP would land here as well; both callers send it to the bmp reader before.
    default:
      throw BildFehler(BildFehler::Art::Format, "Bildformat nicht erkannt");
  }
  if (rc != 0 || !out.p) vipsDefekt("Bild konnte nicht gelesen werden");
}

// 8-bit sRGB with an optional alpha band: what every later step expects.
void normieren(VipsImage* in, VBild& out) {
  VBild srgb, u8;
  if (vips_colourspace(in, &srgb.p, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    vipsDefekt("Bild konnte nicht umgewandelt werden");
  if (vips_cast_uchar(srgb.p, &u8.p, nullptr) != 0) vipsDefekt("Bild konnte nicht umgewandelt werden");
  // More than four bands means extra channels behind the alpha. Bands 0 to 3 are kept, so six
  // bands become four, and hatAlpha can rely on four bands meaning RGBA.
  int bands = vips_image_get_bands(u8.p);
  if (bands > 4) {
    if (vips_extract_band(u8.p, &out.p, 0, "n", 4, nullptr) != 0) vipsDefekt("Bild konnte nicht umgewandelt werden");
  } else {
    out.p = u8.los();
  }
  if (vips_image_get_bands(out.p) != 3 && vips_image_get_bands(out.p) != 4)
    throw BildFehler(BildFehler::Art::Defekt, "Bild hat eine unerwartete Kanalzahl");
}

}  // namespace

Format FormatErkennen(std::string_view b) {
  // substr cuts at the end of the input, so a file shorter than the signature compares unequal
  // instead of being read past its end.
  auto beginnt = [&](std::string_view s) { return b.substr(0, s.size()) == s; };
  if (beginnt("\xFF\xD8\xFF")) return Format::JPEG;
  if (beginnt("\x89PNG\r\n\x1A\n")) return Format::PNG;
  if (beginnt("GIF87a") || beginnt("GIF89a")) return Format::GIF;
  // The length test must stand first: substr(8, 4) throws when the input has fewer than 8 bytes.
  if (b.size() >= 12 && beginnt("RIFF") && b.substr(8, 4) == "WEBP") return Format::WebP;
  if (b.size() >= 26 && beginnt("BM")) return Format::BMP;
  // The lengths are given because the signatures contain a zero byte. As plain literals they would
  // end there, and "MM" alone would pass for TIFF.
  if (beginnt(std::string_view("II*\0", 4)) || beginnt(std::string_view("MM\0*", 4))) return Format::TIFF;
  return Format::Unbekannt;
}

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::JPEG:
      return "JPEG";
    case Format::PNG:
      return "PNG";
    case Format::GIF:
      return "GIF";
    case Format::WebP:
      return "WebP";
    case Format::BMP:
      return "BMP";
    case Format::TIFF:
      return "TIFF";
    default:
      return "";
  }
}

Kopf KopfLesen(std::string_view b) {
  Kopf k;
  k.format = FormatErkennen(b);
  pruefeEingabe(b, k.format);
  if (k.format == Format::BMP) {
    // bmp::Kopf applies the same size limits itself, so this way needs neither pruefeGroesse nor
    // libvips.
    k.groesse = bmp::Kopf(b);
    return k;
  }
  VBild v;
  vipsKopf(b, k.format, v);
  k.groesse = {vips_image_get_width(v.p), vips_image_get_height(v.p)};
  pruefeGroesse(k.groesse.Breite, k.groesse.Hoehe);
  return k;
}

Groesse Einpassen(Groesse g, int maxBreite, int maxHoehe) {
  if (g.Breite <= maxBreite && g.Hoehe <= maxHoehe) return g;
  // Width by height, compared with the same ratio of the box, tells which side hits first. 1201 ×
  // 1200 into 1200 × 1200 gives 1.0008 > 1, so the width becomes 1200 and the height 1199.0008,
  // cut to 1199.
  double r = double(g.Breite) / g.Hoehe;
  double box = double(maxBreite) / maxHoehe;
  Groesse z;
  if (r > box) {
    z.Breite = maxBreite;
    z.Hoehe = int(double(maxBreite) / r);
  } else {
    z.Hoehe = maxHoehe;
    z.Breite = int(double(maxHoehe) * r);
  }
  // Very thin pictures would be cut to 0: 5000 × 1 into 1200 gives a height of 0.24, raised to 1
  // here.
  z.Breite = std::max(z.Breite, 1);
  z.Hoehe = std::max(z.Hoehe, 1);
  return z;
}

Bild Bild::Dekodieren(std::string_view b) {
  Format f = FormatErkennen(b);
  pruefeEingabe(b, f);
  vipsStartBilder();
  VBild roh;
  if (f == Format::BMP) {
    auto px = bmp::Dekodieren(b);
    // The copying variant is needed: px ends with this block, while roh is read until the end of
    // the function.
    roh.p = vips_image_new_from_memory_copy(px.daten.data(), px.daten.size(), px.groesse.Breite, px.groesse.Hoehe,
                                            px.kanaele, VIPS_FORMAT_UCHAR);
    if (!roh.p) vipsDefekt("Bild konnte nicht übernommen werden");
    // Raw bytes carry no colour space. They are marked as sRGB so that normieren knows what it
    // converts from.
    vips_image_set_int(roh.p, "interpretation", VIPS_INTERPRETATION_sRGB);
    roh.p->Type = VIPS_INTERPRETATION_sRGB;
  } else {
    vipsKopf(b, f, roh);
    // Has to stay before the copy into memory below, which is the step that allocates and decodes
    // all pixels.
    pruefeGroesse(vips_image_get_width(roh.p), vips_image_get_height(roh.p));
  }
  VBild norm;
  normieren(roh.p, norm);
  // Every pixel now: a damaged file fails here, not half-way through
  // writing its scaled versions.
  auto impl = std::make_shared<Impl>();
  // Runs the whole pipeline and stores the result. Afterwards the picture depends neither on the
  // caller's bytes nor on roh and norm.
  impl->p = vips_image_copy_memory(norm.p);
  if (!impl->p) vipsDefekt("Bild konnte nicht dekodiert werden");
  return Bild(std::move(impl));
}

Groesse Bild::groesse() const { return {vips_image_get_width(p_->p), vips_image_get_height(p_->p)}; }

bool Bild::hatAlpha() const { return vips_image_get_bands(p_->p) == 4; }

Bild Bild::Skaliert(Groesse ziel, Filter filter) const {
  if (ziel.Breite <= 0 || ziel.Hoehe <= 0 || ziel.Breite > MaxKante || ziel.Hoehe > MaxKante)
    throw BildFehler(BildFehler::Art::ZuGross, "ungültige Zielgröße");
  Groesse g = groesse();
  // Shares the pixels instead of resampling them. Eingepasst relies on this for pictures that
  // already fit.
  if (g == ziel) return *this;
  VBild vor, skaliert, nach, genau, u8;
  VipsImage* quelle = p_->p;
  // With alpha, colours are scaled premultiplied, so that transparent
  // pixels do not bleed their hidden colour into the edges.
  if (hatAlpha()) {
    if (vips_premultiply(p_->p, &vor.p, nullptr) != 0) vipsDefekt("Bild konnte nicht skaliert werden");
    quelle = vor.p;
  }
  // One factor per axis, because Einpassen cuts to whole pixels: 1000 × 1300 to 923 × 1200 needs
  // 0.923 across and about 0.9231 down.
  double h = double(ziel.Breite) / g.Breite, v = double(ziel.Hoehe) / g.Hoehe;
  if (vips_resize(quelle, &skaliert.p, h, "vscale", v, "kernel",
                 filter == Filter::CatmullRom ? VIPS_KERNEL_CUBIC : VIPS_KERNEL_LANCZOS3, nullptr) != 0)
    vipsDefekt("Bild konnte nicht skaliert werden");
  VipsImage* s = skaliert.p;
  if (hatAlpha()) {
    if (vips_unpremultiply(s, &nach.p, nullptr) != 0) vipsDefekt("Bild konnte nicht skaliert werden");
    s = nach.p;
  }
  // The scale factors may round to one pixel off; the size is what counts.
  if (vips_image_get_width(s) != ziel.Breite || vips_image_get_height(s) != ziel.Hoehe) {
    // The picture is placed at the top left; a missing last column or row repeats the edge pixels,
    // so no dark line appears.
    if (vips_embed(s, &genau.p, 0, 0, ziel.Breite, ziel.Hoehe, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
      vipsDefekt("Bild konnte nicht skaliert werden");
    s = genau.p;
  }
  // Casting comes last. Both kernels can overshoot the range of the pixels, and the cast clips to
  // 0..255; clipping before the division by alpha would falsify the colours.
  if (vips_cast_uchar(s, &u8.p, nullptr) != 0) vipsDefekt("Bild konnte nicht skaliert werden");
  auto impl = std::make_shared<Impl>();
  impl->p = vips_image_copy_memory(u8.p);
  if (!impl->p) vipsDefekt("Bild konnte nicht skaliert werden");
  return Bild(std::move(impl));
}

namespace {
// Evaluates the pipeline behind v into memory, so the new Bild outlives v. An error inside the
// lazy steps shows only here, which is why the caller's message is passed in.
Bild alsBild(VBild& v, const char* was) {
  VBild u8;
  if (vips_cast_uchar(v.p, &u8.p, nullptr) != 0) vipsDefekt(was);
  auto impl = std::make_shared<Bild::Impl>();
  impl->p = vips_image_copy_memory(u8.p);
  if (!impl->p) vipsDefekt(was);
  return Bild::ausImpl(std::move(impl));
}
}  // namespace

// The constructor is private; this is how the free function alsBild gets from an Impl to a Bild.
Bild Bild::ausImpl(std::shared_ptr<const Impl> p) { return Bild(std::move(p)); }

Bild Bild::AufWeiss() const {
  if (!hatAlpha()) return *this;
  VipsArrayDouble* weiss = vips_array_double_newv(3, 255.0, 255.0, 255.0);
  VBild flach;
  int rc = vips_flatten(p_->p, &flach.p, "background", weiss, nullptr);
  // Released before rc is looked at, so the error path does not leak the array.
  vips_area_unref(VIPS_AREA(weiss));
  if (rc != 0) vipsDefekt("Bild konnte nicht umgewandelt werden");
  return alsBild(flach, "Bild konnte nicht umgewandelt werden");
}

Bild Bild::Ausgerichtet(int o) const {
  if (o < 2 || o > 8) return *this;
  const char* was = "Bild konnte nicht gedreht werden";
  VBild a, b;
  VipsImage* in = p_->p;
  auto rot = [&](VipsImage* x, VBild& out, VipsAngle w) {
    if (vips_rot(x, &out.p, w, nullptr) != 0) vipsDefekt(was);
  };
  auto flip = [&](VipsImage* x, VBild& out, VipsDirection d) {
    if (vips_flip(x, &out.p, d, nullptr) != 0) vipsDefekt(was);
  };
  switch (o) {
    case 2:
      flip(in, a, VIPS_DIRECTION_HORIZONTAL);
      return alsBild(a, was);
    case 3:
      rot(in, a, VIPS_ANGLE_D180);
      return alsBild(a, was);
    case 4:
      flip(in, a, VIPS_DIRECTION_VERTICAL);
      return alsBild(a, was);
    case 5:  // transpose: turn 90° clockwise, then mirror left-right
      // In a picture of height H, the turn takes pixel (x, y) to (H-1-y, x) and the mirroring
      // takes that to (y, x): rows and columns are exchanged.
      rot(in, a, VIPS_ANGLE_D90);
      flip(a.p, b, VIPS_DIRECTION_HORIZONTAL);
      return alsBild(b, was);
    case 6:
      rot(in, a, VIPS_ANGLE_D90);
      return alsBild(a, was);
    case 7:  // transverse: turn 90° counter-clockwise, then mirror left-right
      // With width W and height H, (x, y) goes to (y, W-1-x) and then to (H-1-y, W-1-x), the
      // mirror image along the other diagonal.
      rot(in, a, VIPS_ANGLE_D270);
      flip(a.p, b, VIPS_DIRECTION_HORIZONTAL);
      return alsBild(b, was);
    // Only 8 arrives here, since the range test above has returned for everything outside 2 to 8.
    default:
      rot(in, a, VIPS_ANGLE_D270);
      return alsBild(a, was);
  }
}

Bild Bild::Eingepasst(int maxBreite, int maxHoehe) const { return Skaliert(Einpassen(groesse(), maxBreite, maxHoehe)); }

std::string Bild::JPEG(int qualitaet) const {
  VBild flach;
  VipsImage* s = p_->p;
  if (hatAlpha()) {
    // Onto black: the colour times its opacity.
    if (vips_flatten(s, &flach.p, nullptr) != 0) vipsDefekt("Bild konnte nicht kodiert werden");
    s = flach.p;
  }
  void* buf = nullptr;
  size_t len = 0;
  // A quality outside the range is pulled to its nearer end, 0 to 1 and 150 to 100, instead of
  // failing.
  if (vips_jpegsave_buffer(s, &buf, &len, "Q", std::clamp(qualitaet, 1, 100), "strip", TRUE, "interlace", FALSE,
                           "optimize_coding", TRUE, nullptr) != 0)
    vipsDefekt("Bild konnte nicht kodiert werden");
  std::string out(static_cast<const char*>(buf), len);
  // The library allocates the buffer with GLib, so it goes back through g_free, after the string
  // has taken its copy.
  g_free(buf);
  return out;
}

std::string Bild::PNG() const {
  void* buf = nullptr;
  size_t len = 0;
  if (vips_pngsave_buffer(p_->p, &buf, &len, "strip", TRUE, "compression", 6, "interlace", FALSE, nullptr) != 0)
    vipsDefekt("Bild konnte nicht kodiert werden");
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

}  // namespace kh::bilder

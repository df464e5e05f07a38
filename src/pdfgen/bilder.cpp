// Image decoding through libvips. The kind is taken from the content, the
// pixel count from the header before a single pixel is decoded, and only the
// four loaders the documents need are ever called.
#include <vips/vips.h>

#include <cstring>
#include <mutex>

#include "common/error.h"
#include "pdfgen/intern.h"
#include "pdfgen/pdfgen.h"

namespace kh::pdfgen::intern {

Bildart bildart(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return Bildart::JPEG;
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return Bildart::PNG;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Bildart::GIF;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Bildart::WEBP;
  return Bildart::Keine;
}

namespace {

void vipsStart() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kontorbuchhaus") != 0) throw Error("Bildbibliothek konnte nicht gestartet werden");
    // Nothing is kept between calls; documents decode their few images once.
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
    // One worker per operation: with more, a damaged image whose tile fails
    // lets libvips (8.14) stop its pool under another worker taking the
    // next tile, and it aborts the whole process on an assertion.
    vips_concurrency_set(1);
  });
}

struct VipsBild {
  VipsImage* p = nullptr;
  ~VipsBild() {
    if (p) g_object_unref(p);
  }
};

std::string vipsFehler() {
  std::string m = vips_error_buffer();
  vips_error_clear();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

// The lazy header of the image; its pixels are not decoded yet.
void kopfLaden(std::string_view b, VipsBild& out) {
  if (b.empty() || b.size() > MaxEingabeBytes) throw Error("Bilddatei ist leer oder zu groß");
  vipsStart();
  int rc = -1;
  switch (bildart(b)) {
    case Bildart::JPEG:
      rc = vips_jpegload_buffer(const_cast<char*>(b.data()), b.size(), &out.p, "fail", TRUE, nullptr);
      break;
    case Bildart::PNG:
      rc = vips_pngload_buffer(const_cast<char*>(b.data()), b.size(), &out.p, "fail", TRUE, nullptr);
      break;
    case Bildart::GIF:
      rc = vips_gifload_buffer(const_cast<char*>(b.data()), b.size(), &out.p, "fail", TRUE, nullptr);
      break;
    case Bildart::WEBP:
      rc = vips_webpload_buffer(const_cast<char*>(b.data()), b.size(), &out.p, "fail", TRUE, nullptr);
      break;
    case Bildart::Keine:
      throw Error("unbekanntes Bildformat (erwartet JPEG, PNG, GIF oder WEBP)");
  }
  if (rc != 0 || !out.p) throw Error("Bild konnte nicht gelesen werden: " + vipsFehler());
  long long px = (long long)vips_image_get_width(out.p) * vips_image_get_height(out.p);
  if (px <= 0) throw Error("Bild hat keine Bildpunkte");
  if (px > MaxBildPixel) throw BildZuGross();
}

}  // namespace

std::pair<int, int> BildKopf(std::string_view bytes) {
  VipsBild k;
  kopfLaden(bytes, k);
  return {vips_image_get_width(k.p), vips_image_get_height(k.p)};
}

Bild BildDekodieren(std::string_view bytes, int maxKante) {
  VipsBild kopf;
  kopfLaden(bytes, kopf);
  VipsBild t, srgb, u8, rgba;
  // Shrink-on-load where the format allows it; the header check above has
  // already refused images too large to decode.
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &t.p, maxKante, "height", maxKante, "size",
                            VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
    throw Error("Bild konnte nicht gelesen werden: " + vipsFehler());
  if (vips_colourspace(t.p, &srgb.p, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    throw Error("Bild konnte nicht umgewandelt werden: " + vipsFehler());
  if (vips_cast_uchar(srgb.p, &u8.p, nullptr) != 0) throw Error("Bild konnte nicht umgewandelt werden: " + vipsFehler());
  if (vips_image_get_bands(u8.p) == 3) {
    if (vips_bandjoin_const1(u8.p, &rgba.p, 255, nullptr) != 0)
      throw Error("Bild konnte nicht umgewandelt werden: " + vipsFehler());
  } else {
    rgba.p = u8.p;
    g_object_ref(rgba.p);
  }
  if (vips_image_get_bands(rgba.p) != 4) throw Error("Bild hat eine unerwartete Kanalzahl");
  std::size_t len = 0;
  void* mem = vips_image_write_to_memory(rgba.p, &len);
  if (!mem) throw Error("Bild konnte nicht dekodiert werden: " + vipsFehler());
  Bild b;
  b.Breite = vips_image_get_width(rgba.p);
  b.Hoehe = vips_image_get_height(rgba.p);
  if (len != std::size_t(b.Breite) * b.Hoehe * 4) {
    g_free(mem);
    throw Error("Bild konnte nicht dekodiert werden");
  }
  b.ARGB.resize(len);
  const unsigned char* s = static_cast<const unsigned char*>(mem);
  uint32_t* z = reinterpret_cast<uint32_t*>(b.ARGB.data());
  for (std::size_t i = 0, n = len / 4; i < n; ++i) {
    uint32_t a = s[4 * i + 3];
    uint32_t r = s[4 * i] * a / 255, g = s[4 * i + 1] * a / 255, bl = s[4 * i + 2] * a / 255;
    z[i] = (a << 24) | (r << 16) | (g << 8) | bl;
  }
  g_free(mem);
  return b;
}

}  // namespace kh::pdfgen::intern

namespace kh::pdfgen {

std::pair<int, int> BildGroesse(std::string_view bytes) { return intern::BildKopf(bytes); }

std::string UploadBildart(std::string_view bytes) {
  switch (intern::bildart(bytes)) {
    case intern::Bildart::JPEG:
      return "jpg";
    case intern::Bildart::PNG:
      return "png";
    case intern::Bildart::GIF:
      return "gif";
    case intern::Bildart::WEBP:
      return "webp";
    case intern::Bildart::Keine:
      break;
  }
  return "";
}

std::string UploadBildPruefen(std::string_view bytes) {
  std::string art = UploadBildart(bytes);
  if (art.empty()) throw Error("Nur PNG, JPEG, GIF oder WEBP erlaubt.");
  // The reason of a refusal is the right one: too large is not unreadable.
  static const std::string zuGross = "Bild zu groß, höchstens " + std::to_string(MaxUploadKante) + " × " +
                                     std::to_string(MaxUploadKante) + " Bildpunkte.";
  std::pair<int, int> g;
  try {
    g = intern::BildKopf(bytes);
  } catch (const BildZuGross&) {
    throw Invalid(zuGross);
  } catch (const std::exception&) {
    throw Error("Das Bild konnte nicht gelesen werden.");
  }
  if (g.first > MaxUploadKante || g.second > MaxUploadKante) throw Invalid(zuGross);
  return art;
}

}  // namespace kh::pdfgen

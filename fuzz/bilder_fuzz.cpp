// Uploaded pictures: content check, header check and decoding of the six
// kinds, then the two scalings and the JPEG output of an article picture.
// Any failure other than BildFehler is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bilder/bilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)kh::bilder::FormatErkennen(in);
  try {
    (void)kh::bilder::KopfLesen(in);
  } catch (const kh::bilder::BildFehler&) {
  }
  try {
    auto b = kh::bilder::Bild::Dekodieren(in);
    (void)b.Eingepasst(64, 64).JPEG(85);
  } catch (const kh::bilder::BildFehler&) {
  }
  return 0;
}

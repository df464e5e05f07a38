// Any bytes through the GAEB reader: a document or a kh::Error with a
// message; a document read is written in every phase, and what is written
// reads again or is refused with a message (items beside categories are not
// written, so a file may lose its last position).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ablehnung.h"
#include "common/error.h"
#include "gaeb/baum.h"
#include "gaeb/lesen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    kh::gaeb::fliesstext(kh::gaeb::lesenBaum(in).get());
  } catch (const kh::Error& e) {
    kh::fuzz::abgelehnt(e);
  }
  kh::gaeb::Dokument d;
  try {
    d = kh::gaeb::Lesen(in);
  } catch (const kh::Error& e) {
    kh::fuzz::abgelehnt(e);
    return 0;
  }
  for (const char* phase : {"81", "83", "84", "86", "89"}) {
    try {
      kh::gaeb::Lesen(kh::gaeb::Schreiben(d, phase, "3.3"));
    } catch (const kh::Error& e) {
      kh::fuzz::abgelehnt(e);
    }
  }
  return 0;
}

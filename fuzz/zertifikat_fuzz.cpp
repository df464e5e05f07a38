// libFuzzer target: certificate material comes from uploads and pasted
// text of the settings page (PEM blocks, encrypted keys, PKCS#12 files).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "zertifikat/zertifikat.h"

namespace z = kh::zertifikat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  for (const auto& c : z::Zertifikate(in)) {
    try {
      z::Beschreiben(c, std::chrono::system_clock::now());
    } catch (const kh::Error&) {
    }
  }
  // The same bytes as key text beside a missing certificate, as key with a
  // passphrase, and as PKCS#12 file.
  z::Material m{in, in, in, "kennwort"};
  try {
    m.Parsen();
  } catch (const kh::Error&) {
  }
  try {
    z::AusPKCS12(in, "kennwort");
  } catch (const kh::Error&) {
  }
  return 0;
}

// Any bytes through the reader of the settings transfer file: a parsed file
// or a kh::Error with a message, never a crash, a loaded DTD or an entity
// resolved.
#include <cstdint>
#include <string_view>

#include "ablehnung.h"
#include "backup/einstellungen.h"
#include "common/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    auto imp = kh::backup::ParseFullSettingsImportXML(in);
    for (const auto& e : imp.Settings)
      if (e.Key.empty()) std::abort();  // a setting without key is never taken
  } catch (const kh::Error& e) {
    kh::fuzz::abgelehnt(e);
  }
  return 0;
}

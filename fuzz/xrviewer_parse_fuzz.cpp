// Any bytes through the e-invoice reader's entry (XML, PDF, ZIP): either a
// document or a kh::Error, never a crash, a leak or undefined behaviour;
// every attachment key and line link the reader hands out must hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ablehnung.h"
#include "xrviewer/parse/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    kh::xrviewer::model::Document d = kh::xrviewer::parse::Bytes("fuzz.xml", in);
    for (size_t i = 0; i < d.Attachments.size(); ++i) {
      if (d.Attachments[i].Key != "A" + std::to_string(i + 1)) std::abort();
    }
    for (auto* l : d.AllLines()) {
      for (const auto& k : l->AttachmentKeys) {
        size_t idx = std::stoul(k.substr(1)) - 1;
        if (idx >= d.Attachments.size()) std::abort();
      }
    }
    for (const auto& e : d.Extras) {
      if (e.Value.size() > 300 + 4) std::abort();
    }
  } catch (const kh::Error& e) {
    kh::fuzz::abgelehnt(e);
  }
  return 0;
}

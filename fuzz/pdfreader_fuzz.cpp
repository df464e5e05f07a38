// A PDF file from strangers: opening (header, xref tables and streams,
// Prev chains, the security handler with the empty password), every object,
// every stream through its filters, and the first pages' content. Any
// failure other than kh::Error, any crash or unbounded growth is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdfreader/pdfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  std::string in(reinterpret_cast<const char*>(data), size);
  try {
    auto r = NewReader(MemorySource(in), int64_t(in.size()));
    for (uint32_t i = 0; i < r->Xref().size() && i < 2000; ++i) {
      try {
        Value v = r->GetObject(i);
        (void)v.String();
        (void)v.Data().size();
      } catch (const kh::Error&) {
      }
    }
    for (int p = 1; p <= 4 && p <= r->NumPage(); ++p) {
      try {
        (void)r->Page(p).Content();
      } catch (const kh::Error&) {
      }
    }
  } catch (const kh::Error&) {
  }
  return 0;
}

// Opening untrusted PDF files: header, startxref, cross-reference tables and
// streams, Prev chains, trailers; then every entry resolved once.
#include "pdf_harness.h"
#include "pdfreader/pdfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  const std::string in = kh::fuzz::eingabe(data, size);
  kh::fuzz::erlaubt([&] {
    auto r = NewReader(MemorySource(in), int64_t(in.size()));
    (void)r->Trailer().String();
    for (uint32_t i = 0; i < r->Xref().size() && i < 2000; ++i)
      kh::fuzz::erlaubt([&] { (void)r->GetObject(i).String(); });
  });
  return 0;
}

// Pages of untrusted PDF files: the page tree, inherited entries, fonts and
// the content interpreter of the first pages, and the outline.
#include "pdf_harness.h"
#include "pdfreader/pdfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  const std::string in = kh::fuzz::eingabe(data, size);
  kh::fuzz::erlaubt([&] {
    auto r = NewReader(MemorySource(in), int64_t(in.size()));
    for (int p = 1; p <= 4 && p <= r->NumPage(); ++p)
      kh::fuzz::erlaubt([&] {
        Page s = r->Page(p);
        for (const auto& f : s.Fonts()) (void)s.Font(f).Widths();
        (void)s.Content();
      });
    kh::fuzz::erlaubt([&] { (void)r->Outline(); });
  });
  return 0;
}

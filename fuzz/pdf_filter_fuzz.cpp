// Stream filters over untrusted data. The input's first line is the body of
// the stream's dictionary (Filter, DecodeParms), the rest its raw bytes.
#include "pdf_harness.h"
#include "pdfreader/pdfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  const auto teile = kh::fuzz::kopfUndRest(kh::fuzz::eingabe(data, size));
  const std::string &kopf = teile.first, &rest = teile.second;
  const std::string objekte[] = {"<< /Type /Catalog >>", "<< /Length " + std::to_string(rest.size()) + " " + kopf +
                                                             " >>\nstream\n" + rest + "\nendstream"};
  const std::string pdf = kh::fuzz::pdfAus(objekte, 2);
  kh::fuzz::erlaubt([&] {
    auto r = NewReader(MemorySource(pdf), int64_t(pdf.size()));
    auto rd = r->GetObject(2).Reader();
    char b[65536];
    kh::fuzz::erlaubt([&] {
      while (rd->read(b, sizeof b) > 0) {
      }
    });
  });
  return 0;
}

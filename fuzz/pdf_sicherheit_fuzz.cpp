// The standard security handler: the input's first line holds the trailer's
// Encrypt dictionary and ID, the rest the bytes of a string and of a stream
// that are decrypted with the key it yields (the empty password, then
// "geheim").
#include "pdf_harness.h"
#include "pdfreader/pdfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  const auto teile = kh::fuzz::kopfUndRest(kh::fuzz::eingabe(data, size));
  const std::string &kopf = teile.first, &rest = teile.second;
  std::string hex;
  for (unsigned char c : rest.substr(0, 256)) {
    static const char* z = "0123456789abcdef";
    hex += z[c >> 4];
    hex += z[c & 15];
  }
  const std::string objekte[] = {"<< /Type /Catalog >>", "<" + hex + ">",
                                 "<< /Length " + std::to_string(rest.size()) + " >>\nstream\n" + rest + "\nendstream"};
  const std::string pdf = kh::fuzz::pdfAus(objekte, 3, kopf + " ");
  kh::fuzz::erlaubt([&] {
    int versuch = 0;
    auto r = NewReaderEncrypted(MemorySource(pdf), int64_t(pdf.size()),
                                [&] { return ++versuch == 1 ? std::string("geheim") : std::string(); });
    (void)r->GetObject(2).Text();
    (void)r->GetObject(3).Data();
    (void)r->Encrypt(4, 0, rest.substr(0, 64));
  });
  return 0;
}

// The scan of untrusted PDF files for embedded e-invoice XML.
#include "betriebe/erkennung/zugferd_extract.h"
#include "pdf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& pfad = kh::fuzz::alsDatei(kh::fuzz::eingabe(data, size), ".pdf");
  kh::fuzz::erlaubt([&] { (void)kh::betriebe::ExtractZugferdAlle(pfad); });
  return 0;
}

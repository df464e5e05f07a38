// The text layer of untrusted PDF files: fonts, encodings, ToUnicode CMaps,
// content streams and the grouping into lines.
#include "betriebe/erkennung/pdftext.h"
#include "pdf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& pfad = kh::fuzz::alsDatei(kh::fuzz::eingabe(data, size), ".pdf");
  kh::fuzz::erlaubt([&] { (void)kh::betriebe::PDFText(pfad); });
  return 0;
}

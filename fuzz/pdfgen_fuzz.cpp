// Uploaded letterheads and logos: PDFs placed as pages, images decoded.
// Either they are drawn or an error is thrown; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"
#include "pdfgen/pdfgen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  kh::pdfgen::Dokument d;
  d.AddPage();
  try {
    d.PdfPage(in, 1, 0, 0, 210, 297);
  } catch (const kh::Error&) {
  }
  try {
    d.Image(in, 10, 10, 20, 0);
  } catch (const kh::Error&) {
  }
  try {
    d.Output();
  } catch (const kh::Error&) {
  }
  return 0;
}

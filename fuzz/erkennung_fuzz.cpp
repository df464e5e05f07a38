// Recognition of untrusted text and files: the XRechnung reader, the scan
// for embedded e-invoice XML, the text layer, the capture proposal and the
// receipt reading. Any failure other than kh::Error is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "betriebe/erkennung/pdftext.h"
#include "betriebe/erkennung/quittungen.h"
#include "betriebe/erkennung/textvorschlag.h"
#include "betriebe/erkennung/xrechnung_reader.h"
#include "betriebe/erkennung/zugferd_extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::betriebe;
  std::string in(reinterpret_cast<const char*>(data), size);
  try {
    (void)ParseXRechnungXML(in);
  } catch (const kh::Error&) {
  }
  (void)VorschlagAusText(in, Eigene{});
  (void)QuittungAusText(in);
  static const std::string pfad = "/tmp/kh-fuzz-" + std::to_string(getpid()) + ".pdf";
  if (FILE* f = std::fopen(pfad.c_str(), "wb")) {
    std::fwrite(in.data(), 1, in.size(), f);
    std::fclose(f);
    try {
      (void)ExtractZugferdAlle(pfad);
    } catch (const kh::Error&) {
    }
    try {
      (void)PDFText(pfad);
    } catch (const kh::Error&) {
    }
  }
  return 0;
}

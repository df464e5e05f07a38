// The XRechnung reader (UBL and CII) over untrusted XML.
#include "betriebe/erkennung/xrechnung_reader.h"
#include "pdf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = kh::fuzz::eingabe(data, size);
  kh::fuzz::erlaubt([&] { (void)kh::betriebe::ParseXRechnungXML(in); });
  return 0;
}

// The receipt proposal from untrusted recognised text.
#include "betriebe/erkennung/quittungen.h"
#include "pdf_harness.h"

// Feeds fuzz input to the receipt proposal inside erlaubt, converts the result and calls Brutto on
// it, then returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = kh::fuzz::eingabe(data, size);
  kh::fuzz::erlaubt([&] {
    auto q = kh::betriebe::QuittungAusText(in);
    (void)kh::betriebe::QuittungEingabeAusVorschlag(q).Brutto();
  });
  return 0;
}

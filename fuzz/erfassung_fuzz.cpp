// The capture proposal from untrusted invoice text, with own company data
// to skip.
#include "betriebe/erkennung/textvorschlag.h"
#include "pdf_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const kh::betriebe::Eigene eigene{
      {"Tischlerei Holzwurm GmbH"}, {"DE136695976"}, {"DE02120300000000202051"}};
  const std::string in = kh::fuzz::eingabe(data, size);
  kh::fuzz::erlaubt([&] { (void)kh::betriebe::VorschlagAusText(in, eigene).json(); });
  return 0;
}

// The PDF lexer and object parser over untrusted bytes: every object of the
// input read in turn, references and definitions included, as in a file body.
#include "pdf_harness.h"
#include "pdfreader/intern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  const std::string in = kh::fuzz::eingabe(data, size);
  SpeicherLesequelle q(in);
  Buffer b(&q, 0, 0);
  b.allowEOF = true;
  kh::fuzz::erlaubt([&] {
    for (int i = 0; i < 10000 && !b.eof; ++i) (void)objfmt(b.readObject());
  });
  return 0;
}

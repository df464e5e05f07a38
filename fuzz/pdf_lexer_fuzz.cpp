// The PDF lexer and object parser over untrusted bytes: every object of the
// input read in turn, references and definitions included, as in a file body.
#include <cstring>

#include "pdf_harness.h"
#include "pdfreader/intern.h"

namespace {
class Speicher : public kh::pdfreader::Lesequelle {
 public:
  explicit Speicher(const std::string& d) : d_(d) {}
  size_t read(char* p, size_t n) override {
    size_t k = std::min(n, d_.size() - pos_);
    std::memcpy(p, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  const std::string& d_;
  size_t pos_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kh::pdfreader;
  const std::string in = kh::fuzz::eingabe(data, size);
  Speicher q(in);
  Buffer b(&q, 0, 0);
  b.allowEOF = true;
  kh::fuzz::erlaubt([&] {
    for (int i = 0; i < 10000 && !b.eof; ++i) (void)objfmt(b.readObject());
  });
  return 0;
}

// The multipart reader over untrusted bodies: the first byte picks the size
// of the pieces the body arrives in, the second the in-memory limit, so
// that delimiters fall across reads and files spill to temporary files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "httpd/form.h"

namespace {
struct Pieces : kh::httpd::BodyReader {
  std::string_view data;
  size_t step;
  size_t read(char* buf, size_t n) override {
    size_t k = std::min({n, step, data.size()});
    std::memcpy(buf, data.data(), k);
    data.remove_prefix(k);
    return k;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Pieces in;
  in.step = size_t(data[0] % 97) + 1;
  int64_t maxMemory = int64_t(data[1]) * 16;
  in.data = std::string_view(reinterpret_cast<const char*>(data + 2), size - 2);
  try {
    auto form = kh::httpd::readMultipartForm(in, "B", maxMemory);
    for (auto& [name, files] : form->file)
      for (auto& f : files) (void)f.read();
  } catch (const std::exception&) {
  }
  (void)kh::httpd::parseMediaType(std::string_view(reinterpret_cast<const char*>(data), std::min<size_t>(size, 200)));
  return 0;
}

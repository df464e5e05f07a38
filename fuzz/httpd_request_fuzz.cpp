// The HTTP/1.1 request path: Beast's parser with the server's limits, then
// our request building, forms (URL-encoded and multipart), query, ranges
// and redirect targets.
//
// Long fields: the byte 0x7f followed by a digit d stands for (d + 1) * 8000
// letters, so that short inputs reach header values around and above the
// 64 KiB a single field may hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "httpd/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string expanded;
  expanded.reserve(size);
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\x7f' && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '9' && expanded.size() < (2 << 20)) {
      expanded.append(size_t(in[i + 1] - '0' + 1) * 8000, 'a');
      ++i;
    } else {
      expanded += in[i];
    }
  }
  kh::httpd::detail::fuzzHTTP1(expanded);
  return 0;
}

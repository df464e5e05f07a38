// The HTTP/1.1 request path: Beast's parser with the server's limits, then
// our request building, forms (URL-encoded and multipart), query, ranges
// and redirect targets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "httpd/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kh::httpd::detail::fuzzHTTP1(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

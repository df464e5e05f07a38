#pragma once
// Entry points for the fuzz targets: the request path of the HTTP/1.1
// engine on bytes in memory, without sockets.
#include <string_view>

namespace kh::httpd::detail {

// Parses data as one HTTP/1.1 request (delivered in pieces of varying size)
// with the server's limits, builds the Request as the engine does, and runs
// the form, query, range and redirect-target code over it.
void fuzzHTTP1(std::string_view data);

}  // namespace kh::httpd::detail

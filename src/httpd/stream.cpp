/*
 * Turns a decoded header list into a Request and runs the handler so that an exception still ends
 * in an answer where possible. Both functions report failure as a value: requestFromHeaders
 * through `bad`, with the request returned either way, runHandler through its result.
 */
#include "httpd/stream.h"

#include <cstdlib>

#include "common/log.h"

namespace kh::httpd::detail {

std::unique_ptr<Request> requestFromHeaders(std::vector<std::pair<std::string, std::string>>& headers,
                                            const std::string& proto, const std::string& remoteAddr, bool& bad) {
  auto req = std::make_unique<Request>();
  req->proto = proto;
  req->tls = true;
  req->remoteAddr = remoteAddr;
  std::string path, authority, cookie;
  for (auto& [n, v] : headers) {
    if (n == ":method") req->method = v;
    else if (n == ":path") path = v;
    else if (n == ":authority") authority = v;
    else if (!n.empty() && n[0] == ':') continue;
    else if (n == "cookie") cookie += (cookie.empty() ? "" : "; ") + v;
    else req->header.add(n, v);
  }
  headers.clear();
  headers.shrink_to_fit();
  if (!cookie.empty()) req->header.add("cookie", cookie);
  // Without ":authority" the Host header names the host; the other way round, the authority is
  // copied into a missing Host header below.
  if (authority.empty()) authority = req->header.get("host");
  req->host = authority;
  if (!req->header.has("host") && !authority.empty()) req->header.set("Host", authority);
  std::string cl = req->header.get("content-length");
  if (!cl.empty()) {
    char* e = nullptr;
    long long v = std::strtoll(cl.c_str(), &e, 10);
    // The whole text must be a number that is not negative: "12x" and "-1" leave contentLength
    // untouched.
    if (e && *e == '\0' && v >= 0) req->contentLength = v;
  }
  bad = req->method.empty() || !setTarget(*req, path);
  return req;
}

bool runHandler(Request& req, Response& w, const Handler& handler,
                const std::function<void(Request&, Response&)>& vor) {
  try {
    if (vor) vor(req, w);
    handler(req, w);
    w.finish();
    return true;
  } catch (const std::exception& e) {
    bool ok = false;
    // Once the header is out, a 500 can no longer replace it, so ok stays false.
    if (!w.headerWritten()) {
      try {
        w.header() = Header();
        w.header().set("Content-Type", "text/plain; charset=utf-8");
        w.writeHeader(500);
        w.write("Interner Fehler\n");
        w.finish();
        ok = true;
      } catch (...) {
        // the peer is gone; ok stays false and the connection closes
      }
    }
    std::string what = e.what();
    if (what.find("Verbindung") == std::string::npos) log::line(log::kFehler, req.method + " " + req.path + ": " + what);
    return ok;
  }
}

}  // namespace kh::httpd::detail

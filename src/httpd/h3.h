#pragma once
// HTTP/3 over QUIC on a UDP socket (ngtcp2 and nghttp3 with GnuTLS).
// Internal to the httpd package: the HTTPS listener starts it beside the
// TCP server with the same certificate files; requests reach the same
// handler as over HTTP/1.1 and HTTP/2.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "httpd/http.h"

namespace kh::tlsx {
struct TLSConfig;
}

namespace kh::httpd::h3 {

struct Options {
  std::string addr;  // "host:port" (UDP); port 0 picks a free one
  Handler handler;
  std::shared_ptr<tlsx::TLSConfig> tls;  // certificate chain and key
  // A connection without any packet for this long is dropped.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
  size_t maxHeaderValues = 500;
  size_t maxHeaderBytes = 1 << 20;
};

class Server {
 public:
  explicit Server(Options o);
  ~Server();  // closes and waits for running handlers
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the UDP socket and loads the certificate. Throws kh::Error
  // ("listen udp 127.0.0.1:8081: ..."). Does nothing after close.
  void listen();
  // Serves until close; returns then. Throws kh::Error when it cannot.
  void serve();
  // Ends every QUIC connection at once and stops serving; safe to call
  // from any thread, also before listen, and twice.
  void close();

  // The UDP port while listening, else 0. Safe from any thread.
  uint16_t port() const;
  // The value of the "Alt-Svc" header that announces this server to
  // HTTPS clients. Throws kh::Error while it does not listen.
  std::string altSvc() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kh::httpd::h3

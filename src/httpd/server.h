#pragma once
// The HTTP server: HTTP/1.1 on a plain or TLS socket, HTTP/2 where TLS
// negotiates "h2". Connections are served by a few I/O threads; every
// request runs on a worker thread, so handlers may block (database, files).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::tlsx {
struct TLSConfig;
}

namespace kh::httpd {

struct ServerOptions {
  std::string addr;  // "host:port"; port 0 picks a free one
  Handler handler;
  // Time for the request line and header, from the first byte (and for
  // the TLS handshake).
  std::chrono::milliseconds readHeaderTimeout{std::chrono::seconds(20)};
  // Time a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  // A request body is received in full before a worker runs the handler.
  // After bodyGrace it must have averaged minBodyRate bytes a second (408
  // otherwise), and no pause within it may exceed readHeaderTimeout.
  std::chrono::milliseconds bodyGrace{std::chrono::seconds(10)};
  int64_t minBodyRate = 1024;
  // A body declared larger is not received: the handler sees the length
  // (and answers 413), the connection closes after the answer. One that
  // grows beyond it while arriving is answered with 413 at once.
  int64_t maxBodyBytes = 200 << 20;
  // Open connections one client address may hold (0: no limit); further
  // ones are closed at once. Below maxWorkers, so that one client can never
  // occupy the whole server. The addresses of trusted reverse proxies
  // carry many clients and are not limited.
  unsigned maxConnsPerAddress = 256;
  std::vector<std::string> unlimitedAddresses;
  size_t maxHeaderValues = 500;
  size_t maxHeaderBytes = 1 << 20;
  unsigned workers = 0;    // worker threads kept ready; 0: by the machine
  unsigned maxWorkers = 1024;  // at most, while handlers block
  unsigned ioThreads = 0;  // 0: by the machine
  std::shared_ptr<tlsx::TLSConfig> tls;  // set: TLS with "h2" and "http/1.1"
  // Called for every request before the handler (the HTTPS listener adds
  // its Alt-Svc announcement here).
  std::function<void(Request&, Response&)> vorHandler;
};

class Server {
 public:
  explicit Server(ServerOptions o);
  ~Server();  // closes
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the address. Throws kh::Error ("listen tcp 127.0.0.1:8080: ...").
  void listen();
  // Serves until close or shutdown; returns then. Throws kh::Error when
  // serving fails otherwise.
  void serve();
  // The bound address ("127.0.0.1:43121") after listen.
  std::string address() const;
  uint16_t port() const;

  // Stops accepting, closes idle connections and waits up to limit for
  // running requests; then cuts what is left. True when all ended in time.
  bool shutdown(std::chrono::milliseconds limit);
  // Stops accepting and cuts every connection at once.
  void close();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kh::httpd

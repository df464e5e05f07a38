#pragma once
// The HTTPS listener beside the plain one: TLS 1.3 with HTTP/2 or HTTP/1.1
// on tls.bind and, when tls.http3 is on, HTTP/3 over UDP on the same
// address, with the certificate files of tls.cert_dir (a self-signed one is
// made on the first start). Every HTTPS problem is logged and leaves the
// plain listener alone.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "httpd/http.h"

namespace kh::httpd {

// The settings of the HTTPS listener, taken by the program from the
// installation's configuration (tls.*, app.base_url, security.trusted_proxies).
struct HTTPSEinstellungen {
  bool Enabled = false;
  std::string Bind;
  std::string CertDir = "./certs";
  bool HTTP3 = true;
  std::vector<std::string> Hostnames;
  // The installation's own address (app.base_url).
  std::string BaseURL;
  // Proxies whose connections are not limited per address.
  std::vector<std::string> TrustedProxies;
};

class Server;
namespace h3 {
class Server;
}

// The running HTTPS service.
class httpsDienst {
 public:
  httpsDienst();
  ~httpsDienst();
  httpsDienst(const httpsDienst&) = delete;
  httpsDienst& operator=(const httpsDienst&) = delete;
  // Closes the TCP listener, then the HTTP/3 one, cutting every
  // connection; safe to call twice.
  void Close();
  // The orderly stop: the TCP listener stops accepting and lets the requests
  // under way finish within the limit (as Server::shutdown), then Close.
  void Beenden(std::chrono::milliseconds grenze);
  // The bound address once listening ("" before or after a failure).
  std::string address() const;
  // The UDP port of the HTTP/3 server while it listens, else 0.
  uint16_t h3Port() const;

  // The handler for the plain listener beside this service. While HTTPS
  // listens (or is about to), every plain request is answered with a
  // redirect to the same address over HTTPS (308, so that a form post stays
  // a post) and nothing else happens: no handler of the application runs,
  // no cookie is issued over plain HTTP. Should the HTTPS listener have
  // failed, the plain listener serves `sonst` as before, so that the
  // installation stays reachable.
  Handler klartextHandler(const HTTPSEinstellungen& cfg, Handler sonst) const;

  // The state of the TCP listener, shared with the plain listener's handler.
  struct Lage {
    std::atomic<int> stand{0};  // 0 starting, 1 listening, 2 failed
    std::atomic<uint16_t> port{0};
  };

 private:
  friend std::unique_ptr<httpsDienst> starteHTTPS(const HTTPSEinstellungen& cfg, Handler handler);
  std::shared_ptr<Lage> lage_ = std::make_shared<Lage>();
  std::shared_ptr<h3::Server> h3_;  // absent when tls.http3 is off
  std::unique_ptr<Server> tcp_;
  std::thread task_;
  std::thread h3Task_;
};

// Starts HTTPS when tls.enabled is on; nullptr when it is off or its
// set-up failed (the failure is logged).
std::unique_ptr<httpsDienst> starteHTTPS(const HTTPSEinstellungen& cfg, Handler handler);

// Host names and addresses for a new self-signed certificate.
std::vector<std::string> zertifikatsNamen(const HTTPSEinstellungen& cfg);

// One line about the HTTPS state for the start log.
std::string tlsHinweis(const HTTPSEinstellungen& cfg);

// The HTTPS address a plain request is sent to: the origin of app.base_url
// when that is an https URL; else the host the request named (or, when it
// named none fit for an address, the host of tls.bind or "localhost") with
// the HTTPS port (left out when 443); then the request's path and query.
std::string httpsZiel(const HTTPSEinstellungen& cfg, uint16_t port, const Request& r);

}  // namespace kh::httpd

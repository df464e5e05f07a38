#include "httpd/https.h"

#include "common/log.h"
#include "common/strings.h"
#include "httpd/h3.h"
#include "httpd/server.h"
#include "tlsx/tlsx.h"

namespace kh::httpd {

namespace {

// Host of a URL without port and brackets ("" when there is none).
std::string urlHost(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t end = rest.find(']');
    return end == std::string::npos ? std::string() : rest.substr(1, end - 1);
  }
  return rest.substr(0, rest.find(':'));
}

// Host part of "host:port"; nullopt when the address cannot be split.
std::optional<std::string> bindHost(const std::string& a) {
  if (!a.empty() && a[0] == '[') {
    size_t end = a.find(']');
    if (end == std::string::npos || end + 1 >= a.size() || a[end + 1] != ':') return std::nullopt;
    return a.substr(1, end - 1);
  }
  size_t colon = a.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = a.substr(0, colon);
  if (host.find(':') != std::string::npos) return std::nullopt;  // IPv6 without brackets
  return host;
}

}  // namespace

httpsDienst::httpsDienst() = default;

httpsDienst::~httpsDienst() { Close(); }

void httpsDienst::Close() {
  if (tcp_) tcp_->close();
  if (task_.joinable()) task_.join();
  if (h3_) h3_->close();
  if (h3Task_.joinable()) h3Task_.join();
}

std::string httpsDienst::address() const { return tcp_ && tcp_->port() ? tcp_->address() : std::string(); }

uint16_t httpsDienst::h3Port() const { return h3_ ? h3_->port() : 0; }

std::vector<std::string> zertifikatsNamen(const config::Config& cfg) {
  if (!cfg.TLS.Hostnames.empty()) return cfg.TLS.Hostnames;
  std::vector<std::string> names;
  if (std::string h = urlHost(cfg.App.BaseURL); !h.empty()) names.push_back(h);
  if (auto h = bindHost(cfg.TLS.Bind); h && !h->empty() && *h != "0.0.0.0" && *h != "::" && toLower(*h) != "localhost")
    names.push_back(*h);
  names.insert(names.end(), {"localhost", "127.0.0.1", "::1"});
  return names;
}

std::string tlsHinweis(const config::Config& cfg) {
  if (!cfg.TLS.Enabled) return "HTTPS-Schnittstelle aus (tls.enabled = false)";
  return "HTTPS auf " + cfg.TLS.Bind + " (TLS 1.3, " + (cfg.TLS.HTTP3 ? "HTTP/2 + HTTP/3" : "HTTP/2") + ")";
}

std::unique_ptr<httpsDienst> starteHTTPS(const config::Config& cfg, Handler handler) {
  if (!cfg.TLS.Enabled) return nullptr;
  tlsx::Paths paths = tlsx::NewPaths(cfg.TLS.CertDir);
  std::shared_ptr<tlsx::TLSConfig> tls;
  try {
    if (tlsx::EnsureSelfSigned(paths, zertifikatsNamen(cfg)))
      log::line(log::kInfo, "HTTPS: selbstsigniertes Zertifikat in " + quote(cfg.TLS.CertDir) +
                " angelegt (10 Jahre gültig). Browser zeigen dafür eine Warnung; für den regulären Betrieb die "
                "Dateien server.crt/server.key durch ein ausgestelltes Zertifikat ersetzen.");
    tls = tlsx::LoadTLSConfig(paths);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("HTTPS: ") + e.what() + " - die Schnittstelle bleibt aus");
    return nullptr;
  }

  auto d = std::make_unique<httpsDienst>();
  ServerOptions o;
  o.addr = cfg.TLS.Bind;
  o.handler = handler;
  o.tls = tls;
  if (cfg.TLS.HTTP3) {
    h3::Options ho;
    ho.addr = cfg.TLS.Bind;
    ho.handler = std::move(handler);
    ho.tls = tls;
    d->h3_ = std::make_shared<h3::Server>(std::move(ho));
    // every HTTPS answer over TCP announces the HTTP/3 port
    o.vorHandler = [h3 = d->h3_](Request&, Response& w) {
      try {
        w.header().set("Alt-Svc", h3->altSvc());
      } catch (const std::exception& e) {
        log::line(log::kHinweis, std::string("HTTP/3-Hinweis konnte nicht gesetzt werden: ") + e.what());
      }
    };
  }
  d->tcp_ = std::make_unique<Server>(std::move(o));
  Server* srv = d->tcp_.get();
  std::string bind = cfg.TLS.Bind;
  d->task_ = std::thread([srv, bind] {
    log::line(log::kInfo, "HTTPS-Schnittstelle auf https://" + bind + " (TLS 1.3, HTTP/2)");
    try {
      srv->listen();
      srv->serve();
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("HTTPS-Server: ") + e.what());
    }
  });
  if (d->h3_) {
    std::shared_ptr<h3::Server> h3 = d->h3_;
    d->h3Task_ = std::thread([h3, bind] {
      log::line(log::kInfo, "HTTP/3 (QUIC) auf UDP " + bind + " - dieser Port muss in der Firewall für UDP freigegeben sein");
      try {
        h3->listen();
        h3->serve();
      } catch (const std::exception& e) {
        log::line(log::kHinweis, std::string("HTTP/3 nicht verfügbar (") + e.what() +
                  ") - HTTP/2 über TCP bleibt erreichbar");
      }
    });
  }
  return d;
}

}  // namespace kh::httpd

/*
 * Starts an HTTPS server over TCP and, when configured, an HTTP/3 server, each on its own thread,
 * and sends plaintext requests over to HTTPS. starteHTTPS loads the certificate, builds the
 * servers and returns while they may still be binding. The TCP thread publishes its port and a
 * state in lage_ (0 not yet listening, 1 listening, 2 failed before that), which klartextHandler
 * reads per request to redirect or to fall back to the plain handler. Close ends both servers and
 * joins their threads.
 */
#include "httpd/https.h"

#include <cctype>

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
    // A bracketed host counts only with a port behind it: "[::1]:8443" gives "::1", "[::1]" alone
    // gives nullopt. ":8443" further down gives an empty host, not nullopt, so callers check for
    // both.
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
  // Each server is closed before its join, since the join waits until serve() has returned. The
  // joinable() checks let the destructor run this again after an explicit Close or Beenden.
  if (tcp_) tcp_->close();
  if (task_.joinable()) task_.join();
  if (h3_) h3_->close();
  if (h3Task_.joinable()) h3Task_.join();
}

void httpsDienst::Beenden(std::chrono::milliseconds grenze) {
  // The time limit applies to the TCP server only; HTTP/3 is closed in Close without one.
  if (tcp_) tcp_->shutdown(grenze);
  Close();
}

std::string httpsDienst::address() const { return tcp_ && tcp_->port() ? tcp_->address() : std::string(); }

namespace {

// A host as an address may carry it: a name of letters, digits, dots and
// hyphens, or an IPv6 address in brackets.
bool hostTauglich(std::string_view h) {
  // 253 characters is the longest a DNS name can be in text form.
  if (h.empty() || h.size() > 253) return false;
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    for (char c : h.substr(1, h.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  }
  for (char c : h)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return true;
}

// The host part of a Host header ("a.example:8080" → "a.example",
// "[::1]:8080" → "[::1]").
std::string ohnePort(std::string_view h) {
  // Without a closing "]", find gives npos and npos + 1 wraps to 0, so the result is empty and
  // hostTauglich turns it down.
  if (!h.empty() && h.front() == '[') return std::string(h.substr(0, h.find(']') + 1));
  return std::string(h.substr(0, h.find(':')));
}

}  // namespace

std::string httpsZiel(const HTTPSEinstellungen& cfg, uint16_t port, const Request& r) {
  // A target that is no path, such as "*", leads to "/", so that the text after the host always
  // begins with a slash.
  std::string ziel = r.rawPath.empty() || r.rawPath[0] != '/' ? "/" : r.rawPath;
  if (!r.rawQuery.empty()) ziel += "?" + r.rawQuery;
  const std::string& basis = cfg.BaseURL;
  if (toLower(basis.substr(0, 8)) == "https://") {
    std::string rest = basis.substr(8);
    std::string herkunft = rest.substr(0, rest.find_first_of("/?#"));
    if (hostTauglich(ohnePort(herkunft))) return "https://" + herkunft + ziel;
  }
  std::string host = ohnePort(trim(r.host));
  if (!hostTauglich(host)) {
    auto b = bindHost(cfg.Bind);
    // A wildcard or empty bind address is nothing a client could connect to, hence "localhost".
    // bindHost has removed the brackets of an IPv6 address; they are put back before the check.
    host = b && !b->empty() && *b != "0.0.0.0" && *b != "::" ? *b : "localhost";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (!hostTauglich(host)) host = "localhost";
  }
  return "https://" + host + (port == 443 || port == 0 ? "" : ":" + std::to_string(port)) + ziel;
}

Handler httpsDienst::klartextHandler(const HTTPSEinstellungen& cfg, Handler sonst) const {
  // The handler captures this shared state and a copy of cfg instead of the service object itself.
  auto lage = lage_;
  uint16_t konfiguriert = 0;
  if (size_t colon = cfg.Bind.rfind(':'); colon != std::string::npos) {
    try {
      konfiguriert = uint16_t(std::stoi(cfg.Bind.substr(colon + 1)));
    } catch (const std::exception&) {
      konfiguriert = 0;  // no port to name: the address goes without
    }
  }
  return [cfg, lage, konfiguriert, sonst = std::move(sonst)](Request& r, Response& w) {
    // Checked on every request because the listener may fail after this handler was built. In
    // state 0 the redirect is already given, with the configured port until the real one is known.
    if (lage->stand.load() == 2) return sonst(r, w);
    uint16_t port = lage->port.load();
    std::string ziel = httpsZiel(cfg, port ? port : konfiguriert, r);
    w.header().set("Location", ziel);
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    // A 308 may be cached by default; no-store makes the client ask again, as port and state can
    // change between starts.
    w.header().set("Cache-Control", "no-store");
    w.writeHeader(308);
    w.write("308 Diese Anwendung ist nur über HTTPS erreichbar: " + ziel + "\n");
  };
}

uint16_t httpsDienst::h3Port() const { return h3_ ? h3_->port() : 0; }

std::vector<std::string> zertifikatsNamen(const HTTPSEinstellungen& cfg) {
  if (!cfg.Hostnames.empty()) return cfg.Hostnames;
  std::vector<std::string> names;
  if (std::string h = urlHost(cfg.BaseURL); !h.empty()) names.push_back(h);
  if (auto h = bindHost(cfg.Bind); h && !h->empty() && *h != "0.0.0.0" && *h != "::" && toLower(*h) != "localhost")
    names.push_back(*h);
  names.insert(names.end(), {"localhost", "127.0.0.1", "::1"});
  return names;
}

std::string tlsHinweis(const HTTPSEinstellungen& cfg) {
  if (!cfg.Enabled) return "HTTPS-Schnittstelle aus (tls.enabled = false)";
  return "HTTPS auf " + cfg.Bind + " (TLS 1.3, " + (cfg.HTTP3 ? "HTTP/2 + HTTP/3" : "HTTP/2") + ")";
}

std::unique_ptr<httpsDienst> starteHTTPS(const HTTPSEinstellungen& cfg, Handler handler) {
  // nullptr means switched off or no usable certificate. A returned service may still fail to
  // bind, which shows only in the log and in lage_.
  if (!cfg.Enabled) return nullptr;
  tlsx::Paths paths = tlsx::NewPaths(cfg.CertDir);
  std::shared_ptr<tlsx::TLSConfig> tls;
  try {
    if (tlsx::EnsureSelfSigned(paths, zertifikatsNamen(cfg)))
      log::line(log::kInfo, "HTTPS: selbstsigniertes Zertifikat in " + quote(cfg.CertDir) +
                " angelegt (10 Jahre gültig). Browser zeigen dafür eine Warnung; für den regulären Betrieb die "
                "Dateien server.crt/server.key durch ein ausgestelltes Zertifikat ersetzen.");
    tls = tlsx::LoadTLSConfig(paths);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("HTTPS: ") + e.what() + " - die Schnittstelle bleibt aus");
    return nullptr;
  }

  auto d = std::make_unique<httpsDienst>();
  ServerOptions o;
  o.addr = cfg.Bind;
  // Copied, not moved: the HTTP/3 options below need the handler too.
  o.handler = handler;
  o.tls = tls;
  o.unlimitedAddresses = cfg.TrustedProxies;
  if (cfg.HTTP3) {
    h3::Options ho;
    ho.addr = cfg.Bind;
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
  // The thread uses a bare pointer, which holds because the destructor joins it through Close
  // before tcp_ is destroyed.
  Server* srv = d->tcp_.get();
  std::string bind = cfg.Bind;
  d->task_ = std::thread([srv, bind, lage = d->lage_] {
    log::line(log::kInfo, "HTTPS-Schnittstelle auf https://" + bind + " (TLS 1.3, HTTP/2)");
    try {
      srv->listen();
      lage->port = srv->port();
      lage->stand = 1;
      srv->serve();
    } catch (const std::exception& e) {
      // Only a failure before listening switches plaintext requests to the fallback handler; after
      // a later one the state stays 1 and they are still redirected.
      if (lage->stand.load() == 0) lage->stand = 2;
      log::line(log::kFehler, std::string("HTTPS-Server: ") + e.what());
    }
  });
  if (d->h3_) {
    // HTTP/3 is optional: its failure is logged and leaves lage_ alone, so redirects depend on the
    // TCP listener only.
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

#include "cmd/kontorbuchhaus/listener.h"

#include <thread>

#include "cmd/kontorbuchhaus/app.h"
#include "common/error.h"
#include "common/log.h"
#include "config/config.h"
#include "db/db.h"
#include "httpd/https.h"
#include "httpd/server.h"

namespace kh::cmd {
namespace {

// What the HTTPS listener needs of the installation's configuration.
httpd::HTTPSEinstellungen httpsEinstellungen(const config::Config& cfg) {
  httpd::HTTPSEinstellungen e;
  e.Enabled = cfg.TLS.Enabled;
  e.Bind = cfg.TLS.Bind;
  e.CertDir = cfg.TLS.CertDir;
  e.HTTP3 = cfg.TLS.HTTP3;
  e.Hostnames = cfg.TLS.Hostnames;
  e.BaseURL = cfg.App.BaseURL;
  e.TrustedProxies = cfg.Security.TrustedProxies;
  return e;
}

class PlainListener : public Listener {
 public:
  PlainListener(const config::Config& cfg, const db::DB& db, httpd::Handler handler) {
    httpd::ServerOptions o;
    o.addr = cfg.App.Bind;
    o.handler = std::move(handler);
    o.unlimitedAddresses = cfg.Security.TrustedProxies;
    server_ = std::make_unique<httpd::Server>(std::move(o));
    std::string bind = cfg.App.Bind, dialect = db.dialect(), hinweis = httpd::tlsHinweis(httpsEinstellungen(cfg));
    task_ = std::thread([this, bind, dialect, hinweis] {
      try {
        server_->listen();
        // Only a port that listens is announced as running.
        log::line(log::kInfo, "KontorBuchhaus läuft auf http://" + bind + " (Treiber: " + dialect + ")");
        if (!hinweis.empty()) log::line(log::kInfo, hinweis);
        server_->serve();
      } catch (const Conflict& e) {
        // Said first in the user's words, the system's own after it: what
        // to do is to start on another port, which make run writes for him.
        if (!closing_)
          fatal("Server: die Adresse " + bind +
                " ist schon belegt (läuft das Programm dort schon?): mit einem anderen Port starten (make run "
                "PORT=…, sonst [app] bind der Konfiguration) oder das Programm beenden, das ihn hält (" +
                e.what() + ")");
      } catch (const std::exception& e) {
        if (!closing_) fatal(std::string("Server: ") + e.what());
      }
    });
  }
  ~PlainListener() override {
    close();
    if (task_.joinable()) task_.join();
  }
  // Stops accepting and lets running requests finish for up to 5 seconds
  // before the rest is cut, so that no answer is broken off midway.
  void close() override {
    closing_ = true;
    server_->shutdown(std::chrono::seconds(5));
  }

 private:
  std::unique_ptr<httpd::Server> server_;
  std::thread task_;
  std::atomic<bool> closing_{false};
};

class HTTPSListener : public Listener {
 public:
  explicit HTTPSListener(std::unique_ptr<httpd::httpsDienst> d) : d_(std::move(d)) {}
  void close() override { d_->Beenden(std::chrono::seconds(5)); }
  httpd::Handler klartextHandler(const config::Config& cfg, httpd::Handler sonst) const override {
    return d_->klartextHandler(httpsEinstellungen(cfg), std::move(sonst));
  }

 private:
  std::unique_ptr<httpd::httpsDienst> d_;
};

}  // namespace

std::shared_ptr<Listener> startPlainHTTP(const config::Config& cfg, const db::DB& db, httpd::Handler handler) {
  return std::make_shared<PlainListener>(cfg, db, std::move(handler));
}

std::shared_ptr<Listener> startHTTPS(const config::Config& cfg, httpd::Handler handler) {
  auto d = httpd::starteHTTPS(httpsEinstellungen(cfg), std::move(handler));
  if (!d) return nullptr;
  return std::make_shared<HTTPSListener>(std::move(d));
}

}  // namespace kh::cmd

#include "cmd/kontorbuchhaus/listener.h"

#include <thread>

#include "cmd/kontorbuchhaus/app.h"
#include "common/log.h"
#include "config/config.h"
#include "db/db.h"
#include "httpd/https.h"
#include "httpd/router.h"
#include "httpd/server.h"
#include "settings/settings.h"

namespace kh::cmd {
namespace {

// The route table of the server. The pages register their routes here as
// they are built; until then every path answers "not found".
httpd::Handler routen(const db::DB& db) {
  auto r = std::make_shared<httpd::Router>();
  httpd::WartungsPruefung pruefung;
  pruefung.einstellung = [db](const std::string& key, const std::string& def) { return settings::Get(db, key, def); };
  pruefung.angemeldet = [](httpd::Request&) { return false; };
  httpd::globaleMiddlewares(*r, pruefung);
  httpd::Handler h = r->handler();
  // The handler keeps the router alive.
  return [r, h](httpd::Request& req, httpd::Response& res) { h(req, res); };
}

class PlainListener : public Listener {
 public:
  PlainListener(const config::Config& cfg, const db::DB& db) {
    httpd::ServerOptions o;
    o.addr = cfg.App.Bind;
    o.handler = routen(db);
    server_ = std::make_unique<httpd::Server>(std::move(o));
    std::string bind = cfg.App.Bind, dialect = db.dialect(), hinweis = httpd::tlsHinweis(cfg);
    task_ = std::thread([this, bind, dialect, hinweis] {
      log::line("KontorBuchhaus läuft auf http://" + bind + " (Treiber: " + dialect + ")");
      if (!hinweis.empty()) log::line(hinweis);
      try {
        server_->listen();
        server_->serve();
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
  void close() override { d_->Close(); }

 private:
  std::unique_ptr<httpd::httpsDienst> d_;
};

}  // namespace

std::shared_ptr<Listener> startPlainHTTP(const config::Config& cfg, const db::DB& db) {
  return std::make_shared<PlainListener>(cfg, db);
}

std::unique_ptr<Listener> startHTTPS(const config::Config& cfg, const db::DB& db) {
  auto d = httpd::starteHTTPS(cfg, routen(db));
  if (!d) return nullptr;
  return std::make_unique<HTTPSListener>(std::move(d));
}

}  // namespace kh::cmd

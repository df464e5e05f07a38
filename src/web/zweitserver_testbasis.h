#pragma once
// The second process of a test across two servers of the program on one
// MariaDB database: this test binary, started again, serves its router
// over the parent's database while the parent posts to it over HTTP.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "httpd/server.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"
#include "web/web_testbasis.h"

namespace kh::web::testbasis {

// Serves over the MariaDB database `name` on a loopback port, written to the
// file "port" in `ordner` (renamed into place, so the parent never reads
// half a number), until the parent writes "ende" there; then ends the
// process: 0 when the server stopped cleanly, 3 on an error, 4 without a
// configured MariaDB server, 5 when the shutdown timed out.
[[noreturn]] inline void zweitenServerBetreiben(const std::string& name, const std::filesystem::path& ordner) {
  auto srv = testutil::mariadbServer();
  if (!srv) std::_Exit(4);
  try {
    Umgebung k;
    k.db = db::openMariaDB(srv->host, srv->port, name, srv->user, srv->password, "utf8mb4");
    k.auth = std::make_shared<auth::Service>(k.db, k.sessions, 5, 900, kSchluessel);
    k.srv = NewServer(k.db, "mariadb", k.auth, k.sessions, false, k.dir.file("uploads"), 10, kSchluessel,
                      k.dir.file("backups"), "http://127.0.0.1");
    k.srv->Bereiche = alleBereiche();
    k.handler = k.srv->Router();
    httpd::ServerOptions o;
    o.addr = "127.0.0.1:0";
    o.handler = k.handler;
    httpd::Server server(std::move(o));
    server.listen();
    std::thread dienst([&] { server.serve(); });
    testutil::writeFile(ordner / "port.neu", std::to_string(server.port()));
    std::filesystem::rename(ordner / "port.neu", ordner / "port");
    testutil::aufDateiWarten(ordner / "ende", std::chrono::minutes(5));
    const bool sauber = server.shutdown(std::chrono::seconds(10));
    dienst.join();
    if (!sauber) std::_Exit(5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
  std::_Exit(0);
}

}  // namespace kh::web::testbasis

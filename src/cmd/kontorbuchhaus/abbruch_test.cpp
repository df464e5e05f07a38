// A request whose client has gone, and one still running when the server
// stops: its database statement is stopped, on both engines, through the
// real HTTP server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "db/db.h"
#include "httpd/server.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// A statement that runs for far longer than any test: a count to ten
// billion on SQLite, a minute's sleep on MariaDB.
std::string langeAnweisung(bool maria) {
  return maria ? "SELECT SLEEP(60)"
               : "WITH RECURSIVE z(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM z WHERE n < 10000000000) "
                 "SELECT COUNT(*) FROM z";
}

// A server whose one page runs the long statement; begonnen is set when it
// starts, ende with the handler's outcome.
struct LangeSeite {
  explicit LangeSeite(db::DB d, bool maria) : db(std::move(d)) {
    httpd::ServerOptions o;
    o.addr = "127.0.0.1:0";
    o.handler = [this, maria](httpd::Request&, httpd::Response& w) {
      begonnen.set_value();
      try {
        db.query(langeAnweisung(maria));
        ende.set_value("fertig");
      } catch (const std::exception& e) {
        ende.set_value(e.what());
        throw;
      }
      w.write("fertig");
    };
    srv.emplace(std::move(o));
    srv->listen();
    t = std::thread([this] { srv->serve(); });
  }
  ~LangeSeite() {
    srv->close();
    t.join();
  }
  // Connects and sends the request; the socket is the caller's.
  int anfragen() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(srv->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string r = "GET /lang HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(::send(s, r.data(), r.size(), MSG_NOSIGNAL), ssize_t(r.size()));
    EXPECT_EQ(begonnen.get_future().wait_for(20s), std::future_status::ready);
    return s;
  }
  db::DB db;
  std::promise<void> begonnen;
  std::promise<std::string> ende;
  std::optional<httpd::Server> srv;
  std::thread t;
};

// The long statements still running on the MariaDB server.
int64_t laufendeLange(const testutil::MariaScratch& m) {
  return testutil::zahl(m.admin(),
                        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(60)'");
}

struct Datenbank {
  explicit Datenbank(bool maria) {
    if (maria) m.emplace(*testutil::mariadbServer(), "abbruch");
    else s.emplace();
  }
  db::DB db() const { return m ? m->db : s->db; }
  std::optional<testutil::SQLiteScratch> s;
  std::optional<testutil::MariaScratch> m;
};

// The browser gives up: the statement ends, the handler ends with the
// stop's error, and no statement is left running on the server.
TEST(Abbruch, GetrennterBrowserStopptSeineAnweisung) {
  for (bool maria : {false, true}) {
    if (maria && !testutil::mariadbServer()) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    Datenbank d(maria);
    LangeSeite seite(d.db(), maria);
    testutil::LogMitschnitt log;
    int s = seite.anfragen();
    if (maria) EXPECT_EQ(laufendeLange(*d.m), 1);
    ::close(s);
    auto f = seite.ende.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_NE(f.get().find("Anfrage abgebrochen (der Browser hat die Verbindung getrennt)"), std::string::npos);
    // No fault of the server: a warning, written once the handler's error
    // has reached the server.
    const std::string warnung = "[WARNUNG] GET /lang: abgebrochen, der Browser hat die Verbindung getrennt";
    for (int i = 0; i < 2000 && log.alles().find(warnung) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(log.alles().find(warnung), std::string::npos) << log.alles();
    EXPECT_EQ(log.alles().find("[FEHLER]"), std::string::npos) << log.alles();
    if (maria) EXPECT_EQ(laufendeLange(*d.m), 0);
    // The database serves the next request as before.
    EXPECT_EQ(testutil::zahl(d.db(), "SELECT 1 + 1"), 2);
  }
}

// The server stops while the statement runs: its requests get the stop's
// limit, then their statements are stopped, and the stop ends within it.
TEST(Abbruch, BeendenStopptLaufendeAnweisungenInDerFrist) {
  for (bool maria : {false, true}) {
    if (maria && !testutil::mariadbServer()) continue;
    SCOPED_TRACE(maria ? "MariaDB" : "SQLite");
    Datenbank d(maria);
    LangeSeite seite(d.db(), maria);
    testutil::LogMitschnitt log;
    int s = seite.anfragen();
    const auto start = std::chrono::steady_clock::now();
    seite.srv->shutdown(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    auto f = seite.ende.get_future();
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_NE(f.get().find("Anfrage abgebrochen (der Server wird beendet)"), std::string::npos);
    if (maria) EXPECT_EQ(laufendeLange(*d.m), 0);
    // The client that still waits reads why, as a busy service, not as a
    // failure; the log warns.
    std::string antwort;
    char puffer[4096];
    for (ssize_t n; (n = ::recv(s, puffer, sizeof puffer, 0)) > 0;) antwort.append(puffer, size_t(n));
    EXPECT_EQ(antwort.rfind("HTTP/1.1 503 ", 0), 0u) << antwort;
    EXPECT_NE(antwort.find("Die Anfrage wurde abgebrochen (der Server wird beendet)"), std::string::npos) << antwort;
    EXPECT_NE(log.alles().find("[WARNUNG] GET /lang: abgebrochen, der Server wird beendet"), std::string::npos)
        << log.alles();
    EXPECT_EQ(log.alles().find("[FEHLER]"), std::string::npos) << log.alles();
    ::close(s);
  }
}

}  // namespace
}  // namespace kh

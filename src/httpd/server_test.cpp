#include "httpd/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/json.hpp>
#include <cstdio>
#include <functional>
#include <thread>

#include "common/strings.h"
#include "httpd/files.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "httpd/router.h"
#include "testutil/testutil.h"
#include "tlsx/tlsx.h"

namespace kh::httpd {
namespace {

// Set by the /slow handler when it starts.
std::atomic<bool> langsamBegonnen{false};

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Sends raw bytes and reads the answer until the server closes or the time
// runs out.
std::string rawExchange(uint16_t port, const std::string& data, int waitMs = 3000, int pauseBeforeMs = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "connect failed";
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
  if (pauseBeforeMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseBeforeMs));
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

struct TestServer {
  std::unique_ptr<Server> srv;
  std::thread t;
  std::string base;
  TestServer(Handler h, std::shared_ptr<tlsx::TLSConfig> tls = nullptr,
             std::chrono::milliseconds readHeader = std::chrono::seconds(20), unsigned workers = 0,
             const std::function<void(ServerOptions&)>& anpassen = nullptr) {
    ServerOptions o;
    o.workers = workers;
    o.addr = "127.0.0.1:0";
    o.handler = std::move(h);
    o.tls = std::move(tls);
    o.readHeaderTimeout = readHeader;
    if (anpassen) anpassen(o);
    srv = std::make_unique<Server>(std::move(o));
    srv->listen();
    base = std::string(o.tls || srv ? "" : "") + (tlsOn(o) ? "https://" : "http://") + srv->address();
    t = std::thread([this] { srv->serve(); });
  }
  static bool tlsOn(const ServerOptions&) { return false; }
  ~TestServer() {
    srv->close();
    t.join();
  }
  uint16_t port() const { return srv->port(); }
};

// The TLS material of the tests: one self-signed certificate per run.
std::shared_ptr<tlsx::TLSConfig> testTLS() {
  static const std::filesystem::path dir = testutil::prozessOrdner("tls");
  auto paths = tlsx::NewPaths(dir.string());
  tlsx::EnsureSelfSigned(paths, {"localhost"});
  return tlsx::LoadTLSConfig(paths);
}

testutil::TempDir& fixtures() {
  static testutil::TempDir d;
  return d;
}

std::string fixtureFile() {
  auto p = fixtures().file("data.bin");
  if (!std::filesystem::exists(p)) {
    std::string data;
    for (int i = 0; i < 300000; ++i) data += char('a' + i % 26);
    testutil::writeFile(p, data);
  }
  return p;
}

Handler app() {
  static std::atomic<int> dummy;
  (void)dummy;
  auto rt = std::make_shared<Router>();
  globaleMiddlewares(*rt, {});
  rt->get("/hello", [](Request& r, Response& w) { w.write("Hallo " + r.proto); });
  rt->get("/peer", [](Request& r, Response& w) { w.write(r.remoteAddr + "\n"); });
  rt->post("/echo", [](Request& r, Response& w) {
    std::string body;
    try {
      body = r.readAll(int64_t(1) << 32);
    } catch (const std::exception& e) {
      httpError(w, e.what(), 400);
      return;
    }
    w.write(std::to_string(body.size()) + " " + sha256Hex(body));
  });
  rt->get("/big", [](Request&, Response& w) {
    std::string chunk(100000, 'x');
    for (int i = 0; i < 20; ++i) w.write(chunk);
  });
  // A body handed over whole, after what "vorher" names.
  rt->get("/ganz", [](Request& r, Response& w) {
    if (!r.formValue("vorher").empty()) w.write(r.formValue("vorher"));
    w.writeOwned(std::string(size_t(std::stoul(r.formValue("n"))), 'g'));
  });
  rt->get("/file", [](Request& r, Response& w) { gespeicherteDateiAusliefern(w, r, fixtureFile(), "daten.txt", true); });
  rt->post("/upload", [](Request& r, Response& w) {
    try {
      parseAnyFormMax(&r, 1 << 20);
    } catch (const std::exception& e) {
      httpError(w, std::string("ungültige Anfrage: ") + e.what(), 400);
      return;
    }
    const FileHeader* f = r.formFile("datei");
    boost::json::object o;
    o["titel"] = r.formValue("titel");
    o["name"] = f ? f->filename : "";
    o["groesse"] = f ? f->size : 0;
    o["platte"] = f ? !f->inMemory() : false;
    o["sha"] = f ? sha256Hex(f->read()) : "";
    writeJSON(w, 200, o);
  });
  rt->get("/slow", [](Request&, Response& w) {
    langsamBegonnen = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    w.write("fertig");
  });
  rt->get("/boom", [](Request&, Response&) { throw std::runtime_error("kaputt"); });
  return rt->handler();
}

TEST(Server, KeepAliveAndBasics) {
  TestServer s(app());
  std::string out = run("curl --max-time 30 -s " + s.base + "/peer " + s.base + "/peer");
  auto lines = split(trim(out), '\n');
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], lines[1]) << "second request must reuse the connection";
  EXPECT_EQ(run("curl --max-time 30 -s " + s.base + "/hello"), "Hallo HTTP/1.1");
  std::string head = run("curl --max-time 30 -s -i " + s.base + "/hello/");
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Length: 14\r\n"), std::string::npos);
  EXPECT_NE(head.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos);
  EXPECT_NE(head.find(std::string("Content-Security-Policy: ") + kSeitenCSP + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Strict-Transport-Security"), std::string::npos);  // plain HTTP
  EXPECT_NE(head.find("Date: "), std::string::npos);
  EXPECT_EQ(run("curl --max-time 30 -s -o /dev/null -w '%{http_code}' " + s.base + "/boom"), "500");
  EXPECT_EQ(run("curl --max-time 30 -s -o /dev/null -w '%{http_code}' -X POST " + s.base + "/hello"), "405");
  EXPECT_EQ(run("curl --max-time 30 -s -o /dev/null -w '%{http_code}' -I " + s.base + "/hello"), "405");
  std::string big = run("curl --max-time 30 -s -i --raw " + s.base + "/big");
  EXPECT_NE(big.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(run("curl --max-time 30 -s " + s.base + "/big | wc -c"), "2000000\n");
}

// A body handed over whole goes out as written: alone with its length, after
// earlier bytes, and beyond the buffer streamed.
TEST(Server, WholeBodies) {
  TestServer s(app());
  struct Fall {
    std::string query, kopf, body;
  };
  const Fall faelle[] = {
      {"n=5", "Content-Length: 5\r\n", "ggggg"},
      {"n=3&vorher=ab", "Content-Length: 5\r\n", "abggg"},
      {"n=0", "Content-Length: 0\r\n", ""},
      {"n=70000", "Transfer-Encoding: chunked\r\n", std::string(70000, 'g')},
  };
  for (const auto& f : faelle) {
    std::string out = run("curl --max-time 30 -s -i '" + s.base + "/ganz?" + f.query + "'");
    auto trenn = out.find("\r\n\r\n");
    ASSERT_NE(trenn, std::string::npos) << f.query;
    EXPECT_NE(out.substr(0, trenn + 2).find(f.kopf), std::string::npos) << f.query << "\n" << out.substr(0, trenn);
    EXPECT_EQ(out.substr(trenn + 4), f.body) << f.query;
  }
}

TEST(Server, BodiesChunkedAndContinue) {
  TestServer s(app());
  std::string f = fixtureFile();
  std::string want = "300000 " + sha256Hex(testutil::readFile(f));
  EXPECT_EQ(run("curl --max-time 30 -s --data-binary @" + f + " " + s.base + "/echo"), want);
  EXPECT_EQ(run("curl --max-time 30 -s -H 'Transfer-Encoding: chunked' --data-binary @" + f + " " + s.base + "/echo"), want);
  std::string v = run("curl --max-time 30 -sv -H 'Expect: 100-continue' --data-binary @" + f + " " + s.base + "/echo 2>&1");
  EXPECT_NE(v.find("HTTP/1.1 100 Continue"), std::string::npos) << v;
  EXPECT_NE(v.find(want), std::string::npos);
  // the size limit answers before the body is sent
  std::string raw = rawExchange(s.port(),
                                "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 209715201\r\n"
                                "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("Connection: close"), std::string::npos);
  EXPECT_EQ(raw.find("100 Continue"), std::string::npos);
}

TEST(Server, BadInput) {
  // a long header time-out, so that a loaded machine cannot turn the
  // answers below into 408; the short one is tested on its own server
  TestServer s(app());
  struct {
    std::string req;
    const char* start;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},  // no Host
      {"GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
      // read one way only, whatever a proxy in front makes of them
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 501 Not Implemented"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /hello HTTP/1.1\r\nX-A: a\r\n\tHost: y\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (auto& c : cases) {
    std::string out = rawExchange(s.port(), c.req);
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << c.req.substr(0, 60) << " -> " << out.substr(0, 80);
  }
  // the text for the reader is German
  EXPECT_NE(rawExchange(s.port(), "GET /hello HTTP/1.1\r\n\r\n").find("\r\n\r\n400 Ungültige Anfrage: die Kopfzeile Host fehlt"),
            std::string::npos);
  std::string many = "GET /hello HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 500; ++i) many += "X-N" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(rawExchange(s.port(), many + "\r\n").rfind("HTTP/1.1 431", 0), 0u);
  std::string fine = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  for (int i = 0; i < 497; ++i) fine += "X-N" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(rawExchange(s.port(), fine + "\r\n").rfind("HTTP/1.1 200", 0), 0u);
  // pipelined requests, the second one good, bad or too large
  std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string two = rawExchange(s.port(), get + "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(two.find("HTTP/1.1 200"), 0u);
  EXPECT_NE(two.find("HTTP/1.1 200", 10), std::string::npos) << two;
  std::string badSecond = rawExchange(s.port(), get + "BROKEN\r\n\r\n");
  EXPECT_NE(badSecond.find("HTTP/1.1 400 Bad Request"), std::string::npos) << badSecond;
  std::string largeSecond = rawExchange(s.port(), get + many + "\r\n");
  EXPECT_EQ(largeSecond.find("HTTP/1.1 200"), 0u);
  EXPECT_NE(largeSecond.find("HTTP/1.1 431"), std::string::npos) << largeSecond;
  // a slow sender is cut at the read-header time-out
  TestServer kurz(app(), nullptr, std::chrono::milliseconds(400));
  auto t0 = std::chrono::steady_clock::now();
  std::string slow = rawExchange(kurz.port(), "GET /hello HTTP/1.1\r\nHo", 5000);
  EXPECT_EQ(slow.rfind("HTTP/1.1 408 Request Timeout", 0), 0u) << slow;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  // the server is still fine
  EXPECT_EQ(run("curl --max-time 30 -s " + kurz.base + "/hello"), "Hallo HTTP/1.1");
}

// One field above what the HTTP/1.1 parser can hold (64 KiB) is answered
// with 431 on every protocol, and the server serves on.
TEST(Server, LongFieldsKeepServing) {
  testutil::TempDir tmp;
  auto paths = tlsx::NewPaths(tmp.path().string());
  tlsx::EnsureSelfSigned(paths, {"localhost"});
  TestServer plain(app());
  TestServer tls(app(), tlsx::LoadTLSConfig(paths));
  std::string header = tmp.file("header"), cookie = tmp.file("cookie");
  testutil::writeFile(header, "X-Lang: " + std::string(70000, 'a') + "\n");
  testutil::writeFile(cookie, "Cookie: sitzung=" + std::string(110000, 'c') + "\n");
  for (const std::string& base : {plain.base, "https://" + tls.srv->address()}) {
    std::string c = "curl --max-time 30 -sk --http1.1 ";
    for (auto& file : {header, cookie})
      EXPECT_EQ(run(c + "-o /dev/null -w '%{http_code}' -H @" + file + " " + base + "/hello"), "431") << base << " " << file;
    EXPECT_EQ(run(c + base + "/hello"), "Hallo HTTP/1.1") << base;
  }
  // HTTP/2 clients refuse to send such a header block themselves: a small
  // script writes the frames. nghttp2 ends such a connection itself
  // (GOAWAY, COMPRESSION_ERROR) and never passes it on; the server serves on.
  std::string h2 = "python3 " + (testutil::sourceDir() / "src/httpd/testdata/h2_langes_feld.py").string() +
                   " 127.0.0.1 " + std::to_string(tls.port()) + " /hello ";
  for (const char* f : {"X-Lang 70000", "Cookie 110000"}) {
    std::string out = run(h2 + f);
    // the GOAWAY may be lost when the server closes while the client still sends
    EXPECT_TRUE(out == "GOAWAY 9" || out == "keine Antwort") << f << ": " << out;
  }
  EXPECT_EQ(run(h2 + "X-Lang 60000"), "Hallo HTTP/2.0");
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 https://" + tls.srv->address() + "/hello"), "Hallo HTTP/2.0");
  // a field just below the limit still passes
  std::string fits = "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Lang: " + std::string(65000, 'a') + "\r\n\r\n";
  EXPECT_EQ(rawExchange(plain.port(), fits).rfind("HTTP/1.1 200", 0), 0u);
  // pipelined behind a good request, on the worker's fast path
  std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string second = rawExchange(plain.port(), get + "GET /hello HTTP/1.1\r\nHost: x\r\nX-Lang: " + std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(second.find("HTTP/1.1 200"), 0u);
  EXPECT_NE(second.find("HTTP/1.1 431"), std::string::npos) << second.substr(0, 300);
  EXPECT_EQ(run("curl --max-time 30 -s " + plain.base + "/hello"), "Hallo HTTP/1.1");
}

TEST(Server, RangeAndUploads) {
  TestServer s(app());
  EXPECT_EQ(run("curl --max-time 30 -s -r 2-5 " + s.base + "/file"), "cdef");
  EXPECT_EQ(run("curl --max-time 30 -s -o /dev/null -w '%{http_code}' -r 400000- " + s.base + "/file"), "416");
  std::string f = fixtureFile();
  std::string json = run("curl --max-time 30 -s -F titel=Beleg -F 'datei=@" + f + ";filename=../../x\\\\y.txt' " + s.base + "/upload");
  auto v = boost::json::parse(json);
  EXPECT_EQ(v.at("titel").as_string(), "Beleg") << json;
  EXPECT_EQ(v.at("name").as_string(), "y.txt");
  EXPECT_EQ(v.at("groesse").as_int64(), 300000);
  EXPECT_EQ(v.at("sha").as_string(), sha256Hex(testutil::readFile(f)));
  // a truncated multipart body is refused
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"datei\"; filename=\"a\"\r\n\r\nabc";
  std::string raw = rawExchange(s.port(), "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                                          "boundary=B\r\nContent-Length: " + std::to_string(body.size()) +
                                              "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(raw.rfind("HTTP/1.1 400", 0), 0u) << raw;
}

TEST(Server, ShutdownWaitsForRunningRequests) {
  auto s = std::make_unique<TestServer>(app());
  std::string base = s->base;
  std::string out;
  langsamBegonnen = false;
  std::thread client([&] { out = run("curl --max-time 30 -s " + base + "/slow"); });
  // Shut down only once the request runs (curl may start late on a busy machine).
  for (int i = 0; i < 3000 && !langsamBegonnen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(langsamBegonnen);
  EXPECT_TRUE(s->srv->shutdown(std::chrono::seconds(5)));
  client.join();
  EXPECT_EQ(out, "fertig");
  EXPECT_EQ(run("curl --max-time 30 -s -o /dev/null -w '%{http_code}' " + base + "/hello"), "000");
  s.reset();
}

// An orderly stop while a request body is still arriving: the body is
// received and answered while the stop's limit allows, and one that would
// take longer is answered that the server stops (never left without an
// answer). The stop begins once the server has read the head (it sends
// "100 Continue" then); the client sends the body at its own pace and stops
// sending when the answer comes.
TEST(Server, ShutdownFinishesBodiesStillArriving) {
  struct Fall {
    size_t stuecke;  // pieces of 1 KB, one each 100 ms
    std::string antwortBeginn;
  } faelle[] = {
      {6, "HTTP/1.1 200 OK\r\n"},
      {40, "HTTP/1.1 503 Service Unavailable\r\n"},
  };
  for (const auto& f : faelle) {
    auto s = std::make_unique<TestServer>(app());
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string body(f.stuecke * 1024, 'k');
    const std::string kopf = "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, kopf.data(), kopf.size(), MSG_NOSIGNAL), ssize_t(kopf.size()));
    std::string antwort;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (antwort.find("\r\n\r\n") == std::string::npos && ::poll(&p, 1, 10000) == 1) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      antwort.append(buf, size_t(n));
    }
    ASSERT_EQ(antwort, "HTTP/1.1 100 Continue\r\n\r\n");
    bool beendet = false;
    std::thread stopp([&] { beendet = s->srv->shutdown(std::chrono::seconds(2)); });
    antwort.clear();
    for (size_t i = 0; i < f.stuecke; ++i) {
      if (::send(fd, body.data() + i * 1024, 1024, MSG_NOSIGNAL) != 1024) break;
      p.revents = 0;
      if (i + 1 < f.stuecke && ::poll(&p, 1, 100) == 1) break;  // answered before the whole body
    }
    while (::poll(&p, 1, 10000) == 1) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      antwort.append(buf, size_t(n));
    }
    ::close(fd);
    stopp.join();
    EXPECT_EQ(antwort.rfind(f.antwortBeginn, 0), 0u) << f.stuecke << ": " << antwort;
    if (f.antwortBeginn.find("200") != std::string::npos) {
      EXPECT_TRUE(beendet);
      EXPECT_NE(antwort.find("Connection: close\r\n"), std::string::npos) << antwort;
      EXPECT_TRUE(antwort.ends_with(std::to_string(body.size()) + " " + sha256Hex(body))) << antwort;
    } else {
      EXPECT_NE(antwort.find("Der Server wird beendet"), std::string::npos) << antwort;
    }
    s.reset();
  }
}

// Handlers that block (mail, files, the write lock) hold their workers: a
// request that arrives meanwhile still gets a worker of its own.
TEST(Server, BlockedWorkersAreReplaced) {
  std::mutex mu;
  std::condition_variable cv;
  bool frei = false;
  std::atomic<int> wartend{0};
  auto rt = std::make_shared<Router>();
  rt->get("/warte", [&](Request&, Response& w) {
    ++wartend;
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return frei; });
    w.write("frei");
  });
  rt->get("/hello", [](Request&, Response& w) { w.write("Hallo"); });
  TestServer s(rt->handler(), nullptr, std::chrono::seconds(20), 2);
  std::vector<std::string> aus(3);
  std::vector<std::thread> blockiert;
  for (int i = 0; i < 3; ++i)
    blockiert.emplace_back([&, i] { aus[size_t(i)] = run("curl --max-time 60 -s " + s.base + "/warte"); });
  for (int i = 0; i < 3000 && wartend < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(wartend, 3);  // three blocked handlers beside two workers kept ready
  EXPECT_EQ(run("curl --max-time 30 -s " + s.base + "/hello"), "Hallo");
  {
    std::lock_guard lk(mu);
    frei = true;
  }
  cv.notify_all();
  for (auto& t : blockiert) t.join();
  for (const auto& a : aus) EXPECT_EQ(a, "frei");
}

// Runs the slow-body script (testdata/langsamer_koerper.py); calls meanwhile
// once the slow bodies are all sent and returns the script's last line.
std::string langsameKoerper(const std::string& args, const std::function<void()>& meanwhile) {
  std::string cmd = "python3 " + (testutil::sourceDir() / "src/httpd/testdata/langsamer_koerper.py").string() + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen";
  char line[512];
  std::string last;
  bool ran = false;
  while (fgets(line, sizeof line, p)) {
    last = trim(line);
    if (last == "bereit" && !ran) {
      ran = true;
      meanwhile();
    }
  }
  pclose(p);
  if (!ran) meanwhile();
  return last;
}

// Slow request bodies hold their connections, never a worker: while one
// client sends more of them than its address may open, a request of another
// client is answered at once. Connections over the limit are closed, slow
// bodies end with 408, over HTTP/1.1, HTTPS and HTTP/2 streams alike.
TEST(Server, SlowBodiesHoldNoWorker) {
  auto tls = testTLS();
  auto eng = [](ServerOptions& o) {
    o.maxWorkers = 4;
    o.maxConnsPerAddress = 6;
    o.bodyGrace = std::chrono::milliseconds(1500);
  };
  struct Fall {
    bool tls;
    std::string args, want;
  };
  const Fall faelle[] = {
      {false, "h1 127.0.0.1 PORT 12 8", "geschlossen=6 408=6 andere=0 offen=0"},
      {true, "h1 127.0.0.1 PORT 12 8 tls", "geschlossen=6 408=6 andere=0 offen=0"},
      {true, "h2 127.0.0.1 PORT 12 8", "geschlossen=0 408=12 andere=0 offen=0"},
  };
  for (const auto& f : faelle) {
    TestServer s(app(), f.tls ? tls : nullptr, std::chrono::seconds(20), 2, eng);
    std::string base = (f.tls ? "https://" : "http://") + s.srv->address();
    std::string args = f.args;
    args.replace(args.find("PORT"), 4, std::to_string(s.port()));
    std::string normal;
    std::chrono::steady_clock::duration dauer{};
    std::string ergebnis = langsameKoerper(args, [&] {
      auto t0 = std::chrono::steady_clock::now();
      normal = run("curl --max-time 30 -sk " + base + "/hello");
      dauer = std::chrono::steady_clock::now() - t0;
    });
    EXPECT_EQ(ergebnis, f.want) << f.args;
    EXPECT_EQ(normal, f.tls ? "Hallo HTTP/2.0" : "Hallo HTTP/1.1") << f.args;
    EXPECT_LT(dauer, std::chrono::seconds(1)) << f.args;
  }
}

// The connection limit per address spares the trusted reverse proxies,
// which carry many clients on one address.
TEST(Server, ConnectionLimitSparesTrustedProxies) {
  for (bool vertraut : {false, true}) {
    TestServer s(app(), nullptr, std::chrono::seconds(20), 0, [&](ServerOptions& o) {
      o.maxConnsPerAddress = 2;
      if (vertraut) o.unlimitedAddresses = {"127.0.0.3"};
    });
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in von{};
      von.sin_family = AF_INET;
      von.sin_addr.s_addr = inet_addr("127.0.0.3");
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&von), sizeof von), 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(s.port());
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      fds.push_back(fd);
    }
    int beantwortet = 0;
    for (int fd : fds) {
      std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
      (void)::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
      pollfd p{fd, POLLIN, 0};
      char buf[512];
      if (::poll(&p, 1, 3000) == 1 && ::recv(fd, buf, sizeof buf, 0) > 12 && std::string(buf, 12) == "HTTP/1.1 200")
        ++beantwortet;
    }
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(beantwortet, vertraut ? 3 : 2);
  }
}

// A body that keeps its pace is received whole, however long it takes
// beyond the grace time, and ends in the file part of the body buffer.
TEST(Server, SteadyBodiesPass) {
  TestServer s(app(), nullptr, std::chrono::seconds(20), 0,
               [](ServerOptions& o) { o.bodyGrace = std::chrono::milliseconds(500); });
  std::string f = fixtureFile();
  std::string want = "300000 " + sha256Hex(testutil::readFile(f));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run("curl --max-time 30 -s --limit-rate 150k --data-binary @" + f + " " + s.base + "/echo"), want);
  EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));  // past the grace time
  // a chunked body over the server's limit is answered at once with 413
  TestServer klein(app(), nullptr, std::chrono::seconds(20), 0, [](ServerOptions& o) { o.maxBodyBytes = 1000; });
  std::string raw = rawExchange(klein.port(), "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                              "7d0\r\n" + std::string(2000, 'a') + "\r\n0\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << raw;
}

// Cookies issued over TLS always carry Secure, whatever the handler set;
// over plain HTTP they stay as set.
TEST(Server, CookiesOverTLSAreSecure) {
  Handler h = [](Request&, Response& w) {
    w.header().add("Set-Cookie", "kh_session=abc; Path=/; HttpOnly");
    w.header().add("Set-Cookie", "kh_flash=x; Path=/; secure");
    w.write("ok");
  };
  TestServer plain(h);
  TestServer tls(h, testTLS());
  std::string b = "https://" + tls.srv->address() + "/";
  for (const char* proto : {"--http1.1", "--http2"}) {
    std::string hdr = toLower(run(std::string("curl --max-time 30 -sk -D - -o /dev/null ") + proto + " " + b));
    EXPECT_NE(hdr.find("set-cookie: kh_session=abc; path=/; httponly; secure\r\n"), std::string::npos) << proto << hdr;
    EXPECT_NE(hdr.find("set-cookie: kh_flash=x; path=/; secure\r\n"), std::string::npos) << proto << hdr;
  }
  std::string hdr = run("curl --max-time 30 -s -D - -o /dev/null " + plain.base + "/");
  EXPECT_NE(hdr.find("Set-Cookie: kh_session=abc; Path=/; HttpOnly\r\n"), std::string::npos) << hdr;
}

// Pipelined requests on one connection are each answered, in order, over
// plain HTTP and TLS alike: behind a request with a body, behind a long
// streamed answer, and when the client has stopped sending.
TEST(Server, PipelinedRequestsAnsweredInOrder) {
  TestServer plain(app());
  TestServer tls(app(), testTLS());
  const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde";
  const std::string big = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET /ganz?n=3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string echo = "5 " + sha256Hex("abcde");
  struct Fall {
    const char* name;
    std::string anfrage;
    std::vector<std::string> antworten;  // the bodies, in this order
  };
  const Fall faelle[] = {
      {"three GETs", get + get + last, {"Hallo HTTP/1.1", "Hallo HTTP/1.1", "ggg"}},
      {"body first", post + get + post + last, {echo, "Hallo HTTP/1.1", echo, "ggg"}},
      {"long answer first", big + get + last, {std::string(100000, 'x'), "Hallo HTTP/1.1", "ggg"}},
      {"chunked body first",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n" + get +
           last,
       {echo, "Hallo HTTP/1.1", "ggg"}},
      {"unread body first", "GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde" + get + last,
       {"Hallo HTTP/1.1", "Hallo HTTP/1.1", "ggg"}},
      {"waiting for 100-continue",
       "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nabcde" + get + last,
       {echo, "Hallo HTTP/1.1", "ggg"}},
      {"HEAD first", "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n" + get + last, {"", "Hallo HTTP/1.1", "ggg"}},
  };
  for (bool mitTLS : {false, true}) {
    const TestServer& s = mitTLS ? tls : plain;
    for (const auto& f : faelle) {
      testutil::TempDir d;
      testutil::writeFile(d.file("anfrage"), f.anfrage);
      std::string out = run("python3 " + (testutil::sourceDir() / "src/httpd/testdata/pipeline.py").string() +
                            " 127.0.0.1 " + std::to_string(s.port()) + (mitTLS ? " tls" : "") + " < " + d.file("anfrage"));
      size_t at = 0;
      for (const auto& body : f.antworten) {
        size_t kopf = out.find("HTTP/1.1 200 OK\r\n", at);
        ASSERT_NE(kopf, std::string::npos) << f.name << (mitTLS ? " (TLS)" : "") << "\n" << out.substr(0, 400);
        size_t hier = out.find(body, kopf);
        ASSERT_NE(hier, std::string::npos) << f.name << (mitTLS ? " (TLS)" : "");
        at = hier + body.size();
      }
      EXPECT_EQ(out.find("HTTP/1.1 200 OK", at), std::string::npos) << f.name;
    }
  }
}

// Reads from fd until out ends with marker; false when the time runs out
// or the server closes first.
bool leseBis(int fd, std::string& out, std::string_view marker, int waitMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!(out.size() >= marker.size() && out.compare(out.size() - marker.size(), marker.size(), marker) == 0)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    out.append(buf, size_t(n));
  }
  return true;
}

// One connection whose requests come at once (the worker keeps it), with a
// long answer the client is slow to read, and after pauses that hand it
// back to the I/O threads: every answer arrives whole, on the same
// connection.
TEST(Server, OneConnectionServedInTurns) {
  TestServer s(app());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(s.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string echo = "5 " + sha256Hex("abcde");
  struct Schritt {
    std::string anfrage;
    std::string ende;   // what the answer ends with
    int leseNachMs;     // before the answer is read
    int pauseNachMs;    // after it, before the next request
  };
  const Schritt schritte[] = {
      {"GET /peer HTTP/1.1\r\nHost: x\r\n\r\n", "\n", 0, 0},
      {"GET /big HTTP/1.1\r\nHost: x\r\n\r\n", "0\r\n\r\n", 300, 0},
      {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", "Hallo HTTP/1.1", 0, 100},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde", echo, 0, 0},
      {"GET /ganz?n=3 HTTP/1.1\r\nHost: x\r\n\r\n", "ggg", 0, 100},
      {"GET /big HTTP/1.1\r\nHost: x\r\n\r\n", "0\r\n\r\n", 300, 0},
      {"GET /peer HTTP/1.1\r\nHost: x\r\n\r\n", "\n", 0, 0},
  };
  std::vector<std::string> antworten;
  for (const auto& st : schritte) {
    ASSERT_EQ(::send(fd, st.anfrage.data(), st.anfrage.size(), MSG_NOSIGNAL), ssize_t(st.anfrage.size()));
    if (st.leseNachMs) std::this_thread::sleep_for(std::chrono::milliseconds(st.leseNachMs));
    std::string out;
    ASSERT_TRUE(leseBis(fd, out, st.ende)) << st.anfrage << "\n" << out.substr(0, 300);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << st.anfrage;
    antworten.push_back(std::move(out));
    if (st.pauseNachMs) std::this_thread::sleep_for(std::chrono::milliseconds(st.pauseNachMs));
  }
  ::close(fd);
  auto koerper = [](const std::string& a) { return a.substr(a.find("\r\n\r\n") + 4); };
  for (size_t i : {size_t(1), size_t(5)}) {
    std::string k = koerper(antworten[i]);
    EXPECT_EQ(std::count(k.begin(), k.end(), 'x'), 2000000) << "answer " << i;
  }
  EXPECT_EQ(koerper(antworten.front()), koerper(antworten.back())) << "one connection throughout";
}

TEST(Server, ListenErrors) {
  TestServer s(app());
  ServerOptions o;
  o.addr = s.srv->address();
  o.handler = app();
  Server second(o);
  try {
    second.listen();
    FAIL() << "port is taken";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("listen tcp " + o.addr + ": ", 0), 0u) << e.what();
  }
  ServerOptions bad;
  bad.addr = "no-port";
  EXPECT_THROW(Server(bad).listen(), std::exception);
}

TEST(Server, HTTP2OverTLS) {
  testutil::TempDir certs;
  auto paths = tlsx::NewPaths(certs.path().string());
  tlsx::EnsureSelfSigned(paths, {"localhost"});
  TestServer s(app(), tlsx::LoadTLSConfig(paths));
  std::string base = "https://" + s.srv->address();
  std::string f = fixtureFile();
  std::string want = "300000 " + sha256Hex(testutil::readFile(f));
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 " + base + "/hello"), "Hallo HTTP/2.0");
  EXPECT_EQ(run("curl --max-time 30 -sk --http1.1 " + base + "/hello"), "Hallo HTTP/1.1");
  std::string v = run("curl --max-time 30 -skv --http2 -o /dev/null " + base + "/hello 2>&1");
  EXPECT_NE(v.find("TLSv1.3"), std::string::npos);
  EXPECT_NE(v.find("ALPN: server accepted h2"), std::string::npos) << v;
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 --data-binary @" + f + " " + base + "/echo"), want);
  EXPECT_EQ(run("curl --max-time 30 -sk --http1.1 --data-binary @" + f + " " + base + "/echo"), want);
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 -r 2-5 " + base + "/file"), "cdef");
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 " + base + "/big | wc -c"), "2000000\n");
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 -o /dev/null -w '%{http_code}' " + base + "/boom"), "500");
  std::string hdr = run("curl --max-time 30 -sk --http2 -D - -o /dev/null " + base + "/file");
  EXPECT_NE(hdr.find("HTTP/2 200"), std::string::npos) << hdr;
  EXPECT_NE(hdr.find("content-length: 300000"), std::string::npos);
  EXPECT_NE(hdr.find("strict-transport-security: max-age=31536000"), std::string::npos) << hdr;
  EXPECT_NE(run("curl --max-time 30 -sk --http1.1 -D - -o /dev/null " + base + "/hello").find(
                "Strict-Transport-Security: max-age=31536000"),
            std::string::npos);
  // several streams on one connection, also with nghttp
  std::string many = run("nghttp -n -s -m 20 " + base + "/hello 2>&1");
  EXPECT_EQ(many.find("error"), std::string::npos) << many;
  std::string json = run("curl --max-time 30 -sk --http2 -F titel=T -F 'datei=@" + f + "' " + base + "/upload");
  EXPECT_EQ(boost::json::parse(json).at("groesse").as_int64(), 300000) << json;
  // too many header values over HTTP/2: refused before any handler runs
  std::string hs;
  for (int i = 0; i < 510; ++i) hs += " -H 'X-N" + std::to_string(i) + ": v'";
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 -o /dev/null -w '%{http_code}'" + hs + " " + base + "/hello"), "431");
  EXPECT_EQ(run("curl --max-time 30 -sk --http2 " + base + "/hello"), "Hallo HTTP/2.0");
  // TLS below 1.3 is refused
  EXPECT_EQ(run("curl --max-time 30 -sk --tls-max 1.2 -o /dev/null -w '%{http_code}' " + base + "/hello"), "000");
}

}  // namespace
}  // namespace kh::httpd

/*
 * Checks the HTTPS service from the outside: a started service binds a loopback port, curl (or
 * Chromium for HTTP/3) talks to it as a real client, and captured log lines show how the start
 * went. Certificates go to a temporary folder. Listening begins only after starteHTTPS has
 * returned, so the tests poll address(), h3Port() or the log up to a limit before relying on them.
 * Handlers run beside the test's own thread, hence the atomics and the mutex around shared
 * records. Certificate names, the log hint and redirect targets need no socket and are checked by
 * direct calls.
 */
#include "httpd/https.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/strings.h"
#include "httpd/server.h"
#include "testutil/testutil.h"

namespace kh::httpd {
namespace {

using LogCapture = testutil::LogMitschnitt;

// Returns what curl prints on standard output. -k accepts the self-signed certificate and -s
// silences errors, so a failed connection gives an empty string, or "000" where -w asks for the
// status. The arguments pass through the shell, so characters such as & need quotes from the
// caller. A later --max-time in args overrides the 10 seconds here.
std::string curl(const std::string& args) {
  std::string out;
  FILE* p = popen(("curl -sk --max-time 10 " + args).c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Whether a socket of the type can bind 127.0.0.1:port.
bool canBind(int type, uint16_t port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // The probe gives the port back at once, so true only says that it was free at this moment.
  close(fd);
  return ok;
}

// A port free for TCP and UDP at once (HTTP/3 shares the HTTPS port number).
uint16_t freePort() {
  // The kernel picks a port free for TCP, which may still be taken for UDP, so up to 50 candidates
  // are tried. 0 tells the caller that none fitted both.
  for (int i = 0; i < 50; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, which asks the kernel for a free port; getsockname then writes the
    // chosen one back into the same struct.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    uint16_t port = ntohs(a.sin_port);
    if (canBind(SOCK_DGRAM, port)) return port;
  }
  return 0;
}

// base64(SHA-256(SubjectPublicKeyInfo)) of a PEM certificate: the pin
// Chromium accepts in place of a trusted chain.
std::string spkiPin(const std::string& certFile) {
  FILE* f = fopen(certFile.c_str(), "r");
  if (!f) return {};
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!x) return {};
  // A null pointer makes i2d_X509_PUBKEY allocate the buffer itself, which is why it is released
  // with OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x), &der);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(der, size_t(n), md);
  OPENSSL_free(der);
  X509_free(x);
  // The 32 digest bytes become 44 base64 characters and a closing NUL, so 64 is enough; k does not
  // count the NUL.
  unsigned char b64[64];
  int k = EVP_EncodeBlock(b64, md, sizeof md);
  return std::string(reinterpret_cast<char*>(b64), size_t(k));
}

// Settings with HTTPS on, its certificates below tmp, the installation at
// the configuration's default address.
HTTPSEinstellungen mitTLS(const testutil::TempDir& tmp, const std::string& bind, bool http3) {
  HTTPSEinstellungen c;
  c.BaseURL = "http://localhost:8080";
  c.Enabled = true;
  c.HTTP3 = http3;
  c.CertDir = tmp.file("certs");
  c.Bind = bind;
  return c;
}

TEST(HTTPS, ZertifikatsNamenAndHinweis) {
  HTTPSEinstellungen c;
  c.BaseURL = "http://localhost:8080";
  c.Bind = "0.0.0.0:8081";
  // The wildcard address adds no name of its own. "localhost" stands here twice, once from BaseURL
  // and once from the fixed names at the end: duplicates are kept.
  EXPECT_EQ(zertifikatsNamen(c), (std::vector<std::string>{"localhost", "localhost", "127.0.0.1", "::1"}));
  c.BaseURL = "https://shop.example/app";
  c.Bind = "office.example:8443";
  EXPECT_EQ(zertifikatsNamen(c),
            (std::vector<std::string>{"shop.example", "office.example", "localhost", "127.0.0.1", "::1"}));
  c.BaseURL = "http://[fd00::5]:8080";
  c.Bind = "[::]:8081";
  EXPECT_EQ(zertifikatsNamen(c), (std::vector<std::string>{"fd00::5", "localhost", "127.0.0.1", "::1"}));
  c.Hostnames = {"a.example"};
  // Configured host names replace the whole derived list, the fixed loopback names included.
  EXPECT_EQ(zertifikatsNamen(c), (std::vector<std::string>{"a.example"}));

  c.Enabled = false;
  EXPECT_EQ(tlsHinweis(c), "HTTPS-Schnittstelle aus (tls.enabled = false)");
  c.Enabled = true;
  c.Bind = "127.0.0.1:8443";
  c.HTTP3 = false;
  EXPECT_EQ(tlsHinweis(c), "HTTPS auf 127.0.0.1:8443 (TLS 1.3, HTTP/2)");
  c.HTTP3 = true;
  EXPECT_EQ(tlsHinweis(c), "HTTPS auf 127.0.0.1:8443 (TLS 1.3, HTTP/2 + HTTP/3)");
}

TEST(HTTPS, StartServeAndClose) {
  testutil::TempDir tmp;
  HTTPSEinstellungen c;
  c.Enabled = false;
  Handler h = [](Request& r, Response& w) { w.write("ok " + r.proto); };
  EXPECT_EQ(starteHTTPS(c, h), nullptr);

  c.Enabled = true;
  c.HTTP3 = false;
  c.CertDir = tmp.file("certs");
  // Port 0 lets the kernel choose, so tests do not collide; the real port is known only through
  // address().
  c.Bind = "127.0.0.1:0";
  LogCapture log;
  auto d = starteHTTPS(c, h);
  ASSERT_NE(d, nullptr);
  // Waits at most 200 times 10 ms, that is two seconds, for the listener to come up.
  for (int i = 0; i < 200 && d->address().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(d->address().empty());
  EXPECT_EQ(curl("--http2 https://" + d->address() + "/"), "ok HTTP/2.0");
  // -D - prints the response header while -o discards the body, so only header lines are searched.
  // With HTTP/3 off nothing may be announced.
  std::string noAltSvc = curl("--http2 -D - -o /dev/null https://" + d->address() + "/");
  EXPECT_EQ(noAltSvc.find("alt-svc"), std::string::npos);
  std::string addr = d->address();
  d->Close();
  // The second call covers the promise that Close may be repeated.
  d->Close();
  // curl reports 000 when no HTTP answer arrived, here because nothing listens on the old address
  // any more.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' https://" + addr + "/"), "000");
  std::string l = log.alles();
  EXPECT_NE(l.find("[INFO] HTTPS: selbstsigniertes Zertifikat in \"" + c.CertDir + "\" angelegt"), std::string::npos) << l;
  // The log names the address as configured, with port 0, not the port that was bound.
  EXPECT_NE(l.find("HTTPS-Schnittstelle auf https://127.0.0.1:0 (TLS 1.3, HTTP/2)"), std::string::npos);

  // second start: no new certificate
  LogCapture log2;
  // The same CertDir now holds the files of the first start, which must be reused. Closing right
  // after the start, without waiting for the address, has to work too.
  auto d2 = starteHTTPS(c, h);
  ASSERT_NE(d2, nullptr);
  d2->Close();
  EXPECT_EQ(log2.alles().find("selbstsigniertes"), std::string::npos);
}

// Where a plain request is sent: the https origin of app.base_url, else the
// host the request named with the HTTPS port, the path and query kept.
// The orderly stop lets a request under way finish over HTTPS too; Close
// cuts what runs.
TEST(HTTPS, BeendenLaesstLaufendeAnfragenZuEnde) {
  testutil::TempDir tmp;
  HTTPSEinstellungen c;
  c.Enabled = true;
  c.HTTP3 = false;
  c.CertDir = tmp.file("certs");
  c.Bind = "127.0.0.1:0";
  // Runs the same slow request against both ways of stopping: Beenden must deliver "fertig", Close
  // must leave the client with nothing.
  for (bool geordnet : {true, false}) {
    // Declared before d and so destroyed after it: the handler writes to this flag for as long as
    // the service lives.
    std::atomic<bool> begonnen{false};
    Handler h = [&](Request&, Response& w) {
      begonnen = true;
      // Keeps the request under way while the service is being stopped, yet stays well inside the
      // five seconds granted to Beenden.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      w.write("fertig");
    };
    auto d = starteHTTPS(c, h);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 200 && d->address().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string addr = d->address();
    ASSERT_FALSE(addr.empty());
    std::string antwort;
    std::thread client([&] { antwort = curl("--max-time 30 https://" + addr + "/"); });
    // Stopping before the handler has been entered would only show a refused connection, not a
    // request under way.
    for (int i = 0; i < 3000 && !begonnen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(begonnen);
    if (geordnet)
      d->Beenden(std::chrono::seconds(5));
    else
      d->Close();
    // The client thread writes antwort, so it may be read only after the join.
    client.join();
    EXPECT_EQ(antwort, geordnet ? "fertig" : "") << geordnet;
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' https://" + addr + "/"), "000");
  }
}

TEST(HTTPS, HttpsZiel) {
  HTTPSEinstellungen c;
  c.Bind = "0.0.0.0:8443";
  struct Fall {
    std::string basis, host, ziel;
    uint16_t port;
    std::string want;
  };
  const Fall faelle[] = {
      {"http://kontor.example:8080", "kontor.example:8080", "/login?next=%2Fa", 8443,
       "https://kontor.example:8443/login?next=%2Fa"},
      {"HTTPS://kontor.example/app", "andere.example", "/x", 8443, "https://kontor.example/x"},
      {"", "[::1]:8080", "/", 8443, "https://[::1]:8443/"},
      {"", "a.example", "/b", 443, "https://a.example/b"},
      {"", "", "/b", 8443, "https://localhost:8443/b"},
      {"", "a.example\"><x", "/b", 8443, "https://localhost:8443/b"},
      {"", "a.example@b.example", "//b.example/c", 8443, "https://localhost:8443//b.example/c"},
  };
  for (const auto& f : faelle) {
    c.BaseURL = f.basis;
    auto r = newRequest("GET", f.ziel);
    r->host = f.host;
    EXPECT_EQ(httpsZiel(c, f.port, *r), f.want) << f.host << " " << f.ziel;
  }
  // A concrete bind address serves as the fallback host, where the wildcard above led to
  // localhost.
  c.Bind = "10.0.0.5:8443";
  auto r = newRequest("GET", "/");
  r->host.clear();
  EXPECT_EQ(httpsZiel(c, 8443, *r), "https://10.0.0.5:8443/");
}

// With HTTPS on, the plain listener answers every request with 308 to the
// same address over HTTPS and nothing else: no handler runs, no cookie is
// set. Should HTTPS fail to listen, the plain listener serves as before.
TEST(HTTPS, PlainListenerOnlyRedirects) {
  testutil::TempDir tmp;
  HTTPSEinstellungen c = mitTLS(tmp, "127.0.0.1:0", false);
  std::atomic<int> aufrufe{0};
  // The counter, the cookie and the body each betray a plain request that reached the application.
  Handler app = [&](Request& r, Response& w) {
    ++aufrufe;
    w.header().add("Set-Cookie", "kh_session=geheim; Path=/; HttpOnly");
    w.write("app " + r.proto + " " + r.method + " " + r.readAll(100));
  };
  auto d = starteHTTPS(c, app);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 200 && d->address().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(d->address().empty());
  ServerOptions o;
  o.addr = "127.0.0.1:0";
  // The application itself is the fallback here, so only the state of the HTTPS listener decides
  // whether it runs.
  o.handler = d->klartextHandler(c, app);
  Server plain(o);
  plain.listen();
  // serve() keeps its thread busy until plain.close(), so it cannot run on the test's own thread.
  std::thread t([&] { plain.serve(); });
  const std::string http = "http://" + plain.address();
  // One GET and one form post, because the redirect must not depend on the method.
  for (const std::string& anfrage : {std::string("'" + http + "/login?next=%2Fa'"),
                                     std::string("-d 'username=a&password=b' " + http + "/login?next=%2Fa")}) {
    std::string out = curl("-i " + anfrage);
    // rfind with start position 0 matches only at the very beginning, so this tests the status
    // line.
    EXPECT_EQ(out.rfind("HTTP/1.1 308 Permanent Redirect\r\n", 0), 0u) << out;
    // The target carries the port really bound, although the settings say port 0.
    EXPECT_NE(out.find("\r\nLocation: https://" + d->address() + "/login?next=%2Fa\r\n"), std::string::npos) << out;
    EXPECT_EQ(toLower(out).find("set-cookie"), std::string::npos) << out;
  }
  EXPECT_EQ(aufrufe, 0);
  // a client that follows arrives over HTTPS with its form post intact
  EXPECT_EQ(curl("-L -d 'a=b' " + http + "/login"), "app HTTP/2.0 POST a=b");
  // Exactly one call: the post reached the application over HTTPS, while its plain first leg was
  // only redirected.
  EXPECT_EQ(aufrufe, 1);
  plain.close();
  t.join();

  // HTTPS that cannot listen (its port taken): the plain listener serves
  HTTPSEinstellungen c2 = c;
  // d still listens on this address, so the second service cannot bind it.
  c2.Bind = d->address();
  LogCapture log;
  auto d2 = starteHTTPS(c2, app);
  // A taken port is no set-up failure: the service object exists and its state turns to failed
  // later.
  ASSERT_NE(d2, nullptr);
  Handler h = d2->klartextHandler(c2, app);
  int code = 0;
  // Until the failure is known the handler still redirects, so it is asked again until it falls
  // back to the application. Each try needs a fresh request and recorder.
  for (int i = 0; i < 200 && code != 200; ++i) {
    auto req = newRequest("GET", "/");
    ResponseRecorder w;
    h(*req, w);
    w.finish();
    code = w.code();
    if (code != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, 200);
  d2->Close();
  d->Close();
}

TEST(HTTPS, FailuresAreLogged) {
  testutil::TempDir tmp;
  HTTPSEinstellungen c = mitTLS(tmp, "", false);
  // A plain file at the place of the certificate folder makes the set-up itself fail, which gives
  // nullptr instead of a service.
  testutil::writeFile(tmp.file("certs"), "a file where the folder should be");
  LogCapture log;
  EXPECT_EQ(starteHTTPS(c, [](Request&, Response&) {}), nullptr);
  EXPECT_NE(log.alles().find("[FEHLER] HTTPS: Zertifikatsverzeichnis"), std::string::npos) << log.alles();
  EXPECT_NE(log.alles().find(" - die Schnittstelle bleibt aus"), std::string::npos);

  // a taken port: the service starts, its task logs the failure
  c.CertDir = tmp.file("ok");
  c.Bind = "127.0.0.1:0";
  auto first = starteHTTPS(c, [](Request&, Response&) {});
  for (int i = 0; i < 200 && first->address().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.Bind = first->address();
  LogCapture log2;
  auto second = starteHTTPS(c, [](Request&, Response&) {});
  ASSERT_NE(second, nullptr);
  // address() stays empty after a failure and would tell nothing, so the log line is the signal to
  // wait for.
  for (int i = 0; i < 200 && log2.alles().find("[FEHLER] HTTPS-Server:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(log2.alles().find("[FEHLER] HTTPS-Server: listen tcp " + c.Bind), std::string::npos) << log2.alles();
  second->Close();
  first->Close();
}

// Chromium forced onto QUIC gets the handler's answer over HTTP/3; curl
// over HTTP/2 and HTTP/1.1 gets the same answer with the Alt-Svc header.
// The page's script sends a 3 MiB body and receives 4 MiB, more than the
// flow-control windows, so both directions must give credit back.
TEST(HTTPS, HTTP3WithChromium) {
  testutil::TempDir tmp;
  // The port must be known beforehand, as TCP and UDP share it and it goes into Chromium's command
  // line.
  uint16_t port = freePort();
  ASSERT_NE(port, 0);
  HTTPSEinstellungen c = mitTLS(tmp, "127.0.0.1:" + std::to_string(port), true);
  // The script's requests are synchronous (third argument false), so each finishes before the next
  // begins and both result paragraphs are in the document when it is dumped.
  const std::string page =
      "<html><head><title>K</title></head><body><p id=\"x\">Grüße über QUIC</p><script>"
      "var x = new XMLHttpRequest(); x.open('POST', '/echo', false); x.send('a'.repeat(3 << 20));"
      "var p = document.createElement('p'); p.id = 'y';"
      "p.textContent = x.status + ':' + x.responseText.length + ':' + x.responseText.slice(0, 12);"
      "document.body.appendChild(p);"
      // a 70 KB header field is refused, a 110 KB Cookie header in crumbs is served, and so is the next request
      "var b = new XMLHttpRequest(); b.open('GET', '/lang', false);"
      "b.setRequestHeader('X-Lang', 'a'.repeat(70000)); b.send();"
      "for (var i = 0; i < 28; i++) document.cookie = 'k' + i + '=' + 'c'.repeat(3990) + '; path=/';"
      "var k = new XMLHttpRequest(); k.open('GET', '/cookie', false); k.send();"
      "var q = document.createElement('p'); q.id = 'z'; q.textContent = b.status + ':' + k.status + ':' + k.responseText;"
      "document.body.appendChild(q);</script></body></html>";
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;  // path, protocol
  Handler h = [&](Request& r, Response& w) {
    {
      // The lock covers only the append, not the slow reading and writing of large bodies below.
      std::lock_guard lk(mu);
      seen.emplace_back(r.path, r.proto);
    }
    if (r.path == "/cookie") {
      w.write("cookie=" + std::to_string(r.header.get("Cookie").size()));
      return;
    }
    if (r.path == "/echo") {
      std::string body = r.readAll(8 << 20);
      bool same = body.find_first_not_of('a') == std::string::npos;
      w.header().set("Content-Type", "text/plain");
      // The answer starts with the received size and a mark, ";" for a body of nothing but "a" and
      // "!" for a damaged one; the 4 MiB of "z" follow.
      w.write("n=" + std::to_string(body.size()) + (same ? ";" : "!") + std::string(4 << 20, 'z'));
      return;
    }
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write(page);
  };
  LogCapture log;
  auto d = starteHTTPS(c, h);
  ASSERT_NE(d, nullptr);
  // The TCP and UDP listeners report separately, so the loop waits for both.
  for (int i = 0; i < 300 && (d->address().empty() || d->h3Port() == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(d->address().empty());
  ASSERT_EQ(d->h3Port(), port) << log.alles();
  EXPECT_NE(log.alles().find("HTTP/3 (QUIC) auf UDP " + c.Bind +
                           " - dieser Port muss in der Firewall für UDP freigegeben sein"),
            std::string::npos);
  EXPECT_EQ(log.alles().find("nicht verfügbar"), std::string::npos) << log.alles();

  std::string altSvc = "alt-svc: h3=\":" + std::to_string(port) + "\"; ma=2592000";
  for (std::string proto : {"--http2", "--http1.1"}) {
    // Lower case makes the search independent of how each protocol version spells header names.
    std::string head = toLower(curl(proto + " -D - -o /dev/null https://" + d->address() + "/"));
    EXPECT_NE(head.find(altSvc), std::string::npos) << proto << "\n" << head;
    EXPECT_EQ(curl(proto + " https://" + d->address() + "/"), page);
  }

  // curl has covered TCP by now; only the QUIC part needs the browser. With CI set, a missing
  // browser fails the test instead of skipping it.
  if (!std::filesystem::exists("/usr/bin/chromium")) {
    d->Close();
    if (std::getenv("CI")) FAIL() << "chromium missing in CI (scripts/setup.sh)";
    GTEST_SKIP() << "chromium not installed";
  }
  {
    std::lock_guard lk(mu);
    // Drops the requests curl made over TCP, so that the remaining entries must be HTTP/3.0
    // without exception.
    seen.clear();
  }
  std::string pin = spkiPin(c.CertDir + "/server.crt");
  ASSERT_FALSE(pin.empty());
  // Forcing QUIC on the origin makes the very first request use it, without learning of HTTP/3
  // from Alt-Svc first. The pin admits the self-signed certificate. Chromium's messages go to a
  // file that is shown when a check fails.
  std::string cmd = "timeout 90 /usr/bin/chromium --headless --no-sandbox --disable-gpu --no-first-run "
                    "--disable-background-networking --disable-component-update --disable-sync "
                    "--user-data-dir=" + tmp.file("chrome") + " --enable-quic --origin-to-force-quic-on=127.0.0.1:" +
                    std::to_string(port) + " --ignore-certificate-errors-spki-list=" + pin +
                    " --dump-dom https://127.0.0.1:" + std::to_string(port) + "/ 2>" + tmp.file("chrome.log");
  std::string dom;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) dom.append(buf, n);
  pclose(p);
  std::string chromeLog = testutil::readFile(tmp.file("chrome.log"));
  EXPECT_NE(dom.find("<p id=\"x\">Grüße über QUIC</p>"), std::string::npos) << dom << "\n" << chromeLog;
  // The length is 10 for the prefix "n=3145728;" (3 << 20 bytes sent) plus 4194304 for the filler,
  // 4194314 in all. The first 12 characters are that prefix and "zz".
  std::string echoed = "<p id=\"y\">200:" + std::to_string(10 + (4 << 20)) + ":n=3145728;zz</p>";
  EXPECT_NE(dom.find(echoed), std::string::npos) << dom << "\n" << chromeLog;
  // Only the start of the cookie size is compared. Ten crumbs of 3993 bytes and eighteen of 3994,
  // joined by 27 separators of two bytes, make 111876. The oversized field must give 431 without
  // spoiling the connection for later requests.
  EXPECT_NE(dom.find("<p id=\"z\">431:200:cookie=11"), std::string::npos) << dom << "\n" << chromeLog;
  {
    std::lock_guard lk(mu);
    int root = 0, echo = 0, cookie = 0;
    for (auto& [path, proto] : seen) {
      EXPECT_EQ(proto, "HTTP/3.0") << path;
      // Adds 1 for a match. Other paths the browser may ask for are checked for their protocol but
      // not counted.
      root += path == "/";
      echo += path == "/echo";
      cookie += path == "/cookie";
    }
    EXPECT_EQ(cookie, 1);
    EXPECT_EQ(root, 1);
    EXPECT_EQ(echo, 1);
  }

  d->Close();
  EXPECT_EQ(d->h3Port(), 0);
  // Binding the port again proves that the UDP socket is really gone, not merely reported as
  // closed.
  EXPECT_TRUE(canBind(SOCK_DGRAM, port)) << "the UDP port stays taken after Close";
}

// A taken UDP port leaves HTTPS over TCP running without the announcement.
TEST(HTTPS, HTTP3PortTaken) {
  testutil::TempDir tmp;
  uint16_t port = freePort();
  ASSERT_NE(port, 0);
  // Holds the UDP port for the whole test; the TCP port of the same number stays free.
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  HTTPSEinstellungen c = mitTLS(tmp, "127.0.0.1:" + std::to_string(port), true);
  LogCapture log;
  auto d = starteHTTPS(c, [](Request& r, Response& w) { w.write("ok " + r.proto); });
  ASSERT_NE(d, nullptr);
  // Waits for both outcomes: TCP listening and the UDP failure logged.
  for (int i = 0; i < 300 && (d->address().empty() || log.alles().find("nicht verfügbar") == std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The expected text stops after "bind: ", leaving the system's own error wording open.
  EXPECT_NE(log.alles().find("[HINWEIS] HTTP/3 nicht verfügbar (listen udp " + c.Bind + ": bind: "),
            std::string::npos)
      << log.alles();
  EXPECT_NE(log.alles().find(") - HTTP/2 über TCP bleibt erreichbar"), std::string::npos);
  // Without -o the output holds header and body together, and toLower changes both, hence "ok
  // http/2.0" below.
  std::string head = toLower(curl("--http2 -D - https://" + d->address() + "/"));
  EXPECT_NE(head.find("ok http/2.0"), std::string::npos) << head;
  EXPECT_EQ(head.find("alt-svc"), std::string::npos) << head;
  EXPECT_NE(log.alles().find("[HINWEIS] HTTP/3-Hinweis konnte nicht gesetzt werden: "), std::string::npos);
  d->Close();
  close(udp);
}

}  // namespace
}  // namespace kh::httpd

#include "httpd/https.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/log.h"
#include "testutil/testutil.h"

namespace kh::httpd {
namespace {

struct LogCapture {
  std::mutex mu;
  std::string text;
  LogCapture() {
    log::setSink([this](std::string_view l) {
      std::lock_guard lk(mu);
      text.append(l);
    });
  }
  ~LogCapture() { log::setSink(nullptr); }
  std::string get() {
    std::lock_guard lk(mu);
    return text;
  }
};

std::string curl(const std::string& args) {
  std::string out;
  FILE* p = popen(("curl -sk " + args).c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(HTTPS, ZertifikatsNamenAndHinweis) {
  config::Config c;
  c.App.BaseURL = "http://localhost:8080";
  c.TLS.Bind = "0.0.0.0:8081";
  EXPECT_EQ(zertifikatsNamen(c), (std::vector<std::string>{"localhost", "localhost", "127.0.0.1", "::1"}));
  c.App.BaseURL = "https://shop.example/app";
  c.TLS.Bind = "office.example:8443";
  EXPECT_EQ(zertifikatsNamen(c),
            (std::vector<std::string>{"shop.example", "office.example", "localhost", "127.0.0.1", "::1"}));
  c.App.BaseURL = "http://[fd00::5]:8080";
  c.TLS.Bind = "[::]:8081";
  EXPECT_EQ(zertifikatsNamen(c), (std::vector<std::string>{"fd00::5", "localhost", "127.0.0.1", "::1"}));
  c.TLS.Hostnames = {"a.example"};
  EXPECT_EQ(zertifikatsNamen(c), (std::vector<std::string>{"a.example"}));

  c.TLS.Enabled = false;
  EXPECT_EQ(tlsHinweis(c), "HTTPS-Schnittstelle aus (tls.enabled = false)");
  c.TLS.Enabled = true;
  c.TLS.Bind = "127.0.0.1:8443";
  c.TLS.HTTP3 = false;
  EXPECT_EQ(tlsHinweis(c), "HTTPS auf 127.0.0.1:8443 (TLS 1.3, HTTP/2)");
  c.TLS.HTTP3 = true;
  EXPECT_EQ(tlsHinweis(c), "HTTPS auf 127.0.0.1:8443 (TLS 1.3, HTTP/2 + HTTP/3)");
}

TEST(HTTPS, StartServeAndClose) {
  testutil::TempDir tmp;
  config::Config c;
  c.TLS.Enabled = false;
  Handler h = [](Request& r, Response& w) { w.write("ok " + r.proto); };
  EXPECT_EQ(starteHTTPS(c, h), nullptr);

  c.TLS.Enabled = true;
  c.TLS.HTTP3 = false;
  c.TLS.CertDir = tmp.file("certs");
  c.TLS.Bind = "127.0.0.1:0";
  LogCapture log;
  auto d = starteHTTPS(c, h);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 200 && d->address().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(d->address().empty());
  EXPECT_EQ(curl("--http2 https://" + d->address() + "/"), "ok HTTP/2.0");
  std::string noAltSvc = curl("--http2 -D - -o /dev/null https://" + d->address() + "/");
  EXPECT_EQ(noAltSvc.find("alt-svc"), std::string::npos);
  std::string addr = d->address();
  d->Close();
  d->Close();
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' https://" + addr + "/"), "000");
  std::string l = log.get();
  EXPECT_NE(l.find("[INFO] HTTPS: selbstsigniertes Zertifikat in \"" + c.TLS.CertDir + "\" angelegt"), std::string::npos) << l;
  EXPECT_NE(l.find("HTTPS-Schnittstelle auf https://127.0.0.1:0 (TLS 1.3, HTTP/2)"), std::string::npos);

  // second start: no new certificate
  LogCapture log2;
  auto d2 = starteHTTPS(c, h);
  ASSERT_NE(d2, nullptr);
  d2->Close();
  EXPECT_EQ(log2.get().find("selbstsigniertes"), std::string::npos);
}

TEST(HTTPS, FailuresAreLogged) {
  testutil::TempDir tmp;
  config::Config c;
  c.TLS.Enabled = true;
  c.TLS.HTTP3 = false;
  c.TLS.CertDir = tmp.file("certs");
  testutil::writeFile(tmp.file("certs"), "a file where the folder should be");
  LogCapture log;
  EXPECT_EQ(starteHTTPS(c, [](Request&, Response&) {}), nullptr);
  EXPECT_NE(log.get().find("[FEHLER] HTTPS: Zertifikatsverzeichnis"), std::string::npos) << log.get();
  EXPECT_NE(log.get().find(" - die Schnittstelle bleibt aus"), std::string::npos);

  // a taken port: the service starts, its task logs the failure
  c.TLS.CertDir = tmp.file("ok");
  c.TLS.Bind = "127.0.0.1:0";
  auto first = starteHTTPS(c, [](Request&, Response&) {});
  for (int i = 0; i < 200 && first->address().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.TLS.Bind = first->address();
  LogCapture log2;
  auto second = starteHTTPS(c, [](Request&, Response&) {});
  ASSERT_NE(second, nullptr);
  for (int i = 0; i < 200 && log2.get().find("[FEHLER] HTTPS-Server:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(log2.get().find("[FEHLER] HTTPS-Server: listen tcp " + c.TLS.Bind), std::string::npos) << log2.get();
  second->Close();
  first->Close();
}

}  // namespace
}  // namespace kh::httpd

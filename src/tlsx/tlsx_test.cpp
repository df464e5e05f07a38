#include "tlsx/tlsx.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace kh::tlsx {
namespace {

using namespace std::chrono;

TEST(Tlsx, Aufteilen) {
  std::vector<std::string> dns, ips;
  aufteilen({" Server.Local ", "server.local", "10.0.0.5", "", "10.0.0.5", "::1", "Server.Local"}, dns, ips);
  EXPECT_EQ(dns, (std::vector<std::string>{"Server.Local", "server.local"}));
  EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.5", "::1"}));
}

TEST(Tlsx, EnsureSelfSignedAndDescribe) {
  testutil::TempDir tmp;
  Paths p = NewPaths(tmp.file("certs/neu"));
  EXPECT_EQ(p.Key, tmp.file("certs/neu/server.key"));
  EXPECT_FALSE(p.Vorhanden());
  EXPECT_TRUE(EnsureSelfSigned(p, {" Server.Local ", "server.local", "10.0.0.5", "", "10.0.0.5"}));
  EXPECT_TRUE(p.Vorhanden());
  EXPECT_FALSE(EnsureSelfSigned(p, {"x"}));  // second start: nothing new

  struct stat st {};
  ::stat(p.Key.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(p.Cert.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::stat(p.Dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(testutil::readFile(p.Key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

  Info info = Beschreiben(p);
  ASSERT_TRUE(info.Vorhanden) << info.Fehler;
  EXPECT_EQ(info.Inhaber, "CN=Server.Local,O=KontorBuchhaus");
  EXPECT_EQ(info.Aussteller, info.Inhaber);
  EXPECT_TRUE(info.Selbstsigniert);
  EXPECT_EQ(info.Hostnamen, (std::vector<std::string>{"Server.Local", "server.local"}));
  EXPECT_EQ(info.IPAdressen, (std::vector<std::string>{"10.0.0.5"}));
  EXPECT_EQ(info.Signatur, "ECDSA-SHA256");
  EXPECT_EQ(info.Schluesselart, "ECDSA");
  EXPECT_EQ(info.Fingerabdruck.size(), 95u);
  EXPECT_FALSE(info.CAVorhanden);
  auto now = system_clock::now();
  EXPECT_LE(info.GueltigAb, now - seconds(50));
  EXPECT_GE(info.RestlaufzeitTage(), 3650 - 1);
  EXPECT_LE(info.RestlaufzeitTage(), 3653);
  EXPECT_FALSE(info.LaeuftBaldAb());

  auto cfg = LoadTLSConfig(p);
  ASSERT_TRUE(cfg->ctx);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(cfg->ctx.get()), TLS1_3_VERSION);
  EXPECT_EQ(cfg->alpn, (std::vector<std::string>{"h2", "http/1.1"}));
}

TEST(Tlsx, DefaultsAndOnlyIPs) {
  testutil::TempDir tmp;
  Paths p = NewPaths(tmp.path().string());
  auto pem = SelfSigned({}, 10);
  testutil::writeFile(p.Cert, pem.cert);
  Info info = Beschreiben(p);
  EXPECT_EQ(info.Inhaber, "CN=localhost,O=KontorBuchhaus");
  EXPECT_EQ(info.Hostnamen, (std::vector<std::string>{"localhost"}));
  EXPECT_EQ(info.IPAdressen, (std::vector<std::string>{"127.0.0.1", "::1"}));

  testutil::writeFile(p.Cert, SelfSigned({"192.168.1.7", "fe80::1"}, 1).cert);
  EXPECT_EQ(Beschreiben(p).Inhaber, "CN=192.168.1.7,O=KontorBuchhaus");
}

TEST(Tlsx, KeyWithoutCertIsReplaced) {
  testutil::TempDir tmp;
  Paths p = NewPaths(tmp.path().string());
  testutil::writeFile(p.Key, "alt");
  EXPECT_TRUE(EnsureSelfSigned(p, {}));
  EXPECT_NE(testutil::readFile(p.Key), "alt");
  EXPECT_NO_THROW(LoadTLSConfig(p));
}

TEST(Tlsx, DescribeFailures) {
  testutil::TempDir tmp;
  Paths p = NewPaths(tmp.path().string());
  EXPECT_EQ(Beschreiben(p).Fehler.rfind("Zertifikatsdatei nicht lesbar: ", 0), 0u);
  auto pem = SelfSigned({"a"}, 10);
  testutil::writeFile(p.Cert, pem.key + pem.cert);
  EXPECT_EQ(Beschreiben(p).Fehler, "Die Datei enthält kein PEM-kodiertes Zertifikat.");
  testutil::writeFile(p.Cert, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(Beschreiben(p).Fehler.rfind("Zertifikat konnte nicht gelesen werden: ", 0), 0u);
  EXPECT_FALSE(Beschreiben(p).Vorhanden);
}

TEST(Tlsx, LoadWithChainAndErrors) {
  testutil::TempDir tmp;
  Paths p = NewPaths(tmp.path().string());
  EXPECT_THROW(LoadTLSConfig(p), std::exception);
  ASSERT_TRUE(EnsureSelfSigned(p, {"a"}));
  auto c1 = SelfSigned({"ca1"}, 10), c2 = SelfSigned({"ca2"}, 10);
  testutil::writeFile(p.CA, c1.cert + "# Kommentar\n" + c2.key + c2.cert);
  auto cfg = LoadTLSConfig(p);
  EXPECT_EQ(cfg->certChainPEM.find(c1.cert), cfg->certChainPEM.find("-----BEGIN", 10));
  EXPECT_NE(cfg->certChainPEM.find(c2.cert), std::string::npos);
  EXPECT_EQ(cfg->certChainPEM.find("PRIVATE KEY"), std::string::npos);
  STACK_OF(X509)* extra = nullptr;
  SSL_CTX_get0_chain_certs(cfg->ctx.get(), &extra);
  EXPECT_EQ(sk_X509_num(extra), 2);
  EXPECT_TRUE(Beschreiben(p).CAVorhanden);

  // a key that does not belong to the certificate
  testutil::writeFile(p.Key, c1.key);
  try {
    LoadTLSConfig(p);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Zertifikat/Schlüssel aus \"" + p.Dir + "\" konnten nicht geladen werden: ", 0), 0u)
        << e.what();
  }
}

TEST(Tlsx, Restlaufzeit) {
  Info i;
  i.Vorhanden = true;
  auto now = system_clock::now();
  i.GueltigBis = now + hours(29 * 24 + 23);
  EXPECT_EQ(i.RestlaufzeitTage(now), 29);
  EXPECT_TRUE(i.LaeuftBaldAb(now));
  i.GueltigBis = now + hours(30 * 24 + 1);
  EXPECT_EQ(i.RestlaufzeitTage(now), 30);
  EXPECT_FALSE(i.LaeuftBaldAb(now));
  i.GueltigBis = now - hours(12);
  EXPECT_EQ(i.RestlaufzeitTage(now), 0);
  EXPECT_TRUE(i.Abgelaufen(now));
  EXPECT_FALSE(i.LaeuftBaldAb(now));
  Info none;
  EXPECT_EQ(none.RestlaufzeitTage(now), 0);
  EXPECT_FALSE(none.Abgelaufen(now));
}

TEST(Tlsx, SmallTexts) {
  EXPECT_EQ(KiB(1023), "0 KiB");
  EXPECT_EQ(KiB(0), "unbekannt");
  EXPECT_EQ(KiB(2048), "2 KiB");
  EXPECT_EQ(GewuenschtKiB(), "7168 KiB");
  auto b = UDPPuffer{}.Befehle();
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[1], "sudo sysctl -w net.core.rmem_max=7340032");
  EXPECT_EQ(b[3], "");
  EXPECT_EQ(b[6], "echo 'net.core.wmem_max=7340032' | sudo tee -a /etc/sysctl.d/99-kontorbuchhaus-quic.conf");
  EXPECT_EQ(fingerabdruck("abc").substr(0, 8), "BA:78:16");
}

}  // namespace
}  // namespace kh::tlsx

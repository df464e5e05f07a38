#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/error.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::config;

namespace {
std::string loadError(const std::string& path) {
  try {
    Load(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(Load, OnlyKeyGivesDefaults) {
  testutil::TempDir dir;
  std::string p = dir.file("c.toml");
  testutil::writeFile(p, "[app]\nencryption_key = \"abc\"\n");
  Config c = Load(p);
  EXPECT_EQ(c.App.EncryptionKey, "abc");
  EXPECT_EQ(c.DB.Driver, "sqlite");
  EXPECT_EQ(c.DB.SQLite.Path, "./data/kontorbuchhaus.db");
  EXPECT_EQ(c.App.Bind, "127.0.0.1:8080");
  EXPECT_EQ(c.TLS.Bind, "127.0.0.1:8081");
  EXPECT_EQ(c.TLS.CertDir, "./certs");
  EXPECT_TRUE(c.TLS.HTTP3);
  EXPECT_TRUE(c.App.OpenBrowser);
  EXPECT_EQ(c.Security.SessionMaxLifetime, 43200);
  EXPECT_TRUE(c.DB.AutoMigrateAn());
  EXPECT_EQ(c.Kartendienst.Adresse, "https://nominatim.openstreetmap.org");
  EXPECT_EQ(c.Kartendienst.CAFile, "");
}

TEST(Load, KeysMatchIgnoringCaseAndUnknownKeysAreIgnored) {
  testutil::TempDir dir;
  std::string p = dir.file("c.toml");
  testutil::writeFile(p,
                      "[DB]\nDriver = \"mariadb\"\nauto_migrate = false\n[DB.MariaDB]\nPORT = 3307\n"
                      "[tls]\ncert_dir = \"\"\nhostnames = [\"a\", \"b\"]\n[fremd]\nx = 1\n[app]\nunbekannt = 2\n"
                      "[kartendienst]\nadresse = \"https://127.0.0.1:4443\"\nca_file = \"/tmp/ca.pem\"\n");
  Config c = Load(p);
  EXPECT_EQ(c.DB.Driver, "mariadb");
  EXPECT_EQ(c.DB.MariaDB.Port, 3307);
  EXPECT_FALSE(c.DB.AutoMigrateAn());
  EXPECT_EQ(c.TLS.CertDir, "./certs");
  EXPECT_EQ(c.TLS.Hostnames, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.Kartendienst.Adresse, "https://127.0.0.1:4443");
  EXPECT_EQ(c.Kartendienst.CAFile, "/tmp/ca.pem");
}

TEST(Load, Failures) {
  testutil::TempDir dir;
  std::string missing = dir.file("fehlt.toml");
  EXPECT_EQ(loadError(missing), "Konfigurationsdatei \"" + missing +
                                    "\" nicht gefunden. Kopieren Sie config.example.toml nach \"" + missing +
                                    "\" und passen Sie die Werte an");
  struct Case {
    std::string toml, prefix;
  } cases[] = {
      {"[db\n", "Konfigurationsdatei \"P\" konnte nicht gelesen werden: "},
      {"[security]\nmax_login_attempts = \"fünf\"\n", "Konfigurationsdatei \"P\" konnte nicht gelesen werden: "},
      {"[db]\ndriver = \"SQLite\"\n", "db.driver muss \"sqlite\" oder \"mariadb\" sein, nicht \"SQLite\""},
      {"[app]\nbind = \"127.0.0.1:8080\"\n[tls]\nbind = \"127.0.0.1:8080\"\n",
       "tls.bind und app.bind dürfen nicht gleich sein (beide \"127.0.0.1:8080\")"},
      {"[app]\nbind = \"localhost:65535\"\n",
       "tls.bind konnte nicht aus app.bind abgeleitet werden: Port 65535 lässt sich nicht um eins erhöhen"},
      {"[tls]\nbind = \"kein-port\"\n", "tls.bind \"kein-port\" ist keine gültige Adresse (erwartet \"host:port\"): "},
  };
  std::string p = dir.file("c.toml");
  for (const auto& c : cases) {
    testutil::writeFile(p, c.toml);
    std::string want = c.prefix;
    if (auto pos = want.find("\"P\""); pos != std::string::npos) want.replace(pos, 3, "\"" + p + "\"");
    EXPECT_EQ(loadError(p).rfind(want, 0), 0u) << c.toml << " -> " << loadError(p);
  }
  EXPECT_EQ(loadError(dir.path().string()).rfind("Konfigurationsdatei", 0), 0u);
}

TEST(PortPlusEins, Cases) {
  EXPECT_EQ(PortPlusEins(":8080"), ":8081");
  EXPECT_EQ(PortPlusEins("[::1]:8080"), "[::1]:8081");
  EXPECT_EQ(PortPlusEins("host:1"), "host:2");
  auto err = [](const std::string& a) {
    try {
      PortPlusEins(a);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(err("h:65535"), "Port 65535 lässt sich nicht um eins erhöhen");
  EXPECT_EQ(err("h:0"), "Port 0 lässt sich nicht um eins erhöhen");
  EXPECT_EQ(err("h:x"), "Port \"x\" ist keine Zahl");
  EXPECT_NE(err("h"), "");
}

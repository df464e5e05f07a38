#include "shop/shophttp.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

#include "common/aussenziel.h"
#include "common/error.h"
#include "shop/connection.h"
#include "shop/gambio.h"
#include "shop/magento.h"
#include "shop/marktplatz.h"
#include "shop/shopware.h"
#include "shop/testfake.h"
#include "shop/woocommerce.h"

namespace kh::shop::shophttptest {
namespace {

namespace json = boost::json;
using test::FakeShop;

// Each shop-system client reaches a shop over HTTPS with the installation's
// extra CA, and without it refuses the unknown certificate before any
// request (and so before any access data) reaches the peer; a fake on
// plain HTTP at the loopback address serves them as well.
TEST(ShopHttp, ShopsystemeUeberHttpsNurMitDerCA) {
  struct Fall {
    const char* skript;
    json::object szenario;
    std::function<std::unique_ptr<Adapter>(const FakeShop&)> bauen;
  };
  const Fall faelle[] = {
      {"fake_gambio.py", {{"token", "tok"}, {"version", "1.1.8"}},
       [](const FakeShop& f) { return NewGambioAdapter(Credentials{f.url("/bridge"), "tok", "", "", "", "", true}); }},
      {"fake_magento.py", {{"integration_token", "int"}},
       [](const FakeShop& f) { return NewMagentoAdapter(30, Credentials{f.url(), "int", "", "", "", "", true}); }},
      {"fake_shopware.py", {{"client_id", "id"}, {"client_secret", "geheim"}, {"version", "6.7.1.0"}},
       [](const FakeShop& f) { return NewShopwareAdapter(30, Credentials{f.url(), "", "id", "geheim", "", "", true}); }},
      {"fake_woo.py", {{"key", "ck"}, {"secret", "cs"}, {"version", "9.1.0"}},
       [](const FakeShop& f) { return NewWooCommerceAdapter(30, Credentials{f.url(), "", "ck", "cs", "", "", true}); }},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.skript);
    FakeShop f(fall.skript, fall.szenario);
    ASSERT_EQ(f.url().rfind("https://", 0), 0u);
    auto r = fall.bauen(f)->TestConnection();
    EXPECT_TRUE(r.OK) << r.Message;
    const size_t anfragen = f.anfragen().size();
    EXPECT_GT(anfragen, 0u);

    MarktplatzEndpunkte e = marktplatzEndpunkte();
    const std::string ca = e.CAFile;
    e.CAFile.clear();
    MarktplatzEndpunkteSetzen(e);
    r = fall.bauen(f)->TestConnection();
    e.CAFile = ca;
    MarktplatzEndpunkteSetzen(e);
    EXPECT_FALSE(r.OK);
    EXPECT_NE(r.Message.find("Zertifikat"), std::string::npos) << r.Message;
    EXPECT_EQ(f.anfragen().size(), anfragen);

    // Plain HTTP to the loopback address needs no CA.
    FakeShop klar(fall.skript, fall.szenario, false);
    ASSERT_EQ(klar.url().rfind("http://", 0), 0u);
    r = fall.bauen(klar)->TestConnection();
    EXPECT_TRUE(r.OK) << r.Message;
  }
}

// A shop address inside the own network is refused exactly as the other
// outward clients refuse it: before any request, in every spelling of the
// loopback address, unless the administrators allow such hosts; the peer's
// answer never reaches the message.
TEST(ShopHttp, InnenadressenNurMitFreigabe) {
  struct Fall {
    const char* skript;
    json::object szenario;
    std::function<std::unique_ptr<Adapter>(const std::string& url, bool innen)> bauen;
  };
  const Fall faelle[] = {
      {"fake_gambio.py", {{"token", "tok"}, {"version", "1.1.8"}},
       [](const std::string& u, bool innen) {
         return NewGambioAdapter(Credentials{u + "/bridge", "tok", "", "", "", "", innen});
       }},
      {"fake_magento.py", {{"integration_token", "int"}},
       [](const std::string& u, bool innen) {
         return NewMagentoAdapter(30, Credentials{u, "int", "", "", "", "", innen});
       }},
      {"fake_shopware.py", {{"client_id", "id"}, {"client_secret", "geheim"}, {"version", "6.7.1.0"}},
       [](const std::string& u, bool innen) {
         return NewShopwareAdapter(30, Credentials{u, "", "id", "geheim", "", "", innen});
       }},
      {"fake_woo.py", {{"key", "ck"}, {"secret", "cs"}, {"version", "9.1.0"}},
       [](const std::string& u, bool innen) {
         return NewWooCommerceAdapter(30, Credentials{u, "", "ck", "cs", "", "", innen});
       }},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.skript);
    FakeShop f(fall.skript, fall.szenario, false);
    const std::string port = f.url().substr(f.url().rfind(':'));
    for (const std::string host : {"127.0.0.1", "localhost", "0x7f000001", "[::1]"}) {
      SCOPED_TRACE(host);
      const auto r = fall.bauen("http://" + host + port, false)->TestConnection();
      EXPECT_FALSE(r.OK);
      EXPECT_NE(r.Message.find("ist dieser Rechner selbst"), std::string::npos) << r.Message;
    }
    EXPECT_EQ(f.anfragen().size(), 0u);
    // allowed by the setting, the same shop answers
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(host);
      const auto r = fall.bauen("http://" + host + port, true)->TestConnection();
      EXPECT_TRUE(r.OK) << r.Message;
    }
    EXPECT_GT(f.anfragen().size(), 0u);
  }
  // A private address goes as the shared check decides; when it refuses,
  // nothing is sent.
  for (const std::string host : {"10.1.2.3", "192.168.7.7", "172.16.0.9"}) {
    SCOPED_TRACE(host);
    bool innen = false;
    try {
      netz::ausgehendesZielPruefen(host, false);
    } catch (const Refused&) {
      innen = true;
    }
    if (!innen) continue;
    ShopAnfrage a;
    a.URL = "http://" + host + ":9/";
    a.TimeoutSekunden = 2;
    const ShopAntwort r = shopSenden(a);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Fehler, netz::innenzielText(host));
  }
}

// A failed transfer reaches the page in German words naming its kind;
// curl's own text stays in the log.
TEST(ShopHttp, UebertragungsfehlerAufDeutsch) {
  // a port nobody listens on
  ShopAnfrage a;
  a.URL = "http://127.0.0.1:1/";
  a.InnenErlaubt = true;
  const ShopAntwort r = shopSenden(a);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Fehler, "Verbindung zum Shop nicht möglich");
}

// A shop that answers with a redirect (moved to https or to another host)
// is not followed: every client names the target, without the query that
// may repeat the access data, and asks for the base address to be checked.
TEST(ShopHttp, UmleitungNenntDasZiel) {
  struct Fall {
    const char* skript;
    std::function<std::unique_ptr<Adapter>(const FakeShop&)> bauen;
  };
  const Fall faelle[] = {
      {"fake_gambio.py",
       [](const FakeShop& f) { return NewGambioAdapter(Credentials{f.url("/bridge"), "tok", "", "", "", "", true}); }},
      {"fake_magento.py",
       [](const FakeShop& f) { return NewMagentoAdapter(30, Credentials{f.url(), "int", "", "", "", "", true}); }},
      {"fake_shopware.py",
       [](const FakeShop& f) { return NewShopwareAdapter(30, Credentials{f.url(), "", "id", "geheim", "", "", true}); }},
      {"fake_woo.py",
       [](const FakeShop& f) { return NewWooCommerceAdapter(30, Credentials{f.url(), "", "ck", "cs", "", "", true}); }},
  };
  for (const auto& fall : faelle) {
    for (const int status : {301, 302}) {
      SCOPED_TRACE(std::string(fall.skript) + " " + std::to_string(status));
      FakeShop f(fall.skript, {{"redirect", json::object{{"status", status}, {"to", "https://www.shop.example"}}}},
                 false);
      auto pruefe = [&](const std::string& text) {
        const size_t anfang = text.find("Der Shop leitet auf https://www.shop.example/");
        EXPECT_NE(anfang, std::string::npos) << text;
        EXPECT_NE(text.find(" um; bitte die Basis-URL prüfen.", anfang), std::string::npos) << text;
        EXPECT_EQ(text.find("Leere Antwort"), std::string::npos) << text;
        EXPECT_EQ(text.find("HTTP " + std::to_string(status)), std::string::npos) << text;
        // neither the query nor the access data in it
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
        EXPECT_EQ(text.find("geheim"), std::string::npos) << text;
        EXPECT_EQ(text.find("consumer_"), std::string::npos) << text;
      };
      auto a = fall.bauen(f);
      const ConnectionTestResult t = a->TestConnection();
      EXPECT_FALSE(t.OK);
      pruefe(t.Message);
      try {
        a->PullOrders(OrderFilters{}, 10);
        ADD_FAILURE() << "Bestellabruf trotz Umleitung erfolgreich";
      } catch (const std::exception& e) {
        pruefe(e.what());
      }
    }
  }
  // Without a target the redirect is named as such.
  ShopAnfrage a;
  FakeShop ohne("fake_gambio.py", {{"fail", json::object{{"GET /bridge/api.php", json::object{{"status", 307}}}}}},
                false);
  a.URL = ohne.url("/bridge/api.php");
  a.InnenErlaubt = true;
  const ShopAntwort r = shopSenden(a);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Fehler, "Der Shop leitet um (HTTP 307, ohne Ziel); bitte die Basis-URL prüfen.");
}

}  // namespace
}  // namespace kh::shop::shophttptest

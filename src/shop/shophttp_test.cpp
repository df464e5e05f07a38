#include "shop/shophttp.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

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
       [](const FakeShop& f) { return NewGambioAdapter(Credentials{f.url("/bridge"), "tok", "", "", "", ""}); }},
      {"fake_magento.py", {{"integration_token", "int"}},
       [](const FakeShop& f) { return NewMagentoAdapter(30, Credentials{f.url(), "int", "", "", "", ""}); }},
      {"fake_shopware.py", {{"client_id", "id"}, {"client_secret", "geheim"}, {"version", "6.7.1.0"}},
       [](const FakeShop& f) { return NewShopwareAdapter(30, Credentials{f.url(), "", "id", "geheim", "", ""}); }},
      {"fake_woo.py", {{"key", "ck"}, {"secret", "cs"}, {"version", "9.1.0"}},
       [](const FakeShop& f) { return NewWooCommerceAdapter(30, Credentials{f.url(), "", "ck", "cs", "", ""}); }},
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
    EXPECT_NE(r.Message.find("certificate"), std::string::npos) << r.Message;
    EXPECT_EQ(f.anfragen().size(), anfragen);

    // Plain HTTP to the loopback address needs no CA.
    FakeShop klar(fall.skript, fall.szenario, false);
    ASSERT_EQ(klar.url().rfind("http://", 0), 0u);
    r = fall.bauen(klar)->TestConnection();
    EXPECT_TRUE(r.OK) << r.Message;
  }
}

}  // namespace
}  // namespace kh::shop::shophttptest

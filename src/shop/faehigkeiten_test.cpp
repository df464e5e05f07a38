/*
 * Builds one client per shop system from the same credentials and asks each, through Faehigkeit,
 * for the optional interfaces. The table holds the expected answers and the loop compares them in
 * both directions, so a capability that appears unannounced fails just like one that is lost.
 */
#include <gtest/gtest.h>

#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/ebay.h"
#include "shop/gambio.h"
#include "shop/magento.h"
#include "shop/shopware.h"
#include "shop/woocommerce.h"

namespace kh::shop::faehigkeitentest {
namespace {

// What each shop-system client offers beyond the common contract.
TEST(ShopClients, FaehigkeitenJePlattform) {
  struct Fall {
    const char* name;
    std::unique_ptr<Adapter> a;
    // The rows below fill these flags by position, in the order of the EXPECT lines. A flag put in
    // elsewhere than at the end shifts the meaning of the values after it.
    bool status, storno, sendungen, stockAdjuster, zielAnpasser, zielSender, hinweis, zurueck;
  };
  Credentials c;
  c.BaseURL = "https://shop.example";
  Fall faelle[] = {
      {"amazon", NewAmazonAdapter(30, c), true, false, false, false, false, false, true, false},
      {"ebay", NewEbayAdapter(30, c), true, false, true, false, false, false, true, false},
      {"gambio", NewGambioAdapter(c), true, true, true, true, false, false, true, true},
      {"magento", NewMagentoAdapter(30, c), true, true, true, false, true, true, true, false},
      {"shopware", NewShopwareAdapter(30, c), true, true, true, false, true, false, true, false},
      {"woocommerce", NewWooCommerceAdapter(30, c), true, true, true, false, true, true, true, false},
  };
  for (auto& f : faelle) {
    // The EXPECT lines are the same for all rows, so the trace is what names the shop in a
    // failure.
    SCOPED_TRACE(f.name);
    Adapter& a = *f.a;
    EXPECT_EQ(Faehigkeit<StatusMelder>(a) != nullptr, f.status);
    EXPECT_EQ(Faehigkeit<StornoMelder>(a) != nullptr, f.storno);
    EXPECT_EQ(Faehigkeit<SendungsLeser>(a) != nullptr, f.sendungen);
    EXPECT_EQ(Faehigkeit<StockAdjuster>(a) != nullptr, f.stockAdjuster);
    EXPECT_EQ(Faehigkeit<BestandsZielAnpasser>(a) != nullptr, f.zielAnpasser);
    EXPECT_EQ(Faehigkeit<BestandsZielSender>(a) != nullptr, f.zielSender);
    EXPECT_EQ(Faehigkeit<Hinweisgeber>(a) != nullptr, f.hinweis);
    EXPECT_EQ(Faehigkeit<Zurueckhalter>(a) != nullptr, f.zurueck);
  }
}

}  // namespace
}  // namespace kh::shop::faehigkeitentest

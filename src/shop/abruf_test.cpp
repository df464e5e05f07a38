/*
 * Checks the pull's building blocks without a database or a real shop: connections and orders are
 * filled in by hand, and a fake adapter stands in for the shop's client. The filter tests fix the
 * clock, because one start time is counted back from now. The pull tests hand the fake to the code
 * under test, then compare what it returned with what the fake was asked.
 */
#include "shop/abruf.h"

#include <gtest/gtest.h>

#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {
namespace {

TEST(ShopAbruf, FiltersAndTheirDescription) {
  uhr::FesteZeit zeit("2026-06-15 10:00:00");
  Connection c;
  c.Platform = "woocommerce";
  auto [f, text] = AbrufFilter(c, std::nullopt);
  EXPECT_EQ(f.SinceNumber, "");
  EXPECT_EQ(f.ChangedSince, "");
  EXPECT_EQ(text, "alle Bestellungen (erster Abruf)");

  c.LastOrderNumber = "1005";
  // The last pull's time is taken back 48 hours, so 10 May 08:00 becomes 8 May 08:00.
  c.LastOrderSyncAt = "2026-05-10 08:00:00";
  std::tie(f, text) = AbrufFilter(c, std::nullopt);
  EXPECT_EQ(f.SinceNumber, "1005");
  EXPECT_EQ(f.ChangedSince, "2026-05-08 08:00:00");
  EXPECT_EQ(text, "seit der letzten Synchronisation (nach Bestellnummer 1005)");
  // With a number but no time, the start is counted from the clock: 15 June less 30 days is 16
  // May. The fixed 10:00 comes out as 12:00, so the expected text depends on the local time zone.
  c.LastOrderSyncAt.reset();
  std::tie(f, text) = AbrufFilter(c, std::nullopt);
  EXPECT_EQ(f.ChangedSince, "2026-05-16 12:00:00");  // 30 days before now, local time

  c.OrderStatusFilter = "processing";
  // A number or a date switches to the filter branch, so the stored 1005 and its time stay out of
  // the filters. The empty part between the commas is dropped.
  AbrufVorgabe v{" 200 ", "2026-01-01", "2026-01-31", "paid,, shipped", true};
  std::tie(f, text) = AbrufFilter(c, v);
  EXPECT_EQ(f.FromNumber, "200");
  EXPECT_EQ(f.DateFrom, "2026-01-01");
  EXPECT_EQ(f.DateTo, "2026-01-31");
  EXPECT_EQ(f.AllowedStatuses, (std::vector<std::string>{"paid", "shipped"}));
  EXPECT_EQ(f.SinceNumber, "");
  EXPECT_EQ(f.ChangedSince, "");
  EXPECT_EQ(text, "Filter: ab Bestellnummer 200, Zeitraum 01.01.2026 bis 31.01.2026; Status: paid, shipped");
  // An empty status field lifts the connection's filter; a form without it keeps it.
  v = {"", "", "2026-02-01", "", true};
  std::tie(f, text) = AbrufFilter(c, v);
  EXPECT_TRUE(f.AllowedStatuses.empty());
  EXPECT_EQ(text, "Filter: bis 01.02.2026");
  v.HasOrderStatusFilter = false;
  std::tie(f, text) = AbrufFilter(c, v);
  EXPECT_EQ(f.AllowedStatuses, (std::vector<std::string>{"processing"}));

  // Only the connection's own pull goes on from its place (and moves it):
  // not one by dates or number, nor one by hand with other statuses, which
  // would pass over changes of orders those leave out.
  c.OrderPullFortsetzung = "stelle";
  // The lists are compared after trimming, so " processing " counts as the connection's own
  // filter. An empty field that was sent gives an empty list, which differs from it. The last two
  // cases fail on the date and the number alone.
  const struct {
    std::optional<AbrufVorgabe> vorgabe;
    bool fortsetzen;
  } faelle[] = {{std::nullopt, true},
                {AbrufVorgabe{"", "", "", " processing ", true}, true},
                {AbrufVorgabe{"", "", "", "", false}, true},
                {AbrufVorgabe{"", "", "", "", true}, false},
                {AbrufVorgabe{"", "", "", "processing,shipped", true}, false},
                {AbrufVorgabe{"", "2026-02-01", "", "", false}, false},
                {AbrufVorgabe{"17", "", "", "", false}, false}};
  for (const auto& fall : faelle) {
    std::tie(f, text) = AbrufFilter(c, fall.vorgabe);
    EXPECT_EQ(f.Fortsetzen, fall.fortsetzen) << text;
    EXPECT_EQ(f.Fortsetzung, fall.fortsetzen ? "stelle" : "") << text;
  }
}

TEST(ShopAbruf, PredecessorAndHighestNumber) {
  // 1000 less one is 999, padded back to four digits. The twenty nines overflow the 64-bit
  // conversion and give the empty text, as 0 does.
  struct {
    const char *nr, *want;
  } faelle[] = {{"1000", "0999"}, {"0042", "0041"}, {"1", "0"}, {"0", ""}, {" A-17 ", "A-17"}, {"", ""},
                {"99999999999999999999", ""}};
  for (const auto& f : faelle) EXPECT_EQ(vorgaengerNummer(f.nr), f.want) << f.nr;
  std::vector<Order> o(3);
  o[0].ExternalNumber = "99", o[1].ExternalNumber = "100", o[2].ExternalNumber = " ";
  EXPECT_EQ(HighestOrderNumber("", o), "100");
  // With letters in them, A9 ranks above A10: the digits are not compared as a number here.
  o[0].ExternalNumber = "A9", o[1].ExternalNumber = "A10";
  EXPECT_EQ(HighestOrderNumber("", o), "A9");
  EXPECT_EQ(deDatum("2026-03-07"), "07.03.2026");
  EXPECT_EQ(deDatum("7.3.2026"), "7.3.2026");
}

// Ignores offset and limit, and keeps the last filters and the count of product pages for the
// tests to read.
struct AbrufShop : Adapter {
  std::vector<Order> bestand;
  std::vector<Product> seite;
  OrderFilters gefragt;
  int seiten = 0;
  std::vector<OrderStatus> ListOrderStatuses() override { return {}; }
  std::vector<Order> PullOrders(const OrderFilters& f, int64_t) override {
    gefragt = f;
    return bestand;
  }
  std::vector<Product> PullProducts(int64_t, int64_t) override {
    ++seiten;
    return seite;
  }
  PushResult PushProduct(const ProductPush&) override { return {}; }
  PushResult PushStock(const std::string&, double) override { return {}; }
  ConnectionTestResult TestConnection() override { return {true, "", ""}; }
};

TEST(ShopAbruf, PullDropsWhatLiesBelowTheFromNumberAndDuplicates) {
  AbrufShop a;
  for (const char* nr : {"998", "1000", "1001"}) {
    Order o;
    o.ExternalID = std::string("id") + nr;
    o.ExternalNumber = nr;
    a.bestand.push_back(o);
  }
  a.bestand.push_back(a.bestand[1]);
  // Orders without an ID are told apart by their number; keyed by the empty ID, 1003 would be lost
  // as a duplicate of 1002.
  Order ohneId;
  ohneId.ExternalNumber = "1002";
  a.bestand.push_back(ohneId);
  ohneId.ExternalNumber = "1003";
  a.bestand.push_back(ohneId);
  OrderFilters f;
  f.FromNumber = "1000";
  AbrufErgebnis r = PullOrdersGefiltert(a, 100, f);
  EXPECT_EQ(a.gefragt.SinceNumber, "0999");
  std::vector<std::string> nummern;
  for (const auto& o : r.Orders) nummern.push_back(o.ExternalNumber);
  EXPECT_EQ(nummern, (std::vector<std::string>{"1000", "1001", "1002", "1003"}));
}

// The fake repeats its full page, so the second call adds no new ID and ends the loop.
TEST(ShopAbruf, ProductPullEndsWhenAPageBringsNothingNew) {
  AbrufShop a;
  for (int i = 0; i < 50; ++i) {
    Product p;
    p.ExternalID = std::to_string(i);
    a.seite.push_back(p);
  }
  auto [produkte, fehler] = AlleArtikelAbrufen(a);
  EXPECT_EQ(fehler, "");
  EXPECT_EQ(produkte.size(), 50u);
  EXPECT_EQ(a.seiten, 2);
}

// A shop of N articles that pages by its offset.
struct KatalogShop : AbrufShop {
  int64_t artikel = 0;
  std::vector<Product> PullProducts(int64_t ab, int64_t n) override {
    std::vector<Product> out;
    for (int64_t i = ab; i < std::min(artikel, ab + n); ++i) {
      Product p;
      p.ExternalID = std::to_string(i);
      out.push_back(p);
    }
    return out;
  }
};

TEST(ShopAbruf, ProductPullReadsToTheEndOrSaysItStopped) {
  const std::string zuViele =
      "Artikelabruf: mehr als 200000 Artikel im Shop - so viele gleicht das Programm nicht in einem Lauf ab";
  // 50 needs a second, empty page to end. At 200000 the next page is empty and is seen before the
  // limit is checked; at 200001 it still holds one article, which gives the error.
  struct {
    int64_t artikel;
    std::string fehler;
  } faelle[] = {{0, ""}, {49, ""}, {50, ""}, {20001, ""}, {200000, ""}, {200001, zuViele}, {250000, zuViele}};
  for (const auto& f : faelle) {
    KatalogShop a;
    a.artikel = f.artikel;
    auto [produkte, fehler] = AlleArtikelAbrufen(a);
    EXPECT_EQ(fehler, f.fehler) << f.artikel;
    if (f.fehler.empty()) EXPECT_EQ(static_cast<int64_t>(produkte.size()), f.artikel);
  }
}

}  // namespace
}  // namespace kh::shop

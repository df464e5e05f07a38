// The look-back of the regular order pull on the four platforms that keep a
// place of their own (Shopware, WooCommerce, Amazon, eBay), against the
// fakes of tests/fakes with a history of 1,000 or 10,000 orders all
// changed in one moment (the shops: in one second; the marketplaces: in
// five), the program's clock set. Only the clients' public calls are used,
// so that the same source measures an earlier version of them beside this
// one.
//   BM_Leerlauf: an hour after the moment, the place at its end, nothing
//     changed since, the look-back caught up as far as the version keeps
//     one: the requests of one pull (counter "anfragen") and its time.
//   BM_NachMassenaenderung: the place right before the moment; four minutes
//     after it the pulls, one after the other with the place each leaves,
//     until two pulls in a row read nothing, then the same 22 minutes after it,
//     when the margin has passed the moment (at most 120 pulls each; a
//     version whose look-back reads the same margin on every pull never
//     ends): their number ("abrufe"), their requests and time in all, and
//     the orders of the moment read again ("nachgelesen", each counted
//     once; all n when the look-back reads the moment to its end).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/ebay.h"
#include "shop/marktplatz.h"
#include "shop/marktplatz_testfake.h"
#include "shop/shopware.h"
#include "shop/testfake.h"
#include "shop/werte.h"
#include "shop/woocommerce.h"
#include "shop_bestellungen.h"

using namespace kh;
using namespace kh::shop;
namespace json = boost::json;

namespace {

const uhr::Zeitpunkt kMoment = *lokalLesen("2026-08-03 10:00:00");

std::string utc(uhr::Zeitpunkt t) { return marktplatzUTC(t); }
std::string utcMs(uhr::Zeitpunkt t) {
  std::string u = marktplatzUTC(t);
  return u.substr(0, u.size() - 1) + ".000+00:00";
}
std::string lokal(uhr::Zeitpunkt t) { return uhr::zeitText(t, "%Y-%m-%dT%H:%M:%S"); }

json::object swBestellung(int64_t i, uhr::Zeitpunkt geaendert) {
  json::object o = bench::shopwareBestellung(i, utcMs(kMoment - std::chrono::hours(24)));
  o["autoIncrement"] = i;
  o["createdAt"] = o["orderDateTime"];
  o["updatedAt"] = utcMs(geaendert);
  o["stateMachineState"] = json::object{{"technicalName", "in_progress"}};
  return o;
}

json::object wooBestellung(int64_t i, uhr::Zeitpunkt geaendert) {
  json::object o = bench::wooBestellung(i, lokal(kMoment - std::chrono::hours(24)), lokal(geaendert));
  const std::string gmt = marktplatzUTC(geaendert);
  o["date_modified_gmt"] = gmt.substr(0, gmt.size() - 1);
  return o;
}

json::object amazonBestellung(int64_t i, uhr::Zeitpunkt geaendert) {
  const std::string id = "302-" + std::to_string(1000000 + i);
  json::object item{{"orderItemId", id + "-1"},
                    {"quantityOrdered", 1},
                    {"product", json::object{{"sellerSku", "TASSE"}, {"title", "Tasse"}}},
                    {"proceeds", json::object{{"proceedsTotal", json::object{{"amount", "11.90"}}},
                                              {"breakdowns", json::array{json::object{{"type", "ITEM"}, {"subtotal", json::object{{"amount", "11.90"}}}}}}}}};
  return {{"orderId", id},
          {"createdTime", utc(kMoment - std::chrono::hours(24))},
          {"lastUpdatedTime", utc(geaendert)},
          {"fulfillment", json::object{{"fulfillmentStatus", "SHIPPED"}, {"fulfilledBy", "MERCHANT"}}},
          {"proceeds", json::object{{"grandTotal", json::object{{"amount", "11.90"}, {"currencyCode", "EUR"}}}}},
          {"buyer", json::object{{"buyerName", "Eva Markt"}}},
          {"orderItems", json::array{item}}};
}

json::object ebayBestellung(int64_t i, uhr::Zeitpunkt geaendert) {
  std::string c = marktplatzUTC(kMoment - std::chrono::hours(24)), g = marktplatzUTC(geaendert);
  c.insert(c.size() - 1, ".000");
  g.insert(g.size() - 1, ".000");
  return {{"orderId", "27-" + std::to_string(100000 + i)},
          {"creationDate", c},
          {"lastModifiedDate", g},
          {"orderFulfillmentStatus", "FULFILLED"},
          {"pricingSummary", json::object{{"total", json::object{{"value", "11.90"}, {"currency", "EUR"}}}}},
          {"buyer", json::object{{"username", "k" + std::to_string(i)}}},
          {"lineItems", json::array{json::object{{"lineItemId", "li" + std::to_string(i)}, {"quantity", 1},
                                                 {"title", "Tasse"},
                                                 {"total", json::object{{"value", "11.90"}, {"currency", "EUR"}}}}}}};
}

// One platform's stand-in with n orders changed at the moment, and its client.
struct Stand {
  std::string plattform;
  int64_t n = 0;
  std::unique_ptr<test::FakeShop> shop;
  std::unique_ptr<test::FakeMarktplatz> markt;

  uhr::Zeitpunkt geaendert(int64_t i) const {
    const bool marktplatz = plattform == "amazon" || plattform == "ebay";
    return marktplatz ? kMoment + std::chrono::seconds(i % 5) : kMoment;
  }
  Stand(const std::string& p, int64_t anzahl) : plattform(p), n(anzahl) {
    json::array orders;
    for (int64_t i = 1; i <= n; ++i) {
      const auto t = geaendert(i);
      orders.push_back(p == "shopware"      ? swBestellung(i, t)
                       : p == "woocommerce" ? wooBestellung(i, t)
                       : p == "amazon"      ? amazonBestellung(i, t)
                                            : ebayBestellung(i, t));
    }
    if (p == "shopware")
      shop = std::make_unique<test::FakeShop>(
          "fake_shopware.py", json::object{{"client_id", "k"}, {"client_secret", "s"}, {"expires_in", 3600},
                                           {"entities", json::object{{"order", std::move(orders)}}}});
    else if (p == "woocommerce")
      shop = std::make_unique<test::FakeShop>("fake_woo.py",
                                              json::object{{"key", "k"}, {"secret", "s"}, {"orders", std::move(orders)}});
    else {
      json::object s = p == "amazon" ? json::object{{"client_id", "amzn1.app"}, {"client_secret", "geheim-1"},
                                                    {"refresh_token", "Atzr|r1"}}
                                     : json::object{{"client_id", "App-1"}, {"client_secret", "Cert-1"},
                                                    {"refresh_token", "v^1.1#r"}};
      s["windows"] = true;
      s["sort"] = "asc";
      s["orders"] = std::move(orders);
      markt = std::make_unique<test::FakeMarktplatz>(p == "amazon" ? "fake_amazon.py" : "fake_ebay.py", s);
    }
  }
  std::unique_ptr<Adapter> client() const {
    Credentials c;
    c.InnenErlaubt = true;  // the fakes listen on loopback
    if (shop) {
      c.BaseURL = shop->url();
      c.ConsumerKey = "k";
      c.ConsumerSecret = "s";
      return plattform == "shopware" ? NewShopwareAdapter(30, c) : NewWooCommerceAdapter(30, c);
    }
    // The installation's marketplace addresses, which every fake sets to
    // its own when it starts, point to this one.
    MarktplatzEndpunkte e = marktplatzEndpunkte();
    e.AmazonAnmeldung = markt->url("/auth/o2/token");
    e.AmazonAPI = e.EbayAPI = markt->url();
    e.EbayAnmeldung.clear();
    MarktplatzEndpunkteSetzen(e);
    c.BaseURL = markt->url();
    c.ConsumerKey = plattform == "amazon" ? "amzn1.app" : "App-1";
    c.ConsumerSecret = plattform == "amazon" ? "geheim-1" : "Cert-1";
    c.APIToken = plattform == "amazon" ? "Atzr|r1" : "v^1.1#r";
    return plattform == "amazon" ? NewAmazonAdapter(30, c) : NewEbayAdapter(30, c);
  }
  size_t anfragen() const {
    if (plattform == "shopware") return shop->anfragen("/api/search/order").size();
    if (plattform == "woocommerce") return shop->anfragen("/wp-json/wc/v3/orders").size();
    return markt->anfragen(plattform == "amazon" ? "/orders/2026-01-01/orders" : "/sell/fulfillment/v1/order").size();
  }
  // The regular pull's filters: the mark the newest order, the last pull
  // two hours ago, the place as given.
  OrderFilters filter(const std::string& fortsetzung) const {
    OrderFilters f;
    f.SinceNumber = plattform == "amazon" || plattform == "ebay" ? "" : std::to_string(n);
    f.ChangedSince = uhr::zeitText(kMoment - std::chrono::hours(1), "%Y-%m-%d %H:%M:%S");
    f.Fortsetzen = true;
    f.Fortsetzung = fortsetzung;
    return f;
  }
  // The place at the end of the moment (ende) or right before it, with the
  // look-back caught up to it: as this version keeps it, read by an
  // earlier one as far as it knows its fields.
  std::string platz(bool ende) const {
    const auto vor = kMoment - std::chrono::seconds(1);
    if (plattform == "shopware") {
      json::object o{{"geaendert", utcMs(ende ? kMoment : vor)}, {"lauf", ende ? n : 0}};
      o["nachlese"] = json::object{{"zeit", utcMs(ende ? kMoment : vor)}, {"lauf", -2}};
      o["nachlese_neu"] = json::object{{"zeit", utcMs(uhr::jetzt() - std::chrono::minutes(15))}, {"lauf", -2}};
      return json::serialize(o);
    }
    if (plattform == "woocommerce") {
      json::object g{{"zeit", lokal(ende ? kMoment : vor)}, {"anzahl", ende ? n : 0}, {"id", ende ? n : 0},
                     {"voll", !ende}};
      json::object o{{"neu", json::object{{"marke", n}, {"vor", n}}}, {"geaendert", g}};
      o["nachlese"] = json::object{{"zeit", lokal(ende ? kMoment : vor)}, {"anzahl", 0}, {"id", 0}, {"voll", true}};
      return json::serialize(o);
    }
    // The marketplaces' place moves with the clock: at the end of the
    // moment (or right before it), the look-back there too.
    const auto ab = ende ? kMoment + std::chrono::seconds(5) : vor;
    return utc(ab) + "|#" + utc(ab) + "|";
  }
};

Stand& stand(const std::string& p, int64_t n) {
  static std::map<std::pair<std::string, int64_t>, std::unique_ptr<Stand>> staende;
  auto& s = staende[{p, n}];
  if (!s) s = std::make_unique<Stand>(p, n);
  return *s;
}

const char* const kPlattformen[] = {"shopware", "woocommerce", "amazon", "ebay"};

void BM_Leerlauf(benchmark::State& st) {
  const Stand& s = stand(kPlattformen[st.range(0)], st.range(1));
  uhr::FesteZeit uhrzeit(kMoment + std::chrono::hours(1));
  st.SetLabel(s.plattform);
  const OrderFilters f = s.filter(s.platz(true));
  const size_t vorher = s.anfragen();
  size_t gelesen = 0;
  for (auto _ : st) gelesen += s.client()->PullOrders(f, 100).size();
  st.counters["anfragen"] = double(s.anfragen() - vorher) / double(st.iterations());
  st.counters["gelesen"] = double(gelesen) / double(st.iterations());
}

void BM_NachMassenaenderung(benchmark::State& st) {
  const Stand& s = stand(kPlattformen[st.range(0)], st.range(1));
  st.SetLabel(s.plattform);
  int64_t abrufe = 0;
  size_t anfragen = 0;
  std::set<std::string> nachgelesen;
  for (auto _ : st) {
    const size_t vorher = s.anfragen();
    std::string platz = s.platz(false);
    nachgelesen.clear();
    abrufe = 0;
    for (const auto nach : {std::chrono::minutes(4), std::chrono::minutes(22)}) {
      uhr::FesteZeit uhrzeit(kMoment + nach);
      // Until two pulls in a row read nothing (a marketplace that narrows a
      // part of many orders of one second may read nothing once).
      for (int i = 0, leer = 0; i < 120 && leer < 2; ++i) {
        ++abrufe;
        std::unique_ptr<Adapter> a = s.client();
        const auto orders = a->PullOrders(s.filter(platz), 100);
        if (nach > std::chrono::minutes(4))
          for (const auto& o : orders)
            if (o.Rueckblick) nachgelesen.insert(o.ExternalID);
        platz = Faehigkeit<Fortsetzer>(*a)->Fortsetzung().value_or(platz);
        leer = orders.empty() ? leer + 1 : 0;
      }
    }
    anfragen = s.anfragen() - vorher;
  }
  st.counters["abrufe"] = double(abrufe);
  st.counters["anfragen"] = double(anfragen);
  st.counters["nachgelesen"] = double(nachgelesen.size());
}

void argumente(benchmark::internal::Benchmark* b) {
  for (int64_t p = 0; p < 4; ++p)
    for (int64_t n : {1000, 10000}) b->Args({p, n});
}

}  // namespace

BENCHMARK(BM_Leerlauf)->Apply(argumente)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NachMassenaenderung)->Apply(argumente)->Unit(benchmark::kMillisecond)->Iterations(1);

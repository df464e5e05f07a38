// A regular WooCommerce order pull with nothing new, against the fake shop
// of tests/fakes/shops holding a history of 1,000 or 10,000 orders: the
// requests one pull sends (counter "anfragen") and its time. Goal: both
// flat in the size of the history (the pull goes down from the newest
// order to the mark, and the changed-since pass finds nothing changed).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <string>

#include "shop/connection.h"
#include "shop/testfake.h"
#include "shop/woocommerce.h"

using namespace kh;
using namespace kh::shop;
namespace json = boost::json;

namespace {

json::object bestellung(int64_t i) {
  return {{"id", i},
          {"number", std::to_string(i)},
          {"status", "completed"},
          {"date_created", "2026-03-01T10:00:00"},
          {"date_modified", "2026-03-02T10:00:00"},
          {"total", "23.80"},
          {"billing", json::object{{"first_name", "Eva"}, {"last_name", "Muster"}, {"address_1", "Hauptstraße 5a"},
                                   {"postcode", "50667"}, {"city", "Köln"}, {"email", "eva@example.org"}}},
          {"tax_lines", json::array{json::object{{"rate_id", 1}, {"rate_percent", 19}}}},
          {"line_items", json::array{json::object{{"id", i * 10}, {"sku", "A-12"}, {"name", "Tasse"}, {"quantity", 2},
                                                  {"total", "20.00"}, {"total_tax", "3.80"},
                                                  {"taxes", json::array{json::object{{"id", 1}, {"total", "3.80"}}}}}}}};
}

test::FakeShop* shop(int64_t n) {
  static std::map<int64_t, std::unique_ptr<test::FakeShop>> shops;
  auto& f = shops[n];
  if (!f) {
    json::array orders;
    for (int64_t i = 1; i <= n; ++i) orders.push_back(bestellung(i));
    f = std::make_unique<test::FakeShop>("fake_woo.py",
                                         json::object{{"key", "ck"}, {"secret", "cs"}, {"orders", std::move(orders)}});
  }
  return f.get();
}

void BM_WooRegelabrufNichtsNeu(benchmark::State& st) {
  const int64_t n = st.range(0);
  test::FakeShop* f = shop(n);
  Credentials c;
  c.BaseURL = f->url();
  c.InnenErlaubt = true;  // the fake listens on loopback
  c.ConsumerKey = "ck";
  c.ConsumerSecret = "cs";
  // The mark is the newest order; the last pull two days ago.
  OrderFilters fl;
  fl.SinceNumber = std::to_string(n);
  fl.ChangedSince = "2026-06-29 10:00:00";
  const size_t vorher = f->anfragen().size();
  for (auto _ : st) {
    WooCommerceAdapter w(30, c);
    auto o = w.PullOrders(fl, 100);
    if (!o.empty()) st.SkipWithError("orders pulled though nothing is new");
  }
  st.counters["anfragen"] = double(f->anfragen().size() - vorher) / double(st.iterations());
}

}  // namespace

BENCHMARK(BM_WooRegelabrufNichtsNeu)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

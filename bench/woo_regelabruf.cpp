// A regular WooCommerce order pull with nothing new, against the fake shop
// of tests/fakes/shops holding a history of 1,000 or 10,000 orders: the
// requests one pull sends (counter "anfragen") and its time. Goal: both
// flat in the size of the history (the pull goes down from the newest
// order to the mark, and the changed-since pass finds nothing changed).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "shop/connection.h"
#include "shop_bestellungen.h"
#include "shop/testfake.h"
#include "shop/woocommerce.h"

using namespace kh;
using namespace kh::shop;
namespace json = boost::json;

namespace {

// The orders' changes one a minute, the newest order's last: the look-back
// behind a place at the newest change reads the last quarter of an hour.
std::string geaendert(int64_t i, int64_t n) {
  const std::time_t t = 1772445600 - (n - i) * 60;  // back from 2026-03-02 10:00:00
  std::tm u{};
  gmtime_r(&t, &u);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &u);
  return buf;
}

json::object bestellung(int64_t i, int64_t n) {
  return bench::wooBestellung(i, "2026-03-01T10:00:00", geaendert(i, n));
}

test::FakeShop* shop(int64_t n) {
  static std::map<int64_t, std::unique_ptr<test::FakeShop>> shops;
  auto& f = shops[n];
  if (!f) {
    json::array orders;
    for (int64_t i = 1; i <= n; ++i) orders.push_back(bestellung(i, n));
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

// The same pull as the connection's own, with the place the last pull
// stored at the newest change: it reads again what changed in the quarter
// of an hour before (15 orders), whatever the history.
void BM_WooRegelabrufMitStelle(benchmark::State& st) {
  const int64_t n = st.range(0);
  test::FakeShop* f = shop(n);
  Credentials c;
  c.BaseURL = f->url();
  c.InnenErlaubt = true;
  c.ConsumerKey = "ck";
  c.ConsumerSecret = "cs";
  OrderFilters fl;
  fl.SinceNumber = std::to_string(n);
  fl.ChangedSince = "2026-06-29 10:00:00";
  fl.Fortsetzen = true;
  WooStand stand;
  stand.Zeit = geaendert(n, n);
  stand.Anzahl = 1;
  stand.LetzteID = n;
  stand.Voll = true;
  fl.Fortsetzung = wooStandText(stand);
  const size_t vorher = f->anfragen().size();
  size_t gelesen = 0;
  for (auto _ : st) {
    WooCommerceAdapter w(30, c);
    gelesen += w.PullOrders(fl, 100).size();
  }
  st.counters["anfragen"] = double(f->anfragen().size() - vorher) / double(st.iterations());
  st.counters["nachgelesen"] = double(gelesen) / double(st.iterations());
}

}  // namespace

BENCHMARK(BM_WooRegelabrufNichtsNeu)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WooRegelabrufMitStelle)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

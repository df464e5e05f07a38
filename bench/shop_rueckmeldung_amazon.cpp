// The Amazon order pull, 50 pages of 100 orders from the fake of
// tests/fakes/marktplatz over HTTPS, normalised into orders: ten pulls of
// the pull's largest limit (500, five pages each). Beside it its anchor:
// the curl tool fetching exactly the same 50 pages with the same access
// token over one kept connection. Goal: half the anchor's rate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/marktplatz_testfake.h"

using namespace kh;
using namespace kh::shop;
namespace json = boost::json;

namespace {

constexpr int64_t kSeiten = 50, kJeSeite = 100, kBestellungen = kSeiten * kJeSeite;

test::FakeMarktplatz* fake() {
  static std::unique_ptr<test::FakeMarktplatz> f = std::make_unique<test::FakeMarktplatz>(
      "fake_amazon.py", json::object{{"client_id", "amzn1.app"},
                                     {"client_secret", "geheim-1"},
                                     {"refresh_token", "Atzr|r1"},
                                     {"expires_in", 3600},
                                     {"generate", json::object{{"n", kBestellungen}, {"items", 2}}}});
  return f.get();
}

Credentials zugang() {
  Credentials c;
  c.BaseURL = fake()->url();
  c.InnenErlaubt = true;  // the fake listens on loopback
  c.ConsumerKey = "amzn1.app";
  c.ConsumerSecret = "geheim-1";
  c.APIToken = "Atzr|r1";
  return c;
}

void BM_AmazonBestellabruf(benchmark::State& st) {
  // One client for the run, as BuildAdapter gives one per run: it signs in
  // once and keeps its token, as curl keeps the one it is given.
  AmazonAdapter a(30, zugang());
  for (auto _ : st) {
    OrderFilters f;
    f.DateFrom = "2026-03-01";
    auto o = a.PullOrders(f, 500);
    int64_t n = static_cast<int64_t>(o.size());
    for (int k = 1; k < kSeiten * kJeSeite / 500; ++k) n += static_cast<int64_t>(a.PullOrders(f, 500).size());
    if (n != kBestellungen) st.SkipWithError("orders missing");
  }
  st.SetItemsProcessed(st.iterations() * kBestellungen);
}

void BM_AmazonBestellabrufCurl(benchmark::State& st) {
  AmazonAdapter a(30, zugang());
  const std::string token = a.accessToken();
  const std::string datei = "/tmp/kh_bench_amazon_" + std::to_string(::getpid()) + ".curl";
  {
    std::ofstream out(datei);
    out << "cacert = \"" << test::marktplatzCA() << "/ca.pem\"\n";
    out << "header = \"x-amz-access-token: " << token << "\"\n";
    for (int64_t seite = 0; seite < kSeiten; ++seite) {
      const int64_t p = seite % (500 / kJeSeite);
      std::string url = fake()->url("/orders/2026-01-01/orders?createdAfter=2026-03-01T00%3A00%3A00Z&includedData=") +
                        "BUYER%2CRECIPIENT%2CPROCEEDS%2CFULFILLMENT%2CPACKAGES%2CTAX&marketplaceIds=A1PA6795UKMFR9"
                        "&maxResultsPerPage=100";
      if (p > 0) url += "&paginationToken=" + std::to_string(p * kJeSeite);
      out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
  }
  for (auto _ : st)
    if (std::system(("curl -s -K " + datei).c_str()) != 0) st.SkipWithError("curl failed");
  std::remove(datei.c_str());
  st.SetItemsProcessed(st.iterations() * kBestellungen);
}

}  // namespace

BENCHMARK(BM_AmazonBestellabruf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AmazonBestellabrufCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

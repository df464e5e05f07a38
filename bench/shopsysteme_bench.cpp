// Order and catalogue pulls of the shop-system clients against the fake
// shops of tests/fakes/shops (over HTTPS with the test CA), each beside its
// anchor: the curl tool fetching exactly the same pages (same addresses, one
// connection kept over the pages, as the clients keep theirs). Goal: half the anchor's rate. The peak
// memory of the process is reported as the counter "maxrss_mb".
// KH_BENCH_TEILER divides the orders and products.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "shop/connection.h"
#include "shop_bestellungen.h"
#include "shop/gambio.h"
#include "shop/magento.h"
#include "shop/marktplatz.h"
#include "shop/shopware.h"
#include "shop/testfake.h"
#include "shop/shophttp.h"
#include "shop/woocommerce.h"

using namespace kh;
using namespace kh::shop;
namespace json = boost::json;

namespace {

// Read once at start-up. An unset variable, plain text, zero or a negative number gives 1, so the
// divisions below cannot divide by zero: atoi yields 0 for "abc", which fails the test.
const int64_t kTeiler = [] {
  const char* t = std::getenv("KH_BENCH_TEILER");
  return t && std::atoi(t) > 0 ? int64_t(std::atoi(t)) : int64_t(1);
}();
// Integer division, rounding down: a divisor of 10 gives 2000 orders and 500 products, a divisor
// of 3 gives 6666 and 1666. The fakes, the curl address lists and the checks on what was pulled
// count from these two values, so they must stay shared.
const int64_t kBestellungen = 20000 / kTeiler;
const int64_t kArtikel = 5000 / kTeiler;

json::object wooBestellung(int64_t i) {
  return {{"id", i},
          {"number", std::to_string(i)},
          {"status", "processing"},
          {"date_created", "2026-03-01T10:00:00"},
          {"total", "23.80"},
          {"billing", json::object{{"first_name", "Eva"}, {"last_name", "Muster"}, {"address_1", "Hauptstraße 5a"},
                                   {"postcode", "50667"}, {"city", "Köln"}, {"email", "eva@example.org"}}},
          {"tax_lines", json::array{json::object{{"rate_id", 1}, {"rate_percent", 19}}}},
          {"line_items", json::array{json::object{{"id", i * 10}, {"product_id", 12}, {"sku", "A-12"}, {"name", "Tasse"},
                                                  {"quantity", 2}, {"total", "20.00"}, {"total_tax", "3.80"},
                                                  {"taxes", json::array{json::object{{"id", 1}, {"total", "3.80"}}}}}}},
          {"shipping_lines", json::array{json::object{{"id", i * 10 + 1}, {"method_title", "DHL"}, {"total", "0"},
                                                      {"total_tax", "0"}}}}};
}

// Unlike the WooCommerce order, ids are texts here and amounts are numbers: 2 pieces at 11.9 gross
// make the 23.8 of the line and of the order. The ids run from 1 without gaps, which the curl list
// for this shop relies on.
json::object gambioBestellung(int64_t i) {
  return {{"external_id", std::to_string(i)},
          {"external_number", std::to_string(i)},
          {"order_date", "2026-03-01 10:00:00"},
          {"status", "1"},
          {"currency", "EUR"},
          {"total_gross", 23.8},
          {"customer", json::object{{"first_name", "Eva"}, {"last_name", "Muster"}, {"email", "eva@example.org"},
                                    {"addresses", json::object{{"billing", json::object{{"street", "Hauptstraße"}, {"house_number", "5a"},
                                                                                         {"zip_code", "50667"}, {"city", "Köln"}, {"country", "DE"}}}}}}},
          {"items", json::array{json::object{{"external_id", std::to_string(i * 10)}, {"sku", "A-12"}, {"name", "Tasse"},
                                             {"qty", 2}, {"unit_price_gross", 11.9}, {"tax_rate", 19}, {"line_gross", 23.8}}}}};
}

// Built on the first call and kept until the process ends, so the order and the catalogue
// benchmarks share one fake. The pointer stays owned here; callers must not delete it. The
// benchmarks call this before their timed loop, which keeps the building out of the measurement.
test::FakeShop* wooShop() {
  static std::unique_ptr<test::FakeShop> f = [] {
    json::array orders, produkte;
    for (int64_t i = 1; i <= kBestellungen; ++i) orders.push_back(wooBestellung(i));
    for (int64_t i = 1; i <= kArtikel; ++i) {
      json::array v;
      // Three variants per product, with ids ten apart from product to product: product 1 has 10
      // to 12, product 2 has 20 to 22.
      for (int k = 0; k < 3; ++k)
        v.push_back(json::object{{"id", i * 10 + k}, {"sku", "A-" + std::to_string(i) + "-" + std::to_string(k)},
                                 {"price", "11.90"}, {"stock_quantity", 3},
                                 {"attributes", json::array{json::object{{"name", "Farbe"}, {"option", std::to_string(k)}}}}});
      produkte.push_back(json::object{{"id", i}, {"sku", "A-" + std::to_string(i)}, {"name", "Tasse"}, {"type", "variable"},
                                      {"price", "11.90"}, {"status", "publish"}, {"_variations", std::move(v)}});
    }
    return std::make_unique<test::FakeShop>(
        "fake_woo.py", json::object{{"key", "ck"}, {"secret", "cs"}, {"orders", std::move(orders)},
                                    {"products", std::move(produkte)}, {"prices_include_tax", "yes"}});
  }();
  return f.get();
}

test::FakeShop* gambioShop() {
  static std::unique_ptr<test::FakeShop> f = [] {
    json::array orders;
    for (int64_t i = 1; i <= kBestellungen; ++i) orders.push_back(gambioBestellung(i));
    return std::make_unique<test::FakeShop>("fake_gambio.py", json::object{{"version", "1.1.8"}, {"orders", std::move(orders)}});
  }();
  return f.get();
}

json::object swBestellung(int64_t i) { return bench::shopwareBestellung(i, "2026-03-01T10:00:00.000+00:00"); }

// The number is padded to nine digits, so order 42 becomes "000000042" and text order equals
// numeric order, which a cursor on increment_id can build on. The curl benchmark must pad its
// cursor in the same way.
json::object mgBestellung(int64_t i) {
  char nr[16];
  std::snprintf(nr, sizeof nr, "%09lld", static_cast<long long>(i));
  return {{"entity_id", i}, {"increment_id", nr}, {"status", "pending"}, {"created_at", "2026-03-01 10:00:00"},
          {"grand_total", 23.8}, {"customer_email", "eva@example.org"}, {"customer_firstname", "Eva"},
          {"billing_address", json::object{{"street", json::array{"Hauptstraße 5a"}}, {"postcode", "50667"}, {"city", "Köln"}}},
          {"items", json::array{json::object{{"item_id", i * 10}, {"sku", "A-12"}, {"name", "Tasse"}, {"qty_ordered", 2},
                                             {"price", 10}, {"row_total", 20}, {"row_total_incl_tax", 23.8},
                                             {"tax_amount", 3.8}, {"tax_percent", 19}}}}};
}

// The client id and secret given here must match those in both Shopware benchmarks, as the fake
// signs them in with these.
test::FakeShop* swShop() {
  static std::unique_ptr<test::FakeShop> f = [] {
    json::array orders;
    for (int64_t i = 1; i <= kBestellungen; ++i) orders.push_back(swBestellung(i));
    return std::make_unique<test::FakeShop>(
        "fake_shopware.py", json::object{{"client_id", "i"}, {"client_secret", "s"}, {"expires_in", 3600},
                                         {"entities", json::object{{"order", std::move(orders)}}}});
  }();
  return f.get();
}

test::FakeShop* mgShop() {
  static std::unique_ptr<test::FakeShop> f = [] {
    json::array orders;
    for (int64_t i = 1; i <= kBestellungen; ++i) orders.push_back(mgBestellung(i));
    return std::make_unique<test::FakeShop>("fake_magento.py",
                                            json::object{{"integration_token", "t"}, {"orders", std::move(orders)}});
  }();
  return f.get();
}

// The regular pull: pages of 100 behind the order-number cursor.
template <class A>
int64_t cursorAbruf(A& a) {
  // The cursor starts empty, so the first pull has no lower bound. Each further pull continues
  // after the last number seen; this needs ascending orders and a strictly greater comparison in
  // the shop, or orders would be missed or the loop would not end.
  OrderFilters fl;
  int64_t n = 0;
  for (;;) {
    auto o = a.PullOrders(fl, 100);
    n += static_cast<int64_t>(o.size());
    // A batch below 100 is the last one. When the count divides evenly, an empty pull ends the
    // loop: 20000 orders take 200 full pulls and a 201st with none. Testing before the next line
    // also keeps back() off an empty list.
    if (o.size() < 100) return n;
    fl.SinceNumber = o.back().ExternalNumber;
  }
}

// ru_maxrss is in kilobytes on Linux, hence the 1024. It is the peak since the process started and
// does not fall again, so it includes the order lists built for the fakes and whatever earlier
// benchmarks in the same run needed. The curl child processes are not counted.
void speicher(benchmark::State& st) {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  st.counters["maxrss_mb"] = double(r.ru_maxrss) / 1024;
}

// The curl tool trusting the fakes' test CA, as the clients do; a "next"
// in the config file forgets the options before it, so each block of the
// file carries the CA line too.
std::string curlCA() {
  const std::string ca = marktplatzEndpunkte().CAFile;
  return ca.empty() ? std::string() : "cacert = \"" + ca + "\"\n";
}
// The CA on the command line holds up to the first "next" in the file, so the first block needs no
// CA line of its own.
std::string curlBefehl(const std::string& datei) {
  const std::string ca = marktplatzEndpunkte().CAFile;
  return "curl -s" + (ca.empty() ? std::string() : " --cacert '" + ca + "'") + " -K " + datei;
}

// curl over a list of addresses, each written to /dev/null.
void curlSeiten(const std::vector<std::string>& urls) {
  // The process id keeps parallel runs from overwriting each other's list. The file is written on
  // each call, and so within the timed loop of the callers.
  const std::string datei = "/tmp/kh_bench_shop_" + std::to_string(::getpid()) + ".curl";
  {
    // The inner scope closes the stream before curl starts; otherwise the end of the list could
    // still sit in the buffer. The addresses share one curl operation without "next", and each
    // needs its own output line, or its body would go to the terminal.
    std::ofstream out(datei);
    for (const auto& u : urls) out << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string befehl = curlBefehl(datei);
  if (std::system(befehl.c_str()) != 0) std::abort();
  std::remove(datei.c_str());
}

void BM_WooBestellabruf(benchmark::State& st) {
  test::FakeShop* f = wooShop();
  Credentials c;
  c.BaseURL = f->url();
  c.InnenErlaubt = true;  // the fake listens on loopback
  c.ConsumerKey = "ck";
  c.ConsumerSecret = "cs";
  for (auto _ : st) {
    // A new client for each round, so its set-up is part of the measured time.
    WooCommerceAdapter w(30, c);
    OrderFilters fl;
    fl.SinceNumber = "0";
    // The limit is the whole stock, so the paging happens inside this one call. The check after it
    // matters because a pull that stops early would otherwise show up as a very good rate.
    auto o = w.PullOrders(fl, kBestellungen);
    if (static_cast<int64_t>(o.size()) != kBestellungen) st.SkipWithError("orders missing");
  }
  st.SetItemsProcessed(st.iterations() * kBestellungen);
  speicher(st);
}

void BM_WooBestellabrufCurl(benchmark::State& st) {
  test::FakeShop* f = wooShop();
  std::vector<std::string> urls;
  // One page more than the full ones: 20000 orders give 201 pages, the last one empty, while 6666
  // orders give 67, the last one with 66.
  for (int64_t p = 1; p <= kBestellungen / 100 + 1; ++p)
    urls.push_back(f->url("/wp-json/wc/v3/orders?consumer_key=ck&consumer_secret=cs&order=asc&orderby=date&page=" +
                          std::to_string(p) + "&per_page=100"));
  for (auto _ : st) curlSeiten(urls);
  st.SetItemsProcessed(st.iterations() * kBestellungen);
}

void BM_GambioBestellabruf(benchmark::State& st) {
  test::FakeShop* f = gambioShop();
  Credentials c;
  c.BaseURL = f->url("/bridge");
  c.InnenErlaubt = true;  // the fake listens on loopback
  for (auto _ : st) {
    GambioAdapter g(c);
    // The limit 0 has to bring the whole stock here, as the check below compares with the full
    // count.
    auto o = g.PullOrders(OrderFilters{}, 0);
    if (static_cast<int64_t>(o.size()) != kBestellungen) st.SkipWithError("orders missing");
  }
  st.SetItemsProcessed(st.iterations() * kBestellungen);
  speicher(st);
}

void BM_GambioBestellabrufCurl(benchmark::State& st) {
  test::FakeShop* f = gambioShop();
  std::vector<std::string> urls;
  // Since the ids have no gaps, the cursor can be worked out beforehand instead of read from the
  // answers: after_id is left out first, then runs 200, 400 and so on to 19800, which makes 100
  // requests for 20000 orders.
  for (int64_t nach = 0; nach < kBestellungen; nach += 200)
    urls.push_back(f->url("/bridge/api.php?action=orders") + (nach ? "&after_id=" + std::to_string(nach) : "") +
                   "&limit=200&sort=asc");
  for (auto _ : st) curlSeiten(urls);
  st.SetItemsProcessed(st.iterations() * kBestellungen);
}

void BM_ShopwareBestellabruf(benchmark::State& st) {
  test::FakeShop* f = swShop();
  Credentials c;
  c.BaseURL = f->url();
  c.InnenErlaubt = true;  // the fake listens on loopback
  c.ConsumerKey = "i";
  c.ConsumerSecret = "s";
  for (auto _ : st) {
    ShopwareAdapter s(30, c);
    if (cursorAbruf(s) != kBestellungen) st.SkipWithError("orders missing");
  }
  st.SetItemsProcessed(st.iterations() * kBestellungen);
  speicher(st);
}

// curl: one sign-in, then the same searches with their bodies.
void BM_ShopwareBestellabrufCurl(benchmark::State& st) {
  test::FakeShop* f = swShop();
  const std::string datei = "/tmp/kh_bench_sw_" + std::to_string(::getpid()) + ".curl";
  // The file is written anew in each round with a token fetched by the client, so the sign-in
  // counts towards curl's time as well.
  for (auto _ : st) {
    {
      // The values are given by position, so they depend on the order of the fields in
      // Credentials; a field inserted there would shift the client id "i" and the secret "s".
      Credentials c{f->url(), "", "i", "s", "", ""};
      c.InnenErlaubt = true;  // the fake listens on loopback
      ShopwareAdapter s(30, c);
      const std::string token = s.accessToken();
      std::ofstream out(datei);
      for (int64_t nach = 0; nach < kBestellungen; nach += 100) {
        // This c hides the credentials of the same name. The page stays 1 throughout, because the
        // filter on the order number moves the window: "gt" 100 starts at order 101.
        json::object c{{"limit", 100}, {"page", 1},
                       {"sort", json::array{json::object{{"field", "orderNumber"}, {"order", "ASC"}, {"naturalSorting", true}}}}};
        if (nach)
          c["filter"] = json::array{json::object{{"type", "range"}, {"field", "orderNumber"},
                                                 {"parameters", json::object{{"gt", std::to_string(nach)}}}}};
        // Each search has its own body. Without "next", curl would join the data entries with "&"
        // into one body and send that to each address.
        if (nach) out << "next\n" << curlCA();
        // Serialised twice on purpose: the inner call makes the body, the outer one turns that
        // text into a quoted string with escapes, so {"limit":100} becomes "{\"limit\":100}", the
        // quoting curl's config file reads. The data entry also makes the request a POST.
        out << "url = \"" << f->url("/api/search/order") << "\"\nheader = \"Authorization: Bearer " << token
            << "\"\nheader = \"Content-Type: application/json\"\ndata = " << json::serialize(json::value(json::serialize(c)))
            << "\noutput = \"/dev/null\"\n";
      }
    }
    if (std::system(curlBefehl(datei).c_str()) != 0) std::abort();
  }
  std::remove(datei.c_str());
  st.SetItemsProcessed(st.iterations() * kBestellungen);
}

void BM_MagentoBestellabruf(benchmark::State& st) {
  test::FakeShop* f = mgShop();
  Credentials c;
  c.BaseURL = f->url();
  c.InnenErlaubt = true;  // the fake listens on loopback
  c.APIToken = "t";
  for (auto _ : st) {
    MagentoAdapter m(30, c);
    if (cursorAbruf(m) != kBestellungen) st.SkipWithError("orders missing");
  }
  st.SetItemsProcessed(st.iterations() * kBestellungen);
  speicher(st);
}

void BM_MagentoBestellabrufCurl(benchmark::State& st) {
  test::FakeShop* f = mgShop();
  const std::string datei = "/tmp/kh_bench_mg_" + std::to_string(::getpid()) + ".curl";
  {
    // The token is fixed and there is no sign-in, so one file written before the timed loop serves
    // all rounds.
    std::ofstream out(datei);
    for (int64_t nach = 0; nach < kBestellungen; nach += 100) {
      std::vector<MagentoFilter> filter;
      char nr[16];
      std::snprintf(nr, sizeof nr, "%09lld", static_cast<long long>(nach));
      if (nach) filter.push_back({"increment_id", nr, "gt"});
      // Headers add up within one curl operation; without "next" each request would carry the
      // Authorization line of every block.
      if (nach) out << "next\n" << curlCA();
      // The query comes from the same helpers that build search criteria and form encoding for the
      // shop code, so the address needs no second spelling here.
      out << "url = \"" << f->url("/rest/all/V1/orders?" + formKodiert(magentoCriteria(1, 100, filter, "increment_id", "ASC")))
          << "\"\nheader = \"Authorization: Bearer t\"\noutput = \"/dev/null\"\n";
    }
  }
  for (auto _ : st)
    if (std::system(curlBefehl(datei).c_str()) != 0) std::abort();
  std::remove(datei.c_str());
  st.SetItemsProcessed(st.iterations() * kBestellungen);
}

void BM_WooKatalog(benchmark::State& st) {
  test::FakeShop* f = wooShop();
  Credentials c;
  c.BaseURL = f->url();
  c.InnenErlaubt = true;  // the fake listens on loopback
  c.ConsumerKey = "ck";
  c.ConsumerSecret = "cs";
  for (auto _ : st) {
    WooCommerceAdapter w(30, c);
    int64_t n = 0;
    // A page below 50 ends the loop; 5000 products take 100 full pages and an empty one at offset
    // 5000. Products are counted, not their variants.
    for (int64_t off = 0;; off += 50) {
      auto p = w.PullProducts(off, 50);
      n += static_cast<int64_t>(p.size());
      if (p.size() < 50) break;
    }
    if (n != kArtikel) st.SkipWithError("products missing");
  }
  st.SetItemsProcessed(st.iterations() * kArtikel);
  speicher(st);
}

void BM_WooKatalogCurl(benchmark::State& st) {
  test::FakeShop* f = wooShop();
  std::vector<std::string> urls;
  const std::string k = "consumer_key=ck&consumer_secret=cs";
  // The two settings and the tax rates are listed once, ahead of the product pages, not once per
  // page.
  for (const char* s : {"/settings/tax/woocommerce_prices_include_tax", "/settings/products/woocommerce_weight_unit"})
    urls.push_back(f->url(std::string("/wp-json/wc/v3") + s + "?" + k));
  urls.push_back(f->url("/wp-json/wc/v3/taxes?" + k + "&page=1&per_page=100"));
  // The "<=" adds the empty page at offset 5000, for which the inner loop adds nothing.
  for (int64_t off = 0; off <= kArtikel; off += 50) {
    urls.push_back(f->url("/wp-json/wc/v3/products?" + k + "&offset=" + std::to_string(off) +
                          "&order=asc&orderby=id&per_page=50"));
    // Variants take one request per product, and the ids follow from the offset as they run from 1
    // without gaps: offset 50 covers products 51 to 100. With 5000 products the list has 3 + 101 +
    // 5000 = 5104 addresses.
    for (int64_t i = off + 1; i <= std::min(off + 50, kArtikel); ++i)
      urls.push_back(f->url("/wp-json/wc/v3/products/" + std::to_string(i) + "/variations?" + k +
                            "&order=asc&orderby=id&page=1&per_page=100"));
  }
  for (auto _ : st) curlSeiten(urls);
  st.SetItemsProcessed(st.iterations() * kArtikel);
}

}  // namespace

// Real time is needed for the comparison: curl works in a child process, whose CPU time would not
// appear in this one's. The fixed single iteration stops the library from repeating these long
// runs to find a count.
BENCHMARK(BM_WooBestellabruf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WooBestellabrufCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GambioBestellabruf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GambioBestellabrufCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ShopwareBestellabruf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ShopwareBestellabrufCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MagentoBestellabruf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MagentoBestellabrufCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WooKatalog)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WooKatalogCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The WooCommerce client: request layer, connection test, statuses, the
// order pull and the labels of the tracking plug-ins.
#include "shop/woocommerce.h"

#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <set>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "shop/abruf.h"
#include "shop/marktplatz.h"
#include "shop/shophttp.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

std::string ohneWc(std::string s) {
  s = trim(s);
  if (startsWith(s, "wc-")) s.erase(0, 3);
  return s;
}

std::string wooNummer(const json::object& o) {
  auto* n = o.if_contains("number");
  std::string s = n ? stringOf(*n) : "";
  if (s.empty()) {
    auto* i = o.if_contains("id");
    s = i ? stringOf(*i) : "";
  }
  return s;
}

bool nurZiffern(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fetches the next order page on a thread of its own while the caller
// reads the current one: without it the client's reading and the shop's
// answering took turns. Requests still go one after another, each after the
// answer of the one before; the thread's own connection serves every page
// it fetches.
class Vorabruf {
 public:
  Vorabruf() = default;
  Vorabruf(const Vorabruf&) = delete;
  Vorabruf& operator=(const Vorabruf&) = delete;
  ~Vorabruf() {
    if (!t_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      ende_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  void anstossen(std::function<ShopAntwort()> f) {
    {
      std::lock_guard<std::mutex> l(mu_);
      auftrag_ = std::move(f);
      fertig_ = false;
    }
    if (!t_.joinable()) t_ = std::thread([this] { lauf(); });
    cv_.notify_all();
  }
  ShopAntwort abholen() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return fertig_; });
    fertig_ = false;
    if (fehler_) std::rethrow_exception(std::exchange(fehler_, nullptr));
    return std::move(ergebnis_);
  }

 private:
  void lauf() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      cv_.wait(l, [&] { return ende_ || static_cast<bool>(auftrag_); });
      if (ende_) return;
      auto f = std::move(auftrag_);
      auftrag_ = nullptr;
      l.unlock();
      ShopAntwort r;
      std::exception_ptr e;
      try {
        r = f();
      } catch (...) {
        e = std::current_exception();
      }
      l.lock();
      ergebnis_ = std::move(r);
      fehler_ = e;
      fertig_ = true;
      cv_.notify_all();
    }
  }

  std::thread t_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<ShopAntwort()> auftrag_;
  ShopAntwort ergebnis_;
  std::exception_ptr fehler_;
  bool fertig_ = false;
  bool ende_ = false;
};

}  // namespace

WooCommerceAdapter::WooCommerceAdapter(int timeoutSekunden, const Credentials& c) {
  std::string b = trim(c.BaseURL);
  while (!b.empty() && b.back() == '/') b.pop_back();
  static const std::regex ende("/wp-json(/wc/v3)?/?$");
  baseURL_ = std::regex_replace(b, ende, "");
  caFile_ = marktplatzEndpunkte().CAFile;
  innenErlaubt_ = c.InnenErlaubt;
  consumerKey = c.ConsumerKey.empty() ? c.Username : c.ConsumerKey;
  consumerSecret = c.ConsumerSecret.empty() ? c.Password : c.ConsumerSecret;
  timeout_ = timeoutSekunden > 0 ? timeoutSekunden : 30;
}

ShopAntwort WooCommerceAdapter::requestRoute(const std::string& method, const std::string& route,
                                             std::vector<std::pair<std::string, std::string>> query,
                                             const std::string& body) {
  std::erase_if(query, [](const auto& p) { return p.first == "consumer_key" || p.first == "consumer_secret"; });
  query.emplace_back("consumer_key", consumerKey);
  query.emplace_back("consumer_secret", consumerSecret);
  std::stable_sort(query.begin(), query.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ShopAnfrage a;
  a.Method = toUpper(method);
  a.URL = baseURL_ + "/wp-json" + route + "?" + formKodiert(query);
  a.Headers.emplace_back("Accept", "application/json");
  if (!body.empty()) {
    a.Headers.emplace_back("Content-Type", "application/json");
    a.Body = body;
    a.MitBody = true;
    a.MaxAntwort = kAntwortKlein;
  }
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  a.Koepfe = {ShopUhr::kKopf};
  ShopAntwort r = shopSenden(a);
  if (auto d = r.Koepfe.find(ShopUhr::kKopf); d != r.Koepfe.end()) uhr_.antwort(d->second);
  return r;
}

std::string wooErrorText(long, const std::string& body, const std::string& fehler) {
  if (!fehler.empty()) return fehler;
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    if (auto* m = v.as_object().if_contains("message")) {
      std::string s = stringOf(*m);
      if (!s.empty()) return s;
    }
  }
  return ohneFehlermeldung(body, "WooCommerce");
}

std::string wooAnfrageFehler(const std::string& was, const ShopAntwort& a) {
  // Status 0 is no answer at all: said in words, with the client's reason.
  const std::string grund = a.Fehler.empty() ? std::string("ohne Angabe") : a.Fehler;
  if (was.empty())
    return a.Status == 0 ? "Keine Antwort des Shops (" + grund + ")"
                         : "HTTP " + std::to_string(a.Status) + ": " + wooErrorText(a.Status, a.Body, a.Fehler);
  if (a.Status == 0) return was + ": keine Antwort des Shops (" + grund + ")";
  return was + " (HTTP " + std::to_string(a.Status) + "): " + wooErrorText(a.Status, a.Body, a.Fehler);
}

bool wooKeineRoute(long, const std::string& body, const std::string&) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return true;
  auto* c = v.as_object().if_contains("code");
  return c && stringOf(*c) == "rest_no_route";
}

std::string formatWooDate(const std::string& datum, bool tagesende) {
  // WooCommerce compares "after" and "before" with the site's local order
  // dates; a bound marked as UTC moved every order near midnight into the
  // neighbouring day. The bound goes without zone, read as site time.
  const std::string d = trim(datum);
  int y, m, t;
  char rest;
  if (d.size() != 10 || std::sscanf(d.c_str(), "%4d-%2d-%2d%c", &y, &m, &t, &rest) != 3) return datum;
  if (m < 1 || m > 12 || t < 1 || t > 31) return datum;
  return d + (tagesende ? "T23:59:59" : "T00:00:00");
}

std::string wooStatusName(const std::string& slug, const std::string& name) {
  static const std::map<std::string, std::string> namen = {
      {"pending", "Zahlung ausstehend"}, {"on-hold", "In Wartestellung"}, {"processing", "In Bearbeitung"},
      {"completed", "Fertiggestellt"},   {"cancelled", "Storniert"},      {"refunded", "Rückerstattet"},
      {"failed", "Fehlgeschlagen"},      {"checkout-draft", "Entwurf"}};
  if (auto it = namen.find(slug); it != namen.end()) return it->second;
  std::string n = trim(name);
  return n.empty() ? slug : n;
}

bool matchesAllowedStatus(const json::object& o, const std::vector<std::string>& erlaubt) {
  std::vector<std::string> kandidaten;
  for (const char* k : {"status", "status_name"}) {
    auto* v = o.if_contains(k);
    std::string s = toLower(trim(v ? stringOf(*v) : ""));
    if (s.empty()) continue;
    kandidaten.push_back(s);
    kandidaten.push_back(startsWith(s, "wc-") ? s.substr(3) : "wc-" + s);
  }
  for (const auto& e : erlaubt) {
    std::string s = toLower(trim(e));
    if (!s.empty() && std::find(kandidaten.begin(), kandidaten.end(), s) != kandidaten.end()) return true;
  }
  return false;
}

ConnectionTestResult WooCommerceAdapter::TestConnection() {
  ConnectionTestResult r;
  if (baseURL_.empty()) {
    r.Message = "Keine Basis-URL konfiguriert.";
    return r;
  }
  auto a = requestRoute("GET", "/wc/v3/system_status", {});
  if (a.Status == 200) {
    json::value v;
    try {
      decodeResponse(a.Body, v, "WooCommerce-Systemstatus");
    } catch (const Error& e) {
      r.Message = e.what();
      return r;
    }
    std::string version;
    if (v.is_object())
      if (auto* env = v.as_object().if_contains("environment"); env && env->is_object())
        if (auto* ver = env->as_object().if_contains("version")) version = stringOf(*ver);
    if (version.empty()) version = "?";
    r.OK = true;
    r.Message = "Verbindung ok (WooCommerce " + version + ")";
    r.Version = "WC " + version;
    return r;
  }
  if (a.Status == 401 || a.Status == 403) {
    r.Message = "Authentifizierung fehlgeschlagen (HTTP " + std::to_string(a.Status) +
                "). Bitte Consumer Key und Secret prüfen.";
    return r;
  }
  r.Message = (a.Status == 0 ? "Keine Antwort des Shops (" + a.Fehler + ")"
                             : "HTTP " + std::to_string(a.Status) + (a.Fehler.empty() ? "" : " / " + a.Fehler)) +
              " – geprüfte URL: " + baseURL_ + "/wp-json/wc/v3/system_status";
  return r;
}

std::vector<OrderStatus> WooCommerceAdapter::ListOrderStatuses() {
  std::vector<OrderStatus> out;
  auto a = requestRoute("GET", "/wc/v3/reports/orders/totals", {});
  if (a.Status == 200) {
    boost::system::error_code ec;
    json::value v = json::parse(a.Body, ec);
    if (!ec && v.is_array())
      for (const auto& e : v.as_array()) {
        if (!e.is_object()) continue;
        const auto& o = e.as_object();
        auto* s = o.if_contains("slug");
        std::string slug = ohneWc(s ? stringOf(*s) : "");
        if (slug.empty()) continue;
        auto* n = o.if_contains("name");
        auto* t = o.if_contains("total");
        out.push_back({slug, wooStatusName(slug, n ? stringOf(*n) : ""), ganzzahlOf(t)});
      }
  }
  if (!out.empty()) return out;
  for (const char* s : {"pending", "on-hold", "processing", "completed", "cancelled", "refunded", "failed"})
    out.push_back({s, wooStatusName(s, ""), 0});
  a = requestRoute("GET", "/wc/v3/orders", {{"per_page", "100"}, {"orderby", "date"}, {"order", "desc"}});
  if (a.Status != 200)
    throw Error(a.Status == 0 ? wooAnfrageFehler("Bestellstatus nicht geladen", a)
                              : "HTTP " + std::to_string(a.Status) + " beim Laden der Bestellstatus");
  json::value v;
  decodeResponse(a.Body, v, "WooCommerce-Bestellstatus");
  if (!v.is_array()) throw Error("WooCommerce-Bestellstatus: die Antwort ist keine Liste");
  for (const auto& e : v.as_array()) {
    if (!e.is_object()) continue;
    auto* s = e.as_object().if_contains("status");
    std::string slug = ohneWc(s ? stringOf(*s) : "");
    if (slug.empty()) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const OrderStatus& x) { return x.Value == slug; });
    if (it == out.end()) {
      out.push_back({slug, wooStatusName(slug, ""), 0});
      it = out.end() - 1;
    }
    ++it->Count;
  }
  return out;
}

std::vector<Order> WooCommerceAdapter::bestellSeiten(int64_t limit, const OrderFilters& f, int64_t markenID) {
  std::vector<Order> out;
  const int64_t seite = limit <= 0 ? 1 : std::min<int64_t>(limit, 100);
  // The pages go by id, the order in which the shop numbers its orders:
  // the cursor that follows is the highest number taken, so everything the
  // walk has not reached yet lies above it. Paged by date, a later-numbered
  // order dated back (a migrated or back-dated one) on the first page set
  // the cursor above the numbers of every page not yet fetched, and those
  // orders never came.
  std::vector<std::pair<std::string, std::string>> q = {
      {"per_page", std::to_string(seite)}, {"orderby", "id"}, {"order", "asc"}};
  if (!f.DateFrom.empty()) q.emplace_back("after", formatWooDate(f.DateFrom, false));
  if (!f.DateTo.empty()) q.emplace_back("before", formatWooDate(f.DateTo, true));
  const std::string sinceNumber = trim(f.SinceNumber);
  // Without the mark's id the pages are filtered by number, not after the
  // mark's id: the mark then keeps following the numbers.
  const bool regulaer = f.NachDerMarke() && (sinceNumber.empty() || markenID > 0);
  auto seitenAbfrage = [&q](int64_t nr) {
    auto qq = q;
    qq.emplace_back("page", std::to_string(nr));
    return qq;
  };
  out.reserve(static_cast<size_t>(std::min<int64_t>(limit, 1000)));
  Vorabruf vorab;
  bool vorgeholt = false;
  for (int64_t nr = 1;; ++nr) {
    ShopAntwort a = vorgeholt ? vorab.abholen() : requestRoute("GET", "/wc/v3/orders", seitenAbfrage(nr));
    vorgeholt = false;
    // A page the shop did not deliver (no answer in time, too large, refused)
    // is an error, not the end of the orders: otherwise an unreachable shop
    // reads as one without new orders.
    if (a.Status != 200)
      throw BestellungenBisher(wooAnfrageFehler("WooCommerce-Bestellabruf", a), std::move(out));
    // One block of memory per page, freed at once: the orders keep copies.
    json::monotonic_resource speicher(a.Body.size() * 2 + 4096);
    json::array arr(&speicher);
    try {
      decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
    } catch (const std::exception& e) {
      throw BestellungenBisher(e.what(), std::move(out), std::current_exception());
    }
    if (arr.empty()) return out;
    a.Body = std::string();
    // The next page is asked for only when the walk would ask for it anyway:
    // this one is full and cannot reach the limit even if every order of it
    // is taken.
    const bool voll = static_cast<int64_t>(arr.size()) >= seite;
    if (voll && static_cast<int64_t>(out.size() + arr.size()) < limit) {
      vorab.anstossen([this, qq = seitenAbfrage(nr + 1)] { return requestRoute("GET", "/wc/v3/orders", qq); });
      vorgeholt = true;
    }
    for (const auto& e : arr) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      if (markenID > 0) {
        auto* id = o.if_contains("id");
        if (!id || laufendeID(stringOf(*id)) <= markenID) continue;
      } else if (!sinceNumber.empty() && compareExternalNumber(wooNummer(o), sinceNumber) <= 0) {
        continue;
      }
      if (!f.AllowedStatuses.empty() && !matchesAllowedStatus(o, f.AllowedStatuses)) continue;
      out.push_back(normalizeWooOrder(o));
      if (regulaer) out.back().Folge = laufendeID(out.back().ExternalID);
      if (static_cast<int64_t>(out.size()) >= limit) return out;
    }
    if (!voll) return out;
  }
}

std::optional<std::vector<Order>> WooCommerceAdapter::neueUeberDerMarke(int64_t limit, const OrderFilters& f,
                                                                        int64_t markenID, WooStand& stand) {
  // The place the last pull left: the orders after the mark from there.
  if (stand.Marke == markenID && stand.Vor > 0)
    if (auto r = neueAbPosition(limit, f, markenID, stand.Vor, stand)) return r;
  // Newest first, down to the mark: a pull costs pages in proportion to
  // what is new, not to the shop's history. The orders are then taken from
  // the lowest id up, as the walk upward would take them, so that a limit
  // leaves the newest for the next pull and the mark moves by what was taken.
  std::vector<std::pair<int64_t, Order>> neu;
  for (int64_t nr = 1; nr <= kWooSeitenAbwaerts; ++nr) {
    ShopAntwort a = requestRoute("GET", "/wc/v3/orders",
                                 {{"per_page", std::to_string(kWooSeite)}, {"orderby", "id"}, {"order", "desc"},
                                  {"page", std::to_string(nr)}});
    // Nothing of a broken walk is taken: the orders above the page not read
    // would be passed by the mark.
    if (a.Status != 200) throw BestellungenBisher(wooAnfrageFehler("WooCommerce-Bestellabruf", a), {});
    json::monotonic_resource speicher(a.Body.size() * 2 + 4096);
    json::array arr(&speicher);
    try {
      decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
    } catch (const std::exception& e) {
      throw BestellungenBisher(e.what(), {}, std::current_exception());
    }
    bool erreicht = arr.size() < static_cast<size_t>(kWooSeite);
    for (const auto& e : arr) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      auto* idWert = o.if_contains("id");
      const int64_t id = idWert ? laufendeID(stringOf(*idWert)) : 0;
      if (id <= markenID) {
        erreicht = true;
        continue;
      }
      if (!f.AllowedStatuses.empty() && !matchesAllowedStatus(o, f.AllowedStatuses)) continue;
      neu.emplace_back(id, normalizeWooOrder(o));
    }
    if (erreicht) {
      std::stable_sort(neu.begin(), neu.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<Order> out;
      std::set<int64_t> gesehen;
      for (auto& [id, o] : neu) {
        if (static_cast<int64_t>(out.size()) >= limit) break;
        if (!gesehen.insert(id).second) continue;
        o.Folge = id;
        out.push_back(std::move(o));
      }
      return out;
    }
  }
  // More new orders than that walk reaches: where the mark stands among the
  // orders by id, found by halving, and on upward from there. Walking up
  // from the oldest order instead cost one page more on every pull.
  const int64_t vor = positionNach(markenID);
  if (vor <= 0) return std::nullopt;
  return neueAbPosition(limit, f, markenID, vor, stand);
}

int64_t WooCommerceAdapter::idAnPosition(int64_t position) {
  ShopAntwort a = requestRoute("GET", "/wc/v3/orders",
                               {{"per_page", "1"}, {"orderby", "id"}, {"order", "asc"},
                                {"offset", std::to_string(position)}});
  if (a.Status != 200) throw Error(wooAnfrageFehler("WooCommerce-Bestellabruf", a));
  json::array arr;
  decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
  if (arr.empty() || !arr.front().is_object()) return -1;
  return laufendeID(stringOf(arr.front().as_object().if_contains("id")));
}

int64_t WooCommerceAdapter::positionNach(int64_t markenID) {
  // The number of orders with an id up to the mark's: doubling until an
  // order above the mark (or the end) is met, then halving between.
  int64_t unten = 0, oben = 1;
  for (;;) {
    const int64_t id = idAnPosition(oben - 1);
    if (id < 0 || id > markenID) break;
    unten = oben;
    oben *= 2;
  }
  // unten orders are known to lie at or below the mark, oben - 1 not.
  while (oben - unten > 1) {
    const int64_t mitte = unten + (oben - unten) / 2;
    const int64_t id = idAnPosition(mitte - 1);
    if (id >= 0 && id <= markenID) unten = mitte;
    else oben = mitte;
  }
  return unten;
}

std::optional<std::vector<Order>> WooCommerceAdapter::neueAbPosition(int64_t limit, const OrderFilters& f,
                                                                     int64_t markenID, int64_t vor, WooStand& stand) {
  // From the order before the place on: it must lie at or below the mark,
  // else orders below were deleted meanwhile and the place lies further
  // down; never beyond the shop's oldest order.
  int64_t ab = vor - 1;
  std::vector<Order> out;
  for (int versuch = 0;; ++versuch) {
    ShopAntwort a = requestRoute("GET", "/wc/v3/orders",
                                 {{"per_page", std::to_string(kWooSeite)}, {"orderby", "id"}, {"order", "asc"},
                                  {"offset", std::to_string(ab)}});
    if (a.Status != 200) throw BestellungenBisher(wooAnfrageFehler("WooCommerce-Bestellabruf", a), {});
    json::array arr;
    try {
      decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
    } catch (const std::exception& e) {
      throw BestellungenBisher(e.what(), {}, std::current_exception());
    }
    const int64_t erste = arr.empty() || !arr.front().is_object()
                              ? -1
                              : laufendeID(stringOf(arr.front().as_object().if_contains("id")));
    if (ab > 0 && (erste < 0 || erste > markenID)) {
      if (versuch >= 3) return std::nullopt;
      ab = std::max<int64_t>(0, ab - kWooSeite);
      continue;
    }
    int64_t position = ab;
    int64_t letzte = markenID, letztePosition = vor;
    bool voll = arr.size() >= static_cast<size_t>(kWooSeite);
    for (;;) {
      for (const auto& e : arr) {
        ++position;
        if (!e.is_object()) continue;
        const auto& o = e.as_object();
        const int64_t id = laufendeID(stringOf(o.if_contains("id")));
        if (id <= markenID) continue;
        if (static_cast<int64_t>(out.size()) >= limit) {
          voll = false;
          break;
        }
        if (!f.AllowedStatuses.empty() && !matchesAllowedStatus(o, f.AllowedStatuses)) continue;
        letzte = id;
        letztePosition = position;
        out.push_back(normalizeWooOrder(o));
        out.back().Folge = id;
      }
      if (!voll || static_cast<int64_t>(out.size()) >= limit) break;
      a = requestRoute("GET", "/wc/v3/orders",
                       {{"per_page", std::to_string(kWooSeite)}, {"orderby", "id"}, {"order", "asc"},
                        {"offset", std::to_string(position)}});
      if (a.Status != 200) throw BestellungenBisher(wooAnfrageFehler("WooCommerce-Bestellabruf", a), std::move(out));
      arr = json::array();
      try {
        decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
      } catch (const std::exception& e) {
        throw BestellungenBisher(e.what(), std::move(out), std::current_exception());
      }
      voll = arr.size() >= static_cast<size_t>(kWooSeite);
    }
    // The next pull starts from the order the mark will then stand on.
    stand.Marke = letzte;
    stand.Vor = letztePosition;
    return out;
  }
}

int64_t WooCommerceAdapter::idVorDerNummer(const std::string& nummer) {
  // Newest first, as the walk down to the mark reads them: the first order
  // numbered before the mark is the nearest one; none within the pages
  // read leaves the walk by number.
  constexpr int64_t kSeite = 100, kSeiten = 50;
  for (int64_t nr = 1; nr <= kSeiten; ++nr) {
    ShopAntwort a = requestRoute("GET", "/wc/v3/orders",
                                 {{"per_page", std::to_string(kSeite)}, {"orderby", "id"}, {"order", "desc"},
                                  {"page", std::to_string(nr)}});
    if (a.Status != 200) throw Error(wooAnfrageFehler("WooCommerce-Bestellabruf", a));
    json::monotonic_resource speicher(a.Body.size() * 2 + 4096);
    json::array arr(&speicher);
    decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
    for (const auto& e : arr) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      if (compareExternalNumber(wooNummer(o), nummer) >= 0) continue;
      auto* idWert = o.if_contains("id");
      if (const int64_t id = idWert ? laufendeID(stringOf(*idWert)) : 0; id > 0) return id;
    }
    if (arr.size() < static_cast<size_t>(kSeite)) break;
  }
  return 0;
}

std::vector<Order> WooCommerceAdapter::bestellungNachNummer(const std::string& nummer) {
  if (nurZiffern(nummer)) {
    auto a = requestRoute("GET", "/wc/v3/orders/" + nummer, {});
    if (a.Status == 200) {
      json::value v;
  decodeResponse(a.Body, v, "WooCommerce-Bestellabruf");
      if (v.is_object() && wooNummer(v.as_object()) == nummer) return {normalizeWooOrder(v.as_object())};
    }
  }
  auto a = requestRoute("GET", "/wc/v3/orders", {{"search", nummer}, {"per_page", "20"}});
  if (a.Status != 200)
    throw Error(wooAnfrageFehler("WooCommerce-Bestellabruf", a));
  json::value v;
  decodeResponse(a.Body, v, "WooCommerce-Bestellabruf");
  if (v.is_array())
    for (const auto& e : v.as_array())
      if (e.is_object() && wooNummer(e.as_object()) == nummer) return {normalizeWooOrder(e.as_object())};
  return {};
}

namespace {

// "YYYY-MM-DDTHH:MM:SS" moved by whole seconds (the shop's own local time,
// counted as if it had no summer time: only the second before or after).
std::string wooSekunde(const std::string& t, int delta) {
  std::tm tm{};
  char* e = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!e || *e) return {};
  const std::time_t x = timegm(&tm) + delta;
  std::tm u{};
  gmtime_r(&x, &u);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &u);
  return buf;
}

// The second an order was last changed in, "YYYY-MM-DDTHH:MM:SS"; empty
// when the shop names none.
std::string wooAenderung(const json::object& o) {
  std::string d = stringOf(o.if_contains("date_modified"));
  if (d.size() < 19) return {};
  d = d.substr(0, 19);
  d[10] = 'T';
  return d;
}

// The shop's local second as an instant counted as if it had no zone (for
// moving it by seconds and comparing; nullopt when unreadable), and back.
std::optional<uhr::Zeitpunkt> wooZeitpunkt(const std::string& t) {
  std::tm tm{};
  char* e = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!e || *e) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}
std::string wooZeitText(uhr::Zeitpunkt t) {
  const std::time_t x = std::chrono::system_clock::to_time_t(t);
  std::tm u{};
  gmtime_r(&x, &u);
  char buf[24];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &u);
  return buf;
}

// Whether an order's change lies ahead of now: by its time in UTC where the
// shop names it, else by the site's time against this program's local time.
bool wooVoraus(const json::object& o, uhr::Zeitpunkt jetzt) {
  std::string gmt = stringOf(o.if_contains("date_modified_gmt"));
  if (gmt.size() >= 19) {
    gmt = gmt.substr(0, 19);
    gmt[10] = 'T';
    if (auto t = wooZeitpunkt(gmt)) return ZeitVoraus(*t, jetzt);
  }
  const std::string t = wooAenderung(o);
  return !t.empty() && t > uhr::zeitText(jetzt, "%Y-%m-%dT%H:%M:%S");
}

}  // namespace

WooStand wooStandLesen(const std::string& text) {
  WooStand s;
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return s;
  const auto& o = v.as_object();
  if (const json::object* n = objektIn(&o, "neu")) {
    s.Marke = ganzzahlOf(n->if_contains("marke"));
    s.Vor = ganzzahlOf(n->if_contains("vor"));
  }
  auto ortLesen = [](const json::object* g) -> std::optional<WooOrt> {
    if (!g) return std::nullopt;
    WooOrt w{textIn(g, "zeit"), ganzzahlOf(g->if_contains("anzahl")), ganzzahlOf(g->if_contains("id")),
             g->if_contains("voll") && g->at("voll").is_bool() && g->at("voll").as_bool()};
    if (wooSekunde(w.Zeit, 0).empty()) return std::nullopt;
    return w;
  };
  if (auto g = ortLesen(objektIn(&o, "geaendert"))) s.ort(*g);
  s.Nachlese = ortLesen(objektIn(&o, "nachlese"));
  return s;
}

std::string wooStandText(const WooStand& s) {
  json::object o;
  auto ortText = [](const WooOrt& w) {
    return json::object{{"zeit", w.Zeit}, {"anzahl", w.Anzahl}, {"id", w.LetzteID}, {"voll", w.Voll}};
  };
  if (s.Marke > 0 && s.Vor > 0) o["neu"] = json::object{{"marke", s.Marke}, {"vor", s.Vor}};
  if (!s.Zeit.empty()) o["geaendert"] = ortText(s.ort());
  if (s.Nachlese) o["nachlese"] = ortText(*s.Nachlese);
  return o.empty() ? std::string() : json::serialize(o);
}

bool WooCommerceAdapter::geaenderteSeiten(int64_t limit, const OrderFilters& f, const std::set<int64_t>& neu,
                                          WooOrt& stand, std::vector<Order>& out, const std::string* bis) {
  // The changed orders one second after the other, from the second where
  // the last pull stopped: a page by change time up to its last second,
  // whose orders the page may cut, and each second such a page cut (or one
  // the limit cut) by id, so that any number of orders changed in one
  // second comes over the next pulls from the exact order where a pull
  // stopped. WooCommerce sorts orders of one change time in no order of
  // its own; by id within that one second they hold still.
  const bool nachlese = bis != nullptr;
  const int64_t lesen = nachlese ? limit : limit + static_cast<int64_t>(neu.size());
  int64_t gelesen = 0, genommen = 0;
  bool neuGelesen = false, sekundeBeendet = false;
  const auto jetzt = uhr_.jetzt();
  auto nehmen = [&](const json::object& o, bool nochmals) {
    ++gelesen;
    const int64_t id = laufendeID(stringOf(o.if_contains("id")));
    if (neu.count(id)) return;
    if (!f.AllowedStatuses.empty() && !matchesAllowedStatus(o, f.AllowedStatuses)) return;
    out.push_back(normalizeWooOrder(o));
    out.back().Rueckblick = nochmals || nachlese;
    ++genommen;
  };
  // What one pull may still read: the look-back counts every order it
  // reads, the changed orders those they take (and the new ones read again).
  auto frei = [&] { return nachlese ? lesen - gelesen : std::min(limit - genommen, lesen - gelesen); };
  auto nachZeit = [&](std::vector<std::pair<std::string, std::string>> q) {
    if (bis) q.emplace_back("modified_before", wooSekunde(*bis, 1));
    return bestellListe(std::move(q));
  };
  while (frei() > 0) {
    if (!stand.Voll) {
      // The second stand.Zeit by id, from the order after the last taken;
      // that one is asked for again to see that nothing before it moved.
      const int64_t ab = stand.Anzahl > 0 ? stand.Anzahl - 1 : 0;
      const int64_t n = std::min<int64_t>(kWooSeite, lesen - gelesen + (stand.Anzahl > 0 ? 1 : 0));
      json::array arr = bestellListe({{"per_page", std::to_string(n)}, {"orderby", "id"}, {"order", "asc"},
                                      {"modified_after", wooSekunde(stand.Zeit, -1)},
                                      {"modified_before", wooSekunde(stand.Zeit, 1)}, {"offset", std::to_string(ab)}});
      size_t i = 0;
      if (stand.Anzahl > 0) {
        const bool gleich = !arr.empty() && arr.front().is_object() &&
                            laufendeID(stringOf(arr.front().as_object().if_contains("id"))) == stand.LetzteID;
        if (!gleich) {
          // Orders of that second changed again or came late: the second
          // once more from its start (what was taken comes as known).
          if (neuGelesen) break;
          neuGelesen = true;
          stand.Anzahl = 0;
          stand.LetzteID = 0;
          continue;
        }
        i = 1;
      }
      for (; i < arr.size() && frei() > 0; ++i) {
        if (!arr[i].is_object()) continue;
        const auto& o = arr[i].as_object();
        nehmen(o, false);
        ++stand.Anzahl;
        stand.LetzteID = laufendeID(stringOf(o.if_contains("id")));
      }
      if (i < arr.size()) break;
      if (static_cast<int64_t>(arr.size()) < n) {
        stand.Voll = true;
        sekundeBeendet = true;
      }
      continue;
    }
    json::array arr =
        nachZeit({{"per_page", std::to_string(kWooSeite)}, {"orderby", "modified"}, {"order", "asc"},
               {"modified_after", stand.Zeit}, {"page", "1"}});
    if (arr.empty()) {
      // Nothing after the second just read to its end: it stays open, for
      // orders changed in it after this read.
      if (sekundeBeendet) stand.Voll = false;
      return true;
    }
    sekundeBeendet = false;
    const bool seiteVoll = arr.size() >= static_cast<size_t>(kWooSeite);
    // The page by second; the last second of a full page may go on beyond it.
    std::map<std::string, std::vector<const json::object*>> sekunden;
    std::set<std::string> voraus;
    for (const auto& e : arr)
      if (e.is_object())
        if (std::string t = wooAenderung(e.as_object()); !t.empty() && t > stand.Zeit) {
          sekunden[t].push_back(&e.as_object());
          if (!nachlese && wooVoraus(e.as_object(), jetzt)) voraus.insert(t);
        }
    if (sekunden.empty()) return true;
    const std::string letzte = sekunden.rbegin()->first;
    for (const auto& [t, liste] : sekunden) {
      if (voraus.count(t)) {
        // Changed ahead of the shop's clock: read, but the place stays
        // before it; these orders and all after them come again with every
        // pull until their time. All of them are read now, not one second
        // of them a pull.
        bool dahinter = false;
        for (const auto& [t2, liste2] : sekunden)
          if (t2 >= t)
            for (const json::object* o : liste2) nehmen(*o, true);
        for (std::string nach = letzte; seiteVoll && !dahinter && frei() > 0;) {
          const json::array weitere = nachZeit({{"per_page", std::to_string(kWooSeite)}, {"orderby", "modified"},
                                                {"order", "asc"}, {"modified_after", nach}, {"page", "1"}});
          for (const auto& e : weitere)
            if (e.is_object() && frei() > 0) {
              nehmen(e.as_object(), true);
              if (const std::string t3 = wooAenderung(e.as_object()); t3 > nach) nach = t3;
            }
          dahinter = weitere.size() < static_cast<size_t>(kWooSeite);
        }
        return true;
      }
      if ((seiteVoll && t == letzte) || static_cast<int64_t>(liste.size()) > frei()) {
        // This second by id, from its start.
        stand = WooOrt{t, 0, 0, false};
        break;
      }
      std::vector<const json::object*> nachID = liste;
      std::sort(nachID.begin(), nachID.end(), [](const json::object* a, const json::object* b) {
        return laufendeID(stringOf(a->if_contains("id"))) < laufendeID(stringOf(b->if_contains("id")));
      });
      for (const json::object* o : nachID) nehmen(*o, false);
      // The page's last second stays open: orders changed in it after this
      // read come with the next pull.
      stand = WooOrt{t, static_cast<int64_t>(nachID.size()), laufendeID(stringOf(nachID.back()->if_contains("id"))),
                     t != letzte};
      if (t == letzte && !seiteVoll) return true;
    }
  }
  return false;
}

json::array WooCommerceAdapter::bestellListe(std::vector<std::pair<std::string, std::string>> query) {
  ShopAntwort a = requestRoute("GET", "/wc/v3/orders", std::move(query));
  if (a.Status != 200) throw Error(wooAnfrageFehler("WooCommerce-Bestellabruf", a));
  json::array arr;
  decodeResponse(a.Body, arr, "WooCommerce-Bestellabruf");
  return arr;
}

void WooCommerceAdapter::nachlesen(const OrderFilters& f, const WooStand& vorher, WooStand& nach,
                                   std::vector<Order>& out) {
  const auto ort = wooZeitpunkt(vorher.Zeit);
  if (!ort) return;
  // The shop's now in the site's time, counted as the places are; the site
  // is taken to keep the time of this program's zone.
  const auto jetzt = wooZeitpunkt(uhr::zeitText(uhr_.jetzt(), "%Y-%m-%dT%H:%M:%S")).value_or(*ort);
  WooOrt von = vorher.Nachlese.value_or(WooOrt{wooZeitText(std::min(*ort, jetzt) - kRueckblick), 0, 0, true});
  const auto kante = NachleseKante(*ort, jetzt);
  const std::string bis = wooZeitText(kante);
  bool fertig = true;
  if (const auto v = wooZeitpunkt(von.Zeit); !v || *v < kante || (*v == kante && !von.Voll)) {
    std::set<int64_t> genommen;
    for (const auto& o : out) genommen.insert(laufendeID(o.ExternalID));
    try {
      fertig = geaenderteSeiten(kNachleseHoechstens, f, genommen, von, out, &bis);
    } catch (const std::exception& e) {
      // The orders of this pull stand; the look-back goes on next time from
      // the last order it read.
      log::line(log::kWarnung, std::string("WooCommerce: Nachlesen hinter der letzten Stelle abgebrochen: ") + e.what());
      nach.Nachlese = von;
      hinweis_ = std::string("Nachlesen der Änderungen kurz vor der letzten Stelle abgebrochen (") + e.what() +
                 ") – der nächste Abruf liest an dieser Stelle weiter.";
      return;
    }
  }
  if (fertig) {
    const auto danach = wooZeitpunkt(nach.Zeit).value_or(*ort);
    nach.Nachlese = WooOrt{wooZeitText(NachleseWeiter(kante, true, kante, *ort, danach, jetzt)), 0, 0, true};
    return;
  }
  nach.Nachlese = von;
  hinweis_ = NachleseHinweis(lokalLesen(normalizeOrderDate(von.Zeit)).value_or(uhr::jetzt()));
}

std::vector<Order> WooCommerceAdapter::PullOrders(const OrderFilters& f, int64_t limit) {
  fortsetzung_.reset();
  hinweis_.clear();
  uhr_.neu();
  const std::string exakt = trim(f.ExactNumber);
  if (!exakt.empty()) return bestellungNachNummer(exakt);
  if (limit <= 0) limit = 100;
  WooStand stand = f.Fortsetzen ? wooStandLesen(f.Fortsetzung) : WooStand{};
  // The pages go by id; the mark is an order number, which a numbering
  // plugin may give in another order than the ids: the pull goes on after
  // the mark's id where the shop still knows the mark's order.
  int64_t marke = 0;
  const std::string seit = trim(f.SinceNumber);
  if (!seit.empty()) {
    const std::vector<Order> m = bestellungNachNummer(seit);
    if (!m.empty()) marke = laufendeID(m.front().ExternalID);
    // The mark's order deleted in the shop: the nearest order before it
    // stands in, so that the pull still asks only for what is new rather
    // than walking the whole history on every pull.
    else if (f.NachDerMarke()) marke = idVorDerNummer(seit);
  }
  std::vector<Order> out;
  std::optional<std::vector<Order>> oben;
  if (marke > 0 && f.NachDerMarke()) oben = neueUeberDerMarke(limit, f, marke, stand);
  out = oben ? std::move(*oben) : bestellSeiten(limit, f, marke);
  // Changed orders with a limit of their own: new ones never wait behind
  // them, nor they behind new ones.
  if (!seit.empty() && (!stand.Zeit.empty() || !f.ChangedSince.empty())) {
    // Only a place a pull stored is looked behind; one from ChangedSince
    // lies before the last pull already.
    const bool gespeicherterPlatz = !stand.Zeit.empty();
    if (stand.Zeit.empty()) {
      std::tm tm{};
      const std::string c = trim(f.ChangedSince);
      if (char* e = strptime(c.c_str(), "%Y-%m-%d %H:%M:%S", &tm); e && !*e)
        stand.Zeit = wooSekunde(c.substr(0, 10) + "T" + c.substr(11, 8), -1), stand.Voll = true;
    }
    if (!stand.Zeit.empty()) {
      const WooStand gespeichert = stand;
      std::set<int64_t> neu;
      for (const auto& o : out) neu.insert(laufendeID(o.ExternalID));
      try {
        WooOrt ort = stand.ort();
        geaenderteSeiten(limit, f, neu, ort, out);
        stand.ort(ort);
        if (gespeicherterPlatz) nachlesen(f, gespeichert, stand, out);
      } catch (const std::exception& e) {
        // The orders read so far stand; the changes are read again from
        // where the last pull left them.
        throw BestellungenBisher(e.what(), std::move(out), std::current_exception());
      }
    }
  }
  if (f.Fortsetzen) fortsetzung_ = wooStandText(stand);
  return out;
}

std::map<std::string, std::vector<ShopSendung>> WooCommerceAdapter::SendungenLesen(
    const std::vector<std::string>& ids) {
  static const std::vector<std::string> praefixe = {"/wc-shipment-tracking/v3/orders/", "/wc-ast/v3/orders/"};
  std::map<std::string, std::vector<ShopSendung>> out;
  std::string gefunden;
  for (const auto& id : ids) {
    std::vector<std::string> kandidaten = gefunden.empty() ? praefixe : std::vector<std::string>{gefunden};
    bool entschieden = false;
    for (const auto& p : kandidaten) {
      auto a = requestRoute("GET", p + pfadSegment(id) + "/shipment-trackings", {});
      if (a.Status == 404 && wooKeineRoute(a.Status, a.Body, a.Fehler)) continue;
      gefunden = p;
      entschieden = true;
      if (a.Status == 404) break;
      if (a.Status < 200 || a.Status > 299)
        throw SendungenBisher(wooAnfrageFehler("Sendungsnummern zu Bestellung " + id + " nicht lesbar", a),
                              std::move(out));
      boost::system::error_code ec;
      json::value v = json::parse(a.Body, ec);
      bool lesbar = !ec && v.is_array();
      if (lesbar)
        for (const auto& e : v.as_array()) lesbar = lesbar && e.is_object();
      if (!lesbar)
        throw SendungenBisher("Sendungsnummern zu Bestellung " + id + ": unlesbare Antwort", std::move(out));
      auto& liste = out[id];
      for (const auto& e : v.as_array()) {
        const auto& o = e.as_object();
        auto t = [&](const char* k) {
          auto* x = o.if_contains(k);
          return x ? stringOf(*x) : std::string();
        };
        ShopSendung s;
        s.Code = t("tracking_number");
        for (const char* k : {"formatted_tracking_provider", "tracking_provider", "custom_tracking_provider"})
          if (s.Dienst = t(k); !s.Dienst.empty()) break;
        s.URL = t("formatted_tracking_link");
        if (s.URL.empty()) s.URL = t("custom_tracking_link");
        std::string datum = t("date_shipped");
        if (nurZiffern(datum) && std::stoll(datum) > 0) {
          datum = uhr::zeitText(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(std::stoll(datum))),
                                "%Y-%m-%d %H:%M:%S");
          s.Datum = datum;
        } else {
          s.Datum = shopDatum({datum});
        }
        s.Ref = "woo:" + t("tracking_id");
        liste.push_back(std::move(s));
      }
      break;
    }
    if (!entschieden && gefunden.empty()) return out;
  }
  return out;
}

std::unique_ptr<Adapter> NewWooCommerceAdapter(int timeoutSekunden, const Credentials& c) { return std::make_unique<WooCommerceAdapter>(timeoutSekunden, c); }

}  // namespace kh::shop

// The Gambio client: request layer of the bridge, connection test,
// statuses, the paged order pull with its notes and held-back orders, the
// repair of line prices, the catalogue and the two pushes.
#include "shop/gambio.h"

#include <boost/json.hpp>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/connection.h"
#include "shop/marktplatz.h"
#include "shop/shophttp.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

// Seconds allowed for each single request, not for a whole pull, which may take many requests.
constexpr long kGambioZeit = 30;
constexpr int64_t kGambioSeite = 200;
// Upper bound for one order pull, and also what a limit out of range falls back to. At 200 orders
// a page this is 100 full pages.
constexpr int64_t kGambioHoechstens = 20000;

// Yields "" for a null object, a missing key and any value that is not a string, so callers can
// pass the object of a failed answer unchecked. A number is not converted: 5 gives "" as well.
std::string gmString(const json::object* o, const char* k) {
  if (!o) return "";
  auto* v = o->if_contains(k);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The list under key, written again as JSON for the record reader; "[]"
// when missing.
std::string gmListe(const json::object& o, const char* key) {
  // A JSON null counts as missing. Any other value is handed on, even if it is no list, and is
  // left to decodeResponse.
  auto* v = o.if_contains(key);
  return v && !v->is_null() ? json::serialize(*v) : "[]";
}

}  // namespace

// Accepts the spellings a flag may arrive in: true, 1 and "1" mean yes; false, 0, "0", "", null
// and a missing key mean no. Any other non-empty string is a yes.
bool bridgeFlag(const json::object* o, const char* key) {
  if (!o) return false;
  auto* v = o->if_contains(key);
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) return floatOf(*v) != 0;
  if (v->is_string()) {
    // "FALSE" or "False" from a bridge means no, not yes.
    const std::string s(v->as_string());
    return !s.empty() && s != "0" && !equalFold(s, "false");
  }
  return false;
}

// The bridge's own words come first: "error", then "message", then the transport or parse error,
// then the fallback. Status 0 with the error "timeout" gives the fallback followed by ": timeout";
// status 500 with "error" set to "x" gives "HTTP 500: x".
std::string errorMessage(const BridgeAntwort& a, const std::string& fallback) {
  std::string eigen = gmString(a.Objekt.get(), "error");
  if (eigen.empty()) eigen = gmString(a.Objekt.get(), "message");
  if (eigen.empty() && !a.Fehler.empty() && a.Status == 0) return fallback + ": " + a.Fehler;
  const std::string text = !eigen.empty() ? eigen : !a.Fehler.empty() ? a.Fehler : fallback;
  return a.Status > 0 ? "HTTP " + std::to_string(a.Status) + ": " + text : text;
}

GambioAdapter::GambioAdapter(const Credentials& c) {
  std::string b = trim(c.BaseURL);
  while (!b.empty() && b.back() == '/') b.pop_back();
  if (!endsWith(b, "/api.php")) b += "/api.php";
  baseURL_ = b;
  apiToken = trim(c.APIToken);
  // The password field serves as the token when no token is entered; a token of blanks counts as
  // none.
  if (apiToken.empty()) apiToken = trim(c.Password);
  caFile_ = marktplatzEndpunkte().CAFile;
  innenErlaubt_ = c.InnenErlaubt;
}

// Reports failures in the result instead of throwing them itself: either Objekt is set or Fehler
// holds the reason. Status is filled in both cases, so a 200 with unreadable content has no
// Objekt, and callers must check both before they use it.
BridgeAntwort GambioAdapter::request(const std::string& method, const std::string& action,
                                     std::vector<std::pair<std::string, std::string>> query, const std::string& body) {
  // An action among the caller's parameters is dropped, so the address carries exactly one.
  std::erase_if(query, [](const auto& p) { return p.first == "action"; });
  query.emplace_back("action", action);
  // Sorting by name gives the same address for the same parameters, whatever order they were added
  // in; the stable sort keeps repeated names in their given order.
  std::stable_sort(query.begin(), query.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  ShopAnfrage a;
  a.Method = toUpper(method);
  a.URL = baseURL_ + "?" + formKodiert(query);
  a.TimeoutSekunden = kGambioZeit;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  a.Headers.emplace_back("Accept", "application/json");
  if (!apiToken.empty()) {
    a.Headers.emplace_back("X-VM-Token", apiToken);
    a.Headers.emplace_back("Authorization", "Bearer " + apiToken);
  }
  // Only requests with a body get the smaller answer limit, as the pushes expect a short
  // confirmation. The reading calls send none and keep the default, which their lists need.
  if (!body.empty()) {
    a.Headers.emplace_back("Content-Type", "application/json");
    a.Body = body;
    a.MitBody = true;
    a.MaxAntwort = kAntwortKlein;
  }
  ShopAntwort r = shopSenden(a);
  BridgeAntwort out;
  out.Status = r.Status;
  if (!r.Fehler.empty()) {
    out.Fehler = r.Fehler;
    return out;
  }
  if (trim(r.Body).empty()) {
    out.Fehler = "Leere Antwort";
    return out;
  }
  boost::system::error_code ec;
  json::value v = json::parse(r.Body, ec);
  // The top level has to be an object. A bare list is refused here even though it is valid JSON,
  // and the error_code overload keeps malformed text from throwing.
  if (ec || !v.is_object()) {
    out.Fehler = "Ungültiges JSON von der Bridge";
    return out;
  }
  out.Objekt = std::make_shared<json::object>(std::move(v.as_object()));
  return out;
}

ConnectionTestResult GambioAdapter::TestConnection() {
  ConnectionTestResult r;
  auto a = request("GET", "health", {});
  // Status 200 alone is not enough: any web page at that address could answer so. The ok flag
  // shows that the bridge itself replied.
  if (a.Status == 200 && bridgeFlag(a.Objekt.get(), "ok")) {
    r.OK = true;
    const std::string v = gmString(a.Objekt.get(), "bridge_version");
    r.Message = v.empty() ? "Bridge-Verbindung ok" : "Bridge-Verbindung ok (" + v + ")";
    r.Version = v.empty() ? "bridge" : v;
    return r;
  }
  r.Message = errorMessage(a, "Bridge nicht erreichbar");
  return r;
}

std::vector<OrderStatus> GambioAdapter::ListOrderStatuses() {
  auto a = request("GET", "statuses", {});
  // The reading calls throw, unlike the connection test and the pushes, because an empty list
  // would look like a shop without entries.
  if (a.Status != 200 || !a.Objekt) throw Error(errorMessage(a, "Bestellstatus konnten nicht abgerufen werden"));
  std::vector<OrderStatus> out;
  decodeResponse(gmListe(*a.Objekt, "statuses"), out, "Gambio-Bestellstatus");
  return out;
}

std::vector<Product> GambioAdapter::PullProducts(int64_t offset, int64_t limit) {
  // Out-of-range paging is pulled into range, not refused: offset -5 becomes 0, limit 0 becomes 1
  // and limit 500 becomes 200. A caller that advances by its own larger limit would skip articles.
  auto a = request("GET", "products",
                   {{"offset", std::to_string(std::max<int64_t>(offset, 0))},
                    {"limit", std::to_string(std::clamp<int64_t>(limit, 1, 200))}});
  if (a.Status != 200 || !a.Objekt) throw Error(errorMessage(a, "Artikel konnten nicht abgerufen werden"));
  std::vector<Product> out;
  decodeResponse(gmListe(*a.Objekt, "products"), out, "Gambio-Artikelabruf");
  return out;
}

PushResult GambioAdapter::PushStock(const std::string& externalID, double quantity) {
  PushResult r;
  auto a = request("POST", "stock_update", {},
                   json::serialize(json::object{{"external_id", externalID}, {"quantity", quantity}}));
  // Needs a 2xx status and the ok flag together, since a bridge may report a refusal inside a
  // successful response. A failure comes back as OK unset with a message.
  if (a.Status >= 200 && a.Status <= 299 && bridgeFlag(a.Objekt.get(), "ok")) {
    r.OK = true;
    r.Message = gmString(a.Objekt.get(), "message");
    if (r.Message.empty()) r.Message = "Bestand aktualisiert.";
    return r;
  }
  r.Message = errorMessage(a, "Bestandsabgleich fehlgeschlagen");
  return r;
}

PushResult GambioAdapter::PushProduct(const ProductPush& p) {
  PushResult r;
  // Only the net price is sent, and is_active goes out as 1 or 0 instead of a JSON boolean.
  json::object produkt{{"external_id", p.ExternalID}, {"sku", p.SKU},
                       {"name", p.Name},              {"price_net", p.PriceNet},
                       {"quantity", p.Quantity},      {"is_active", p.IsActive ? 1 : 0},
                       {"weight_kg", p.WeightKg},     {"unit_code", p.UnitCode}};
  auto a = request("POST", "product_upsert", {}, json::serialize(json::object{{"product", std::move(produkt)}}));
  if (a.Status >= 200 && a.Status <= 299 && bridgeFlag(a.Objekt.get(), "ok")) {
    r.OK = true;
    r.Message = gmString(a.Objekt.get(), "message");
    if (r.Message.empty()) r.Message = "Produkt synchronisiert.";
    return r;
  }
  r.Message = errorMessage(a, "Produktsynchronisation fehlgeschlagen");
  return r;
}

// The note, the held-back orders and the status filter are members and describe the latest pull
// only. They are cleared first, so even a pull that throws leaves nothing behind from the one
// before.
std::vector<Order> GambioAdapter::PullOrders(const OrderFilters& f, int64_t limit) {
  hinweis_.clear();
  zurueckgehalten_.clear();
  statusFilter.clear();
  // A limit of 0 or 50000 is not an error but means the full 20000.
  const int64_t grenze = limit >= 1 && limit <= kGambioHoechstens ? limit : kGambioHoechstens;
  std::vector<std::pair<std::string, std::string>> q = {{"sort", "asc"}};
  if (!f.DateFrom.empty()) q.emplace_back("date_from", f.DateFrom);
  if (!f.DateTo.empty()) q.emplace_back("date_to", f.DateTo);
  // A look-up by exact number leaves out the number range, the continuation point and the change
  // time, which could hide the order wanted. Dates and statuses still apply.
  if (!f.ExactNumber.empty()) {
    q.emplace_back("order_number", trim(f.ExactNumber));
  } else {
    if (!f.FromNumber.empty()) q.emplace_back("from_number", trim(f.FromNumber));
    // SinceNumber wins; SinceID is used only when that is blank.
    std::string nach = trim(f.SinceNumber);
    if (nach.empty()) nach = trim(f.SinceID);
    if (!nach.empty()) q.emplace_back("after_number", nach);
    if (!f.ChangedSince.empty()) q.emplace_back("changed_since", f.ChangedSince);
  }
  for (const auto& s : f.AllowedStatuses)
    if (!trim(s).empty()) statusFilter.push_back(trim(s));
  if (!statusFilter.empty()) q.emplace_back("status", join(statusFilter, ","));

  std::vector<Order> out;
  std::string afterID;
  bool gekappt = false;
  // Pages by cursor: each request repeats all filters, and from the second on adds the last_id of
  // the page before as after_id.
  for (bool erste = true;; erste = false) {
    auto qq = q;
    qq.emplace_back("limit", std::to_string(kGambioSeite));
    if (!erste) qq.emplace_back("after_id", afterID);
    auto a = request("GET", "orders", qq);
    if (a.Status != 200 || !a.Objekt) throw Error(errorMessage(a, "Bestellungen konnten nicht abgerufen werden"));
    std::vector<Order> seite;
    decodeResponse(gmListe(*a.Objekt, "orders"), seite, "Gambio-Bestellabruf");
    out.insert(out.end(), std::make_move_iterator(seite.begin()), std::make_move_iterator(seite.end()));
    auto* pv = a.Objekt->if_contains("paging");
    // Without paging data there is no cursor to go on with, so the first page is all that is
    // taken.
    if (!pv || !pv->is_object()) {
      hinweis_ = "Die Gambio-Bridge auf dem Shop-Server ist veraltet (vor Version 1.1.0) und liefert höchstens " +
                 std::to_string(kGambioSeite) +
                 " Bestellungen je Abruf, ältere können dabei übersprungen werden. Bitte die Bridge aus "
                 "deploy/gambio-bridge aktualisieren.";
      break;
    }
    const json::object& paging = pv->as_object();
    // The notes share one string and the first one set stays, which is why each place tests for an
    // empty one.
    if (!f.ChangedSince.empty() && !bridgeFlag(&paging, "changed_since_supported") && hinweis_.empty())
      hinweis_ =
          "Die Shop-Datenbank führt keine Änderungszeit der Bestellungen (orders.last_modified) - nachträglich "
          "geänderte Bestellungen mit kleinerer Nummer werden nicht erkannt.";
    // Held-back orders are read from the first page only, so repeating the list on later pages
    // would not add them twice.
    if (erste) {
      if (!statusFilter.empty() && f.ExactNumber.empty() && !paging.contains("status_held") && hinweis_.empty())
        hinweis_ =
            "Die Gambio-Bridge auf dem Shop-Server ist älter als Version 1.1.8: Statuswechsel ohne Änderungszeit der "
            "Bestellung (z. B. durch Zahlungsmodule) werden nicht sicher erkannt, und wegen des Statusfilters "
            "zurückgehaltene Bestellungen werden nicht gemeldet. Bitte die Bridge aus deploy/gambio-bridge "
            "aktualisieren.";
      if (auto* held = paging.if_contains("status_held"); held && held->is_array())
        for (const auto& e : held->as_array()) {
          if (!e.is_object()) continue;
          auto* id = e.as_object().if_contains("external_id");
          // Read with stringOf, because gmString would lose an ID sent as a number. Entries
          // without an ID are skipped; a missing status is kept as "".
          const std::string nr = trim(id ? stringOf(*id) : "");
          if (nr.empty()) continue;
          auto* st = e.as_object().if_contains("status");
          zurueckgehalten_.push_back({nr, trim(st ? stringOf(*st) : "")});
        }
    }
    if (!bridgeFlag(&paging, "has_more")) break;
    // Asked after has_more, so a shop with exactly as many orders as the limit is not reported as
    // cut off. Pages arrive whole: a limit of 300 is met with 400 orders read.
    if (static_cast<int64_t>(out.size()) >= grenze) {
      // A look-up by number asks for its few orders, no rest.
      gekappt = f.ExactNumber.empty();
      break;
    }
    auto* li = paging.if_contains("last_id");
    const std::string last = trim(li ? stringOf(*li) : "");
    // A missing or unchanged cursor would fetch the same page for ever, so the loop ends with what
    // it has.
    if (last.empty() || (!erste && last == afterID)) break;
    afterID = last;
  }
  if (static_cast<int64_t>(out.size()) > grenze) out.resize(static_cast<size_t>(grenze));
  if (gekappt) {
    // The orders come by id, so the rest lies after the last one kept: the
    // next pull goes on after it. Said, never a silent stop.
    if (hinweis_.empty())
      hinweis_ = "Abruf nach " + std::to_string(grenze) + " Bestellungen beendet (höchstens " + std::to_string(grenze) +
                 " je Abruf) - der Rest folgt beim nächsten Abruf.";
  }
  for (auto& o : out) fixLineVsUnitPrices(o);
  return out;
}

// Detects unit price fields that really hold the price of the whole line, by summing the order
// both ways and comparing with its total. Quantity 3, gross price 30 and total 30 give 90 read as
// unit price and 30 read as line price, so the line becomes 30.00 and the unit price 10. Without
// items or a positive total there is nothing to compare, and the order stays as it is.
void fixLineVsUnitPrices(Order& o) {
  if (o.Items.empty() || o.TotalGross <= 0) return;
  double stueck = 0, zeile = 0;
  bool mehrere = false;
  for (const auto& it : o.Items) {
    const double q = it.Qty > 0 ? it.Qty : 1;
    if (it.Qty > 1) mehrere = true;
    // A given line total is the same under both readings and so favours neither. This also keeps a
    // second run from dividing the example's price again.
    if (it.LineGross > 0) {
      stueck += it.LineGross;
      zeile += it.LineGross;
      continue;
    }
    double p = 0;
    if (it.UnitPriceGross > 0)
      p = it.UnitPriceGross;
    else if (it.UnitPriceNet > 0)
      p = it.UnitPriceNet * (1 + (it.TaxRate == 0 ? 19 : it.TaxRate) / 100);
    stueck += q * p;
    zeile += p;
  }
  // The correction below touches quantities above 1 only, so without one there is nothing to
  // decide.
  if (!mehrere) return;
  // One percent of the total, at least 0.05: a total of 30 allows 0.30, a total of 4 allows 0.05.
  // Shipping of 5 on top of the 30 exceeds it, and the prices are left alone.
  const double toleranz = std::max(0.05, o.TotalGross * 0.01);
  const double dZeile = std::fabs(zeile - o.TotalGross), dStueck = std::fabs(stueck - o.TotalGross);
  // The line reading must fit the total and also fit better than the unit reading by more than a
  // cent; in doubt nothing is changed.
  if (!(dZeile <= toleranz && dStueck > 0.01 + dZeile)) return;
  for (auto& it : o.Items) {
    if (it.Qty <= 1) continue;
    if (it.UnitPriceGross > 0) {
      // The old value is saved because it feeds both fields. A line of 10 for 3 pieces keeps 10.00
      // as its total and gets 3.3333 as unit price, so the total must not be worked out again from
      // the rounded price.
      const double alt = it.UnitPriceGross;
      it.LineGross = RoundN(alt, 2);
      it.UnitPriceGross = RoundN(alt / it.Qty, 4);
    }
    if (it.UnitPriceNet > 0) {
      const double alt = it.UnitPriceNet;
      it.LineNet = RoundN(alt, 2);
      it.UnitPriceNet = RoundN(alt / it.Qty, 4);
    }
  }
}

std::unique_ptr<Adapter> NewGambioAdapter(const Credentials& c) { return std::make_unique<GambioAdapter>(c); }

}  // namespace kh::shop

// The catalogue side of the WooCommerce client: product pages with their
// variations, net and gross prices from the shop's tax settings, weights in
// kilograms, and the product push.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/shophttp.h"
#include "shop/woocommerce.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

std::string katText(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? stringOf(*v) : std::string();
}
double katZahl(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? floatOf(*v) : 0;
}
json::value katParse(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  return ec ? json::value() : v;
}

}  // namespace

void WooCommerceAdapter::wooSteuerLesen() {
  if (steuerGelesen) return;
  steuerGelesen = true;
  klassenSaetze.clear();
  auto a = requestRoute("GET", "/wc/v3/settings/tax/woocommerce_prices_include_tax", {});
  if (a.Status == 200)
    if (auto v = katParse(a.Body); v.is_object()) preiseInklSteuer = equalFold(katText(v.as_object(), "value"), "yes");
  gewichtsFaktor = 1;
  a = requestRoute("GET", "/wc/v3/settings/products/woocommerce_weight_unit", {});
  if (a.Status == 200)
    if (auto v = katParse(a.Body); v.is_object()) {
      const std::string u = toLower(katText(v.as_object(), "value"));
      if (u == "g")
        gewichtsFaktor = 0.001;
      else if (u == "oz")
        gewichtsFaktor = 0.028349523125;
      else if (u == "lbs")
        gewichtsFaktor = 0.45359237;
    }
  // Per class the best-ranked rate: Germany first, no country second, any
  // other country third; the first one met within a rank.
  std::map<std::string, int> rang;
  for (int seite = 1; seite <= 10; ++seite) {
    a = requestRoute("GET", "/wc/v3/taxes", {{"per_page", "100"}, {"page", std::to_string(seite)}});
    if (a.Status != 200) break;
    auto v = katParse(a.Body);
    if (!v.is_array() || v.as_array().empty()) break;
    for (const auto& e : v.as_array()) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      std::string klasse = trim(katText(o, "class"));
      if (klasse.empty()) klasse = "standard";
      const std::string land = toUpper(trim(katText(o, "country")));
      const int r = land == "DE" ? 0 : land.empty() ? 1 : 2;
      auto it = rang.find(klasse);
      if (it == rang.end() || r < it->second) {
        rang[klasse] = r;
        klassenSaetze[klasse] = katZahl(o, "rate");
      }
    }
    if (v.as_array().size() < 100) break;
  }
}

double WooCommerceAdapter::wooArtikelSatz(const std::string& taxStatus, const std::string& taxClass) {
  if (equalFold(trim(taxStatus), "none")) return 0;
  wooSteuerLesen();
  std::string k = trim(taxClass);
  if (k.empty()) k = "standard";
  if (auto it = klassenSaetze.find(k); it != klassenSaetze.end()) return it->second;
  if (k == "zero-rate") return 0;
  return -1;
}

void WooCommerceAdapter::merkeVariantenKlasse(const std::string& variationID, const std::string& klasse) {
  variantenKlassen[variationID] = klasse;
}

double WooCommerceAdapter::wooVariantenSatz(const std::string& variationID, double produktSatz) {
  auto it = variantenKlassen.find(variationID);
  const std::string k = it == variantenKlassen.end() ? "" : trim(it->second);
  if (k.empty() || k == "parent") return produktSatz;
  return wooArtikelSatz("taxable", k);
}

std::pair<double, double> WooCommerceAdapter::wooNettoBrutto(double preis, double satz) {
  wooSteuerLesen();
  if (satz < 0) return preiseInklSteuer ? std::pair{0.0, preis} : std::pair{preis, 0.0};
  if (preiseInklSteuer) return {RoundN(preis / (1 + satz / 100), 4), preis};
  return {preis, RoundN((1 + satz / 100) * preis, 4)};
}

double WooCommerceAdapter::wooGewichtKg(const std::string& gewicht) {
  std::string t = trim(gewicht);
  if (auto p = t.find(','); p != std::string::npos) t[p] = '.';
  const double n = floatOf(json::value(t));
  if (!(n > 0)) return 0;
  wooSteuerLesen();
  return RoundN(gewichtsFaktor * n, 4);
}

ProductVariant normalizeWooVariant(const json::object& v, const json::object& p, bool standard) {
  ProductVariant r;
  std::vector<std::string> teile;
  if (auto* at = v.if_contains("attributes"); at && at->is_array())
    for (const auto& e : at->as_array()) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      std::string name = trim(katText(o, "name"));
      if (name.empty()) name = trim(katText(o, "slug"));
      const std::string option = trim(katText(o, "option"));
      if (name.empty() || option.empty()) continue;
      r.Attributes[name] = option;
      teile.push_back(name + ": " + option);
    }
  r.NameSuffix = join(teile, " / ");
  r.SKU = katText(v, "sku");
  if (r.SKU.empty()) r.SKU = katText(p, "sku");
  double preis = katZahl(v, "price");
  if (preis == 0) preis = katZahl(p, "price");
  r.PriceNet = r.PriceGross = preis;
  r.Quantity = v.contains("stock_quantity") ? katZahl(v, "stock_quantity") : katZahl(p, "stock_quantity");
  std::string status = katText(v, "status");
  if (status.empty()) status = katText(p, "status");
  r.IsActive = status == "publish" ? 1 : 0;
  r.ExternalID = katText(v, "id");
  r.ExternalParentID = katText(p, "id");
  r.IsDefault = standard ? 1 : 0;
  return r;
}

std::vector<Product> WooCommerceAdapter::PullProducts(int64_t offset, int64_t limit) {
  const int64_t seite = std::clamp<int64_t>(limit, 1, 100);
  auto a = requestRoute("GET", "/wc/v3/products",
                        {{"per_page", std::to_string(seite)},
                         {"offset", std::to_string(std::max<int64_t>(offset, 0))},
                         {"orderby", "id"},
                         {"order", "asc"}});
  if (a.Status != 200)
    throw Error(a.Status == 0 ? wooAnfrageFehler("Artikel nicht geladen", a)
                              : "HTTP " + std::to_string(a.Status) + " beim Laden der Artikel");
  json::value v;
  decodeResponse(a.Body, v, "WooCommerce-Artikelabruf");
  if (!v.is_array()) throw Error("WooCommerce-Artikelabruf: die Antwort ist keine Liste");
  std::vector<Product> out;
  for (const auto& e : v.as_array()) {
    if (!e.is_object()) continue;
    const auto& p = e.as_object();
    const std::string id = katText(p, "id");
    if (id.empty() || id == "0") continue;
    const bool variabel = katText(p, "type") == "variable";
    std::vector<ProductVariant> varianten;
    if (variabel)
      for (int nr = 1; nr <= 20; ++nr) {
        auto va = requestRoute("GET", "/wc/v3/products/" + pfadSegment(id) + "/variations",
                               {{"per_page", "100"}, {"orderby", "id"}, {"order", "asc"}, {"page", std::to_string(nr)}});
        if (va.Status != 200) break;
        auto vv = katParse(va.Body);
        if (!vv.is_array()) break;
        for (const auto& x : vv.as_array()) {
          if (!x.is_object()) continue;
          const std::string vid = katText(x.as_object(), "id");
          if (vid.empty()) continue;
          varianten.push_back(normalizeWooVariant(x.as_object(), p, false));
          merkeVariantenKlasse(vid, katText(x.as_object(), "tax_class"));
        }
        if (vv.as_array().size() < 100) break;
      }
    if (varianten.empty()) varianten.push_back(normalizeWooVariant(p, p, true));
    const double satz = wooArtikelSatz(katText(p, "tax_status"), katText(p, "tax_class"));
    for (auto& var : varianten) {
      const double s = variabel ? wooVariantenSatz(var.ExternalID, satz) : satz;
      std::tie(var.PriceNet, var.PriceGross) = wooNettoBrutto(var.PriceNet, s);
    }
    Product r;
    r.ExternalID = id;
    r.SKU = katText(p, "sku");
    r.Name = katText(p, "name");
    r.Description = stripHTMLTags(katText(p, "description"));
    r.ShortDescription = stripHTMLTags(katText(p, "short_description"));
    std::tie(r.PriceNet, r.PriceGross) = wooNettoBrutto(katZahl(p, "price"), satz);
    r.TaxRate = satz;
    r.Quantity = katZahl(p, "stock_quantity");
    r.WeightKg = wooGewichtKg(katText(p, "weight"));
    r.IsActive = katText(p, "status") == "publish" ? 1 : 0;
    r.HasVariants = varianten.size() >= 2 ? 1 : 0;
    r.Variants = std::move(varianten);
    out.push_back(std::move(r));
  }
  return out;
}

PushResult WooCommerceAdapter::PushProduct(const ProductPush& p) {
  json::object b;
  b["sku"] = p.SKU;
  b["name"] = p.Name;
  char preis[64];
  std::snprintf(preis, sizeof preis, "%.15g", p.PriceNet);
  std::string pt = preis;
  if (pt.find('e') != std::string::npos) {
    std::snprintf(preis, sizeof preis, "%.10f", p.PriceNet);
    pt = preis;
    while (pt.size() > 1 && pt.back() == '0') pt.pop_back();
    if (!pt.empty() && pt.back() == '.') pt.pop_back();
  }
  b["regular_price"] = pt;
  b["stock_quantity"] = static_cast<int64_t>(std::trunc(p.Quantity));
  b["manage_stock"] = true;
  b["status"] = p.IsActive ? "publish" : "draft";
  const std::string body = json::serialize(b);
  auto a = p.ExternalID.empty() ? requestRoute("POST", "/wc/v3/products", {}, body)
                                : requestRoute("PUT", "/wc/v3/products/" + pfadSegment(p.ExternalID), {}, body);
  PushResult r;
  if (a.Status >= 200 && a.Status <= 299) {
    r.OK = true;
    r.Message = "Produkt synchronisiert.";
    r.ExternalID = p.ExternalID;
    if (auto v = katParse(a.Body); v.is_object())
      if (std::string id = katText(v.as_object(), "id"); !id.empty()) r.ExternalID = id;
    return r;
  }
  r.Message = wooAnfrageFehler("", a);
  return r;
}

PushResult WooCommerceAdapter::PushStock(const std::string& externalID, double quantity) {
  BestandsZiel z;
  z.ExternalID = externalID;
  return PushStockZiel(z, quantity);
}

}  // namespace kh::shop

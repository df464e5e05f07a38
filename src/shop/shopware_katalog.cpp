// The catalogue side of the Shopware client: main products with their
// variants, categories and tax, and the writes of a product or its stock.
#include <boost/json.hpp>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/shophttp.h"
#include "shop/shopware.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

// A missing key gives the empty string, so the callers test for empty and need no separate check
// for an absent field.
std::string swkText(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? stringOf(*v) : std::string();
}
// A missing key counts as 0, so a result of 0 can mean "not sent" as well as a real zero. The tax
// and variant price fallbacks in normalizeShopwareProduct build on this.
double swkZahl(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? floatOf(*v) : 0;
}
// Decides for the product and stock writes whether the shop took them. A 204 counts too although
// it carries no body, so a caller that needs the answer's data must cope with an empty text.
bool swkErfolg(long s) { return s == 200 || s == 204; }

}  // namespace

// The text under "translated" wins; when it is missing or empty, the entity's own field of the
// same name is used.
std::string shopwareText(const json::object& o, const std::string& key) {
  if (auto* t = o.if_contains("translated"); t && t->is_object())
    if (std::string s = swkText(t->as_object(), key); !s.empty()) return s;
  return swkText(o, key);
}

// Returns net first, then gross, from the first entry of the price list; further entries are not
// read. A missing, empty or malformed list gives {0, 0}, which normalizeShopwareProduct takes as
// "no price of its own" for a variant.
std::pair<double, double> shopwarePrice(const json::object& o) {
  auto* p = o.if_contains("price");
  if (!p || !p->is_array() || p->as_array().empty() || !p->as_array().front().is_object()) return {0, 0};
  const auto& e = p->as_array().front().as_object();
  return {swkZahl(e, "net"), swkZahl(e, "gross")};
}

// Maps one main product of a search answer together with its categories and variants. The main
// product's prices and id have to be set before the loop over the children, because the variants
// fall back on them.
Product normalizeShopwareProduct(const json::object& o) {
  Product r;
  r.ExternalID = swkText(o, "id");
  r.SKU = swkText(o, "productNumber");
  r.Name = shopwareName(json::value(o));
  r.Description = stripHTMLTags(shopwareText(o, "description"));
  r.ShortDescription = stripHTMLTags(shopwareText(o, "metaDescription"));
  std::tie(r.PriceNet, r.PriceGross) = shopwarePrice(o);
  if (auto* t = o.if_contains("tax"); t && t->is_object()) r.TaxRate = swkZahl(t->as_object(), "taxRate");
  // Without a loaded tax rate the rate is worked out from the two prices: net 100 and gross 107
  // give (107 / 100 - 1) * 100 = 7. The check for a positive net also keeps the division away from
  // zero.
  if (r.TaxRate == 0 && r.PriceNet > 0 && r.PriceNet < r.PriceGross)
    r.TaxRate = RoundN((r.PriceGross / r.PriceNet - 1) * 100, 2);
  r.Quantity = swkZahl(o, "stock");
  auto* aktiv = o.if_contains("active");
  r.IsActive = aktiv && aktiv->is_bool() && aktiv->as_bool() ? 1 : 0;
  if (auto* k = o.if_contains("categories"); k && k->is_array())
    for (const auto& e : k->as_array()) {
      if (!e.is_object()) continue;
      ProductCategory c;
      c.ExternalID = swkText(e.as_object(), "id");
      c.ParentExternalID = swkText(e.as_object(), "parentId");
      c.Name = shopwareName(e);
      c.Path = swkText(e.as_object(), "path");
      c.IsActive = 1;
      r.Categories.push_back(std::move(c));
    }
  if (auto* ch = o.if_contains("children"); ch && ch->is_array()) {
    // Set from the list itself, so an empty "children" list means a product without variants.
    r.HasVariants = ch->as_array().empty() ? 0 : 1;
    size_t pos = 0;
    for (const auto& e : ch->as_array()) {
      // The position is counted before the type check, so an entry that is skipped still uses up
      // its place and the default mark can only go to the very first entry.
      const size_t hier = pos++;
      if (!e.is_object()) continue;
      const auto& k = e.as_object();
      ProductVariant v;
      std::tie(v.PriceNet, v.PriceGross) = shopwarePrice(k);
      // A variant whose two prices are both 0 takes over the main product's pair. One with just a
      // single price set keeps its own pair, so net and gross never come from different sources.
      if (v.PriceNet == 0 && v.PriceGross == 0) std::tie(v.PriceNet, v.PriceGross) = std::pair{r.PriceNet, r.PriceGross};
      std::vector<std::string> werte;
      if (auto* opts = k.if_contains("options"); opts && opts->is_array())
        for (const auto& x : opts->as_array()) {
          if (!x.is_object()) continue;
          auto* g = x.as_object().if_contains("group");
          const std::string gruppe = g && g->is_object() ? shopwareName(*g) : "";
          const std::string wert = shopwareName(x);
          // The attribute needs a group name as its key, while the name suffix below needs only
          // the value. Options "Rot" and "XL" give the suffix "Rot / XL", and one without a group
          // appears in the suffix alone.
          if (!gruppe.empty()) v.Attributes[gruppe] = wert;
          if (!wert.empty()) werte.push_back(wert);
        }
      v.ExternalID = swkText(k, "id");
      v.ExternalParentID = r.ExternalID;
      v.SKU = swkText(k, "productNumber");
      v.NameSuffix = join(werte, " / ");
      v.Quantity = swkZahl(k, "stock");
      auto* ka = k.if_contains("active");
      v.IsActive = !ka ? r.IsActive : (ka->is_bool() && ka->as_bool() ? 1 : 0);
      v.IsDefault = hier == 0 ? 1 : 0;
      r.Variants.push_back(std::move(v));
    }
  }
  return r;
}

// Asks for main products only (parentId null); variants arrive inside them as "children", so they
// are not delivered a second time as products. The associations are needed because the shop leaves
// out linked entities that are not requested, and the mapping would then find no tax, categories
// or options.
std::vector<Product> ShopwareAdapter::PullProducts(int64_t offset, int64_t limit) {
  if (limit <= 0) limit = 50;
  json::object c{
      {"limit", limit},
      {"page", offset / limit + 1},
      {"filter", json::array{json::object{{"type", "equals"}, {"field", "parentId"}, {"value", nullptr}}}},
      {"sort", json::array{json::object{{"field", "productNumber"}, {"order", "ASC"}}}},
      {"associations",
       json::object{{"tax", json::object{}},
                    {"categories", json::object{}},
                    {"children", json::object{{"associations",
                                               json::object{{"options", json::object{{"associations",
                                                                                      json::object{{"group", json::object{}}}}}}}}}}}}};
  std::vector<Product> out;
  for (const auto& e : search("product", c))
    if (e.is_object()) out.push_back(normalizeShopwareProduct(e.as_object()));
  return out;
}

// Writes an absolute stock, not a difference. Fractions are cut towards zero, so 3.9 is sent as 3.
// An Error from the request ends up in the result's message instead of reaching the caller.
PushResult ShopwareAdapter::PushStock(const std::string& externalID, double quantity) {
  PushResult r;
  if (externalID.empty()) {
    r.Message = "keine Shopware-ID";
    return r;
  }
  try {
    auto a = request("PATCH", "/product/" + externalID,
                     json::serialize(json::object{{"stock", static_cast<int64_t>(std::trunc(quantity))}}));
    if (swkErfolg(a.Status)) {
      r.OK = true;
      r.Message = "Bestand aktualisiert.";
      r.ExternalID = externalID;
    } else {
      r.Message = "HTTP " + std::to_string(a.Status) + ": " + shopwareErrorText(a.Body);
    }
  } catch (const Error& e) {
    r.Message = e.what();
  }
  return r;
}

// Picks the highest tax rate of the shop by sorting downwards and taking one entry. Returns its id
// and its percentage, and throws when the shop has none.
std::pair<std::string, double> ShopwareAdapter::defaultTax() {
  auto d = search("tax", {{"limit", 1}, {"sort", json::array{json::object{{"field", "taxRate"}, {"order", "DESC"}}}}});
  if (d.empty() || !d.front().is_object()) throw Error("kein Steuersatz in Shopware");
  return {swkText(d.front().as_object(), "id"), swkZahl(d.front().as_object(), "taxRate")};
}

double ShopwareAdapter::defaultTaxRate() {
  try {
    return defaultTax().second;
  } catch (const Error&) {
    // The rate only prices an update; the shop's usual rate stands in.
    return 19;
  }
}

// Looks for the system's default currency first and, if the answer holds none, settles for
// whichever currency the shop lists first. A failure of that second search is logged and then ends
// in the same Error as an empty list.
std::string ShopwareAdapter::defaultCurrencyID() {
  auto d = search("currency", {{"limit", 1},
                               {"filter", json::array{json::object{
                                              {"type", "equals"}, {"field", "isSystemDefault"}, {"value", true}}}}});
  if (!d.empty() && d.front().is_object()) return swkText(d.front().as_object(), "id");
  try {
    d = search("currency", {{"limit", 1}});
  } catch (const Error& ex) {
    log::line(log::kWarnung, std::string("Währungen des Shops nicht lesbar: ") + ex.what());
    d.clear();
  }
  if (!d.empty() && d.front().is_object()) return swkText(d.front().as_object(), "id");
  throw Error("keine Währung in Shopware");
}

// A known ExternalID leads to an update, an empty one to a new product. The update gets by without
// tax or currency, whereas a new product is not sent until both are known.
PushResult ShopwareAdapter::PushProduct(const ProductPush& p) {
  PushResult r;
  // Only the net price comes from the caller; gross is calculated from it with the given rate, so
  // net 10 at 19 percent is sent as gross 11.90.
  auto preis = [&](const std::string& waehrung, double satz) {
    return json::array{json::object{{"currencyId", waehrung},
                                    {"net", RoundN(p.PriceNet, 2)},
                                    {"gross", RoundN((1 + satz / 100) * p.PriceNet, 2)},
                                    {"linked", true}}};
  };
  const int64_t menge = static_cast<int64_t>(std::trunc(p.Quantity));
  try {
    if (!p.ExternalID.empty()) {
      json::object b{{"name", p.Name}, {"stock", menge}, {"active", p.IsActive}};
      // With a net price of 0 or less the field is left out of the PATCH, which leaves the shop's
      // present price as it is.
      if (p.PriceNet > 0) {
        try {
          const std::string w = defaultCurrencyID();
          b["price"] = preis(w, defaultTaxRate());
        } catch (const Error&) {
          // Without a currency the update goes out without a price.
        }
      }
      auto a = request("PATCH", "/product/" + p.ExternalID, json::serialize(b));
      if (!swkErfolg(a.Status)) {
        r.Message = "HTTP " + std::to_string(a.Status) + ": " + shopwareErrorText(a.Body);
        return r;
      }
      r.OK = true;
      r.Message = "Artikel aktualisiert.";
      r.ExternalID = p.ExternalID;
      return r;
    }
    std::pair<std::string, double> tax;
    try {
      tax = defaultTax();
    } catch (const Error& e) {
      r.Message = std::string("Steuersatz konnte nicht ermittelt werden: ") + e.what();
      return r;
    }
    std::string waehrung;
    try {
      waehrung = defaultCurrencyID();
    } catch (const Error& e) {
      r.Message = std::string("Währung konnte nicht ermittelt werden: ") + e.what();
      return r;
    }
    json::object b{{"productNumber", p.SKU}, {"name", p.Name},       {"stock", menge},
                   {"active", p.IsActive},   {"taxId", tax.first}, {"price", preis(waehrung, tax.second)}};
    // The query parameter asks the shop to return the new product, from which its id is read
    // below.
    auto a = request("POST", "/product?_response=basic", json::serialize(b));
    if (!swkErfolg(a.Status)) {
      r.Message = "HTTP " + std::to_string(a.Status) + ": " + shopwareErrorText(a.Body);
      return r;
    }
    std::string id;
    boost::system::error_code ec;
    // Parsing with an error code keeps an empty or malformed body from throwing, since the handler
    // at the end takes only Error. The id then stays empty and the search by product number
    // follows.
    json::value v = json::parse(a.Body, ec);
    if (!ec && v.is_object())
      if (auto* d = v.as_object().if_contains("data"); d && d->is_object()) id = swkText(d->as_object(), "id");
    if (id.empty()) {
      try {
        auto d = search("product", {{"limit", 1},
                                    {"filter", json::array{json::object{
                                                   {"type", "equals"}, {"field", "productNumber"}, {"value", p.SKU}}}}});
        if (!d.empty() && d.front().is_object()) id = swkText(d.front().as_object(), "id");
      } catch (const Error&) {
        // The product was created; only its id stays unknown.
      }
    }
    // Reported as a success even when the id is empty, because the product does exist by now.
    // Callers have to expect OK together with an empty ExternalID.
    r.OK = true;
    r.Message = "Artikel angelegt.";
    r.ExternalID = id;
  } catch (const Error& e) {
    r.Message = e.what();
  }
  return r;
}

}  // namespace kh::shop

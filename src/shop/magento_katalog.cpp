// The catalogue side of the Magento client: product pages with the rates of
// the tax classes, the children of configurable products with their option
// labels, the SKU of a stock target and the product push.
#include <boost/json.hpp>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "money/money.h"
#include "shop/magento.h"
#include "shop/shophttp.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

// A missing key reads as empty text, so callers test for "" instead of for presence.
std::string mkText(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? stringOf(*v) : std::string();
}
// A missing number reads as 0; callers therefore cannot tell an absent price or quantity from one
// that is 0.
double mkZahl(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v ? floatOf(*v) : 0;
}
// The "items" list of a decodable answer of status 200, or none.
const json::array* mkItems(const json::value& v) {
  if (!v.is_object()) return nullptr;
  auto* i = v.as_object().if_contains("items");
  return i && i->is_array() ? &i->as_array() : nullptr;
}
// Turns every status other than 200 and every undecodable body into a null value. Callers need no
// error path of their own: their is_object() or is_array() test fails and they go on without the
// data.
json::value mkLesen(const ShopAntwort& a) {
  if (a.Status != 200) return {};
  boost::system::error_code ec;
  json::value v = json::parse(a.Body, ec);
  return ec ? json::value() : v;
}
bool nurZiffernMg(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Custom attributes come as a list of code and value pairs, not as keys, so this walks the list
// and takes the first entry with the code. A select attribute yields its option id here, not its
// label; magentoVarianten translates it.
std::string magentoAttr(const json::object& p, const std::string& code) {
  auto* l = p.if_contains("custom_attributes");
  if (!l || !l->is_array()) return "";
  for (const auto& e : l->as_array())
    if (e.is_object() && mkText(e.as_object(), "attribute_code") == code) return mkText(e.as_object(), "value");
  return "";
}

// Fills only what the product record holds itself. Tax rate, gross price and variants need further
// requests and are added by PullProducts.
Product normalizeMagentoProduct(const json::object& o) {
  Product r;
  r.ExternalID = mkText(o, "id");
  r.SKU = mkText(o, "sku");
  r.Name = mkText(o, "name");
  r.Description = stripHTMLTags(magentoAttr(o, "description"));
  r.ShortDescription = stripHTMLTags(magentoAttr(o, "short_description"));
  r.PriceNet = mkZahl(o, "price");
  // Magento writes 1 for enabled and 2 for disabled; a missing status reads as 0 and so counts as
  // inactive.
  r.IsActive = mkZahl(o, "status") == 1 ? 1 : 0;
  if (auto* ext = o.if_contains("extension_attributes"); ext && ext->is_object())
    if (auto* si = ext->as_object().if_contains("stock_item"); si && si->is_object())
      r.Quantity = mkZahl(si->as_object(), "qty");
  return r;
}

// Joins two lists into klassenSaetze: the rates by their id, then the rules that tie product tax
// classes to rate ids. Both are needed, since a class names no rate itself.
void MagentoAdapter::magentoSteuerLesen() {
  if (steuerGelesen) return;
  // Set before the first request, so a failed read is not repeated for each product; classes left
  // unread then answer -1 for as long as this adapter lives.
  steuerGelesen = true;
  // Rate id to the percentage and its rank: 0 for a German rate, 1 for any other country.
  std::map<std::string, std::pair<double, int>> saetze;
  try {
    auto a = request("GET", "/rest/V1/taxRates/search", magentoCriteria(1, 500, {}));
    if (a.Status != 200) return;
    json::value v;
    decodeResponse(a.Body, v, "Magento-Steuersätze");
    if (auto* items = mkItems(v))
      for (const auto& e : *items)
        if (e.is_object())
          saetze[mkText(e.as_object(), "id")] = {mkZahl(e.as_object(), "rate"),
                                                 equalFold(mkText(e.as_object(), "tax_country_id"), "DE") ? 0 : 1};
    if (saetze.empty()) return;
    // The order by priority matters, because among rates of equal rank the first one met is kept.
    a = request("GET", "/rest/V1/taxRules/search", magentoCriteria(1, 500, {}, "priority", "ASC"));
    if (a.Status != 200) return;
    decodeResponse(a.Body, v, "Magento-Steuerregeln");
    std::map<std::string, int> vorzug;
    if (auto* items = mkItems(v))
      for (const auto& e : *items) {
        if (!e.is_object()) continue;
        auto* kl = e.as_object().if_contains("product_tax_class_ids");
        auto* rt = e.as_object().if_contains("tax_rate_ids");
        if (!kl || !kl->is_array() || !rt || !rt->is_array()) continue;
        for (const auto& k : kl->as_array())
          for (const auto& s : rt->as_array()) {
            auto it = saetze.find(stringOf(s));
            if (it == saetze.end()) continue;
            const std::string klasse = stringOf(k);
            auto vz = vorzug.find(klasse);
            // Only a strictly better rank replaces an entry. If a class meets 20 (AT), then 19
            // (DE), then 7 (DE), it takes 20 first, changes to 19 because 0 < 1, and keeps 19
            // because 0 < 0 fails.
            if (vz == vorzug.end() || it->second.second < vz->second) {
              klassenSaetze[klasse] = it->second.first;
              vorzug[klasse] = it->second.second;
            }
          }
      }
  } catch (const Error& e) {
    // Unread classes stay unknown (−1); the catalogue comes all the same.
    log::line(log::kWarnung, std::string("Magento-Steuerklassen nicht lesbar: ") + e.what());
  }
}

// Class "0" is Magento's "none" and gives 0 without a request. An empty or unknown class gives -1,
// which callers must test for before calculating: 0 is a real rate, -1 is not.
double MagentoAdapter::magentoKlassenSatz(const std::string& klasse) {
  const std::string k = trim(klasse);
  if (k == "0") return 0;
  if (k.empty()) return -1;
  magentoSteuerLesen();
  auto it = klassenSaetze.find(k);
  return it == klassenSaetze.end() ? -1 : it->second;
}

// Reads an attribute once per id and keeps it in attribute_. The returned reference stays valid
// while further attributes are added, as a std::map does not move its entries.
const MagentoAdapter::magentoAttribut& MagentoAdapter::magentoAttributWerte(const std::string& id) {
  if (auto it = attribute_.find(id); it != attribute_.end()) return it->second;
  magentoAttribut a;
  try {
    auto antwort = request("GET", "/rest/V1/products/attributes/" + pfadSegment(id));
    json::value v;
    if (antwort.Status == 200) decodeResponse(antwort.Body, v, "Magento-Attribut");
    if (v.is_object()) {
      const auto& o = v.as_object();
      a.code = mkText(o, "attribute_code");
      a.label = mkText(o, "default_frontend_label");
      if (auto* opts = o.if_contains("options"); opts && opts->is_array())
        for (const auto& e : opts->as_array())
          if (e.is_object() && !mkText(e.as_object(), "value").empty())
            a.werte[mkText(e.as_object(), "value")] = trim(mkText(e.as_object(), "label"));
    }
  } catch (const Error& e) {
    // An attribute that cannot be read adds nothing to the variant texts.
    log::line(log::kWarnung, "Magento-magentoAttribut " + id + " nicht lesbar: " + e.what());
  }
  // An unreadable attribute is stored too, with an empty code, so the next product does not ask
  // for it again.
  return attribute_[id] = std::move(a);
}

// Three reads build the variants: the children, the option attributes that tell them apart, and
// their stock. Without children the list is empty and PullProducts keeps the product as a plain
// one. A request error on the children reaches the caller, while errors in the other two are
// logged and only cost labels or quantities.
std::vector<ProductVariant> MagentoAdapter::magentoVarianten(const json::object& p, double satz) {
  std::vector<ProductVariant> out;
  const std::string sku = mkText(p, "sku");
  if (sku.empty()) return out;
  auto a = request("GET", "/rest/V1/configurable-products/" + pfadSegment(sku) + "/children");
  if (a.Status != 200) return out;
  json::array kinder;
  decodeResponse(a.Body, kinder, "Magento-Varianten");
  if (kinder.empty()) return out;
  // One distinguishing attribute: code finds the value in the child, name is what the variant
  // shows, and werte maps option ids to labels.
  struct Merkmal {
    std::string code, name;
    std::map<std::string, std::string> werte;
  };
  std::vector<Merkmal> merkmale;
  try {
    auto v = mkLesen(request("GET", "/rest/V1/configurable-products/" + pfadSegment(sku) + "/options/all"));
    if (v.is_array())
      for (const auto& e : v.as_array()) {
        if (!e.is_object()) continue;
        const magentoAttribut& at = magentoAttributWerte(mkText(e.as_object(), "attribute_id"));
        // Without the code the child's value cannot be looked up, so the attribute is left out.
        if (at.code.empty()) continue;
        // The label set at this product goes first, then the attribute's default label, then the
        // bare code, so the name is not empty.
        std::string name = trim(mkText(e.as_object(), "label"));
        if (name.empty()) name = at.label;
        if (name.empty()) name = at.code;
        merkmale.push_back({at.code, name, at.werte});
      }
  } catch (const Error& e) {
    log::line(log::kWarnung, "Magento-Variantenmerkmale von " + sku + " nicht lesbar: " + e.what());
  }
  std::vector<std::string> ids;
  for (const auto& k : kinder)
    if (k.is_object()) ids.push_back(mkText(k.as_object(), "id"));
  std::map<std::string, double> mengen;
  try {
    // The page size equals the number of children, so a single page can hold them all.
    auto v = mkLesen(request("GET", "/rest/V1/products",
                             magentoCriteria(1, static_cast<int64_t>(kinder.size()),
                                             {{"entity_id", join(ids, ","), "in"}})));
    if (auto* items = mkItems(v))
      for (const auto& e : *items) {
        if (!e.is_object()) continue;
        auto* ext = e.as_object().if_contains("extension_attributes");
        if (!ext || !ext->is_object()) continue;
        auto* si = ext->as_object().if_contains("stock_item");
        if (si && si->is_object()) mengen[mkText(e.as_object(), "id")] = mkZahl(si->as_object(), "qty");
      }
  } catch (const Error& e) {
    log::line(log::kWarnung, "Magento-Variantenbestand von " + sku + " nicht lesbar: " + e.what());
  }
  // The first child that is an object becomes the default variant.
  bool erstes = true;
  for (const auto& k : kinder) {
    if (!k.is_object()) continue;
    const auto& c = k.as_object();
    ProductVariant v;
    v.ExternalID = mkText(c, "id");
    v.ExternalParentID = mkText(p, "id");
    v.SKU = mkText(c, "sku");
    std::vector<std::string> teile;
    for (const auto& m : merkmale) {
      const std::string wert = magentoAttr(c, m.code);
      auto it = m.werte.find(wert);
      // An option id without a label stands for itself. With werte holding "93" as "Rot", the
      // value "93" gives "Farbe: Rot", while an unlisted "94" gives "Farbe: 94".
      const std::string label = it != m.werte.end() && !it->second.empty() ? it->second : wert;
      if (label.empty()) continue;
      v.Attributes[m.name] = label;
      teile.push_back(m.name + ": " + label);
    }
    v.NameSuffix = join(teile, " / ");
    v.PriceNet = mkZahl(c, "price");
    // A child without a price of its own takes that of the configurable product.
    if (v.PriceNet == 0) v.PriceNet = mkZahl(p, "price");
    // Net 10 at a rate of 19 gives 11.9. At an unknown rate (-1) the gross price stays 0 instead
    // of being reckoned with minus one percent.
    v.PriceGross = satz >= 0 ? RoundN(v.PriceNet * (1 + satz / 100), 4) : 0;
    v.Quantity = mengen.count(v.ExternalID) ? mengen[v.ExternalID] : 0;
    v.IsActive = mkZahl(c, "status") == 1 ? 1 : 0;
    v.IsDefault = erstes ? 1 : 0;
    erstes = false;
    out.push_back(std::move(v));
  }
  return out;
}

// Magento counts pages, not offsets, so offset should be a multiple of limit: 100 with limit 50
// gives page 3, but 120 also gives page 3, which starts at 100 again.
std::vector<Product> MagentoAdapter::PullProducts(int64_t offset, int64_t limit) {
  const int64_t groesse = limit <= 0 ? 50 : limit;
  // Visibility 1 means "not visible individually", the usual setting for children of configurable
  // products; leaving it out keeps them from appearing as products beside their parent. Sorting by
  // SKU keeps the pages in a steady order.
  auto a = request("GET", "/rest/V1/products",
                   magentoCriteria(offset / groesse + 1, groesse,
                                   {{"type_id", "simple,configurable,virtual", "in"}, {"visibility", "2,3,4", "in"}},
                                   "sku", "ASC"));
  if (a.Status != 200)
    throw Error("Magento-Artikelabruf (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
  json::object o;
  decodeResponse(a.Body, o, "Magento-Artikelabruf");
  std::vector<Product> out;
  auto* items = o.if_contains("items");
  if (!items || !items->is_array()) return out;
  for (const auto& e : items->as_array()) {
    if (!e.is_object()) continue;
    const auto& p = e.as_object();
    Product r = normalizeMagentoProduct(p);
    const double satz = magentoKlassenSatz(magentoAttr(p, "tax_class_id"));
    // The -1 of an unknown class is passed on, and the gross price is then not calculated.
    r.TaxRate = satz;
    if (satz >= 0) r.PriceGross = RoundN(r.PriceNet * (1 + satz / 100), 4);
    if (mkText(p, "type_id") == "configurable") {
      auto varianten = magentoVarianten(p, satz);
      if (!varianten.empty()) {
        // A single child is still listed in Variants but does not set HasVariants. The quantity of
        // the parent is replaced by the sum of its children, so 3, 0 and 4 give 7.
        r.HasVariants = varianten.size() >= 2 ? 1 : 0;
        r.Quantity = 0;
        for (const auto& v : varianten) r.Quantity += v.Quantity;
        r.Variants = std::move(varianten);
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Finds the SKU that Magento's product and stock paths need. A given SKU wins; otherwise the id is
// used, and an empty id throws.
std::string MagentoAdapter::magentoSKU(const std::string& id, const std::string&, const std::string& sku) {
  if (!trim(sku).empty()) return trim(sku);
  const std::string pid = trim(id);
  if (pid.empty()) throw Error("keine Magento-Artikelnummer");
  // An id with other characters than digits cannot be an entity id and is taken as the SKU.
  // PushProduct itself hands out such ids when the shop's answer names none.
  if (!nurZiffernMg(pid)) return pid;
  if (auto it = skuJeID.find(pid); it != skuJeID.end()) return it->second;
  auto a = request("GET", "/rest/V1/products", magentoCriteria(1, 1, {{"entity_id", pid, "eq"}}));
  if (a.Status != 200)
    throw Error("Artikel " + pid + " (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
  json::object o;
  decodeResponse(a.Body, o, "Magento-Artikelsuche");
  // Only a found SKU is remembered in skuJeID. If nothing is found, the digits may themselves be a
  // SKU and are returned as such, and the next call asks again.
  if (auto* items = o.if_contains("items"); items && items->is_array() && !items->as_array().empty() &&
                                           items->as_array().front().is_object())
    if (std::string s = mkText(items->as_array().front().as_object(), "sku"); !s.empty()) return skuJeID[pid] = s;
  return pid;
}

// Failures come back in Message with OK unset; a kh::Error from the request does not leave this
// method.
PushResult MagentoAdapter::PushProduct(const ProductPush& p) {
  PushResult r;
  if (trim(p.SKU).empty()) {
    r.Message = "ohne Artikelnummer kann in Magento kein Artikel angelegt werden";
    return r;
  }
  json::object produkt{
      {"sku", p.SKU},
      {"name", p.Name},
      {"price", RoundN(p.PriceNet, 2)},
      {"status", p.IsActive ? 1 : 2},
      {"type_id", "simple"},
      {"attribute_set_id", 4},
      {"extension_attributes",
       json::object{{"stock_item", json::object{{"qty", p.Quantity}, {"is_in_stock", p.Quantity > 0}}}}}};
  try {
    auto a = request("PUT", "/rest/V1/products/" + pfadSegment(p.SKU), {},
                     json::serialize(json::object{{"product", std::move(produkt)}}));
    if (a.Status != 200) {
      r.Message = "HTTP " + std::to_string(a.Status) + ": " + magentoErrorText(a.Body);
      return r;
    }
    r.OK = true;
    r.Message = "Artikel gespeichert.";
    // The SKU serves as the external id until the answer names a numeric one; magentoSKU resolves
    // both forms later.
    r.ExternalID = p.SKU;
    auto v = mkLesen(a);
    if (v.is_object())
      if (std::string id = mkText(v.as_object(), "id"); !id.empty()) r.ExternalID = id;
  } catch (const Error& e) {
    r.Message = e.what();
  }
  return r;
}

}  // namespace kh::shop

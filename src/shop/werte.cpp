/*
 * Converts shop answers from JSON into orders, products and statuses and back, and holds the small
 * rules for dates, numbers, statuses and text that go with them. The strict readers keep a field's
 * default when its key is missing or null and throw DecodeFehler on a wrong kind. The
 * decodeResponse overloads run them inside mitBeschreibung, which logs the answer's start and
 * throws an Error with a description instead. The lenient readers towards the end, such as
 * stringOf and textIn, convert what they find and fall back to an empty value.
 */
#include "shop/werte.h"

#include <boost/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <optional>
#include <regex>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "fmtde/fmtde.h"

namespace json = boost::json;

namespace kh::shop {
namespace {

// The three number kinds share one name, because the difference is the parser's and means nothing
// to the reader of the message.
const char* artName(json::kind k) {
  switch (k) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "Wahrheitswert";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "Zahl";
    case json::kind::string: return "Text";
    case json::kind::array: return "Liste";
    case json::kind::object: return "Objekt";
  }
  return "?";
}

// Offset 0 marks an error of content rather than syntax: describeResponse then shows the text
// alone, without a position.
[[noreturn]] void falscheArt(std::string_view key, const char* erwartet, const json::value& v) {
  throw DecodeFehler{"Feld \"" + std::string(key) + "\": " + erwartet + " erwartet, " + artName(v.kind()) +
                         " gefunden",
                     0};
}

// Treats a missing key and an explicit null alike. The readers below return early on nullptr, so
// the target keeps the value it was built with.
const json::value* feld(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return nullptr;
  return &it->value();
}

void text(const json::object& o, std::string_view key, std::string& out) {
  const auto* v = feld(o, key);
  if (!v) return;
  if (!v->is_string()) falscheArt(key, "Text", *v);
  out = std::string(v->get_string());
}

// Accepts the three number kinds but no number written as text: "12.5" in quotes throws here,
// whereas floatOf would read it.
void zahl(const json::object& o, std::string_view key, double& out) {
  const auto* v = feld(o, key);
  if (!v) return;
  if (v->is_double()) out = v->get_double();
  else if (v->is_int64()) out = double(v->get_int64());
  else if (v->is_uint64()) out = double(v->get_uint64());
  else falscheArt(key, "Zahl", *v);
}

// Accepts whole numbers only: 1 is read, 1.0 arrives as a double and throws. A uint64 above
// INT64_MAX is refused too, as the cast would turn it negative.
void ganzzahl(const json::object& o, std::string_view key, int64_t& out) {
  const auto* v = feld(o, key);
  if (!v) return;
  if (v->is_int64()) out = v->get_int64();
  else if (v->is_uint64() && v->get_uint64() <= uint64_t(INT64_MAX)) out = int64_t(v->get_uint64());
  else falscheArt(key, "ganze Zahl", *v);
}

// Takes only true and false; 0 and 1 throw. Fields sent as 0 or 1, such as is_active, go through
// ganzzahl instead.
void flag(const json::object& o, std::string_view key, bool& out) {
  const auto* v = feld(o, key);
  if (!v) return;
  if (!v->is_bool()) falscheArt(key, "Wahrheitswert", *v);
  out = v->get_bool();
}

// The pointer leads into o and is good only while o lives and is not changed; the same holds for
// liste.
const json::object* objekt(const json::object& o, std::string_view key) {
  const auto* v = feld(o, key);
  if (!v) return nullptr;
  if (!v->is_object()) falscheArt(key, "Objekt", *v);
  return &v->get_object();
}

const json::array* liste(const json::object& o, std::string_view key) {
  const auto* v = feld(o, key);
  if (!v) return nullptr;
  if (!v->is_array()) falscheArt(key, "Liste", *v);
  return &v->get_array();
}

// Stricter than objekt: null throws as well, so a null element in a list of items is an error and
// not an empty item. The second argument only names the field in the message.
const json::object& alsObjekt(const json::value& v, std::string_view was) {
  if (!v.is_object()) falscheArt(was, "Objekt", v);
  return v.get_object();
}

// A number in its default text form: shortest digits, exponent form when
// the decimal exponent is below -4 or 6 and above (1e+06).
std::string zahlStandard(double d) {
  // Also catches negative zero, which would otherwise come out as "-0".
  if (d == 0) return "0";
  char buf[64];
  // Written in scientific form first, to learn the exponent: 1234.5 gives "1.2345e+03", so 3, and
  // is then written as "1234.5". 1000000 has exponent 6 and stays "1e+06".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    std::string mant = s.substr(0, e);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return mant + eb;
  }
  // Reached only for exponents from -4 to 5, so the shortest digits fit the buffer easily.
  r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The text form for payment details. It differs from stringOf, which writes true as "1" and a
// million as "1000000"; here they become "true" and "1e+06". Lists and objects are kept as JSON
// text.
std::string standardText(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "";
    case json::kind::bool_: return v.get_bool() ? "true" : "false";
    // Every JSON number is a double here, whole ones included (1e+06).
    case json::kind::int64: return zahlStandard(double(v.get_int64()));
    case json::kind::uint64: return zahlStandard(double(v.get_uint64()));
    case json::kind::double_: return zahlStandard(v.get_double());
    case json::kind::string: return std::string(v.get_string());
    default: return json::serialize(v);
  }
}

PaymentInfoMap paymentInfo(const json::object& o) {
  PaymentInfoMap m;
  const auto* v = feld(o, "payment_info");
  if (!v) return m;
  if (v->is_array()) {
    // An empty list counts as no details, because PHP encodes an empty map as []. A list with
    // content has no keys to store its values under and throws.
    if (!v->get_array().empty()) falscheArt("payment_info", "Objekt", *v);
    return m;
  }
  if (v->is_string()) {
    std::string s(v->get_string());
    // A plain text is kept under the key "info", exactly as sent; a blank one leaves the map
    // empty.
    if (!trim(s).empty()) m["info"] = s;
    return m;
  }
  if (!v->is_object()) falscheArt("payment_info", "Objekt", *v);
  for (const auto& kv : v->get_object())
    if (!kv.value().is_null()) m[std::string(kv.key())] = standardText(kv.value());
  return m;
}

// Accepts attributes as an object or as a list of name and value pairs. In a list a repeated name
// keeps its last value, and a pair without a name is dropped.
AttributeMap attributMap(const json::object& o) {
  AttributeMap m;
  const auto* v = feld(o, "attributes");
  if (!v) return m;
  // An empty text stands for no attributes; any other text reaches the kind check below and
  // throws.
  if (v->is_string() && v->get_string().empty()) return m;
  if (v->is_array()) {
    for (const auto& e : v->get_array()) {
      const auto& eo = alsObjekt(e, "attributes");
      std::string name, wert;
      text(eo, "name", name);
      text(eo, "value", wert);
      if (!name.empty()) m[name] = wert;
    }
    return m;
  }
  if (!v->is_object()) falscheArt("attributes", "Objekt", *v);
  for (const auto& kv : v->get_object()) {
    if (kv.value().is_null()) continue;
    // Stricter than paymentInfo: a number as attribute value throws instead of being turned into
    // text.
    if (!kv.value().is_string()) falscheArt(kv.key(), "Text", kv.value());
    m[std::string(kv.key())] = std::string(kv.value().get_string());
  }
  return m;
}

Address adresse(const json::object* o) {
  Address a;
  // objekt returns nullptr for a missing address, so callers can pass its result on unchecked and
  // get an empty address.
  if (!o) return a;
  text(*o, "first_name", a.FirstName);
  text(*o, "last_name", a.LastName);
  text(*o, "company", a.Company);
  text(*o, "street", a.Street);
  text(*o, "house_number", a.HouseNumber);
  text(*o, "zip_code", a.ZipCode);
  text(*o, "city", a.City);
  text(*o, "state", a.State);
  text(*o, "country", a.Country);
  text(*o, "additional_info", a.AdditionalInfo);
  return a;
}

OrderItem position(const json::value& v) {
  const auto& o = alsObjekt(v, "items");
  OrderItem i;
  text(o, "external_id", i.ExternalID);
  text(o, "sku", i.SKU);
  text(o, "name", i.Name);
  text(o, "description", i.Description);
  text(o, "short_description", i.ShortDescription);
  zahl(o, "qty", i.Qty);
  text(o, "unit_code", i.UnitCode);
  zahl(o, "unit_price_net", i.UnitPriceNet);
  zahl(o, "unit_price_gross", i.UnitPriceGross);
  zahl(o, "tax_rate", i.TaxRate);
  zahl(o, "line_net", i.LineNet);
  zahl(o, "line_tax", i.LineTax);
  zahl(o, "line_gross", i.LineGross);
  text(o, "marketplace_id", i.MarketplaceID);
  text(o, "variant_external_id", i.VariantExternalID);
  // Here attributes have to be a list, and it is kept as it came, with order, repeated names and
  // empty names. attributMap would merge those.
  if (const auto* l = liste(o, "attributes"))
    for (const auto& e : *l) {
      const auto& eo = alsObjekt(e, "attributes");
      OrderItemAttribute a;
      text(eo, "name", a.Name);
      text(eo, "value", a.Value);
      i.Attributes.push_back(std::move(a));
    }
  text(o, "variant_sku", i.VariantSKU);
  flag(o, "tax_unknown", i.TaxUnknown);
  return i;
}

ProductCategory kategorie(const json::value& v) {
  const auto& o = alsObjekt(v, "categories");
  ProductCategory c;
  text(o, "external_id", c.ExternalID);
  text(o, "parent_external_id", c.ParentExternalID);
  text(o, "name", c.Name);
  text(o, "slug", c.Slug);
  text(o, "path", c.Path);
  ganzzahl(o, "sort", c.Sort);
  // Two wire forms side by side: is_active has to be a whole number and is_primary true or false.
  // Either one sent in the other's form throws.
  ganzzahl(o, "is_active", c.IsActive);
  flag(o, "is_primary", c.IsPrimary);
  return c;
}

ProductVariant variante(const json::value& v) {
  const auto& o = alsObjekt(v, "variants");
  ProductVariant p;
  text(o, "external_id", p.ExternalID);
  text(o, "external_parent_id", p.ExternalParentID);
  text(o, "sku", p.SKU);
  text(o, "name_suffix", p.NameSuffix);
  p.Attributes = attributMap(o);
  zahl(o, "price_net", p.PriceNet);
  zahl(o, "price_gross", p.PriceGross);
  zahl(o, "quantity", p.Quantity);
  ganzzahl(o, "is_active", p.IsActive);
  ganzzahl(o, "is_default", p.IsDefault);
  return p;
}

// Parses the whole body into the storage given (the default heap when
// none); a syntax error carries the bytes consumed.
json::value parsen(std::string_view body, json::storage_ptr speicher = {}) {
  json::stream_parser p;
  p.reset(std::move(speicher));
  boost::system::error_code ec;
  size_t n = p.write_some(body.data(), body.size(), ec);
  // write_some accepts partial input, so a body cut off in the middle is no error to it; only
  // finish reports that. In that case n is the whole length.
  if (!ec) p.finish(ec);
  if (ec) throw DecodeFehler{ec.message(), n};
  return p.release();
}

template <class F>
void mitBeschreibung(std::string_view body, const std::string& context, F&& f) {
  // Catches DecodeFehler only; other exceptions pass through unchanged. The log line gets an
  // extract of the answer, while the Error carries just the context and the description.
  try {
    f();
  } catch (const DecodeFehler& e) {
    antwortProtokollieren(context, body, e);
    throw Error(context + ": " + describeResponse(body, e));
  }
}

template <class T, class F>
void listeLesen(std::string_view body, std::vector<T>& target, const std::string& context, F&& eines) {
  mitBeschreibung(body, context, [&] {
    json::value v = parsen(body);
    // Collected apart and moved over at the end: if the third element fails, the caller's list
    // still has its old content. A body of null gives an empty list.
    std::vector<T> out;
    if (!v.is_null()) {
      if (!v.is_array()) falscheArt("", "Liste", v);
      for (const auto& e : v.get_array()) out.push_back(eines(e));
    }
    target = std::move(out);
  });
}

// The Unicode white space characters, including the no-break space U+00A0 and the line separators,
// so excerpt can reduce an answer to a single line.
bool istLeerzeichen(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Reads exactly n digits, with no sign or blank allowed: "07" gives 7, "+7" fails. After a failure
// the output holds a partial value and must not be used.
bool ziffern(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD" sep "HH:MM:SS" at the start; the instant read as UTC.
std::optional<uhr::Zeitpunkt> datumZeit(std::string_view s, char sep) {
  int y, mo, d, h, mi, se;
  // The length is tested first, since the fixed positions up to 18 are read without further
  // checks. Text after the 19th character is left for the caller to judge.
  if (s.size() < 19 || !ziffern(s, 0, 4, y) || s[4] != '-' || !ziffern(s, 5, 2, mo) || s[7] != '-' ||
      !ziffern(s, 8, 2, d) || s[10] != sep || !ziffern(s, 11, 2, h) || s[13] != ':' || !ziffern(s, 14, 2, mi) ||
      s[16] != ':' || !ziffern(s, 17, 2, se))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)), std::chrono::day(unsigned(d))};
  // ok() refuses days that do not exist, such as 30 February. A leap second, written as 60, is
  // refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se);
}

// Says whether an offset may lack its colon. ortsZeit uses the strict form and shopDatum the wider
// one, so 2026-03-01T10:00:00.000+0100 is converted by shopDatum but handed back unchanged by
// ortsZeit.
enum class Zone { MitDoppelpunkt, AuchOhne };

// RFC 3339: date "T" time, optional fraction, "Z" or ±hh:mm (±hhmm too
// when allowed and the fraction has three digits).
std::optional<uhr::Zeitpunkt> rfc3339(std::string_view s, Zone zone) {
  auto t = datumZeit(s, 'T');
  if (!t) return std::nullopt;
  size_t i = 19;
  size_t bruch = 0;
  // The digits of the fraction are checked and counted but not added: 10:00:00.999 stays 10:00:00.
  // A dot without a digit makes the text invalid.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++bruch;
    if (bruch == 0) return std::nullopt;
  }
  // A time without a zone is refused, because the instant would be open; the caller decides how to
  // read it.
  if (i >= s.size()) return std::nullopt;
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) return t;
  if (s[i] != '+' && s[i] != '-') return std::nullopt;
  int zh, zm;
  const int vz = s[i] == '-' ? -1 : 1;
  // The work is done inside the conditions: a matching form has already filled zh and zm, so both
  // branches are empty and only the remaining forms are turned away.
  if (s.size() == i + 6 && ziffern(s, i + 1, 2, zh) && s[i + 3] == ':' && ziffern(s, i + 4, 2, zm)) {
  } else if (zone == Zone::AuchOhne && bruch == 3 && s.size() == i + 5 && ziffern(s, i + 1, 2, zh) &&
             ziffern(s, i + 3, 2, zm)) {
  } else {
    return std::nullopt;
  }
  if (zh > 23 || zm > 59) return std::nullopt;
  // The offset is taken off to reach UTC: 10:00+01:00 becomes 09:00, and 10:00-05:00 becomes
  // 15:00.
  return *t - vz * (std::chrono::hours(zh) + std::chrono::minutes(zm));
}

std::string lokalText(uhr::Zeitpunkt t) { return uhr::zeitText(t, "%Y-%m-%d %H:%M:%S"); }

void schreibeText(json::object& o, const char* key, const std::string& v, bool auslassen = false) {
  // A key left out reads back like an empty one, since text() skips missing keys and keeps the
  // default.
  if (auslassen && v.empty()) return;
  o[key] = v;
}

// Street, house number, postcode, city and country are written even when empty; the other fields
// appear only with a value.
json::object adresseJSON(const Address& a) {
  json::object o;
  schreibeText(o, "first_name", a.FirstName, true);
  schreibeText(o, "last_name", a.LastName, true);
  schreibeText(o, "company", a.Company, true);
  schreibeText(o, "street", a.Street);
  schreibeText(o, "house_number", a.HouseNumber);
  schreibeText(o, "zip_code", a.ZipCode);
  schreibeText(o, "city", a.City);
  schreibeText(o, "state", a.State, true);
  schreibeText(o, "country", a.Country);
  schreibeText(o, "additional_info", a.AdditionalInfo, true);
  return o;
}

}  // namespace

// Strict about kinds but not about completeness: an empty object gives an order of defaults, and
// checking for required fields is left to the caller. Folge is neither read here nor written by
// orderAlsJSON, so it does not survive the way through JSON.
Order orderAusJSON(const json::value& v) {
  const auto& o = alsObjekt(v, "order");
  Order r;
  text(o, "external_id", r.ExternalID);
  text(o, "external_number", r.ExternalNumber);
  text(o, "order_date", r.OrderDate);
  text(o, "status", r.Status);
  text(o, "payment_method", r.PaymentMethod);
  r.PaymentInfo = paymentInfo(o);
  text(o, "currency", r.Currency);
  zahl(o, "total_gross", r.TotalGross);
  if (const auto* c = objekt(o, "customer")) {
    auto& k = r.Customer;
    text(*c, "external_id", k.ExternalID);
    text(*c, "first_name", k.FirstName);
    text(*c, "last_name", k.LastName);
    text(*c, "company", k.Company);
    text(*c, "email", k.Email);
    text(*c, "phone", k.Phone);
    text(*c, "vat_id", k.VatID);
    if (const auto* a = objekt(*c, "addresses")) {
      k.Addresses.Billing = adresse(objekt(*a, "billing"));
      k.Addresses.Shipping = adresse(objekt(*a, "shipping"));
    }
  }
  if (const auto* l = liste(o, "items"))
    for (const auto& e : *l) r.Items.push_back(position(e));
  text(o, "customer_comment", r.CustomerComment);
  return r;
}

Product productAusJSON(const json::value& v) {
  const auto& o = alsObjekt(v, "product");
  Product p;
  text(o, "external_id", p.ExternalID);
  text(o, "sku", p.SKU);
  text(o, "name", p.Name);
  text(o, "description", p.Description);
  text(o, "short_description", p.ShortDescription);
  zahl(o, "price_net", p.PriceNet);
  zahl(o, "price_gross", p.PriceGross);
  zahl(o, "tax_rate", p.TaxRate);
  zahl(o, "quantity", p.Quantity);
  zahl(o, "weight_kg", p.WeightKg);
  text(o, "unit_code", p.UnitCode);
  ganzzahl(o, "is_active", p.IsActive);
  ganzzahl(o, "has_variants", p.HasVariants);
  if (const auto* l = liste(o, "categories"))
    for (const auto& e : *l) p.Categories.push_back(kategorie(e));
  if (const auto* l = liste(o, "variants"))
    for (const auto& e : *l) p.Variants.push_back(variante(e));
  return p;
}

OrderStatus orderStatusAusJSON(const json::value& v) {
  const auto& o = alsObjekt(v, "statuses");
  OrderStatus s;
  text(o, "value", s.Value);
  text(o, "label", s.Label);
  ganzzahl(o, "count", s.Count);
  return s;
}

// Writes the keys that orderAusJSON reads. A field added to one side only would be lost without an
// error, because unknown and missing keys are not reported.
std::string orderAlsJSON(const Order& r) {
  json::object o;
  o["external_id"] = r.ExternalID;
  o["external_number"] = r.ExternalNumber;
  o["order_date"] = r.OrderDate;
  o["status"] = r.Status;
  o["payment_method"] = r.PaymentMethod;
  json::object pi;
  // The values are text by now, so a number read from a shop goes out as a string: 1000000 comes
  // back as "1e+06".
  for (const auto& [k, v] : r.PaymentInfo) pi[k] = v;
  o["payment_info"] = std::move(pi);
  o["currency"] = r.Currency;
  o["total_gross"] = r.TotalGross;
  json::object c;
  c["external_id"] = r.Customer.ExternalID;
  c["first_name"] = r.Customer.FirstName;
  c["last_name"] = r.Customer.LastName;
  c["company"] = r.Customer.Company;
  c["email"] = r.Customer.Email;
  schreibeText(c, "phone", r.Customer.Phone, true);
  schreibeText(c, "vat_id", r.Customer.VatID, true);
  c["addresses"] = json::object{{"billing", adresseJSON(r.Customer.Addresses.Billing)},
                                {"shipping", adresseJSON(r.Customer.Addresses.Shipping)}};
  o["customer"] = std::move(c);
  json::array items;
  for (const auto& i : r.Items) {
    json::object e;
    e["external_id"] = i.ExternalID;
    e["sku"] = i.SKU;
    e["name"] = i.Name;
    e["description"] = i.Description;
    e["short_description"] = i.ShortDescription;
    e["qty"] = i.Qty;
    e["unit_code"] = i.UnitCode;
    e["unit_price_net"] = i.UnitPriceNet;
    e["unit_price_gross"] = i.UnitPriceGross;
    e["tax_rate"] = i.TaxRate;
    e["line_net"] = i.LineNet;
    e["line_tax"] = i.LineTax;
    e["line_gross"] = i.LineGross;
    schreibeText(e, "marketplace_id", i.MarketplaceID, true);
    schreibeText(e, "variant_external_id", i.VariantExternalID, true);
    if (!i.Attributes.empty()) {
      json::array a;
      for (const auto& at : i.Attributes) a.push_back(json::object{{"name", at.Name}, {"value", at.Value}});
      e["attributes"] = std::move(a);
    }
    schreibeText(e, "variant_sku", i.VariantSKU, true);
    // Written only when true; a missing key leaves the default when the item is read back.
    if (i.TaxUnknown) e["tax_unknown"] = true;
    items.push_back(std::move(e));
  }
  o["items"] = std::move(items);
  o["customer_comment"] = r.CustomerComment;
  return json::serialize(o);
}

// Counterpart of productAusJSON. Unlike the order, it writes its keys even when the values are
// empty.
std::string productAlsJSON(const Product& p) {
  json::object o;
  o["external_id"] = p.ExternalID;
  o["sku"] = p.SKU;
  o["name"] = p.Name;
  o["description"] = p.Description;
  o["short_description"] = p.ShortDescription;
  o["price_net"] = p.PriceNet;
  o["price_gross"] = p.PriceGross;
  o["tax_rate"] = p.TaxRate;
  o["quantity"] = p.Quantity;
  o["weight_kg"] = p.WeightKg;
  o["unit_code"] = p.UnitCode;
  o["is_active"] = p.IsActive;
  o["has_variants"] = p.HasVariants;
  json::array cats;
  for (const auto& c : p.Categories)
    cats.push_back(json::object{{"external_id", c.ExternalID}, {"parent_external_id", c.ParentExternalID},
                                {"name", c.Name}, {"slug", c.Slug}, {"path", c.Path}, {"sort", c.Sort},
                                {"is_active", c.IsActive}, {"is_primary", c.IsPrimary}});
  o["categories"] = std::move(cats);
  json::array vars;
  for (const auto& v : p.Variants) {
    json::object a;
    // Written as an object, one of the forms attributMap accepts; as the values are text, they
    // pass its check on the way back.
    for (const auto& [k, w] : v.Attributes) a[k] = w;
    vars.push_back(json::object{{"external_id", v.ExternalID}, {"external_parent_id", v.ExternalParentID},
                                {"sku", v.SKU}, {"name_suffix", v.NameSuffix}, {"attributes", std::move(a)},
                                {"price_net", v.PriceNet}, {"price_gross", v.PriceGross},
                                {"quantity", v.Quantity}, {"is_active", v.IsActive}, {"is_default", v.IsDefault}});
  }
  o["variants"] = std::move(vars);
  return json::serialize(o);
}

// Takes whatever the JSON holds, null and plain values included, so only a syntax error fails
// here.
void decodeResponse(std::string_view body, json::value& target, const std::string& context) {
  mitBeschreibung(body, context, [&] { target = parsen(body); });
}

void decodeResponse(std::string_view body, json::object& target, const std::string& context) {
  mitBeschreibung(body, context, [&] {
    json::value v = parsen(body);
    // A body of null counts as an empty object, not as an error. The array form below does the
    // same.
    if (v.is_null()) {
      target = {};
      return;
    }
    if (!v.is_object()) falscheArt("", "Objekt", v);
    target = std::move(v.get_object());
  });
}

void decodeResponse(std::string_view body, json::array& target, const std::string& context) {
  mitBeschreibung(body, context, [&] {
    // In the target's storage, so that the move below moves.
    json::value v = parsen(body, target.storage());
    if (v.is_null()) {
      target = {};
      return;
    }
    if (!v.is_array()) falscheArt("", "Liste", v);
    target = std::move(v.get_array());
  });
}

void decodeResponse(std::string_view body, Order& target, const std::string& context) {
  // Here null is an error, because orderAusJSON insists on an object; only the list forms read
  // null as nothing.
  mitBeschreibung(body, context, [&] { target = orderAusJSON(parsen(body)); });
}

void decodeResponse(std::string_view body, std::vector<Order>& target, const std::string& context) {
  listeLesen(body, target, context, orderAusJSON);
}

void decodeResponse(std::string_view body, std::vector<Product>& target, const std::string& context) {
  listeLesen(body, target, context, productAusJSON);
}

void decodeResponse(std::string_view body, std::vector<OrderStatus>& target, const std::string& context) {
  listeLesen(body, target, context, orderStatusAusJSON);
}

std::string describeResponse(std::string_view body, const DecodeFehler& err) {
  // The peer's own text is never shown: only what kind of answer it was
  // and where it broke. antwortAuszug gives the log its start.
  const std::string t = trim(body);
  // From the clearest cause to the vaguest: an HTML page also breaks the JSON syntax at some
  // character, but saying that a page came helps more than a position.
  if (t.empty()) return "die Antwort war leer";
  if (auto art = nonJSONKind(t); !art.empty()) return "es kam kein JSON, sondern " + art;
  const size_t pos = syntaxOffset(err);
  // Without a position the fault lies in the content, such as a text where a number belongs, and
  // the message already names the field.
  if (pos == 0) return err.Text;
  return "die Antwort ist an Zeichen " + std::to_string(pos) + " fehlerhaft (" + err.Text + ")";
}

std::string antwortAuszug(std::string_view body, const DecodeFehler& err) {
  const std::string t = trim(body);
  const size_t pos = syntaxOffset(err);
  // With a known position the extract shows about 80 bytes to either side of it. For a page that
  // is no JSON, or an error without a position, the beginning says more.
  return pos == 0 || !nonJSONKind(t).empty() ? excerpt(t, 160) : excerpt(around(t, pos, 80), 160);
}

// For an answer in which the caller found no error message. The beginning goes to the log, while
// the returned text only names the kind of answer. An empty answer returns before anything is
// logged.
std::string ohneFehlermeldung(std::string_view body, const std::string& dienst) {
  const std::string t = trim(body);
  if (t.empty()) return "leere Antwort";
  log::line(log::kWarnung, dienst + ": Antwort ohne lesbare Fehlermeldung; Anfang: " + excerpt(t, 160));
  if (auto art = nonJSONKind(t); !art.empty()) return "kein JSON, sondern " + art;
  return "Antwort ohne lesbare Fehlermeldung";
}

void antwortProtokollieren(const std::string& context, std::string_view body, const DecodeFehler& err) {
  log::line(log::kWarnung, context + ": Antwort nicht lesbar (" + describeResponse(body, err) +
                               "); Anfang: " + antwortAuszug(body, err));
}

std::string nonJSONKind(std::string_view trimmed) {
  // Lower case first, so <!DOCTYPE HTML> matches too. The text has to be trimmed already, since
  // the tests look at its very beginning.
  const std::string l = toLower(trimmed);
  if (startsWith(l, "<!doctype html") || startsWith(l, "<html"))
    return "eine HTML-Seite (häufig Wartungsmodus, Login-Weiterleitung oder eine Sperre durch eine Firewall)";
  if (startsWith(l, "<?xml")) return "Auszeichnungstext (XML/HTML)";
  // PHP starts its HTML error output with <br />. This has to stand before the general test for
  // "<", which would otherwise claim it as plain markup.
  if (startsWith(l, "<br")) return "eine PHP-Fehlerausgabe";
  if (startsWith(l, "<")) return "Auszeichnungstext (XML/HTML)";
  // Only the first 200 bytes are searched, so these words further down in a long answer do not
  // turn it into a PHP error.
  const std::string_view anfang = std::string_view(l).substr(0, 200);
  if (anfang.find("fatal error") != std::string_view::npos || anfang.find("warning:") != std::string_view::npos)
    return "eine PHP-Fehlerausgabe";
  return {};
}

size_t syntaxOffset(const DecodeFehler& err) { return err.Offset; }

// Cuts a window out of the text, counted in bytes. With 300 bytes, position 100 and radius 80 it
// takes bytes 20 to 180 and marks both ends with an ellipsis; a position past the end is moved
// back to it.
std::string around(std::string_view text, size_t pos, size_t radius) {
  pos = std::min(pos, text.size());
  size_t von = pos > radius ? pos - radius : 0;
  size_t bis = std::min(text.size(), pos + radius);
  // Recognises the inner bytes of a UTF-8 character, 10xxxxxx. Both edges are moved outwards past
  // them, so no character is cut in half and the window can be a few bytes wider than asked.
  auto folge = [&](size_t i) { return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (von > 0 && folge(von)) --von;
  while (bis < text.size() && folge(bis)) ++bis;
  std::string out;
  if (von > 0) out += "…";
  out.append(text.substr(von, bis - von));
  if (bis < text.size()) out += "…";
  return out;
}

// Squeezes text onto one line and limits it to n characters, not bytes. A cut adds an ellipsis
// after the n characters.
std::string excerpt(std::string_view text, size_t n) {
  std::string out;
  size_t i = 0;
  bool luecke = false;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = nextRune(text, i);
    if (istLeerzeichen(c)) {
      luecke = true;
      continue;
    }
    // A gap is written only once another character follows, so runs shrink to one blank and none
    // is left at either end: " a  b " becomes "a b".
    if (luecke && !out.empty()) out += ' ';
    luecke = false;
    out.append(text.substr(start, i - start));
  }
  if (runeCount(out) <= n) return out;
  std::string kurz;
  size_t j = 0;
  for (size_t k = 0; k < n && j < out.size(); ++k) {
    size_t start = j;
    nextRune(out, j);
    kurz.append(out, start, j - start);
  }
  return kurz + "…";
}

// Reads a time without a zone as UTC and turns it into local time. shopDatum takes the same text
// as local already, so the two are not interchangeable.
std::string ortsZeit(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return {};
  if (auto z = rfc3339(t, Zone::MitDoppelpunkt)) return lokalText(*z);
  // Exactly 19 characters, so nothing may follow the seconds. Text in a form not known here is
  // returned trimmed instead of being lost.
  if (t.size() == 19)
    if (auto z = datumZeit(t, ' ')) return lokalText(*z);
  return t;
}

std::string lokalAlsUTC(const std::string& lokal, const char* format) {
  const std::string t = trim(lokal);
  std::tm tm{};
  char* e = strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // Anything left after the seconds makes the text invalid, as does an empty one; both give "".
  if (t.empty() || !e || *e) return "";
  // Leaves it to the conversion to find out whether summer time applies. The 0 from the
  // initialisation would claim standard time and put summer dates an hour off.
  tm.tm_isdst = -1;
  const std::time_t s = std::chrono::system_clock::to_time_t(uhr::ausLokal(tm));
  std::tm u{};
  gmtime_r(&s, &u);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &u);
  return buf;
}

// The first candidate in a known form wins, so the caller lists the preferred field first. Blank
// and unreadable ones are skipped, and "" means that none fitted.
std::string shopDatum(const std::vector<std::string>& candidates) {
  for (const auto& roh : candidates) {
    if (trim(roh).empty()) continue;
    if (auto z = rfc3339(roh, Zone::AuchOhne)) return lokalText(*z);
    // Without a readable zone the digits are kept as they are: 2026-03-01T10:00:00 becomes
    // 2026-03-01 10:00:00 without a shift.
    if (roh.size() >= 19 && (roh[10] == ' ' || roh[10] == 'T')) return roh.substr(0, 10) + " " + roh.substr(11, 8);
    // A text of ten characters is taken as a bare date and set to midnight.
    if (roh.size() == 10) return roh + " 00:00:00";
  }
  return {};
}

bool lieferlandEU(const Order& o) {
  // Country codes of two letters; Greece is listed as GR and as EL, since both are in use. A
  // country written out in full is not found and counts as outside.
  static const std::vector<std::string> eu = {"AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI",
                                              "FR", "GR", "EL", "HR", "HU", "IE", "IT", "LT", "LU", "LV",
                                              "MT", "NL", "PL", "PT", "RO", "SE", "SI", "SK"};
  std::string land = toUpper(trim(o.Customer.Addresses.Shipping.Country));
  // The goods' destination decides; the billing country steps in only when the shipping address
  // names none. With neither, the order counts as an EU delivery.
  if (land.empty()) land = toUpper(trim(o.Customer.Addresses.Billing.Country));
  if (land.empty()) return true;
  return std::find(eu.begin(), eu.end(), land) != eu.end();
}

// Unifies the spelling of known carriers, so "dhl" and " DHL " both become "DHL". An unknown name
// keeps its own spelling and is only trimmed.
std::string versanddienstName(std::string_view code) {
  const std::string t = trim(code);
  const std::string u = toUpper(t);
  if (u == "GLS" || u == "UPS" || u == "DHL" || u == "DPD") return u;
  if (u == "FEDEX") return "FedEx";
  if (u == "HERMES") return "Hermes";
  return t;
}

namespace {
// Brings a status into a comparable form without the WooCommerce prefix: " WC-Cancelled" becomes
// "cancelled". Trimming comes first, or the prefix would not be at the start.
std::string statusForm(std::string_view s) {
  std::string t = toLower(trim(s));
  if (startsWith(t, "wc-")) t.erase(0, 3);
  return t;
}
}  // namespace

bool statusEnthalten(std::string_view status, const std::vector<std::string>& list) {
  const std::string s = statusForm(status);
  // An empty status matches nothing, not even an empty entry in the list. Both sides go through
  // statusForm, so list entries may carry the prefix too.
  if (s.empty()) return false;
  for (const auto& e : list)
    if (statusForm(e) == s) return true;
  return false;
}

bool shopStatusStorniert(std::string_view plattform, std::string_view statusOnCancelled, std::string_view status) {
  if (statusEnthalten(status, {"cancelled", "canceled", "storniert", "canceled_by_shop", "annulliert"})) return true;
  // Gambio's bridge sends the numeric id of the order status; 99 is the
  // shop's own "Storniert".
  if (plattform == "gambio" && statusEnthalten(status, {"99"})) return true;
  // The connection's own cancel status comes last. An empty setting or "-" means that none is
  // chosen.
  const std::string eigen = trim(statusOnCancelled);
  return !eigen.empty() && eigen != "-" && statusEnthalten(status, {eigen});
}

bool shopBestellungErstattet(std::string_view plattform, const Order& o) {
  if (statusEnthalten(o.Status, {"refunded", "erstattet", "rückerstattet"})) return true;
  // "closed" counts as refunded for magento only; from another platform the same word leads on to
  // the payment state.
  if (plattform == "magento" && statusEnthalten(o.Status, {"closed"})) return true;
  // The order's status may not tell, so the state stored with the payment details is asked last.
  auto it = o.PaymentInfo.find("transaction_state");
  return it != o.PaymentInfo.end() && statusEnthalten(it->second, {"refunded"});
}

std::pair<std::string, std::string> splitShopwareStreet(std::string_view line) {
  // The street part is matched as short as possible, but the number has to reach the end of the
  // line: "Weg 5-7b" gives "Weg" and "5-7b", while "Platz 3 12" gives "Platz 3" and "12". Without
  // a number at the end the whole line is the street.
  static const std::regex muster(R"(^([\s\S]*?)\s+(\d+[\s]?[a-zA-Z]?(?:[-/]\d+[a-zA-Z]?)?)$)");
  const std::string t = trim(line);
  std::smatch m;
  if (std::regex_match(t, m, muster)) return {trim(m[1].str()), trim(m[2].str())};
  return {t, ""};
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& e : list)
    if (auto t = trim(e); !t.empty()) out.push_back(std::move(t));
  return out;
}

// Returns 0 for an id that is no running number, so 0 itself cannot serve as one. Leading zeros
// are allowed: "0012" gives 12.
int64_t laufendeID(std::string_view id) {
  const std::string t = trim(id);
  // At most 18 digits: the largest such number stays below the int64 limit of about 9.2e18, so
  // stoll cannot overflow.
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(t);
}

// Returns -1, 0 or 1. Two plain numbers compare by value, so 9 comes before 10 and "007" equals
// "7". If either side has another character, both compare as text, and A10 comes before A9.
int compareExternalNumber(std::string_view a, std::string_view b) {
  const std::string x = trim(a), y = trim(b);
  if (x == y) return 0;
  auto nurZiffern = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (nurZiffern(x) && nurZiffern(y)) {
    // By value, for any length: without leading zeros, the longer is larger.
    auto ohneNullen = [](const std::string& s) {
      size_t i = s.find_first_not_of('0');
      // Zeros alone shrink to a single "0", so "000" and "0" are equal.
      return i == std::string::npos ? std::string("0") : s.substr(i);
    };
    const std::string p = ohneNullen(x), q = ohneNullen(y);
    if (p.size() != q.size()) return p.size() < q.size() ? -1 : 1;
    // The lengths are equal here, so text order is the same as order by value.
    int c = p.compare(q);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Removes everything from "<" to the next ">" and puts nothing in its place, so "a<br>b" becomes
// "ab". Entities stay as they are.
std::string stripHTMLTags(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      size_t zu = text.find('>', i + 1);
      // A "<" that is never closed is ordinary text: "a < b" is kept whole.
      if (zu == std::string_view::npos) {
        out.append(text.substr(i));
        break;
      }
      i = zu + 1;
      continue;
    }
    out += text[i++];
  }
  return trim(out);
}

// Takes the result of if_contains directly, where nullptr means that the key is missing.
std::string stringOf(const json::value* v) {
  if (!v) return {};
  return stringOf(*v);
}

std::string stringOf(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return {};
    case json::kind::string: return std::string(v.get_string());
    case json::kind::bool_: return v.get_bool() ? "1" : "0";
    case json::kind::int64: return std::to_string(v.get_int64());
    case json::kind::uint64: return std::to_string(v.get_uint64());
    case json::kind::double_: {
      const double d = v.get_double();
      // Written without an exponent, so an id sent as 1000000.0 stays "1000000". The largest
      // double has 309 digits in this form, which the buffer holds; should the conversion fail,
      // the exponent form is used.
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      if (r.ec != std::errc()) return zahlStandard(d);
      return std::string(buf, r.ptr);
    }
    default: return json::serialize(v);
  }
}

double floatOf(const json::value* v) {
  if (!v) return 0;
  return floatOf(*v);
}

// Reads numbers leniently: true counts as 1, and null, lists and objects as 0. Text that is no
// number gives NaN, so callers have to expect one.
double floatOf(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_: return v.get_double();
    case json::kind::int64: return double(v.get_int64());
    case json::kind::uint64: return double(v.get_uint64());
    case json::kind::bool_: return v.get_bool() ? 1 : 0;
    case json::kind::string: {
      // A number the shop writes as text is read by the one reader of
      // numbers from peers: plain notation, no exponent, no NaN. Text that
      // is no number is no 0: it comes as NaN, which the column rules of
      // the imports name (a blank text is none given, 0).
      const std::string_view t(v.get_string());
      try {
        const auto z = fmtde::ZahlLesen(t, fmtde::Zahlquelle::Austausch);
        return z ? z->wert : 0;
      } catch (const Invalid&) {
        // no number: NaN, which the column rule of the field names with
        // the value as the shop wrote it
        return std::numeric_limits<double>::quiet_NaN();
      }
    }
    default: return 0;
  }
}

int64_t ganzzahlOf(const json::value* v) {
  const double d = floatOf(v);
  // The fraction is dropped, so 2.9 gives 2. NaN, infinity and sizes from 9e15 up give 0; below
  // that limit a double holds each whole number exactly, and the cast stays in range.
  return std::isfinite(d) && std::fabs(d) < 9e15 ? static_cast<int64_t>(d) : 0;
}

// The lenient counterpart of objekt: a wrong kind gives nullptr instead of an error. Since nullptr
// is accepted as input too, calls can be nested along a path, and a gap anywhere ends as an empty
// value in textIn or 0 in zahlIn.
const boost::json::object* objektIn(const boost::json::object* o, std::string_view key) {
  if (!o) return nullptr;
  auto* v = o->if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

std::string textIn(const boost::json::object* o, std::string_view key) { return o ? stringOf(o->if_contains(key)) : ""; }

double zahlIn(const boost::json::object* o, std::string_view key) { return o ? floatOf(o->if_contains(key)) : 0; }

// Elements that are no objects are skipped, so an index in the result need not match the one in
// the array. The pointers lead into o and are valid only as long as it stays unchanged.
std::vector<const boost::json::object*> objekteIn(const boost::json::object* o, std::string_view key) {
  std::vector<const boost::json::object*> out;
  if (!o) return out;
  auto* v = o->if_contains(key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array())
    if (e.is_object()) out.push_back(&e.as_object());
  return out;
}

}  // namespace kh::shop

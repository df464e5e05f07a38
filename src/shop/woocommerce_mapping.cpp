// One WooCommerce order object turned into the platform-neutral order:
// tax rates from the order's tax lines, shipping and fees split by rate,
// street lines split, the VAT id found among the billing and meta fields.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <regex>

#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/woocommerce.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

// A missing key yields a reference to one shared null value, so callers can go straight on to
// is_array() or is_object() without a pointer test. Otherwise the reference points into o and
// lives as long as o does.
const json::value& wooFeld(const json::object& o, std::string_view key) {
  static const json::value leer;
  auto* p = o.if_contains(key);
  return p ? *p : leer;
}
std::string wooText(const json::object& o, std::string_view key) { return stringOf(wooFeld(o, key)); }
double wooZahl(const json::object& o, std::string_view key) { return floatOf(wooFeld(o, key)); }

// The shortest decimal form of a rate (19, 5.5).
std::string wooSatzText(double satz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", satz);
  return buf;
}

}  // namespace

// Keyed by the tax line's rate_id, with the percentage as value; a later line with the same id
// overwrites the earlier one. Anything but an array gives an empty table, and every tax amount
// looked up in it then counts as unknown.
WooSteuersaetze wooSteuersaetze(const json::value& taxLines) {
  WooSteuersaetze t;
  if (!taxLines.is_array()) return t;
  for (const auto& e : taxLines.as_array()) {
    if (!e.is_object()) continue;
    const auto& o = e.as_object();
    const std::string id = wooText(o, "rate_id");
    // Skipped rather than stored as 0: a tax that refers to such a line is then reported as
    // unknown, and its rate is worked out from the amounts instead of being taken for tax-free.
    if (id.empty() || id == "0" || !o.contains("rate_percent")) continue;
    t[id] = wooZahl(o, "rate_percent");
  }
  return t;
}

// Adds the tax amounts up by percentage, not by id: two ids that both stand for 19 end as one
// share. vollstaendig turns false when an amount has no known rate; the known shares are still
// returned, so callers have to look at the flag before they trust the list.
std::vector<wooSteuerAnteil> wooSteuerAnteile(const json::value& taxes, const WooSteuersaetze& t, bool& vollstaendig) {
  std::vector<wooSteuerAnteil> out;
  vollstaendig = true;
  if (!taxes.is_array()) return out;
  for (const auto& e : taxes.as_array()) {
    if (!e.is_object()) continue;
    const auto& o = e.as_object();
    const double betrag = wooZahl(o, "total");
    // Comes before the lookup, so a zero amount with an unknown id does not spoil vollstaendig.
    if (std::fabs(betrag) < 0.000001) continue;
    auto it = t.find(wooText(o, "id"));
    if (it == t.end()) {
      vollstaendig = false;
      continue;
    }
    bool gefunden = false;
    for (auto& a : out)
      if (a.satz == it->second) {
        a.steuer += betrag;
        gefunden = true;
        break;
      }
    if (!gefunden) out.push_back({it->second, betrag});
  }
  return out;
}

namespace {
// Index of the share with the largest tax; the earlier one on equal amounts.
size_t wooGroessterAnteil(const std::vector<wooSteuerAnteil>& a) {
  // Needs a non-empty list, since the 0 returned for an empty one is no valid index; both callers
  // check the size first. Amounts are compared without their sign, so negative taxes are ranked by
  // size too.
  size_t best = 0;
  for (size_t i = 1; i < a.size(); ++i)
    if (std::fabs(a[i].steuer) > std::fabs(a[best].steuer)) best = i;
  return best;
}
}  // namespace

// Gives a line with several taxes the rate that carries the most tax: 1.40 at 7 beside 1.90 at 19
// gives 19. On false satz is left untouched and the caller has to work the rate out itself.
bool wooPositionsSatz(const json::value& taxes, const WooSteuersaetze& t, double& satz) {
  bool vollstaendig = true;
  auto a = wooSteuerAnteile(taxes, t, vollstaendig);
  if (!vollstaendig || a.empty()) return false;
  satz = a[wooGroessterAnteil(a)].satz;
  return true;
}

// Turns one shipping or fee line into one row, or into one row for each rate when at least two
// rates are known. The shop sends only the tax for each rate, so the net of a share is calculated
// back from it and the rounding difference is put on one row.
std::vector<OrderItem> wooKostenzeilen(const std::string& id, const std::string& art, const std::string& name,
                                       const json::object& zeile, const WooSteuersaetze& t) {
  std::vector<OrderItem> out;
  const double netto = wooZahl(zeile, "total"), steuer = wooZahl(zeile, "total_tax");
  // Only a line with neither net nor tax worth half a cent is dropped; one that has tax but no net
  // still gives a row.
  if (std::fabs(netto) < 0.005 && std::fabs(steuer) < 0.005) return out;
  auto kosten = [&](double n, double s, double satz, const std::string& nm, const std::string& suffix) {
    OrderItem it;
    it.ExternalID = "woo-" + art + ":" + id + suffix;
    it.Name = nm;
    it.Qty = 1;
    it.UnitCode = "LS";
    it.UnitPriceNet = RoundN(n, 4);
    it.UnitPriceGross = RoundN(n + s, 4);
    it.TaxRate = satz;
    it.LineNet = RoundN(n, 2);
    it.LineTax = RoundN(s, 2);
    it.LineGross = RoundN(n + s, 2);
    return it;
  };
  bool vollstaendig = true;
  auto anteile = wooSteuerAnteile(wooFeld(zeile, "taxes"), t, vollstaendig);
  if (vollstaendig && anteile.size() >= 2) {
    double summe = 0;
    for (const auto& a : anteile) {
      // 0.70 of tax at 7 % stands for 10.00 net, 0.95 at 19 % for 5.00. A rate of 0 cannot be
      // divided by, so its share gets 0 here and whatever net is missing ends up in the rest
      // below.
      const double n = a.satz > 0 ? RoundN(100 * a.steuer / a.satz, 2) : 0;
      summe += n;
      const std::string satz = wooSatzText(a.satz);
      std::string komma = satz;
      if (auto p = komma.find('.'); p != std::string::npos) komma[p] = ',';
      char suffix[64];
      // The suffix keeps the ids of the split rows apart, as in woo-ship:14:7 and woo-ship:14:5.5;
      // unlike the name it keeps the decimal point.
      std::snprintf(suffix, sizeof suffix, ":%g", a.satz);
      out.push_back(kosten(n, a.steuer, a.satz, name + " – Anteil " + komma + " %", suffix));
    }
    // With 15.01 net and shares of 10.00 and 5.00 the rest is 0.01. It goes to the row with the
    // most tax, which becomes 5.01, so that the rows add up to the shop's net again.
    const double rest = netto - summe;
    if (std::fabs(rest) >= 0.005) {
      // Works because out has one row for each entry of anteile, in the same order.
      auto& z = out[wooGroessterAnteil(anteile)];
      z.LineNet = RoundN(z.LineNet + rest, 2);
      z.LineGross = RoundN(z.LineNet + z.LineTax, 2);
      z.UnitPriceNet = RoundN(z.LineNet, 4);
      z.UnitPriceGross = RoundN(z.LineGross, 4);
    }
    return out;
  }
  // One known rate is taken as it stands. Otherwise the rate comes from the amounts, 3.80 on 20.00
  // giving 19, and stays 0 when the net is below one cent and the quotient would mean nothing.
  double satz = 0;
  if (vollstaendig && anteile.size() == 1)
    satz = anteile[0].satz;
  else if (std::fabs(netto) >= 0.01)
    satz = RoundN(steuer / netto * 100, 2);
  out.push_back(kosten(netto, steuer, satz, name, ""));
  return out;
}

std::vector<OrderItem> wooNebenkosten(const json::object& order, const WooSteuersaetze& t) {
  std::vector<OrderItem> out;
  auto anhaengen = [&](std::vector<OrderItem> z) { out.insert(out.end(), z.begin(), z.end()); };
  if (const auto& v = wooFeld(order, "shipping_lines"); v.is_array())
    for (const auto& e : v.as_array()) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      const std::string titel = trim(stripHTMLTags(wooText(o, "method_title")));
      std::string name = "Versandkosten";
      // A title that already speaks of shipping costs is used alone, so "Versandkostenpauschale"
      // stays as it is while "DHL Paket" becomes "Versandkosten (DHL Paket)".
      if (toLower(titel).find("versandkost") != std::string::npos)
        name = titel;
      else if (!titel.empty())
        name = "Versandkosten (" + titel + ")";
      anhaengen(wooKostenzeilen(wooText(o, "id"), "ship", name, o, t));
    }
  if (const auto& v = wooFeld(order, "fee_lines"); v.is_array())
    for (const auto& e : v.as_array()) {
      if (!e.is_object()) continue;
      const auto& o = e.as_object();
      std::string name = trim(stripHTMLTags(wooText(o, "name")));
      if (name.empty()) name = "Gebühr";
      anhaengen(wooKostenzeilen(wooText(o, "id"), "fee", name, o, t));
    }
  return out;
}

// The house number is looked for in three places, the first hit winning: split off address_1, then
// in a field of its own, then in address_2 if that holds nothing but a number. A null pointer or a
// non-object gives an address with only the country DE.
Address wooAnschrift(const json::value* v) {
  Address a;
  if (!v || !v->is_object()) {
    a.Country = "DE";
    return a;
  }
  const auto& o = v->as_object();
  auto [strasse, nummer] = splitShopwareStreet(trim(wooText(o, "address_1")));
  std::string zusatz = trim(wooText(o, "address_2"));
  if (nummer.empty())
    for (const char* k : {"house_number", "street_number", "housenumber"}) {
      nummer = trim(wooText(o, k));
      if (!nummer.empty()) break;
    }
  // Matches "12", "12 a", "12-14" or "3/5b" but not "Hinterhaus", so a real address supplement
  // stays one.
  static const std::regex nummerZeile(R"(^\d+\s?[a-zA-Z]?(?:\s?[-/]\s?\d+[a-zA-Z]?)?$)");
  if (nummer.empty() && std::regex_match(zusatz, nummerZeile)) {
    nummer = zusatz;
    zusatz.clear();
  }
  a.FirstName = trim(wooText(o, "first_name"));
  a.LastName = trim(wooText(o, "last_name"));
  a.Company = trim(wooText(o, "company"));
  a.Street = strasse;
  a.HouseNumber = nummer;
  a.ZipCode = wooText(o, "postcode");
  a.City = wooText(o, "city");
  a.State = wooText(o, "state");
  a.Country = toUpper(wooText(o, "country"));
  if (a.Country.empty()) a.Country = "DE";
  a.AdditionalInfo = zusatz;
  return a;
}

// The billing fields go before the meta entries, and within each the first non-empty value wins.
std::string wooUstID(const json::object& order) {
  if (const auto& b = wooFeld(order, "billing"); b.is_object())
    for (const char* k : {"vat_id", "vat", "vat_number", "eu_vat_number"}) {
      std::string s = trim(wooText(b.as_object(), k));
      if (!s.empty()) return s;
    }
  static const std::vector<std::string> schluessel = {"vat_id",         "vat_number",         "billing_vat",
                                                      "eu_vat_number",  "billing_vat_id",     "billing_vat_number",
                                                      "billing_eu_vat_number"};
  if (const auto& m = wooFeld(order, "meta_data"); m.is_array())
    for (const auto& e : m.as_array()) {
      if (!e.is_object()) continue;
      std::string key = toLower(trim(wooText(e.as_object(), "key")));
      // With lower case and one underscore removed, "_billing_vat_id" and "Billing_EU_VAT_Number"
      // both match the list, which therefore has to stay in lower case without a leading
      // underscore.
      if (startsWith(key, "_")) key.erase(0, 1);
      if (std::find(schluessel.begin(), schluessel.end(), key) == schluessel.end()) continue;
      const auto& w = wooFeld(e.as_object(), "value");
      if (!w.is_string()) continue;
      std::string s = trim(std::string(w.as_string()));
      if (!s.empty()) return s;
    }
  return "";
}

// Keys with a leading underscore are WooCommerce's hidden meta data and are left out. The display
// texts go first; without a display name the key serves, "pa_farbe" becoming "farbe".
std::vector<OrderItemAttribute> wooPositionsMerkmale(const json::value& meta) {
  std::vector<OrderItemAttribute> out;
  if (!meta.is_array()) return out;
  for (const auto& e : meta.as_array()) {
    if (!e.is_object()) continue;
    const auto& o = e.as_object();
    const std::string key = trim(wooText(o, "key"));
    if (key.empty() || key[0] == '_') continue;
    std::string name = trim(stripHTMLTags(wooText(o, "display_key")));
    if (name.empty()) name = startsWith(key, "pa_") ? key.substr(3) : key;
    std::string wert;
    const auto& dv = wooFeld(o, "display_value");
    if (dv.is_string())
      wert = std::string(dv.as_string());
    else if (dv.is_number() || dv.is_bool())
      wert = stringOf(dv);
    else if (const auto& v = wooFeld(o, "value"); v.is_string())
      wert = std::string(v.as_string());
    wert = trim(stripHTMLTags(wert));
    if (!wert.empty()) out.push_back({name, wert});
  }
  return out;
}

// Fills gaps with defaults but refuses nothing; contradictions are passed on for the import to
// judge. The rate table has to be built before the items, because line items, shipping and fees
// all look their rates up in it.
Order normalizeWooOrder(const json::object& o) {
  Order r;
  r.ExternalID = wooText(o, "id");
  r.ExternalNumber = wooText(o, "number");
  if (r.ExternalNumber.empty()) r.ExternalNumber = r.ExternalID;
  r.OrderDate = wooText(o, "date_created");
  if (r.OrderDate.empty()) r.OrderDate = uhr::jetztText();
  r.Status = wooText(o, "status");
  r.PaymentMethod = wooText(o, "payment_method_title");
  if (r.PaymentMethod.empty()) r.PaymentMethod = wooText(o, "payment_method");
  for (auto [ziel, quelle] : {std::pair{"transaction_id", "transaction_id"}, std::pair{"payment_method_id", "payment_method"},
                              std::pair{"payment_url", "payment_url"}, std::pair{"customer_ip", "customer_ip_address"}}) {
    std::string w = wooText(o, quelle);
    if (!w.empty()) r.PaymentInfo[ziel] = w;
  }
  r.Currency = wooText(o, "currency");
  if (r.Currency.empty()) r.Currency = "EUR";
  r.TotalGross = wooZahl(o, "total");
  r.CustomerComment = wooText(o, "customer_note");

  auto& c = r.Customer;
  c.ExternalID = wooText(o, "customer_id");
  // WooCommerce gives guest orders the customer id 0; kept, it would make all guests look like one
  // customer.
  if (c.ExternalID == "0") c.ExternalID.clear();
  const json::value* billing = o.if_contains("billing");
  if (billing && billing->is_object()) {
    const auto& b = billing->as_object();
    c.FirstName = wooText(b, "first_name");
    c.LastName = wooText(b, "last_name");
    c.Company = wooText(b, "company");
    c.Email = wooText(b, "email");
    c.Phone = wooText(b, "phone");
  }
  c.VatID = wooUstID(o);
  c.Addresses.Billing = wooAnschrift(billing);
  c.Addresses.Shipping = wooAnschrift(o.if_contains("shipping"));
  // A shipping address with neither street nor city counts as not given, even if it carries a name
  // or a country.
  if (trim(c.Addresses.Shipping.Street).empty() && trim(c.Addresses.Shipping.City).empty())
    c.Addresses.Shipping = c.Addresses.Billing;

  const WooSteuersaetze t = wooSteuersaetze(wooFeld(o, "tax_lines"));
  if (const auto& li = wooFeld(o, "line_items"); li.is_array())
    for (const auto& e : li.as_array()) {
      if (!e.is_object()) continue;
      const auto& z = e.as_object();
      // A line without a quantity counts one; a quantity below zero is kept
      // as the shop sent it, for the import to name.
      double menge = wooZahl(z, "quantity");
      // Written as two negated comparisons so that NaN becomes 1 as well; the unit prices below
      // divide by menge.
      if (!(menge > 0) && !(menge < 0)) menge = 1;
      double netto, steuer;
      if (z.contains("total")) {
        netto = wooZahl(z, "total");
        steuer = wooZahl(z, "total_tax");
      } else {
        netto = wooZahl(z, "price") * menge;
        steuer = 0;
      }
      const double brutto = netto + steuer;
      double satz = 0;
      // The fallback for an unknown rate id; a net of zero or less gives 0 instead of a division.
      if (!wooPositionsSatz(wooFeld(z, "taxes"), t, satz)) satz = netto > 0 ? RoundN(steuer / netto * 100, 2) : 0;
      OrderItem it;
      it.ExternalID = wooText(z, "id");
      it.SKU = wooText(z, "sku");
      it.Name = wooText(z, "name");
      it.Attributes = wooPositionsMerkmale(wooFeld(z, "meta_data"));
      it.VariantExternalID = wooText(z, "variation_id");
      // The id 0 stands for "no variation", so a simple product is identified by its product id.
      if (it.VariantExternalID.empty() || it.VariantExternalID == "0") it.VariantExternalID = wooText(z, "product_id");
      if (it.VariantExternalID == "0") it.VariantExternalID.clear();
      it.Qty = menge;
      it.UnitPriceNet = RoundN(netto / menge, 4);
      // The shop's unit price (before tax) beside a total it cannot give
      // stays as sent: the import refuses the order with both figures.
      if (z.contains("total") && z.contains("price"))
        if (const double preis = wooZahl(z, "price"); zeilensummeWiderspricht(menge, preis, netto))
          it.UnitPriceNet = RoundN(preis, 4);
      it.UnitPriceGross = RoundN(brutto / menge, 4);
      it.TaxRate = satz;
      it.LineNet = RoundN(netto, 2);
      it.LineTax = RoundN(steuer, 2);
      it.LineGross = RoundN(brutto, 2);
      r.Items.push_back(std::move(it));
    }
  auto kosten = wooNebenkosten(o, t);
  r.Items.insert(r.Items.end(), kosten.begin(), kosten.end());
  return r;
}

}  // namespace kh::shop

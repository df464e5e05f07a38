// One Shopware order of a search answer turned into the platform-neutral
// order: head, customer, addresses, lines with their calculated taxes
// (spread over several rates where the shop spread them) and shipping.
#include <boost/json.hpp>
#include <cmath>
#include <cstdio>

#include "common/strings.h"
#include "money/money.h"
#include "shop/shopware.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

// Gives nullptr for a missing key as well as for null or another type. swText and swZahl accept
// nullptr, so lookups into nested objects can be chained without checks in between.
const json::object* swObj(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v && v->is_object() ? &v->as_object() : nullptr;
}
const json::array* swArr(const json::object& o, std::string_view k) {
  auto* v = o.if_contains(k);
  return v && v->is_array() ? &v->as_array() : nullptr;
}
std::string swText(const json::object* o, std::string_view k) {
  if (!o) return "";
  auto* v = o->if_contains(k);
  return v ? stringOf(*v) : std::string();
}
double swZahl(const json::object* o, std::string_view k) {
  if (!o) return 0;
  auto* v = o->if_contains(k);
  return v ? floatOf(*v) : 0;
}
// Yields the first entry of a list, or nullptr when the list is missing, empty or does not start
// with an object.
const json::object* swErstes(const json::object& o, std::string_view k) {
  auto* a = swArr(o, k);
  return a && !a->empty() && a->front().is_object() ? &a->front().as_object() : nullptr;
}
// The "%g" format drops trailing zeros, so 19.0 becomes "19" and 5.5 stays "5.5".
std::string swSatz(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

std::string shopwareName(const json::value& e) {
  if (!e.is_object()) return "";
  const auto& o = e.as_object();
  std::string t = swText(swObj(o, "translated"), "name");
  return t.empty() ? swText(&o, "name") : t;
}

// A missing address returns before the country default is applied. In an existing address without
// a country code, "DE" is filled in.
Address shopwareAddress(const json::value* v) {
  Address a;
  if (!v || !v->is_object()) return a;
  const auto& o = v->as_object();
  std::tie(a.Street, a.HouseNumber) = splitShopwareStreet(swText(&o, "street"));
  a.Country = swText(swObj(o, "country"), "iso");
  if (a.Country.empty()) a.Country = "DE";
  a.AdditionalInfo = join(nonEmpty({swText(&o, "additionalAddressLine1"), swText(&o, "additionalAddressLine2"),
                                    swText(&o, "department")}),
                          ", ");
  a.FirstName = swText(&o, "firstName");
  a.LastName = swText(&o, "lastName");
  a.Company = swText(&o, "company");
  a.ZipCode = swText(&o, "zipcode");
  a.City = swText(&o, "city");
  return a;
}

// Turns one price of the shop into one or more order lines, each a copy of the template with its
// amounts filled in. Up to one tax rate gives a single line with the full quantity; several rates
// give one line per rate, each with quantity 1. Goods and shipping both pass through here.
std::vector<OrderItem> shopwareZeilen(const json::value& price, const std::string& taxStatus, double menge,
                                      const OrderItem& vorlage) {
  struct Anteil {
    double satz, steuer, preis;
  };
  double unit = 0, total = 0;
  std::vector<Anteil> anteile;
  if (price.is_object()) {
    const auto& p = price.as_object();
    unit = swZahl(&p, "unitPrice");
    total = swZahl(&p, "totalPrice");
    if (auto* ct = swArr(p, "calculatedTaxes"))
      for (const auto& e : *ct)
        if (e.is_object())
          anteile.push_back({swZahl(&e.as_object(), "taxRate"), swZahl(&e.as_object(), "tax"),
                             swZahl(&e.as_object(), "price")});
  }
  // Tells how the shop's amounts are meant: net for these two tax states, otherwise gross with the
  // tax included.
  const bool netto = taxStatus == "net" || taxStatus == "tax-free";
  // A is the amount, T its tax, R the rate and Q the quantity. For gross amounts, A 119, T 19 and
  // Q 2 give net 100, gross 119 and unit prices of 50 and 59.50. Unit prices are divided from the
  // unrounded amounts, and a quantity of 0 leaves them as the template has them.
  auto setze = [&](OrderItem& it, double A, double T, double R, double Q) {
    const double n = netto ? A : A - T, g = netto ? A + T : A;
    it.LineNet = RoundN(n, 2);
    it.LineTax = RoundN(T, 2);
    it.LineGross = RoundN(g, 2);
    it.TaxRate = R;
    it.Qty = Q;
    if (Q != 0) {
      it.UnitPriceNet = RoundN(n / Q, 4);
      it.UnitPriceGross = RoundN(g / Q, 4);
    }
  };
  std::vector<OrderItem> out;
  // A line whose total its quantity and the shop's unit price cannot give
  // keeps the shop's unit price, so that the import refuses the order with
  // both figures rather than billing a price nobody asked.
  const bool widerspricht = zeilensummeWiderspricht(menge, unit, total);
  if (anteile.size() < 2 || widerspricht) {
    OrderItem it = vorlage;
    double T = 0;
    // The taxes are added up because a contradictory price stays on one line even with several
    // rates; that line then carries the first rate.
    for (const auto& a : anteile) T += a.steuer;
    const double R = anteile.empty() ? 0 : anteile[0].satz;
    setze(it, total, T, R, menge);
    // The shop's own unit price replaces the divided one if it fits the total to within half a
    // cent. With quantity 3, unit price 0.1234 and total 0.37, division would give 0.1233, but
    // 0.1234 is kept. Only the side the shop calculates in, net or gross, is replaced.
    if (menge != 0 && (widerspricht || std::fabs(menge * unit - total) < 0.005))
      (netto ? it.UnitPriceNet : it.UnitPriceGross) = RoundN(unit, 4);
    out.push_back(std::move(it));
    return out;
  }
  double frueher = 0;
  for (size_t i = 0; i < anteile.size(); ++i) {
    const auto& a = anteile[i];
    OrderItem it = vorlage;
    const std::string satz = swSatz(a.satz);
    std::string komma = satz;
    if (auto p = komma.find('.'); p != std::string::npos) komma[p] = ',';
    char id[256];
    // The rate is appended to the line's id so that the shares of one line stay distinguishable:
    // line "a1" becomes "a1:7" and "a1:19". The id keeps the decimal point; only the visible name
    // gets a comma.
    std::snprintf(id, sizeof id, "%s:%g", vorlage.ExternalID.c_str(), a.satz);
    it.ExternalID = id;
    it.Name = vorlage.Name + " – Anteil " + komma + " %";
    // The last share takes what the others leave of the total, so the shares add up to it despite
    // rounding. For a total of 30.00 with shares of 9.99 and 20.00, the last one becomes 20.01.
    const double A = i + 1 == anteile.size() ? total - frueher : a.preis;
    frueher += a.preis;
    setze(it, A, a.steuer, a.satz, 1);
    out.push_back(std::move(it));
  }
  return out;
}

// Maps the order without any request of its own, so whatever the search did not load stays empty
// or gets its default here. Only the first delivery and the first transaction are considered.
Order normalizeShopwareOrder(const json::object& o) {
  Order r;
  const json::object* lieferung = swErstes(o, "deliveries");
  const json::object* zahlung = swErstes(o, "transactions");
  r.ExternalID = swText(&o, "id");
  r.ExternalNumber = swText(&o, "orderNumber");
  r.OrderDate = ortsZeit(swText(&o, "orderDateTime"));
  r.Status = swText(swObj(o, "stateMachineState"), "technicalName");
  if (zahlung)
    if (auto* pm = zahlung->if_contains("paymentMethod")) r.PaymentMethod = shopwareName(*pm);
  if (zahlung)
    if (auto* st = swObj(*zahlung, "stateMachineState")) r.PaymentInfo["transaction_state"] = swText(st, "technicalName");
  r.Currency = swText(swObj(o, "currency"), "isoCode");
  if (r.Currency.empty()) r.Currency = "EUR";
  r.TotalGross = swZahl(&o, "amountTotal");
  r.CustomerComment = swText(&o, "customerComment");

  const json::object* oc = swObj(o, "orderCustomer");
  const json::object* billing = swObj(o, "billingAddress");
  auto& c = r.Customer;
  c.ExternalID = swText(oc, "customerId");
  // Without a customer id the customer number serves as the external key.
  if (c.ExternalID.empty()) c.ExternalID = swText(oc, "customerNumber");
  c.FirstName = swText(oc, "firstName");
  c.LastName = swText(oc, "lastName");
  c.Company = swText(oc, "company");
  if (c.Company.empty()) c.Company = swText(billing, "company");
  c.Email = swText(oc, "email");
  if (oc)
    if (auto* v = swArr(*oc, "vatIds"); v && !v->empty()) c.VatID = stringOf(v->front());
  c.Phone = swText(billing, "phoneNumber");
  c.Addresses.Billing = shopwareAddress(o.if_contains("billingAddress"));
  const json::value* ship = lieferung ? lieferung->if_contains("shippingOrderAddress") : nullptr;
  // Without a delivery address the billing address is used, which is why that one has to be filled
  // first.
  c.Addresses.Shipping = ship && ship->is_object() ? shopwareAddress(ship) : c.Addresses.Billing;

  const std::string taxStatus = swText(&o, "taxStatus");
  // Stands in for a missing price. Being null, it makes shopwareZeilen produce one line with zero
  // amounts, so the position itself is not lost.
  static const json::value leer;
  if (auto* li = swArr(o, "lineItems"))
    for (const auto& e : *li) {
      if (!e.is_object()) continue;
      const auto& z = e.as_object();
      const std::string typ = swText(&z, "type");
      // A line without a type is accepted like a product line, but gets no variant id below. Types
      // not listed here produce no order line.
      if (!(typ.empty() || typ == "product" || typ == "custom" || typ == "promotion" || typ == "credit")) continue;
      OrderItem v;
      v.UnitCode = "C62";
      v.ExternalID = swText(&z, "id");
      v.Name = swText(&z, "label");
      const json::object* payload = swObj(z, "payload");
      v.SKU = swText(payload, "productNumber");
      if (payload)
        if (auto* opts = swArr(*payload, "options"))
          for (const auto& x : *opts)
            if (x.is_object()) v.Attributes.push_back({swText(&x.as_object(), "group"), swText(&x.as_object(), "option")});
      if (typ == "product") {
        v.VariantExternalID = swText(&z, "productId");
        if (v.VariantExternalID.empty()) v.VariantExternalID = swText(&z, "referencedId");
      }
      // Discounts carry no article number, even if the payload holds one, and need some name to be
      // shown.
      if (typ == "promotion" || typ == "credit") {
        v.SKU.clear();
        if (v.Name.empty()) v.Name = "Rabatt";
      }
      auto* price = z.if_contains("price");
      auto zeilen = shopwareZeilen(price ? *price : leer, taxStatus, swZahl(&z, "quantity"), v);
      r.Items.insert(r.Items.end(), zeilen.begin(), zeilen.end());
    }
  // Amounts below half a cent produce no shipping line. The absolute value lets negative shipping
  // costs through as well.
  if (const json::object* sc = swObj(o, "shippingCosts"); sc && std::fabs(swZahl(sc, "totalPrice")) >= 0.005) {
    OrderItem v;
    // Shipping has no line id in the shop, so one is formed from the order's id; it comes out the
    // same each time the order is mapped.
    v.ExternalID = "sw-shipping:" + r.ExternalID;
    v.UnitCode = "LS";
    v.Name = "Versandkosten";
    if (lieferung)
      if (auto* sm = lieferung->if_contains("shippingMethod"); sm && sm->is_object()) {
        const std::string n = shopwareName(*sm);
        // A method called "Express" gives "Versandkosten (Express)", while one that already
        // contains "versandkost" is not appended, to avoid repeating the word.
        if (!n.empty() && toLower(n).find("versandkost") == std::string::npos) v.Name += " (" + n + ")";
      }
    double q = swZahl(sc, "quantity");
    // A missing quantity reads as 0 and would leave the unit prices uncalculated, so it counts as
    // one.
    if (q <= 0) q = 1;
    auto zeilen = shopwareZeilen(o.at("shippingCosts"), taxStatus, q, v);
    r.Items.insert(r.Items.end(), zeilen.begin(), zeilen.end());
  }
  return r;
}

}  // namespace kh::shop

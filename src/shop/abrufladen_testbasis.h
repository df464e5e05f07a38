#pragma once
// Tests only: a shop or marketplace as its orders stand, on every platform
// that keeps a place of its own in the shop's changes (Shopware,
// WooCommerce, Amazon, eBay), with its stand-in: what the tests of the
// pulls between which the shop changes its orders build on.
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/uhr.h"
#include "shop/bestellreihe_testbasis.h"
#include "shop/marktplatz.h"
#include "shop/marktplatz_testfake.h"
#include "shop/testfake.h"

namespace kh::shop::test {

// One order as the shop holds it: its status, creation and change time
// (by the real clock; the shop writes them by its own), whether the shop
// lists it yet (a change written now and listed late), and for PayPal
// whether the payment went through.
struct Auftrag {
  std::string nr;
  std::string status;
  uhr::Zeitpunkt erstellt{}, geaendert{};
  bool paypal = false, bezahlt = false;
  bool gelistet = true;
};

// The status words of a platform: open, changed, cancelled (eBay cancels
// nothing through the order list: its third state is one more change).
struct Worte {
  const char *offen, *geaendert, *storniert;
};
inline const std::map<std::string, Worte>& plattformWorte() {
  static const std::map<std::string, Worte> w = {{"shopware", {"open", "in_progress", "cancelled"}},
                                                 {"woocommerce", {"processing", "completed", "cancelled"}},
                                                 {"amazon", {"UNSHIPPED", "SHIPPED", "CANCELLED"}},
                                                 {"ebay", {"NOT_STARTED", "FULFILLED", "IN_PROGRESS"}}};
  return w;
}

inline std::string ladenLokalT(uhr::Zeitpunkt t) { return uhr::zeitText(t, "%Y-%m-%dT%H:%M:%S"); }
inline std::string ladenUtcSw(uhr::Zeitpunkt t) {
  const std::string u = marktplatzUTC(t);
  return u.substr(0, u.size() - 1) + ".000+00:00";
}

// One platform's shop: its orders, its clock against the real one, and its
// stand-in. Shopware numbers its orders from nummernBasis + 1 on, its
// running number following the order number (a late one lies below the
// mark).
struct Laden {
  std::string plattform;
  std::vector<Auftrag> auftraege;
  std::unique_ptr<FakeShop> shop;
  std::unique_ptr<FakeMarktplatz> markt;
  int64_t verbindung = 0;
  int nummernBasis = 61000;
  std::chrono::seconds uhrVersatz{0};
  // Added to the scenario every time it is written (failures to answer with).
  boost::json::object zusatz;

  bool marktplatz() const { return plattform == "amazon" || plattform == "ebay"; }
  const Worte& worte() const { return plattformWorte().at(plattform); }
  Auftrag& auftrag(const std::string& nr) {
    for (auto& a : auftraege)
      if (a.nr == nr) return a;
    throw std::runtime_error("no order " + nr);
  }

  boost::json::object bestellung(const Auftrag& a) const {
    // The times as the shop's clock writes them.
    const auto erstellt = a.erstellt + uhrVersatz, geaendert = a.geaendert + uhrVersatz;
    if (plattform == "amazon") {
      boost::json::object o = amazonBestellung({a.nr, erstellt, geaendert});
      o["fulfillment"].as_object()["fulfillmentStatus"] = a.status;
      return o;
    }
    if (plattform == "ebay") {
      boost::json::object o = ebayBestellung({a.nr, erstellt, geaendert});
      o["orderFulfillmentStatus"] = a.status;
      return o;
    }
    Testbestellung b{a.nr, "", "Ida", "Ereignis", a.nr + "@" + plattform + ".example", "Ahornweg 2", "10115", "Berlin"};
    b.paypal = a.paypal;
    b.datum = uhr::zeitText(erstellt, "%Y-%m-%d %H:%M:%S");
    boost::json::object o = plattformBestellung(plattform, b);
    if (plattform == "shopware") {
      o["autoIncrement"] = std::stoi(a.nr) - nummernBasis;
      o["stateMachineState"] = boost::json::object{{"technicalName", a.status}};
      o["createdAt"] = ladenUtcSw(erstellt);
      if (a.geaendert != a.erstellt) o["updatedAt"] = ladenUtcSw(geaendert);
      if (a.paypal)
        o["transactions"].as_array()[0].as_object()["stateMachineState"] =
            boost::json::object{{"technicalName", a.bezahlt ? "paid" : "open"}};
    } else {
      // A PayPal order waits as "pending" until its payment went through.
      o["status"] = a.paypal && !a.bezahlt ? "pending" : a.status;
      o["date_created"] = ladenLokalT(erstellt);
      o["date_modified"] = ladenLokalT(geaendert);
      // WooCommerce names both: the site's time and UTC.
      const std::string gmt = marktplatzUTC(geaendert);
      o["date_modified_gmt"] = gmt.substr(0, gmt.size() - 1);
    }
    return o;
  }
  boost::json::object szenario() const {
    boost::json::array orders;
    for (const auto& a : auftraege)
      if (a.gelistet) orders.push_back(bestellung(a));
    boost::json::object s;
    if (plattform == "shopware") {
      s = {{"client_id", "k"}, {"client_secret", "s"}, {"entities", boost::json::object{{"order", orders}}}};
    } else if (plattform == "woocommerce") {
      s = {{"key", "k"}, {"secret", "s"}, {"orders", orders}};
    } else {
      s = marktplatzSzenario(plattform);
      s["windows"] = true;
      s["sort"] = "asc";
      s["orders"] = std::move(orders);
    }
    // The shop's clock, in its answers' Date header (and Amazon's refusals).
    s["now"] = marktplatzUTC(uhr::jetzt() + uhrVersatz);
    for (const auto& [k, v] : zusatz) s[k] = v;
    return s;
  }
  void zeigen() const {
    if (shop) shop->szenarioSetzen(szenario());
    if (markt) markt->szenarioSetzen(szenario());
  }
  // The stand-in and the connection of the scheduled sync to it.
  void verbinden(const db::DB& db, int64_t betrieb, const std::string& name) {
    if (marktplatz()) {
      markt = std::make_unique<FakeMarktplatz>(plattform == "amazon" ? "fake_amazon.py" : "fake_ebay.py", szenario());
      verbindung = marktplatzVerbindung(db, betrieb, plattform, name, markt->url());
    } else {
      shop = std::make_unique<FakeShop>(plattform == "shopware" ? "fake_shopware.py" : "fake_woo.py", szenario(), false);
      verbindung = automatischeVerbindung(db, betrieb, plattform, *shop);
      db.exec("UPDATE `shop_connections` SET `name` = ? WHERE `id` = ?", {name, verbindung});
    }
  }
  // The order list requests the stand-in answered so far.
  size_t listenAnfragen() const {
    if (plattform == "shopware") {
      // Not the reads of labels by order ids after the pull.
      size_t n = 0;
      for (const auto& a : shop->anfragen("/api/search/order"))
        n += std::string_view(a.at("body").as_string()).find("\"ids\"") == std::string_view::npos;
      return n;
    }
    if (plattform == "woocommerce") return shop->anfragen("/wp-json/wc/v3/orders").size();
    return markt->anfragen(plattform == "amazon" ? "/orders/2026-01-01/orders" : "/sell/fulfillment/v1/order").size();
  }
};

}  // namespace kh::shop::test

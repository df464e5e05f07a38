// A shop answering the order pull with something unusable (too large, cut
// off, a login page, nothing in time, an oversized sign-in) fails the
// scheduled sync of its connection with the client's message, and nothing
// of the pull is written here: no shop order, no draft, no customer, no
// cursor. The same fixture with a sound answer imports its order.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "shop/motoren_testbasis.h"
#include "common/uhr.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/shopware.h"
#include "shop/sync.h"
#include "shop/testfake.h"
#include "shop/woocommerce.h"

namespace kh::shop::stoerungtest {
namespace {

namespace json = boost::json;
using test::FakeShop;

// Handed both to the repository that saves each connection and to the sync that loads it again, so
// the two must get the same value.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

json::object wooBestellung() {
  return {{"id", 601},
          {"number", "601"},
          {"status", "processing"},
          {"date_created", "2026-03-01T10:00:00"},
          {"date_modified", "2026-03-01T10:00:00"},
          {"total", "23.80"},
          {"billing", json::object{{"first_name", "Eva"}, {"last_name", "Woo"}, {"email", "eva@woo.example"},
                                   {"address_1", "Hauptstraße 5a"}, {"postcode", "50667"}, {"city", "Köln"}}},
          {"line_items", json::array{json::object{{"id", 1}, {"name", "Tasse"}, {"quantity", 1}, {"total", "20.00"},
                                                  {"total_tax", "3.80"}}}}};
}

// The same purchase in Shopware's form, where prices are numbers and, with taxStatus "gross",
// already hold the tax: 23.80 at 19 % contains 3.80. Name and e-mail differ from the WooCommerce
// buyer, so this import is expected to add a customer of its own.
json::object swBestellung() {
  // Unit and total price are equal because the quantity is 1. Shipping passes 0 and 0, so the line
  // alone makes up amountTotal.
  auto preis = [](double p, double t) {
    return json::object{{"unitPrice", p}, {"totalPrice", p},
                        {"calculatedTaxes", json::array{json::object{{"taxRate", 19}, {"tax", t}, {"price", p}}}}};
  };
  return {{"id", "sw1"},
          {"orderNumber", "30001"},
          {"taxStatus", "gross"},
          {"orderDateTime", "2026-03-01T10:00:00.000+00:00"},
          {"amountTotal", 23.8},
          {"orderCustomer", json::object{{"customerId", "c1"}, {"firstName", "Eva"}, {"lastName", "Ware"},
                                         {"email", "eva@sw.example"}}},
          {"billingAddress", json::object{{"street", "Am Markt 3"}, {"zipcode", "10115"}, {"city", "Berlin"}}},
          {"lineItems", json::array{json::object{{"id", "l1"}, {"type", "product"}, {"label", "Tasse"},
                                                 {"quantity", 1}, {"price", preis(23.8, 3.8)}}}},
          {"shippingCosts", preis(0, 0)}};
}

class Abrufstoerung : public test::FrischeBank {
 protected:
  // Counts the rows of all connections together, so a result means something only against an
  // earlier count. The table name is pasted into the SQL, as a name cannot be bound as a
  // parameter; pass literals only.
  int64_t zahl(const char* tabelle) const {
    return db.queryRow(std::string("SELECT COUNT(*) FROM `") + tabelle + "`").get<int64_t>(0);
  }
};

TEST_P(Abrufstoerung, NichtsWirdGeschrieben) {
  struct Fall {
    const char* name;
    const char* plattform;
    // Laid over the sound scenario key by key; empty leaves the shop's answer sound.
    json::object stoerung;
    const char* meldung;  // empty: the sound answer, imported
    // Client time-out in seconds. It reaches the WooCommerce adapter only; the Shopware cases run
    // without it.
    int frist = 30;
  };
  const std::string woo = "GET /wp-json/wc/v3/orders";
  // The sound case of each platform shows that the fixture can import at all; without it,
  // unchanged counts in the other cases would prove nothing. The cut-off body and the login page
  // come with status 200, so the body alone has to give them away.
  const std::vector<Fall> faelle = {
      {"woo richtig", "woocommerce", {}, ""},
      {"über 32 MiB", "woocommerce", {{"huge", json::array{woo}}}, "Antwort zu groß (mehr als 32 MiB)"},
      {"abgeschnitten", "woocommerce",
       {{"fail", json::object{{woo, json::object{{"status", 200}, {"body", "[{\"id\": 601, \"num"}}}}}},
       "die Antwort ist an Zeichen"},
      {"Anmeldeseite", "woocommerce",
       {{"fail", json::object{{woo, json::object{{"status", 200},
                                                 {"body", "<!DOCTYPE html><html><form id=\"loginform\"></form></html>"}}}}}},
       "es kam kein JSON, sondern eine HTML-Seite"},
      // The time-out comes from the client's constructor, set low here.
      {"Zeitüberschreitung", "woocommerce", {{"stall", json::array{woo}}}, "Zeitüberschreitung nach 1 s", 1},
      {"shopware richtig", "shopware", {}, ""},
      {"Anmeldung über 1 MiB", "shopware", {{"huge", json::array{"POST /api/oauth/token"}}},
       "Antwort zu groß (mehr als 1 MiB)"},
  };
  const int64_t betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden");
  Repository repo(db, kKey);
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Only this case's connection is due.
    db.exec("UPDATE `shop_connections` SET `is_active` = 0");
    // Taken anew for each case, since the cases share one database and rows of the earlier ones
    // stay.
    const int64_t bestellungen = zahl("shop_orders"), entwuerfe = zahl("documents"), kunden = zahl("customers");
    const bool istWoo = std::string(fall.plattform) == "woocommerce";
    // The importable order is in the scenario of the failing cases too, so anything wrongly taken
    // over would show in the counts. Key and secret match the credentials set on the connection
    // below.
    json::object szenario = istWoo ? json::object{{"key", "k"}, {"secret", "s"}, {"orders", json::array{wooBestellung()}}}
                                   : json::object{{"client_id", "k"}, {"client_secret", "s"},
                                                  {"entities", json::object{{"order", json::array{swBestellung()}}}}};
    for (const auto& [k, v] : fall.stoerung) szenario[k] = v;
    FakeShop f(istWoo ? "fake_woo.py" : "fake_shopware.py", szenario);
    ConnectionInput in;
    in.BetriebID = betrieb;
    in.Name = std::string("Fake ") + fall.name;
    in.Platform = fall.plattform;
    in.BaseURL = f.url(istWoo ? "" : "/api");
    in.SyncOrders = in.IsActive = true;
    in.SyncMode = "auto";
    in.Zugang.ConsumerKey = "k";
    in.Zugang.ConsumerSecret = "s";
    // Id 0 creates a new connection for each case, so a cursor found after the run can only come
    // from that run.
    const int64_t id = repo.Save(0, in);
    const int frist = fall.frist;
    // Replaces the factory for this one run, to bring in the case's time-out; the factory's own
    // second argument is ignored. It is taken out again after the sync, so the next case starts
    // without it.
    RegisterAdapter("woocommerce", [frist](const Credentials& c, int) {
      return std::make_unique<WooCommerceAdapter>(frist, c);
    });
    const SyncErgebnis r = runShopSync(db, GetParam(), kKey, uhr::jetzt());
    test::belegeStimmen(db);
    UnregisterAdapter("woocommerce");
    const Connection c = repo.Get(id);
    if (*fall.meldung == 0) {
      EXPECT_TRUE(r.OK) << r.Bericht;
      EXPECT_EQ(zahl("shop_orders"), bestellungen + 1);
      EXPECT_EQ(zahl("documents"), entwuerfe + 1);
      EXPECT_EQ(zahl("customers"), kunden + 1);
      EXPECT_TRUE(c.LastOrderNumber.has_value());
      continue;
    }
    EXPECT_FALSE(r.OK) << r.Bericht;
    EXPECT_NE(r.Bericht.find(fall.meldung), std::string::npos) << r.Bericht;
    EXPECT_EQ(c.LastSyncStatus.value_or(""), "error");
    EXPECT_NE(c.LastSyncMessage.value_or("").find(fall.meldung), std::string::npos) << c.LastSyncMessage.value_or("");
    // A failed pull stores an empty cursor text. Unset and empty both count as no cursor here.
    EXPECT_FALSE(c.LastOrderNumber.has_value() && !c.LastOrderNumber->empty()) << *c.LastOrderNumber;
    EXPECT_EQ(zahl("shop_orders"), bestellungen);
    EXPECT_EQ(zahl("documents"), entwuerfe);
    EXPECT_EQ(zahl("customers"), kunden);
  }
}

INSTANTIATE_TEST_SUITE_P(Motoren, Abrufstoerung, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop::stoerungtest

/*
 * Runs MagentoAdapter and normalizeMagentoOrder against a scripted HTTP shop and checks both what
 * they return and what they sent. A test builds a JSON scenario, starts a FakeShop with it, points
 * the adapter's credentials at that fake, calls the adapter and then reads the recorded requests
 * by path. The fake's log grows with the calls of the test, so indexes such as [0] and back() and
 * the request counts depend on the order of the calls before them. Tests share no fake and no
 * adapter; several of them reuse one adapter on purpose, to see what it keeps between calls.
 */
#include "shop/magento.h"

#include <gtest/gtest.h>

#include <set>

#include <boost/json.hpp>

#include "common/error.h"
#include "common/strings.h"
#include "shop/connection.h"
#include "shop/testfake.h"
#include "shop/werte.h"

namespace kh::shop::mgtest {
namespace {

namespace json = boost::json;
using test::FakeShop;

// Starts from a shop that knows both ways of signing in, with the same token and password the two
// credential helpers below use. The extra keys are assigned afterwards, so a test can replace a
// default as well as add to the scenario.
json::object szenario(json::object extra = {}) {
  json::object s{{"integration_token", "int-1"}, {"admin", json::object{{"username", "admin"}, {"password", "pw"}}}};
  for (auto& [k, v] : extra) s[k] = v;
  return s;
}
// The address carries a REST path with a store code and two slashes, and the token has blanks
// around it. AdresseUndAnmeldung expects the bare address and "Bearer int-1" from this, so the
// tests built on this helper pass through that cleanup too.
Credentials integration(const FakeShop& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url("/rest/default/V1//");
  c.APIToken = " int-1 ";
  return c;
}
// Sets no token, so the adapter has to sign in with the name and password before its first real
// request. The values must match the "admin" entry in szenario.
Credentials admin(const FakeShop& f) {
  Credentials c;
  c.InnenErlaubt = true;  // the fake listens on 127.0.0.1
  c.BaseURL = f.url();
  c.Username = "admin";
  c.Password = "pw";
  return c;
}
// Number of sign-in requests the fake has seen so far, which is how the tests tell a reused
// administrator token from a fresh sign-in.
size_t anmeldungen(const FakeShop& f) { return f.anfragen("/rest/V1/integration/admin/token").size(); }

TEST(Magento, AdresseUndAnmeldung) {
  FakeShop f("fake_magento.py", szenario({{"store_code", "de"}}));
  // With both kinds of credentials present the integration token wins: the checks below expect no
  // sign-in request and the token in the Authorization header.
  Credentials beide = integration(f);
  beide.Username = "admin";
  beide.Password = "pw";
  MagentoAdapter m(30, beide);
  EXPECT_EQ(m.baseURL(), f.url());
  auto r = m.TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(r.Message, "Verbindung zu Magento hergestellt (Store: de).");
  EXPECT_EQ(anmeldungen(f), 0u);
  EXPECT_EQ(test::feld(f.anfragen("/rest/V1/store/storeConfigs")[0], "headers", "Authorization"), "Bearer int-1");
  // A path that belongs to the shop's address stays; what the adapter cuts off is the REST part,
  // as in the address of integration().
  EXPECT_EQ(MagentoAdapter(30, Credentials{"https://shop.example/magento", "", "", "", "", ""}).baseURL(),
            "https://shop.example/magento");

  // Two calls on one adapter need one sign-in, so the token of the first call must be kept for the
  // second.
  MagentoAdapter a(30, admin(f));
  a.TestConnection();
  a.TestConnection();
  EXPECT_EQ(anmeldungen(f), 1u);
  auto b = test::koerper(f.anfragen("/rest/V1/integration/admin/token")[0]).as_object();
  EXPECT_EQ(b.at("username").as_string(), "admin");

  // The result message puts the HTTP status and the shop's own text behind the German prefix, so a
  // user sees why the shop refused.
  Credentials falsch = admin(f);
  falsch.Password = "nein";
  EXPECT_EQ(MagentoAdapter(30, falsch).TestConnection().Message,
            "Magento-Anmeldung fehlgeschlagen (HTTP 401): The account sign-in was incorrect or your account is "
            "disabled temporarily.");
  // Here token_answer replaces what the sign-in returns. The adapter reports an invalid answer and
  // no HTTP error, since the request as such was answered.
  FakeShop leer("fake_magento.py", szenario({{"token_answer", ""}}));
  EXPECT_EQ(MagentoAdapter(30, admin(leer)).TestConnection().Message, "Magento-Anmeldung: keine gültige Antwort");
  EXPECT_EQ(MagentoAdapter(30, Credentials{f.url(), "", "", "", "", ""}).TestConnection().Message,
            "weder Integrations-Token noch Administrator-Zugangsdaten hinterlegt");

  // An administrator token the shop dropped: one sign-in more, one repeat.
  FakeShop g("fake_magento.py", szenario({{"revoke_first", true}}));
  r = MagentoAdapter(30, admin(g)).TestConnection();
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_EQ(anmeldungen(g), 2u);
}

TEST(Magento, FehlertextUndStatusliste) {
  // A placeholder without parameters to fill it stays in the text as it came.
  EXPECT_EQ(magentoErrorText(R"({"message":"Kein %1"})"), "Kein %1");
  // A body that is not JSON is not quoted; a fixed sentence stands in for it.
  EXPECT_EQ(magentoErrorText(std::string(300, 'x')), "Antwort ohne lesbare Fehlermeldung");
  FakeShop f("fake_magento.py", szenario({{"statuses", json::object{{"pending", "Offen"}, {"holded", ""}}}}));
  // The status list may arrive as an object of code and label; both entries must come out.
  auto s = MagentoAdapter(30, integration(f)).ListOrderStatuses();
  ASSERT_EQ(s.size(), 2u);
  // The same list as an array of objects. The entry that names no status is dropped, so one of two
  // remains, and its label is expected to equal its code.
  FakeShop g("fake_magento.py",
             szenario({{"statuses", json::array{json::object{{"status", "processing"}, {"label", ""}}, json::object{}}}}));
  s = MagentoAdapter(30, integration(g)).ListOrderStatuses();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Label, "processing");
  FakeShop h("fake_magento.py", szenario({{"statuses", json::object{}}}));
  // A list without any status is an error and not an empty result. ADD_FAILURE catches the case
  // that the call returns normally, which would otherwise pass unnoticed.
  try {
    MagentoAdapter(30, integration(h)).ListOrderStatuses();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(startsWith(e.what(), "Magento-Statusliste: ")) << e.what();
  }
}

// Smallest order the tests need: new, pending, a total of 10 and no word about invoices or amounts
// due. The extra fields are assigned last and may replace defaults. created_at is in UTC, so its
// 10:00:00 comes out as 12:00:00 local time in BestellabrufFilter.
json::object mgOrder(int id, const std::string& nr, json::object extra = {}) {
  json::object o{{"entity_id", id}, {"increment_id", nr}, {"status", "pending"}, {"state", "new"},
                 {"created_at", "2026-07-01 10:00:00"}, {"grand_total", 10}};
  for (auto& [k, v] : extra) o[k] = v;
  return o;
}

// An order Magento invoiced in full (a captured payment: PayPal's) is paid
// to the import; one with an amount due, or naming no invoice, is not.
TEST(Magento, VollBerechneteBestellungIstBezahlt) {
  // The cases run against the grand total of 10 from mgOrder. A rest of 0.004 is below half a cent
  // and counts as paid; without total_due the invoiced sum decides, so 10 of 10 is paid and 4 of
  // 10 is not. The last case shows that an order worth nothing is not reported as paid although
  // nothing is due.
  struct {
    json::object extra;
    bool bezahlt;
  } faelle[] = {{{{"total_due", 0}, {"total_invoiced", 10}}, true},
                {{{"total_due", 0.004}}, true},
                {{{"total_invoiced", 10}}, true},
                {{{"total_due", 5}, {"total_invoiced", 5}}, false},
                {{{"total_invoiced", 4}}, false},
                {{}, false},
                {{{"grand_total", 0}, {"total_due", 0}}, false}};
  for (auto& f : faelle) {
    const Order o = normalizeMagentoOrder(mgOrder(1, "000000001", f.extra));
    // An unpaid order may lack the key altogether, so it is counted first; at() alone would throw
    // on a missing key.
    EXPECT_EQ(o.PaymentInfo.count("payment_status") ? o.PaymentInfo.at("payment_status") : "",
              f.bezahlt ? "paid" : "")
        << json::serialize(f.extra);
  }
}

// Makes several pulls with one adapter and looks at the query of the last request after each. The
// filter object is reset or changed in between, so a new step has to be placed with the filter
// state it inherits in mind.
TEST(Magento, BestellabrufFilter) {
  FakeShop f("fake_magento.py", szenario({{"orders", json::array{mgOrder(1, "000000099"), mgOrder(2, "000000100"),
                                                                 mgOrder(3, "000000101")}}}));
  MagentoAdapter m(30, integration(f));
  OrderFilters fl;
  // The mark itself is excluded: of the numbers 99, 100 and 101 just 101 may come back.
  fl.SinceNumber = "000000100";
  fl.DateFrom = "2026-07-01";
  fl.DateTo = "2026-07-31";
  // Status names are trimmed and blank ones dropped. What reaches the shop in the fourth filter
  // group is "pending".
  fl.AllowedStatuses = {" ", "pending "};
  auto o = m.PullOrders(fl, 0);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].ExternalNumber, "000000101");
  // 10:00 UTC on a July day is 12:00 in German summer time.
  EXPECT_EQ(o[0].OrderDate, "2026-07-01 12:00:00");
  EXPECT_EQ(o[0].Folge, 0);  // a pull by hand leaves the mark to the numbers
  auto q = f.anfragen("/rest/all/V1/orders").back();
  // Captures q by reference, so after each new assignment to q the same helper reads the newer
  // request.
  auto feld = [&](const std::string& k) { return test::feld(q, "query", k.c_str()); };
  // The pull was made with a limit of 0, which goes out as a page size of 50.
  EXPECT_EQ(feld("searchCriteria[pageSize]"), "50");
  // After the mark's entity id: the number is a text column to the shop.
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][field]"), "entity_id");
  // Order 000000100 has the entity id 2 in the scenario, and "gt" then leaves the mark out.
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][value]"), "2");
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][condition_type]"), "gt");
  // Local day bounds go out in the UTC that created_at is kept in.
  EXPECT_EQ(feld("searchCriteria[filter_groups][1][filters][0][value]"), "2026-06-30 22:00:00");
  // The end day is included whole: 23:59:59 on 31 July in summer time is 21:59:59 UTC. The start
  // is midnight on 1 July and so falls on the evening before in UTC.
  EXPECT_EQ(feld("searchCriteria[filter_groups][2][filters][0][value]"), "2026-07-31 21:59:59");
  EXPECT_EQ(feld("searchCriteria[filter_groups][3][filters][0][value]"), "pending");
  EXPECT_EQ(feld("searchCriteria[sortOrders][0][field]"), "entity_id");
  // The mark's entity id was asked for by its number just before.
  q = *(f.anfragen("/rest/all/V1/orders").end() - 2);
  // The look-up finds the mark by its exact number; the entity id in the answer becomes the bound
  // of the page request checked above.
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][field]"), "increment_id");
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][condition_type]"), "eq");
  EXPECT_EQ(feld("searchCriteria[sortOrders][0][direction]"), "DESC");

  // A regular pull moves the mark along the entity ids; one whose mark the
  // shop no longer knows goes by number as before.
  fl = OrderFilters{};
  // The fresh filter object drops the dates and statuses. With the mark alone the pull counts as a
  // regular one, and Folge is filled.
  fl.SinceNumber = "000000100";
  o = m.PullOrders(fl, 0);
  ASSERT_EQ(o.size(), 1u);
  // Folge is the entity id of the order pulled, here 3 for number 000000101.
  EXPECT_EQ(o[0].Folge, 3);
  // No order has this number, so there is no entity id to go on from. Filter and sorting both
  // change to increment_id; they must agree, or the pages would not follow the mark.
  fl.SinceNumber = "000000099a";
  o = m.PullOrders(fl, 0);
  q = f.anfragen("/rest/all/V1/orders").back();
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][field]"), "increment_id");
  EXPECT_EQ(feld("searchCriteria[sortOrders][0][field]"), "increment_id");
  // In this mode Folge stays 0, as it does in a pull by hand, so that the mark is not moved along
  // entity ids.
  for (const auto& x : o) EXPECT_EQ(x.Folge, 0) << x.ExternalNumber;

  fl = OrderFilters{};
  fl.SinceNumber = "000000100";
  fl.ChangedSince = "2026-01-15 08:00:00";
  m.PullOrders(fl, 10);
  // the changed orders up to the cursor are asked for on their own
  q = f.anfragen("/rest/all/V1/orders").back();
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][condition_type]"), "lteq");
  EXPECT_EQ(feld("searchCriteria[filter_groups][1][filters][0][field]"), "updated_at");
  // In January local time is one hour ahead, so 08:00 is sent as 07:00 UTC; the July dates above
  // differ by two.
  EXPECT_EQ(feld("searchCriteria[filter_groups][1][filters][0][value]"), "2026-01-15 07:00:00");
  // A text that cannot be read as a time leaves out the query for changed orders. The pull still
  // succeeds, and its last request is the ordinary page after the mark.
  fl.ChangedSince = "gestern";
  const size_t vorher = f.anfragen("/rest/all/V1/orders").size();
  m.PullOrders(fl, 10);
  ASSERT_EQ(f.anfragen("/rest/all/V1/orders").size(), vorher + 2);  // the mark's id, then the page
  q = f.anfragen("/rest/all/V1/orders").back();
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][condition_type]"), "gt");
  EXPECT_EQ(feld("searchCriteria[filter_groups][1][filters][0][field]"), "");

  // The exact number goes before the mark, which is still set to 000000100: order 000000099 lies
  // before it and is found all the same.
  fl.ExactNumber = "000000099";
  o = m.PullOrders(fl, 5);
  ASSERT_EQ(o.size(), 1u);
  q = f.anfragen("/rest/all/V1/orders").back();
  EXPECT_EQ(feld("searchCriteria[filter_groups][0][filters][0][condition_type]"), "eq");
}

// More changed orders wait than one page holds: the new ones after the
// cursor still come, and every changed one is read, page by page.
TEST(Magento, NeueBestellungenTrotzVielerGeaenderter) {
  // Orders 1 to 250 all changed after ChangedSince and the cursor stands at 180. That leaves 70
  // new orders and 180 changed ones up to the cursor, with pages of 100, so the changed ones need
  // a second page.
  json::array orders;
  char nr[16];
  for (int i = 1; i <= 250; ++i) {
    // Nine digits with leading zeros make the order of the numbers as text the same as their
    // numeric order. The number i also belongs to entity id i, which keeps the expected values
    // easy to read.
    std::snprintf(nr, sizeof nr, "%09d", i);
    orders.push_back(mgOrder(i, nr, {{"updated_at", "2026-07-02 10:00:00"}}));
  }
  FakeShop f("fake_magento.py", szenario({{"orders", orders}}));
  OrderFilters fl;
  fl.SinceNumber = "000000180";
  fl.ChangedSince = "2026-07-01 00:00:00";
  const auto o = MagentoAdapter(30, integration(f)).PullOrders(fl, 100);
  std::set<std::string> nummern;
  for (const auto& b : o) nummern.insert(b.ExternalNumber);
  // The set and the list must have the same size: 250 different numbers show that nothing is
  // missing, 250 entries that nothing came twice, though 181 to 250 are new and changed at once.
  EXPECT_EQ(nummern.size(), 250u);
  EXPECT_EQ(o.size(), 250u);
  EXPECT_TRUE(nummern.count("000000181") && nummern.count("000000250") && nummern.count("000000001"));
  // the new ones first, in their order
  ASSERT_GE(o.size(), 70u);
  EXPECT_EQ(o[0].ExternalNumber, "000000181");
  // Index 69 is the last of the 70 new orders, 180 + 70 = 250; the changed ones follow behind it.
  EXPECT_EQ(o[69].ExternalNumber, "000000250");
}

// More orders changed in the margin than one pull reads of them (ten
// pages): the regular pull says so and goes on after the last one it read
// at the next pull, which reads the rest, and the one after starts the
// margin afresh; none is left at the cap.
TEST(Magento, GeaenderteUeberDieKappeKommenImNaechstenAbruf) {
  // The mark stands on the last of the 30 orders, so there is nothing new and the pulls below
  // return changed orders alone.
  json::array orders;
  char nr[16];
  for (int i = 1; i <= 30; ++i) {
    std::snprintf(nr, sizeof nr, "%09d", i);
    orders.push_back(mgOrder(i, nr, {{"updated_at", "2026-07-02 10:00:00"}}));
  }
  FakeShop f("fake_magento.py", szenario({{"orders", orders}}));
  OrderFilters fl;
  fl.SinceNumber = "000000030";
  fl.ChangedSince = "2026-07-01 00:00:00";
  // Asks the pull to stop at the cap with a place to go on from, which the test then hands back
  // itself.
  fl.Fortsetzen = true;
  std::set<std::string> gelesen;
  MagentoAdapter a(30, integration(f));
  auto erst = a.PullOrders(fl, 2);
  for (const auto& o : erst) gelesen.insert(o.ExternalNumber);
  // Ten pages of two orders make 20, which leaves 10 for the next pull.
  EXPECT_EQ(erst.size(), 20u);
  EXPECT_EQ(a.Hinweis(), "Geänderte Bestellungen werden noch gelesen (höchstens 20 je Abruf) – der nächste Abruf "
                         "liest nach Bestellung Nr. 20 weiter.");
  // The place is an optional; the assertion has to stand before it is dereferenced below.
  ASSERT_TRUE(a.Fortsetzung());
  // The place travels through the filters: it has to be taken from the adapter after one pull and
  // set for the next.
  fl.Fortsetzung = *a.Fortsetzung();
  auto dann = a.PullOrders(fl, 2);
  for (const auto& o : dann) gelesen.insert(o.ExternalNumber);
  EXPECT_EQ(dann.size(), 10u);
  // 20 and 10 orders with 30 different numbers: the second pull neither repeats an order nor skips
  // one.
  EXPECT_EQ(gelesen.size(), 30u);
  EXPECT_EQ(a.Hinweis(), "");
  // The "?" tells a place that is not set at all from one that is set; here the finished pull must
  // have set it.
  EXPECT_EQ(a.Fortsetzung().value_or("?"), "");
  // Read to its end: the next pull reads the margin from its start again.
  fl.Fortsetzung.clear();
  // The cap applies again from the beginning, hence 20 and not 30.
  EXPECT_EQ(a.PullOrders(fl, 2).size(), 20u);
}

// An order line as Magento sends it, with row as the net line total and steuer as its tax; qty
// must not be 0, since the unit price is row / qty. row_total_incl_tax is worked out from the
// arguments before extra is applied. A test that lowers tax_amount through extra therefore keeps
// the gross sum before the discount.
json::object posten(int id, const char* sku, double qty, double row, double steuer, double satz, json::object extra = {}) {
  json::object o{{"item_id", id},  {"sku", sku},         {"name", "Shirt"}, {"qty_ordered", qty},
                 {"price", row / qty}, {"row_total", row}, {"tax_amount", steuer},
                 {"tax_percent", satz}, {"row_total_incl_tax", row + steuer}};
  for (auto& [k, v] : extra) o[k] = v;
  return o;
}

TEST(Magento, BestellungAbbilden) {
  // An order with the awkward parts together: a configurable article with its child line, a second
  // tax rate, discounts on both rates, taxed shipping, and a delivery address that sits deep in
  // the extension attributes.
  json::object o = mgOrder(
      5, "100",
      {{"customer_firstname", ""},
       {"payment", json::object{{"method", "checkmo"}, {"additional_information", json::array{" Scheck "}}}},
       {"billing_address", json::object{{"firstname", "Eva"}, {"lastname", "Muster"}, {"street", json::array{"Hauptstraße", "12a"}},
                                        {"company", "Firma"}, {"telephone", "0221"}, {"country_id", ""}}},
       {"extension_attributes",
        json::object{{"shipping_assignments",
                      json::array{json::object{{"shipping", json::object{{"address", json::object{{"street", "Am Markt 3-5"}, {"country_id", "AT"}}}}}}}}}},
       {"discount_description", " Sommer "},
       {"shipping_amount", 5},
       {"shipping_tax_amount", 0.95},
       {"shipping_description", "DHL"},
       {"items",
        json::array{posten(1, "SHIRT", 2, 40, 7.6, 19, {{"product_type", "configurable"}, {"product_id", 10},
                                                        {"discount_amount", 11.9}, {"tax_amount", 5.7},
                                                        {"discount_tax_compensation_amount", 0}}),
                    json::object{{"item_id", 2}, {"parent_item_id", 1}, {"sku", "SHIRT-RED"}, {"name", "Shirt Rot"}, {"product_id", 11}},
                    posten(3, "BUCH", 1, 10, 0.7, 7, {{"discount_amount", 1.07}, {"tax_amount", 0.63}, {"name", "Buch"}})}}});
  Order r = normalizeMagentoOrder(o);
  // The readable payment name comes trimmed from the additional information, while the method code
  // is kept next to it in PaymentInfo.
  EXPECT_EQ(r.PaymentMethod, "Scheck");
  EXPECT_EQ(r.PaymentInfo.at("payment_method_id"), "checkmo");
  EXPECT_EQ(r.Customer.FirstName, "Eva");
  EXPECT_EQ(r.Customer.Company, "Firma");
  EXPECT_EQ(r.Customer.Phone, "0221");
  EXPECT_EQ(r.Customer.Addresses.Billing.Street, "Hauptstraße");
  // The house number is found in both forms of the street: as the second line of a list here, and
  // at the end of the single text "Am Markt 3-5" for the delivery address.
  EXPECT_EQ(r.Customer.Addresses.Billing.HouseNumber, "12a");
  EXPECT_EQ(r.Customer.Addresses.Billing.Country, "DE");
  EXPECT_EQ(r.Customer.Addresses.Shipping.HouseNumber, "3-5");
  EXPECT_EQ(r.Customer.Addresses.Shipping.Country, "AT");
  // Three Magento lines become five items. Parent and child are merged into one, the book follows,
  // then one discount line per tax rate, and shipping last.
  ASSERT_EQ(r.Items.size(), 5u);
  // Article number and variant id come from the child line, quantity and amounts from the parent,
  // because the child carries no prices.
  EXPECT_EQ(r.Items[0].SKU, "SHIRT-RED");
  EXPECT_EQ(r.Items[0].VariantExternalID, "11");
  ASSERT_EQ(r.Items[0].Attributes.size(), 1u);
  EXPECT_EQ(r.Items[0].Attributes[0].Value, "Shirt Rot");
  // This is the tax before the discount, 19 % of 40, and not the 5.7 the order states, since the
  // discount has lines of its own. The gross unit price is likewise (40 + 7.6) / 2 = 23.8.
  EXPECT_DOUBLE_EQ(r.Items[0].LineTax, 7.6);
  EXPECT_DOUBLE_EQ(r.Items[0].UnitPriceGross, 23.8);
  EXPECT_EQ(r.Items[2].ExternalID, "mg-discount:5:19");
  EXPECT_EQ(r.Items[2].Name, "Rabatt (Sommer) – Anteil 19 %");
  // The discount of 11.9 is net here. Its tax is the gap between the tax charged and the full tax,
  // 5.7 - 7.6 = -1.9, which gives -13.8 gross. Goods and discount lines together thus come back to
  // the tax in the order.
  EXPECT_DOUBLE_EQ(r.Items[2].LineNet, -11.9);
  EXPECT_DOUBLE_EQ(r.Items[2].LineTax, -1.9);
  EXPECT_DOUBLE_EQ(r.Items[2].LineGross, -13.8);
  EXPECT_EQ(r.Items[3].ExternalID, "mg-discount:5:7");
  // The same sum for the book: 0.63 - 0.70 = -0.07.
  EXPECT_DOUBLE_EQ(r.Items[3].LineTax, -0.07);
  EXPECT_EQ(r.Items[4].ExternalID, "mg-shipping:5");
  EXPECT_EQ(r.Items[4].Name, "Versandkosten (DHL)");
  // The rate for shipping follows from its own amounts: 0.95 on 5 is 19 %.
  EXPECT_DOUBLE_EQ(r.Items[4].TaxRate, 19);
  EXPECT_DOUBLE_EQ(r.Items[4].LineGross, 5.95);

  // A child named like its parent adds no attribute; no shipping below half a cent.
  o["items"].as_array()[1].as_object()["name"] = "SHIRT";
  o["shipping_amount"] = 0.004;
  o["shipping_tax_amount"] = 0;
  o.erase("billing_address");
  r = normalizeMagentoOrder(o);
  EXPECT_TRUE(r.Items[0].Attributes.empty());
  // The discount at 7 % is now the last item, so no shipping line was added after it.
  EXPECT_EQ(r.Items.back().ExternalID, "mg-discount:5:7");
  EXPECT_EQ(r.Customer.Addresses.Billing.Country, "");
}

TEST(Magento, KatalogMitSteuerklassenUndVarianten) {
  // Wraps one value in the list form Magento uses for custom attributes; ids such as the tax class
  // arrive there as text.
  auto attr = [](const char* code, const char* wert) {
    return json::array{json::object{{"attribute_code", code}, {"value", wert}}};
  };
  // The variant has a price of 0 and names its colour by option id 5. Its parent's price and the
  // option's label have to be filled in from elsewhere.
  json::array kinder{json::object{{"id", 21}, {"sku", "P-RED"}, {"price", 0}, {"status", 1},
                                  {"custom_attributes", attr("color", "5")}}};
  json::array produkte{
      json::object{{"id", 1}, {"sku", "A"}, {"price", 10}, {"status", 1}, {"type_id", "simple"}, {"visibility", 4},
                   {"custom_attributes", attr("tax_class_id", "2")},
                   {"extension_attributes", json::object{{"stock_item", json::object{{"qty", 3}}}}}},
      json::object{{"id", 2}, {"sku", "B"}, {"price", 10}, {"type_id", "simple"}, {"visibility", 4}, {"custom_attributes", attr("tax_class_id", "0")}},
      json::object{{"id", 3}, {"sku", "C"}, {"price", 10}, {"type_id", "simple"}, {"visibility", 2}},
      json::object{{"id", 4}, {"sku", "P"}, {"price", 20}, {"type_id", "configurable"}, {"visibility", 4},
                   {"custom_attributes", attr("tax_class_id", "2")}, {"_children", kinder},
                   {"_options", json::array{json::object{{"attribute_id", "93"}, {"label", "Farbe"}}}}}};
  // produkte was built with a copy of kinder, so the stock added here has to be put in again on
  // the next line; otherwise the fake would serve the variant without a quantity.
  kinder[0].as_object()["extension_attributes"] = json::object{{"stock_item", json::object{{"qty", 6}}}};
  produkte[3].as_object()["_children"] = kinder;
  // Tax class 2 leads to three rates, the first of them for another country. The wanted one writes
  // its country in lower case and must match all the same.
  FakeShop f("fake_magento.py",
             szenario({{"products", produkte},
                       {"tax_rates", json::array{json::object{{"id", 1}, {"rate", 20}, {"tax_country_id", "AT"}},
                                                 json::object{{"id", 2}, {"rate", 19}, {"tax_country_id", "de"}},
                                                 json::object{{"id", 3}, {"rate", 16}, {"tax_country_id", "DE"}}}},
                       {"tax_rules", json::array{json::object{{"product_tax_class_ids", json::array{2}},
                                                              {"tax_rate_ids", json::array{1, 2, 3}}}}},
                       {"attributes", json::object{{"93", json::object{{"attribute_code", "color"},
                                                                       {"options", json::array{json::object{{"value", "5"}, {"label", " rot "}}}}}}}}}));
  MagentoAdapter m(30, integration(f));
  auto p = m.PullProducts(100, 50);
  // Offset 100 with 50 per page is the third page: 100 / 50 + 1.
  EXPECT_EQ(test::feld(f.anfragen("/rest/V1/products")[0], "query", "searchCriteria[currentPage]"), "3");
  p = m.PullProducts(0, 0);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_DOUBLE_EQ(p[0].TaxRate, 19);  // the Austrian rate first, the first German one wins
  // 10 net at 19 % gives 11.9.
  EXPECT_DOUBLE_EQ(p[0].PriceGross, 11.9);
  EXPECT_DOUBLE_EQ(p[0].Quantity, 3);
  // Tax class 0 is a known rate of zero, so gross equals net.
  EXPECT_DOUBLE_EQ(p[1].TaxRate, 0);
  EXPECT_DOUBLE_EQ(p[1].PriceGross, 10);
  // Without a tax class the rate is unknown, which is marked by -1. The gross price then stays 0
  // and is not taken from the net price.
  EXPECT_DOUBLE_EQ(p[2].TaxRate, -1);
  EXPECT_DOUBLE_EQ(p[2].PriceGross, 0);
  EXPECT_EQ(p[3].HasVariants, 0);
  ASSERT_EQ(p[3].Variants.size(), 1u);
  // The variant's own price of 0 gives way to the parent's 20, and 20 at 19 % is 23.8.
  EXPECT_DOUBLE_EQ(p[3].Variants[0].PriceNet, 20);
  EXPECT_DOUBLE_EQ(p[3].Variants[0].PriceGross, 23.8);
  // The label before the colon comes from the parent's option, the value from the attribute's
  // option list, where "5" stands for "rot"; blanks are trimmed.
  EXPECT_EQ(p[3].Variants[0].NameSuffix, "Farbe: rot");
  // The parent has no stock entry in the scenario; its quantity is that of its single variant.
  EXPECT_DOUBLE_EQ(p[3].Quantity, 6);
  // Tax tables and attributes are read once per adapter.
  EXPECT_EQ(f.anfragen("/rest/V1/taxRates/search").size(), 1u);
  EXPECT_EQ(f.anfragen("/rest/V1/products/attributes/93").size(), 1u);

  EXPECT_EQ(m.magentoSKU("X-7", "", ""), "X-7");
  // "1" is no article number here but the id of product A, so it is translated. "X-7" and "42"
  // match no product and are returned unchanged.
  EXPECT_EQ(m.magentoSKU("1", "", ""), "A");
  EXPECT_EQ(m.magentoSKU("42", "", ""), "42");
  // A product without a number is turned down through the result's message and not by an
  // exception.
  EXPECT_EQ(m.PushProduct(ProductPush{}).Message, "ohne Artikelnummer kann in Magento kein Artikel angelegt werden");
}

TEST(Magento, StatusmeldungVersandUndZahlung) {
  // Two pieces ordered and none shipped: the order is open for a shipment, so the first report can
  // create one.
  auto offen = json::array{json::object{{"item_id", 1}, {"qty_ordered", 2}, {"qty_shipped", 0}}};
  FakeShop f("fake_magento.py",
             szenario({{"orders", json::array{mgOrder(1, "1", {{"items", offen}, {"total_due", 0.004}}),
                                              mgOrder(2, "2", {{"state", "closed"}}),
                                              mgOrder(3, "3", {{"grand_total", 20}, {"total_invoiced", 5}})}}}));
  MagentoAdapter m(30, integration(f));
  StatusMeldung s;
  s.ExternalID = "1";
  s.Anlass = "versand";
  s.Status = "processing";
  s.Comment = "versandt";
  s.Tracking = {{"T1", "DHL ", ""}, {"T2", "Hermes", ""}};
  auto r = m.MeldeStatus(s);
  EXPECT_TRUE(r.OK) << r.Message;
  auto ship = test::koerper(f.anfragen("/rest/V1/order/1/ship").at(0)).as_object();
  // The shipment is created without asking Magento to mail the customer.
  EXPECT_FALSE(ship.at("notify").as_bool());
  const auto& tracks = ship.at("tracks").as_array();
  // "DHL " is matched to a known carrier code despite the blank and the capitals. A carrier
  // without a code of its own is sent as "custom" and keeps its name in the title.
  EXPECT_EQ(tracks[0].at("carrier_code").as_string(), "dhl");
  EXPECT_EQ(tracks[1].at("carrier_code").as_string(), "custom");
  EXPECT_EQ(tracks[1].at("title").as_string(), "Hermes");
  auto vermerk = test::koerper(f.anfragen("/rest/V1/orders/1/comments").back()).at("statusHistory").as_object();
  EXPECT_EQ(vermerk.at("comment").as_string(), "KontorBuchhaus: versandt");
  EXPECT_EQ(vermerk.at("status").as_string(), "processing");
  // The note refers to its order through parent_id, which must equal the id in the path.
  EXPECT_EQ(vermerk.at("parent_id").as_int64(), 1);

  // All shipped now: only the numbers the newest shipment lacks are added.
  s.Tracking = {{"T2", "Hermes", ""}, {"T3", "dpd", ""}};
  r = m.MeldeStatus(s);
  EXPECT_TRUE(r.OK) << r.Message;
  // Adding a number to an existing shipment uses its own path. T2 is already there from the first
  // report, so the one request carries T3.
  auto neu = f.anfragen("/rest/V1/shipment/track");
  ASSERT_EQ(neu.size(), 1u);
  EXPECT_EQ(test::koerper(neu[0]).at("entity").at("track_number").as_string(), "T3");

  s.Anlass = "zahlung";
  // s is still the shipping report from above; the tracking numbers have to go before it serves as
  // a payment report.
  s.Tracking.clear();
  s.KeepIfStatus = {" PROCESSING"};
  m.MeldeStatus(s);
  EXPECT_TRUE(f.anfragen("/rest/V1/order/1/invoice").empty());  // 0.004 due
  // Order 3 names no amount due, yet 5 of its 20 are invoiced. The open 15 call for an invoice,
  // unlike the fraction of a cent on order 1.
  s.ExternalID = "3";
  m.MeldeStatus(s);
  EXPECT_EQ(f.anfragen("/rest/V1/order/3/invoice").size(), 1u);

  s.ExternalID = "2";
  r = m.MeldeStatus(s);
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Message, "Die Bestellung ist im Shop abgeschlossen - keine Rückmeldung möglich.");
  // A closed order is read once and then refused with a plain message.
  EXPECT_EQ(f.anfragen("/rest/V1/orders/2").size(), 1u);
}

TEST(Magento, StornoUndBestand) {
  // One simple and one configurable line, to see which of them counts as stock that a cancellation
  // changes.
  auto items = json::array{json::object{{"item_id", 1}, {"sku", "A"}, {"product_id", 7}, {"product_type", "simple"}},
                           json::object{{"item_id", 2}, {"sku", "P"}, {"product_id", 8}, {"product_type", "configurable"}}};
  FakeShop f("fake_magento.py",
             szenario({{"orders", json::array{mgOrder(1, "1", {{"items", items}}), mgOrder(2, "2", {{"total_invoiced", 0.01}}),
                                              mgOrder(3, "3", {{"state", "canceled"}})}},
                       {"stock", json::object{{"A", json::object{{"qty", 1.23456}}},
                                              {"B", json::object{{"qty", 4}, {"manage_stock", false}}}}}}));
  MagentoAdapter m(30, integration(f));
  StornoMeldung s;
  s.ExternalID = "1";
  s.Comment = "storniert";
  s.Restock = true;
  auto r = m.MeldeStorno(s);
  EXPECT_TRUE(r.OK) << r.Message;
  EXPECT_TRUE(r.RestockErledigt);
  // Of the two lines just the simple article, product 7, is listed as changed. A configurable
  // article has no stock of its own in Magento.
  ASSERT_EQ(r.Bestaende.size(), 1u);
  EXPECT_EQ(r.Bestaende[0].ExternalID, "7");
  // One invoiced cent is enough to rule out a cancellation; the message sends the user to a credit
  // note instead.
  s.ExternalID = "2";
  EXPECT_EQ(m.MeldeStorno(s).Message,
            "Zur Bestellung gibt es im Shop bereits eine Rechnung - Magento storniert sie nicht. Bitte im Shop eine "
            "Gutschrift erstellen.");
  // An order the shop has already cancelled is flagged as such, so that the caller can tell it
  // from a refusal.
  s.ExternalID = "3";
  EXPECT_TRUE(m.MeldeStorno(s).BereitsStorniert);

  // Magento may answer a cancellation with HTTP 200 and a body of false. That must count as a
  // failure, so the status alone does not decide.
  FakeShop g("fake_magento.py", szenario({{"orders", json::array{mgOrder(1, "1")}}, {"cancel_answer", false}}));
  s.ExternalID = "1";
  EXPECT_EQ(MagentoAdapter(30, integration(g)).MeldeStorno(s).Message,
            "Magento hat die Bestellung nicht storniert (HTTP 200): Antwort ohne lesbare Fehlermeldung");

  // 1.23456 + 1 = 2.23456, rounded to four places. The value returned and the quantity sent to the
  // shop have to be the same.
  EXPECT_DOUBLE_EQ(m.AdjustStockZiel({"", "", "A"}, 1), 2.2346);
  auto put = test::koerper(f.anfragen("/rest/V1/products/A/stockItems/1").back()).at("stockItem").as_object();
  EXPECT_DOUBLE_EQ(put.at("qty").to_number<double>(), 2.2346);
  EXPECT_TRUE(put.at("is_in_stock").as_bool());
  // Article B has stock management switched off, so the change is refused by an exception. The
  // check after the block makes sure that nothing was written before it.
  try {
    m.AdjustStockZiel({"", "", "B"}, 1);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "die Bestandsführung ist im Shop für B nicht aktiv");
  }
  EXPECT_TRUE(f.anfragen("/rest/V1/products/B/stockItems/1").empty());
}

TEST(Magento, SendungenLesen) {
  FakeShop f("fake_magento.py",
             szenario({{"shipments", json::array{json::object{{"entity_id", 1}, {"order_id", 5},
                                                              {"tracks", json::array{json::object{{"entity_id", 9}, {"track_number", "N1"},
                                                                                                  {"carrier_code", "dhl"},
                                                                                                  {"created_at", "2026-07-01 10:00:00"}}}}}}}}));
  auto m = MagentoAdapter(30, integration(f)).SendungenLesen({"5", "6"});
  // The size has to be checked before the lookups below, because operator[] on a map inserts a
  // missing key. Order 6 has no shipment and must still have an entry.
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(m["5"].size(), 1u);
  EXPECT_EQ(m["5"][0].Dienst, "dhl");
  // The reference is built from the id of the tracking entry, 9, and not from that of the shipment
  // or the order.
  EXPECT_EQ(m["5"][0].Ref, "magento:9");
  EXPECT_TRUE(m["6"].empty());
  // Both orders are asked for in one request, with their ids joined by a comma.
  EXPECT_EQ(test::feld(f.anfragen("/rest/V1/shipments")[0], "query", "searchCriteria[filter_groups][0][filters][0][value]"),
            "5,6");
}

}  // namespace
}  // namespace kh::shop::mgtest

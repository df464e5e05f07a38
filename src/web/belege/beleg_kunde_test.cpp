/*
 * Drives the customer choice of a draft through its web route and compares the JSON reply with the
 * stored columns. Each test sets up its own fixture with business, customer, login and invoice
 * draft, then posts to that draft. The steps of a test share one database, so later checks rest on
 * the customer, discount or project that earlier ones left on the draft. Travel cost and discount
 * hint are also asked directly from their functions, while quick creation is judged by redirect,
 * flash message and new rows.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/artikel/rabatte.h"
#include "web/belege/beleg_kunde.h"
#include "web/belege/beleg_testbasis.h"
#include "web/betrieb_zugriff.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Antwort;
using testbasis::KopfBasis;

// The base constructor has made business, customer and login before this one runs, so the draft
// can be created here. It starts with one line of 100 net at 19 %, dated 2026-03-02, for `kunde`.
struct Kundenwahl : KopfBasis {
  int64_t re = 0;

  Kundenwahl() { re = beleg("invoice"); }
  // The body holds just the form fields of the choice; the case with a bad token uses post instead
  // and writes its own csrf_token.
  Antwort waehlen(int64_t id, const std::string& body) {
    return chef.postForm("/betriebe/invoices/" + std::to_string(id) + "/kunde", body);
  }
  // A body that is not JSON makes parse throw, so an HTML page in place of the reply fails the
  // test here.
  boost::json::object json(const Antwort& x) { return boost::json::parse(x.body).as_object(); }
};

TEST(BelegKunde, WahlUndIhreFolgen) {
  Kundenwahl k;
  // the same customer again: nothing changes
  auto gleich = k.waehlen(k.re, "customer_id=" + std::to_string(k.kunde));
  ASSERT_EQ(gleich.status, 200) << gleich.body;
  // at() throws for a missing key, so the reply has to carry the flag even when nothing changed.
  EXPECT_EQ(k.json(gleich).at("tax_scheme_geaendert"), false);
  EXPECT_TRUE(k.json(gleich).at("lieferanschriften").is_array());

  // a blocked customer is refused and the draft keeps its customer
  int64_t gesperrt = k.neuerKunde("Gesperrt GmbH");
  // neuerKunde has no parameter for a block, so the flag is written straight to the row.
  k.db.exec("UPDATE `customers` SET `is_blocked` = 1 WHERE `id` = ?", {gesperrt});
  auto g = k.waehlen(k.re, "customer_id=" + std::to_string(gesperrt));
  EXPECT_EQ(g.status, 400);
  EXPECT_EQ(k.json(g).at("error").as_string(), "Der Kunde ist gesperrt.");
  // Read back from the table, because the error reply alone would not show that the draft was left
  // untouched.
  EXPECT_EQ(k.feld(k.re, "customer_id"), std::to_string(k.kunde));
  auto unbekannt = k.waehlen(k.re, "customer_id=999999");
  EXPECT_EQ(k.json(unbekannt).at("error").as_string(), "Kunde nicht gefunden.");

  // a customer liable under § 13b switches the invoice to reverse charge
  int64_t bau = k.neuerKunde("Bau AG");
  k.db.exec("UPDATE `customers` SET `reverse_charge_13b` = 1 WHERE `id` = ?", {bau});
  auto rc = k.waehlen(k.re, "customer_id=" + std::to_string(bau));
  ASSERT_EQ(rc.status, 200) << rc.body;
  EXPECT_EQ(k.json(rc).at("tax_scheme").as_string(), "reverse_charge");
  EXPECT_EQ(k.json(rc).at("tax_scheme_geaendert"), true);
  EXPECT_EQ(k.feld(k.re, "customer_id"), std::to_string(bau));
  // The line of 100 net carried 19 tax before; 0 shows that the totals in the reply are those
  // after the switch.
  EXPECT_DOUBLE_EQ(k.json(rc).at("totals").at("tax_total").to_number<double>(), 0);

  // a finalised document never changes its customer here
  k.db.exec("UPDATE `documents` SET `is_locked` = 1 WHERE `id` = ?", {k.re});
  // The draft belongs to `bau` by now, so asking for `kunde` is a real change. Asking for `bau`
  // would prove nothing, as the draft's own customer is left alone anyway.
  auto fest = k.waehlen(k.re, "customer_id=" + std::to_string(k.kunde));
  EXPECT_EQ(fest.status, 400);
  EXPECT_EQ(k.json(fest).at("error").as_string(), "Der Kunde dieses Belegs lässt sich hier nicht ändern.");
  // a stale token
  auto c = k.chef.post("/betriebe/invoices/" + std::to_string(k.re) + "/kunde", "csrf_token=x&customer_id=1");
  EXPECT_EQ(c.status, 403);
  EXPECT_EQ(k.json(c).at("error").as_string(), "Sitzung abgelaufen – bitte die Seite neu laden.");
}

// A total discount equal to the old customer's flat rate follows the new customer; a different
// value stays. With `kunde` at 10 %, a draft at 10 becomes 5,00 for `fuenf` and loses type and
// text for `ohne`, while a draft at 7 keeps 7,00.
TEST(BelegKunde, PauschalrabattFolgtDemKunden) {
  Kundenwahl k;
  betriebe::CustomerDiscountRepository rabatte(k.db);
  int64_t zehn = k.neuerKunde("Zehn AG"), fuenf = k.neuerKunde("Fünf AG"), ohne = k.neuerKunde("Ohne AG");
  rabatte.SetPauschal(k.kunde, 10);
  rabatte.SetPauschal(zehn, 10);
  rabatte.SetPauschal(fuenf, 5);
  struct Fall {
    std::string typ;
    double wert;
    int64_t nach;
    std::string erwartetTyp, erwartetText;
  };
  for (const auto& f : std::vector<Fall>{{"percent", 10, fuenf, "percent", "5,00"},
                                          {"percent", 10, ohne, "", ""},
                                          {"percent", 7, fuenf, "percent", "7,00"}}) {
    // The previous round moved the draft to another customer, so customer and discount are put
    // back first. Without this the second round would start from the 5 % of `fuenf`.
    k.db.exec("UPDATE `documents` SET `customer_id` = ?, `global_discount_type` = ?, `global_discount_value` = ? "
              "WHERE `id` = ?",
              {k.kunde, f.typ, f.wert, k.re});
    auto x = k.waehlen(k.re, "customer_id=" + std::to_string(f.nach));
    ASSERT_EQ(x.status, 200) << x.body;
    auto o = k.json(x);
    EXPECT_EQ(o.at("global_discount_type").as_string(), f.erwartetTyp) << f.wert << " " << f.nach;
    EXPECT_EQ(o.at("global_discount_text").as_string(), f.erwartetText) << f.wert << " " << f.nach;
  }
  // the discount hint of the chosen customer
  auto x = k.waehlen(k.re, "customer_id=" + std::to_string(zehn));
  auto r = k.json(x).at("rabatte").as_object();
  // The hint writes the rate without trailing zeros, unlike global_discount_text with its two
  // decimals.
  EXPECT_EQ(r.at("pauschal").as_string(), "10");
  EXPECT_EQ(r.at("url").as_string(), "/betriebe/customers/" + std::to_string(zehn) + "/edit?tab=prices&ptab=discounts");
  // an order confirmation shows 2,5 %
  rabatte.SetPauschal(fuenf, 2.5);
  int64_t ab = k.beleg("order_confirmation");
  auto d = betriebe::NeuesDocumentRepository(k.db).Get(ab);
  auto j = kundenRabattJSON(*k.srv, d, fuenf);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->at("pauschal").as_string(), "2,5");
  // A customer without any discount gives an empty optional, not an object with a zero rate.
  EXPECT_FALSE(kundenRabattJSON(*k.srv, d, ohne));
}

TEST(BelegKunde, AnfahrtUndArtikelpreis) {
  Kundenwahl k;
  k.db.exec("INSERT INTO `customer_travel_costs` (`customer_id`, `cost_net`, `valid_from`) VALUES (?, 25, '2026-01-01')",
            {k.kunde});
  // a date not written year-month-day uses the document's date (valid then)
  auto x = k.waehlen(k.re, "customer_id=" + std::to_string(k.kunde) + "&date=31.12.2025");
  ASSERT_EQ(x.status, 200) << x.body;
  // The German date is not read as a date at all: as the last day of 2025 it would lie before the
  // rate and give no cost. The document's 2026-03-02 applies and finds the 25.
  EXPECT_EQ(k.json(x).at("anfahrt").at("net").as_string(), "25,00");
  EXPECT_EQ(k.json(x).at("anfahrt").at("quelle").as_string(), "Kunde");
  // a valid date before the rate: no travel cost
  auto vor = k.waehlen(k.re, "customer_id=" + std::to_string(k.kunde) + "&date=2025-12-31");
  EXPECT_FALSE(k.json(vor).contains("anfahrt"));

  // One project has its own travel cost and one has none: the first wins over the customer's 25,
  // the second falls back to it.
  int64_t mit = k.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`, "
                          "`travel_cost`) VALUES ('P-1', 'Dach', ?, ?, 80)",
                          {k.a, k.kunde})
                    .lastInsertId;
  int64_t ohne = k.db.exec("INSERT INTO `erp_projects` (`project_number`, `name`, `betrieb_id`, `customer_id`) "
                           "VALUES ('P-2', 'Keller', ?, ?)",
                           {k.a, k.kunde})
                     .lastInsertId;
  for (auto [projekt, quelle, netto] : {std::tuple{mit, "Projekt", 80.0}, std::tuple{ohne, "Kunde", 25.0}}) {
    k.db.exec("UPDATE `documents` SET `project_id` = ? WHERE `id` = ?", {projekt, k.re});
    // Loaded anew in each round, since belegAnfahrt gets the document as a value in memory and
    // would not see the project just written.
    auto d = betriebe::NeuesDocumentRepository(k.db).Get(k.re);
    auto an = belegAnfahrt(*k.srv, d, k.kunde, "");
    EXPECT_TRUE(an.Gefunden);
    EXPECT_EQ(an.Quelle, quelle);
    EXPECT_DOUBLE_EQ(an.Netto, netto);
  }

  // the article price: project price unless project_id is "0"
  int64_t artikel = k.db.exec("INSERT INTO `products` (`sku`, `name`, `price_net`, `tax_rate`) VALUES ('A-1', "
                              "'Ziegel', 10, 19)")
                        .lastInsertId;
  int64_t variante =
      k.db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES (?, 'A-1-D', 1)", {artikel})
          .lastInsertId;
  // The special price hangs on `ohne`, the project the loop above left on the draft. Reordering
  // that loop would break the price checks below.
  k.db.exec("INSERT INTO `erp_project_product_prices` (`project_id`, `product_id`, `price_net`) VALUES (?, ?, 8)",
            {ohne, artikel});
  const std::string basis = "customer_id=" + std::to_string(k.kunde) + "&variant_id=" + std::to_string(variante);
  struct Fall {
    std::string projekt;
    double netto;
    bool projektpreis;
  };
  // With no project_id, or one that is no number, the draft's own project counts and gives 8. An
  // explicit 0 means no project and gives the list price 10.
  for (const auto& f : std::vector<Fall>{{"", 8, true}, {"&project_id=0", 10, false}, {"&project_id=x", 8, true}}) {
    auto a = k.json(k.waehlen(k.re, basis + f.projekt)).at("artikel").as_object();
    EXPECT_DOUBLE_EQ(a.at("price_net").to_number<double>(), f.netto) << f.projekt;
    // Gross follows the net price found: 8 gives 9.52 and 10 gives 11.90.
    EXPECT_NEAR(a.at("price_gross").to_number<double>(), f.netto * 1.19, 1e-9) << f.projekt;
    EXPECT_EQ(a.at("is_project_price"), f.projektpreis) << f.projekt;
  }
}

TEST(BelegKunde, SchnellanlageAusDemEntwurf) {
  Kundenwahl k;
  const std::string pfad = "/betriebe/invoices/" + std::to_string(k.re);
  // In a form body "+" is a space, so the first name is blank rather than empty and must still
  // count as missing.
  auto leer = k.chef.postForm(pfad + "/quick-customer", "first_name=+&company_name=");
  EXPECT_EQ(leer.status, 303);
  // Failure and success both answer 303, so the message is what tells them apart. Reading it also
  // takes it, which keeps it out of the next check.
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"error: Bitte Namen oder Firmennamen angeben."});

  // the type "company" is taken only when asked for exactly
  auto x = k.chef.postForm(pfad + "/quick-customer", "type=company&first_name=Eva&company_name=+Neu+GmbH+&addr_city=Berlin");
  EXPECT_EQ(x.status, 303);
  EXPECT_EQ(x.location(), pfad);
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Neuer Kunde angelegt und ausgewählt."});
  auto neu = k.db.queryRow("SELECT `id`, `type`, `company_name` FROM `customers` ORDER BY `id` DESC LIMIT 1");
  EXPECT_EQ(neu.get<std::string>(1), "company");
  // Stored without the spaces that surrounded the name in the form.
  EXPECT_EQ(neu.get<std::string>(2), "Neu GmbH");
  EXPECT_EQ(k.feld(k.re, "customer_id"), std::to_string(neu.get<int64_t>(0)));
  k.chef.postForm(pfad + "/quick-customer", "type=Company&first_name=Eva&company_name=Zwei&last_name=Ost");
  // Drops the success message of this creation, so that the article check below finds its own
  // message alone.
  k.flashes();
  EXPECT_EQ(k.db.queryRow("SELECT `type` FROM `customers` ORDER BY `id` DESC LIMIT 1").get<std::string>(0), "person");

  // an article: empty rate is 19 %, a taken SKU creates nothing
  auto p = k.chef.postForm(pfad + "/quick-product", "sku=Q-1&name=Leiste&price_net=2,50&tax_rate=");
  EXPECT_EQ(p.status, 303);
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"success: Neuer Artikel angelegt und als Position hinzugefügt."});
  auto zeile = k.db.queryRow("SELECT `name`, `unit_price_net`, `tax_rate` FROM `document_items` WHERE `document_id` = "
                             "? ORDER BY `id` DESC LIMIT 1",
                             {k.re});
  EXPECT_EQ(zeile.get<std::string>(0), "Leiste");
  // The price came in as 2,50 with a decimal comma.
  EXPECT_DOUBLE_EQ(zeile.get<double>(1), 2.5);
  EXPECT_DOUBLE_EQ(zeile.get<double>(2), 19);
  k.chef.postForm(pfad + "/quick-product", "sku=Q-1&name=Andere");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"error: Die Artikelnummer „Q-1“ ist bereits vergeben."});
  EXPECT_EQ(k.db.queryRow("SELECT COUNT(*) FROM `products` WHERE `sku` = 'Q-1'").get<int64_t>(0), 1);
  k.chef.postForm(pfad + "/quick-product", "sku=&name=Ohne");
  EXPECT_EQ(k.flashes(), std::vector<std::string>{"error: SKU und Name sind Pflichtfelder."});
}

}  // namespace
}  // namespace kh::web

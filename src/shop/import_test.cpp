#include "shop/import.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <map>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "betriebe/belege/belege.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/stamm/nummernkreise.h"
#include "common/error.h"
#include "common/uhr.h"
#include "shop/belegpruefung_testbasis.h"
#include "schema/regel_testbasis.h"
#include "shop/adapter.h"
#include "shop/felder.h"
#include "shop/werte.h"
#include "subscriptions/subscriptions.h"
#include "testutil/testutil.h"
#include "db/lauf.h"

namespace kh::shop {
namespace {

// Pure rules of the import.
TEST(ShopImportRegeln, OrderKey) {
  Order o;
  o.ExternalID = "0";
  o.ExternalNumber = " A-17 ";
  EXPECT_EQ(bestellSchluessel(o), "A-17");
  o.ExternalID = " 99 ";
  EXPECT_EQ(bestellSchluessel(o), "99");
  o.ExternalID = "";
  o.ExternalNumber = "0";
  EXPECT_EQ(bestellSchluessel(o), "");
}

TEST(ShopImportRegeln, PaymentMethodsByWholeWords) {
  struct {
    const char *methode, *klasse, *want;
  } faelle[] = {
      {"Barzahlung bei Abholung", "", "cash"},
      {"Bar", "", "cash"},
      {"PayPal Express", "", "paypal"},
      {"SEPA-Lastschrift", "", "direct_debit"},
      {"Vorkasse", "", "bank_transfer"},
      {"Kauf auf Rechnung (zahlbar in 14 Tagen)", "", "Kauf auf Rechnung (zahlbar in 14 Tagen)"},
      {"Rechnung, zahlbar in 14 Tagen", "", "Rechnung, zahlbar in 14 Tagen"},
      {"Barclaycard", "", "Barclaycard"},
      {"Kreditkarte", "paypal_plus", "paypal"},
      {"", "", ""},
  };
  for (const auto& f : faelle) {
    Order o;
    o.PaymentMethod = f.methode;
    if (*f.klasse) o.PaymentInfo["payment_class"] = f.klasse;
    EXPECT_EQ(normalizeShopPaymentMethod(o), f.want) << f.methode;
  }
}

TEST(ShopImportRegeln, MandateReference) {
  Order o;
  o.PaymentInfo["payment_reference"] = "ab c/12#x";
  EXPECT_EQ(mandatsReferenz(o), "ABC/12X");
  o.PaymentInfo["payment_reference"] = std::string(40, 'q');
  EXPECT_EQ(mandatsReferenz(o), std::string(35, 'Q'));
  o.PaymentInfo.clear();
  o.ExternalNumber = " 1001 ";
  EXPECT_EQ(mandatsReferenz(o), "SHOP-1001");
}

TEST(ShopImportRegeln, Texts) {
  EXPECT_EQ(decodeShopText("  ohne Zeichen  "), "  ohne Zeichen  ");
  EXPECT_EQ(decodeShopText(" M&amp;uuml;ller &nbsp;&nbsp; GmbH "), "Müller GmbH");
  EXPECT_EQ(decodeShopText("A &amp;amp;amp; B"), "A & B");
  EXPECT_EQ(einzeiligGekuerzt(std::string(400, 'x'), 300), std::string(297, 'x') + "...");
  EXPECT_EQ(einzeiligGekuerzt(" a\n\tb ", 300), "a b");
  EXPECT_EQ(KundenAnmerkungText("<p>Erster Satz.</p><br><br /><BR/>Zweiter Satz."),
            "Ihre Anmerkung zur Bestellung:\nErster Satz.\n\nZweiter Satz.");
  EXPECT_EQ(KundenAnmerkungText("  <br> "), "");
  const std::string lang = KundenAnmerkungText(std::string(2500, 'y'));
  EXPECT_EQ(lang, "Ihre Anmerkung zur Bestellung:\n" + std::string(1999, 'y') + "…");
  EXPECT_EQ(normalizeOrderDate("2026-03-01T14:05:00+02:00"), "2026-03-01 14:05:00");
  EXPECT_EQ(normalizeOrderDate("2026-03-01"), "2026-03-01 00:00:00");
  EXPECT_EQ(normalizeOrderDate(" gestern "), "gestern");
  EXPECT_EQ(currencyOrEUR(" chf "), "CHF");
  EXPECT_EQ(currencyOrEUR(""), "EUR");
  const std::string n = shopDraftDocumentNumber();
  EXPECT_EQ(n.size(), 14u);
  EXPECT_EQ(n.substr(0, 2), "E-");
}

TEST(ShopImportRegeln, StatedRatesSnapToTheSystemRateTheAmountsFit) {
  const std::vector<double> saetze = {19, 7, 0};
  struct {
    double stated, net, tax, qty;
    bool match;
    double want;
  } faelle[] = {
      {19, 10, 1.9, 1, true, 19},    // tolerance 0.025
      {16, 10, 1.9, 1, true, 19},    // only 19 fits the amounts (score 0.003)
      {7, 10, 0, 1, true, 0},        // no tax: 0 %
      {16, 1000, 191.0, 100, true, 19},   // tolerance 1.015 at quantity 100
      {16, 1000, 191.1, 100, false, 16},  // nothing fits, no rate near 16
      {7.004, 0, 0, 1, true, 7},     // without amounts the nearest rate within 0.01
  };
  for (const auto& f : faelle) {
    auto [match, satz] = passenderSatz(saetze, f.stated, f.net, f.tax, f.qty);
    EXPECT_EQ(match, f.match) << f.stated << " " << f.tax;
    EXPECT_DOUBLE_EQ(satz, f.want) << f.stated << " " << f.tax;
  }
  EXPECT_EQ(passenderSatz({}, 18.999, 10, 1.9, 1), std::make_pair(false, 19.0));
}

TEST(ShopImportRegeln, PaypalNote) {
  Order o;
  o.PaymentMethod = "PayPal";
  o.PaymentInfo = {{"txn_id", " 5X "}, {"payer_email", "k@x.de"}};
  EXPECT_EQ(paypalHinweis(o), "Bezahlt über PayPal, Transaktion 5X, Konto k@x.de.");
  o.PaymentMethod = "Vorkasse";
  o.PaymentInfo.clear();
  EXPECT_EQ(paypalHinweis(o), "");
}

// The import against a real database, on both engines.
struct Umgebung {
  db::DB db;
  betriebe::Numbering nummern{db};
  betriebe::CustomerRepository kunden{db, &nummern};
  betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(db);
  int64_t betrieb = 0, verbindung = 0;
  ImportKontext k;

  explicit Umgebung(db::DB d) : db(std::move(d)) {
    betrieb = betriebe::testbasis::neuerBetrieb(db, "Laden GmbH");
    db.exec("UPDATE `betriebe` SET `customer_prefix` = 'K' WHERE `id` = ?", {betrieb});
    for (const char* m : {"cash", "paypal", "direct_debit", "bank_transfer"})
      db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`) VALUES (?, ?, ?)",
              {betrieb, m, m});
    verbindung = db.exec("INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`) VALUES (?, "
                         "'Testshop', 'gambio', 'https://shop.example')",
                         {betrieb})
                     .lastInsertId;
    k.DB = db;
    k.ConnectionID = verbindung;
    k.Customers = &kunden;
    k.Betrieb = betriebe::Repository(db).Get(betrieb);
    k.Invoices = &belege;
  }

  int64_t zahl(const std::string& sql, const db::Params& p = {}) { return db.queryRow(sql, p).get<int64_t>(0); }

  // A subscription article at 10.00 net and 19 %, billed monthly.
  void aboArtikel(const char* nummer, const char* name) {
    subscriptions::ProductInput p;
    p.ArticleNumber = nummer;
    p.Name = name;
    p.PriceNet = 10;
    p.TaxRate = 19;
    subscriptions::ProductRepository(db).Create(betrieb, p);
  }

  ImportErgebnis importiere(const Order& o) {
    std::string fehler;
    ImportErgebnis e = ImportOrder(k, verbindung, o, fehler);
    EXPECT_EQ(fehler, "") << o.ExternalID;
    return e;
  }
};

Order bestellung(const std::string& id) {
  Order o;
  o.ExternalID = id;
  o.ExternalNumber = "N-" + id;
  o.OrderDate = "2026-03-01 10:00:00";
  o.Status = "pending";
  o.Currency = "EUR";
  o.PaymentMethod = "Vorkasse";
  o.Customer.ExternalID = "C" + id;
  o.Customer.FirstName = "Eva";
  o.Customer.LastName = "Muster";
  o.Customer.Email = "eva" + id + "@example.org";
  o.Customer.Addresses.Billing = {"", "", "", "Hauptstr.", "5", "10115", "Berlin", "", "DE", ""};
  OrderItem i;
  i.SKU = "TS-1";
  i.Name = "T-Shirt";
  i.Qty = 2;
  i.UnitPriceGross = 11.9;
  i.TaxRate = 19;
  o.Items = {i};
  o.TotalGross = 23.8;
  return o;
}

class ShopImport : public ::testing::TestWithParam<std::string> {
 protected:
  std::unique_ptr<betriebe::testbasis::Frisch> lite;
  std::unique_ptr<betriebe::testbasis::MariaFrisch> maria;
  std::unique_ptr<Umgebung> u;

  void SetUp() override {
    if (GetParam() == "sqlite") {
      lite = std::make_unique<betriebe::testbasis::Frisch>();
      u = std::make_unique<Umgebung>(lite->db);
      return;
    }
    KH_REQUIRE_MARIADB(srv);
    maria = std::make_unique<betriebe::testbasis::MariaFrisch>(srv);
    u = std::make_unique<Umgebung>(maria->db);
  }
  void TearDown() override {
    if (!IsSkipped() && u) test::belegeStimmen(u->db);
  }
};

TEST_P(ShopImport, OnceOnlyAndTheDraftsAmounts) {
  Order o = bestellung("0");
  o.ExternalNumber = " A-17 ";
  const ImportErgebnis e = u->importiere(o);
  ASSERT_TRUE(e.Neu);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `external_id` = 'A-17'"), 1);
  auto d = u->db.queryRow("SELECT `status`, `total_gross`, `payment_method`, `reference` FROM `documents` WHERE `id` = ?",
                          {e.DocumentID});
  EXPECT_EQ(d.get<std::string>(0), "draft");
  EXPECT_NEAR(d.get<double>(1), 23.8, 1e-9);
  EXPECT_EQ(d.get<std::string>(2), "bank_transfer");
  EXPECT_EQ(d.get<std::string>(3), "A-17");
  auto z = u->db.queryRow("SELECT `unit_price_net`, `line_net`, `line_tax`, `line_gross`, `unit_code` FROM "
                          "`document_items` WHERE `document_id` = ?",
                          {e.DocumentID});
  EXPECT_NEAR(z.get<double>(0), 10.0, 1e-9);
  EXPECT_NEAR(z.get<double>(1), 20.0, 1e-9);
  EXPECT_NEAR(z.get<double>(2), 3.8, 1e-9);
  EXPECT_NEAR(z.get<double>(3), 23.8, 1e-9);
  EXPECT_EQ(z.get<std::string>(4), "C62");

  // A failure remembered earlier is cleared by the second pass, which makes nothing new.
  u->db.exec("UPDATE `shop_orders` SET `import_error` = 'alt'");
  o.CustomerComment = "Bitte klingeln";
  const ImportErgebnis zwei = u->importiere(o);
  EXPECT_FALSE(zwei.Neu);
  EXPECT_EQ(zwei.Grund, "bereits importiert");
  EXPECT_EQ(zwei.DocumentID, e.DocumentID);
  EXPECT_EQ(zwei.CustomerID, e.CustomerID);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `documents`"), 1);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `import_error` IS NULL"), 1);
  EXPECT_EQ(u->db.queryRow("SELECT `notes_customer` FROM `documents`").get<std::string>(0),
            "Ihre Anmerkung zur Bestellung:\nBitte klingeln");

  // An emptied draft counts as broken and is made again.
  u->db.exec("DELETE FROM `document_items`");
  u->db.exec("UPDATE `documents` SET `total_gross` = 0");
  const ImportErgebnis drei = u->importiere(o);
  EXPECT_TRUE(drei.Neu);
  EXPECT_NE(drei.DocumentID, e.DocumentID);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `documents`"), 1);
}

TEST_P(ShopImport, LineAmountsAndShipping) {
  Order o = bestellung("5");
  OrderItem nurBrutto;
  nurBrutto.Name = "Gutes";
  nurBrutto.Qty = 1;
  nurBrutto.LineGross = 10.0;
  nurBrutto.TaxRate = 19;
  OrderItem buch;
  buch.Name = "Buch";
  buch.Qty = 1;
  buch.UnitPriceNet = 5;
  buch.TaxRate = 7;
  OrderItem versand;
  versand.Name = "Versandkosten";
  versand.Qty = 1;
  versand.LineGross = 4.9;
  versand.TaxRate = 7;
  versand.Description = std::string(400, 'd');
  buch.Description = "<p>Roman</p> – Farbe: Rot";
  buch.Attributes = {{"Farbe", "Rot"}};
  buch.VariantSKU = "TS-RED";
  o.Items[0].UnitPriceNet = 10;  // 20.00 net at 19 % outweighs 5.00 at 7 %
  o.Items.push_back(nurBrutto);
  o.Items.push_back(buch);
  o.Items.push_back(versand);
  o.TotalGross = 0;
  const ImportErgebnis e = u->importiere(o);
  ASSERT_TRUE(e.Neu);
  auto zeilen = u->db.query("SELECT `line_net`, `line_tax`, `tax_rate`, `unit_code`, `description`, `line_gross` FROM "
                            "`document_items` WHERE `document_id` = ? ORDER BY `position`",
                            {e.DocumentID});
  ASSERT_EQ(zeilen.size(), 4u);
  EXPECT_NEAR(zeilen[1].get<double>(0), 8.4, 1e-9);
  // The line VAT is the totals rule's, from the net.
  EXPECT_NEAR(zeilen[1].get<double>(1), 1.6, 0.005);
  // Shipping follows the rate of the larger goods (19 %), its gross kept.
  EXPECT_NEAR(zeilen[3].get<double>(2), 19, 1e-9);
  EXPECT_EQ(zeilen[3].get<std::string>(3), "LS");
  EXPECT_NEAR(zeilen[3].get<double>(5), 4.9, 0.005);
  EXPECT_EQ(zeilen[3].get<std::string>(4), std::string(297, 'd') + "...");
  EXPECT_EQ(zeilen[2].get<std::string>(4), "Roman");
  EXPECT_EQ(u->db.queryRow("SELECT `short_description` FROM `document_items` WHERE `document_id` = ? AND `position` = 3",
                           {e.DocumentID})
                .get<std::string>(0),
            "Farbe: Rot · Art.-Nr. TS-RED");
}

// A business without subscription articles gets its drafts' lines and
// totals worked out before they are written; one that sells subscriptions
// has them recalculated from the stored lines. Both give the same draft to
// the last digit, also for articles found by SKU, variant id and mapping.
TEST_P(ShopImport, DraftsAreTheSameWhetherTotalsAreWorkedOutFirstOrAfterwards) {
  const int64_t produkt = u->db.exec("INSERT INTO `products` (`sku`, `name`, `tax_rate`, `description`, "
                                     "`short_description`, `has_variants`) VALUES ('P-1', 'Hemd', 7, "
                                     "'<b>Gutes</b> Hemd', 'kurz', 1)")
                              .lastInsertId;
  const int64_t rot = u->db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`, `is_default`) "
                                 "VALUES (?, 'P-1-R', ' Rot ', 1)",
                                 {produkt})
                          .lastInsertId;
  const int64_t blau = u->db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `name_suffix`) VALUES (?, "
                                  "'P-1-B', 'Blau')",
                                  {produkt})
                           .lastInsertId;
  u->db.exec("INSERT INTO `shop_product_mapping` (`shop_connection_id`, `variant_id`, `external_id`) VALUES (?, ?, "
             "'V-B')",
             {u->verbindung, blau});
  auto zeile = [](const char* sku, const char* name, double menge, double brutto, double satz) {
    OrderItem i;
    i.SKU = sku;
    i.Name = name;
    i.Qty = menge;
    i.UnitPriceGross = brutto;
    i.TaxRate = satz;
    return i;
  };
  std::vector<Order> faelle;
  {
    Order o = bestellung("x");  // five lines of 0.05 gross: 0.24 unless the nets are aligned to the total
    o.Items.clear();
    for (int i = 0; i < 5; ++i) {
      OrderItem z = zeile("A", "Eins", 1, 0, 19);
      z.LineGross = 0.05;
      o.Items.push_back(z);
    }
    o.TotalGross = 0.25;
    faelle.push_back(o);
  }
  {
    Order o = bestellung("x");  // the article's rate for a line without one, shipping, gross only
    OrderItem ohne = zeile("P-1-R", "Hemd rot", 2, 5.35, 0);
    ohne.TaxUnknown = true;
    OrderItem gemappt = zeile("", "Hemd blau", 1, 10.7, 7);
    gemappt.VariantExternalID = "V-B";
    OrderItem versand = zeile("", "Versandkosten", 1, 0, 19);
    versand.LineGross = 4.9;
    o.Items = {ohne, gemappt, zeile("P-1", "Hemd", 3, 3.33, 7), versand};
    o.TotalGross = 36.29;
    faelle.push_back(o);
  }
  {
    Order o = bestellung("x");  // two rates, prices that do not divide evenly
    o.Items = {zeile("T", "Tasse", 3, 11.9, 19), zeile("B", "Buch", 1, 32.1, 7), zeile("K", "Karte", 7, 0.99, 19),
               zeile("Z", "Zange", 1, 9.99, 19)};
    o.TotalGross = 84.72;
    faelle.push_back(o);
  }
  {
    Order o = bestellung("x");  // a sum of gross prices no net in cents reaches at 19 %
    o.Items = {zeile("T", "Tasse", 3, 9.99, 19)};
    o.TotalGross = 29.97;
    faelle.push_back(o);
  }
  auto importiereAlle = [&](const std::string& praefix) {
    std::vector<int64_t> dok;
    for (size_t i = 0; i < faelle.size(); ++i) {
      Order o = faelle[i];
      o.ExternalID = praefix + std::to_string(i);
      o.Customer.ExternalID = "C" + o.ExternalID;
      o.Customer.Email = o.ExternalID + "@example.org";
      const ImportErgebnis e = u->importiere(o);
      EXPECT_TRUE(e.Neu) << o.ExternalID;
      dok.push_back(e.DocumentID);
    }
    return dok;
  };
  const std::vector<int64_t> vorher = importiereAlle("vorher-");
  u->aboArtikel("ABO-ANDERS", "Anderes Abo");
  const std::vector<int64_t> nachher = importiereAlle("nachher-");
  auto text = [&](const std::string& sql, int64_t dok) {
    std::string out;
    for (const auto& r : u->db.query(sql, {dok}))
      for (size_t i = 0; i < r.size(); ++i) out += r.at(i).asString() + "|";
    return out;
  };
  for (size_t i = 0; i < faelle.size(); ++i) {
    const std::string summen = text("SELECT `subtotal_net`, `tax_total`, `total_gross`, `discount_total` FROM "
                                    "`documents` WHERE `id` = ?",
                                    vorher[i]);
    EXPECT_EQ(summen, text("SELECT `subtotal_net`, `tax_total`, `total_gross`, `discount_total` FROM `documents` "
                           "WHERE `id` = ?",
                           nachher[i]));
    const char* zeilen = "SELECT `position`, `variant_id`, `sku`, `name`, `description`, `short_description`, "
                         "`quantity`, `unit_code`, `unit_price_net`, `unit_price_gross`, `tax_rate`, `tax_category`, "
                         "`line_net`, `line_tax`, `line_gross` FROM `document_items` WHERE `document_id` = ? ORDER BY "
                         "`position`";
    EXPECT_EQ(text(zeilen, vorher[i]), text(zeilen, nachher[i])) << i;
  }
  EXPECT_NEAR(u->db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {vorher[0]}).get<double>(0), 0.25,
              1e-9);
  EXPECT_NEAR(u->db.queryRow("SELECT SUM(`line_net`) FROM `document_items` WHERE `document_id` = ?", {vorher[0]})
                  .get<double>(0),
              0.21, 1e-9);
  // The articles were found: variant by SKU with its rate and texts, by
  // mapping, and by the article's SKU its default variant.
  const auto z = u->db.query("SELECT `variant_id`, `tax_rate`, `description`, `short_description` FROM "
                             "`document_items` WHERE `document_id` = ? ORDER BY `position`",
                             {vorher[1]});
  ASSERT_EQ(z.size(), 4u);
  EXPECT_EQ(z[0].get<int64_t>(0), rot);
  EXPECT_NEAR(z[0].get<double>(1), 7, 1e-9);
  EXPECT_EQ(z[0].at(2).asString(), "Gutes Hemd");
  EXPECT_EQ(z[0].at(3).asString(), "Rot\nkurz");
  EXPECT_EQ(z[1].get<int64_t>(0), blau);
  EXPECT_EQ(z[2].get<int64_t>(0), rot);
  EXPECT_TRUE(z[3].at(0).isNull());
}

// What the order's first read finds: the variants of a long order (over
// one statement's 50 lines), and a payment method the business does not
// offer, which the draft then names as the shop sent it.
TEST_P(ShopImport, LongOrdersAndPaymentMethodsTheBusinessLacks) {
  const int64_t produkt =
      u->db.exec("INSERT INTO `products` (`sku`, `name`, `tax_rate`) VALUES ('TS-1', 'T-Shirt', 19)").lastInsertId;
  const int64_t variante = u->db.exec("INSERT INTO `product_variants` (`product_id`, `sku`, `is_default`) VALUES "
                                      "(?, 'TS-1-S', 1)",
                                      {produkt})
                               .lastInsertId;
  struct Fall {
    const char* id;
    size_t zeilen;
    const char* zahlweise;
    const char* erwartet;
  };
  for (const Fall& f : {Fall{"L1", 3, "Barzahlung", "cash"}, Fall{"L2", 51, "Vorkasse", "bank_transfer"},
                        Fall{"L3", 1, "SumUp Terminal", "SumUp Terminal"}}) {
    Order o = bestellung(f.id);
    o.PaymentMethod = f.zahlweise;
    o.Items.assign(f.zeilen, o.Items.front());
    o.TotalGross = 23.8 * double(f.zeilen);
    const ImportErgebnis e = u->importiere(o);
    ASSERT_GT(e.DocumentID, 0) << f.id;
    EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ? AND `variant_id` = ?",
                      {e.DocumentID, variante}),
              int64_t(f.zeilen))
        << f.id;
    EXPECT_EQ(u->db.queryRow("SELECT `payment_method` FROM `documents` WHERE `id` = ?", {e.DocumentID})
                  .get<std::string>(0),
              f.erwartet)
        << f.id;
  }
}

TEST_P(ShopImport, SmallBusinessBillsWithoutVAT) {
  u->db.exec("UPDATE `betriebe` SET `tax_scheme` = 'small_business' WHERE `id` = ?", {u->betrieb});
  const ImportErgebnis e = u->importiere(bestellung("6"));
  ASSERT_TRUE(e.Neu);
  auto z = u->db.queryRow("SELECT `tax_rate`, `tax_category`, `line_gross` FROM `document_items` WHERE `document_id` = ?",
                          {e.DocumentID});
  EXPECT_EQ(z.get<double>(0), 0);
  // The documents' tax rules mark a small business's lines exempt.
  EXPECT_EQ(z.get<std::string>(1), "E");
  EXPECT_NEAR(z.get<double>(2), 23.8, 1e-9);
}

TEST_P(ShopImport, CustomersAndAddresses) {
  // A customer made by hand, found by e-mail in other letter case: linked, never rewritten.
  const int64_t hand = betriebe::testbasis::neuerKunde(u->db, "H1", "Handfirma", "Hans", "Hand");
  u->db.exec("UPDATE `customers` SET `email` = 'Hans@Example.org' WHERE `id` = ?", {hand});
  Order o = bestellung("7");
  o.Customer.ExternalID = "";
  o.Customer.Email = " hans@example.ORG ";
  o.Customer.FirstName = "Fremd";
  EXPECT_EQ(u->importiere(o).CustomerID, hand);
  auto k = u->db.queryRow("SELECT `first_name`, `company_name` FROM `customers` WHERE `id` = ?", {hand});
  EXPECT_EQ(k.get<std::string>(0), "Hans");
  EXPECT_EQ(k.get<std::string>(1), "Handfirma");
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_customer_mapping` WHERE `customer_id` = ? AND `external_id` = "
                    "'email:hans@example.ORG'",
                    {hand}),
            1);

  // The next orders of that e-mail, with or without the shop's customer id,
  // come through the link made now and still leave the customer as it is.
  for (const char* ext : {"", "C77"}) {
    SCOPED_TRACE(ext);
    Order weiter = bestellung(std::string("7") + ext);
    weiter.Customer.ExternalID = ext;
    weiter.Customer.Email = "hans@example.org";
    weiter.Customer.FirstName = "Fremd";
    weiter.Customer.Company = "Fremdfirma";
    weiter.Customer.Addresses.Billing.City = "Fremdstadt";
    EXPECT_EQ(u->importiere(weiter).CustomerID, hand);
    k = u->db.queryRow("SELECT `first_name`, `company_name` FROM `customers` WHERE `id` = ?", {hand});
    EXPECT_EQ(k.get<std::string>(0), "Hans");
    EXPECT_EQ(k.get<std::string>(1), "Handfirma");
    EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `customer_addresses` WHERE `customer_id` = ? AND `city` = 'Fremdstadt'",
                      {hand}),
              0);
  }

  // A guest found again by the mapping's e-mail is linked and left as the
  // first order made it: an e-mail address is no shop account. An empty
  // country is stored as DE.
  Order g = bestellung("8");
  g.Customer.ExternalID = "";
  g.Customer.Email = "gast@example.org";
  g.Customer.Addresses.Billing.Country = "";
  const int64_t gast = u->importiere(g).CustomerID;
  Order g2 = bestellung("9");
  g2.Customer.ExternalID = "";
  g2.Customer.Email = "GAST@example.org";
  g2.Customer.FirstName = "Anders";
  g2.Customer.Addresses.Billing.City = "Anderswo";
  EXPECT_EQ(u->importiere(g2).CustomerID, gast);
  auto a = u->db.query("SELECT `address_type`, `country`, `city` FROM `customer_addresses` WHERE `customer_id` = ?",
                       {gast});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].get<std::string>(0), "both");
  EXPECT_EQ(a[0].get<std::string>(1), "DE");
  EXPECT_NE(a[0].get<std::string>(2), "Anderswo");
  EXPECT_EQ(u->db.queryRow("SELECT `email` FROM `customers` WHERE `id` = ?", {gast}).get<std::string>(0),
            "gast@example.org");
  // A shop account's next order: shipping equal to billing but for case and
  // punctuation leaves one row 'both'.
  Order k1 = bestellung("8k");
  const int64_t konto = u->importiere(k1).CustomerID;
  Order k2 = bestellung("8k2");
  k2.Customer = k1.Customer;
  k2.Customer.Addresses.Shipping = k1.Customer.Addresses.Billing;
  k2.Customer.Addresses.Shipping.Street = "hauptstr";
  EXPECT_EQ(u->importiere(k2).CustomerID, konto);
  a = u->db.query("SELECT `address_type` FROM `customer_addresses` WHERE `customer_id` = ?", {konto});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].get<std::string>(0), "both");

  // An order without e-mail never clears the stored one.
  Order ohne = bestellung("10");
  ohne.Customer.ExternalID = "C8";
  u->db.exec("UPDATE `shop_customer_mapping` SET `external_id` = 'C8' WHERE `customer_id` = ?", {gast});
  ohne.Customer.Email = "";
  EXPECT_EQ(u->importiere(ohne).CustomerID, gast);
  EXPECT_EQ(u->db.queryRow("SELECT `email` FROM `customers` WHERE `id` = ?", {gast}).get<std::string>(0),
            "gast@example.org");

  // A new buyer's address that the check finds lacking is marked as the
  // shop import's finding.
  Order ohneNr = bestellung("15");
  ohneNr.Customer.Addresses.Billing.HouseNumber = "";
  const int64_t neu = u->importiere(ohneNr).CustomerID;
  auto v = u->db.queryRow("SELECT `check_status`, `check_note`, `address_type` FROM `customer_addresses` WHERE "
                          "`customer_id` = ?",
                          {neu});
  EXPECT_EQ(v.at(0).asString(), "pruefen");
  EXPECT_EQ(v.at(1).asString(), "Shop-Import: Hausnummer fehlt");
  EXPECT_EQ(v.at(2).asString(), "both");
}

TEST_P(ShopImport, MandateKeepsReferenceAndDate) {
  Order o = bestellung("11");
  o.PaymentMethod = "SEPA-Lastschrift";
  o.PaymentInfo = {{"iban", "DE02 1203 0000 0000 2020 51"}, {"account_holder", "Eva Muster"}, {"payment_reference", "ab c/12#x"}};
  const ImportErgebnis e = u->importiere(o);
  auto m = u->db.queryRow("SELECT `id`, `mandate_reference`, `sign_date`, `iban` FROM `customer_sepa_mandates`");
  EXPECT_EQ(m.get<std::string>(1), "ABC/12X");
  EXPECT_EQ(m.get<std::string>(2).substr(0, 10), "2026-03-01");
  EXPECT_EQ(m.get<std::string>(3), "DE02120300000000202051");
  Order zwei = bestellung("12");
  zwei.Customer = o.Customer;
  zwei.PaymentMethod = o.PaymentMethod;
  zwei.PaymentInfo = o.PaymentInfo;
  zwei.PaymentInfo["payment_reference"] = "ANDERS-1";
  zwei.OrderDate = "2026-04-01 10:00:00";
  const ImportErgebnis f = u->importiere(zwei);
  EXPECT_EQ(f.CustomerID, e.CustomerID);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `customer_sepa_mandates`"), 1);
  auto n = u->db.queryRow("SELECT `mandate_reference`, `sign_date` FROM `customer_sepa_mandates`");
  EXPECT_EQ(n.get<std::string>(0), "ABC/12X");
  EXPECT_EQ(n.get<std::string>(1).substr(0, 10), "2026-03-01");
  EXPECT_NE(f.Hinweis.find("ANDERS-1"), std::string::npos) << f.Hinweis;
}

TEST_P(ShopImport, CancelledAndKeylessOrdersGetNoDraft) {
  Order o = bestellung("13");
  o.Status = "wc-Cancelled";
  const ImportErgebnis e = u->importiere(o);
  EXPECT_FALSE(e.Neu);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `document_id` IS NULL"), 1);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `documents`"), 0);
  Order ohne = bestellung("");
  ohne.ExternalNumber = "";
  EXPECT_EQ(u->importiere(ohne).Grund, "Bestellung ohne verwertbare Kennung");
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders`"), 1);
}

// The cancelled check reads the status as the connection's shop means it:
// Gambio's numeric id, each system's word, and the status the connection
// gives cancelled orders itself; other statuses still become drafts.
TEST_P(ShopImport, CancelledStatusOfEachSystem) {
  const struct {
    const char *plattform, *eigen, *status;
    bool storniert;
  } faelle[] = {
      {"gambio", "", "99", true},           {"gambio", "", " Storniert ", true},
      {"gambio", "", "1", false},           {"gambio", "", "199", false},
      {"woocommerce", "", "wc-cancelled", true}, {"woocommerce", "", "99", false},
      {"shopware", "", "cancelled", true},  {"magento", "", "canceled", true},
      {"magento", "", "processing", false}, {"gambio", "-", "99", true},
      {"shopware", "annulled", "annulled", true}, {"woocommerce", "wc-void", "void", true},
  };
  int n = 0;
  for (const auto& fall : faelle) {
    SCOPED_TRACE(std::string(fall.plattform) + " " + fall.status);
    u->db.exec("UPDATE `shop_connections` SET `platform` = ?, `status_on_cancelled` = ? WHERE `id` = ?",
               {fall.plattform, fall.eigen, u->verbindung});
    Order o = bestellung("st" + std::to_string(++n));
    o.Status = fall.status;
    const ImportErgebnis e = u->importiere(o);
    EXPECT_EQ(e.Neu, !fall.storniert);
    EXPECT_EQ(e.DocumentID > 0, !fall.storniert);
    EXPECT_EQ(e.Grund, fall.storniert ? "im Shop storniert" : "");
  }
}

TEST_P(ShopImport, FailuresAreRemembered) {
  Order o = bestellung("14");
  ImportFehlerMerken(u->db, u->verbindung, std::string(1200, 'f'), o);
  ImportFehlerMerken(u->db, u->verbindung, "", o);
  EXPECT_EQ(u->db.queryRow("SELECT `import_error` FROM `shop_orders`").get<std::string>(0), std::string(1000, 'f'));
  EXPECT_EQ(NachzuholendeBestellungen(u->db, u->verbindung), std::vector<std::string>{"N-14"});
  // A later successful import clears it.
  EXPECT_TRUE(u->importiere(o).Neu);
  EXPECT_TRUE(NachzuholendeBestellungen(u->db, u->verbindung).empty());
}

// An order that fails pulled twice within one second: the second note sets
// the row to the values it holds already. Both engines count that row, so
// it is updated again, not inserted a second time, and nothing is logged.
TEST_P(ShopImport, FailureNotedTwiceInOneSecond) {
  uhr::FesteZeit zeit("2026-03-02 09:15:00");
  testutil::LogMitschnitt log;
  Order o = bestellung("15");
  o.OrderDate = "2026-02-31 09:00:00";
  for (int lauf = 0; lauf < 2; ++lauf) {
    SCOPED_TRACE(lauf);
    std::string fehler;
    ImportOrder(u->k, u->verbindung, o, fehler);
    ASSERT_FALSE(fehler.empty());
    EXPECT_NO_THROW(ImportFehlerMerken(u->db, u->verbindung, fehler, o));
  }
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `external_id` = '15'"), 1);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `import_error_at` = '2026-03-02 10:15:00'"), 1);
  EXPECT_EQ(NachzuholendeBestellungen(u->db, u->verbindung), std::vector<std::string>{"N-15"});
  EXPECT_EQ(log.alles().find("[FEHLER]"), std::string::npos) << log.alles();
}

// An order whose date or amounts cannot be true fails with the reason, its
// failure is remembered with a storable date, and it makes no document;
// the orders after it are imported as usual.
TEST_P(ShopImport, ImpossibleOrdersFailOnTheirOwn) {
  struct Fall {
    const char* name;
    std::function<void(Order&)> aendern;
    std::string fehler;  // empty: imported
  };
  const std::vector<Fall> faelle{
      {"31. Februar", [](Order& o) { o.OrderDate = "2026-02-31 09:00:00"; },
       "Bestelldatum „2026-02-31 09:00:00“ ist kein gültiges Datum"},
      {"kein Datum", [](Order& o) { o.OrderDate = "abc"; }, "Bestelldatum „abc“ ist kein gültiges Datum"},
      {"Stunde 24", [](Order& o) { o.OrderDate = "2026-02-28 24:00:00"; },
       "Bestelldatum „2026-02-28 24:00:00“ ist kein gültiges Datum"},
      {"letzte Sekunde", [](Order& o) { o.OrderDate = "2026-02-28 23:59:59"; }, ""},
      {"Zeilensumme gegen Menge × Preis",
       [](Order& o) {
         o.Items[0].Qty = 1;
         o.Items[0].UnitPriceNet = 10;
         o.Items[0].UnitPriceGross = 0;
         o.Items[0].LineNet = -50;
         o.TotalGross = -59.5;
       },
       "Position 1 („T-Shirt“): Zeilensumme netto -50,00 € passt nicht zu Menge × Preis (1 × 10,00 €)"},
      {"negative Menge",
       [](Order& o) {
         o.Items[0].Qty = -1;
         o.Items[0].LineNet = -o.Items[0].LineNet;
         o.Items[0].LineGross = -o.Items[0].LineGross;
       },
       "Position 1 („T-Shirt“): Menge -1 – eine negative Menge bestellt nichts; eine Rücknahme wird als Gutschrift zur "
       "Rechnung angelegt"},
      {"negative Bestellung",
       [](Order& o) {
         o.Items[0].Qty = 1;
         o.Items[0].UnitPriceGross = -59.5;
         o.TotalGross = -59.5;
       },
       "negativer Gesamtbetrag -59,50 € – eine Erstattung wird als Gutschrift zur Rechnung angelegt, nicht als "
       "Rechnung"},
      {"Summe gegen Gesamtbetrag",
       [](Order& o) { o.TotalGross = 18.8; },
       "Summe der Positionen 23,80 € passt nicht zum Gesamtbetrag der Bestellung (18,80 €)"},
      {"Rundung des Stückpreises", [](Order& o) { o.Items[0].Qty = 3, o.Items[0].UnitPriceGross = 9.9933, o.Items[0].LineGross = 29.98, o.TotalGross = 29.98; }, ""},
  };
  int n = 0;
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    Order o = bestellung("u" + std::to_string(++n));
    fall.aendern(o);
    std::string fehler;
    const ImportErgebnis e = ImportOrder(u->k, u->verbindung, o, fehler);
    EXPECT_EQ(fehler, fall.fehler);
    EXPECT_EQ(e.DocumentID > 0, fall.fehler.empty());
    if (fall.fehler.empty()) continue;
    ImportFehlerMerken(u->db, u->verbindung, fehler, o);
    EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `external_id` = ? AND `import_error` IS NOT NULL AND "
                      "`document_id` IS NULL",
                      {o.ExternalID}),
              1);
  }
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `documents`"), 2);
}

TEST_P(ShopImport, Lease) {
  auto erste = std::make_unique<ImportSperre>(u->db, u->verbindung);
  EXPECT_THROW(ImportSperre(u->db, u->verbindung), Conflict);
  erste.reset();
  { ImportSperre wieder(u->db, u->verbindung); }
  // A lease of a living holder elsewhere holds until it runs out.
  u->db.exec("INSERT INTO `job_leases` (`name`, `holder`, `expires_at`, `holder_pid`, `holder_host`) VALUES (?, "
             "'anderswo', ?, ?, 'anderer#rechner')",
             {VerbindungsSperrName(u->verbindung, "order_import"), db::laufJetzt() + 600, int64_t(::getppid())});
  EXPECT_THROW(ImportSperre(u->db, u->verbindung), Conflict);
  u->db.exec("UPDATE `job_leases` SET `expires_at` = ?", {db::laufJetzt() - 1});
  EXPECT_NO_THROW(ImportSperre(u->db, u->verbindung));
}

// Eight imports of the same orders at once (two runs that both got past
// their lease, or a page pull beside the job): each order once, one draft,
// one customer with its mapping.
TEST_P(ShopImport, ConcurrentImportsMakeOneDraftPerOrder) {
  std::vector<Order> orders = {bestellung("20"), bestellung("21"), bestellung("22")};
  std::vector<std::thread> t;
  std::atomic<int> neu{0}, fehler{0};
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      for (const auto& o : orders) {
        std::string f;
        if (ImportOrder(u->k, u->verbindung, o, f).Neu) ++neu;
        if (!f.empty()) ++fehler;
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(neu.load(), 3);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `documents`"), 3);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `document_id` IS NOT NULL"), 3);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `customers`"), 3);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `customers` k WHERE NOT EXISTS (SELECT 1 FROM `shop_customer_mapping` m "
                    "WHERE m.`customer_id` = k.`id`)"),
            0);
}

// Orders of one customer for the same subscription article imported at
// once: one subscription created, each order one period of its own, no
// period twice and none left out.
TEST_P(ShopImport, ConcurrentSubscriptionOrdersExtendOneSubscription) {
  u->aboArtikel("ABO-0001", "Kaffee-Abo");
  auto aboBestellung = [](const std::string& id, const Customer& c) {
    Order o = bestellung(id);
    if (!c.ExternalID.empty()) o.Customer = c;
    o.OrderDate = "2026-03-10 09:00:00";
    OrderItem abo;
    abo.SKU = "ABO-0001";
    abo.Name = "Kaffee monatlich";
    abo.Qty = 1;
    abo.UnitPriceGross = 11.9;
    abo.TaxRate = 19;
    o.Items = {abo};
    o.TotalGross = 11.9;
    return o;
  };
  // The customer is known from a plain order; the subscription comes with
  // whichever of the orders below is first.
  const Order erste = bestellung("s0");
  ASSERT_TRUE(u->importiere(erste).Neu);
  // Eight orders of the known customer, and eight of new ones whose
  // subscriptions draw their numbers at the same time.
  std::vector<Order> orders;
  for (int i = 1; i <= 8; ++i) {
    orders.push_back(aboBestellung("s" + std::to_string(i), erste.Customer));
    orders.push_back(aboBestellung("n" + std::to_string(i), {}));
  }
  std::vector<std::thread> t;
  std::atomic<int> neu{0}, fehler{0}, hinweise{0};
  for (int i = 0; i < 4; ++i)
    t.emplace_back([&] {
      for (const auto& o : orders) {
        std::string f;
        const ImportErgebnis e = ImportOrder(u->k, u->verbindung, o, f);
        if (e.Neu) ++neu;
        if (!f.empty() && fehler++ == 0) ADD_FAILURE() << f;
        if (!e.Hinweis.empty()) ++hinweise;
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler.load(), 0);
  EXPECT_EQ(hinweise.load(), 0);
  EXPECT_EQ(neu.load(), 16);
  const int64_t bekannt = u->db.queryRow("SELECT `customer_id` FROM `shop_orders` WHERE `external_id` = 's0'")
                              .get<int64_t>(0);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscriptions`"), 9);
  EXPECT_EQ(u->zahl("SELECT COUNT(DISTINCT `subscription_number`) FROM `subscriptions`"), 9);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 16);
  const auto a = u->db.queryRow("SELECT `id`, `end_date` FROM `subscriptions` WHERE `customer_id` = ?", {bekannt});
  EXPECT_EQ(subscriptions::normalizeDate(a.at(1)), "2026-11-09");
  EXPECT_EQ(u->zahl("SELECT COUNT(DISTINCT `period_start`) FROM `subscription_invoice_items` WHERE "
                    "`subscription_id` = ?",
                    {a.get<int64_t>(0)}),
            8);
  EXPECT_EQ(subscriptions::normalizeDate(u->db
                                             .queryRow("SELECT MAX(`period_end`) FROM `subscription_invoice_items` "
                                                       "WHERE `subscription_id` = ?",
                                                       {a.get<int64_t>(0)})
                                             .at(0)),
            "2026-11-09");
}

// A run killed at random moments: after the next run every order has
// exactly one draft, every draft its order row, every customer its mapping.
TEST(ShopAbsturz, KilledImportLeavesNeitherOrphanNorSecondDraft) {
  betriebe::testbasis::Frisch f;
  int64_t betrieb = 0;
  {
    Umgebung u(f.db);
    betrieb = u.betrieb;
  }
  std::vector<Order> orders;
  for (int i = 0; i < 200; ++i) orders.push_back(bestellung(std::to_string(100 + i)));
  auto lauf = [&](const db::DB& d) {
    betriebe::Numbering nummern{d};
    betriebe::CustomerRepository kunden{d, &nummern};
    betriebe::DocumentRepository belege = betriebe::NeuesDocumentRepository(d);
    ImportKontext k;
    k.DB = d;
    k.ConnectionID = d.queryRow("SELECT MIN(`id`) FROM `shop_connections`").get<int64_t>(0);
    k.Customers = &kunden;
    k.Betrieb = betriebe::Repository(d).Get(betrieb);
    k.Invoices = &belege;
    for (const auto& o : orders) {
      std::string fehler;
      ImportOrder(k, k.ConnectionID, o, fehler);
      if (!fehler.empty()) ImportFehlerMerken(d, k.ConnectionID, fehler, o);
    }
  };
  std::mt19937 zufall(41);
  for (int runde = 0; runde < 100; ++runde) {
    const pid_t kind = fork();
    ASSERT_GE(kind, 0);
    if (kind == 0) {
      try {
        lauf(db::OpenSQLiteScratch(f.dir.file("b.db")));
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    usleep(3000 + zufall() % 60000);
    kill(kind, SIGKILL);
    int status = 0;
    waitpid(kind, &status, 0);
  }
  auto zahl = [&](const char* sql) { return f.db.queryRow(sql).get<int64_t>(0); };
  // The killed runs got somewhere, so the kills met imports under way.
  const int64_t vorher = zahl("SELECT COUNT(*) FROM `documents`");
  EXPECT_GT(vorher, 0);
  lauf(f.db);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `document_id` IS NOT NULL"), 200);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents`"), 200);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` d WHERE NOT EXISTS (SELECT 1 FROM `shop_orders` s WHERE "
                 "s.`document_id` = d.`id`)"),
            0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` d WHERE NOT EXISTS (SELECT 1 FROM `document_items` i WHERE "
                 "i.`document_id` = d.`id`)"),
            0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `customers` k WHERE NOT EXISTS (SELECT 1 FROM `shop_customer_mapping` m WHERE "
                 "m.`customer_id` = k.`id`)"),
            0);
}

// An order with a subscription article: the line becomes the first period of
// a new subscription on the order's draft, once, beside the plain line; a
// later order extends it; a paused one falls back to a plain line with a
// note; and a failure after the billing takes the whole order back.
TEST_P(ShopImport, SubscriptionLinesBecomePeriods) {
  u->aboArtikel("ABO-0001", "Kaffee-Abo");
  Order o = bestellung("abo1");
  o.OrderDate = "2026-03-10 09:00:00";
  OrderItem abo;
  abo.SKU = " abo-0001 ";
  abo.Name = "Kaffee monatlich";
  abo.Qty = 1;
  abo.UnitPriceGross = 11.9;
  abo.TaxRate = 19;
  o.Items.push_back(abo);
  o.TotalGross = 35.7;

  // The order table refuses its draft once, whether the row is written new
  // or updated: the subscription and its period go with the order.
  for (const char* wann : {"INSERT", "UPDATE"}) {
    const std::string name = std::string("`t_kaputt_") + wann + "`";
    if (GetParam() == "sqlite")
      u->db.exec("CREATE TRIGGER " + name + " BEFORE " + wann + " ON `shop_orders` WHEN NEW.`document_id` IS NOT "
                 "NULL BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
    else
      u->db.exec("CREATE TRIGGER " + name + " BEFORE " + wann + " ON `shop_orders` FOR EACH ROW BEGIN IF "
                 "NEW.`document_id` IS NOT NULL THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kaputt'; END IF; "
                 "END");
  }
  std::string fehler;
  ImportOrder(u->k, u->verbindung, o, fehler);
  // the step that failed is named; the engine's words go to the log only
  EXPECT_TRUE(startsWith(fehler, "Shop-Bestellung konnte nicht gespeichert werden")) << fehler;
  EXPECT_EQ(fehler.find("kaputt"), std::string::npos) << fehler;
  for (const char* t : {"documents", "document_items", "subscriptions", "subscription_history",
                        "subscription_invoice_items"})
    EXPECT_EQ(u->zahl(std::string("SELECT COUNT(*) FROM `") + t + "`"), 0) << t;
  u->db.exec("DROP TRIGGER `t_kaputt_INSERT`");
  u->db.exec("DROP TRIGGER `t_kaputt_UPDATE`");

  const ImportErgebnis e = u->importiere(o);
  ASSERT_TRUE(e.Neu);
  ASSERT_EQ(e.AbosAngelegt.size(), 1u);
  EXPECT_TRUE(e.AbosVerlaengert.empty());
  const auto a = u->db.queryRow("SELECT `id`, `subscription_number`, `status`, `start_date`, `end_date`, "
                                "`customer_id` FROM `subscriptions`");
  EXPECT_EQ(a.at(1).asString(), e.AbosAngelegt[0]);
  EXPECT_EQ(a.at(2).asString(), "offen");
  EXPECT_EQ(subscriptions::normalizeDate(a.at(3)), "2026-03-10");
  EXPECT_EQ(subscriptions::normalizeDate(a.at(4)), "2026-04-09");
  EXPECT_EQ(a.get<int64_t>(5), e.CustomerID);
  const auto z = u->db.queryRow("SELECT `document_id`, `period_start`, `period_end` FROM `subscription_invoice_items`");
  EXPECT_EQ(z.get<int64_t>(0), e.DocumentID);
  EXPECT_EQ(subscriptions::normalizeDate(z.at(1)), "2026-03-10");
  EXPECT_EQ(subscriptions::normalizeDate(z.at(2)), "2026-04-09");
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {e.DocumentID}), 2);
  EXPECT_EQ(u->zahl("SELECT COUNT(DISTINCT `position`) FROM `document_items` WHERE `document_id` = ?",
                    {e.DocumentID}),
            2);
  EXPECT_NEAR(u->db.queryRow("SELECT `total_gross` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<double>(0),
              35.7, 1e-9);

  // The same order again gives nothing twice, also when its draft comes
  // to no amount (a draft billing periods is never made again).
  EXPECT_EQ(u->importiere(o).Grund, "bereits importiert");
  u->db.exec("UPDATE `documents` SET `total_gross` = 0 WHERE `id` = ?", {e.DocumentID});
  EXPECT_EQ(u->importiere(o).Grund, "bereits importiert");
  u->db.exec("UPDATE `documents` SET `total_gross` = 35.7 WHERE `id` = ?", {e.DocumentID});
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscriptions`"), 1);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 1);

  // A second order of the same customer for two months extends it.
  Order zwei = bestellung("abo2");
  zwei.Customer = o.Customer;
  zwei.OrderDate = "2026-04-01 09:00:00";
  abo.Qty = 2;
  zwei.Items = {abo};
  zwei.TotalGross = 23.8;
  const ImportErgebnis e2 = u->importiere(zwei);
  EXPECT_EQ(e2.CustomerID, e.CustomerID);
  EXPECT_TRUE(e2.AbosAngelegt.empty());
  EXPECT_EQ(e2.AbosVerlaengert, std::vector<std::string>(2, e.AbosAngelegt[0]));
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `document_id` = ?", {e2.DocumentID}), 2);
  EXPECT_EQ(subscriptions::normalizeDate(u->db.queryRow("SELECT `end_date` FROM `subscriptions`").at(0)),
            "2026-06-09");

  // Paused: the line is a plain item and the reason a note.
  u->db.exec("UPDATE `subscriptions` SET `status` = 'pausiert'");
  Order drei = bestellung("abo3");
  drei.Customer = o.Customer;
  abo.Qty = 1;
  drei.Items = {abo};
  drei.TotalGross = 11.9;
  const ImportErgebnis e3 = u->importiere(drei);
  const std::string pausiert = "Abo-Artikel ABO-0001: das Abo ist pausiert – bitte zuerst den Status ändern"
                               " – als normale Rechnungsposition übernommen.";
  EXPECT_NE(e3.Hinweis.find(pausiert), std::string::npos) << e3.Hinweis;
  EXPECT_EQ(u->db.queryRow("SELECT `notes_internal` FROM `documents` WHERE `id` = ?", {e3.DocumentID}).at(0).asString(),
            "Import aus Shop-Bestellung " + drei.ExternalNumber + " | Zahlungsweise: " + drei.PaymentMethod +
                " | Abo: " + pausiert);
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscription_invoice_items`"), 3);
  const auto plain = u->db.queryRow("SELECT `quantity`, `line_gross`, `sku` FROM `document_items` WHERE "
                                    "`document_id` = ?",
                                    {e3.DocumentID});
  EXPECT_NEAR(plain.get<double>(0), 1, 1e-9);
  EXPECT_NEAR(plain.get<double>(1), 11.9, 1e-9);
  // An ordinary line, no longer the article's.
  EXPECT_TRUE(plain.at(2).isNull() || plain.at(2).asString().empty()) << plain.at(2).asString();

  // Three units whose second period stands billed elsewhere: one period,
  // the two units left as a plain line priced from the line's amount.
  u->db.exec("UPDATE `subscriptions` SET `status` = 'aktiv'");
  u->db.exec("INSERT INTO `subscription_invoice_items` (`subscription_id`, `document_id`, `period_start`, "
             "`period_end`) VALUES (?, ?, '2026-07-10', '2026-08-09')",
             {a.get<int64_t>(0), e.DocumentID});
  Order vier = bestellung("abo4");
  vier.Customer = o.Customer;
  abo.Qty = 3;
  abo.UnitPriceGross = 0;
  abo.LineGross = 35.7;
  vier.Items = {abo};
  vier.TotalGross = 35.7;
  const ImportErgebnis e4 = u->importiere(vier);
  EXPECT_EQ(e4.AbosVerlaengert.size(), 1u);
  EXPECT_NE(e4.Hinweis.find("der Zeitraum 10.07.2026 – 09.08.2026 ist bereits abgerechnet – als normale "
                            "Rechnungsposition übernommen."),
            std::string::npos)
      << e4.Hinweis;
  const std::string intern4 =
      u->db.queryRow("SELECT `notes_internal` FROM `documents` WHERE `id` = ?", {e4.DocumentID}).at(0).asString();
  EXPECT_NE(intern4.find(" | Abo: "), std::string::npos) << intern4;
  EXPECT_TRUE(intern4.ends_with("als normale Rechnungsposition übernommen.")) << intern4;
  EXPECT_EQ(u->zahl("SELECT COUNT(*) FROM `subscription_invoice_items` WHERE `document_id` = ?", {e4.DocumentID}), 1);
  const auto rest = u->db.queryRow("SELECT `quantity`, `line_gross` FROM `document_items` WHERE `document_id` = ? AND "
                                   "`id` NOT IN (SELECT `document_item_id` FROM `subscription_invoice_items` WHERE "
                                   "`document_item_id` IS NOT NULL)",
                                   {e4.DocumentID});
  EXPECT_NEAR(rest.get<double>(0), 2, 1e-9);
  EXPECT_NEAR(rest.get<double>(1), 23.8, 1e-9);
}

// What the import writes of an order, in rows per table.
std::map<std::string, int64_t> bestellstand(Umgebung& u) {
  std::map<std::string, int64_t> n;
  for (const char* t : {"customers", "customer_addresses", "shop_customer_mapping", "customer_sepa_mandates",
                        "shop_orders", "documents", "document_items"})
    n[t] = u.zahl(std::string("SELECT COUNT(*) FROM `") + t + "`");
  return n;
}

// Every value of an order the import stores (the lists of shop/felder.h),
// walked with the bad values of its column's kind (from the column's rule):
// the order is refused naming the field by its label and the place, never
// with the engine's words, and nothing of it is stored; a value the
// import's own preparation makes good (a country name the address check
// turns into its code) is stored as one its column takes.
TEST_P(ShopImport, JederWertNachDerRegelSeinerSpalte) {
  const Bestellfelder& f = BestellFelder();
  int abgelehnt = 0, nr = 0;
  auto pruefe = [&](const std::string& was, Order o, std::string_view tabelle, std::string_view spalte,
                    std::string_view label) {
    SCOPED_TRACE(was);
    const auto vorher = bestellstand(*u);
    std::string fehler;
    const ImportErgebnis e = ImportOrder(u->k, u->verbindung, o, fehler);
    if (!fehler.empty()) {
      ++abgelehnt;
      EXPECT_FALSE(e.Neu);
      EXPECT_NE(fehler.find("„" + std::string(label) + "“"), std::string::npos) << fehler;
      for (const char* roh : {"Fehler 1", "constraint", "Data too long", "Out of range", "interner Fehler"})
        EXPECT_EQ(fehler.find(roh), std::string::npos) << fehler;
      EXPECT_EQ(bestellstand(*u), vorher);
      return;
    }
    // taken: what was stored is a value its column takes
    ASSERT_TRUE(e.Neu);
    std::string sql = "SELECT `" + std::string(spalte) + "` FROM `" + std::string(tabelle) + "`";
    for (const auto& r : u->db.query(sql))
      if (!r.at(0).isNull())
        EXPECT_EQ(schema::WertGrund(tabelle, spalte, r.at(0).asString(), fmtde::Zahlquelle::Austausch), "")
            << r.at(0).asString();
  };
  // each order a key and a buyer of its own
  auto neu = [&](const Order& vorlage) {
    Order o = vorlage;
    o.ExternalID = "sw" + std::to_string(++nr);
    o.Customer.ExternalID = "cw" + std::to_string(nr);
    return o;
  };
  const Order basis = bestellung("sw");
  for (const auto& t : f.bestellung)
    for (const auto& w : schema::testbasis::SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
      // an order without any key is passed over as having none
      if (t.feld == &Order::ExternalID && trim(w).empty()) continue;
      Order o = neu(basis);
      o.*(t.feld) = w;
      pruefe(std::string(t.spalte) + " " + w.substr(0, 20), o, t.tabelle, t.spalte, t.label);
    }
  for (const auto& z : f.bestellzahlen)
    for (double w : schema::testbasis::SchlechteZahlen(*schema::SpaltenRegel(z.tabelle, z.spalte))) {
      Order o = neu(basis);
      o.*(z.feld) = w;
      pruefe(std::string(z.spalte) + " " + std::to_string(w), o, z.tabelle, z.spalte, z.label);
    }
  for (const auto& t : f.kunde)
    for (const auto& w : schema::testbasis::SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
      Order o = neu(basis);
      o.Customer.*(t.feld) = w;
      pruefe("Kunde " + std::string(t.spalte) + " " + w.substr(0, 20), o, t.tabelle, t.spalte, t.label);
    }
  for (Address CustomerAddresses::*welche : {&CustomerAddresses::Billing, &CustomerAddresses::Shipping})
    for (const auto& t : f.anschrift)
      for (const auto& w : schema::testbasis::SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
        Order o = neu(basis);
        o.Customer.Addresses.Shipping = o.Customer.Addresses.Billing;
        (o.Customer.Addresses.*welche).*(t.feld) = w;
        pruefe("Anschrift " + std::string(t.spalte) + " " + w.substr(0, 20), o, t.tabelle, t.spalte, t.label);
      }
  for (const auto& t : f.position)
    for (const auto& w : schema::testbasis::SchlechteWerte(*schema::SpaltenRegel(t.tabelle, t.spalte))) {
      Order o = neu(basis);
      o.Items[0].*(t.feld) = w;
      pruefe("Position " + std::string(t.spalte) + " " + w.substr(0, 20), o, t.tabelle, t.spalte, t.label);
    }
  for (const auto& z : f.positionszahlen)
    for (double w : schema::testbasis::SchlechteZahlen(*schema::SpaltenRegel(z.tabelle, z.spalte))) {
      Order o = neu(basis);
      o.Items[0].*(z.feld) = w;
      pruefe("Position " + std::string(z.spalte) + " " + std::to_string(w), o, z.tabelle, z.spalte, z.label);
    }
  Order lastschrift = basis;
  lastschrift.PaymentMethod = "SEPA-Lastschrift";
  lastschrift.PaymentInfo = {{"iban", "DE89370400440532013000"}, {"bic", "COBADEFFXXX"}, {"account_holder", "Eva"}};
  for (const auto& a : f.lastschrift)
    for (const auto& w : schema::testbasis::SchlechteWerte(*schema::SpaltenRegel(a.tabelle, a.spalte))) {
      if (trim(w).empty()) continue;  // no IBAN or holder: no mandate at all
      Order o = neu(lastschrift);
      o.PaymentInfo[std::string(a.schluessel)] = w;
      pruefe("Lastschrift " + std::string(a.schluessel) + " " + w.substr(0, 20), o, a.tabelle, a.spalte, a.label);
    }
  EXPECT_GT(abgelehnt, 100);
}

// Every column an order's text lands in has its entry in the lists of
// shop/felder.h: an order whose every text is a marker of its own (the
// model's keys, from its JSON) is imported, and each column of any table
// holding a marker is one the lists name, or one of the derived texts
// below whose size the import bounds itself.
TEST_P(ShopImport, JedeSpalteMitWertenDerBestellungHatIhreRegel) {
  Order voll = bestellung("m");
  voll.Customer.Phone = "0301";
  voll.Customer.Company = "Firma";
  voll.Customer.Addresses.Billing.Company = "Firma";
  voll.Customer.Addresses.Billing.State = "BE";
  voll.Customer.Addresses.Billing.AdditionalInfo = "Hof";
  voll.Customer.Addresses.Shipping = voll.Customer.Addresses.Billing;
  voll.Customer.Addresses.Shipping.City = "Potsdam";
  voll.Items[0].UnitCode = "C62";
  voll.Items[0].ShortDescription = "kurz";
  voll.Items[0].Attributes = {{"Farbe", "rot"}};
  voll.PaymentInfo = {{"payment_class", "x"}};
  boost::json::value j = boost::json::parse(orderAlsJSON(voll));
  int n = 0;
  std::function<void(boost::json::value&, std::string_view)> markieren = [&](boost::json::value& v,
                                                                              std::string_view schluessel) {
    if (v.is_object()) {
      for (auto& [k, w] : v.as_object()) markieren(w, k);
    } else if (v.is_array()) {
      for (auto& w : v.as_array()) markieren(w, schluessel);
    } else if (v.is_string()) {
      // keys whose value needs a form of its own keep it
      if (schluessel == "order_date" || schluessel == "country" || schluessel == "currency") return;
      char m[16];
      std::snprintf(m, sizeof m, "\u00A4%02d", ++n);
      v = schluessel == "email" ? std::string(m) + "@example.org" : std::string(m);
    }
  };
  markieren(j, "");
  const Order o = orderAusJSON(j);
  u->importiere(o);
  // the derived texts of the draft: their own bounds, no peer's value as it came
  const std::set<std::pair<std::string, std::string>> abgeleitet = {
      {"documents", "customer_snapshot"},     {"documents", "billing_snapshot"},
      {"documents", "shipping_snapshot"},     {"documents", "notes_internal"},
      {"document_items", "short_description"},  // one line of at most 200 characters and the variant
      {"document_items", "description"},        // one line of at most 300 characters
      {"shop_orders", "payment_info"},          // the map as JSON, no width
      {"documents", "notes_customer"},          // the buyer's comment, at most 2000 characters and "…"
      {"customer_addresses", "check_note"},     // the address check's note, at most 500 characters and "…"
  };
  std::set<std::pair<std::string, std::string>> erfasst;
  const Bestellfelder& f = BestellFelder();
  auto dazu = [&](const auto& liste) {
    for (const auto& e : liste) erfasst.insert({std::string(e.tabelle), std::string(e.spalte)});
  };
  dazu(f.bestellung), dazu(f.bestellzahlen), dazu(f.kunde), dazu(f.anschrift), dazu(f.position),
      dazu(f.positionszahlen), dazu(f.lastschrift);
  std::set<std::string> tabellen;
  for (const auto& r : u->db.query(GetParam() == "sqlite"
                                       ? "SELECT `name` FROM `sqlite_master` WHERE `type` = 'table'"
                                       : "SELECT `table_name` FROM `information_schema`.`tables` WHERE "
                                         "`table_schema` = DATABASE() AND `table_type` = 'BASE TABLE'"))
    // the tables of the schema (not the search index the engine keeps)
    if (schema::SpaltenRegel(r.get<std::string>(0), "id")) tabellen.insert(r.get<std::string>(0));
  int gefunden = 0;
  for (const auto& t : tabellen)
    for (const auto& r : u->db.query("SELECT * FROM `" + t + "`"))
      for (size_t i = 0; i < r.size(); ++i) {
        if (r.at(i).isNull() || r.at(i).asString().find("\u00A4") == std::string::npos) continue;
        const std::pair<std::string, std::string> spalte{t, r.columns()[i]};
        ++gefunden;
        EXPECT_TRUE(erfasst.count(spalte) || abgeleitet.count(spalte))
            << spalte.first << "." << spalte.second << " holds a value of the order but no rule of the import";
      }
  EXPECT_GT(gefunden, 15);
}

INSTANTIATE_TEST_SUITE_P(Motoren, ShopImport, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop

#include "shop/ausgang.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>

#include <cmath>

#include "betriebe/artikel/artikel_testbasis.h"
#include "betriebe/belege/beleg_bezuege.h"
#include "betriebe/belege/belege.h"
#include "betriebe/belege/shop_storno.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lager.h"
#include "betriebe/stamm/nummernkreise.h"
#include "common/uhr.h"
#include "finance/kontenrahmen.h"
#include "fmtde/fmtde.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/motoren_testbasis.h"
#include "testutil/testutil.h"

namespace kh::shop {
namespace {

TEST(ShopPaypal, PaidTest) {
  struct {
    const char *waehrung, *status, *zahlung, *txn;
    bool bezahlt;
    const char* grund;
  } faelle[] = {
      {"eur", "processing", "", "5X", true, ""},
      {"USD", "", "", "5X", false, "Währung USD"},
      {"EUR", "Pending payment", "", "5X", false, "Bestellstatus „Pending payment“"},
      {"", "", "COMPLETED", "", true, ""},
      {"", "", "Not completed", "", false, "Zahlungsstatus „Not completed“"},
      {"", "", "unpaid", "", false, "Zahlungsstatus „unpaid“"},
      {"", "", "created", "5X", false, "Zahlungsstatus „created“"},
      {"", "", "", " ", false, "keine PayPal-Transaktion gemeldet"},
      {"", "", "paid_partially", "5X", false, "Zahlungsstatus „paid_partially“"},
      {"", "", "teilweise bezahlt", "", false, "Zahlungsstatus „teilweise bezahlt“"},
  };
  for (const auto& f : faelle) {
    Order o;
    o.Currency = f.waehrung;
    o.Status = f.status;
    if (*f.zahlung) o.PaymentInfo["payment_status"] = f.zahlung;
    if (*f.txn) o.PaymentInfo["txn_id"] = f.txn;
    auto [bezahlt, grund] = paypalBezahlt(o);
    EXPECT_EQ(bezahlt, f.bezahlt) << f.status << f.zahlung;
    EXPECT_EQ(grund, f.grund);
  }
  // Shopware names the payment's state on its transaction.
  for (const auto& [zustand, bezahlt, grund] :
       {std::tuple{"paid", true, ""}, std::tuple{"open", false, "Zahlungsstatus „open“"},
        std::tuple{"authorized", false, "Zahlungsstatus „authorized“"},
        std::tuple{"paid_partially", false, "Zahlungsstatus „paid_partially“"}}) {
    Order o;
    o.PaymentInfo["transaction_state"] = zustand;
    EXPECT_EQ(paypalBezahlt(o), std::make_pair(bezahlt, std::string(grund))) << zustand;
  }
  // A payment status the shop reports goes before the transaction's state.
  Order o;
  o.PaymentInfo["payment_status"] = "pending";
  o.PaymentInfo["transaction_state"] = "paid";
  EXPECT_FALSE(paypalBezahlt(o).first);
}

class ShopAusgang : public test::BeideMotoren {
 protected:
  std::unique_ptr<betriebe::Numbering> nummern;
  std::unique_ptr<betriebe::CustomerRepository> kunden;
  std::unique_ptr<betriebe::DocumentRepository> belege;
  ImportKontext k;

  void SetUp() override {
    BeideMotoren::SetUp();
    if (IsSkipped()) return;
    // A business whose invoices reach the ledger.
    finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
    db.exec("DELETE FROM `fiscal_years`");
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES ('2026', '2026-01-01', "
            "'2026-12-31')");
    db.exec("UPDATE `betriebe` SET `invoice_prefix` = 'RE', `main_db_receivable_account_id` = ?, "
            "`main_db_revenue_account_id` = ?, `main_db_output_vat_account_id` = ? WHERE `id` = ?",
            {konto("1400"), konto("8400"), konto("1776"), betrieb});
    db.exec("UPDATE `shop_connections` SET `stock_owner` = 'kh' WHERE `id` = ?", {verbindung});
    for (const char* m : {"paypal", "bank_transfer"})
      db.exec("INSERT INTO `betrieb_payment_methods` (`betrieb_id`, `method_key`, `label`) VALUES (?, ?, ?)",
              {betrieb, m, m});
    nummern = std::make_unique<betriebe::Numbering>(db);
    kunden = std::make_unique<betriebe::CustomerRepository>(db, nummern.get());
    belege = std::make_unique<betriebe::DocumentRepository>(betriebe::NeuesDocumentRepository(db));
    k.DB = db;
    k.ConnectionID = verbindung;
    k.Customers = kunden.get();
    k.Betrieb = betriebe::Repository(db).Get(betrieb);
    k.Invoices = belege.get();
  }
  int64_t konto(const std::string& nr) {
    if (auto r = db.queryOpt("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}))
      return r->get<int64_t>(0);
    return db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, ?, 'asset')",
                   {nr, "Konto " + nr})
        .lastInsertId;
  }
  double saldo(int64_t k) {
    return zahl("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings`",
                {k, k});
  }
  Order paypalBestellung(const std::string& nr) {
    Order o;
    o.ExternalID = nr;
    o.ExternalNumber = nr;
    o.OrderDate = "2026-03-01 10:00:00";
    o.Status = "processing";
    o.Currency = "EUR";
    o.PaymentMethod = "PayPal";
    o.PaymentInfo = {{"txn_id", "TX-" + nr}};
    o.Customer.ExternalID = "C" + nr;
    o.Customer.LastName = "Muster";
    o.Customer.Email = nr + "@example.org";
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
  // A shipping line of the gross amount at 19 %.
  static OrderItem versandZeile(double brutto) {
    OrderItem versand;
    versand.Name = "Versandkosten";
    versand.Qty = 1;
    versand.UnitPriceGross = brutto;
    versand.TaxRate = 19;
    return versand;
  }
  // The same order paid in advance by bank transfer.
  Order vorkasseBestellung(const std::string& nr) {
    Order o = paypalBestellung(nr);
    o.PaymentMethod = "Vorkasse";
    o.PaymentInfo.clear();
    return o;
  }
  ImportErgebnis importiere(const Order& o) {
    std::string fehler;
    ImportErgebnis e = ImportOrder(k, verbindung, o, fehler);
    EXPECT_EQ(fehler, "");
    return e;
  }
};

TEST_P(ShopAusgang, StockRemovalOnlyOfTrackedArticlesWhereThisProgramKeepsTheStock) {
  const int64_t lager = betriebe::testbasis::neuesLager(db, "HL", betrieb);
  const auto mit = betriebe::testbasis::neuerArtikel(db, "MIT");
  betriebe::testbasis::neuerArtikel(db, "OHNE");
  db.exec("UPDATE `products` SET `track_stock` = 0 WHERE `sku` = 'OHNE'");
  betriebe::testbasis::neuerArtikel(db, "ABO-1");
  db.exec("INSERT INTO `subscription_products` (`betrieb_id`, `article_number`, `name`) VALUES (?, 'abo-1', 'Abo')",
          {betrieb});
  std::vector<OrderItem> zeilen(4);
  zeilen[0].SKU = "ABO-1", zeilen[0].Qty = 1;
  zeilen[1].SKU = "OHNE", zeilen[1].Qty = 1;
  zeilen[2].SKU = "MIT", zeilen[2].Qty = 2;
  zeilen[3].SKU = "UNBEKANNT", zeilen[3].Qty = 1;
  const int64_t beleg = betriebe::testbasis::neuerBeleg(db, betrieb, "invoice", "R-1");
  betriebe::StockRepository stock(db);
  EXPECT_EQ(BookOutgoingStock(&stock, 0, beleg, "1001", zeilen, k).Gebucht, 0);
  AusgangErgebnis r = BookOutgoingStock(&stock, lager, beleg, "1001", zeilen, k);
  EXPECT_EQ(r.Gebucht, 1);
  EXPECT_EQ(r.Fehler, "");
  auto m = db.queryRow("SELECT `variant_id`, `quantity`, `movement_type`, `reference_type`, `reference_id`, `notes` "
                       "FROM `stock_movements`");
  EXPECT_EQ(m.get<int64_t>(0), mit.variante);
  EXPECT_DOUBLE_EQ(m.get<double>(1), -2);
  EXPECT_EQ(m.get<std::string>(2), "sale");
  EXPECT_EQ(m.get<std::string>(3), "document");
  EXPECT_EQ(m.get<int64_t>(4), beleg);
  EXPECT_EQ(m.get<std::string>(5), "Shop-Bestellung 1001");
  db.exec("UPDATE `shop_connections` SET `stock_owner` = 'shop' WHERE `id` = ?", {verbindung});
  EXPECT_TRUE(shopFuehrtBestand(db, verbindung));
  EXPECT_EQ(BookOutgoingStock(&stock, lager, beleg, "1001", zeilen, k).Gebucht, 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `stock_movements`"), 1);
}

TEST_P(ShopAusgang, PaidPaypalOrdersArePaidIntoTheBusinesssPaypalAccount) {
  k.PaypalAutopay = true;
  // Without a PayPal account of the business: finalised, not marked paid.
  ImportErgebnis e = importiere(paypalBestellung("2001"));
  ASSERT_TRUE(e.Neu);
  EXPECT_NE(e.Hinweis.find("Zahlung nicht gebucht: für den Betrieb ist kein aktives PayPal-Konto eingerichtet"),
            std::string::npos)
      << e.Hinweis;
  EXPECT_NE(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<std::string>(0),
            "draft");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {e.DocumentID}), 0);

  const int64_t paypalKonto = konto("1220");
  db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`, `is_active`) VALUES ('PayPal "
          "Shop', ?, ?, 1)",
          {betrieb, paypalKonto});
  e = importiere(paypalBestellung("2002"));
  EXPECT_EQ(e.Hinweis, "");
  EXPECT_DOUBLE_EQ(zahl("SELECT SUM(`amount`) FROM `payments` WHERE `document_id` = ?", {e.DocumentID}), 23.8);
  EXPECT_EQ(db.queryRow("SELECT `reference` FROM `payments` WHERE `document_id` = ?", {e.DocumentID})
                .get<std::string>(0),
            "2002");
  // The receivable is settled in the ledger through the PayPal account.
  EXPECT_DOUBLE_EQ(zahl("SELECT SUM(`amount`) FROM `bookings` WHERE `debit_account_id` = ?", {paypalKonto}), 23.8);
  // Only the first invoice, finalised without payment, is still open.
  EXPECT_NEAR(saldo(konto("1400")), 23.8, 0.001);

  // The shop's total two cents above its lines (54,37 € against a payment
  // of 54,39 €): no draft at the lines' sum, no payment booked.
  Order cent = paypalBestellung("2005");
  cent.Items[0].Qty = 1;
  cent.Items[0].UnitPriceGross = 54.37;
  cent.TotalGross = 54.39;
  std::string fehler;
  const ImportErgebnis abgelehnt = ImportOrder(k, verbindung, cent, fehler);
  EXPECT_EQ(fehler, "Summe der Positionen 54,37 € passt nicht zum Gesamtbetrag der Bestellung (54,39 €)");
  EXPECT_EQ(abgelehnt.DocumentID, 0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `shop_orders` WHERE `external_id` = '2005'"), 0);
  // A payment above the draft, should one meet it, is never booked unasked:
  // the draft stays a draft.
  Order mehr = paypalBestellung("2006");
  k.PaypalAutopay = false;
  e = importiere(mehr);
  k.PaypalAutopay = true;
  mehr.TotalGross = 23.82;
  EXPECT_EQ(paypalSofortVerbuchen(e.DocumentID, k, mehr),
            "PayPal-Zahlung 23,82 € übersteigt den Rechnungsbetrag 23,80 € um 0,02 € – nicht automatisch verbucht; die "
            "Rechnung bleibt als Entwurf, bitte prüfen und die Zahlung über den PayPal-Abgleich zuordnen.");
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<std::string>(0), "draft");
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {e.DocumentID}), 0);

  // Not recognisably paid: the draft stays.
  Order offen = paypalBestellung("2003");
  offen.Status = "pending";
  e = importiere(offen);
  EXPECT_EQ(e.Hinweis.rfind("PayPal-Zahlung nicht automatisch verbucht (Bestellstatus „pending“)", 0), 0u) << e.Hinweis;
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<std::string>(0), "draft");
  // Autopay off: nothing happens.
  k.PaypalAutopay = false;
  e = importiere(paypalBestellung("2004"));
  EXPECT_EQ(e.Hinweis, "");
  EXPECT_EQ(db.queryRow("SELECT `status` FROM `documents` WHERE `id` = ?", {e.DocumentID}).get<std::string>(0), "draft");
}

// A thousand orders imported twice: one draft or invoice each, the order
// totals recorded to the cent, the paid PayPal ones paid in full.
TEST_P(ShopAusgang, AThousandOrdersTwice) {
  k.PaypalAutopay = true;
  const int64_t paypalKonto = konto("1220");
  db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`, `is_active`) VALUES ('PayPal "
          "Shop', ?, ?, 1)",
          {betrieb, paypalKonto});
  std::vector<Order> bestellungen;
  double summe = 0, paypalSumme = 0;
  for (int i = 0; i < 1000; ++i) {
    Order o = paypalBestellung(std::to_string(10000 + i));
    o.Customer.ExternalID = "C" + std::to_string(i % 300);  // returning customers
    o.Customer.Email = "k" + std::to_string(i % 300) + "@example.org";
    const bool paypal = i % 10 == 0;
    if (!paypal) o.PaymentMethod = "Vorkasse", o.PaymentInfo.clear();
    o.Items[0].Qty = i % 3 + 1;
    o.Items[0].UnitPriceGross = std::round((1 + i * 0.37) * 100) / 100;
    o.Items[0].TaxRate = i % 2 ? 7 : 19;
    o.TotalGross = std::round(o.Items[0].Qty * o.Items[0].UnitPriceGross * 100) / 100;
    if (i % 5 == 0) {
      o.Items.push_back(versandZeile(4.95));
      o.TotalGross += 4.95;
    }
    summe += o.TotalGross;
    if (paypal) paypalSumme += o.TotalGross;
    bestellungen.push_back(o);
  }
  for (int lauf = 0; lauf < 2; ++lauf)
    for (const auto& o : bestellungen) {
      const ImportErgebnis e = importiere(o);
      EXPECT_EQ(e.Neu, lauf == 0) << o.ExternalID;
      EXPECT_EQ(e.Hinweis.find("nicht"), std::string::npos) << e.Hinweis;
    }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `document_type` = 'invoice'"), 1000);
  // Every order's total is recorded to the cent, and every paid PayPal
  // order is paid with it into the PayPal account.
  EXPECT_NEAR(zahl("SELECT SUM(`total_gross`) FROM `shop_orders`"), summe, 0.005);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `status` <> 'draft'"), 100);
  EXPECT_NEAR(zahl("SELECT SUM(`amount`) FROM `payments`"), paypalSumme, 0.005);
  EXPECT_NEAR(saldo(paypalKonto), paypalSumme, 0.005);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `payments` p JOIN `shop_orders` o ON o.`document_id` = p.`document_id` WHERE "
                 "ABS(p.`amount` - o.`total_gross`) > 0.004"),
            0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `customers`"), 300);
}

// An order the shop cancels after its import: an unbilled draft goes and
// the goods its import took come back to stock, in the order's
// transaction; an invoice that stands is kept and named once, when the
// state turns; a later read of the cancelled order makes nothing new.
TEST_P(ShopAusgang, CancelledInTheShopAfterTheImport) {
  db.exec("UPDATE `shop_connections` SET `platform` = 'shopware' WHERE `id` = ?", {verbindung});
  const int64_t lager = betriebe::testbasis::neuesLager(db, "HL", betrieb);
  const auto artikel = betriebe::testbasis::neuerArtikel(db, "TS-1");
  betriebe::StockRepository stock(db);
  auto bestand = [&] {
    return zahl("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `variant_id` = ?", {artikel.variante});
  };
  const struct {
    const char* nr;
    bool festgeschrieben;
  } faelle[] = {{"3001", false}, {"3002", true}};
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.nr);
    Order o = vorkasseBestellung(fall.nr);
    const ImportErgebnis e = importiere(o);
    ASSERT_TRUE(e.Neu);
    ASSERT_EQ(BookOutgoingStock(&stock, lager, e.DocumentID, fall.nr, o.Items, k).Gebucht, 1);
    if (fall.festgeschrieben) ASSERT_TRUE(belege->Finalize(e.DocumentID, 1).Posted);
    const double vorher = bestand();
    o.Status = "cancelled";
    const ImportErgebnis s = importiere(o);
    EXPECT_FALSE(s.Neu);
    EXPECT_EQ(s.Grund, "im Shop storniert");
    const db::Row z = db.queryRow("SELECT `status`, COALESCE(`document_id`, 0) FROM `shop_orders` WHERE "
                                  "`shop_connection_id` = ? AND `external_id` = ?",
                                  {verbindung, fall.nr});
    EXPECT_EQ(z.get<std::string>(0), "cancelled");
    if (fall.festgeschrieben) {
      EXPECT_EQ(z.get<int64_t>(1), e.DocumentID);
      EXPECT_EQ(s.DocumentID, e.DocumentID);
      EXPECT_TRUE(s.Hinweis.starts_with("Im Shop storniert – der Beleg RE")) << s.Hinweis;
      EXPECT_NE(s.Hinweis.find(" bleibt stehen, bitte prüfen und gegebenenfalls stornieren."), std::string::npos);
      EXPECT_DOUBLE_EQ(bestand(), vorher);
    } else {
      EXPECT_EQ(z.get<int64_t>(1), 0);
      EXPECT_EQ(s.DocumentID, 0);
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {e.DocumentID}), 0);
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?", {e.DocumentID}), 0);
      EXPECT_EQ(s.Hinweis, "Im Shop storniert – Rechnungsentwurf gelöscht, Lagerabgang zurückgebucht.");
      EXPECT_DOUBLE_EQ(bestand(), vorher + 2);
    }
    // Read again as it stands: nothing new, no note, no stock moved.
    const double danach = bestand();
    const ImportErgebnis w = importiere(o);
    EXPECT_FALSE(w.Neu);
    EXPECT_EQ(w.Hinweis, "");
    EXPECT_DOUBLE_EQ(bestand(), danach);
  }
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents`"), 1);
}

// The shop cancels (or refunds in full) an order whose draft the user has
// worked on, on every shop system: only the draft as the import made it
// goes; one with a line of the user's, a note, an attachment, printed, or
// finalised (paid in part) stays, untouched, its attachment's file too, and
// the note says so when the state turns and stays on the connection's list
// of open notes until the document is dealt with or the note marked done.
TEST_P(ShopAusgang, StornoImShopLoeschtNurDenEntwurfWieImportiert) {
  testutil::TempDir ablage;
  const betriebe::DocumentRepository mitAblage = betriebe::NeuesDocumentRepository(db, ablage.path().string());
  k.Invoices = &mitAblage;
  const int64_t kasse = konto("1000");
  struct Arbeit {
    const char* name;
    std::function<void(int64_t)> tun;
  } arbeiten[] = {
      {"nichts", [](int64_t) {}},
      {"eigene Zeile",
       [&](int64_t dok) {
         // A line of no amount: the draft still bills the shop's total.
         betriebe::DocumentItemInput z;
         z.Name = "Kostenlose Geschenkverpackung";
         z.Quantity = 1;
         z.TaxRate = 19;
         mitAblage.AddItem(dok, 19, z);
       }},
      {"Notiz",
       [&](int64_t dok) {
         const betriebe::Document d = mitAblage.Get(dok);
         betriebe::UpdateHeaderInput h;
         h.CustomerID = d.CustomerID;
         h.DocumentDate = d.DocumentDate;
         h.DueDate = d.DueDate.value_or("");
         h.PaymentTerms = d.PaymentTerms.value_or("");
         h.PaymentMethod = d.PaymentMethod.value_or("");
         h.Reference = d.Reference.value_or("");
         h.OrderNumber = d.OrderNumber.value_or("");
         h.NotesCustomer = d.NotesCustomer.value_or("");
         h.NotesCustomerEnabled = d.NotesCustomerEnabled;
         h.BillingAddressID = d.BillingAddressID.value_or(0);
         h.NotesInternal = "Kunde ruft zurück";
         mitAblage.UpdateHeader(dok, h);
       }},
      {"Anhang",
       [&](int64_t dok) {
         const betriebe::Document d = mitAblage.Get(dok);
         std::istringstream pdf("%PDF-1.4\n%%EOF\n");
         mitAblage.AnhangHinzufuegen(&d, "lieferschein.pdf", pdf, "Lieferschein", 1);
       }},
      {"gedruckt", [&](int64_t dok) { betriebe::AlsGedrucktVermerken(mitAblage, dok); }},
      {"finalisiert", [&](int64_t dok) { ASSERT_TRUE(mitAblage.Finalize(dok, 1).Posted); }},
      {"teilbezahlt",
       [&](int64_t dok) {
         ASSERT_TRUE(mitAblage.Finalize(dok, 1).Posted);
         mitAblage.RecordPayment(dok, "2026-03-02", 10, kasse, 1);
       }},
  };
  // The doors: the shop's cancelled state in each system's words, and a refund in full.
  const struct {
    const char *plattform, *status;
  } tueren[] = {{"shopware", "cancelled"}, {"woocommerce", "wc-cancelled"}, {"magento", "canceled"},
                {"gambio", "99"},          {"woocommerce", "refunded"}};
  int nr = 7000, behalten = 0;
  std::vector<std::pair<int64_t, std::string>> stehen;  // (order row, work) of the documents kept
  for (const auto& tuer : tueren) {
    db.exec("UPDATE `shop_connections` SET `platform` = ? WHERE `id` = ?", {tuer.plattform, verbindung});
    for (const Arbeit& arbeit : arbeiten) {
      SCOPED_TRACE(std::string(tuer.plattform) + " " + tuer.status + ", " + arbeit.name);
      Order o = vorkasseBestellung(std::to_string(++nr));
      const ImportErgebnis e = importiere(o);
      ASSERT_TRUE(e.Neu);
      arbeit.tun(e.DocumentID);
      const auto vorher = db.queryRow("SELECT (SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?), (SELECT "
                                      "COUNT(*) FROM `document_attachments` WHERE `document_id` = ?)",
                                      {e.DocumentID, e.DocumentID});
      std::vector<std::string> dateien;
      for (const auto& a : mitAblage.Anhaenge(e.DocumentID)) dateien.push_back(mitAblage.AnhangPfad(a));
      o.Status = tuer.status;
      const ImportErgebnis s = importiere(o);
      const int64_t zeile = zahl("SELECT `id` FROM `shop_orders` WHERE `shop_connection_id` = ? AND `external_id` = ?",
                                 {verbindung, o.ExternalID});
      const std::string tuerText = std::string(tuer.status) == "refunded" ? "Im Shop erstattet – " : "Im Shop storniert – ";
      if (std::string(arbeit.name) == "nichts") {
        EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {e.DocumentID}), 0);
        EXPECT_EQ(s.Hinweis, tuerText + "Rechnungsentwurf gelöscht.");
        EXPECT_EQ(s.Aufforderung, "");
        continue;
      }
      ++behalten;
      stehen.emplace_back(zeile, arbeit.name);
      // The document and what hangs on it stay as the user left them.
      EXPECT_EQ(s.DocumentID, e.DocumentID);
      const auto nachher = db.queryRow("SELECT (SELECT COUNT(*) FROM `document_items` WHERE `document_id` = ?), (SELECT "
                                       "COUNT(*) FROM `document_attachments` WHERE `document_id` = ?)",
                                       {e.DocumentID, e.DocumentID});
      EXPECT_EQ(nachher.get<int64_t>(0), vorher.get<int64_t>(0));
      EXPECT_EQ(nachher.get<int64_t>(1), vorher.get<int64_t>(1));
      for (const auto& d : dateien) EXPECT_TRUE(std::filesystem::exists(d)) << d;
      const bool entwurf = std::string(arbeit.name) != "finalisiert" && std::string(arbeit.name) != "teilbezahlt";
      EXPECT_TRUE(s.Hinweis.starts_with(tuerText)) << s.Hinweis;
      EXPECT_NE(s.Hinweis.find(entwurf ? " bleibt stehen, weil seit dem Import an ihm gearbeitet wurde – bitte prüfen "
                                         "und gegebenenfalls löschen."
                                       : " bleibt stehen, bitte prüfen und gegebenenfalls stornieren."),
                std::string::npos)
          << s.Hinweis;
      EXPECT_EQ(s.Aufforderung, s.Hinweis);
      // Read again as it stands: nothing new, no second note.
      const ImportErgebnis w = importiere(o);
      EXPECT_EQ(w.Hinweis, "");
      EXPECT_TRUE(w.Unveraendert);
    }
  }
  // Every note stays on the connection's list, also after the reads again.
  const Repository repo(db, "");
  EXPECT_EQ(repo.OffeneHinweiseAnzahl(verbindung), behalten);
  const auto liste = repo.OffeneHinweise(verbindung, 100);
  ASSERT_EQ(static_cast<int>(liste.size()), behalten);
  // Dealt with: the finalised invoice cancelled and a note marked done
  // leave the list; the kept draft deleted stays on it, saying so, until
  // it is marked done.
  auto dokument = [&](int64_t zeile) { return zahl("SELECT `document_id` FROM `shop_orders` WHERE `id` = ?", {zeile}); };
  int erledigt = 0;
  for (const auto& [zeile, arbeit] : stehen) {
    if (arbeit == "eigene Zeile" && erledigt == 0) {
      const std::string nr = mitAblage.Get(dokument(zeile)).DocumentNumber;
      mitAblage.DeleteDocument(dokument(zeile));
      const auto geloescht = db.queryRow("SELECT COALESCE(`document_id`, 0), `action_note` FROM `shop_orders` WHERE `id` = ?",
                                         {zeile});
      EXPECT_EQ(geloescht.get<int64_t>(0), 0);
      EXPECT_TRUE(geloescht.get<std::string>(1).ends_with(" Rechnungsentwurf " + nr + " am " +
                                                           fmtde::Date(uhr::heuteISO()) + " gelöscht."))
          << geloescht.get<std::string>(1);
      EXPECT_EQ(repo.OffeneHinweiseAnzahl(verbindung), behalten);
      EXPECT_TRUE(repo.HinweisErledigt(verbindung, zeile));
      ++erledigt;
    } else if (arbeit == "finalisiert" && erledigt == 1) {
      mitAblage.Cancel(dokument(zeile), 1, "im Shop storniert");
      ++erledigt;
    } else if (arbeit == "Notiz" && erledigt == 2) {
      EXPECT_TRUE(repo.HinweisErledigt(verbindung, zeile));
      EXPECT_FALSE(repo.HinweisErledigt(verbindung, zeile));
      ++erledigt;
    }
  }
  EXPECT_EQ(erledigt, 3);
  EXPECT_EQ(repo.OffeneHinweiseAnzahl(verbindung), behalten - 3);

  // The other door that deletes a draft: one emptied of its lines is made
  // anew by the next import, unless it holds an attachment, which is the
  // user's work, kept with its file.
  for (const bool anhang : {false, true}) {
    SCOPED_TRACE(anhang ? "geleert, mit Anhang" : "geleert");
    Order o = vorkasseBestellung(std::to_string(++nr));
    const ImportErgebnis e = importiere(o);
    ASSERT_TRUE(e.Neu);
    for (const auto& z : mitAblage.Get(e.DocumentID).Items) mitAblage.DeleteItem(e.DocumentID, z.ID);
    std::string datei;
    if (anhang) {
      const betriebe::Document d = mitAblage.Get(e.DocumentID);
      std::istringstream pdf("%PDF-1.4\n%%EOF\n");
      datei = mitAblage.AnhangPfad(mitAblage.AnhangHinzufuegen(&d, "foto.pdf", pdf, "Foto", 1));
    }
    const ImportErgebnis w = importiere(o);
    EXPECT_EQ(w.Neu, !anhang);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {e.DocumentID}), anhang ? 1 : 0);
    if (!anhang) continue;
    EXPECT_TRUE(std::filesystem::exists(datei)) << datei;
    // Deleted by the user, the draft takes its file along.
    mitAblage.DeleteDocument(e.DocumentID);
    EXPECT_FALSE(std::filesystem::exists(datei)) << datei;
  }
}

// The goods an order's import took out come back whoever ends the draft:
// the pull (the shop cancelled an untouched draft), the user deleting a
// draft kept by a note (one the import fingerprinted, one imported before
// fingerprints, one whose PDF was fetched), the user deleting the draft of
// an order still open, the user cancelling the finalised invoice, the
// import making an emptied draft anew. Each order's movements net to zero
// (or to one withdrawal where a draft stands), never to two.
TEST_P(ShopAusgang, JederEntwurfGibtSeineWareZurueck) {
  db.exec("UPDATE `shop_connections` SET `platform` = 'shopware' WHERE `id` = ?", {verbindung});
  const int64_t lager = betriebe::testbasis::neuesLager(db, "HL", betrieb);
  const auto artikel = betriebe::testbasis::neuerArtikel(db, "TS-1");
  db.exec("INSERT INTO `paypal_accounts` (`name`, `betrieb_id`, `chart_account_id`, `is_active`) VALUES ('PayPal "
          "Shop', ?, ?, 1)",
          {betrieb, konto("1220")});
  betriebe::StockRepository stock(db);
  const Repository repo(db, "");
  enum class Ende { Pull, BenutzerLoescht, Storniert, NeuErstellt };
  const struct Tuer {
    const char* name;
    bool paypal, ohneAbdruck, pdf, finalisieren, leeren, shopStorno;
    Ende ende;
    double bestandDanach;  // the order's movements after the door
  } tueren[] = {
      {"Storno im Shop, Entwurf wie importiert", false, false, false, false, false, true, Ende::Pull, 0},
      {"Storno im Shop, PDF abgerufen, Entwurf gelöscht", false, false, true, false, false, true, Ende::BenutzerLoescht, 0},
      {"Storno im Shop, Entwurf ohne Abdruck, gelöscht", false, true, false, false, false, true, Ende::BenutzerLoescht, 0},
      {"offene Bestellung, Entwurf gelöscht", false, false, false, false, false, false, Ende::BenutzerLoescht, 0},
      {"Storno im Shop, Rechnung storniert", false, false, false, true, false, true, Ende::Storniert, 0},
      {"PayPal beim Import finalisiert, Storno im Shop, Rechnung storniert", true, false, false, false, false, true,
       Ende::Storniert, 0},
      {"Entwurf geleert, beim nächsten Abruf neu erstellt", false, false, false, false, true, false, Ende::NeuErstellt, -2},
  };
  int nr = 8100;
  for (const Tuer& t : tueren) {
    SCOPED_TRACE(t.name);
    k.PaypalAutopay = t.paypal;
    const std::string nummer = std::to_string(++nr);
    Order o = t.paypal ? paypalBestellung(nummer) : vorkasseBestellung(nummer);
    const ImportErgebnis e = importiere(o);
    ASSERT_TRUE(e.Neu);
    BookOutgoingStock(&stock, lager, e.DocumentID, o.ExternalNumber, o.Items, k);
    auto bestand = [&] {
      return zahl("SELECT COALESCE(SUM(m.`quantity`), 0) FROM `stock_movements` m WHERE m.`variant_id` = ? AND "
                  "(m.`reference_id` = ? OR m.`reference_id` IN (SELECT `id` FROM `documents` WHERE "
                  "`parent_document_id` = ?))",
                  {artikel.variante, e.DocumentID, e.DocumentID});
    };
    // Out once, also when the invoice was finalised in the import.
    EXPECT_DOUBLE_EQ(bestand(), -2);
    const int64_t zeile =
        zahl("SELECT `id` FROM `shop_orders` WHERE `shop_connection_id` = ? AND `external_id` = ?", {verbindung, o.ExternalID});
    if (t.ohneAbdruck) db.exec("UPDATE `shop_orders` SET `draft_fingerprint` = NULL WHERE `id` = ?", {zeile});
    if (t.pdf) betriebe::ShopEntwurfAusgegeben(db, e.DocumentID);
    if (t.finalisieren) ASSERT_TRUE(belege->Finalize(e.DocumentID, 1).Posted);
    if (t.leeren)
      for (const auto& z : belege->Get(e.DocumentID).Items) belege->DeleteItem(e.DocumentID, z.ID);
    Order spaeter = o;
    if (t.shopStorno) spaeter.Status = "cancelled";
    const ImportErgebnis s = importiere(spaeter);
    if (t.ende == Ende::NeuErstellt) {
      ASSERT_TRUE(s.Neu);
      BookOutgoingStock(&stock, lager, s.DocumentID, o.ExternalNumber, o.Items, k);
      EXPECT_DOUBLE_EQ(zahl("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `variant_id` = ? AND "
                            "`reference_id` IN (?, ?)",
                            {artikel.variante, e.DocumentID, s.DocumentID}),
                       t.bestandDanach);
      continue;
    }
    if (t.ende == Ende::Pull) {
      EXPECT_EQ(s.DocumentID, 0);
      EXPECT_DOUBLE_EQ(bestand(), t.bestandDanach);
      continue;
    }
    if (t.shopStorno) {
      // Kept with a note, the goods still out until the user decides.
      EXPECT_EQ(s.DocumentID, e.DocumentID);
      EXPECT_FALSE(s.Aufforderung.empty());
      if (t.pdf)
        EXPECT_NE(s.Hinweis.find(" bleibt stehen, weil seit dem Import an ihm gearbeitet wurde"), std::string::npos)
            << s.Hinweis;
      EXPECT_DOUBLE_EQ(bestand(), -2);
    }
    if (t.ende == Ende::Storniert) {
      belege->Cancel(e.DocumentID, 1, "im Shop storniert");
      EXPECT_DOUBLE_EQ(bestand(), t.bestandDanach);
      EXPECT_EQ(zahl("SELECT COUNT(*) FROM `stock_movements` WHERE `variant_id` = ? AND `reference_id` = ? AND "
                     "`movement_type` = 'sale'",
                     {artikel.variante, e.DocumentID}),
                1)
          << "the goods were taken out twice";
      continue;
    }
    const std::string beleg = belege->Get(e.DocumentID).DocumentNumber;
    const betriebe::DeleteResult d = belege->DeleteDocument(e.DocumentID);
    EXPECT_DOUBLE_EQ(bestand(), t.bestandDanach);
    EXPECT_EQ(d.Message(), "Entwurf gelöscht. Lagerabgang zurückgebucht (2 Stück).");
    const auto z = db.queryRow("SELECT COALESCE(`document_id`, 0), COALESCE(`action_note`, ''), "
                               "COALESCE(`action_note_kind`, '') FROM `shop_orders` WHERE `id` = ?",
                               {zeile});
    EXPECT_EQ(z.get<int64_t>(0), 0);
    if (t.shopStorno) {
      // The note says what happened, on the list until marked done.
      EXPECT_TRUE(z.get<std::string>(1).ends_with(" Rechnungsentwurf " + beleg + " am " + fmtde::Date(uhr::heuteISO()) +
                                                  " gelöscht, Lagerabgang zurückgebucht (2 Stück)."))
          << z.get<std::string>(1);
      bool gelistet = false;
      for (const auto& h : repo.OffeneHinweise(verbindung, 100)) gelistet = gelistet || (h.ID == zeile && h.BelegID == 0);
      EXPECT_TRUE(gelistet);
      // Read again, the cancelled order brings nothing back.
      const ImportErgebnis w = importiere(spaeter);
      EXPECT_EQ(w.DocumentID, 0);
      EXPECT_DOUBLE_EQ(bestand(), 0);
    } else {
      EXPECT_EQ(z.get<std::string>(1), "");
    }
  }
}

// The shop changes what an order it handed over bills (its currency, its
// total and quantities, a line more, an article swapped at the same
// price): a draft as the import made it is made anew, the goods following
// the new lines; a draft the user worked on, one imported before
// fingerprints were kept and a finalised invoice stay as they are, and the
// change is named once on the connection's notes.
TEST_P(ShopAusgang, JedeAenderungDerBestellungAngewandtOderGenannt) {
  const int64_t lager = betriebe::testbasis::neuesLager(db, "HL", betrieb);
  const auto artikel = betriebe::testbasis::neuerArtikel(db, "TS-1");
  betriebe::testbasis::neuerArtikel(db, "TS-2");
  betriebe::StockRepository stock(db);
  const Repository repo(db, "");
  const struct Aenderung {
    const char* worte;
    std::function<void(Order&)> machen;
  } aenderungen[] = {
      {"Währung EUR → USD", [](Order& o) { o.Currency = "USD"; }},
      {"Gesamtbetrag 23,80 → 35,70",
       [](Order& o) {
         o.Items[0].Qty = 3;
         o.TotalGross = 35.7;
       }},
      {"Gesamtbetrag 23,80 → 28,75",
       [](Order& o) {
         o.Items.push_back(versandZeile(4.95));
         o.TotalGross = 28.75;
       }},
      {"Positionen", [](Order& o) { o.Items[0].SKU = "TS-2"; }},
  };
  enum class Stand { Unberuehrt, Bearbeitet, OhneAbdruck, Finalisiert };
  int nr = 8200;
  for (const Aenderung& a : aenderungen)
    for (const Stand stand : {Stand::Unberuehrt, Stand::Bearbeitet, Stand::OhneAbdruck, Stand::Finalisiert}) {
      const bool ohneAbdruck = stand == Stand::OhneAbdruck;
      // Without a kept fingerprint only the currency and the total are known.
      if (ohneAbdruck && std::string(a.worte) == "Positionen") continue;
      SCOPED_TRACE(std::string(a.worte) + ", Stand " + std::to_string(static_cast<int>(stand)));
      Order o = vorkasseBestellung(std::to_string(++nr));
      const ImportErgebnis e = importiere(o);
      ASSERT_TRUE(e.Neu);
      BookOutgoingStock(&stock, lager, e.DocumentID, o.ExternalNumber, o.Items, k);
      const int64_t zeile = zahl("SELECT `id` FROM `shop_orders` WHERE `shop_connection_id` = ? AND `external_id` = ?",
                                 {verbindung, o.ExternalID});
      if (stand == Stand::Bearbeitet)
        db.exec("UPDATE `documents` SET `notes_internal` = 'Kunde ruft zurück' WHERE `id` = ?", {e.DocumentID});
      if (ohneAbdruck)
        db.exec("UPDATE `shop_orders` SET `order_fingerprint` = NULL, `draft_fingerprint` = NULL WHERE `id` = ?", {zeile});
      if (stand == Stand::Finalisiert) ASSERT_TRUE(belege->Finalize(e.DocumentID, 1).Posted);
      const auto vorher = db.queryRow("SELECT `currency`, `total_gross` FROM `documents` WHERE `id` = ?", {e.DocumentID});
      // Read again unchanged first: nothing new (an order taken over
      // before gets its fingerprint now).
      EXPECT_TRUE(importiere(o).Unveraendert);
      Order neu = o;
      a.machen(neu);
      const ImportErgebnis g = importiere(neu);
      const std::string anfang = "Im Shop geändert (" + std::string(a.worte) + ") – ";
      if (stand == Stand::Unberuehrt) {
        ASSERT_TRUE(g.Neu);
        EXPECT_EQ(g.Hinweis, anfang + "Rechnungsentwurf neu erstellt.");
        EXPECT_EQ(g.Aufforderung, "");
        EXPECT_EQ(zahl("SELECT COUNT(*) FROM `documents` WHERE `id` = ?", {e.DocumentID}), 0);
        BookOutgoingStock(&stock, lager, g.DocumentID, o.ExternalNumber, neu.Items, k);
        const auto d = db.queryRow("SELECT `currency`, `total_gross` FROM `documents` WHERE `id` = ?", {g.DocumentID});
        EXPECT_EQ(d.get<std::string>(0), currencyOrEUR(neu.Currency));
        EXPECT_NEAR(d.get<double>(1), neu.TotalGross, 0.005);
        // The goods follow the new lines: what the old draft took is back.
        const double ts1 = neu.Items[0].SKU == "TS-1" ? neu.Items[0].Qty : 0;
        EXPECT_DOUBLE_EQ(zahl("SELECT COALESCE(SUM(`quantity`), 0) FROM `stock_movements` WHERE `variant_id` = ? AND "
                              "`reference_id` IN (?, ?)",
                              {artikel.variante, e.DocumentID, g.DocumentID}),
                         -ts1);
      } else {
        EXPECT_FALSE(g.Neu);
        EXPECT_EQ(g.DocumentID, e.DocumentID);
        EXPECT_TRUE(g.Hinweis.starts_with(anfang)) << g.Hinweis;
        EXPECT_NE(g.Hinweis.find(stand == Stand::Finalisiert ? " bleibt, wie er ist – bitte prüfen und gegebenenfalls "
                                                               "mit Gutschrift oder Storno berichtigen."
                                 : stand == Stand::Bearbeitet ? " bleibt, wie er ist, weil seit dem Import an ihm "
                                                                "gearbeitet wurde"
                                                              : " bleibt, wie er ist – bitte prüfen"),
                  std::string::npos)
            << g.Hinweis;
        EXPECT_EQ(g.Aufforderung, g.Hinweis);
        const auto d = db.queryRow("SELECT `currency`, `total_gross` FROM `documents` WHERE `id` = ?", {e.DocumentID});
        EXPECT_EQ(d.get<std::string>(0), vorher.get<std::string>(0));
        EXPECT_DOUBLE_EQ(d.get<double>(1), vorher.get<double>(1));
        bool gelistet = false;
        for (const auto& h : repo.OffeneHinweise(verbindung, 1000)) gelistet = gelistet || (h.ID == zeile && h.Text == g.Hinweis);
        EXPECT_TRUE(gelistet);
        // Named once: read again as it stands, nothing to say.
        const ImportErgebnis w = importiere(neu);
        EXPECT_EQ(w.Hinweis, "");
        EXPECT_TRUE(w.Unveraendert);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Motoren, ShopAusgang, ::testing::Values("sqlite", "mariadb"));

}  // namespace
}  // namespace kh::shop

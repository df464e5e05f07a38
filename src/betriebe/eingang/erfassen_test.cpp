/*
 * Checks the rules for recording incoming invoices: first the pure calculations on rates, euro
 * amounts, VAT rows and note texts, then the repository itself. The repository part runs one
 * sequence on a shared database, so the order matters: invoices entered early are the duplicates
 * that later steps must run into. It ends with what may still be deleted, and is run on SQLite and
 * on MariaDB.
 */
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

TEST(EingangRegeln, Steuersatz) {
  struct Fall {
    double net, tax, satz;
  };
  // A net of 0 gives rate 0 instead of a division by zero, and a credit note of -100 and -19 gives
  // the positive rate 19.
  for (const auto& f : std::vector<Fall>{{100, 19, 19}, {100, 10.70, 10.7}, {0, 0, 0}, {-100, -19, 19}, {1000, 160, 16}})
    EXPECT_DOUBLE_EQ(incomingSteuersatz(f.net, f.tax), f.satz) << f.net << "/" << f.tax;
}

TEST(EingangRegeln, InEuro) {
  IncomingInvoice inv;
  inv.Currency = "usd ";
  EXPECT_FALSE(InEuro(inv, 125).has_value());
  // A rate of 0 counts as no rate. The rate is foreign units per euro: 125 / 1.25 = 100. An empty
  // currency means euro, so the rate still set is ignored and the amount comes back unrounded.
  inv.ExchangeRate = 0.0;
  EXPECT_FALSE(InEuro(inv, 125).has_value());
  inv.ExchangeRate = 1.25;
  EXPECT_DOUBLE_EQ(*InEuro(inv, 125), 100);
  inv.Currency = "";
  EXPECT_DOUBLE_EQ(*InEuro(inv, 100.004), 100.004);
}

TEST(EingangRegeln, Steuerzeilen) {
  auto zeilen = [](const std::vector<SteuerZeile>& v) {
    std::string s;
    for (const auto& z : v)
      s += std::to_string(cent(z.satz)) + ":" + std::to_string(cent(z.netto)) + ":" + std::to_string(cent(z.steuer)) +
           " ";
    return s;
  };
  std::vector<IncomingInvoiceItem> pos(2);
  pos[0].TaxRate = 19, pos[0].LineNet = 100, pos[0].LineTax = 19;
  pos[1].TaxRate = 7, pos[1].LineNet = 50, pos[1].LineTax = 3.5;
  EXPECT_EQ(zeilen(manuelleSteueraufschluesselung(pos, 150, 22.5)), "1900:10000:1900 700:5000:350 ");
  // The positions add up to 150, so a header of 151 gives no breakdown at all rather than one that
  // contradicts the header.
  EXPECT_EQ(zeilen(manuelleSteueraufschluesselung(pos, 151, 22.5)), "");
  std::vector<IncomingInvoiceItem> gs(1);
  gs[0].TaxRate = 19, gs[0].LineNet = 100, gs[0].LineTax = 19;
  // Positive positions under a negative header take the header's sign.
  EXPECT_EQ(zeilen(manuelleSteueraufschluesselung(gs, -100, -19)), "1900:-10000:-1900 ");

  struct Feld {
    double net;
    std::string rows;
  };
  // 19.00 tax at 19 % explains 100 of net. The remaining 50 of 150 become a row at 0 %, while 3
  // cents more or 10 cents less are taken as rounding and stay in the 19 % row.
  for (const auto& f : std::vector<Feld>{{150, "1900:10000:1900 0:5000:0 "},
                                         {100.03, "1900:10003:1900 "},
                                         {99.90, "1900:9990:1900 "}})
    EXPECT_EQ(zeilen(steuerZeilenAusFeldern({{19, 19.00}, {7, 0}}, f.net)), f.rows) << f.net;
}

TEST(EingangRegeln, ZusatzOhneDoppelung) {
  const std::string text = "Zahlung Eingangsrechnung R-7 \xE2\x80\x93 Muster GmbH";
  EXPECT_EQ(zusatzOhneDoppelung(" (Bank-Import \xC2\xB7 Muster GmbH)", text), " (Bank-Import)");
  EXPECT_EQ(zusatzOhneDoppelung(" manuell", text), " manuell");
}

namespace ein_erfassen {

void erfassen(Eingang& e) {
  // Header, positions and VAT rows arrive together.
  auto in = e.eingabe("E-1", 1.00, 0.19);
  // 3 x 0.333 is 0.999, which must be rounded to 1.00 to agree with the header.
  in.Items = {{"Schrauben", 3, 0.333, 19, 0, ""}};
  in.ExchangeRate = 0;
  int64_t id = e.repo.insertRaw(e.betrieb, in);
  auto pos = e.repo.Items(id);
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(cent(pos[0].LineNet), 100);
  auto st = e.repo.Taxes(id);
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].TaxCategory, "S");
  auto inv = e.repo.Get(id);
  EXPECT_EQ(inv.Currency, "EUR");
  EXPECT_FALSE(inv.ExchangeRate.has_value());
  EXPECT_EQ(inv.Status, "new");

  // Duplicates: the same file, the same number of the same supplier.
  auto datei = e.eingabe("E-2", 10, 1.9);
  datei.FileHash = std::string(64, 'b');
  datei.VendorVatID = "ATU12345678";
  e.repo.insertRaw(e.betrieb, datei);
  const std::string vorher = e.stand();
  auto nochmal = e.eingabe("E-anders", 10, 1.9);
  nochmal.FileHash = datei.FileHash;
  EXPECT_NE(meldung([&] { e.repo.insertRaw(e.betrieb, nochmal); }).find("bereits"), std::string::npos);
  auto gleicheNr = e.eingabe("E-2", 20, 3.8);
  gleicheNr.VendorName = "Anderer Name";
  // Neither the other name nor the lower case VAT id hides the duplicate.
  gleicheNr.VendorVatID = "atu12345678";
  EXPECT_NE(meldung([&] { e.repo.insertRaw(e.betrieb, gleicheNr); }).find("bereits erfasst"), std::string::npos);
  EXPECT_EQ(e.stand(), vorher);

  // Another supplier with the same number: without VAT ids the names
  // decide, a VAT id on one side only never matches by itself.
  struct Fall {
    std::string name, ust;
    bool doppelt;
  };
  e.repo.insertRaw(e.betrieb, e.eingabe("E-3", 10, 1.9));
  // An accepted invoice stays stored, so later cases are compared with it as well as with the
  // first E-3.
  for (const auto& f : std::vector<Fall>{{"Lieferant KG", "", true},
                                         {"lieferant kg ", "", true},
                                         {"Zweiter Lieferant", "", false},
                                         {"Dritter Lieferant", "FR12345678901", false}}) {
    auto x = e.eingabe("E-3", 10, 1.9);
    x.VendorName = f.name;
    x.VendorVatID = f.ust;
    std::string m = meldung([&] { e.repo.insertRaw(e.betrieb, x); });
    EXPECT_EQ(!m.empty(), f.doppelt) << f.name << ": " << m;
  }

  // Deleting: allowed until booked, never after.
  int64_t weg = e.erfasst("E-4", 10, 1.9);
  e.repo.Delete(weg);
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = ?", {weg})
                .get<int64_t>(0),
            0);
  int64_t bleibt = e.erfasst("E-5", 10, 1.9);
  e.repo.Book(bleibt, 1);
  EXPECT_EQ(meldung([&] { e.repo.Delete(bleibt); }), "Gebuchte Rechnungen können nicht gelöscht werden – nur stornieren");
  const int64_t fremd = betriebe::testbasis::neuerBetrieb(e.db, "Fremd GmbH");
  int64_t neu = e.erfasst("E-6", 10, 1.9);
  // Nothing is deleted: two ids belong to another business than the one given, the third does not
  // exist. The next batch deletes neu, which shows that this one left it alone.
  auto r = e.repo.BatchDelete(fremd, {neu, bleibt, 999999});
  EXPECT_EQ(r.Done, 0);
  EXPECT_EQ(r.Skipped, 3);
  r = e.repo.BatchDelete(e.betrieb, {neu, bleibt});
  EXPECT_EQ(r.Done, 1);
  EXPECT_EQ(e.status(bleibt), "booked");
}

}  // namespace ein_erfassen

TEST(EingangErfassen, SQLite) {
  Frisch f;
  Eingang e(f.db);
  ein_erfassen::erfassen(e);
}
TEST(EingangErfassen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  ein_erfassen::erfassen(e);
}

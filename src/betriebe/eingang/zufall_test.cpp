// Many random invoices booked, discounted and paid: every payable settles to
// the cent and the input VAT is what an independent computation expects.
#include <gtest/gtest.h>

#include <random>

#include "betriebe/eingang/eingang_testbasis.h"
#include "money/money.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_zufall {

double r2(double x) { return money::RoundN(x, 2); }

void lauf(Eingang& e, int anzahl) {
  std::mt19937 rng(4242);
  auto zahl = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int64_t a1 = e.konto("4980"), a2 = e.konto("4900");
  e.db.exec("UPDATE `betriebe` SET `main_db_input_vat_account_id` = ? WHERE `id` = ?", {e.konto("1576"), e.betrieb});
  int64_t erwarteteVst = 0;  // cents, sign included
  for (int i = 0; i < anzahl; ++i) {
    const bool gutschrift = zahl(0, 9) == 0;
    const bool rc = !gutschrift && zahl(0, 19) == 0;
    const bool usd = zahl(0, 4) == 0;
    const bool split = !usd && zahl(0, 2) == 0;
    const bool skonto = !gutschrift && zahl(0, 2) == 0;
    const double vz = gutschrift ? -1 : 1;
    IncomingInvoiceInput in = e.eingabe("Z" + std::to_string(i), 0, 0);
    if (usd) {
      in.Currency = "USD";
      in.ExchangeRate = zahl(900000, 1300000) / 1e6;
    }
    std::vector<double> saetze = rc ? std::vector<double>{0} : std::vector<double>{19, 7, 0};
    const int n = rc ? 1 : zahl(1, 3);
    std::shuffle(saetze.begin(), saetze.end(), rng);
    double net = 0, tax = 0;
    for (int k = 0; k < n; ++k) {
      const double satz = saetze[k];
      const double voll = zahl(100, 500000) / 100.0;
      const double nachlass = r2(voll * zahl(0, 5) / 100.0);  // an allowance on the header
      const double rowNet = r2(voll - nachlass), rowTax = r2(rowNet * satz / 100);
      in.Items.push_back({"Teil a", 1, r2(voll / 2), satz, a1, ""});
      in.Items.push_back({"Teil b", 1, r2(voll - r2(voll / 2)), satz, split ? a2 : a1, ""});
      if (rowTax >= 0.005 || satz == 0) in.Taxes.push_back({satz, vz * rowNet, vz * rowTax, satz > 0 ? "S" : "E"});
      net += rowNet;
      tax += rowTax;
    }
    if (gutschrift)
      for (auto& p : in.Items) p.UnitPriceNet = -p.UnitPriceNet;
    in.TotalNet = vz * r2(net);
    in.TotalTax = vz * r2(tax);
    in.TotalGross = vz * r2(net + tax);
    if (rc) {
      in.ReverseChargeMode = "reverse_charge_13b";
      in.ReverseChargeRate = 19;
    }
    if (skonto) {
      in.SkontoPct = 2;
      in.SkontoDays = 14;
    }
    const int64_t id = e.repo.insertRaw(e.betrieb, in);
    if (split) e.db.exec("UPDATE `incoming_invoices` SET `split_booking` = 1 WHERE `id` = ?", {id});
    e.repo.Book(id, 1);

    // The input VAT as converted row by row, less a discount's VAT share.
    auto inv = e.repo.Get(id);
    int64_t vst = 0;
    for (const auto& t : in.Taxes) vst += cent(std::fabs(*InEuro(inv, t.Tax)));
    erwarteteVst += gutschrift ? -vst : vst;
    if (skonto) {
      const double g = *InEuro(inv, inv.TotalGross), t = *InEuro(inv, inv.TotalTax);
      const double brutto = r2(g * 0.02);
      if (t > 0.004) erwarteteVst -= cent(r2(brutto * t / g));
      e.repo.RecordPayment(id, "2026-03-20", e.bank, true, std::nullopt);
    } else {
      const int teile = gutschrift ? 1 : zahl(1, 3);
      const double g = std::fabs(*InEuro(inv, inv.TotalGross));
      for (int k = 1; k < teile; ++k) e.repo.RecordPayment(id, "2026-03-20", e.bank, false, r2(g / teile));
      e.repo.RecordPayment(id, "2026-03-20", e.bank, false, std::nullopt);
    }
    ASSERT_EQ(e.status(id), "paid") << i;
  }
  // Every invoice's payable is settled, so is the account as a whole.
  auto offen = e.db.query(
      "SELECT `source_id`, SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE -`amount` END) FROM `bookings` "
      "WHERE (`debit_account_id` = ? OR `credit_account_id` = ?) GROUP BY `source_id` HAVING ABS(SUM(CASE WHEN "
      "`debit_account_id` = ? THEN `amount` ELSE -`amount` END)) > 0.004",
      {e.payable, e.payable, e.payable, e.payable});
  EXPECT_TRUE(offen.empty()) << offen.size() << " offene, etwa Rechnung " << (offen.empty() ? 0 : offen[0].get<int64_t>(0));
  EXPECT_EQ(cent(e.saldo(e.payable)), 0);
  EXPECT_EQ(cent(e.saldo(e.konto("1576")) + e.saldo(e.konto("1571"))), erwarteteVst);
  // The self-assessment leaves both of its accounts even.
  EXPECT_EQ(cent(e.saldo(e.konto("1577")) + e.saldo(e.konto("1787"))), 0);
}

}  // namespace ein_zufall

TEST(EingangZufall, SQLite) {
  Frisch f;
  // A scratch file: no need to wait for the disk after every commit.
  f.db.exec("PRAGMA synchronous = OFF");
  Eingang e(f.db);
  ein_zufall::lauf(e, 10000);
}
TEST(EingangZufall, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Eingang e(f.db);
  // The same statements for every invoice, each through the server: a
  // fifth of the walk runs every dialect path many times over (and took
  // the server a minute and a half for all of it); the combinations as such
  // are the SQLite walk's.
  ein_zufall::lauf(e, 2000);
}

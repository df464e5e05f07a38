// The cash discount of a final invoice is on its amount due, the gross
// less the deducted down payments and its credit notes, for every door
// that proposes or takes it, and its VAT correction follows the rates of
// that amount.
#include <gtest/gtest.h>

#include "betriebe/belege/anzahlungen.h"
#include "betriebe/belege/forderungen_testbasis.h"
#include "fmtde/fmtde.h"
#include "money/money.h"
#include "testutil/datenbank.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

struct Fall {
  std::string name;
  std::vector<std::pair<double, double>> zeilen;  // final invoice: net, rate
  double anzahlung;                               // net at 19 %, paid before the final invoice
  std::string datum;
  double gutschrift;                              // gross of a credit note at 19 %, before the payment
  // Hand figures: amount due, discount, and the discount's net and VAT per
  // rate as the ledger must carry them (rate -> {net, VAT}).
  double faellig, skonto;
  std::map<double, std::pair<double, double>> jeSatz;
};

void tabelle(Bestand& k) {
  const std::vector<Fall> faelle = {
      {"Anzahlung abgezogen, in der Frist", {{10000, 19}}, 2000, "2026-03-20", 0, 9520, 190.40, {{19, {160.00, 30.40}}}},
      {"Anzahlung abgezogen, nach der Frist", {{10000, 19}}, 2000, "2026-03-21", 0, 9520, 0, {}},
      {"ohne Anzahlung, in der Frist", {{10000, 19}}, 0, "2026-03-20", 0, 11900, 238.00, {{19, {200.00, 38.00}}}},
      // What the credit note took is not owed: 2 % of 21.420,00, not of
      // the 22.015,00 invoiced, as the customer's side reckons it.
      {"Gutschrift auf die Rechnung",
       {{18500, 19}},
       0,
       "2026-03-20",
       595,
       21420,
       428.40,
       {{19, {360.00, 68.40}}}},
      // The down payment took its gross from the 19 % part only: the
      // discount is split 3.570,00 : 5.350,00, not by the lines' gross.
      {"zwei Sätze, Anzahlung zu 19 %",
       {{5000, 19}, {5000, 7}},
       2000,
       "2026-03-20",
       0,
       8920,
       178.40,
       {{19, {60.00, 11.40}}, {7, {100.00, 7.00}}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const double forderung0 = k.saldo("1400");
    int64_t dp = 0;
    if (f.anzahlung > 0) {
      dp = k.anzahlungsrechnung(f.anzahlung);
      k.repo.RecordPayment(dp, "2026-03-09", money::RoundN(f.anzahlung * 1.19, 2), k.bank, 1);
    }
    const int64_t id = k.entwurf(f.zeilen, "", 2, 10);
    if (dp) DeductDownPayments(k.repo, id, {dp});
    k.repo.Finalize(id, 1);
    if (f.gutschrift > 0) k.repo.CreateCreditNote(id, k.betrieb, {}, "Nachlass", f.gutschrift, 19, "2026-03-12", 1);
    const Document d = k.repo.Get(id);
    const auto info = d.SkontoInfo("2026-03-20");
    // What the invoice page, its payment form and the bank proposals show.
    EXPECT_EQ(fzCent(info.Faellig), fzCent(f.faellig));
    EXPECT_EQ(fzCent(info.SkontoAmount), fzCent(money::RoundN(f.faellig * 0.02, 2)));
    const double zahlbar = ZahlbetragAm(d, f.datum);
    EXPECT_EQ(fzCent(zahlbar), fzCent(f.faellig - f.skonto));
    // The payment of that amount: settled, the rest as cash discount.
    PaymentResult res;
    k.repo.RecordPayment(id, f.datum, zahlbar, k.bank, 1, PaymentMeta{.Result = &res});
    EXPECT_EQ(res.SkontoApplied, f.skonto > 0);
    EXPECT_EQ(fzCent(res.SkontoGross), fzCent(f.skonto));
    EXPECT_EQ(k.status(id), "paid");
    // The ledger: the receivable holds what is open, and the discount's
    // postings carry the hand figures per rate.
    const double offen = k.spalte(id, "total_gross") - k.spalte(id, "paid_amount");
    EXPECT_EQ(fzCent(k.saldo("1400") - forderung0), fzCent(offen));
    std::map<double, std::pair<double, double>> gebucht;
    for (const auto& r : k.db.query("SELECT COALESCE(`vat_rate`, 0), COALESCE(`is_vat_booking`, 0), SUM(`amount`) FROM "
                                    "`bookings` WHERE `source_type` = 'invoice_skonto' AND `reference` = ? GROUP BY 1, 2",
                                    {d.DocumentNumber})) {
      auto& z = gebucht[r.get<double>(0)];
      (r.get<int64_t>(1) ? z.second : z.first) = money::RoundN(r.get<double>(2), 2);
    }
    EXPECT_EQ(gebucht.size(), f.jeSatz.size());
    for (const auto& [satz, nv] : f.jeSatz) {
      EXPECT_EQ(fzCent(gebucht[satz].first), fzCent(nv.first)) << satz;
      EXPECT_EQ(fzCent(gebucht[satz].second), fzCent(nv.second)) << satz;
    }
    if (f.skonto > 0) {
      const auto p = k.db.queryRow("SELECT `notes` FROM `payments` WHERE `id` = ?", {res.SkontoPaymentID});
      EXPECT_EQ(p.get<std::string>(0).rfind("Skontoabzug: " + fmtde::Money(f.faellig) + " × 2,00 % = ", 0), 0u)
          << p.get<std::string>(0);
    }
  }
}

}  // namespace

TEST(SkontoAufFaelliges, SQLite) {
  Frisch f;
  Bestand k(f.db);
  tabelle(k);
}
TEST(SkontoAufFaelliges, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  Bestand k(f.db);
  tabelle(k);
}

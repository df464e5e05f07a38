// Final invoices that deduct a down payment and grant 2 % cash discount in
// ten days: the bank doors take the discount on the amount due (9.520,00 of
// 11.900,00), one line for one invoice and one line for two, inside the
// term; after it the same line is a part payment. Checked against the
// ledger's postings, on SQLite and on MariaDB.
#include <gtest/gtest.h>

#include <cmath>

#include "betriebe/belege/anzahlungen.h"
#include "finance/bankimport/offene_posten.h"
#include "web/bank/bestaetigen_testbasis.h"
#include "finance/offene_betraege.h"
#include "finance/ausgang_offen.h"

namespace kh::web::banktest {
namespace {

int64_t skCent(double x) { return std::llround(x * 100.0); }

struct SkontoBank : Bestaetigen {
  int64_t forderung = 0;
  explicit SkontoBank(const testutil::MariaDBServer* m) : Bestaetigen(m) {
    forderung = zahl("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1400'");
  }
  // Down payment 2.000,00 net (2.380,00) paid; final invoice 10.000,00 net
  // (11.900,00) of 2026-03-16 deducting it, 2 % within 10 days.
  int64_t schlussrechnung() {
    const auto belege = repo();
    betriebe::DocumentInput in;
    in.DocumentDate = "2026-03-02";
    in.DueDate = "2026-03-20";
    const int64_t dp = entwurf("invoice", {{"Anzahlung", 1, 2000, "", "", 19}}, a, kunde, in);
    betriebe::RechnungsartSetzen(belege, dp, "down_payment");
    belege.Finalize(dp, chefID);
    belege.RecordPayment(dp, "2026-03-05", 2380, bank, chefID);
    in.DocumentDate = "2026-03-16";
    in.DueDate = "2026-04-15";
    in.SkontoPct = 2;
    in.SkontoDays = 10;
    const int64_t id = entwurf("invoice", {{"Ausbau", 1, 10000, "", "", 19}}, a, kunde, in);
    betriebe::DeductDownPayments(belege, id, {dp});
    belege.Finalize(id, chefID);
    return id;
  }
  // The cash discount the ledger holds for the invoice: net and VAT.
  std::pair<int64_t, int64_t> skonto(int64_t id) {
    const auto r = db.queryRow(
        "SELECT COALESCE(SUM(CASE WHEN COALESCE(b.`is_vat_booking`, 0) = 0 THEN b.`amount` END), 0), "
        "COALESCE(SUM(CASE WHEN b.`is_vat_booking` = 1 THEN b.`amount` END), 0) FROM `bookings` b JOIN `documents` d "
        "ON d.`document_number` = b.`reference` WHERE b.`source_type` = 'invoice_skonto' AND d.`id` = ?",
        {id});
    return {skCent(r.get<double>(0)), skCent(r.get<double>(1))};
  }
};

using SkontoAmFaelligen = AufBeidenDatenbanken<SkontoBank>;

TEST_P(SkontoAmFaelligen, JedeBanktuer) {
  SkontoBank& s = stand();
  struct Fall {
    std::string name, datum;
    bool sammel;
    // per invoice: status, discount net and VAT in cents
    std::string status;
    int64_t netto, ust;
  };
  const std::vector<Fall> faelle = {
      {"eine Zeile, in der Frist", "2026-03-26", false, "paid", 16000, 3040},
      {"eine Zeile, nach der Frist", "2026-03-27", false, "partially_paid", 0, 0},
      {"Sammelzahlung, in der Frist", "2026-03-26", true, "paid", 16000, 3040},
      {"Sammelzahlung, nach der Frist", "2026-03-27", true, "partially_paid", 0, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const double f0 = s.saldo(s.forderung);
    std::vector<int64_t> ids{s.schlussrechnung()};
    if (f.sammel) ids.push_back(s.schlussrechnung());
    // What the bank proposals offer: the discount on the amount due.
    bool angeboten = false;
    for (const auto& r : s.srv->OpenItems->Receivables(s.a, {}).first)
      if (r.DocumentID == ids[0]) {
        angeboten = true;
        EXPECT_EQ(skCent(finance::SkontoBetrag(r).Abzug), 19040);
        EXPECT_EQ(skCent(finance::SkontoBetrag(r).Faellig), 932960);
      }
    EXPECT_TRUE(angeboten);
    const int64_t z = s.zeile(9329.60 * double(ids.size()), "Rechnungen", "", f.datum);
    if (f.sammel) {
      std::vector<std::pair<std::string, std::string>> form{{"tx_id", std::to_string(z)}, {"_ajax", "1"}};
      for (int64_t id : ids) form.emplace_back("target_ids[]", std::to_string(id));
      const Antwort a = s.chef.postForm("/finance/bank-import/transactions/link-multiple", formular(form));
      EXPECT_TRUE(enthaelt(a.body, "\"ok\":true")) << a.body;
    } else {
      s.bestaetigen(s.chef, z, "receivable", ids[0]);
    }
    EXPECT_EQ(s.status(z), "booked");
    // After the term the whole line goes to the open amounts in order: the
    // first invoice is paid, the last keeps the rest open.
    int64_t offen = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      const bool letzte = i + 1 == ids.size();
      const betriebe::Document d = s.laden(ids[i]);
      EXPECT_EQ(d.Status, letzte || f.status == "paid" ? f.status : "paid") << i;
      const auto [netto, ust] = s.skonto(ids[i]);
      EXPECT_EQ(netto, f.netto) << i;
      EXPECT_EQ(ust, f.ust) << i;
      offen += skCent(d.TotalGross - d.PaidAmount);
    }
    EXPECT_EQ(offen, f.status == "paid" ? 0 : 19040 * int64_t(ids.size()));
    EXPECT_EQ(skCent(s.saldo(s.forderung) - f0), offen);
    // The figure each document keeps is what its bookings say.
    int64_t gehalten = 0;
    for (int64_t id : ids) gehalten += skCent(finance::AusgangOffen(s.db, id));
    EXPECT_EQ(gehalten, offen);
    for (const auto& a : finance::OffeneBetraegePruefen(s.db)) ADD_FAILURE() << a.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Beide, SkontoAmFaelligen, ::testing::Bool(), datenbankName);

}  // namespace
}  // namespace kh::web::banktest

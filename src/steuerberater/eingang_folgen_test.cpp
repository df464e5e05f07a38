// DATEV's incoming batch is what the month posted: a supplier's two down
// payments and the final invoice that deducts both, received in every order
// the days allow, each down payment paid on its own day. Every state an
// order passes through (each in a business of its own) is exported month by
// month and read back by DATEV's rules: the invoice batches with the journal
// without invoices, and the journal alone, move every account as the ledger
// does. So do a § 13b service and its credit note, and an intra-Community
// acquisition and its credit note, in the months they post. SKR03 and
// SKR04, both engines.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "betriebe/eingang/eingang.h"
#include "steuerberater/datev_leser_testbasis.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"
#include "vat/lieferanten_folgen_testbasis.h"
#include "vat/vat.h"

namespace kh::steuerberater {
namespace {

using testbasis::monateWieDasHauptbuch;

// The chart's installation with a payable account and the business's VAT
// identifier, for a business of each order.
int64_t efBetrieb(const testbasis::RahmenBestand& s, const std::string& name) {
  const int64_t b = betriebe::testbasis::neuerBetrieb(s.db, name);
  s.db.exec("UPDATE `betriebe` SET `main_db_payable_account_id` = ?, `vat_id` = 'DE811569869' WHERE `id` = ?",
            {s.konto(s.skr04 ? "3300" : "1600"), b});
  return b;
}

// A supplier's invoice as its intake takes it: net with its VAT at 19 %.
betriebe::eingang::IncomingInvoiceInput efRechnung(const std::string& nr, const std::string& datum, double netto,
                                                         double steuer, int64_t aufwand) {
  betriebe::eingang::IncomingInvoiceInput in;
  in.VendorName = "Lieferant GmbH";
  in.InvoiceNumber = nr;
  in.InvoiceDate = datum;
  in.TotalNet = netto;
  in.TotalTax = steuer;
  in.TotalGross = round2(netto + steuer);
  in.ExpenseAccountID = aufwand;
  if (steuer > 0) in.Taxes = {{19, netto, steuer}};
  return in;
}

void folgenWieDasHauptbuch(const testutil::MariaDBServer* srv, const std::string& rahmen) {
  SCOPED_TRACE(rahmen);
  testbasis::RahmenBestand s(srv, rahmen);
  const auto d = vat::testbasis::lfDateien();
  testutil::TempDir dir;
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, dir.path().string());
  const int64_t aufwand = s.konto(s.skr04 ? "5900" : "3100"), bank = s.konto(s.skr04 ? "1800" : "1200");
  // Each state an order passes through once, in a business of its own.
  std::set<std::string> zustaende;
  for (const auto& folge : vat::testbasis::lfReihenfolgen())
    for (size_t k = 1; k <= folge.size(); ++k) zustaende.insert(folge.substr(0, k));
  std::vector<std::pair<int64_t, std::vector<std::string>>> betriebe;
  for (const auto& zustand : zustaende) {
    SCOPED_TRACE(zustand);
    const int64_t b = efBetrieb(s, "Empfang " + zustand);
    std::map<char, int64_t> id;
    for (char c : zustand) vat::testbasis::lfSchritt(s.db, repo, b, dir.path(), d, zustand, c, id, aufwand, bank);
    betriebe.push_back({b, {"2026-02", "2026-03", "2026-04"}});
  }

  // A § 13b service at home and its credit note, an intra-Community
  // acquisition and its credit note, each in a month of its own.
  const int64_t b = efBetrieb(s, "Steuerschuldumkehr");
  auto umkehr = [&](const std::string& nr, const std::string& datum, double netto, const std::string& modus,
                    int64_t berichtigt) {
    betriebe::eingang::IncomingInvoiceInput in;
    in.VendorName = modus == "eu_acquisition" ? "Studio Nord ApS" : "Bau Süd GmbH";
    in.VendorVatID = modus == "eu_acquisition" ? "DK12345678" : "";
    in.InvoiceNumber = nr;
    in.InvoiceDate = datum;
    in.TotalNet = in.TotalGross = netto;
    in.ExpenseAccountID = aufwand;
    in.ReverseChargeMode = modus;
    in.ReverseChargeRate = 19;
    const int64_t id = repo.insertRaw(b, in);
    if (berichtigt > 0) repo.SetCancelTarget(id, berichtigt);
    repo.Book(id, 1);
    return id;
  };
  const int64_t rc = umkehr("RC-1", "2026-05-10", 1000, "rc13b_inland", 0);
  umkehr("RC-1-G", "2026-06-10", -400, "rc13b_inland", rc);
  const int64_t eu = umkehr("EU-1", "2026-07-10", 1000, "eu_acquisition", 0);
  umkehr("EU-1-G", "2026-08-10", -400, "eu_acquisition", eu);
  betriebe.push_back({b, {"2026-05", "2026-06", "2026-07", "2026-08"}});
  monateWieDasHauptbuch(s.db, s.skr04, betriebe);
  // The check finds the return and the batch as the journal in every month.
  size_t anzahl = 1;
  for (const auto& a : vat::VorsteuerGegenJournal(s.db, 10, &anzahl)) ADD_FAILURE() << a.Text();
  EXPECT_EQ(anzahl, 0u);
  anzahl = 1;
  for (const auto& a : EingangsstapelGegenJournal(s.db, vat::VorsteuerMonate(s.db), 10, &anzahl)) ADD_FAILURE() << a.Text();
  EXPECT_EQ(anzahl, 0u);
}

// A receipt taken over as booked without postings: the batch hands on its
// input tax from its positions, the ledger holds none; the check names it.
TEST(EingangFolgen, PruefungNenntDenBelegOhneBuchungen) {
  testbasis::RahmenBestand s(nullptr, "skr03");
  const int64_t b = efBetrieb(s, "Übernommen");
  auto repo = betriebe::eingang::NeuesIncomingInvoiceRepository(s.db, "");
  const int64_t er = repo.insertRaw(b, efRechnung("UE-1", "2026-03-05", 100, 19, s.konto("3100")));
  repo.Book(er, 1);
  const int64_t alt = repo.insertRaw(b, efRechnung("UE-2", "2026-03-06", 200, 38, s.konto("3100")));
  s.db.exec("UPDATE `incoming_invoices` SET `status` = 'booked' WHERE `id` = ?", {alt});
  size_t anzahl = 0;
  const auto abw = EingangsstapelGegenJournal(s.db, {{b, {"2026-03"}}}, 10, &anzahl);
  ASSERT_EQ(anzahl, 1u);
  EXPECT_EQ(abw[0].Text(), "Betrieb " + std::to_string(b) +
                               ", 2026-03: Eingangsrechnung UE-2 – Vorsteuer im DATEV-Rechnungseingangsstapel 38,00 €, "
                               "im Journal 0,00 €");
}

TEST(EingangFolgen, JedeReihenfolgeWieDasHauptbuchInDatev) {
  for (const char* rahmen : {"skr03", "skr04"}) folgenWieDasHauptbuch(nullptr, rahmen);
}
TEST(EingangFolgen, JedeReihenfolgeWieDasHauptbuchInDatevAufMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  for (const char* rahmen : {"skr03", "skr04"}) folgenWieDasHauptbuch(&srv, rahmen);
}

}  // namespace
}  // namespace kh::steuerberater

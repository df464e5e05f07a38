// An asset linked to a supplier invoice, in every order of the asset, the
// invoice's booking and its payment: the asset account holds the
// acquisition once, and the kept open amounts, the payables and the asset
// register agree with the ledger after each step.
#include <gtest/gtest.h>

#include "betriebe/eingang/eingang_testbasis.h"
#include "finance/anlagen/anlagen.h"
#include "finance/offene_betraege.h"
#include "money/money.h"
#include "vat/vat.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

namespace ein_anlage {

std::string befunde(const db::DB& db) {
  std::string out;
  for (const auto& a : finance::OffeneBetraegePruefen(db).Abweichungen) out += a.Text() + "\n";
  for (const auto& a : finance::AnlagenkontenPruefen(db).Abweichungen) out += a.Text() + "\n";
  return out;
}

void reihenfolgen(Eingang& e) {
  finance::AssetRepository anlagen(e.db);
  struct Fall {
    const char* nr;
    const char* konto;
    std::vector<std::string> schritte;
    bool buchen;  // "Anschaffung buchen", else "Nur erfassen"
  } faelle[] = {
      {"AR-1", "0210", {"buchen", "zahlen", "anlage"}, true},
      {"AR-2", "0400", {"buchen", "anlage", "zahlen"}, true},
      {"AR-3", "0410", {"anlage", "buchen", "zahlen"}, true},
      {"AR-4", "0420", {"anlage", "zahlen", "buchen"}, true},
      {"AR-5", "0430", {"anlage", "buchen", "zahlen"}, false},
  };
  // The supplier's own creditor account carries its invoices: the payable
  // an asset posts against, checked against the invoices it stands for.
  const int64_t kreditor = e.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) "
                                     "VALUES ('70001', 'Lieferant KG', 'liability')")
                               .lastInsertId;
  const int64_t kontakt = e.db.exec("INSERT INTO `contacts` (`contact_number`, `company`, `first_name`, `last_name`, "
                                    "`creditor_number`, `creditor_account_id`) VALUES ('K-70001', 'Lieferant KG', '', "
                                    "'', '70001', ?)",
                                    {kreditor})
                              .lastInsertId;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.nr);
    IncomingInvoiceInput in = e.eingabe(f.nr, 3000, 570);
    const int64_t konto = e.konto(f.konto);
    in.ExpenseAccountID = konto;
    in.ContactID = kontakt;
    const int64_t id = e.repo.insertRaw(e.betrieb, in);
    int64_t anlage = 0;
    bool gebucht = false, bezahlt = false;
    for (const auto& s : f.schritte) {
      SCOPED_TRACE(s);
      if (s == "buchen") {
        e.repo.Book(id, 0);
        gebucht = true;
      } else if (s == "zahlen") {
        // Paid before it is booked, the payment is entered with the invoice.
        if (gebucht) {
          e.repo.RecordPayment(id, "2026-03-20", e.bank, false, std::nullopt);
        } else {
          e.db.exec("UPDATE `incoming_invoices` SET `payment_date` = '2026-03-20', `main_db_payment_account_id` = ? "
                    "WHERE `id` = ?",
                    {e.bank, id});
        }
        bezahlt = true;
      } else {
        finance::AssetInput a;
        a.InventoryNumber = std::string("INV-") + f.nr;
        a.Name = "Maschine " + std::string(f.nr);
        a.AcquisitionDate = "2026-03-10";
        a.AcquisitionCost = 3000;
        a.UsefulLifeYears = 5;
        a.DepreciationMethod = "linear";
        a.BetriebID = e.betrieb;
        a.AccountID = konto;
        a.BookAcquisition = f.buchen;
        a.CreditAccountID = e.bank;  // the invoice's payable goes first while it is not booked
        a.LinkedIncomingInvoiceID = id;
        const finance::CreateResult r = anlagen.Create(0, a);
        anlage = r.ID;
        // Not booked yet, the invoice carries the asset's liability: it
        // cannot be deleted away from under it.
        if (f.buchen && !gebucht)
          EXPECT_EQ(meldung([&] { e.repo.Delete(id); }).rfind("Die Anlage INV-" + std::string(f.nr) +
                                                                 " ist mit dieser Eingangsrechnung angeschafft",
                                                             0),
                    0u);
        EXPECT_EQ(r.Booked, f.buchen);
        if (f.buchen && gebucht)
          EXPECT_EQ(r.Hinweis().rfind(" Die Anschaffung steht in der Buchung der Eingangsrechnung " +
                                          std::string(f.nr) + " (" + f.konto + " ",
                                      0),
                    0u)
              << r.Hinweis();
      }
      if (!gebucht && bezahlt && s == "zahlen") continue;  // booked with its payment next
      const bool aktiviert = gebucht || (anlage > 0 && f.buchen);
      EXPECT_DOUBLE_EQ(e.saldo(konto), aktiviert ? 3000 : 0);
      if (gebucht && bezahlt) EXPECT_DOUBLE_EQ(e.db.queryRow("SELECT `open_amount` FROM `incoming_invoices` WHERE `id` = ?",
                                                             {id}).get<double>(0), 0);
      if (anlage > 0 && !aktiviert) continue;  // recorded, not in the ledger yet
      EXPECT_EQ(befunde(e.db), "");
    }
    // The asset stands on the invoice's own posting of its account.
    const auto verweis = e.db.queryRow("SELECT `acquisition_booking_id` FROM `assets` WHERE `id` = ?", {anlage});
    if (!f.buchen) {
      EXPECT_TRUE(verweis.at(0).isNull());
      continue;
    }
    auto b = e.db.queryRow("SELECT `debit_account_id`, `source_type`, `source_id`, `cancel_booking_id` FROM `bookings` "
                           "WHERE `id` = ?",
                           {verweis.get<int64_t>(0)});
    EXPECT_EQ(b.get<int64_t>(0), konto);
    EXPECT_EQ(b.get<std::string>(1).rfind("incoming_invoice", 0), 0u);
    EXPECT_EQ(b.get<int64_t>(2), id);
    EXPECT_TRUE(b.at(3).isNull());
  }
  // The cost of an asset that stands in an invoice's posting follows the
  // invoice: a correction would reverse the invoice's own posting.
  const finance::Asset erste = anlagen.Get(
      e.db.queryRow("SELECT `id` FROM `assets` WHERE `inventory_number` = 'INV-AR-1'").get<int64_t>(0));
  finance::AssetInput korrektur;
  korrektur.InventoryNumber = erste.InventoryNumber;
  korrektur.Name = erste.Name;
  korrektur.AcquisitionDate = erste.AcquisitionDate;
  korrektur.AcquisitionCost = 2900;
  korrektur.UsefulLifeYears = 5;
  korrektur.DepreciationMethod = "linear";
  korrektur.BetriebID = e.betrieb;
  korrektur.AccountID = *erste.AccountID;
  korrektur.LinkedIncomingInvoiceID = *erste.LinkedIncomingInvoiceID;
  const std::string stand = e.stand();
  EXPECT_EQ(meldung([&] { anlagen.UpdateWithCorrection(erste.ID, 0, korrektur); }).rfind("Die Anschaffung steht in der "
                                                                                           "Buchung ",
                                                                                           0),
            0u);
  EXPECT_EQ(e.stand(), stand);
  EXPECT_DOUBLE_EQ(anlagen.Get(erste.ID).AcquisitionCost, 3000);
  // Sold in the middle of the year, the rest depreciated by the yearly run:
  // the ledger's depreciation of the year is the profit statement's, and
  // the register still agrees with the asset accounts.
  const finance::DisposalBookingResult abgang = anlagen.DisposeAndBook(erste.ID, "2026-06-15", 0, 0, 0, 0);
  EXPECT_TRUE(abgang.Hinweise.empty()) << abgang.Hinweise.front();
  EXPECT_DOUBLE_EQ(abgang.BookValue, 2800);  // 3.000 less the 4 months from March to June
  const finance::PostYearResult lauf = anlagen.PostYearByUser(2026, 0, 0, std::nullopt);
  EXPECT_TRUE(lauf.Messages.empty()) << lauf.Messages.front();
  EXPECT_EQ(befunde(e.db), "");
  double euer = 0;
  for (const auto& [schluessel, betrag] :
       vat::Repository(e.db).euerDepreciationForPeriod(e.betrieb, "2026-01-01", "2026-12-31"))
    euer += betrag;
  const double gebucht = e.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bookings` WHERE `source_type` = "
                                       "'asset_depreciation' AND `booking_date` BETWEEN '2026-01-01' AND '2026-12-31'")
                             .get<double>(0);
  EXPECT_GT(gebucht, 0);
  EXPECT_DOUBLE_EQ(money::Round2(euer), money::Round2(gebucht));
  // Each invoice paid once from the bank, its creditor account settled.
  EXPECT_DOUBLE_EQ(e.saldo(kreditor), 0);
  EXPECT_DOUBLE_EQ(e.saldo(e.bank), -5 * 3570.0);
}

// "Anschaffung buchen" with a linked invoice booked on another account is
// refused: the asset would stand in the ledger twice.
void gebuchtAnderswo(Eingang& e) {
  const int64_t id = e.erfasst("AW-1", 3000, 570);  // on 4980
  e.repo.Book(id, 0);
  finance::AssetInput a;
  a.InventoryNumber = "INV-AW-1";
  a.Name = "Regal";
  a.AcquisitionDate = "2026-03-10";
  a.AcquisitionCost = 3000;
  a.UsefulLifeYears = 5;
  a.DepreciationMethod = "linear";
  a.BetriebID = e.betrieb;
  a.AccountID = e.konto("0420");
  a.BookAcquisition = true;
  a.LinkedIncomingInvoiceID = id;
  const std::string vorher = e.stand();
  EXPECT_EQ(meldung([&] { finance::AssetRepository(e.db).Create(0, a); }),
            "„Anschaffung buchen“: die Eingangsrechnung AW-1 ist bereits gebucht, aber nicht auf dem Anlagekonto 0420 "
            "Büroeinrichtung – eine zweite Buchung erfasste die Anschaffung doppelt. Bitte „Nur erfassen“ wählen oder "
            "die Buchung der Rechnung berichtigen.");
  EXPECT_EQ(e.stand(), vorher);
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) FROM `assets` WHERE `inventory_number` = 'INV-AW-1'").get<int64_t>(0), 0);
}

void beide(const db::DB& db) {
  Eingang e(db);
  e.db.exec("UPDATE `betriebe` SET `main_db_bank_chart_account_id` = ? WHERE `id` = ?", {e.bank, e.betrieb});
  reihenfolgen(e);
  gebuchtAnderswo(e);
}

TEST(EingangAnlage, SQLite) {
  Frisch f;
  beide(f.db);
}

TEST(EingangAnlage, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  beide(f.db);
}

}  // namespace ein_anlage

// Statement lines offered for one supplier invoice: amounts with and
// without cash discount, supplier, number and date in the score.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/belegabgleich.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Two bank accounts, one linked to ledger account 1200 and one without a link, whose lines must
// never be offered. The ledger `l` is built before the constructor's body runs, so the inserts can
// use it.
struct BelegZeilen {
  BelegZeilen() {
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                      "('Hausbank', 'DE44500105175407324931', 'Ich', ?)",
                      {l.konto("1200")})
                .lastInsertId;
    ohneSachkonto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Neben', "
                              "'DE02120300000000202051', 'Ich')")
                        .lastInsertId;
  }
  int64_t zeile(double betrag, const std::string& datum, const std::string& zweck, const std::string& name = "",
                const std::string& iban = "", int64_t bank = 0) {
    BankImportTx t;
    t.Date = datum;
    t.Amount = betrag;
    // The running number keeps the purposes different even where amount and date repeat.
    t.Reference = zweck + " #" + std::to_string(++n);
    t.CreditorName = name;
    t.CreditorIBAN = iban;
    // Only the creditor's side is filled, which is the side read for negative amounts. One line is
    // saved per call, so the highest id afterwards is its own.
    BankImportRepository(l.db).SaveDetailed(bank ? bank : konto, "camt053", "a.xml", {t}, 0);
    return l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0);
  }
  Ledger l;
  int64_t konto = 0, ohneSachkonto = 0;
  int n = 0;
};

TEST(Belegabgleich, BetraegeUndGruende) {
  BelegZeilen z;
  int64_t voll = z.zeile(-100, "2026-02-10", "Zahlung");
  int64_t skonto = z.zeile(-98, "2026-02-03", "Rechnung R-170", "Stadtwerke Musterstadt",
                           "DE89370400440532013000");
  // Lies between the two amounts searched for but equals neither, so it passes the query and not
  // the exact comparison.
  z.zeile(-99, "2026-02-03", "Zahlung");
  z.zeile(-100, "2025-12-17", "zu früh");  // 46 days before the invoice
  // Three days past the window, which ends one year after the invoice on 2027-02-01.
  z.zeile(-100, "2027-02-04", "zu spät");
  z.zeile(-100, "2026-02-03", "ohne Sachkonto", "", "", z.ohneSachkonto);
  int64_t ignoriert = z.zeile(-100, "2026-02-03", "ignoriert");
  z.l.db.exec("UPDATE `bank_import_transactions` SET `status` = 'ignored' WHERE `id` = ?", {ignoriert});
  int64_t dublette = z.zeile(-100, "2026-05-05", "Stadtwerke Abschlag");
  CreateInput in;
  in.BookingDate = "2026-01-02";
  in.Description = "Altbuchung";
  in.DebitAccountID = z.l.konto("4930");
  in.CreditAccountID = z.l.konto("1200");
  in.Amount = 100;
  int64_t alt = z.l.db.transaction([&](db::Tx& tx) { return BookingRepository(z.l.db).CreateTx(tx, in); });
  // A line that already has a booking is normally left out; as a possible duplicate it stays on
  // offer.
  z.l.db.exec("UPDATE `bank_import_transactions` SET `booking_id` = ?, `match_type` = 'possible_duplicate' WHERE "
              "`id` = ?",
              {alt, dublette});

  // The 5 has the opposite sign and is ignored, so the amounts searched for are -100 and -98.
  auto t = BankBewegungenFuerBeleg(z.l.db, -100, {-98, 5}, "2026-02-01", "Stadtwerke Musterstadt GmbH",
                                   "de89 3704 0044 0532 0130 00", "R-17");
  ASSERT_EQ(t.size(), 3u);
  // Amount after discount, IBAN, number (as substring) and within a week.
  EXPECT_EQ(t[0].TxID, skonto);
  // 40 for the amount, 30 for the IBAN, 30 for the number and 10 for two days' distance. The name
  // would match too but adds nothing beside the IBAN.
  EXPECT_EQ(t[0].Punkte, 110);
  EXPECT_EQ(t[0].Gruende, (std::vector<std::string>{"Betrag nach Skonto bzw. Gesamtbetrag", "IBAN des Lieferanten",
                                                    "Rechnungsnummer im Verwendungszweck"}));
  EXPECT_EQ(t[0].Konto, "Hausbank");
  EXPECT_EQ(t[1].TxID, dublette);  // the name in the purpose, 93 days away
  EXPECT_EQ(t[1].Punkte, 40 + 20 - 10);
  EXPECT_EQ(t[2].TxID, voll);
  EXPECT_EQ(t[2].Punkte, 40);  // 9 days: no date bonus
  EXPECT_EQ(t[2].Gruende, std::vector<std::string>{"Betrag stimmt"});

  EXPECT_TRUE(BankBewegungenFuerBeleg(z.l.db, -0.004, {}, "2026-02-01", "", "", "").empty());
  // Without a readable date every date is searched; 'ABC GmbH' never
  // matches by name.
  auto alle = BankBewegungenFuerBeleg(z.l.db, -100, {}, "", "ABC GmbH", "", "");
  // The four open lines of -100 on the linked account, now including the one too early and the one
  // too late. Without an invoice date there are no date points either.
  EXPECT_EQ(alle.size(), 4u);
  for (const auto& b : alle) EXPECT_EQ(b.Punkte, 40);
}

TEST(Belegabgleich, HoechstensAchtBesteZuerst) {
  BelegZeilen z;
  for (int i = 0; i < 10; ++i) z.zeile(-50, "2026-02-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1), "Zahlung");
  int64_t beste = z.zeile(-50, "2026-02-20", "ER-555");
  // The line with the number scores 40 + 30 = 70 at 19 days' distance. The lines from the 1st to
  // the 8th lie within seven days and score 50, those of the 9th and 10th 40. After the best line
  // seven places remain, so the 8th just misses the cut.
  auto t = BankBewegungenFuerBeleg(z.l.db, -50, {}, "2026-02-01", "", "", "ER-555");
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0].TxID, beste);
  // Equal scores keep the date order: the first week gets the bonus.
  EXPECT_EQ(t[1].Datum, "2026-02-01");
  EXPECT_EQ(t[7].Datum, "2026-02-07");
}

}  // namespace
}  // namespace kh::finance

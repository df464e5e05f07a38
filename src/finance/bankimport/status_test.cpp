// Booking a statement line exactly once and to the cent; setting lines
// aside, deleting and removing them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/status.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"

namespace kh::finance {
namespace {

using testbasis::errorOf;
using testbasis::Ledger;

// Test ledger with a bank, a revenue and an expense account, plus a bank account tied to 1200.
// That link is what makes amounts comparable; without it the amount check would pass silently.
struct Zeilen {
  explicit Zeilen(bool maria = false, bool guards = true) : l(maria, guards) {
    bank = l.konto("1200");
    erloes = l.konto("8400");
    aufwand = l.konto("4930");
    konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                      "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                      {bank})
                .lastInsertId;
  }
  // Stores one line through the real import. The running number makes each reference different, so
  // two lines of the same amount and day can still be told apart.
  int64_t zeile(double betrag, const std::string& zweck = "Rechnung") {
    BankImportTx t;
    t.Date = "2026-01-15";
    t.Amount = betrag;
    t.Reference = zweck + " " + std::to_string(++n);
    repo().SaveDetailed(konto, "camt053", "a.xml", {t}, 0);
    // Takes the highest id as the new line, which holds only while nothing else inserts lines at
    // the same time.
    return l.db.queryRow("SELECT MAX(`id`) FROM `bank_import_transactions`").get<int64_t>(0);
  }
  BankImportRepository repo() const { return BankImportRepository(l.db); }
  // Posts the amounts (bank debit for money in) and marks the line, all in
  // one transaction; returns the first booking.
  int64_t buchenUndMarkieren(int64_t zeileID, const std::vector<double>& betraege, const std::string& typ = "manual") {
    // The list must not be empty, because its first booking becomes the one stored on the line. An
    // exception from the marking leaves the lambda and with it the transaction.
    return l.db.transaction([&](db::Tx& tx) {
      std::vector<int64_t> ids;
      for (double b : betraege) {
        CreateInput in;
        in.BookingDate = "2026-01-15";
        in.Description = "Zahlung";
        // The sign picks the sides: -12.5 becomes a debit of 12.5 on the expense account and a
        // credit on the bank.
        in.DebitAccountID = b > 0 ? bank : aufwand;
        in.CreditAccountID = b > 0 ? erloes : bank;
        in.Amount = std::abs(b);
        ids.push_back(BookingRepository(l.db).CreateTx(tx, in));
      }
      // Passes all ids, so the parts are summed together and not just the first one.
      MarkiereBewegungGebucht(tx, zeileID, typ, ids.front(), ids);
      return ids.front();
    });
  }
  std::string status(int64_t id) const {
    return l.db.queryRow("SELECT `status` FROM `bank_import_transactions` WHERE `id` = ?", {id}).get<std::string>(0);
  }
  Ledger l;
  int64_t bank = 0, konto = 0, erloes = 0, aufwand = 0;
  int n = 0;
};

TEST(Status, BetragAufDenCent) {
  Zeilen z;
  int64_t a = z.zeile(100);
  int64_t vorher = z.l.count();
  EXPECT_EQ(errorOf([&] { z.buchenUndMarkieren(a, {97}); }),
            "Die Buchung verändert das Bankkonto um 97,00 €, die Kontobewegung beträgt aber 100,00 € (Differenz 3,00 €). "
            "Es wurde nichts gebucht, damit das Konto im Programm nicht vom Kontoauszug abweicht.");
  // One cent is the smallest difference that must be refused.
  EXPECT_NE(errorOf([&] { z.buchenUndMarkieren(a, {99.99}); }), "");
  // Both failed attempts had already written a booking before the check threw; an unchanged count
  // shows that they were rolled back.
  EXPECT_EQ(z.l.count(), vorher);
  EXPECT_EQ(z.status(a), "new");
  // Two bookings of the operation together make the amount.
  z.buchenUndMarkieren(a, {60, 40});
  EXPECT_EQ(z.status(a), "booked");
  // Money out, and a second booking of the same line.
  int64_t b = z.zeile(-12.5);
  z.buchenUndMarkieren(b, {-12.5});
  try {
    // The amount would fit again, so only the line's status can stop this second booking. Without
    // an exception the next statement fails the test.
    z.buchenUndMarkieren(b, {-12.5});
    ADD_FAILURE() << "zweimal gebucht";
  } catch (const ErrBereitsGebucht& e) {
    EXPECT_EQ(std::string(e.what()), kBereitsGebucht);
  }
}

TEST(Status, EineBuchungEinesAnderenZaehltNicht) {
  // A booking committed meanwhile (higher id, unclaimed) must not make a
  // wrong amount fit.
  Zeilen z;
  int64_t a = z.zeile(100);
  // 97 and 3 would add up to the 100 of the line. Only the first id is handed over, so the sum
  // must stay at 97 and the marking must throw, although the second booking has the same date and
  // accounts.
  z.l.db.transaction([&](db::Tx& tx) {
    CreateInput in;
    in.BookingDate = "2026-01-15";
    in.Description = "eigene";
    in.DebitAccountID = z.bank;
    in.CreditAccountID = z.erloes;
    in.Amount = 97;
    int64_t eigene = BookingRepository(z.l.db).CreateTx(tx, in);
    in.Description = "fremd";
    in.Amount = 3;
    BookingRepository(z.l.db).CreateTx(tx, in);  // stands for another request's booking
    // The exception is caught inside the transaction, so the test checks the refusal alone and not
    // a rollback.
    EXPECT_THROW(MarkiereBewegungGebucht(tx, a, "manual", eigene, {eigene}), ErrBuchungWeichtVonBewegungAb);
  });
}

TEST(Status, MoeglichesDuplikatUndIgnorierte) {
  Zeilen z;
  int64_t a = z.zeile(10);
  int64_t alt = z.buchenUndMarkieren(z.zeile(10, "anders"), {10});
  // Sets the suspicion by hand: the line is still open but already points to the booking of
  // another line.
  z.l.db.exec("UPDATE `bank_import_transactions` SET `booking_id` = ?, `match_type` = 'possible_duplicate' WHERE `id` = ?",
              {alt, a});
  // The link to the old booking must not block the line, and the new booking has to replace it.
  int64_t neu = z.buchenUndMarkieren(a, {10});
  EXPECT_EQ(z.repo().GetTransaction(a).BookingID.value_or(0), neu);
  // An ignored line without booking can be booked; a booked one can be
  // neither ignored nor deleted.
  int64_t b = z.zeile(5);
  z.repo().MarkTransactionIgnored(b);
  z.buchenUndMarkieren(b, {5});
  EXPECT_EQ(errorOf([&] { z.repo().MarkTransactionIgnored(b); }), "Gebuchte Positionen können nicht ignoriert werden.");
  // Forces a state in which the status says ignored while the link to the booking remains.
  // Deleting must then be refused because of the link, as the status alone would allow it.
  z.l.db.exec("UPDATE `bank_import_transactions` SET `status` = 'ignored' WHERE `id` = ?", {b});
  EXPECT_EQ(errorOf([&] { z.repo().DeleteIgnored(b, 0); }),
            "Die Position ist mit einer Buchung verknüpft und kann nicht gelöscht werden.");
  // Back to new only from ignored.
  int64_t c = z.zeile(6);
  // The line was never ignored, so the call has to leave it as it is.
  z.repo().MarkTransactionNew(c);
  EXPECT_EQ(z.status(c), "new");
}

TEST(Status, GeloeschtBleibtWeg) {
  Zeilen z;
  BankImportTx t;
  t.Date = "2026-02-01";
  t.Amount = 9;
  t.Reference = "Abo";
  t.DebtorName = "Kunde";
  auto r = z.repo().SaveDetailed(z.konto, "mt940", "a.sta", {t}, 0);
  int64_t id = z.repo().Transactions(r.ImportID).front().ID;
  // A line with status new has to be ignored first; this order is what the following two calls
  // keep.
  EXPECT_EQ(errorOf([&] { z.repo().DeleteIgnored(id, 0); }), "nur ignorierte Positionen können hier gelöscht werden");
  z.repo().MarkTransactionIgnored(id);
  z.repo().DeleteIgnored(id, 0);
  // Importing the identical line again must find the remembered dismissal: one dismissed, none
  // stored.
  auto wieder = z.repo().SaveDetailed(z.konto, "mt940", "a.sta", {t}, 0);
  EXPECT_EQ(wieder.Dismissed, 1);
  EXPECT_EQ(wieder.Stored, 0);
  // The same line on another day is no dismissed one.
  auto zweit = z.repo().SaveDetailed(z.konto, "mt940", "b.sta", {[&] {
                                       auto u = t;
                                       u.Date = "2026-02-02";
                                       return u;
                                     }()},
                                     0);
  ASSERT_EQ(zweit.Stored, 1);
  EXPECT_EQ(errorOf([&] { z.repo().DeleteIgnored(424242, 0); }), "Position nicht gefunden");
}

TEST(Status, OffeneZeilenEntfernenUndArchivieren) {
  Zeilen z;
  BankImportTx a, b;
  a.Date = b.Date = "2026-03-01";
  a.Amount = 10;
  b.Amount = 20;
  a.Reference = "a";
  b.Reference = "b";
  auto r = z.repo().SaveDetailed(z.konto, "camt053", "x.xml", {a, b}, 0);
  auto zeilen = z.repo().Transactions(r.ImportID);
  ASSERT_EQ(zeilen.size(), 2u);
  // Picks the line by its amount, so the test does not depend on the order in which the lines are
  // returned.
  int64_t gebucht = zeilen[0].Amount == 10 ? zeilen[0].ID : zeilen[1].ID;
  z.buchenUndMarkieren(gebucht, {10});
  // The result is the number of lines removed. The line of 20 goes, the second call finds nothing
  // open, and the booked line of 10 stays.
  EXPECT_EQ(z.repo().DeletePending(r.ImportID), 1);
  EXPECT_EQ(z.repo().DeletePending(r.ImportID), 0);
  EXPECT_EQ(z.repo().Transactions(r.ImportID).size(), 1u);
  z.repo().SetImportArchived(r.ImportID, true);
  // Archiving the run must not make the import forget its booked line: the same line again counts
  // as a booked copy.
  EXPECT_EQ(z.repo().SaveDetailed(z.konto, "camt053", "x.xml", {a}, 0).BookedCopies, 1);
  auto r2 = z.repo().SaveDetailed(z.konto, "camt053", "y.xml", {[&] {
                                    auto c = a;
                                    c.Reference = "neu";
                                    return c;
                                  }()},
                                  0);
  // This run holds one open line and nothing else. Once it is removed, the import record is gone
  // too, so reading or archiving it fails.
  EXPECT_EQ(z.repo().DeletePending(r2.ImportID), 1);
  EXPECT_EQ(errorOf([&] { z.repo().GetImport(r2.ImportID); }).empty(), false);
  EXPECT_EQ(errorOf([&] { z.repo().SetImportArchived(r2.ImportID, true); }), "Importdatensatz nicht gefunden");
}

TEST(Status, HandbuchungMussZurBewegungPassen) {
  Zeilen z;
  int64_t aus = z.zeile(-50);
  z.l.db.transaction([&](db::Tx& tx) {
    // Money out with the bank on the credit side fits; the call passes by not throwing.
    BuchungPasstZurBewegung(tx, aus, z.aufwand, z.bank, 50);
    // Same amount with the sides swapped: the effect would be +50 against -50, and the text names
    // the side the bank's account belongs on.
    EXPECT_EQ(errorOf([&] { BuchungPasstZurBewegung(tx, aus, z.bank, z.aufwand, 50); }),
              "Die Buchung gehört zur Kontobewegung über -50,00 € und muss deshalb das Konto 1200 Bank im Haben mit "
              "genau 50,00 € bebuchen. Bitte Betrag und Konten prüfen; es wurde nichts gebucht.");
    // The line is looked up first, so the accounts and the amount given here play no part.
    EXPECT_EQ(errorOf([&] { BuchungPasstZurBewegung(tx, 999999, z.bank, z.bank, 1); }),
              "die Kontobewegung #999999 gibt es nicht");
  });
}

TEST(Status, FilterGrenzenSindEingeschlossen) {
  std::vector<BankImportTransaction> z(4);
  // Values on the bound and one cent to either side of it, with one negative amount.
  double betraege[] = {10, -10, 10.01, 9.99};
  for (int i = 0; i < 4; ++i) {
    z[i].Amount = betraege[i];
    z[i].TransactionDate = "2026-01-0" + std::to_string(i + 1);
    z[i].DebtorName = "Muster";
    z[i].CreditorName = "Muster";
  }
  z[1].Reference = "Miete Juni";
  // With both bounds at 10, the lines of 10 and -10 remain: the filter compares amounts without
  // their sign and includes the bounds, while 10.01 and 9.99 drop out.
  EXPECT_EQ(FilterBankImportTransactions(z, "", "", "", 10, true, 10, true).size(), 2u);
  // Surrounding blanks and upper case in the search text make no difference. The false after each
  // amount switches that bound off, so the 0 does not exclude the line of -10.
  EXPECT_EQ(FilterBankImportTransactions(z, " MIETE ", "", "", 0, false, 0, false).size(), 1u);
  // Both end days belong to the range, which leaves the second and third of January.
  EXPECT_EQ(FilterBankImportTransactions(z, "", "2026-01-02", "2026-01-03", 0, false, 0, false).size(), 2u);
}

// Eight threads book the same line at once, each in its own transaction. Exactly one may succeed
// and seven must be told that the line is booked; any other exception fails the test.
void achtMalBuchen(Zeilen& z) {
  int64_t a = z.zeile(25);
  std::atomic<int> ok{0}, doppelt{0};
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i)
    t.emplace_back([&] {
      try {
        // The whole transaction is inside the repeated call, so a new attempt writes its bookings
        // afresh and reads the line again.
        db::mitWiederholung([&] { return z.buchenUndMarkieren(a, {25}); });
        ++ok;
      } catch (const ErrBereitsGebucht&) {
        ++doppelt;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  // All threads must have ended before the counters are read, and before the locals they hold by
  // reference go away.
  for (auto& x : t) x.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(doppelt, 7);
  // Each loser wrote its booking before it reached the marking. A single row of 25 shows that
  // these were undone.
  EXPECT_EQ(z.l.count("`amount` = 25"), 1);
}

TEST(Status, AchtThreadsBuchenEineZeileSQLite) {
  Zeilen z;
  achtMalBuchen(z);
}

// The same race on MariaDB, where the marking locks the line's row and the other requests wait for
// it.
TEST(Status, AchtThreadsBuchenEineZeileMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Zeilen z(true);
  achtMalBuchen(z);
}

}  // namespace
}  // namespace kh::finance

namespace kh::finance {
namespace {

TEST(Status, GebuchteZeilenMitAbweichung) {
  // Without the line guard: the test writes bookings and links by hand.
  Zeilen z(false, false);
  int nummer = 0;
  // Writes a booking directly, without a source type. Giving a parent also makes it a VAT row, and
  // an empty key or a parent of 0 is stored as NULL.
  auto buchung = [&](int64_t soll, int64_t haben, double betrag, const std::string& schluessel = "",
                     int64_t eltern = 0, bool storniert = false) {
    return z.l.db
        .exec("INSERT INTO `bookings` (`booking_number`, `booking_date`, `description`, `debit_account_id`, "
              "`credit_account_id`, `amount`, `fiscal_year_id`, `bank_import_match_key`, `parent_booking_id`, "
              "`is_vat_booking`, `is_cancelled`) VALUES (?, '2026-01-15', 'Zahlung', ?, ?, ?, (SELECT MIN(`id`) FROM "
              "`fiscal_years`), ?, ?, ?, ?)",
              {"T-" + std::to_string(++nummer), soll, haben, betrag, schluessel.empty() ? db::Value() : db::Value(schluessel),
               eltern > 0 ? db::Value(eltern) : db::Value(), eltern > 0 ? 1 : 0, storniert ? 1 : 0})
        .lastInsertId;
  };
  // Sets the status without the amount check, which is the only way to get a booked line that does
  // not fit.
  auto gebucht = [&](int64_t zeile, int64_t buchungID) {
    z.l.db.exec("UPDATE `bank_import_transactions` SET `status` = 'booked', `booking_id` = ? WHERE `id` = ?",
                {buchungID, zeile});
  };
  auto schluessel = [&](int64_t zeile) { return BuildBankImportMatchKey(z.konto, z.repo().GetTransaction(zeile)); };
  // Booked through the confirmation: fits.
  z.buchenUndMarkieren(z.zeile(12), {12});
  // Two parts carrying the line's key: fit.
  int64_t a = z.zeile(100);
  // Only the part of 60 is stored on the line. The part of 40 is reached through the shared key,
  // and 60 + 40 makes the 100.
  gebucht(a, buchung(z.bank, z.erloes, 60, schluessel(a)));
  buchung(z.bank, z.erloes, 40, schluessel(a));
  // Its booking cancelled later: listed with the whole amount.
  int64_t c = z.zeile(50);
  // The booking is stored on the line but cancelled, so nothing is summed: booked 0, difference
  // 50.
  int64_t storniert = buchung(z.bank, z.erloes, 50, "", 0, true);
  gebucht(c, storniert);
  // A net booking with its VAT row below it fit; a row with the bank on
  // both sides moves nothing.
  int64_t d = z.zeile(-30);
  int64_t netto = buchung(z.aufwand, z.bank, 25);
  buchung(z.aufwand, z.bank, 5, "", netto);
  // Were this row counted on one side, the sum would be off by 7; with the bank on both sides it
  // stays at -25 - 5 = -30.
  buchung(z.bank, z.bank, 7, "", netto);
  gebucht(d, netto);
  // A booking with the line's key that another line claims does not count
  // for it.
  int64_t e = z.zeile(20), f = z.zeile(20);
  gebucht(e, buchung(z.bank, z.erloes, 20, schluessel(e)));
  // Carries the key of e but is claimed by f. If claims were ignored, e would reach 40 instead of
  // 20 and be listed.
  gebucht(f, buchung(z.bank, z.erloes, 20, schluessel(e)));
  auto liste = GebuchteBewegungenMitAbweichung(z.l.db, z.konto);
  // Everything except the cancelled case has to balance, so one entry proves the fitting lines as
  // well.
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0].TxID, c);
  EXPECT_DOUBLE_EQ(liste[0].Bewegung, 50);
  EXPECT_DOUBLE_EQ(liste[0].Gebucht, 0);
  EXPECT_DOUBLE_EQ(liste[0].Differenz, 50);
  EXPECT_EQ(liste[0].BuchungID, storniert);
  // The number comes from a separate lookup that also finds cancelled bookings.
  EXPECT_FALSE(liste[0].BuchungNummer.empty());
  // Without a ledger account there is nothing to compare.
  int64_t ohne = z.l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`) VALUES ('Ohne', "
                             "'DE02120300000000202051', 'Ich')")
                     .lastInsertId;
  EXPECT_EQ(errorOf([&] { GebuchteBewegungenMitAbweichung(z.l.db, ohne); }),
            "diesem Bankkonto ist kein Sachkonto zugeordnet");
}

}  // namespace
}  // namespace kh::finance

// Bank accounts with their ledger accounts, figures and the one default.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/bankkonten.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// A complete input that passes validation. The IBAN carries blanks, so a test that stores it also
// sees them removed, and accounts made with it share one IBAN. An empty `nr` leaves the choice of
// the ledger number to the repository.
BankAccountInput eingabe(const std::string& name, const std::string& nr = "") {
  BankAccountInput in;
  in.Name = name;
  in.IBAN = "DE89 3704 0044 0532 0130 00";
  in.AccountHolder = "Ich";
  in.ChartAccountNumber = nr;
  return in;
}

// Asks for the proposal without inserting anything, so repeated calls give the same number until
// the chart changes.
std::string nummer(const Ledger& l) {
  db::Session s = l.db.conn();
  return NextBankChartAccountNumber(s);
}

TEST(Bankkonten, EingabeWirdBereinigt) {
  struct Fall {
    const char* kuerzel;
    const char* erwartet;
  };
  // Anything but the letters A to Z is dropped first, then the rest is cut to two and raised:
  // "b-2c" becomes "bc" and then "BC", "abc" loses its third letter, and "12" and "ä" leave
  // nothing.
  for (const auto& f : std::vector<Fall>{{"x", "X"}, {"12", ""}, {"ä", ""}, {"abc", "AB"}, {"b-2c", "BC"}}) {
    BankAccountInput in = eingabe(" Giro ");
    in.ShortCode = f.kuerzel;
    normalizeBankAccountInput(in);
    EXPECT_EQ(in.ShortCode, f.erwartet) << f.kuerzel;
  }
  BankAccountInput in = eingabe(" Giro ");
  // Only blanks go from the IBAN, its case is kept. The import format is compared with its case,
  // so "CAMT053" counts as unknown and is emptied, and "12-05" keeps its digits as "1205".
  in.IBAN = " de89 3704 0044 ";
  in.DefaultImportFormat = "CAMT053";
  in.ChartAccountNumber = "12-05";
  normalizeBankAccountInput(in);
  EXPECT_EQ(in.Name, "Giro");
  EXPECT_EQ(in.IBAN, "de8937040044");
  EXPECT_EQ(in.DefaultImportFormat, "");
  EXPECT_EQ(in.ChartAccountNumber, "1205");
  EXPECT_EQ(in.Currency, "EUR");
  // The pointers to members let one loop blank exactly one field of an otherwise valid input per
  // pass, so the message can only come from that field.
  for (auto [feld, text] : {std::pair{&BankAccountInput::Name, "bitte einen Namen für das Bankkonto angeben"},
                            {&BankAccountInput::IBAN, "bitte eine IBAN angeben"},
                            {&BankAccountInput::AccountHolder, "bitte einen Kontoinhaber angeben"}}) {
    BankAccountInput leer = eingabe("Giro");
    leer.*feld = "";
    EXPECT_EQ(testbasis::errorOf([&] { validateBankAccount(leer); }), text);
  }
}

TEST(Bankkonten, NaechsteSachkontonummer) {
  Ledger l;
  // The chart has 1200.
  EXPECT_EQ(nummer(l), "1201");
  // Fills the whole range from 1200 to 1299. OR IGNORE keeps the numbers the chart already has,
  // which would otherwise break the loop on the unique number.
  for (int n = 1200; n <= 1299; ++n)
    l.db.exec("INSERT OR IGNORE INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, 'x', 'asset')",
              {std::to_string(n)});
  // With no gap left in the 12 range the search moves on to the next hundred instead of failing.
  EXPECT_EQ(nummer(l), "1300");
  // an account of the next range is not proposed again
  for (const char* n : {"1300", "1301"})
    l.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES (?, 'y', 'asset')", {n});
  EXPECT_EQ(nummer(l), "1302");
  // Without a chart frame the first bank-like asset account decides; with
  // none the range starts at 1700.
  l.db.exec("UPDATE `settings` SET `value` = '' WHERE `key` = 'chart_frame'");
  // Takes the asset type from each account starting with 1, so that no bank-like account is left
  // to steer the choice and the fixed start of the range applies.
  l.db.exec("UPDATE `chart_of_accounts` SET `account_type` = 'expense' WHERE `account_number` LIKE '1%'");
  // Checks only the leading two digits and that the number is unused, because the exact number
  // depends on which accounts the chart already holds in that range.
  auto frei = [&](const std::string& praefix) {
    std::string n = nummer(l);
    EXPECT_EQ(n.substr(0, 2), praefix);
    EXPECT_FALSE(l.db.queryOpt("SELECT 1 FROM `chart_of_accounts` WHERE `account_number` = ?", {n})) << n;
  };
  frei("17");
  // One asset account named 'Bank' is enough to move the range to its own first digits. The update
  // needs 1800 to exist in the chart, otherwise it changes nothing and the next check fails.
  l.db.exec("UPDATE `chart_of_accounts` SET `account_type` = 'asset', `name` = 'Bank' WHERE `account_number` = '1800'");
  frei("18");
}

TEST(Bankkonten, AnlegenVerknuepftUndEinVorgabekonto) {
  Ledger l;
  BankAccountRepository r(l.db);
  BankAccountInput a = eingabe("Giro");
  a.IsDefault = true;
  a.ShortCode = "g";
  int64_t giro = r.Create(a);
  auto g = r.Get(giro);
  // 1200 is already in the chart, so the first account created without a number gets 1201. Its
  // name is built from the bank account's name.
  EXPECT_EQ(g.ChartAccountNumber.value_or(""), "1201");
  EXPECT_EQ(g.ChartAccountName.value_or(""), "Bankkonto Giro");
  EXPECT_EQ(g.ShortCode.value_or(""), "G");
  EXPECT_EQ(g.IBAN, "DE89370400440532013000");
  EXPECT_TRUE(g.IsDefault);

  // A free existing ledger account is linked without renaming; one that
  // another bank account uses is not taken.
  l.db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`) VALUES ('1210', 'Sparkonto', "
            "'asset')");
  int64_t tages = r.Create(eingabe("Tagesgeld", "1210"));
  EXPECT_EQ(r.Get(tages).ChartAccountNumber.value_or(""), "1210");
  EXPECT_EQ(r.Get(tages).ChartAccountName.value_or(""), "Sparkonto");
  int64_t neuNr = r.Create(eingabe("Neu", "1250"));
  EXPECT_EQ(r.Get(neuNr).ChartAccountName.value_or(""), "Bankkonto Neu");
  // 1201 already belongs to Giro. The wish for it is not an error: the account falls back to the
  // next free number, here 1202.
  int64_t drittes = r.Create(eingabe("Drittes", "1201"));
  EXPECT_EQ(r.Get(drittes).ChartAccountNumber.value_or(""), "1202");
  // Unlike the creation above, which left 'Sparkonto' alone, this refresh renames the linked
  // ledger account after its bank account.
  r.EnsureAllChartAccounts();
  EXPECT_EQ(r.Get(tages).ChartAccountName.value_or(""), "Bankkonto Tagesgeld");

  // Giro was entered with "g" and stored as "G", so the clash is found against the normalised
  // code.
  EXPECT_EQ(testbasis::errorOf([&] {
              BankAccountInput d = eingabe("Doppelt");
              d.ShortCode = "G";
              r.Create(d);
            }),
            "Das Kürzel ist bereits einem anderen Bankkonto zugeordnet.");

  // Clearing the default of the only default account leaves one default.
  BankAccountInput ohne = eingabe("Giro");
  // The ledger account's id is handed back in as a form would do, so that the update keeps the
  // existing link and only the default flag differs.
  ohne.ChartAccountID = *g.ChartAccountID;
  r.Update(giro, ohne);
  int64_t vorgaben = l.db.queryRow("SELECT COUNT(*) FROM `bank_accounts` WHERE `is_default` = 1").get<int64_t>(0);
  EXPECT_EQ(vorgaben, 1);
  // Making another account the default must also take the flag from the previous one, in the same
  // save.
  BankAccountInput neu = eingabe("Tagesgeld");
  neu.IsDefault = true;
  neu.ChartAccountID = *r.Get(tages).ChartAccountID;
  r.Update(tages, neu);
  EXPECT_TRUE(r.Get(tages).IsDefault);
  EXPECT_FALSE(r.Get(giro).IsDefault);
}

// The trigger lets the bank account's own row through and aborts on the insert of its ledger
// account. The empty table afterwards proves that both steps share one transaction and the first
// is rolled back with the second.
TEST(Bankkonten, FehlschlagImZweitenSchrittLaesstNichtsZurueck) {
  Ledger l;
  l.db.exec("CREATE TRIGGER `kein_konto` BEFORE INSERT ON `chart_of_accounts` BEGIN SELECT RAISE(ABORT, 'kein Konto'); END");
  BankAccountRepository r(l.db);
  EXPECT_NE(testbasis::errorOf([&] { r.Create(eingabe("Giro")); }).find("kein Konto"), std::string::npos);
  EXPECT_EQ(l.db.queryRow("SELECT COUNT(*) FROM `bank_accounts`").get<int64_t>(0), 0);
}

TEST(Bankkonten, SaldoUndBuchungenOhneSachkonto) {
  Ledger l;
  BankAccountRepository r(l.db);
  BankAccountInput in = eingabe("Giro");
  in.OpeningBalance = 100;
  in.OpeningBalanceDate = "2026-01-10";
  int64_t id = r.Create(in);
  int64_t bank = *r.Get(id).ChartAccountID;
  BookingRepository buch(l.db);
  // Books one amount in a transaction of its own and returns the booking's id. `bankkonto` only
  // assigns the booking to the bank account, it does not put it on the ledger account; 0 means
  // unassigned.
  auto buchen = [&](const std::string& datum, int64_t soll, int64_t haben, double betrag, const std::string& key = "",
                    int64_t bankkonto = 0) {
    return l.db.transaction([&](db::Tx& tx) {
      CreateInput c;
      c.BookingDate = datum;
      c.Description = "x";
      c.DebitAccountID = soll;
      c.CreditAccountID = haben;
      c.Amount = betrag;
      c.BankImportMatchKey = key;
      c.BankAccountID = bankkonto;
      return buch.CreateTx(tx, c);
    });
  };
  int64_t erloes = l.konto("8400"), aufwand = l.konto("4930"), kasse = l.konto("1000");
  buchen("2026-01-09", bank, erloes, 50);   // before the opening date
  buchen("2026-01-10", bank, erloes, 30);   // on it
  buchen("2026-01-11", aufwand, bank, 12);  // money out
  // Assigned to the bank but not on its ledger account: once explained by a
  // sibling with the same statement key, once not.
  buchen("2026-01-12", kasse, erloes, 7, "k1", id);
  buchen("2026-01-12", bank, kasse, 7, "k1");
  int64_t waise = buchen("2026-01-13", kasse, erloes, 5, "", id);
  auto a = r.Get(id);
  // The 50 from the day before the opening date is left out, as the opening balance of 100 already
  // covers it; the 30 on that very day counts. The result is 125, with the debits 30 + 7 and the
  // one credit of 12 as the three bookings.
  EXPECT_DOUBLE_EQ(a.Balance, 100 + 30 - 12 + 7);
  EXPECT_EQ(a.BookingCount, 3);
  EXPECT_DOUBLE_EQ(a.SumDebit, 37);
  EXPECT_DOUBLE_EQ(a.SumCredit, 12);
  EXPECT_EQ(a.BeforeOpeningCount, 1);
  // The 7 booked to cash has a sibling on the bank's ledger account with the key "k1", so only the
  // 5 without a key remains as an orphan.
  EXPECT_EQ(a.OrphanCount, 1);
  EXPECT_DOUBLE_EQ(a.OrphanSum, 5);
  auto o = r.BuchungenOhneSachkonto(id, 10);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0].ID, waise);
  EXPECT_EQ(o[0].Soll, "1000 Kasse");
  ASSERT_EQ(r.List().size(), 1u);
}

// The bookings without ledger account come from the kept totals of each
// account's postings per account pair: after every step of a seeded random
// run of postings to and off the bank (assigned to it when booked or linked
// later, some explained by a sibling), cancellations, and the account's
// ledger account changed, they are what the postings themselves give (read
// as the list read them before it kept totals), and -check finds the totals
// right; totals set wrong are found and set anew.
void summenFolgenDenBuchungen(bool maria) {
  Ledger l(maria);
  BankAccountRepository r(l.db);
  const int64_t id = r.Create(eingabe("Giro"));
  const int64_t zweit = r.Create(eingabe("Tagesgeld"));
  const int64_t bank = *r.Get(id).ChartAccountID;
  // The order matters: index 0 is the ledger account of Giro and index 3 is 1600, and the step
  // that changes the link below picks between these two by index.
  const std::vector<int64_t> konten = {bank, l.konto("8400"), l.konto("4930"), l.konto("1600"), l.konto("1360")};
  BookingRepository buch(l.db);
  // The list's old reading: every posting of the account read against its
  // ledger account and its siblings.
  const auto soll = [&](int64_t konto) {
    const auto z = l.db.queryRow(
        "SELECT COUNT(*), COALESCE(SUM(o.`amount`), 0) FROM `bookings` o JOIN `bank_accounts` ba ON ba.`id` = ? WHERE "
        "o.`bank_account_id` = ba.`id` AND COALESCE(o.`is_cancelled`, 0) = 0 AND COALESCE(o.`is_storno`, 0) = 0 AND "
        "COALESCE(o.`cancel_booking_id`, 0) = 0 AND (ba.`chart_account_id` IS NULL OR (o.`debit_account_id` <> "
        "ba.`chart_account_id` AND o.`credit_account_id` <> ba.`chart_account_id` AND NOT EXISTS (SELECT 1 FROM "
        "`bookings` x WHERE x.`id` <> o.`id` AND (x.`debit_account_id` = ba.`chart_account_id` OR x.`credit_account_id` "
        "= ba.`chart_account_id`) AND COALESCE(x.`is_cancelled`, 0) = 0 AND COALESCE(x.`is_storno`, 0) = 0 AND "
        "COALESCE(x.`cancel_booking_id`, 0) = 0 AND ((COALESCE(o.`bank_import_match_key`, '') <> '' AND "
        "x.`bank_import_match_key` = o.`bank_import_match_key`) OR x.`id` = o.`parent_booking_id` OR "
        "x.`parent_booking_id` = o.`id`)) AND NOT EXISTS (SELECT 1 FROM `booking_transfers` t WHERE t.`booking_id` = "
        "o.`id` AND t.`status` <> 'cancelled')))",
        {konto});
    // The sum is compared in whole cents, so that tiny differences from adding floating-point
    // amounts in another order do not count as a deviation.
    return std::pair<int64_t, int64_t>{z.get<int64_t>(0), std::llround(z.get<double>(1) * 100)};
  };
  // Each run draws a new seed. The trace prints it with any failure, and putting that number here
  // in place of the random device repeats the run.
  const unsigned seed = std::random_device{}();
  std::mt19937 zufall(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<int64_t> gebucht;
  for (int schritt = 0; schritt < 60; ++schritt) {
    // Of ten rolls, 0 to 5 book, 6 and 7 reassign, 8 cancels and 9 changes the ledger account.
    // While nothing is booked yet every roll books, since the other branches draw from `gebucht`
    // and a modulo by its size of 0 would be undefined.
    const int art = int(zufall() % 10);
    if (art < 6 || gebucht.empty()) {
      const int64_t s = konten[zufall() % konten.size()];
      int64_t h = konten[zufall() % konten.size()];
      // Debit and credit must differ, so a double draw moves on to the next account and wraps at
      // the end: index 4 becomes (4 + 1) % 5 = 0.
      if (h == s) h = konten[(std::find(konten.begin(), konten.end(), s) - konten.begin() + 1) % konten.size()];
      CreateInput c;
      // The day runs from 10 to 27, so it has two digits and exists in February.
      c.BookingDate = "2026-02-" + std::to_string(10 + schritt % 18);
      c.Description = "Schritt " + std::to_string(schritt);
      c.DebitAccountID = s;
      c.CreditAccountID = h;
      c.Amount = double(1 + zufall() % 50000) / 100.0;
      // About a third of the bookings get one of just four keys, k0 to k3, so that siblings with
      // the same key turn up often within 60 steps.
      c.BankImportMatchKey = zufall() % 3 == 0 ? "k" + std::to_string(zufall() % 4) : "";
      // On average a third of the bookings stay unassigned, a sixth go to the second account and
      // half to the first.
      c.BankAccountID = zufall() % 3 == 0 ? 0 : (zufall() % 4 == 0 ? zweit : id);
      gebucht.push_back(l.db.transaction([&](db::Tx& tx) { return buch.CreateTx(tx, c); }));
    } else if (art < 8) {
      // Linked to an account afterwards, as a statement line links a payment.
      l.db.exec("UPDATE `bookings` SET `bank_account_id` = ? WHERE `id` = ?",
                {zufall() % 2 ? id : zweit, gebucht[zufall() % gebucht.size()]});
    } else if (art == 8) {
      // The same booking can be drawn more than once, so a refusal is an expected outcome here, as
      // long as its message is about the cancellation.
      const int64_t b = gebucht[zufall() % gebucht.size()];
      try {
        buch.Cancel(b, "Fehler", 0);
      } catch (const std::exception& e) {
        // A booking cancelled before is refused a second time.
        EXPECT_NE(std::string(e.what()).find("Storno"), std::string::npos) << e.what();
      }
    } else {
      // About every third change sets the link to NULL. Then each live posting assigned to the
      // account counts as one without ledger account, whatever accounts it uses.
      l.db.exec("UPDATE `bank_accounts` SET `chart_account_id` = ? WHERE `id` = ?",
                {zufall() % 3 == 0 ? db::Value() : db::Value(konten[zufall() % 2 == 0 ? 0 : 3]), id});
    }
    // Comparing after each step, for both accounts, ties a deviation to the step that caused it.
    // The deviation check below uses ASSERT and ends the run, as later steps would only repeat the
    // failure.
    for (const auto& a : r.List()) {
      const auto [anzahl, cent] = soll(a.ID);
      EXPECT_EQ(a.OrphanCount, anzahl) << schritt << " " << a.Name;
      EXPECT_EQ(std::llround(a.OrphanSum * 100), cent) << schritt << " " << a.Name;
    }
    ASSERT_EQ(BankkontosummenAbweichungen(l.db), 0) << schritt;
  }
  // Writes to the totals directly and leaves the postings untouched, so no posting trigger
  // corrects the figures and the check has something to find.
  l.db.exec("UPDATE `bank_account_totals` SET `postings` = `postings` + 1");
  EXPECT_GT(BankkontosummenAbweichungen(l.db), 0);
  BankkontosummenNeuAufbauen(l.db);
  EXPECT_EQ(BankkontosummenAbweichungen(l.db), 0);
  for (const auto& a : r.List()) EXPECT_EQ(a.OrphanCount, soll(a.ID).first) << a.Name;
}

TEST(Bankkonten, SummenFolgenDenBuchungenSQLite) { summenFolgenDenBuchungen(false); }

TEST(Bankkonten, SummenFolgenDenBuchungenMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  summenFolgenDenBuchungen(true);
}

TEST(Bankkonten, ZweiAnlagenZiehenVerschiedeneNummernMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  BankAccountRepository r(l.db);
  std::vector<std::thread> t;
  std::atomic<int> fehler{0};
  for (int i = 0; i < 6; ++i)
    t.emplace_back([&, i] {
      // An exception leaving a thread's function would end the whole test process, so it is caught
      // here and recorded as a failure instead. The counter is atomic because all six threads may
      // raise it.
      try {
        r.Create(eingabe("Konto " + std::to_string(i)));
      } catch (const std::exception& e) {
        ++fehler;
        ADD_FAILURE() << e.what();
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(fehler, 0);
  std::set<int64_t> konten;
  // The set drops duplicates, so its size shows whether two accounts ended up on the same ledger
  // account.
  for (const auto& a : r.List()) konten.insert(a.ChartAccountID.value_or(0));
  EXPECT_EQ(konten.size(), 6u);
}

TEST(Bankkonten, Kundenname) {
  // A blank first value counts as missing, and the other two are trimmed and joined with one
  // blank. With none of the three, the name is built from the id.
  EXPECT_EQ(customerDisplayName(std::string(" "), std::string(" Eva "), std::string(" Roth "), 7), "Eva Roth");
  EXPECT_EQ(customerDisplayName(std::nullopt, std::nullopt, std::nullopt, 7), "Kunde #7");
}

}  // namespace
}  // namespace kh::finance

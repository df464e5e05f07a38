// The ledger as a whole: a fixture year that must balance, many threads at
// once, and a process killed in the middle of an operation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "finance/buchungssummen.h"
#include "finance/ledger.h"
#include "finance/ledger_intern.h"
#include "finance/ledger_testbasis.h"
#include "korrektur/korrektur.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::errorOf;
using kh::finance::testbasis::Ledger;

namespace {

// Posts one gross amount between two accounts given by number and returns the id from Create. A
// rate of 0 leaves VAT off. With a rate of 19, an amount of 119 from 1200 to 8400 is split into
// 100 on 8400 and 19 on 1776.
int64_t buche(BookingRepository& repo, const Ledger& l, const std::string& soll, const std::string& haben, double betrag,
              const std::string& datum, double rate = 0) {
  CreateInput in;
  in.BookingDate = datum;
  in.Description = "Vorgang " + soll + "/" + haben;
  in.DebitAccountID = l.konto(soll);
  in.CreditAccountID = l.konto(haben);
  in.Amount = betrag;
  if (rate > 0) {
    in.EnableVat = true;
    in.VatRate = rate;
  }
  return repo.Create(in);
}

// Builds the year whose closing figures checkFixtureYear holds as fixed numbers, so a posting
// changed here must be carried into the expected balances there. Cash, for example, ends at 500 +
// 10.70 - 50 + 3.80 = 464.50, because the payment of 200 moves from cash to bank and the one of
// 3.80 from bank to cash.
void fixtureYear(Ledger& l) {
  BookingRepository repo(l.db);
  buche(repo, l, "1000", "1890", 500, "2026-01-02");
  buche(repo, l, "1200", "0800", 10000, "2026-01-02");
  buche(repo, l, "1200", "8400", 119, "2026-02-01", 19);
  buche(repo, l, "1000", "8300", 10.70, "2026-02-02", 7);
  int64_t einkauf = buche(repo, l, "4980", "1200", 119, "2026-02-03", 19);
  ExactBookingInput ex;
  ex.BookingDate = "2026-03-01";
  ex.Description = "genau";
  ex.DebitAccountID = l.konto("1400");
  ex.CreditAccountID = l.konto("8400");
  ex.Amount = ex.GrossAmount = ex.NetAmount = 200;
  int64_t kd = l.konto("1400"), ust = l.konto("1776");
  {
    // Both rows go into one transaction, the receivable of 200 and its separate VAT row of 3.80.
    // Together they put 203.80 on 1400, which the two payments further down bring back to 0.
    auto tx = l.db.begin();
    repo.CreateExactBookingTx(tx, ex);
    ExactBookingInput v;
    v.BookingDate = v.ValueDate = "2026-03-01";
    v.Description = "nur USt";
    v.DebitAccountID = kd;
    v.CreditAccountID = ust;
    v.Amount = v.GrossAmount = v.VatAmount = 3.80;
    v.VatRate = 19;
    v.IsVatBooking = true;
    v.SourceType = "invoice_write_off_vat";
    repo.CreateExactBookingTx(tx, v);
    tx.commit();
  }
  buche(repo, l, "4980", "1000", 50, "2026-03-05");
  // The cancelled 30 must leave no trace in the balances: 4980 ends at 50 + 40 = 90.
  repo.Cancel(buche(repo, l, "4980", "1200", 30, "2026-04-01"), "doppelt", 0);
  // A reversal that lands in the next year.
  int64_t spaet = buche(repo, l, "4980", "1200", 40, "2026-06-01");
  {
    Booking b = repo.Get(spaet);
    int64_t y2027 = l.year("2027");
    auto tx = l.db.begin();
    // Dated 2027-01-10, the reversal lies outside the balances up to 2026-12-31. The 40 therefore
    // still counts there in 4980 and 1200, while the key figures drop it because the original is
    // now linked to a reversal.
    repo.insertStornoTx(tx, "ST-2027-1", y2027, "2027-01-10", "im Folgejahr", b, std::nullopt, 0, std::nullopt);
    tx.commit();
  }
  BuchungsKorrektur k;
  // Moves the net 100 of the purchase from 4980 to 4930. The input VAT of 19 stays on 1576, which
  // is why the check expects 100 and 19 on those two accounts.
  k.BuchungID = einkauf;
  k.SollKontoID = l.konto("4930");
  k.Grund = "Bürobedarf statt Betriebsbedarf";
  repo.BuchungKorrigieren(k);
  int64_t zahlung = buche(repo, l, "1000", "1400", 200, "2026-05-03");
  int64_t zahlung2 = buche(repo, l, "1200", "1400", 3.80, "2026-05-04");
  ZahlungsUmbuchung u;
  u.Datum = "2026-05-20";
  u.GeldkontoID = l.konto("1200");
  u.GeldImSoll = true;
  // An empty text means that nothing speaks against the change. The new date lies in the same
  // month as the payment, so the payment is changed in place and one correction of booking_date is
  // logged.
  EXPECT_EQ(PruefeZahlungsUmbuchung(l.db, zahlung, u.Datum), "");
  EXPECT_TRUE(GleicherMonat("2026-05-03", u.Datum));
  {
    auto tx = l.db.begin();
    repo.ZahlungsbuchungAendernTx(tx, zahlung, u);
    tx.commit();
  }
  // The new date lies in another month than the payment of 2026-05-04, so this one takes the
  // rebooking call instead of the change in place. The blanks and the time of day are deliberate
  // input: the call has to cope with more than a bare YYYY-MM-DD.
  u.Datum = " 2026-06-10T10:00 ";
  u.GeldkontoID = l.konto("1000");
  {
    auto tx = l.db.begin();
    repo.ZahlungsbuchungUmbuchenTx(tx, zahlung2, u);
    tx.commit();
  }
  // Switched off only after it was posted to. The trial balance must still list 1890 with its 500,
  // or debit and credit would differ by that amount.
  l.db.exec("UPDATE `chart_of_accounts` SET `is_active` = 0 WHERE `account_number` = '1890'");
}

// Checks the same postings along independent ways: balances per account, the annual report, the
// key figures, the cash book, the correction log and the kept totals. An error in one way of
// counting then shows up against the others.
void checkFixtureYear(Ledger& l) {
  BookingRepository repo(l.db);
  auto bal = repo.Balances("2026-12-31", true);
  double soll = 0, haben = 0;
  std::map<std::string, double> saldo;
  for (const auto& b : bal) {
    soll += b.Debit;
    haben += b.Credit;
    saldo[b.AccountNumber] = money::RoundN(b.Balance, 2);
  }
  EXPECT_NEAR(soll, haben, 0.0001);
  std::map<std::string, double> want = {{"1000", 464.50}, {"1200", 10160.00}, {"1400", 0},     {"8400", 300},
                                        {"8300", 10},     {"1776", 22.80},    {"1771", 0.70},  {"4930", 100},
                                        {"1576", 19},     {"4980", 90},       {"1890", 500},   {"0800", 10000}};
  for (const auto& [nr, v] : want) EXPECT_DOUBLE_EQ(saldo[nr], v) << nr;
  auto rep = repo.AnnualReportFor("2026-01-01", "2026-12-31");
  // Assets are 464.50 + 10160 + 19 = 10643.50 and liabilities with equity 500 + 10000 + 22.80 +
  // 0.70 = 10523.50. The gap of 120 is the result, 310 - 190, so the balance difference must be 0.
  EXPECT_DOUBLE_EQ(rep.AssetsTotal, 10643.50);
  EXPECT_DOUBLE_EQ(rep.LiabilitiesTotal, 10523.50);
  EXPECT_DOUBLE_EQ(rep.RevenueTotal, 310);
  EXPECT_DOUBLE_EQ(rep.ExpenseTotal, 190);
  EXPECT_DOUBLE_EQ(rep.BalanceDifference, 0);
  auto [rev, exp] = repo.YearRevenueExpense("2026-01-01", "soll");
  EXPECT_NEAR(rev, 310, 0.001);
  EXPECT_NEAR(exp, 150, 0.001);  // reversed bookings (30, 40) drop out of the key figures
  CashbookRepository cb(l.db);
  auto entries = cb.Entries(l.konto("1000"));
  ASSERT_FALSE(entries.empty());
  // Entries come newest first, so the front one carries the closing balance of the till.
  EXPECT_DOUBLE_EQ(entries.front().RunningBalance, 464.50);
  // The alignments are in the log; the chain holds.
  EXPECT_TRUE(korrektur::KettePruefen(l.db).OK);
  // The kept totals followed every posting, reversal and rebooking.
  EXPECT_EQ(BuchungssummenAbweichungen(l.db), 0);
  EXPECT_EQ(l.db.queryRow("SELECT COUNT(*) FROM `booking_corrections` WHERE `field` = 'booking_date'").get<int64_t>(0), 1);
  // The pattern '%-K' ends at the K and so does not count the row numbered -KS. Each suffix is
  // expected once in the whole fixture.
  EXPECT_EQ(l.count("`booking_number` LIKE '%-KS'"), 1);
  EXPECT_EQ(l.count("`booking_number` LIKE '%-K'"), 1);
  // Every row moves a positive amount between two accounts.
  EXPECT_EQ(l.count("`amount` <= 0 OR `debit_account_id` = `credit_account_id`"), 0);
}

}  // namespace

TEST(LedgerYearEnd, TrialBalanceSQLite) {
  Ledger l;
  fixtureYear(l);
  checkFixtureYear(l);
  ListFilter f;
  // A filter left at its defaults must hide nothing: cancelled rows, reversals and VAT rows are
  // all part of the journal's total.
  EXPECT_EQ(BookingRepository(l.db).List(f).Total, l.count());
}

// The same postings and the same expected figures on the second database, since the reports' SQL
// has to give equal results on both.
TEST(LedgerYearEnd, TrialBalanceMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  fixtureYear(l);
  checkFixtureYear(l);
}

// Spreads 61 bookings over business a (21), business b (20) and no business (20). With 30 rows to
// a page that makes three pages with a single row on the last, and the requested page 7 is pulled
// back to 3.
TEST(LedgerJournal, BusinessScopeAndPaging) {
  Ledger l;
  BookingRepository repo(l.db);
  int64_t a = l.betrieb("a"), b = l.betrieb("b");
  for (int i = 0; i < 61; ++i) {
    CreateInput in;
    in.BookingDate = "2026-07-01";
    in.Description = i == 5 ? "Miete Juli" : "Posten";
    in.DebitAccountID = l.konto("1200");
    in.CreditAccountID = l.konto("8400");
    in.Amount = i == 5 ? 1234.5 : 1;
    in.BetriebID = i % 3 == 0 ? a : (i % 3 == 1 ? b : 0);
    repo.Create(in);
  }
  ListFilter f;
  f.Page = 7;
  auto r = repo.List(f);
  EXPECT_EQ(r.TotalPages, 3);
  EXPECT_EQ(r.Page, 3);
  EXPECT_EQ(r.Bookings.size(), 1u);
  f.Restricted = true;
  f.AllowedBetriebe = {a};
  f.Page = 1;
  EXPECT_EQ(repo.List(f).Total, 41);  // business a and no business
  // Restricted with an empty list is not the same as unrestricted: only the 20 bookings of no
  // business remain.
  f.AllowedBetriebe = {};
  EXPECT_EQ(repo.List(f).Total, 20);
  ListFilter s;
  // The currency sign and the grouping point are removed and the search also compares amounts, so
  // it finds 1234.5. In contrast, "12,345" has three decimals, is no amount and is looked for as
  // text alone.
  s.Search = "1.234,50 €";
  auto hit = repo.List(s);
  ASSERT_EQ(hit.Total, 1);
  EXPECT_EQ(hit.Bookings[0].Description, "Miete Juli");
  s.Search = "12,345";
  EXPECT_EQ(repo.List(s).Total, 0);
}

namespace {

// A text search through the index of the bookings, which follows a changed
// text; a search too short for it, and one for an amount, still answer.
void journalSuche(Ledger& l) {
  BookingRepository repo(l.db);
  for (const char* text : {"Miete Juli 2026", "Posten", "Posten"}) {
    CreateInput in;
    in.BookingDate = "2026-07-01";
    in.Description = text;
    in.DebitAccountID = l.konto("1200");
    in.CreditAccountID = l.konto("8400");
    in.Amount = 47.11;
    repo.Create(in);
  }
  ListFilter s;
  s.Search = "Miete Juli";
  EXPECT_EQ(repo.List(s).Total, 1);
  // changed by hand, past the guards of booked fields: the index follows any change of the text
  testutil::ohneKorrekturschutz(l.db, [&] {
    l.db.exec("UPDATE `bookings` SET `description` = 'Pacht Juli 2026' WHERE `description` = 'Miete Juli 2026'");
  });
  EXPECT_EQ(repo.List(s).Total, 0);
  s.Search = "Pacht";
  EXPECT_EQ(repo.List(s).Total, 1);
  s.Search = "Po";
  EXPECT_EQ(repo.List(s).Total, 2);
  // All three bookings have this amount and none has it in its text, so the hits come from the
  // amount comparison alone.
  s.Search = "47,11";
  EXPECT_EQ(repo.List(s).Total, 3);
}

}  // namespace

TEST(LedgerJournal, SearchThroughTheIndexSQLite) {
  Ledger l;
  journalSuche(l);
}

TEST(LedgerJournal, SearchThroughTheIndexMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  journalSuche(l);
}

namespace {

// 8 threads at once on one database.
void concurrency(Ledger& l) {
  BookingRepository repo(l.db);
  // Looked up once before any thread starts, so that the threads share only numbers that no longer
  // change.
  int64_t bank = l.konto("1200"), erl = l.konto("8400"), kasse = l.konto("1000"), aufw = l.konto("4980");
  // Split postings in the caller's transaction: all stored, numbers gapless.
  std::vector<std::thread> ts;
  // An exception that leaves a thread function ends the whole process. The posting threads
  // therefore catch it, count it and report it as a failure of the test.
  std::atomic<int> fehler{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        CreateInput in;
        in.BookingDate = "2026-08-01";
        in.Description = "parallel";
        in.DebitAccountID = bank;
        in.CreditAccountID = erl;
        in.Amount = 11.9;
        in.EnableVat = true;
        in.VatRate = 19;
        try {
          auto tx = l.db.begin();
          repo.CreateTx(tx, in);
          tx.commit();
        } catch (const std::exception& e) {
          ++fehler;
          ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto& t : ts) t.join();
  ts.clear();
  EXPECT_EQ(fehler.load(), 0);
  // 8 threads times 200 postings, each stored as a net row and a VAT row, give 3200 rows. As many
  // distinct numbers from 1 to 3200 leave no room for a gap or a repeat.
  EXPECT_EQ(l.count(), 3200);
  auto nums = l.db.queryRow("SELECT COUNT(DISTINCT `booking_number`), MIN(`booking_number`), MAX(`booking_number`) FROM `bookings`");
  EXPECT_EQ(nums.get<int64_t>(0), 3200);
  EXPECT_EQ(nums.get<std::string>(1), "BU-2026-0000001");
  EXPECT_EQ(nums.get<std::string>(2), "BU-2026-0003200");

  // 8 withdrawals of 10.00 from 50.00 cash: five succeed.
  buche(repo, l, "1000", "8400", 50, "2026-08-02");
  // Only the refusal for lack of cash is caught. Checking the balance and posting must be one
  // step: were two threads to see the same last 10.00, more than five would succeed and the till
  // would fall below zero.
  std::atomic<int> ok{0}, kasseLeer{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      CreateInput in;
      in.BookingDate = "2026-08-03";
      in.Description = "Entnahme";
      in.DebitAccountID = aufw;
      in.CreditAccountID = kasse;
      in.Amount = 10;
      try {
        repo.Create(in);
        ++ok;
      } catch (const KassenbestandsFehler&) {
        ++kasseLeer;
      }
    });
  for (auto& t : ts) t.join();
  ts.clear();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(kasseLeer.load(), 3);

  // 8 reversals of one booking: one storno.
  int64_t ziel = buche(repo, l, "1200", "8400", 119, "2026-08-04", 19);
  // The losing threads must get the message about the existing reversal, not some lock or database
  // error.
  std::atomic<int> storniert{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      try {
        repo.Cancel(ziel, "parallel", 0);
        ++storniert;
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Zu dieser Buchung existiert bereits eine Stornobuchung.");
      }
    });
  for (auto& t : ts) t.join();
  ts.clear();
  EXPECT_EQ(storniert.load(), 1);
  EXPECT_EQ(l.count("`is_storno` = 1"), 2);  // main and VAT child

  // 8 corrections at once: the chain stays intact.
  std::vector<int64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(buche(repo, l, "4980", "1200", 5, "2026-08-05"));
  // The index is captured by value because the loop variable moves on while the thread runs. Each
  // thread corrects its own booking, so they compete only for the end of the correction chain.
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      BuchungsKorrektur k;
      k.BuchungID = ids[t];
      k.Text = "korrigiert " + std::to_string(t);
      k.SollKontoID = l.konto("4930");
      k.Grund = "parallel korrigiert";
      repo.BuchungKorrigieren(k);
    });
  for (auto& t : ts) t.join();
  ts.clear();
  auto kette = korrektur::KettePruefen(l.db);
  EXPECT_TRUE(kette.OK) << kette.Meldung;
  // Each correction changes the text and the debit account, which makes two log entries: 8 times 2
  // is 16.
  EXPECT_EQ(kette.Anzahl, 16);

  // A close during postings: nothing dated in that year commits after it.
  std::atomic<bool> stop{false};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      while (!stop) {
        CreateInput in;
        in.BookingDate = "2027-02-01";
        in.Description = "vor dem Abschluss";
        in.DebitAccountID = bank;
        in.CreditAccountID = erl;
        in.Amount = 1;
        try {
          auto tx = l.db.begin();
          repo.CreateTx(tx, in);
          tx.commit();
        } catch (const std::exception&) {
          // a booking refused by the closing writes nothing; the check below counts what was written
        }
      }
    });
  // Gives the threads time to commit some postings before the close. The check for more than 0
  // below makes sure that the close really met postings and the comparison is not one of 0 with 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int64_t y2027 = l.year("2027");
  repo.CloseFiscalYear(y2027, 1);
  int64_t beimAbschluss = l.count("`fiscal_year_id` = " + std::to_string(y2027));
  // The threads keep trying after the close. Had one of them checked the year before the close and
  // committed after it, the second count would be higher than the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  for (auto& t : ts) t.join();
  EXPECT_GT(beimAbschluss, 0);
  EXPECT_EQ(l.count("`fiscal_year_id` = " + std::to_string(y2027)), beimAbschluss);
}

}  // namespace

TEST(LedgerConcurrency, SQLite) {
  Ledger l;
  concurrency(l);
}

TEST(LedgerConcurrency, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  Ledger l(true);
  concurrency(l);
}

namespace {

int crashPipe = -1;
// Installed as the hook between the steps of a ledger operation. The count stands for operations
// only while each passes the hook once; a second pass per operation would stop the child earlier
// and upset the expected threes. The parent never installs it, so each child starts counting at 0.
void meldenUndWarten() {
  static int calls = 0;
  if (++calls < 4) return;  // three whole operations first
  char c = 'x';
  (void)!write(crashPipe, &c, 1);
  // Waits with the transaction still open until the parent's SIGKILL arrives, which leaves no
  // chance for a rollback or a destructor.
  pause();
}

// Runs op in a child that is killed at its fourth pause point; the parent
// then checks that every operation is whole or absent.
void killedChild(const std::string& path, const std::function<void(BookingRepository&)>& op) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Each process keeps only its own end of the pipe. The child also opens its own database
    // connection, because an SQLite connection must not be carried across a fork.
    close(fds[0]);
    crashPipe = fds[1];
    db::DB db = db::OpenSQLiteScratch(path);
    BookingRepository repo(db);
    ledgerdetail::zwischenschritt = meldenUndWarten;
    try {
      op(repo);
    } catch (...) {
      // the child ends below either way
    }
    // Leaves without running the exit handlers inherited from the test process. It also closes the
    // pipe, so that the parent reads 0 bytes and fails instead of waiting.
    _exit(3);  // never reached when the fourth operation stops
  }
  // Without this the parent would itself hold a write end, and the read below would block for ever
  // if the child ended without reporting.
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1) << "the child reached its pause point";
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  // Confirms that the child was ended by the signal and had not already left by itself.
  EXPECT_TRUE(WIFSIGNALED(st));
  close(fds[0]);
}

}  // namespace

TEST(LedgerCrash, KilledBetweenTwoInserts) {
  Ledger l;
  BookingRepository repo(l.db);
  std::vector<int64_t> ziele, korr;
  for (int i = 0; i < 4; ++i) ziele.push_back(buche(repo, l, "1200", "8400", 119, "2026-09-01", 19));
  for (int i = 0; i < 4; ++i) korr.push_back(buche(repo, l, "4980", "1200", 7, "2026-09-02"));
  int64_t bank = l.konto("1200"), erl = l.konto("8400"), office = l.konto("4930");
  std::string path = l.path();
  // Closed before the forks, so that no child inherits an open SQLite connection. The ids and the
  // path are read before this point for the same reason.
  l.db.close();

  killedChild(path, [&](BookingRepository& r) {
    for (int i = 0; i < 4; ++i) {
      CreateInput in;
      in.BookingDate = "2026-09-03";
      in.Description = "Kind";
      in.DebitAccountID = bank;
      in.CreditAccountID = erl;
      in.Amount = 23.8;
      in.EnableVat = true;
      in.VatRate = 19;
      r.Create(in);
    }
  });
  killedChild(path, [&](BookingRepository& r) {
    for (int64_t id : ziele) r.Cancel(id, "abgebrochen", 0);
  });
  killedChild(path, [&](BookingRepository& r) {
    for (int64_t id : korr) {
      BuchungsKorrektur k;
      k.BuchungID = id;
      k.SollKontoID = office;
      k.Text = "neu";
      k.Grund = "Kontowechsel";
      r.BuchungKorrigieren(k);
    }
  });

  // Opening the file again is part of the test: SQLite then discards what the killed processes had
  // not committed.
  db::DB db = db::OpenSQLiteScratch(path);
  auto n = [&](const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); };
  // Three of the four operations are whole and the fourth has left nothing. Main rows and VAT rows
  // are counted apart, so half a booking would show as 4 against 3.
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` WHERE `description` = 'Kind' AND `parent_booking_id` IS NULL"), 3);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` WHERE `description` = 'Kind (Umsatzsteuer)'"), 3);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1 AND `parent_booking_id` IS NULL"), 3);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` WHERE `is_storno` = 1 AND `parent_booking_id` IS NOT NULL"), 3);
  // Original and reversal must point at each other. The 6 linked originals below are three main
  // rows and their three VAT rows.
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` o JOIN `bookings` s ON s.`id` = o.`cancel_booking_id` WHERE "
              "s.`cancel_booking_id` <> o.`id`"),
            0);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` WHERE `cancel_booking_id` IS NOT NULL AND `is_storno` = 0"), 6);
  EXPECT_EQ(n("SELECT COUNT(*) FROM `bookings` WHERE `description` = 'neu'"), 3);
  // A correction here writes several log rows under one `vorgang`, hence the count of distinct
  // values.
  EXPECT_EQ(n("SELECT COUNT(DISTINCT `vorgang`) FROM `booking_corrections`"), 3);
  EXPECT_TRUE(korrektur::KettePruefen(db).OK);
}

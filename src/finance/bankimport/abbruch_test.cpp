// A process killed in the middle of an import or a bulk booking leaves the
// books whole: a run with all its lines or none, each line booked with its
// booking or open; the next import of the file clears what the killed one
// left and stores the same lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "finance/bankimport/bankimport.h"
#include "finance/bankimport/buchung.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "testutil/datenbank.h"

namespace kh::finance {
namespace {

using testbasis::Ledger;

// Runs the work in a child process on its own connection (made by
// `oeffnen` in the child) and kills it with SIGKILL once `warten` returns
// (called when the work starts).
void abgebrochen(const std::function<db::DB()>& oeffnen, const std::function<void()>& warten,
                 const std::function<void(db::DB&)>& arbeit) {
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    close(fd[0]);
    int rc = 0;
    try {
      db::DB eigen = oeffnen();
      if (write(fd[1], "x", 1) != 1) _exit(3);
      arbeit(eigen);
    } catch (const std::exception&) {
      rc = 1;
    }
    _exit(rc);
  }
  close(fd[1]);
  char c;
  ASSERT_EQ(read(fd[0], &c, 1), 1);
  close(fd[0]);
  warten();
  kill(p, SIGKILL);
  int st = 0;
  waitpid(p, &st, 0);
}

void abgebrochen(const std::string& pfad, std::chrono::milliseconds pause, const std::function<void(db::DB&)>& arbeit) {
  abgebrochen([&] { return db::openSQLite(pfad); }, [&] { std::this_thread::sleep_for(pause); }, arbeit);
}

std::vector<BankImportTx> grosserAuszug() {
  std::vector<BankImportTx> auszug;
  for (int i = 0; i < 100000; ++i) {
    BankImportTx t;
    t.Date = "2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    t.Amount = -(i % 5000 + 1) / 100.0;
    t.Reference = "Position " + std::to_string(i);
    t.CreditorName = "Lieferant";
    auszug.push_back(std::move(t));
  }
  return auszug;
}

// The moments of the kills: seeded, spread over a whole import;
// KH_ABBRUCH_MOMENTE=50 for the long run.
std::vector<int> momente(int standard) {
  const char* n = std::getenv("KH_ABBRUCH_MOMENTE");
  int anzahl = n && std::atoi(n) > 0 ? std::atoi(n) : standard;
  std::mt19937 zufall(71);
  std::uniform_int_distribution<int> ms(30, 4000);
  std::vector<int> m;
  for (int i = 0; i < anzahl; ++i) m.push_back(ms(zufall));
  return m;
}

// After a kill the run is complete or absent for every page (which reads
// published runs only); the same upload again leaves the statement's lines
// once each and no hidden run nor waiting line behind.
void nachDemAbbruch(db::DB& db, int64_t konto, const std::vector<BankImportTx>& auszug, int ms) {
  const std::string desKontos = "FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` "
                                "WHERE i.`lauf_id` IS NULL AND i.`bank_account_id` = " + std::to_string(konto);
  const std::string laeufeSql =
      "SELECT COUNT(*) FROM `bank_imports` WHERE `lauf_id` IS NULL AND `bank_account_id` = " + std::to_string(konto);
  int64_t laeufe = testutil::zahl(db, laeufeSql);
  int64_t zeilen = testutil::zahl(db, "SELECT COUNT(*) " + desKontos);
  EXPECT_TRUE((laeufe == 0 && zeilen == 0) || (laeufe == 1 && zeilen == int64_t(auszug.size())))
      << ms << " ms: " << laeufe << " / " << zeilen;
  // Before any new upload (at the start, when the page opens) the killed
  // run is marked broken off and its hidden lines are removed.
  const std::string desKontosLauf = " FROM `bank_import_laeufe` WHERE `bank_account_id` = " + std::to_string(konto);
  // (A run killed after publishing, before its row went, is done: it goes
  // without a word.)
  const bool unterwegs = testutil::zahl(db, "SELECT COUNT(*)" + desKontosLauf + " AND `status` <> 'done'") > 0;
  BankImportRepository repo(db);
  EXPECT_EQ(repo.AbgebrocheneLaeufeAufraeumen(), unterwegs ? 1 : 0) << ms << " ms";
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = "
                               "t.`import_id` WHERE i.`lauf_id` IS NOT NULL AND i.`bank_account_id` = " +
                                   std::to_string(konto)),
            0)
      << ms << " ms";
  const auto laufend = repo.RunningImports({konto});
  ASSERT_EQ(laufend.size(), unterwegs ? 1u : 0u) << ms << " ms";
  if (unterwegs) EXPECT_TRUE(laufend[0].Abgebrochen);
  EXPECT_EQ(repo.AbgebrocheneLaeufeAufraeumen(), 0);
  SaveResult r = BankImportRepository(db).SaveDetailed(konto, "camt053", "gross.xml", auszug, 0);
  EXPECT_EQ(r.Stored + r.OpenCopies, int(auszug.size())) << ms << " ms";
  EXPECT_EQ(testutil::zahl(db, laeufeSql), 1) << ms << " ms";
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(DISTINCT t.`reference`) " + desKontos), int64_t(auszug.size())) << ms << " ms";
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bank_import_laufzeilen`"), 0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bank_import_laeufe`"), 0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bank_imports` WHERE `lauf_id` IS NOT NULL"), 0) << ms << " ms";
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = "
                               "t.`import_id` WHERE i.`bank_account_id` = " + std::to_string(konto)),
            int64_t(auszug.size()))
      << ms << " ms";
}

TEST(Abbruch, ImportGanzOderGarNicht) {
  const std::vector<BankImportTx> auszug = grosserAuszug();
  for (int ms : momente(6)) {
    Ledger l;
    int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES ('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                              {l.konto("1200")})
                        .lastInsertId;
    abgebrochen(l.path(), std::chrono::milliseconds(ms), [&](db::DB& eigen) {
      BankImportRepository(eigen).SaveDetailed(konto, "camt053", "gross.xml", auszug, 0);
    });
    EXPECT_EQ(l.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
    nachDemAbbruch(l.db, konto, auszug, ms);
  }
}

// On MariaDB the client dies with its part's transaction open: the server
// rolls it back when the connection drops. Each kill has its own account;
// the lines of the hidden run show that the kill came in the middle. The
// first kill waits until such lines are there, so that one kill falls in the
// middle however slow the machine is (-1 below); the others come at the
// seeded moments.
TEST(Abbruch, ImportGanzOderGarNichtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  const std::vector<BankImportTx> auszug = grosserAuszug();
  Ledger l(true);
  auto oeffnen = [&] { return db::openMariaDB(srv.host, srv.port, l.mariaName, srv.user, srv.password, ""); };
  int64_t unterwegsMax = 0;
  std::vector<int> wann = momente(3);
  wann.insert(wann.begin(), -1);
  for (int ms : wann) {
    int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES (?, 'DE89370400440532013000', 'Ich', ?)",
                              {"Hausbank " + std::to_string(ms), l.konto("1200")})
                        .lastInsertId;
    auto zeilen = [&](const char* lauf) {
      return testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = "
                                  "t.`import_id` WHERE i.`lauf_id` IS " + std::string(lauf) +
                                      " AND i.`bank_account_id` = " + std::to_string(konto));
    };
    int64_t unterwegs = 0;
    abgebrochen(
        oeffnen,
        [&] {
          if (ms >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            unterwegs = zeilen("NOT NULL");
            return;
          }
          // until a part is stored, or the whole import published first
          const auto bis = std::chrono::steady_clock::now() + std::chrono::minutes(5);
          while ((unterwegs = zeilen("NOT NULL")) == 0 && zeilen("NULL") == 0 && std::chrono::steady_clock::now() < bis)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        [&](db::DB& eigen) { BankImportRepository(eigen).SaveDetailed(konto, "camt053", "gross.xml", auszug, 0); });
    unterwegsMax = std::max(unterwegsMax, unterwegs);
    nachDemAbbruch(l.db, konto, auszug, ms);
  }
  EXPECT_GT(unterwegsMax, 0);
  EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_transactions` t LEFT JOIN `bank_imports` i ON "
                                 "i.`id` = t.`import_id` WHERE i.`id` IS NULL"),
            0);
}

TEST(Abbruch, SammelbuchungGanzOderGarNicht) {
  for (int ms : {20, 200, 1200}) {
    Ledger l;
    int64_t bank = l.konto("1200");
    int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES ('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                              {bank})
                        .lastInsertId;
    std::vector<BankImportTx> auszug;
    for (int i = 0; i < 400; ++i) {
      BankImportTx t;
      t.Date = "2026-01-15";
      t.Amount = -(i + 1);
      t.Reference = "Abschlag " + std::to_string(i);
      auszug.push_back(std::move(t));
    }
    BankImportRepository(l.db).SaveDetailed(konto, "camt053", "a.xml", auszug, 0);
    std::vector<int64_t> ids;
    for (const auto& r : l.db.query("SELECT `id` FROM `bank_import_transactions` ORDER BY `id`"))
      ids.push_back(r.get<int64_t>(0));
    BulkBookInput in;
    in.DebitAccountID = l.konto("4930");
    in.CreditAccountID = l.konto("8400");
    abgebrochen(l.path(), std::chrono::milliseconds(ms), [&](db::DB& eigen) {
      BulkBook(BankImportRepository(eigen), ids, BookingRepository(eigen), in);
    });
    int64_t gebucht = testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_transactions` WHERE `status` = 'booked'");
    EXPECT_TRUE(gebucht == 0 || gebucht == 400) << ms << " ms: " << gebucht;
    // Every booked line has its booking, every booking from a line its line.
    EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_transactions` t LEFT JOIN `bookings` b ON "
                                   "b.`id` = t.`booking_id` WHERE (t.`status` = 'booked') <> (b.`id` IS NOT NULL)"),
              0);
    EXPECT_EQ(testutil::zahl(l.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'bank_import'"), gebucht);
  }
}

}  // namespace
}  // namespace kh::finance

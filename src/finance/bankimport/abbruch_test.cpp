// A process killed in the middle of an import or a bulk booking leaves the
// books whole: a run with all its lines or none, each line booked with its
// booking or open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

TEST(Abbruch, ImportGanzOderGarNicht) {
  const std::vector<BankImportTx> auszug = grosserAuszug();
  for (int ms : {150, 900, 3000}) {
    Ledger l;
    int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES ('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                              {l.konto("1200")})
                        .lastInsertId;
    abgebrochen(l.path(), std::chrono::milliseconds(ms), [&](db::DB& eigen) {
      BankImportRepository(eigen).SaveDetailed(konto, "camt053", "gross.xml", auszug, 0);
    });
    int64_t laeufe = testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_imports`");
    int64_t zeilen = testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_import_transactions`");
    EXPECT_TRUE((laeufe == 0 && zeilen == 0) || (laeufe == 1 && zeilen == 100000)) << ms << " ms: " << laeufe << " / "
                                                                                     << zeilen;
    EXPECT_EQ(l.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  }
}

// On MariaDB the client dies with the transaction open: the server rolls
// it back when the connection drops. Each kill has its own account; a
// connection that reads uncommitted rows shows that lines were in flight
// when the kill came.
TEST(Abbruch, ImportGanzOderGarNichtMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  const std::vector<BankImportTx> auszug = grosserAuszug();
  Ledger l(true);
  auto oeffnen = [&] { return db::openMariaDB(srv.host, srv.port, l.mariaName, srv.user, srv.password, ""); };
  db::Session blick = l.db.conn();
  blick.exec("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  int64_t unterwegsMax = 0;
  for (int ms : {150, 900, 3000}) {
    int64_t konto = l.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) "
                              "VALUES (?, 'DE89370400440532013000', 'Ich', ?)",
                              {"Hausbank " + std::to_string(ms), l.konto("1200")})
                        .lastInsertId;
    const std::string desKontos = "FROM `bank_import_transactions` t JOIN `bank_imports` i ON i.`id` = t.`import_id` "
                                  "WHERE i.`bank_account_id` = " + std::to_string(konto);
    int64_t unterwegs = 0;
    abgebrochen(
        oeffnen,
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          unterwegs = blick.queryRow("SELECT COUNT(*) " + desKontos).get<int64_t>(0);
        },
        [&](db::DB& eigen) { BankImportRepository(eigen).SaveDetailed(konto, "camt053", "gross.xml", auszug, 0); });
    unterwegsMax = std::max(unterwegsMax, unterwegs);
    int64_t laeufe = testutil::zahl(l.db, "SELECT COUNT(*) FROM `bank_imports` WHERE `bank_account_id` = " +
                                              std::to_string(konto));
    int64_t zeilen = testutil::zahl(l.db, "SELECT COUNT(*) " + desKontos);
    EXPECT_TRUE((laeufe == 0 && zeilen == 0) || (laeufe == 1 && zeilen == 100000))
        << ms << " ms: " << laeufe << " / " << zeilen << " (" << unterwegs << " in flight)";
  }
  // The kills came in the middle of the import, not before it.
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

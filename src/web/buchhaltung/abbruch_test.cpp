// A server killed (SIGKILL) at random moments while it posts hand bookings
// of statement lines, each with a planned SEPA transfer: every line is
// linked exactly when its booking exists, each booking has its one
// transfer, nothing is booked twice, and the booking numbers have no gap.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <random>

#include "finance/bankimport/bankimport.h"
#include "testutil/kind.h"
#include "web/buchhaltung/buchhaltung_testbasis.h"

namespace kh::web::buchhaltungabbruch {
namespace {

using testbasis::Browser;
using testbasis::formular;

// The child, a fork of the test: a server of its own over a fresh
// connection to the database file, signed in as "chef", books every open
// line with its transfer until it is killed.
void kindBucht(testbasis::Umgebung& u, const std::string& datei) {
  db::DB db = db::OpenSQLiteScratch(datei);
  auto auth = std::make_shared<auth::Service>(db, u.sessions, 5, 900, testbasis::kSchluessel);
  auto srv = NewServer(db, "sqlite", auth, u.sessions, false, u.dir.file("uploads"), 10, testbasis::kSchluessel,
                       u.dir.file("backups"), "http://127.0.0.1");
  srv->Bereiche = alleBereiche();
  // The parent's connections stay untouched: the browser goes through the
  // child's own server only.
  u.handler = srv->Router();
  Browser b(u);
  if (b.anmelden("chef").status != 303) throw std::runtime_error("Anmeldung fehlgeschlagen");
  const auto konto = [&](const char* nr) {
    return std::to_string(
        db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)})
            .get<int64_t>(0));
  };
  const std::string aufwand = konto("4930"), bank = konto("1200");
  for (const auto& z : db.query("SELECT `id` FROM `bank_import_transactions` WHERE `booking_id` IS NULL ORDER BY "
                                "`id`")) {
    const auto a = b.postForm("/finance/bookings/new",
                              formular({{"booking_date", "2026-03-10"},
                                        {"description", "Toner"},
                                        {"debit_account_id", aufwand},
                                        {"credit_account_id", bank},
                                        {"amount", "59,50"},
                                        {"bank_tx_id", z.get<std::string>(0)},
                                        {"create_sepa_transfer", "1"},
                                        {"transfer_account_holder", "Papier AG"},
                                        {"transfer_iban", "DE89 3704 0044 0532 0130 00"}}));
    if (a.status != 303) throw std::runtime_error(std::to_string(a.status) + " " + a.body);
  }
}

TEST(BuchungAbbruch, SigkillBeiHandbuchungMitUeberweisung) {
  buchhaltungtest::Buchhaltung u;
  const int64_t bankkonto =
      u.db.exec("INSERT INTO `bank_accounts` (`name`, `iban`, `account_holder`, `chart_account_id`) VALUES "
                "('Hausbank', 'DE89370400440532013000', 'Ich', ?)",
                {u.bank})
          .lastInsertId;
  std::vector<finance::BankImportTx> zeilen(3000);
  for (size_t i = 0; i < zeilen.size(); ++i) {
    zeilen[i].Date = "2026-03-10";
    zeilen[i].Amount = -59.5;
    zeilen[i].Reference = "Papier und Toner " + std::to_string(i);
  }
  finance::BankImportRepository(u.db).SaveDetailed(bankkonto, "camt053", "a.xml", zeilen, 0);
  auto zahl = [&](const std::string& sql) { return u.db.queryRow(sql).get<int64_t>(0); };
  auto gebucht = [&] { return u.anzahl("bookings"); };
  std::mt19937 rng(5151);
  int runden = 0;
  for (; runden < 100 && zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `booking_id` IS NULL") > 0; ++runden) {
    const int64_t vorher = gebucht();
    const int status = testutil::kindGeforktAbschiessen([&] { kindBucht(u, u.dir.file("web.db")); },
                                                        [&] { return gebucht() != vorher; },
                                                        std::chrono::microseconds(40000), rng);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runden;
  }
  EXPECT_GT(runden, 20);
  EXPECT_EQ(u.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");

  // A line is booked exactly when it points to a posting, and that posting
  // has its one transfer; no posting or transfer stands without its line.
  const int64_t verknuepft = zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `booking_id` IS NOT NULL");
  EXPECT_GT(verknuepft, 20);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE (`booking_id` IS NOT NULL) <> (`status` = "
                 "'booked')"),
            0);
  EXPECT_EQ(zahl("SELECT COUNT(*) FROM `bookings` WHERE `parent_booking_id` IS NULL"), verknuepft);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(DISTINCT `booking_id`) FROM `bank_import_transactions`").get<int64_t>(0),
            verknuepft);
  EXPECT_EQ(u.db.queryRow("SELECT COUNT(*) FROM `bank_import_transactions` x WHERE x.`booking_id` IS NOT NULL AND "
                          "(SELECT COUNT(*) FROM `booking_transfers` t WHERE t.`booking_id` = x.`booking_id`) <> 1")
                .get<int64_t>(0),
            0);
  EXPECT_EQ(u.anzahl("booking_transfers"), verknuepft);
  finance::testbasis::nummernLueckenlos(u.db);
}

}  // namespace
}  // namespace kh::web::buchhaltungabbruch

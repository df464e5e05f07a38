// A process that ingests e-invoices, books them and pays them with cash
// discount, killed with SIGKILL at random moments: after each kill every
// invoice is whole (all positions and VAT rows or none of it) and its
// postings match its status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <random>

#include "betriebe/eingang/eingang_testbasis.h"
#include "erechnung/erechnung.h"
#include "erechnung/erechnung_testbasis.h"
#include "testutil/kind.h"

using namespace kh;
using namespace kh::betriebe::eingang;
using namespace kh::betriebe::eingang::testbasis;

// Runs as a normal test only when the parent starts it with the environment variables set; in an
// ordinary test run it skips. Once started it loops without an exit condition, so it ends only by
// a kill or by an exception.
TEST(EingangAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_EINGANG_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const std::string ordner = std::getenv("KH_EINGANG_KIND_ORDNER");
  auto repo = NeuesIncomingInvoiceRepository(db, ordner);
  const int64_t betrieb = db.queryRow("SELECT MIN(`id`) FROM `betriebe`").get<int64_t>(0);
  const int64_t bank =
      db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<int64_t>(0);
  const int64_t aufwand =
      db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '4980'").get<int64_t>(0);
  const std::string runde = std::getenv("KH_EINGANG_KIND_RUNDE");
  try {
    for (int i = 0;; ++i) {
      auto d = erechnung::testbasis::rechnung();
      // The counter restarts at 0 in each child, so the round keeps numbers unique across
      // restarts: round 7 starts with A-7-0.
      d.DocumentNumber = "A-" + runde + "-" + std::to_string(i);
      const std::string rel = "k/" + d.DocumentNumber + ".xml";
      // The stream is a temporary, destroyed at the end of this statement, so the XML is flushed
      // and closed before IngestFile gets its path.
      std::ofstream(ordner + "/" + rel, std::ios::binary)
          << erechnung::GenerateXRechnungUBL(d, erechnung::testbasis::verkaeufer(), erechnung::testbasis::kaeufer(),
                                             "");
      auto r = repo.IngestFile(betrieb, ordner + "/" + rel, rel, "r.xml", false, 0);
      if (!r.OK) throw Error(r.Message);
      // Expense account and discount terms are set before booking. The payment on 2026-03-10 falls
      // before the discount date 2026-03-20.
      db.exec("UPDATE `incoming_invoices` SET `main_db_expense_account_id` = ?, `skonto_pct` = 2, "
              "`skonto_date` = '2026-03-20' WHERE `id` = ?",
              {aufwand, r.ID});
      repo.Book(r.ID, 1);
      repo.RecordPayment(r.ID, "2026-03-10", bank, true, std::nullopt);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    // Exit code 3 lets the parent tell an error from a kill; _Exit ends the process without
    // running destructors or exit handlers.
    std::_Exit(3);
  }
}

TEST(EingangAbsturz, SigkillBeiEinlesenBuchenUndZahlen) {
  Frisch f;
  Eingang e(f.db);
  // The child's ofstream does not create directories, so k must exist first.
  std::filesystem::create_directories(f.dir.path() / "k");
  const std::string datei = f.dir.file("b.db");
  auto anzahl = [&] { return e.db.queryRow("SELECT COUNT(*) FROM `bookings`").get<int64_t>(0); };
  std::mt19937 rng(4242);
  for (int runde = 0; runde < 30; ++runde) {
    const int64_t vorher = anzahl();
    const int status = testutil::kindAbschiessen(
        "EingangAbsturz.KindProzess",
        {"KH_EINGANG_KIND_DB=" + datei, "KH_EINGANG_KIND_ORDNER=" + f.dir.path().string(),
         "KH_EINGANG_KIND_RUNDE=" + std::to_string(runde)},
        [&] { return anzahl() != vorher; }, std::chrono::microseconds(500000), rng);
    // Any regular exit is a failure, even code 0, because the child's loop has no normal end.
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(e.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  // COALESCE turns missing VAT rows into 0, so a lost row shows up as a sum mismatch, not as NULL.
  const auto rows = e.db.query(
      "SELECT `id`, `status`, `total_gross`, `total_tax`, "
      "(SELECT COUNT(*) FROM `incoming_invoice_items` WHERE `incoming_invoice_id` = i.`id`), "
      "(SELECT COALESCE(SUM(`tax_amount`),0) FROM `incoming_invoice_taxes` WHERE `incoming_invoice_id` = i.`id`) "
      "FROM `incoming_invoices` i");
  ASSERT_GT(rows.size(), 30u);
  int bezahlt = 0;
  for (const auto& r : rows) {
    const int64_t id = r.get<int64_t>(0);
    const std::string st = r.get<std::string>(1);
    EXPECT_EQ(r.get<int64_t>(4), 2) << id;
    EXPECT_EQ(cent(r.get<double>(5)), cent(r.get<double>(3))) << id;
    // The supplier's creditor account, or the business's payable account.
    auto k = e.db.queryOpt("SELECT c.`creditor_account_id` FROM `incoming_invoices` i JOIN `contacts` c ON c.`id` = "
                           "i.`contact_id` WHERE i.`id` = ? AND c.`creditor_account_id` IS NOT NULL",
                           {id});
    // Falls back to the general payable account when the contact has no creditor account of its
    // own.
    const int64_t payable = cent(e.saldo(k ? k->get<int64_t>(0) : e.payable, id));
    if (st == "new") EXPECT_EQ(payable, 0) << id;
    else if (st == "booked") EXPECT_EQ(payable, -cent(r.get<double>(2))) << id;
    else if (st == "paid") {
      // The discount has to clear the payable too: with a gross of 100.00 and 2 percent, 98.00
      // from the bank alone would leave -2.00.
      EXPECT_EQ(payable, 0) << id;
      ++bezahlt;
    } else {
      ADD_FAILURE() << id << ": " << st;
    }
  }
  // Without a paid invoice the branch above would never have been checked.
  EXPECT_GT(bezahlt, 0);
  // Each repeated number adds one to the difference: 40 rows with 39 distinct numbers give 1.
  EXPECT_EQ(e.db.queryRow("SELECT COUNT(*) - COUNT(DISTINCT `invoice_number`) FROM `incoming_invoices`")
                .get<int64_t>(0),
            0);
}

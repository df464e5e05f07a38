// A process that creates receipts, killed with SIGKILL at random moments:
// after reopening, every row it left is a receipt, never a plain incoming
// invoice, and no file hash is stored twice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/eingang/eingang.h"
#include "testutil/kind.h"

namespace kh::betriebe::eingang {
namespace {

// The child: creates receipts until killed, each upload twice (the second
// finds the first); skipped in an ordinary run.
TEST(QuittungAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_QUITTUNG_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  IncomingInvoiceRepository repo(db, "/nicht/benutzt");
  const int64_t betrieb = db.queryRow("SELECT MIN(`id`) FROM `betriebe`").get<int64_t>(0);
  const std::string runde = std::getenv("KH_QUITTUNG_KIND_RUNDE");
  try {
    for (int i = 0;; ++i) {
      const std::string hash = runde + "-" + std::to_string(i);
      repo.QuittungAnlegen(betrieb, "quittungen/" + hash + ".jpg", hash, 0);
      if (repo.QuittungAnlegen(betrieb, "quittungen/" + hash + "b.jpg", hash, 0).first != 0) std::_Exit(4);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(QuittungAbsturz, SigkillWaehrendAnlegen) {
  betriebe::testbasis::Frisch f;
  betriebe::testbasis::neuerBetrieb(f.db, "Werkstatt");
  const std::string datei = f.dir.file("b.db");
  auto anzahl = [&] { return f.db.queryRow("SELECT COUNT(*) FROM `incoming_invoices`").get<int64_t>(0); };
  std::mt19937 rng(4343);
  for (int runde = 0; runde < 25; ++runde) {
    const int64_t vorher = anzahl();
    const int status = testutil::kindAbschiessen(
        "QuittungAbsturz.KindProzess", {"KH_QUITTUNG_KIND_DB=" + datei, "KH_QUITTUNG_KIND_RUNDE=" + std::to_string(runde)},
        [&] { return anzahl() != vorher; }, std::chrono::microseconds(40000), rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(f.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_GT(anzahl(), 25);
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) FROM `incoming_invoices` WHERE `is_receipt` <> 1 OR `is_receipt` IS NULL")
                .get<int64_t>(0),
            0);
  EXPECT_EQ(f.db.queryRow("SELECT COUNT(*) - COUNT(DISTINCT `file_hash`) FROM `incoming_invoices`").get<int64_t>(0), 0);
}

}  // namespace
}  // namespace kh::betriebe::eingang

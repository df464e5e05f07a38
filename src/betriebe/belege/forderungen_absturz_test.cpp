// A process that posts invoices and payments with cash discount, killed
// with SIGKILL at random moments: after reopening, every invoice has all
// its postings and booking ids or none, and every payment its postings.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "betriebe/belege/forderungen_testbasis.h"
#include "common/strings.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

extern char** environ;

// The child: finalises every draft (four postings: revenue and VAT at
// 19 % and 7 %) and pays it within the cash-discount period until killed;
// skipped in an ordinary run.
TEST(ForderungAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_FORDERUNG_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  DocumentRepository repo = NeuesDocumentRepository(db);
  const int64_t bank = db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = '1200'").get<int64_t>(0);
  for (const auto& r : db.query("SELECT `id`, `is_locked` FROM `documents` WHERE `status` <> 'paid' ORDER BY `id`")) {
    try {
      if (r.get<int64_t>(1) == 0) repo.Finalize(r.get<int64_t>(0), 1);
      repo.RecordPayment(r.get<int64_t>(0), "2026-03-20", 221.48, bank, 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Kind: %s\n", e.what());
      std::_Exit(3);
    }
  }
  std::_Exit(0);
}

TEST(ForderungAbsturz, SigkillWaehrendBuchungUndZahlung) {
  Frisch f;
  Bestand k(f.db);
  for (int i = 0; i < 600; ++i) {
    const int64_t id = k.entwurf({{100, 19}, {100, 7}});
    k.db.exec("UPDATE `documents` SET `skonto_pct` = 2, `skonto_days` = 14 WHERE `id` = ?", {id});
  }
  const std::string datei = f.dir.file("b.db");
  std::mt19937 rng(2525);
  auto zahlungen = [&] { return k.db.queryRow("SELECT COUNT(*) FROM `payments`").get<int64_t>(0); };
  for (int runde = 0; runde < 30; ++runde) {
    const int64_t vorher = zahlungen();
    const std::string env = "KH_FORDERUNG_KIND_DB=" + datei;
    std::vector<char*> argv = {const_cast<char*>("kind"),
                               const_cast<char*>("--gtest_filter=ForderungAbsturz.KindProzess"), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t kind = 0;
    ASSERT_EQ(posix_spawn(&kind, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()), 0);
    // Kill only once the child has got somewhere in this round, so that a
    // slow, loaded machine still interrupts real work and not the start-up.
    const auto bis = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool beendet = false;
    while (std::chrono::steady_clock::now() < bis && zahlungen() == vorher) {
      if (waitpid(kind, &status, WNOHANG) == kind) {
        beendet = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!beendet) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150000));
      kill(kind, SIGKILL);
      waitpid(kind, &status, 0);
    }
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(k.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  int64_t gebucht = 0, bezahlt = 0;
  for (const auto& r : k.db.query(
           "SELECT d.`id`, d.`is_locked`, d.`status`, COALESCE(d.`main_db_booking_ids`, ''), d.`paid_amount`, "
           "(SELECT COUNT(*) FROM `bookings` b WHERE b.`source_id` = d.`id` AND b.`source_type` IN "
           "('invoice_receivable', 'invoice_output_vat')), "
           "(SELECT COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE p.`document_id` = d.`id`), "
           "(SELECT COUNT(*) FROM `payments` p WHERE p.`document_id` = d.`id`) FROM `documents` d")) {
    SCOPED_TRACE(r.get<int64_t>(0));
    const int64_t zeilen = r.get<int64_t>(5);
    if (r.get<int64_t>(1) == 1) {
      ++gebucht;
      EXPECT_EQ(zeilen, 4);
      EXPECT_EQ(int64_t(split(r.get<std::string>(3), ',').size()), 4);
    } else {
      EXPECT_EQ(r.get<std::string>(2), "draft");
      EXPECT_EQ(zeilen, 0);
      EXPECT_EQ(r.get<std::string>(3), "");
    }
    EXPECT_EQ(fzCent(r.get<double>(4)), fzCent(r.get<double>(6)));
    if (r.get<std::string>(2) == "paid") {
      ++bezahlt;
      EXPECT_EQ(r.get<int64_t>(7), 2);  // the transfer and the cash discount
      EXPECT_EQ(fzCent(r.get<double>(4)), 22600);
    } else {
      EXPECT_EQ(r.get<int64_t>(7), 0);
    }
  }
  // Every payment has its postings: the transfer one row, the discount four.
  for (const auto& r : k.db.query(
           "SELECT p.`id`, p.`method`, (SELECT COUNT(*) FROM `bookings` b WHERE b.`source_id` = p.`id` AND "
           "b.`source_type` IN ('invoice_payment', 'invoice_skonto')), COALESCE(p.`main_db_source_id`, 0) FROM "
           "`payments` p")) {
    SCOPED_TRACE(r.get<int64_t>(0));
    EXPECT_EQ(r.get<int64_t>(2), r.get<std::string>(1) == "skonto" ? 4 : 1);
    if (r.get<std::string>(1) != "skonto") EXPECT_GT(r.get<int64_t>(3), 0);
  }
  // The killed processes got somewhere.
  EXPECT_GT(gebucht, 0);
  EXPECT_GT(bezahlt, 0);
  // The receivable is what the documents show open.
  EXPECT_EQ(fzCent(k.saldo("1400")),
            fzCent(k.db.queryRow("SELECT COALESCE(SUM(`total_gross` - `paid_amount`), 0) FROM `documents` WHERE "
                                 "`is_locked` = 1")
                       .get<double>(0)));
}

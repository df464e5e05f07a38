// A server killed (SIGKILL) while it confirms lines that overpay their
// invoices, or links lines to several invoices at once, leaves each line
// whole: booked with its payments and surplus bookings that move the bank
// by exactly the line, or open with no booking of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

// Runs the requests in a child process, on a server of its own over the
// same database file, and kills it after the pause.
void abgebrochen(Bestaetigen& u, std::chrono::milliseconds pause, const std::function<void(Browser&)>& arbeit) {
  const std::string pfad = u.dir.file("web.db");
  int fd[2];
  ASSERT_EQ(pipe(fd), 0);
  pid_t p = fork();
  ASSERT_GE(p, 0);
  if (p == 0) {
    close(fd[0]);
    int rc = 0;
    try {
      testbasis::Umgebung k;
      k.db = db::openSQLite(pfad);
      k.auth = std::make_shared<auth::Service>(k.db, k.sessions, 5, 900, testbasis::kSchluessel);
      k.srv = NewServer(k.db, "sqlite", k.auth, k.sessions, false, u.dir.file("uploads"), 10, testbasis::kSchluessel,
                        k.dir.file("backups"), "http://127.0.0.1");
      k.srv->Bereiche = alleBereiche();
      k.handler = k.srv->Router();
      Browser b(k);
      if (b.anmelden("chef").status != 303) _exit(2);
      if (write(fd[1], "x", 1) != 1) _exit(3);
      arbeit(b);
    } catch (const std::exception&) {
      rc = 1;
    }
    _exit(rc);
  }
  close(fd[1]);
  char c = 0;
  const bool gestartet = read(fd[0], &c, 1) == 1;
  close(fd[0]);
  if (gestartet) std::this_thread::sleep_for(pause);
  kill(p, SIGKILL);
  int st = 0;
  waitpid(p, &st, 0);
  ASSERT_TRUE(gestartet) << "Kindprozess meldete sich nicht";
}

// Every booked line's bookings move the bank by the line; every open line
// has none; no booking of a line is left without its line.
// Returns the number of booked lines.
int64_t ganzOderGarNicht(Bestaetigen& u, int64_t n) {
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `bank_import_match_key` IS NOT NULL AND "
                   "`bank_import_match_key` NOT IN (SELECT b.`bank_import_match_key` FROM `bank_import_transactions` t "
                   "JOIN `bookings` b ON b.`id` = t.`booking_id` WHERE t.`status` = 'booked')"),
            0)
      << "Buchungen ohne gebuchte Zeile";
  int64_t gebucht = 0;
  for (const auto& z : u.db.query("SELECT t.`id`, t.`amount`, t.`status`, COALESCE(t.`booking_id`, 0) FROM "
                                  "`bank_import_transactions` t ORDER BY t.`id`")) {
    const int64_t id = z.get<int64_t>(0);
    const auto k = u.db.queryOpt("SELECT COALESCE(`bank_import_match_key`, '') FROM `bookings` WHERE `id` = ?",
                                 {z.get<int64_t>(3)});
    const std::string key = k ? k->get<std::string>(0) : "";
    const double bewegt =
        u.db.queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN COALESCE(`gross_amount`, `amount`) WHEN "
                      "`credit_account_id` = ? THEN -COALESCE(`gross_amount`, `amount`) ELSE 0 END), 0) FROM `bookings` WHERE `bank_import_match_key` = ? AND "
                      "COALESCE(`is_vat_booking`, 0) = 0",
                      {u.bank, u.bank, key})
            .get<double>(0);
    if (z.get<std::string>(2) == "booked") {
      ++gebucht;
      EXPECT_FALSE(key.empty()) << id;
      EXPECT_NEAR(bewegt, z.get<double>(1), 0.005) << "Zeile " << id;
    } else {
      EXPECT_EQ(z.get<int64_t>(3), 0) << id;
    }
  }
  // Bank movements only for booked lines: what the bank shows equals the sum
  // of the booked lines.
  const double gebuchteZeilen =
      u.db.queryRow("SELECT COALESCE(SUM(`amount`), 0) FROM `bank_import_transactions` WHERE `status` = 'booked'")
          .get<double>(0);
  EXPECT_NEAR(u.bankSaldo(), gebuchteZeilen, 0.005) << gebucht << " von " << n << " gebucht";
  EXPECT_EQ(u.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  return gebucht;
}

TEST(BankAbbruch, BestaetigungMitUeberzahlung) {
  for (int ms : {40, 400, 1500}) {
    Bestaetigen u;
    std::vector<std::pair<int64_t, int64_t>> paare;
    for (int i = 0; i < 40; ++i) {
      const int64_t re = u.rechnung("RE-K" + std::to_string(i), u.a, 84.03);  // 100.00 gross
      paare.emplace_back(u.zeile(119, "RE-K" + std::to_string(i)), re);
    }
    // Each line its own match key.
    u.db.exec("UPDATE `bank_import_transactions` SET `end_to_end_id` = 'E2E-' || `id`");
    abgebrochen(u, std::chrono::milliseconds(ms), [&](Browser& b) {
      for (const auto& [zeile, re] : paare)
        b.postForm("/finance/bank-import/transactions/" + std::to_string(zeile) + "/confirm-match",
                   formular({{"kind", "receivable"}, {"target_id", std::to_string(re)}}));
    });
    const int64_t gebucht = ganzOderGarNicht(u, int64_t(paare.size()));
    // The first kill comes before the work is done: the check saw a run cut off.
    if (ms == 40) EXPECT_LT(gebucht, int64_t(paare.size()));
    std::printf("[abbruch] %d ms: %lld von %zu gebucht\n", ms, static_cast<long long>(gebucht), paare.size());
    // A paid invoice has exactly its open amount as payment, and its line is booked.
    EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` d WHERE d.`status` = 'paid' AND NOT EXISTS (SELECT 1 FROM "
                     "`bank_import_transactions` t WHERE t.`status` = 'booked' AND t.`reference` = d.`document_number`)"),
              0)
        << ms;
  }
}

TEST(BankAbbruch, EineZeileFuerMehrereRechnungen) {
  for (int ms : {40, 400, 1500}) {
    Bestaetigen u;
    std::vector<std::pair<int64_t, std::vector<int64_t>>> faelle;
    for (int i = 0; i < 30; ++i) {
      std::vector<int64_t> ziele;
      for (int k = 0; k < 3; ++k) ziele.push_back(u.rechnung("RE-M" + std::to_string(i * 3 + k), u.a, 84.03));
      faelle.emplace_back(u.zeile(300, "Sammel " + std::to_string(i)), ziele);
    }
    u.db.exec("UPDATE `bank_import_transactions` SET `end_to_end_id` = 'E2E-' || `id`");
    abgebrochen(u, std::chrono::milliseconds(ms), [&](Browser& b) {
      for (const auto& [zeile, ziele] : faelle) {
        std::vector<std::pair<std::string, std::string>> f{{"tx_id", std::to_string(zeile)}, {"_ajax", "1"}};
        for (int64_t z : ziele) f.emplace_back("target_ids[]", std::to_string(z));
        b.postForm("/finance/bank-import/transactions/link-multiple", formular(f));
      }
    });
    const int64_t gebucht = ganzOderGarNicht(u, int64_t(faelle.size()));
    if (ms == 40) EXPECT_LT(gebucht, int64_t(faelle.size()));
    std::printf("[abbruch] %d ms: %lld von %zu gebucht\n", ms, static_cast<long long>(gebucht), faelle.size());
    // Per line three invoices paid, or none of them.
    for (const auto& [zeile, ziele] : faelle) {
      int64_t bezahlt = 0;
      for (int64_t z : ziele)
        bezahlt += u.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {z}) > 0 ? 1 : 0;
      EXPECT_TRUE(bezahlt == 0 || bezahlt == 3) << ms << " ms, Zeile " << zeile << ": " << bezahlt;
      EXPECT_EQ(bezahlt == 3, u.status(zeile) == "booked") << zeile;
    }
  }
}

}  // namespace
}  // namespace kh::web::banktest

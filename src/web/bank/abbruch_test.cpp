// A server killed (SIGKILL) at random moments while it confirms lines that
// overpay their invoices, or links lines to several invoices at once,
// leaves each line whole: booked with its payments and surplus bookings
// that move the bank by exactly the line, or open with no booking of its
// own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <random>

#include "common/strings.h"
#include "testutil/kind.h"
#include "web/bank/bestaetigen_testbasis.h"

namespace kh::web::banktest {
namespace {

// The child: a server of its own over the database file of the parent,
// signed in as "chef", books every open line until it is killed; skipped
// in an ordinary run.
TEST(BankAbbruch, KindProzess) {
  const char* datei = std::getenv("KH_BANK_ABBRUCH_DB");
  const char* art = std::getenv("KH_BANK_ABBRUCH_ART");
  if (!datei || !art) GTEST_SKIP() << "nur als Kindprozess der Abbruchtests";
  testbasis::Umgebung k;
  k.db = db::OpenSQLiteScratch(datei);
  k.auth = std::make_shared<auth::Service>(k.db, k.sessions, 5, 900, testbasis::kSchluessel);
  k.srv = NewServer(k.db, "sqlite", k.auth, k.sessions, false, k.dir.file("uploads"), 10, testbasis::kSchluessel,
                    k.dir.file("backups"), "http://127.0.0.1");
  k.srv->Bereiche = alleBereiche();
  k.handler = k.srv->Router();
  Browser b(k);
  if (b.anmelden("chef").status != 303) std::_Exit(3);
  const bool sammel = std::string(art) == "sammel";
  for (const auto& z : k.db.query("SELECT `id`, `reference` FROM `bank_import_transactions` WHERE `status` = 'new' "
                                  "ORDER BY `id`")) {
    const int64_t zeile = z.get<int64_t>(0);
    if (sammel) {
      // The line's three invoices are named in its purpose: "Sammel RE-M0 RE-M1 RE-M2".
      std::vector<std::pair<std::string, std::string>> f{{"tx_id", std::to_string(zeile)}, {"_ajax", "1"}};
      for (const auto& nr : split(z.get<std::string>(1), ' '))
        if (auto d = k.db.queryOpt("SELECT `id` FROM `documents` WHERE `document_number` = ?", {nr}))
          f.emplace_back("target_ids[]", std::to_string(d->get<int64_t>(0)));
      b.postForm("/finance/bank-import/transactions/link-multiple", formular(f));
    } else {
      const auto d = k.db.queryRow("SELECT `id` FROM `documents` WHERE `document_number` = ?", {z.get<std::string>(1)});
      b.postForm("/finance/bank-import/transactions/" + std::to_string(zeile) + "/confirm-match",
                 formular({{"kind", "receivable"}, {"target_id", std::to_string(d.get<int64_t>(0))}}));
    }
  }
  std::_Exit(0);
}

// Kills children of the art at random moments until every line is booked.
void abbrechen(Bestaetigen& u, const std::string& art) {
  std::mt19937 rng(art == "sammel" ? 4646 : 4545);
  auto gebucht = [&] { return u.zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `status` = 'booked'"); };
  for (int runde = 0; runde < 40 && u.zahl("SELECT COUNT(*) FROM `bank_import_transactions` WHERE `status` = 'new'") > 0;
       ++runde) {
    const int64_t vorher = gebucht();
    const int status = testutil::kindAbschiessen(
        "BankAbbruch.KindProzess", {"KH_BANK_ABBRUCH_DB=" + u.dir.file("web.db"), "KH_BANK_ABBRUCH_ART=" + art},
        [&] { return gebucht() != vorher; }, std::chrono::microseconds(120000), rng, std::chrono::milliseconds(5));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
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
  Bestaetigen u;
  for (int i = 0; i < 40; ++i) {
    const std::string nr = "RE-K" + std::to_string(i);
    u.rechnung(nr, u.a, 84.03);  // 100.00 gross, the line pays 119.00
    u.zeile(119, nr);
  }
  // Each line its own match key.
  u.db.exec("UPDATE `bank_import_transactions` SET `end_to_end_id` = 'E2E-' || `id`");
  abbrechen(u, "bestaetigen");
  const int64_t gebucht = ganzOderGarNicht(u, 40);
  EXPECT_GT(gebucht, 0);
  // A paid invoice has its line booked, with the surplus beside it.
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `documents` d WHERE d.`status` = 'paid' AND NOT EXISTS (SELECT 1 FROM "
                   "`bank_import_transactions` t WHERE t.`status` = 'booked' AND t.`reference` = d.`document_number`)"),
            0);
  EXPECT_EQ(u.zahl("SELECT COUNT(*) FROM `bookings` WHERE `description` LIKE 'Überzahlung Rechnung RE-K%' AND "
                   "COALESCE(`is_vat_booking`, 0) = 0"),
            gebucht);
}

TEST(BankAbbruch, EineZeileFuerMehrereRechnungen) {
  Bestaetigen u;
  std::vector<std::pair<int64_t, std::vector<int64_t>>> faelle;
  for (int i = 0; i < 30; ++i) {
    std::vector<int64_t> ziele;
    std::string zweck = "Sammel";
    for (int k = 0; k < 3; ++k) {
      const std::string nr = "RE-M" + std::to_string(i * 3 + k);
      ziele.push_back(u.rechnung(nr, u.a, 84.03));
      zweck += " " + nr;
    }
    faelle.emplace_back(u.zeile(300, zweck), ziele);
  }
  u.db.exec("UPDATE `bank_import_transactions` SET `end_to_end_id` = 'E2E-' || `id`");
  abbrechen(u, "sammel");
  EXPECT_GT(ganzOderGarNicht(u, int64_t(faelle.size())), 0);
  // Per line three invoices paid, or none of them.
  for (const auto& [zeile, ziele] : faelle) {
    int64_t bezahlt = 0;
    for (int64_t z : ziele) bezahlt += u.zahl("SELECT COUNT(*) FROM `payments` WHERE `document_id` = ?", {z}) > 0 ? 1 : 0;
    EXPECT_TRUE(bezahlt == 0 || bezahlt == 3) << "Zeile " << zeile << ": " << bezahlt;
    EXPECT_EQ(bezahlt == 3, u.status(zeile) == "booked") << zeile;
  }
}

}  // namespace
}  // namespace kh::web::banktest

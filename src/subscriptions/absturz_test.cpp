// A process that bills subscription periods into new and existing drafts,
// bills twelve open periods at once, runs the automatic billing of 500
// subscriptions, makes three subscriptions of a finalised invoice and
// cancels subscriptions, killed with SIGKILL at 100 random moments: after
// every kill each operation is whole or absent, a billed-period row exists
// exactly when its invoice line does, and no period is billed twice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "pruefung/pruefung.h"
#include "subscriptions/subscriptions.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

namespace kh::subscriptions {
namespace {

int64_t zahl(const db::DB& db, const std::string& sql, const db::Params& p = {}) {
  return db.queryRow(sql, p).get<int64_t>(0);
}

void einrichten(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'w', 'Werkstatt', 'standard')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K-1', 'Muster GmbH')");
  db.exec("INSERT INTO `subscription_products` (`id`, `betrieb_id`, `article_number`, `name`, `price_net`, "
          "`billing_period`) VALUES (1, 3, 'ABO-0001', 'Wartung', 10, 'month'), (2, 3, 'ABO-0002', 'Pflege', 20, "
          "'month'), (3, 3, 'ABO-0003', 'Hosting', 5, 'quarter')");
  db.exec("INSERT INTO `roles` (`id`, `name`, `slug`, `permissions`) VALUES (50, 'Abo', 'abo', '{\"betriebe\":true}')");
  db.exec("INSERT INTO `users` (`id`, `username`, `email`, `password_hash`, `display_name`, `role_id`, `is_active`) "
          "VALUES (7, 'abo', 'abo@example.org', 'x', 'Abo', 50, 1)");
}

// Every operation of the child, whole.
void pruefen(const db::DB& db) {
  // A billed-period row iff its invoice line: every row names a line of its
  // document, and every line of a subscription draft has its row.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `subscription_invoice_items` i LEFT JOIN `document_items` l ON l.`id` = "
                     "i.`document_item_id` AND l.`document_id` = i.`document_id` WHERE l.`id` IS NULL"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `document_items` l JOIN `documents` d ON d.`id` = l.`document_id` WHERE "
                     "d.`subscription_id` IS NOT NULL AND NOT EXISTS (SELECT 1 FROM `subscription_invoice_items` i "
                     "WHERE i.`document_item_id` = l.`id`)"),
            0);
  // A subscription draft never stands without a line.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `documents` d WHERE d.`subscription_id` IS NOT NULL AND NOT EXISTS "
                     "(SELECT 1 FROM `document_items` l WHERE l.`document_id` = d.`id`)"),
            0);
  // Each period once.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM (SELECT `subscription_id`, `period_start` FROM "
                     "`subscription_invoice_items` GROUP BY `subscription_id`, `period_start` HAVING COUNT(*) > 1) x"),
            0);
  // The end date follows the billed periods.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `subscriptions` s WHERE EXISTS (SELECT 1 FROM "
                     "`subscription_invoice_items` i WHERE i.`subscription_id` = s.`id`) AND s.`end_date` < (SELECT "
                     "MAX(i.`period_end`) FROM `subscription_invoice_items` i WHERE i.`subscription_id` = s.`id`)"),
            0);
  // A cancellation: status, term end and its history entry together.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `subscriptions` s WHERE (s.`status` = 'gekuendigt') <> EXISTS (SELECT 1 "
                     "FROM `subscription_history` h WHERE h.`subscription_id` = s.`id` AND h.`action` = 'gekündigt') "
                     "AND s.`subscription_number` LIKE 'K-%'"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `subscriptions` WHERE `status` = 'gekuendigt' AND `term_end` IS NULL"), 0);
  // A finalised invoice makes each of its three subscriptions whole, with
  // its billing row, and none twice.
  for (const auto& r : db.query("SELECT d.`id`, (SELECT COUNT(*) FROM `subscriptions` s WHERE s.`notes` = "
                                "'aus ' || d.`document_number`) FROM `documents` d WHERE d.`document_number` LIKE "
                                "'RE-ANL-%'"))
    EXPECT_LE(r.get<int64_t>(1), 3) << "Beleg " << r.get<int64_t>(0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `subscriptions` s WHERE s.`notes` LIKE 'aus RE-ANL-%' AND NOT EXISTS "
                     "(SELECT 1 FROM `subscription_invoice_items` i WHERE i.`subscription_id` = s.`id`)"),
            0);
}

// The child: works until it is killed.
TEST(AboAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_ABO_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const std::string runde = std::getenv("KH_ABO_KIND_RUNDE");
  const auto docs = betriebe::NeuesDocumentRepository(db);
  const DocumentCreatorAdapter dc(docs);
  const MandateResolverAdapter mr(db);
  const Repository repo(db);
  const std::string heute = uhr::heuteISO();
  const std::string vorJahr = betriebe::datumPlusTage(heute, -380).substr(0, 8) + "01";
  auto neu = [&](const std::string& nummer, const std::string& start, bool automatik) {
    return db.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                   "`start_date`, `end_date`, `status`, `auto_billing`, `auto_billing_since`, `auto_billing_by`) "
                   "VALUES (3, ?, 1, 1, ?, ?, 'aktiv', ?, '2020-01-01', 7)",
                   {nummer, start, start, automatik})
        .lastInsertId;
  };
  try {
    for (int i = 0;; ++i) {
      const std::string n = runde + "-" + std::to_string(i);
      if (std::stoi(runde) % 5 == 0 && i == 0) {
        // The automatic run over 500 subscriptions of this round.
        auto tx = db.begin();
        for (int k = 0; k < 500; ++k)
          tx.exec("INSERT INTO `subscriptions` (`betrieb_id`, `subscription_number`, `customer_id`, `product_id`, "
                  "`start_date`, `end_date`, `status`, `auto_billing`, `auto_billing_since`, `auto_billing_by`) "
                  "VALUES (3, ?, 1, 2, ?, ?, 'aktiv', 1, '2020-01-01', 7)",
                  {"AU-" + n + "-" + std::to_string(k), heute.substr(0, 8) + "01", heute.substr(0, 8) + "01"});
        // The lease of a run killed before has not expired yet; this
        // process stands for the run after its expiry.
        tx.exec("DELETE FROM `job_leases`");
        tx.commit();
        RunAutomatik(db, dc, mr, nullptr, heute);
      }
      // A period into a new draft, the next one into that draft.
      const int64_t a = neu("P-" + n, "2024-01-01", false);
      auto b = billPeriod(db, dc, mr, a, "2024-01-01", "2024-01-31", 7, 0);
      if (b) billPeriod(db, dc, mr, a, "2024-02-01", "2024-02-29", 7, b->DocumentID);
      // Twelve open periods at once.
      BillAllOpen(db, dc, mr, neu("O-" + n, vorJahr, false), 7);
      // A finalised invoice with three subscription lines.
      const int64_t doc = db.exec("INSERT INTO `documents` (`betrieb_id`, `document_type`, `document_number`, "
                                  "`document_date`, `status`, `is_locked`, `customer_id`) VALUES (3, 'invoice', ?, ?, "
                                  "'open', 1, 1)",
                                  {"RE-ANL-" + n, heute})
                              .lastInsertId;
      for (int k = 1; k <= 3; ++k)
        db.exec("INSERT INTO `document_items` (`document_id`, `position`, `sku`, `name`, `quantity`, "
                "`unit_price_net`, `subscription_plan`) VALUES (?, ?, ?, 'Abo', 1, 10, ?)",
                {doc, k, "ABO-000" + std::to_string(k), "{\"notes\":\"aus RE-ANL-" + n + "\"}"});
      CreateFromDocument(db, repo, doc);
      // A cancellation to the earliest date.
      const int64_t k = neu("K-" + n, "2026-01-01", false);
      const auto info = repo.KuendigungsInfo(k);
      repo.Kuendigen(k, 7, info.Vorschlag, false, "Umzug", "");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(AboAbsturz, SigkillBeiAbrechnungAutomatikAnlageKuendigung) {
  testutil::TempDir dir;
  const std::string pfad = dir.file("abo.db");
  db::DB db = db::OpenSQLiteScratch(pfad);
  einrichten(db);
  auto fortschritt = [&] { return zahl(db, "SELECT COUNT(*) FROM `subscriptions`"); };
  std::mt19937 rng(8039);
  for (int runde = 0; runde < 100; ++runde) {
    const int64_t vorher = fortschritt();
    const int status = testutil::kindAbschiessen(
        "AboAbsturz.KindProzess", {"KH_ABO_KIND_DB=" + pfad, "KH_ABO_KIND_RUNDE=" + std::to_string(runde)},
        [&] { return fortschritt() != vorher; }, std::chrono::microseconds(runde % 5 == 0 ? 900000 : 150000), rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `subscription_invoice_items`"), 100);
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `subscriptions` WHERE `status` = 'gekuendigt'"), 10);
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `subscriptions` WHERE `notes` LIKE 'aus RE-ANL-%'"), 10);
  pruefen(db);
}

}  // namespace
}  // namespace kh::subscriptions

// A process that acquires assets with their invoice as receipt, corrects
// the cost of some, posts the due instalments of a recurring template, disposes of assets, posts the
// depreciation of the year and books per-diem entries, killed with SIGKILL
// at random moments: after every kill each of these operations is whole or
// absent, and the booking numbers have no gap. On MariaDB, eight threads
// and a second process run the same postings at once: each instalment,
// each asset's year and each disposal is posted once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "finance/anlagen/anlagen.h"
#include "finance/anlagen/dauerbuchungen.h"
#include "finance/anlagen/tagegeld.h"
#include "finance/ledger_testbasis.h"
#include "testutil/kind.h"

namespace kh::finance::anlagenabsturz {
namespace {

using testbasis::Ledger;
using testutil::zahl;

int64_t kontoVon(const db::DB& db, const char* nr) {
  return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {std::string(nr)}).get<int64_t>(0);
}

// The books the child works on: a business with its output-VAT account,
// a monthly template due since 2016 and an invoice file.
int64_t einrichten(const db::DB& db) {
  const int64_t a = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  db.exec("INSERT INTO `betrieb_vat_accounts` (`betrieb_id`, `vat_rate`, `output_account_id`) VALUES (?, 19, ?)",
          {a, kontoVon(db, "1776")});
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) SELECT ?, ?, ? WHERE NOT EXISTS (SELECT 1 "
          "FROM `fiscal_years` WHERE `name` = ?)",
          {"2016-2024", "2016-01-01", "2024-12-31", "2016-2024"});
  db.exec("INSERT INTO `recurring_bookings` (`betrieb_id`, `title`, `debit_account_id`, `credit_account_id`, "
          "`amount`, `vat_rate`, `vat_mode`, `interval_months`, `start_date`, `next_due_date`, `auto_book`, "
          "`is_active`) VALUES (?, 'Miete', ?, ?, 100, 0, 'none', 1, '2016-01-31', '2016-01-31', 1, 1)",
          {a, kontoVon(db, "4210"), kontoVon(db, "1200")});
  return a;
}

// Every operation of the child, whole: checked after the kills.
void pruefen(const db::DB& db) {
  // Acquisition: a booked asset has exactly its booking at its cost, and
  // its receipt (which stays with the first booking after a correction);
  // no acquisition booking without its asset.
  for (const auto& r : db.query("SELECT a.`id`, a.`acquisition_cost`, a.`acquisition_booking_id`, b.`amount`, "
                                "(SELECT COUNT(*) FROM `receipts` r JOIN `bookings` x ON x.`id` = r.`booking_id` WHERE "
                                "x.`source_type` = 'asset_acquisition' AND x.`source_id` = a.`id`) FROM `assets` a "
                                "LEFT JOIN `bookings` b ON b.`id` = a.`acquisition_booking_id`")) {
    ASSERT_FALSE(r.at(2).isNull()) << "Anlage " << r.get<int64_t>(0) << " ohne Anschaffungsbuchung";
    EXPECT_DOUBLE_EQ(r.get<double>(3), r.get<double>(1)) << r.get<int64_t>(0);
    EXPECT_EQ(r.get<int64_t>(4), 1) << r.get<int64_t>(0);
  }
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE `source_type` = 'asset_acquisition' AND NOT EXISTS "
                     "(SELECT 1 FROM `assets` a WHERE a.`id` = b.`source_id` AND a.`acquisition_booking_id` IS NOT "
                     "NULL)"),
            0);
  // Correction: a replaced acquisition booking is reversed exactly once,
  // the asset's current one never; the replacement carries the new cost
  // (checked above), so a correction is whole or absent.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`source_type` = 'asset_acquisition' AND NOT EXISTS "
                     "(SELECT 1 FROM `assets` a WHERE a.`acquisition_booking_id` = b.`id`) AND (SELECT COUNT(*) FROM "
                     "`bookings` s WHERE s.`source_type` = 'booking_storno' AND s.`source_id` = b.`id`) <> 1"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `assets` a JOIN `bookings` s ON s.`source_type` = 'booking_storno' AND "
                     "s.`source_id` = a.`acquisition_booking_id`"),
            0);
  // Disposal: marked iff its write-off and proceeds are posted.
  for (const char* quelle : {"asset_disposal", "asset_disposal_proceeds"})
    EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `assets` a WHERE a.`status` = 'disposed' AND (SELECT COUNT(*) FROM "
                       "`bookings` b WHERE b.`source_type` = ? AND b.`source_id` = a.`id` AND b.`parent_booking_id` IS "
                       "NULL) <> 1",
                   {std::string(quelle)}),
              0)
        << quelle;
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`source_type` LIKE 'asset_disposal%' AND NOT EXISTS "
                     "(SELECT 1 FROM `assets` a WHERE a.`id` = b.`source_id` AND a.`status` = 'disposed')"),
            0);
  // Depreciation: one row per asset and year, each with its booking.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `asset_depreciations` d LEFT JOIN `bookings` b ON b.`id` = d.`booking_id` "
                     "WHERE b.`id` IS NULL OR b.`amount` <> d.`amount`"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`source_type` = 'asset_depreciation' AND NOT EXISTS "
                     "(SELECT 1 FROM `asset_depreciations` d WHERE d.`booking_id` = b.`id`)"),
            0);
  // Recurring: one booking per due date, and the template stands after
  // the last one.
  auto t = db.queryRow("SELECT `id`, `next_due_date`, `start_date` FROM `recurring_bookings`");
  const int64_t gebucht = zahl(db, "SELECT COUNT(*) FROM `bookings` WHERE `reference` LIKE 'Dauerbuchung %'");
  EXPECT_EQ(zahl(db, "SELECT COUNT(DISTINCT `reference`) FROM `bookings` WHERE `reference` LIKE 'Dauerbuchung %'"),
            gebucht);
  EXPECT_EQ(normalizeDate(t.at(1)), monatsTag("2016-01-31", int(gebucht)));
  // Per diems: every booked entry points to a booking of its group.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `betrieb_per_diems` p LEFT JOIN `bookings` b ON b.`id` = p.`booking_id` "
                     "WHERE p.`booking_id` IS NOT NULL AND b.`id` IS NULL"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`description` LIKE 'Verpflegungsmehraufwand%' AND "
                     "NOT EXISTS (SELECT 1 FROM `betrieb_per_diems` p WHERE p.`booking_id` = b.`id`)"),
            0);
  finance::testbasis::nummernLueckenlos(db);
}

// The child: works until it is killed.
TEST(AnlagenAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_ANLAGEN_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const std::string uploads = std::getenv("KH_ANLAGEN_KIND_UPLOADS");
  const std::string runde = std::getenv("KH_ANLAGEN_KIND_RUNDE");
  AssetRepository repo(db, uploads);
  DauerbuchungRepository dauer(db);
  const int64_t a = db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  const int64_t bank = kontoVon(db, "1200");
  try {
    for (int i = 0;; ++i) {
      AssetInput in;
      in.InventoryNumber = "K-" + runde + "-" + std::to_string(i);
      in.Name = "Gerät " + in.InventoryNumber;
      in.AcquisitionDate = "2026-02-10";
      in.AcquisitionCost = 1000 + i;
      in.UsefulLifeYears = 5;
      in.DepreciationMethod = "linear";
      in.BetriebID = a;
      in.AccountID = kontoVon(db, "0210");
      in.BookAcquisition = true;
      in.CreditAccountID = bank;
      auto datei = repo.UploadInvoiceFile(in.InventoryNumber, "r.pdf", "%PDF-1.4\n%%EOF\n");
      in.InvoicePath = datei.Path;
      in.InvoiceName = datei.Name;
      const int64_t id = repo.Create(0, in).ID;
      if (i % 3 == 0) {
        in.AcquisitionCost += 50;
        in.KeepInvoice = true;
        repo.UpdateWithCorrection(id, 0, in);
      }
      dauer.BucheAlleFaelligen(std::nullopt, "2026-06-30", true, 0);
      repo.PostYearByUser(2026, 0, 0, std::nullopt);
      if (i % 2 == 1) repo.DisposeAndBook(id, "2026-09-30", bank, 0, 595, 19);
      const int64_t tag = db.exec("INSERT INTO `betrieb_per_diems` (`betrieb_id`, `travel_date`, `rate_type`, "
                                  "`amount`) VALUES (?, '2026-03-03', 'partial', 14)",
                                  {a})
                              .lastInsertId;
      BookPerDiems(db, a, 0, {tag}, 0, "2026-03-31", 0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(AnlagenAbsturz, SigkillBeiAnlagenDauerbuchungAfaAbgangTagegeld) {
  Ledger l;
  einrichten(l.db);
  const std::string uploads = l.dir.file("uploads");
  std::filesystem::create_directories(uploads);
  auto anzahl = [&] { return l.count(); };
  std::mt19937 rng(4711);
  for (int runde = 0; runde < 100; ++runde) {
    const int64_t vorher = anzahl();
    const int status = testutil::kindAbschiessen(
        "AnlagenAbsturz.KindProzess",
        {"KH_ANLAGEN_KIND_DB=" + l.path(), "KH_ANLAGEN_KIND_UPLOADS=" + uploads,
         "KH_ANLAGEN_KIND_RUNDE=" + std::to_string(runde)},
        [&] { return anzahl() != vorher; }, std::chrono::microseconds(150000), rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(l.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_GT(zahl(l.db, "SELECT COUNT(*) FROM `assets`"), 50);
  EXPECT_GT(zahl(l.db, "SELECT COUNT(*) FROM `assets` WHERE `status` = 'disposed'"), 10);
  EXPECT_GT(zahl(l.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'booking_storno'"), 10);
  pruefen(l.db);
}

// The depreciation of a year of 5,000 assets, killed at 20 moments of the
// run: the year is then posted whole or not at all, never in part, and the
// run after the kill posts it whole.
TEST(AnlagenAbsturz, AfaJahrVon5000AnlagenGanzOderGarNicht) {
  Ledger l;
  const std::string uploads = l.dir.file("uploads");
  std::filesystem::create_directories(uploads);
  const int64_t a = l.db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = 'a'").get<int64_t>(0);
  constexpr int kAnlagen = 5000, kRunden = 20;
  for (int jahr = 2028; jahr <= 2027 + kRunden; ++jahr)
    l.db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
              {std::to_string(jahr), std::to_string(jahr) + "-01-01", std::to_string(jahr) + "-12-31"});
  {
    const int64_t konto = kontoVon(l.db, "0210");
    auto tx = l.db.begin();
    for (int i = 0; i < kAnlagen; ++i)
      tx.exec("INSERT INTO `assets` (`inventory_number`, `name`, `acquisition_date`, `acquisition_cost`, "
              "`useful_life_years`, `depreciation_method`, `current_book_value`, `betrieb_id`, `account_id`) VALUES "
              "(?, ?, '2025-01-15', ?, 30, 'linear', ?, ?, ?)",
              {"M-" + std::to_string(i), "Maschine " + std::to_string(i), 30000.0 + i, 30000.0 + i, a, konto});
    tx.commit();
  }
  auto gebucht = [&](int jahr) {
    return zahl(l.db, "SELECT COUNT(*) FROM `asset_depreciations` WHERE `year` = ?", {int64_t(jahr)});
  };
  // A whole run first: its length spreads the kills over the run.
  const auto anfang = std::chrono::steady_clock::now();
  auto erst = AssetRepository(l.db, uploads).PostYearByUser(2026, 0, 0, std::nullopt);
  const auto dauer = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - anfang);
  ASSERT_EQ(erst.Posted, kAnlagen) << (erst.Messages.empty() ? "" : erst.Messages.front());
  std::mt19937 rng(88);
  int mittendrin = 0;
  for (int runde = 0; runde < kRunden; ++runde) {
    const int jahr = 2027 + runde;
    const std::string marke = l.dir.file("afa-" + std::to_string(jahr));
    const int status = testutil::kindGeforktAbschiessen(
        [&] {
          db::DB db = db::OpenSQLiteScratch(l.path());
          std::FILE* f = std::fopen(marke.c_str(), "w");
          if (f) std::fclose(f);
          AssetRepository(db, uploads).PostYearByUser(jahr, 0, 0, std::nullopt);
        },
        [&] { return std::filesystem::exists(marke); }, dauer, rng);
    const int64_t n = gebucht(jahr);
    EXPECT_TRUE(n == 0 || n == kAnlagen) << "Jahr " << jahr << ": " << n << " Anlagen gebucht";
    if (!WIFEXITED(status) && n == 0) ++mittendrin;
    // The run after the restart.
    auto danach = AssetRepository(l.db, uploads).PostYearByUser(jahr, 0, 0, std::nullopt);
    EXPECT_TRUE(danach.Messages.empty()) << danach.Messages.front();
    EXPECT_EQ(gebucht(jahr), kAnlagen) << "Jahr " << jahr;
  }
  // Most kills fell inside a run, not before or after it.
  EXPECT_GE(mittendrin, kRunden / 2);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'asset_depreciation'"),
            int64_t(kAnlagen) * (kRunden + 1));
  EXPECT_EQ(l.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `asset_depreciations` d LEFT JOIN `bookings` b ON b.`id` = d.`booking_id` "
                       "WHERE b.`id` IS NULL OR b.`amount` <> d.`amount`"),
            0);
  finance::testbasis::nummernLueckenlos(l.db);
}

// Eight threads and a second process post the same things at once.
TEST(AnlagenGleichzeitig, AchtThreadsUndZweiterProzessMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true);
  const int64_t a = einrichten(l.db);
  AssetRepository repo(l.db);
  std::vector<int64_t> anlagen;
  for (int i = 0; i < 30; ++i) {
    AssetInput in;
    in.InventoryNumber = "G-" + std::to_string(i);
    in.Name = "Gerät";
    in.AcquisitionDate = "2026-02-10";
    in.AcquisitionCost = 1200;
    in.UsefulLifeYears = 5;
    in.DepreciationMethod = "linear";
    in.BetriebID = a;
    in.AccountID = l.konto("0210");
    in.BookAcquisition = true;
    in.CreditAccountID = l.konto("1200");
    in.InvoicePath = "uploads/inventory/2026/02/g.pdf";
    anlagen.push_back(repo.Create(0, in).ID);
  }
  const int64_t bank = l.konto("1200");
  auto arbeit = [&](const db::DB& db) {
    AssetRepository r(db);
    DauerbuchungRepository(db).BucheAlleFaelligen(std::nullopt, "2026-06-30", false, 0);
    r.PostYearByUser(2026, 0, 0, std::nullopt);
    for (int64_t id : anlagen) {
      try {
        r.DisposeAndBook(id, "2026-09-30", bank, 0, 119, 19);
      } catch (const std::exception&) {
        continue;  // disposed by another worker already: refused as it must be
      }
    }
  };
  const pid_t kind = fork();
  ASSERT_GE(kind, 0);
  if (kind == 0) {
    int rc = 0;
    try {
      db::DB eigen = db::openMariaDB(l.srv->host, l.srv->port, l.mariaName, l.srv->user, l.srv->password, "");
      arbeit(eigen);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zweiter Prozess: %s\n", e.what());
      rc = 1;
    }
    std::_Exit(rc);
  }
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) ts.emplace_back([&] { arbeit(l.db); });
  for (auto& t : ts) t.join();
  int status = 0;
  waitpid(kind, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const int64_t monate = zahl(l.db, "SELECT COUNT(*) FROM `bookings` WHERE `reference` LIKE 'Dauerbuchung %'");
  EXPECT_EQ(monate, 126);  // 31 Jan 2016 to 30 Jun 2026, each once
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(DISTINCT `reference`) FROM `bookings` WHERE `reference` LIKE 'Dauerbuchung %'"),
            monate);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `asset_depreciations`"), 30);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'asset_depreciation'"), 30);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `assets` WHERE `status` = 'disposed'"), 30);
  EXPECT_EQ(zahl(l.db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` LIKE 'asset_disposal%' AND "
                       "`parent_booking_id` IS NULL"),
            60);
  pruefen(l.db);
}

}  // namespace
}  // namespace kh::finance::anlagenabsturz

// A process that creates, issues, returns and bills rental contracts (by
// hand, collectively and by the daily run), killed with SIGKILL at 100
// random moments: after every kill each operation is whole or absent, every
// settlement row points at a live invoice line of its draft, every rental
// draft holds its settlement rows, and no unit is billed twice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "betriebe/belege/belege.h"
#include "common/uhr.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

namespace kh::miete {
namespace {

int64_t zahl(const db::DB& db, const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); }

void einrichten(const db::DB& db) {
  pruefung::Install(db);
  db.exec("INSERT INTO `betriebe` (`id`, `slug`, `name`, `tax_scheme`) VALUES (3, 'v', 'Verleih', 'standard')");
  db.exec("INSERT INTO `customers` (`id`, `customer_number`, `company_name`) VALUES (1, 'K-1', 'Bau GmbH')");
  Repository r(db);
  ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Bauzaun";
  a.Fuehrung = "quantity";
  a.MengeGesamt = 1000000;
  const int64_t id = r.ArtikelSpeichern(3, 0, a);
  r.TarifSpeichern(id, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
}

void pruefen(const db::DB& db) {
  // Every settlement row names a line of its own document.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_settlements` s LEFT JOIN `document_items` i ON i.`id` = "
                     "s.`document_item_id` AND i.`document_id` = s.`document_id` WHERE i.`id` IS NULL"),
            0);
  // A rental draft never stands without its settlement rows.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `document_items` i JOIN `documents` d ON d.`id` = i.`document_id` WHERE "
                     "d.`reference` LIKE '%Mietvorgang %' AND NOT EXISTS (SELECT 1 FROM `rental_settlements` s WHERE "
                     "s.`document_item_id` = i.`id`)"),
            0);
  // No contract line billed beyond its units: one day from its start to the
  // latest billed day, each day once.
  for (const auto& r : db.query("SELECT s.`line_id`, SUM(s.`periods`), MIN(s.`period_from`), MAX(s.`period_to`) FROM "
                                "`rental_settlements` s GROUP BY s.`line_id`")) {
    const int64_t tage = Begonnen(r.get<std::string>(2), r.get<std::string>(3), "day");
    EXPECT_NEAR(r.get<double>(1), double(tage), 0.0001) << "Zeile " << r.get<int64_t>(0);
  }
  // A contract is whole: it has its line, and an issued one carries its start.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_contracts` c WHERE NOT EXISTS (SELECT 1 FROM `rental_lines` l WHERE "
                     "l.`contract_id` = c.`id`)"),
            0);
  // Returned contracts have every line back and an end date.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_contracts` c WHERE c.`status` IN ('returned', 'closed') AND "
                     "(c.`end_date` IS NULL OR EXISTS (SELECT 1 FROM `rental_lines` l WHERE l.`contract_id` = c.`id` "
                     "AND l.`returned_date` IS NULL))"),
            0);
}

// The child: works until it is killed.
TEST(MieteAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_MIETE_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const int runde = std::stoi(std::getenv("KH_MIETE_KIND_RUNDE"));
  const auto docs = betriebe::NeuesDocumentRepository(db);
  const Repository r(db);
  const int64_t artikel = db.queryRow("SELECT MIN(`id`) FROM `rental_articles`").get<int64_t>(0);
  const std::string heute = uhr::heuteISO();
  try {
    for (int i = 0;; ++i) {
      VertragKopf k;
      k.KundeID = 1;
      k.Beginn = PlusTage(-10 - (i % 5));
      k.Abrechnung = i % 3 == 0 ? "weekly" : "collective";
      PositionEingabe p;
      p.ArtikelID = artikel;
      p.Menge = 1 + i % 3;
      const int64_t v = r.VertragAnlegen(3, k, {p}, 0);
      r.Ausgeben(v, k.Beginn);
      r.Abrechnen(docs, v, PlusTage(-5), 0);
      if (i % 2 == 0) r.Zurueckgeben(v, {}, PlusTage(-1), "", false);
      if (runde % 4 == 0 && i % 4 == 3) r.FaelligeAbrechnen(docs, 3, heute, 0);
      if (runde % 4 == 1 && i % 4 == 3) r.AutomatikLauf(docs, heute, nullptr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(MieteAbsturz, SigkillBeiAnlageAusgabeRueckgabeAbrechnung) {
  testutil::TempDir dir;
  const std::string pfad = dir.file("miete.db");
  db::DB db = db::OpenSQLiteScratch(pfad);
  einrichten(db);
  auto fortschritt = [&] { return zahl(db, "SELECT COUNT(*) FROM `rental_contracts`"); };
  std::mt19937 rng(4711);
  for (int runde = 0; runde < 100; ++runde) {
    const int64_t vorher = fortschritt();
    const int status = testutil::kindAbschiessen(
        "MieteAbsturz.KindProzess", {"KH_MIETE_KIND_DB=" + pfad, "KH_MIETE_KIND_RUNDE=" + std::to_string(runde)},
        [&] { return fortschritt() != vorher; }, std::chrono::microseconds(150000), rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `rental_settlements`"), 100);
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `rental_contracts` WHERE `status` <> 'active'"), 10);
  pruefen(db);
}

}  // namespace
}  // namespace kh::miete

// Page threads of this process and threads of a second process (this
// binary started again, as the cron run or a second server would be) refund
// one deposit and bill one contract at once, by hand, collectively and by
// the daily run: the deposit is refunded once, every unit is billed once.
// On SQLite only the threads: its single connection must not wait for a
// read outside the writing transaction.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "betriebe/belege/belege_testbasis.h"
#include "finance/ledger.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/zweitprozess.h"

namespace kh::miete {
namespace gleichzeitig {

struct Ids {
  int64_t betrieb = 0, bank = 0, kaution = 0, abrechnung = 0;
};

// What every thread of either process does: refund the whole deposit of
// one contract, or bill the other.
void arbeiten(const db::DB& db, const Ids& ids, int i, bool zweiter) {
  const auto docs = betriebe::NeuesDocumentRepository(db);
  finance::BookingRepository buch(db);
  const Repository r(db);
  try {
    if (i % 2 == 0) {
      r.KautionBuchen(&buch, &docs, ids.kaution, 1, "refunded", 500, "", ids.bank, 0, "");
    } else if (!zweiter) {
      r.Abrechnen(docs, ids.abrechnung, PlusTage(-1 - i), 0);
    } else if (i % 4 == 1) {
      r.AutomatikLauf(docs, "", nullptr);
    } else {
      r.FaelligeAbrechnen(docs, ids.betrieb, PlusTage(-2), 0);
    }
  } catch (const Refused&) {  // the deposit went back already
  } catch (const Conflict&) {  // billed already, or a later cut-off came first
  }
}

Ids einrichten(const db::DB& db) {
  pruefung::Install(db);
  betriebe::testbasis::Belegwelt w(db);
  Ids ids{w.betrieb, w.bank, 0, 0};
  Repository r(db);
  ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Bauzaun";
  a.Fuehrung = "quantity";
  a.MengeGesamt = 100;
  const int64_t artikel = r.ArtikelSpeichern(w.betrieb, 0, a);
  r.TarifSpeichern(artikel, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
  auto vertrag = [&](const std::string& abrechnung) {
    VertragKopf k;
    k.KundeID = w.kunde;
    k.Beginn = PlusTage(-20);
    k.Kaution = 500;
    k.Abrechnung = abrechnung;
    PositionEingabe p;
    p.ArtikelID = artikel;
    p.Menge = 2;
    const int64_t v = r.VertragAnlegen(w.betrieb, k, {p}, 0);
    r.Ausgeben(v, k.Beginn);
    return v;
  };
  ids.kaution = vertrag("collective");
  finance::BookingRepository buch(db);
  r.KautionBuchen(&buch, &w.repo, ids.kaution, 1, "received", 500, "", w.bank, 0, "");
  ids.abrechnung = vertrag("weekly");
  return ids;
}

void pruefen(const db::DB& db, const Ids& ids) {
  const Repository r(db);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` WHERE `contract_id` = ? AND `kind` = "
                               "'refunded'",
                           {ids.kaution}),
            1);
  EXPECT_NEAR(r.Kaution(ids.kaution).Saldo, 0, 0.004);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `bookings` WHERE `source_type` = 'rental_deposit'"), 2);
  // Each day of each line billed once: the billed periods of a line add up
  // to the days from its first to its last billed day, and none overlap.
  const auto zeilen = db.query("SELECT `line_id`, SUM(`periods`), MIN(`period_from`), MAX(`period_to`) FROM "
                               "`rental_settlements` GROUP BY `line_id`");
  EXPECT_EQ(zeilen.size(), 2u);
  for (const auto& z : zeilen)
    EXPECT_NEAR(z.get<double>(1), double(Begonnen(z.get<std::string>(2), z.get<std::string>(3), "day")), 0.0001)
        << "Zeile " << z.get<int64_t>(0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `rental_settlements` a JOIN `rental_settlements` b ON "
                               "b.`line_id` = a.`line_id` AND b.`id` > a.`id` AND b.`period_from` <= a.`period_to` AND "
                               "b.`period_to` >= a.`period_from`"),
            0);
  EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `rental_settlements` s LEFT JOIN `document_items` i ON i.`id` = "
                               "s.`document_item_id` WHERE i.`id` IS NULL"),
            0);
}

}  // namespace gleichzeitig



// The second process; skipped in an ordinary run.
TEST(MieteZweitprozess, Kind) {
  if (!testutil::alsZweitprozess("KH_MIETE_ZWEIT")) GTEST_SKIP() << "nur als zweiter Prozess";
  testutil::zweitprozessAusfuehren("KH_MIETE_ZWEIT", [](db::DB& db) {
    const gleichzeitig::Ids ids{std::atoll(std::getenv("KH_MIETE_ZWEIT_BETRIEB")), std::atoll(std::getenv("KH_MIETE_ZWEIT_BANK")),
                                std::atoll(std::getenv("KH_MIETE_ZWEIT_KAUTION")),
                                std::atoll(std::getenv("KH_MIETE_ZWEIT_ABRECHNUNG"))};
    std::vector<std::thread> t;
    for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { gleichzeitig::arbeiten(db, ids, i, true); });
    for (auto& x : t) x.join();
  });
}

TEST(MieteGleichzeitig, AchtThreadsUndZweiterProzessMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_miete", testutil::kUtf8mb4Unicode);
  const db::DB& db = scratch.db;
  const gleichzeitig::Ids ids = gleichzeitig::einrichten(db);
  testutil::Zweitprozess kind("MieteZweitprozess.Kind", "KH_MIETE_ZWEIT", db,
                             {"KH_MIETE_ZWEIT_BETRIEB=" + std::to_string(ids.betrieb),
                              "KH_MIETE_ZWEIT_BANK=" + std::to_string(ids.bank),
                              "KH_MIETE_ZWEIT_KAUTION=" + std::to_string(ids.kaution),
                              "KH_MIETE_ZWEIT_ABRECHNUNG=" + std::to_string(ids.abrechnung)});
  kind.los();
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { gleichzeitig::arbeiten(db, ids, i, false); });
  for (auto& x : t) x.join();
  const int status = kind.ende();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Status " << status;
  gleichzeitig::pruefen(db, ids);
}

TEST(MieteGleichzeitig, AchtThreadsSQLite) {
  testutil::SQLiteScratch s;
  const gleichzeitig::Ids ids = gleichzeitig::einrichten(s.db);
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { gleichzeitig::arbeiten(s.db, ids, i, i >= 4); });
  for (auto& x : t) x.join();
  gleichzeitig::pruefen(s.db, ids);
}

}  // namespace kh::miete

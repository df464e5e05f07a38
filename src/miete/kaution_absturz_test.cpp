// A process that takes deposits, offsets them against invoices, refunds
// and retains them and reverses movements, killed with SIGKILL at 100
// random moments: after every kill each movement has its ledger booking or
// its payment and nothing else, the stored deposit state is the one the
// movements give, the deposit account holds what the contracts hold, and
// the booking numbers run without a gap.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <map>
#include <random>

#include "betriebe/belege/belege_testbasis.h"
#include "common/uhr.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "miete/miete.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/kind.h"

namespace kh::miete {
namespace kautionabsturz {

int64_t zahl(const db::DB& db, const std::string& sql) { return db.queryRow(sql).get<int64_t>(0); }

int64_t kontoID(const db::DB& db, const std::string& nr) {
  return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
}

void einrichten(const db::DB& db) {
  pruefung::Install(db);
  betriebe::testbasis::Belegwelt w(db);
  const std::string jahr = uhr::heuteISO().substr(0, 4);
  if (!db.queryOpt("SELECT 1 FROM `fiscal_years` WHERE `name` = ?", {jahr}))
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
            {jahr, jahr + "-01-01", jahr + "-12-31"});
  Repository r(db);
  ArtikelEingabe a;
  a.Artikelnummer = "MIET-0001";
  a.Name = "Bauzaun";
  a.Fuehrung = "quantity";
  a.MengeGesamt = 1000000;
  const int64_t id = r.ArtikelSpeichern(w.betrieb, 0, a);
  r.TarifSpeichern(id, 0, {0, 0, "Tag", "day", 10, 1, true, 0});
}

// Movements, bookings and payments agree; the stored states are the ones a
// fresh reconciliation gives, except where a reversal was cut off between
// its storno and the marking of its row.
void pruefen(const db::DB& db) {
  const Repository r(db);
  // Every booked movement has its own ledger booking ...
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` k LEFT JOIN `bookings` b ON b.`id` = "
                     "k.`booking_id` AND b.`source_type` = 'rental_deposit' AND b.`source_id` = k.`id` WHERE k.`kind` "
                     "<> 'offset' AND b.`id` IS NULL"),
            0);
  // ... and no deposit booking or deposit payment stands without its row.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `bookings` b WHERE b.`source_type` = 'rental_deposit' AND "
                     "COALESCE(b.`is_storno`, 0) = 0 AND NOT EXISTS (SELECT 1 FROM `rental_deposit_bookings` k WHERE "
                     "k.`booking_id` = b.`id`)"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `payments` p WHERE p.`method` = 'deposit' AND NOT EXISTS (SELECT 1 FROM "
                     "`rental_deposit_bookings` k WHERE k.`payment_id` = p.`id`)"),
            0);
  // A row marked reversed has its ledger side undone.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` k JOIN `bookings` b ON b.`id` = k.`booking_id` "
                     "WHERE k.`kind` <> 'offset' AND k.`is_cancelled` = 1 AND COALESCE(b.`cancel_booking_id`, 0) = 0 "
                     "AND COALESCE(b.`is_cancelled`, 0) = 0"),
            0);
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` k JOIN `payments` p ON p.`id` = k.`payment_id` "
                     "WHERE k.`kind` = 'offset' AND k.`is_cancelled` = 1"),
            0);
  // Each invoice's paid amount is the sum of its payments.
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `documents` d WHERE ABS(COALESCE(d.`paid_amount`, 0) - (SELECT "
                     "COALESCE(SUM(p.`amount`), 0) FROM `payments` p WHERE p.`document_id` = d.`id`)) > 0.004"),
            0);

  // The deposit account holds what the contracts hold, and no contract has
  // paid out more than it received.
  const int64_t kaution = kontoID(db, "1734");
  double gehalten = 0;
  std::map<int64_t, std::pair<std::string, std::string>> vorher;
  std::map<int64_t, bool> abgeschnitten;
  for (const auto& row : db.query("SELECT `id`, `deposit_status`, `status` FROM `rental_contracts`")) {
    const int64_t v = row.get<int64_t>(0);
    vorher[v] = {row.opt<std::string>(1).value_or(""), row.get<std::string>(2)};
    const KautionStand s = r.Kaution(v);
    EXPECT_GE(s.Saldo, -0.004) << "Vertrag " << v;
    gehalten += s.Saldo;
    for (const auto& b : s.Buchungen)
      if (b.Storniert && b.StorniertAm.empty() && b.Art != "offset") abgeschnitten[v] = true;
  }
  const double konto = db.queryRow("SELECT COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) "
                                   "- COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM "
                                   "`bookings` WHERE `parent_booking_id` IS NULL",
                                   {kaution, kaution})
                           .get<double>(0);
  EXPECT_NEAR(konto, gehalten, 0.004);
  for (const auto& [v, alt] : vorher) {
    r.KautionAbgleichen(v);
    auto neu = db.queryRow("SELECT `deposit_status`, `status` FROM `rental_contracts` WHERE `id` = ?", {v});
    if (!abgeschnitten[v]) {
      EXPECT_EQ(neu.opt<std::string>(0).value_or(""), alt.first) << "Vertrag " << v;
      EXPECT_EQ(neu.get<std::string>(1), alt.second) << "Vertrag " << v;
    }
  }
  EXPECT_EQ(zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` k LEFT JOIN `bookings` b ON b.`id` = "
                     "k.`booking_id` WHERE k.`kind` <> 'offset' AND k.`is_cancelled` = 0 AND "
                     "COALESCE(b.`cancel_booking_id`, 0) <> 0"),
            0);
  finance::testbasis::nummernLueckenlos(db);
}

// The child: works until it is killed.
TEST(KautionAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_KAUTION_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  const auto docs = betriebe::NeuesDocumentRepository(db);
  finance::BookingRepository buch(db);
  const Repository r(db);
  const int64_t betrieb = zahl(db, "SELECT MIN(`id`) FROM `betriebe`");
  const int64_t kunde = zahl(db, "SELECT MIN(`id`) FROM `customers`");
  const int64_t artikel = zahl(db, "SELECT MIN(`id`) FROM `rental_articles`");
  const int64_t bank = kontoID(db, "1200");
  try {
    for (int i = 0;; ++i) {
      VertragKopf k;
      k.KundeID = kunde;
      k.Beginn = PlusTage(-3);
      k.Kaution = 500;
      PositionEingabe p;
      p.ArtikelID = artikel;
      p.Menge = 1;
      const int64_t v = r.VertragAnlegen(betrieb, k, {p}, 0);
      r.KautionBuchen(&buch, &docs, v, 1, "received", 500, "", bank, 0, "");
      betriebe::DocumentInput in;
      in.CustomerID = kunde;
      in.DocumentDate = uhr::heuteISO();
      in.TaxRate = 19;
      in.Items = {betriebe::testbasis::belegPos("Reinigung", 1, 100)};
      const int64_t rechnung = docs.createTyped(betrieb, "invoice", in);
      docs.Finalize(rechnung, 1);
      const int64_t verrechnet = r.KautionBuchen(&buch, &docs, v, 1, "offset", 100, "", 0, rechnung, "");
      const int64_t zurueck = r.KautionBuchen(&buch, &docs, v, 1, "refunded", 150, "", bank, 0, "");
      const int64_t behalten = r.KautionBuchen(&buch, &docs, v, 1, "retained", 50, "", 0, 0, "Kratzer");
      if (i % 3 == 0) r.KautionStornieren(&buch, &docs, v, zurueck, 1);
      if (i % 3 == 1) r.KautionStornieren(&buch, &docs, v, verrechnet, 1);
      if (i % 3 == 2) {
        r.KautionStornieren(&buch, &docs, v, behalten, 1);
        r.KautionBuchen(&buch, &docs, v, 1, "refunded", 250, "", bank, 0, "");
      }
      if (i % 5 == 4) {  // everything back, the latest movement first
        const auto b = r.Kaution(v).Buchungen;
        for (auto it = b.rbegin(); it != b.rend(); ++it)
          if (!it->Storniert) r.KautionStornieren(&buch, &docs, v, it->ID, 1);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    std::_Exit(3);
  }
}

TEST(KautionAbsturz, SigkillBeiKautionsbewegungenUndStorno) {
  testutil::TempDir dir;
  const std::string pfad = dir.file("kaution.db");
  db::DB db = db::OpenSQLiteScratch(pfad);
  einrichten(db);
  auto fortschritt = [&] { return zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings`"); };
  std::mt19937 rng(1734);
  for (int runde = 0; runde < 100; ++runde) {
    const int64_t vorher = fortschritt();
    const int status = testutil::kindAbschiessen("KautionAbsturz.KindProzess", {"KH_KAUTION_KIND_DB=" + pfad},
                                                 [&] { return fortschritt() != vorher; },
                                                 std::chrono::microseconds(150000), rng);
    ASSERT_FALSE(WIFEXITED(status)) << "Runde " << runde << ": Kind endete mit " << WEXITSTATUS(status);
  }
  EXPECT_EQ(db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` WHERE `kind` = 'offset'"), 50);
  EXPECT_GT(zahl(db, "SELECT COUNT(*) FROM `rental_deposit_bookings` WHERE `is_cancelled` = 1"), 50);
  pruefen(db);
}

}  // namespace kautionabsturz
}  // namespace kh::miete

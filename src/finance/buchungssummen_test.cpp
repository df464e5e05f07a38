// The kept totals of the live postings: in step with every kind of write of
// a posting on both engines, the figures read from them, the check and the
// rebuild, and the update of an older database.
#include <gtest/gtest.h>

#include <map>

#include "finance/buchungssummen.h"
#include "finance/kostenstellen.h"
#include "finance/ledger.h"
#include "finance/ledger_testbasis.h"
#include "schema/migrate.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::finance;
using kh::finance::testbasis::Ledger;

namespace {

constexpr const char* kSummenVersion = "2026-12-30_buchungssummen";

struct SummenStellen {
  int64_t a = 0, b = 0;
};

int64_t summenBuche(const Ledger& l, const std::string& soll, const std::string& haben, double betrag,
              const std::string& datum, int64_t stelle, int64_t betrieb) {
  CreateInput in;
  in.BookingDate = datum;
  in.Description = "Vorgang " + datum;
  in.DebitAccountID = l.konto(soll);
  in.CreditAccountID = l.konto(haben);
  in.Amount = betrag;
  in.CostCenterID = stelle;
  in.BetriebID = betrieb;
  return BookingRepository(l.db).Create(in);
}

// Postings of two cost centres and two businesses in 2026 and one of 2025,
// then a cancellation, a correction of the cost centre and a deletion
// (with the guards against it removed).
SummenStellen summenBuchungenMischen(const Ledger& l) {
  CostCenterRepository kst(l.db);
  SummenStellen s{kst.Create("10", "Werkstatt", 0, 80, 1000), kst.Create("20", "Laden", 0, 80, 80)};
  const int64_t a = l.betrieb("a"), b = l.betrieb("b");
  summenBuche(l, "4930", "1200", 100, "2026-01-10", s.a, a);
  summenBuche(l, "4930", "1200", 50.25, "2026-02-11", s.a, b);
  summenBuche(l, "1200", "8400", 200, "2026-03-01", s.b, a);
  summenBuche(l, "4930", "1200", 10, "2025-12-31", s.a, a);
  summenBuche(l, "1200", "4930", 5, "2026-07-01", s.a, 0);  // a refund lowers the spending
  BookingRepository repo(l.db);
  repo.Cancel(summenBuche(l, "4930", "1200", 30, "2026-04-01", s.b, 0), "doppelt", 0);
  BuchungsKorrektur k;
  k.BuchungID = summenBuche(l, "4930", "1200", 70, "2026-05-01", s.a, 0);
  k.Kostenstelle = s.b;
  k.Grund = "falsche Kostenstelle";
  repo.BuchungKorrigieren(k);
  const int64_t weg = summenBuche(l, "4930", "1200", 40, "2026-06-01", s.a, b);
  testutil::triggerEntfernen(l.db, "%bookings_del");
  l.db.exec("DELETE FROM `bookings` WHERE `id` = ?", {weg});
  return s;
}

struct SummenErwartet {
  const char* name;
  Betriebsbereich bereich;
  double spentA, spentB, incomeB;
};

void summenPruefeMischung(Ledger& l) {
  const SummenStellen s = summenBuchungenMischen(l);
  EXPECT_EQ(BuchungssummenAbweichungen(l.db), 0);
  const int64_t b = l.betrieb("b");
  const SummenErwartet faelle[] = {
      {"alle Betriebe", {}, 145.25, 70, 200},
      // business b and the postings of no business
      {"Betrieb b", {true, {b}}, 45.25, 70, 0},
      {"kein Betrieb", {true, {}}, -5, 70, 0},
  };
  for (const auto& f : faelle) {
    std::map<int64_t, CostCenter> stellen;
    for (auto& c : CostCenterRepository(l.db).List("2026-01-01", "2026-12-31", f.bereich)) stellen[c.ID] = c;
    EXPECT_DOUBLE_EQ(stellen[s.a].Spent, f.spentA) << f.name;
    EXPECT_DOUBLE_EQ(stellen[s.a].Income, 0) << f.name;
    EXPECT_DOUBLE_EQ(stellen[s.b].Spent, f.spentB) << f.name;
    EXPECT_DOUBLE_EQ(stellen[s.b].Income, f.incomeB) << f.name;
  }
  // A period of no whole months is summed from the postings: the same.
  const auto tage = CostCenterRepository(l.db).Get(s.a, "2026-01-02", "2026-12-30", {});
  EXPECT_DOUBLE_EQ(tage.Spent, 145.25);
  // Only Laden is above its warning share (70 of 80).
  const auto warnungen = CostCenterRepository(l.db).BudgetWarnings("2026-01-01", "2026-12-31", 5, {});
  ASSERT_EQ(warnungen.size(), 1u);
  EXPECT_EQ(warnungen[0].ID, s.b);
  const auto [erloes, aufwand] = BookingRepository(l.db).YearRevenueExpense("2026-01-01", "soll");
  EXPECT_DOUBLE_EQ(erloes, 200);
  EXPECT_DOUBLE_EQ(aufwand, 215.25);
  // From a day within a month on, the postings answer.
  EXPECT_DOUBLE_EQ(BookingRepository(l.db).YearRevenueExpense("2026-01-02", "soll").second, 215.25);
}

// Totals that went astray are found, and the rebuild sets them right.
void summenPruefeNeuaufbau(Ledger& l) {
  summenBuchungenMischen(l);
  l.db.exec("UPDATE `booking_totals` SET `amount_cents` = `amount_cents` + 1 WHERE `month` = '2026-01'");
  l.db.exec("DELETE FROM `booking_totals` WHERE `month` = '2026-03'");
  EXPECT_EQ(BuchungssummenAbweichungen(l.db), 2);
  BuchungssummenNeuAufbauen(l.db);
  EXPECT_EQ(BuchungssummenAbweichungen(l.db), 0);
}

// An older database without the totals gets them, filled from its
// postings, and the triggers keep them from then on.
void summenPruefeAktualisierung(Ledger& l) {
  summenBuchungenMischen(l);
  testutil::triggerEntfernen(l.db, "kh_buchungssummen_%");
  l.db.exec("DROP TABLE `booking_totals`");
  l.db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {std::string(kSummenVersion)});
  EXPECT_EQ(schema::Migrate(l.db, schema::Migrations()).Applied, std::vector<std::string>{kSummenVersion});
  EXPECT_EQ(BuchungssummenAbweichungen(l.db), 0);
  EXPECT_GT(testutil::zahl(l.db, "SELECT COUNT(*) FROM `booking_totals`"), 0);
  summenBuche(l, "4930", "1200", 12.34, "2026-08-01", 0, 0);
  EXPECT_EQ(BuchungssummenAbweichungen(l.db), 0);
  EXPECT_TRUE(schema::Migrate(l.db, schema::Migrations()).Applied.empty());
}

}  // namespace

TEST(Buchungssummen, GanzeMonate) {
  struct Fall {
    const char *von, *bis;
    std::optional<std::pair<std::string, std::string>> monate;
  };
  const Fall faelle[] = {
      {"2026-01-01", "2026-12-31", std::make_pair("2026-01", "2026-12")},
      {"2024-02-01", "2024-02-29", std::make_pair("2024-02", "2024-02")},
      {"2026-02-01", "2026-02-28", std::make_pair("2026-02", "2026-02")},
      {"2026-02-01", "2026-02-27", std::nullopt},
      {"2026-01-02", "2026-12-31", std::nullopt},
      {"2026-04-01", "2026-04-31", std::nullopt},
      {"2026-1-01", "2026-12-31", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& f : faelle) EXPECT_EQ(GanzeMonate(f.von, f.bis), f.monate) << f.von << " " << f.bis;
}

TEST(Buchungssummen, FolgenJederBuchungSQLite) {
  Ledger l;
  summenPruefeMischung(l);
}

TEST(Buchungssummen, FolgenJederBuchungMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true);
  summenPruefeMischung(l);
}

TEST(Buchungssummen, NeuaufbauSQLite) {
  Ledger l;
  summenPruefeNeuaufbau(l);
}

TEST(Buchungssummen, NeuaufbauMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true);
  summenPruefeNeuaufbau(l);
}

TEST(Buchungssummen, AeltereDatenbankSQLite) {
  Ledger l;
  summenPruefeAktualisierung(l);
}

TEST(Buchungssummen, AeltereDatenbankMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  (void)srv;
  Ledger l(true);
  summenPruefeAktualisierung(l);
}

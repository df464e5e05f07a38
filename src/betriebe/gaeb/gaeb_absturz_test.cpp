// A process that imports bills of 20,000 positions, prices them, marks
// positions not offered, makes offers and deletes bills, killed with SIGKILL
// at random moments: after reopening, each of these is whole or absent.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>

#include "betriebe/gaeb/gaeb_lv_testbasis.h"
#include "testutil/kind.h"

namespace kh::betriebe {
namespace {

using namespace gaebtest;

// The checks after the kills compare against these sizes: a whole bill has 20000 positions plus
// one section node, a batch of positions not offered has 100 rows, and an offer has 50 lines.
constexpr int kAbsturzPositionen = 20000;
constexpr int kAbsturzAngebot = 50;
constexpr int kAbsturzNicht = 100;

gaeb::Dokument grossesLV() {
  gaeb::Dokument d;
  gaeb::Knoten c = lvKnoten("bereich", "01", "01");
  // Adding 100000 and cutting the first digit pads the number to five digits, so i = 7 gives
  // "00007", while the ordinal number takes i unpadded and becomes "01.7".
  for (int i = 0; i < kAbsturzPositionen; i++)
    c.Kinder.push_back(lvKnoten("position", std::to_string(100000 + i).substr(1), "01." + std::to_string(i), 2, 0, 0));
  d.Knoten = {c};
  return d;
}

// The child: round after round until killed; skipped in an ordinary run.
TEST(GaebAbsturz, KindProzess) {
  const char* datei = std::getenv("KH_GAEB_KIND_DB");
  if (!datei) GTEST_SKIP() << "nur als Kindprozess des Absturztests";
  db::DB db = db::OpenSQLiteScratch(datei);
  GaebRepository g(db);
  DocumentRepository repo = NeuesDocumentRepository(db);
  const int64_t betrieb = db.queryRow("SELECT MIN(`id`) FROM `betriebe`").get<int64_t>(0);
  const int64_t kunde = db.queryRow("SELECT MIN(`id`) FROM `customers`").get<int64_t>(0);
  const Betrieb b = Repository(db).Get(betrieb);
  const gaeb::Dokument d = grossesLV();
  try {
    for (int runde = 1;; runde++) {
      const int64_t lv = g.Importieren(betrieb, &d, "LV", "", "", kunde, 0, 0);
      std::map<int64_t, GaebPreis> preise;
      std::vector<int64_t> erste;
      for (const GaebPosition& p : g.Positionen(lv)) {
        if (p.Art != "position") continue;
        // Within a bill each position gets the round number as its price, so a half-finished save
        // would show up as two different prices in one bill.
        preise[p.ID] = {double(runde), 0, 0, {}};
        if (erste.size() < kAbsturzNicht) erste.push_back(p.ID);
      }
      g.PreiseSpeichern(lv, preise);
      g.NichtAnbieten(lv, erste, true);
      std::vector<int64_t> auswahl;
      // The map runs by ascending ID, so this picks the 150 lowest. AngebotAusLV leaves out the
      // 100 just marked as not offered, and the 50 lines the parent expects remain.
      for (const auto& [id, p] : preise)
        if (auswahl.size() < kAbsturzAngebot + kAbsturzNicht) auswahl.push_back(id);
      g.AngebotAusLV(repo, b, g.Get(lv), auswahl, false, false, 0, 19, 1);
      auto alle = g.Liste(betrieb, 0);
      if (alle.size() > 2) g.Loeschen(alle.back().ID);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kind: %s\n", e.what());
    // Exit code 3 tells the parent that the child failed by itself rather than being killed, and
    // _Exit leaves at once without running destructors.
    std::_Exit(3);
  }
}

TEST(GaebAbsturz, SigkillWaehrendDerArbeitAmLV) {
  testbasis::Frisch f;
  GaebWelt w(f.db);
  const std::string datei = f.dir.file("b.db");
  std::mt19937 rng(7575);
  // A number that moves as the child commits: a first round adds 1 for the bill, 100 for the
  // marked positions and 1 for the offer, 102 together. Saving prices alone does not change it.
  auto stand = [&] {
    return w.db.queryRow("SELECT (SELECT COUNT(*) FROM `gaeb_lvs`) + (SELECT COUNT(*) FROM `documents`) + "
                         "(SELECT COUNT(*) FROM `gaeb_lv_items` WHERE `not_offered` = 1)")
        .get<int64_t>(0);
  };
  for (int runde = 0; runde < 50; ++runde) {
    const int64_t vorher = stand();
    const int status = testutil::kindAbschiessen("GaebAbsturz.KindProzess", {"KH_GAEB_KIND_DB=" + datei},
                                                 [&] { return stand() != vorher; }, std::chrono::microseconds(900000),
                                                 rng, std::chrono::milliseconds(5));
    // A child ended by a signal has no exit status, so WIFEXITED must be asked before WEXITSTATUS.
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "Runde " << runde;
  }
  EXPECT_EQ(w.db.queryRow("PRAGMA integrity_check").get<std::string>(0), "ok");
  int64_t bepreist = 0;
  for (const auto& r : w.db.query(
           "SELECT l.`id`, (SELECT COUNT(*) FROM `gaeb_lv_items` i WHERE i.`lv_id` = l.`id`), (SELECT COUNT(DISTINCT "
           "i.`unit_price`) FROM `gaeb_lv_items` i WHERE i.`lv_id` = l.`id` AND i.`node_type` = 'position'), (SELECT "
           "COUNT(*) FROM `gaeb_lv_items` i WHERE i.`lv_id` = l.`id` AND i.`not_offered` = 1), (SELECT "
           "MAX(i.`unit_price`) FROM `gaeb_lv_items` i WHERE i.`lv_id` = l.`id`) FROM `gaeb_lvs` l")) {
    SCOPED_TRACE(r.get<int64_t>(0));
    EXPECT_EQ(r.get<int64_t>(1), kAbsturzPositionen + 1);  // no bill without all its items
    // The import gives all positions the same price and a save writes one value to all of them, so
    // one distinct price is right both before and after the save.
    EXPECT_EQ(r.get<int64_t>(2), 1);                       // one price save, whole or not at all
    EXPECT_TRUE(r.get<int64_t>(3) == 0 || r.get<int64_t>(3) == kAbsturzNicht) << r.get<int64_t>(3);
    if (r.get<double>(4) > 0) ++bepreist;
  }
  int64_t angebote = 0;
  // The LEFT JOIN keeps a document without lines in the result with counts of 0, so it fails the
  // check instead of dropping out of it.
  for (const auto& r : w.db.query(
           "SELECT d.`id`, d.`gaeb_lv_id`, COUNT(i.`id`), COUNT(i.`gaeb_item_id`), COUNT(i.`gaeb_oz`) FROM "
           "`documents` d LEFT JOIN `document_items` i ON i.`document_id` = d.`id` GROUP BY d.`id`, d.`gaeb_lv_id`")) {
    SCOPED_TRACE(r.get<int64_t>(0));
    ++angebote;
    EXPECT_EQ(r.get<int64_t>(2), kAbsturzAngebot);  // the offer with all its lines
    EXPECT_EQ(r.get<int64_t>(4), kAbsturzAngebot);
    // linked whole while the bill stands, unlinked whole once it is deleted
    EXPECT_EQ(r.get<int64_t>(3), r.at(1).isNull() ? 0 : kAbsturzAngebot);
  }
  // Without a priced bill and an offer among the survivors the loops above would have proved
  // nothing about these two steps.
  EXPECT_GT(bepreist, 0);
  EXPECT_GT(angebote, 0);
}

}  // namespace
}  // namespace kh::betriebe

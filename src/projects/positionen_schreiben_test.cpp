/*
 * Runs the entry form's writes against a database, once per dialect: creating entries with travel,
 * a refused and then accepted change, and a deletion with its receipt. Each test creates its
 * entries through PositionenAnlegen, goes on with the returned id and reads the outcome back
 * through the fixture's repository. The checks therefore look at the stored rows and files, not
 * only at what the write functions return.
 */
#include "projects/positionen_schreiben.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "betriebe/lager/lager.h"
#include "projects/fixture_test.h"
#include "uploadpath/uploadpath.h"

using namespace kh;
using namespace kh::projects;
using namespace kh::projects::testing;

namespace {

class PositionenSchreiben : public DialektTest {};

// A billable entry worth 2 x 50 = 100 net. It is time and not material, so the stock repository
// handed to the writes has nothing to move.
EntryInput zeit(const std::string& titel, const std::string& datum) {
  EntryInput in;
  in.EntryType = "time";
  in.EntryDate = datum;
  in.Title = titel;
  in.Quantity = 2;
  in.UnitPrice = 50;
  in.UnitCode = "HUR";
  in.TaxRate = 19;
  in.Billable = true;
  return in;
}

// Starts from zeit, so the price of 50 and the tax rate carry over, and makes it one unit marked
// as travel.
EntryInput anfahrt() {
  EntryInput a = zeit("Anfahrt", "2026-03-02");
  a.IsTravel = true;
  a.Quantity = 1;
  a.UnitCode = "LS";
  return a;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Dialekte, PositionenSchreiben, ::testing::Values("sqlite", "mariadb"));

TEST_P(PositionenSchreiben, AnfahrtHaengtAnDerErstenPosition) {
  const betriebe::StockRepository lager(db);
  const int64_t p = projekt(*repo, "Umbau");
  const int64_t erste =
      PositionenAnlegen(db, lager, p, 0, {zeit("Montage", "2026-03-02"), zeit("Abbau", "2026-03-03")}, anfahrt());
  EXPECT_EQ(repo->GetEntry(erste).Title, "Montage");
  // Two listed entries plus the travel entry, which is a row of its own.
  EXPECT_EQ(repo->ListEntriesFiltered(p, {}).size(), 3u);
  const auto fahrt = repo->TravelChildOf(erste);
  ASSERT_TRUE(fahrt);
  EXPECT_EQ(fahrt->Title, "Anfahrt");
  EXPECT_EQ(fehlerVon([&] { PositionenAnlegen(db, lager, p, 0, {}, std::nullopt); }), "keine Position zum Anlegen");
}

TEST_P(PositionenSchreiben, EinInzwischenAbgerechneterEintragBleibtUnveraendert) {
  const betriebe::StockRepository lager(db);
  const int64_t p = projekt(*repo, "Umbau");
  const int64_t e = PositionenAnlegen(db, lager, p, 0, {zeit("Montage", "2026-03-02")}, std::nullopt);
  PositionsAenderung a;
  a.eintrag = zeit("Montage und Abnahme", "2026-03-02");
  a.weitere = {zeit("Abbau", "2026-03-03")};
  a.anfahrt = anfahrt();
  // Billed after the form was read: the change, its added line and its
  // travel entry are all refused.
  db.exec("UPDATE `erp_project_entries` SET `billed` = 1 WHERE `id` = ?", {e});
  EXPECT_THROW(PositionAendern(db, lager, p, e, 0, a), EintragVergeben);
  EXPECT_EQ(repo->GetEntry(e).Title, "Montage");
  // Still one row instead of three, as the whole change shares one transaction.
  EXPECT_EQ(repo->ListEntriesFiltered(p, {}).size(), 1u);
  // Open again, the same change writes all three; a second travel entry is
  // not added beside the first.
  db.exec("UPDATE `erp_project_entries` SET `billed` = 0 WHERE `id` = ?", {e});
  PositionAendern(db, lager, p, e, 0, a);
  PositionAendern(db, lager, p, e, 0, PositionsAenderung{a.eintrag, {}, false, false, false, anfahrt()});
  EXPECT_EQ(repo->GetEntry(e).Title, "Montage und Abnahme");
  // The entry, Abbau and one travel entry: the second call brought no further lines.
  EXPECT_EQ(repo->ListEntriesFiltered(p, {}).size(), 3u);
  EXPECT_TRUE(repo->TravelChildOf(e));
}

TEST_P(PositionenSchreiben, LoeschenEntferntDenBeleg) {
  const betriebe::StockRepository lager(db);
  testutil::TempDir uploads;
  const std::string dir = uploads.path().string();
  const int64_t p = projekt(*repo, "Umbau");
  const int64_t e = PositionenAnlegen(db, lager, p, 0, {zeit("Montage", "2026-03-02")}, std::nullopt);
  repo->UploadEntryReceipt(dir, e, p, "quittung.pdf", "%PDF-1.4\n%%EOF\n");
  // Read after the upload, so that the entry handed to the deletion carries its receipt path.
  const Entry gelesen = repo->GetEntry(e);
  ASSERT_TRUE(gelesen.ReceiptPath);
  const auto datei = uploadpath::Resolve(dir, *gelesen.ReceiptPath);
  // Without this check the last one would also pass for a file that was never written.
  ASSERT_TRUE(std::filesystem::exists(datei));
  PositionLoeschen(db, lager, dir, gelesen, 0);
  EXPECT_TRUE(repo->ListEntriesFiltered(p, {}).empty());
  EXPECT_FALSE(std::filesystem::exists(datei));
}

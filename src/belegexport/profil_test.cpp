#include "belegexport/profil.h"

#include <gtest/gtest.h>

#include "testutil/testutil.h"

namespace kh::belegexport {
namespace {

TEST(ProfileListe, ReihenfolgeFilterUndRhythmus) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("p.db"));
  // Only the columns the listing reads, with the defaults of the real table.
  db.exec(
      "CREATE TABLE `tax_advisor_transfers` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `betrieb_id` INT NOT NULL, "
      "`name` VARCHAR(120) NOT NULL, `is_active` INTEGER NOT NULL DEFAULT 1, `target_type` VARCHAR(20) NOT NULL, "
      "`auto_enabled` INTEGER NOT NULL DEFAULT 0, `auto_day` INT NOT NULL DEFAULT 5, "
      "`auto_interval` VARCHAR(10) DEFAULT 'month', `auto_weekday` INT DEFAULT 1)");
  db.exec("INSERT INTO `tax_advisor_transfers` (`betrieb_id`, `name`, `target_type`, `auto_enabled`, `auto_interval`, "
          "`auto_weekday`, `is_active`) VALUES (2, 'B', 'smb', 1, 'week', 3, 1), (1, 'Z', 'email', 0, NULL, NULL, 0), "
          "(1, 'A', 'ftp', 1, 'month', 1, 1)");
  auto alle = ProfileListe(db, {});
  ASSERT_EQ(alle.size(), 3u);
  EXPECT_EQ(alle[0].Name, "A");
  EXPECT_EQ(alle[1].Name, "Z");
  EXPECT_EQ(alle[2].Name, "B");
  EXPECT_EQ(alle[0].Intervall, "monat");
  EXPECT_EQ(alle[1].Intervall, "monat");  // missing value: monthly
  EXPECT_FALSE(alle[1].Aktiv);
  EXPECT_EQ(alle[2].Intervall, "woche");
  EXPECT_EQ(alle[2].WochentagText(), "mittwochs");
  EXPECT_EQ(alle[0].Tag, 5);

  auto nurZwei = ProfileListe(db, {2});
  ASSERT_EQ(nurZwei.size(), 1u);
  EXPECT_EQ(nurZwei[0].Zielart, "smb");

  Profil p;
  for (auto [tag, text] : std::vector<std::pair<int, const char*>>{{1, "montags"}, {7, "sonntags"}, {0, "montags"},
                                                                   {8, "montags"}}) {
    p.Wochentag = tag;
    EXPECT_EQ(p.WochentagText(), text) << tag;
  }

  db.exec("DROP TABLE `tax_advisor_transfers`");
  EXPECT_THROW(ProfileListe(db, {}), std::exception);
}

}  // namespace
}  // namespace kh::belegexport

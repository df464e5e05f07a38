/*
 * Runs one mapping scenario against a fresh SQLite and a fresh MariaDB database, since the upsert
 * differs between them, and checks the size and order of the line catalogue. The scenario's steps
 * build on each other: each expects the rows the previous one left behind.
 */
#include "betriebe/stamm/euer.h"

#include <gtest/gtest.h>

#include "betriebe/stamm/betriebe_testbasis.h"
#include "betriebe/stamm/euer_zeilen.h"
#include "betriebe/stamm/konten.h"
#include "finance/kontenrahmen.h"

using namespace kh;
using namespace kh::betriebe;
using namespace kh::betriebe::testbasis;

namespace {

// nullopt means the account has no row, which the checks after a removal rely on.
std::optional<std::string> euerZeile(const db::DB& db, int64_t b, int64_t account) {
  auto r = db.queryOpt("SELECT `euer_key` FROM `betrieb_euer_accounts` WHERE `betrieb_id` = ? AND `chart_account_id` = ?",
                       {b, account});
  if (!r) return std::nullopt;
  return r->get<std::string>(0);
}

void zuordnung(const db::DB& db) {
  EuerMappingRepository repo(db);
  const int64_t b = neuerBetrieb(db, "EÜR GmbH");
  EXPECT_EQ(repo.ApplyDefault(b), 0);  // no chart yet
  EXPECT_EQ(repo.ApplyNewOnly(b), 0);

  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  // Several accounts may share the report key; the ordering makes the choice repeatable.
  const int64_t waren = db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `report_key` = 'wareneingang' AND "
                                    "`account_type` = 'expense' ORDER BY `account_number` LIMIT 1")
                            .get<int64_t>(0);
  auto list = repo.List(b);
  ASSERT_FALSE(list.empty());
  for (const auto& m : list)
    if (m.ChartAccountID == waren) {
      EXPECT_EQ(m.DefaultLabel, "Zeile 29 – " + EuerZeilen().at("wareneingang").Label);
      EXPECT_EQ(m.OverrideLabel, "");
      EXPECT_FALSE(m.OverrideKey.has_value());
    }

  repo.SetOverride(b, waren, "buerobedarf");
  EXPECT_EQ(euerZeile(db, b, waren).value_or(""), "buerobedarf");
  // The second write to the same account takes the update branch of the upsert.
  repo.SetOverride(b, waren, "edv_kosten");
  EXPECT_EQ(euerZeile(db, b, waren).value_or(""), "edv_kosten");
  repo.SetOverride(b, waren, "income_std");  // the whole catalogue is accepted
  EXPECT_EQ(euerZeile(db, b, waren).value_or(""), "income_std");
  try {
    // Differs from a valid key only in its capital letter.
    repo.SetOverride(b, waren, "Buerobedarf");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "\"Buerobedarf\" ist keine bekannte EÜR-Zeile");
  }
  repo.SetOverride(b, waren, "");
  EXPECT_FALSE(euerZeile(db, b, waren));
  repo.SetOverride(b, waren, "");  // nothing to remove: no error

  // The row of this account was just removed, so it is among those added and gets its report key
  // back.
  const int64_t added = repo.ApplyNewOnly(b);
  EXPECT_GT(added, 0);
  EXPECT_EQ(euerZeile(db, b, waren).value_or(""), "wareneingang");
  repo.SetOverride(b, waren, "sonstige");
  EXPECT_EQ(repo.ApplyNewOnly(b), 0);  // overrides stay
  EXPECT_EQ(euerZeile(db, b, waren).value_or(""), "sonstige");
  // Equal to the earlier count because ApplyNewOnly had started without any rows, so both covered
  // the same accounts.
  EXPECT_EQ(repo.ApplyDefault(b), added);
  EXPECT_EQ(euerZeile(db, b, waren).value_or(""), "wareneingang");
  for (const auto& m : repo.List(b))
    if (m.OverrideKey) EXPECT_FALSE(m.OverrideLabel.empty()) << *m.OverrideKey;
}

}  // namespace

TEST(Euer, Katalog) {
  EXPECT_EQ(EuerZeilen().size(), 63u);
  const auto& keys = ExpenseLineKeys();
  ASSERT_EQ(keys.size(), 54u);
  EXPECT_EQ(keys.front().Key, "skonto_erhalten");  // line 29, keys in byte order
  EXPECT_EQ(keys.back().Key, "nichtabziehbar");
}

TEST(Euer, SQLite) {
  Frisch f;
  zuordnung(f.db);
}

TEST(Euer, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  MariaFrisch f(srv);
  zuordnung(f.db);
}

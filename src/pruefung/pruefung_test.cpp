#include "pruefung/pruefung.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/strings.h"
#include "schema/archive.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;

namespace {

std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

struct Installed : testutil::SQLiteScratch {
  Installed() : SQLiteScratch("k.db") {
    pruefung::Install(db);
  }
};

}  // namespace

TEST(ValidateSchema, EmptyDatabaseNamesUsers) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("leer.db"));
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(db); })
                .rfind("inkompatible oder nicht initialisierte Datenbank: erforderliche Tabelle \"users\" fehlt; ", 0),
            0u);
}

TEST(ValidateSchema, FreshInstallPassesAndMissingPiecesAreNamed) {
  Installed i;
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(i.db); }), "");
  i.db.exec("DROP TABLE `betrieb_vat_accounts`");
  EXPECT_NE(errorOf([&] { pruefung::ValidateSchema(i.db); })
                .find("erforderliche Originalspalte betrieb_vat_accounts.eu_input_account_id fehlt"),
            std::string::npos);
  i.db.exec("DROP TABLE `user_sessions`");
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(i.db); }),
            "Tabelle \"user_sessions\" fehlt - nach dem Programm-Update bitte die Schema-Aktualisierungen einspielen: "
            "kontorbuchhaus -config <datei> -migrate");
}

TEST(Pruefen, FreshSQLiteInstallHasNoDeviations) {
  Installed i;
  auto r = pruefung::Pruefen(i.db);
  EXPECT_TRUE(r.abweichungen.empty()) << (r.abweichungen.empty() ? "" : r.abweichungen.front().String());
  EXPECT_TRUE(r.zusatzTabellen.empty());
}

TEST(Pruefen, ExtraTableAndDroppedColumn) {
  Installed i;
  i.db.exec("CREATE TABLE `eigene_liste` (`id` INTEGER)");
  i.db.exec("ALTER TABLE `settings` DROP COLUMN `category`");
  auto r = pruefung::Pruefen(i.db);
  EXPECT_EQ(r.zusatzTabellen, std::vector<std::string>{"eigene_liste"});
  ASSERT_EQ(r.abweichungen.size(), 1u);
  EXPECT_EQ(r.abweichungen[0].Kind, "column");
  EXPECT_EQ(r.abweichungen[0].Column, "category");
  EXPECT_EQ(r.abweichungen[0].Detail, "fehlt in Datenbank");
}

TEST(Run, ContinuesAfterFailuresAndInstallCountsThem) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("r.db"));
  auto errors = pruefung::Run(db,
                              "CREATE TABLE a (x INTEGER);\nINSERT INTO fehlt VALUES (1);\n-- nur Kommentar\n;"
                              "INSERT INTO a VALUES (1);\nINSERT INTO   auch_fehlt\n VALUES (2);");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "no such table: fehlt\n      INSERT INTO fehlt VALUES (1);");
  EXPECT_EQ(errors[1], "no such table: auch_fehlt\n      INSERT INTO auch_fehlt VALUES (2);");
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM a").get<int>(0), 1);
}

TEST(Pruefen, MariaDBFreshInstallMatchesTheShippedReference) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_pr", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  EXPECT_EQ(errorOf([&] { pruefung::ValidateSchema(m.db); }), "");
  auto r = pruefung::Pruefen(m.db);
  std::string lines;
  for (const auto& d : r.abweichungen) lines += d.String() + "\n";
  // A deviation here means schema/mariadb/referenz_struktur.json no longer
  // matches the install script: regenerate it with `make schema-reference`.
  EXPECT_TRUE(r.abweichungen.empty()) << lines;
  EXPECT_TRUE(r.zusatzTabellen.empty());
  m.db.exec("ALTER TABLE `settings` MODIFY `category` VARCHAR(60) NOT NULL DEFAULT 'general'");
  r = pruefung::Pruefen(m.db);
  ASSERT_FALSE(r.abweichungen.empty());
  EXPECT_EQ(r.abweichungen[0].Table, "settings");
}

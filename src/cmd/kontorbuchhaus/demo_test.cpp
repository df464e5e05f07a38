/*
 * Runs the mode on scratch databases and checks its printed text together with the rows and files
 * it leaves. The SQLite and MariaDB tests share one scenario, so both must give the same result;
 * the other tests prepare the chart or the users by hand to reach the refusals and the lenient
 * path. Each run goes through a helper that turns an exception into text, so success and refusal
 * are both compared as strings.
 */
#include "cmd/kontorbuchhaus/demo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "betriebe/stamm/kennungen.h"
#include "common/strings.h"
#include "finance/kontenrahmen.h"
#include "pruefung/pruefung.h"
#include "schema/migrate.h"
#include "schema/migration.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
namespace fs = std::filesystem;

namespace {

// Runs the mode; answers its standard output, or "FEHLER: " + message after it.
std::string demoDaten(const db::DB& db, const std::string& uploads) {
  ::testing::internal::CaptureStdout();
  std::string err;
  // Caught here so that the capture started above is ended on failure too, and lines printed
  // before the exception stay in the answer.
  try {
    cmd::runDemoData(db, db.dialect(), uploads);
  } catch (const std::exception& e) {
    err = e.what();
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  return err.empty() ? out : out + "FEHLER: " + err;
}

int64_t anzahl(const db::DB& db, const std::string& tabelle) {
  return testutil::zeilen(db, tabelle);
}

// A fresh installation: chart, dump, logo; a second run only gives the note.
void frischeDatenbank(const db::DB& db, const fs::path& uploads) {
  pruefung::Install(db);
  std::string out = demoDaten(db, uploads.string());
  // rfind with position 0 tests for a prefix; the text stops at the bracket, so the number of
  // statements may change with the dump.
  EXPECT_EQ(out.rfind("Kontenrahmen SKR03 eingespielt (153 Konten).\nDemo-Daten aus SQL-Dump importiert (", 0), 0u)
      << out;
  // The text spans the line break, which proves that the logo line directly follows the import
  // line.
  EXPECT_NE(out.find(" DML-Statements).\nBetriebslogo der Demo-Daten eingerichtet "
                     "(uploads/betriebe/logos/muster-handwerk-logo.png, 75 mm breit).\n"),
            std::string::npos)
      << out;
  // The notes for a failed logo or failed files start with this word, so its absence shows that
  // neither step threw.
  EXPECT_EQ(out.find("Hinweis"), std::string::npos) << out;
  EXPECT_EQ(db.queryRow("SELECT `value` FROM `settings` WHERE `key` = 'chart_frame'").get<std::string>(0), "skr03");
  EXPECT_EQ(anzahl(db, "customers"), 5);
  EXPECT_TRUE(fs::exists(uploads / "betriebe/logos/muster-handwerk-logo.png"));
  // the system's own check accepts the VAT identifiers of the sample
  // business and its customers
  int geprueft = 0;
  for (const auto& row : db.query("SELECT `vat_id` FROM `betriebe` WHERE COALESCE(`vat_id`, '') <> '' UNION ALL "
                                  "SELECT `vat_id` FROM `customers` WHERE COALESCE(`vat_id`, '') <> ''")) {
    EXPECT_TRUE(betriebe::IsValidGermanVatID(row.get<std::string>(0))) << row.get<std::string>(0);
    ++geprueft;
  }
  // Without this count the loop would also pass when the query finds no identifiers at all.
  EXPECT_GE(geprueft, 2);
  // The sample data leave every shipped update standing as installed: the
  // next command finds nothing to make up (no safety copy, no update).
  db::DB handle = db;
  const schema::MigrationResult stand = schema::MigrationStatus(handle, schema::Migrations());
  EXPECT_TRUE(stand.Pending.empty()) << join(stand.Pending, ", ");
  EXPECT_TRUE(stand.Nachgeholt.empty()) << join(stand.Nachgeholt, ", ");

  // Removed so that the second run can show it stops at the skipped dump: had it gone on to the
  // logo, the file would be back. The exact match also shows that the chart is not imported again.
  fs::remove(uploads / "betriebe/logos/muster-handwerk-logo.png");
  EXPECT_EQ(demoDaten(db, uploads.string()),
            "Es existieren bereits Kunden oder Belege - Demo-Daten werden nicht erneut importiert.\n");
  EXPECT_FALSE(fs::exists(uploads / "betriebe/logos/muster-handwerk-logo.png"));
  EXPECT_EQ(anzahl(db, "customers"), 5);
}

}  // namespace

TEST(DemoDaten, FreshSQLite) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  frischeDatenbank(db, dir.path() / "uploads");
}

TEST(DemoDaten, FreshMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::TempDir dir;
  testutil::MariaScratch scratch(srv, "kh_demodaten");
  {
    db::DB& db = scratch.db;
    frischeDatenbank(db, dir.path() / "uploads");
  }
}

TEST(DemoDaten, RefusesAnotherChartAndAMissingUser) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  pruefung::Install(db);
  finance::ImportChartOfAccounts(db, db.dialect(), "skr04");
  // The mode compares this setting, not the accounts themselves, so the test records the chart by
  // hand after importing it.
  db.exec("UPDATE `settings` SET `value` = 'skr04' WHERE `key` = 'chart_frame'");
  // The text begins with FEHLER, so nothing was printed before the refusal.
  EXPECT_EQ(demoDaten(db, dir.file("uploads")),
            "FEHLER: die Demo-Daten setzen SKR03 voraus, eingespielt ist aber SKR04 - bitte die Demo-Daten in eine "
            "frische Datenbank importieren");
  EXPECT_EQ(anzahl(db, "customers"), 0);

  // The SKR04 chart is still in place, so getting the user message now proves that the user is
  // checked before the chart.
  db.exec("UPDATE `users` SET `is_active` = 0");
  EXPECT_EQ(demoDaten(db, dir.file("uploads")),
            "FEHLER: kein aktiver Benutzer vorhanden - das Installationsschema legt den Benutzer \"admin\" an; bitte "
            "die Datenbank neu einrichten oder einen Benutzer aktivieren");
}

TEST(DemoDaten, AChartWithoutSettingAndNoUploadsFolder) {
  // Accounts without a recorded chart are taken as they are; without an
  // uploads folder neither logo nor files are installed.
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("demo.db"));
  pruefung::Install(db);
  // Imported directly, without the settings update the mode makes after its own import; the
  // existing accounts lead it into the branch that only reads the setting.
  finance::ImportChartOfAccounts(db, db.dialect(), "skr03");
  std::string out = demoDaten(db, "");
  EXPECT_EQ(out.rfind("Demo-Daten aus SQL-Dump importiert (", 0), 0u) << out;
  // The first line break is also the last character, so the output is exactly one line: no chart
  // import, no logo, no copied files and no note.
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  // The database must not refer to a logo that was never installed.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `logo_path` IS NOT NULL").get<int>(0), 0);
}

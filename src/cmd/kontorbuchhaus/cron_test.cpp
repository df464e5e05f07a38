// The "cron" sub-command, run as the task planner would run it.
#include <gtest/gtest.h>

#include <regex>

#include "cmd/kontorbuchhaus/testlauf.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::testlauf;

namespace {

const std::string kVerwendung =
    "Verwendung: kontorbuchhaus cron <aktion> [-config pfad.toml] [-profile 1..5]\n"
    "Aktionen: pop3_fetch, pop3_auto, backup, backup_local, backup_profile, betrieb_tasks, shop_sync, "
    "subscription_refresh, subscription_auto, beleg_uebergabe, rental_auto\n";

}  // namespace

TEST(Cron, WrongCallsPrintTheUsageAndEndWithTwo) {
  testutil::TempDir dir;
  const std::vector<std::vector<std::string>> faelle{
      {"cron"},
      {"cron", "foo"},
      {"cron", "Backup"},
      {"cron", "backup", "extra"},
      {"cron", "-config", "x.toml", "backup"},
      {"x", "cron", "backup"},
      {"cron", "", "-config", "x.toml"},
  };
  for (const auto& args : faelle) {
    auto r = lauf(args, dir.path());
    std::string fall;
    for (const auto& a : args) fall += "[" + a + "]";
    EXPECT_EQ(r.code, 2) << fall;
    EXPECT_EQ(r.err, kVerwendung) << fall;
    EXPECT_EQ(r.out, "") << fall;
  }
}

TEST(Cron, TheFlagParserHandlesWrongFlagsAndHelp) {
  testutil::TempDir dir;
  auto r = lauf({"cron", "backup", "-gibtsnicht"}, dir.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("flag provided but not defined: -gibtsnicht"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Backup-Profil 1..5 (nur für die Aktion backup_profile)"), std::string::npos) << r.err;
  r = lauf({"cron", "backup", "-profile", "zwei"}, dir.path());
  EXPECT_EQ(r.code, 2);
  r = lauf({"cron", "backup", "-h"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("Pfad zur Konfigurationsdatei (default \"config.toml\")"), std::string::npos) << r.err;
  // The program's own flags do not apply here.
  r = lauf({"cron", "backup", "-check"}, dir.path());
  EXPECT_EQ(r.code, 2);
}

TEST(Cron, ConfigurationAndDatabaseFailuresEndWithOne) {
  testutil::TempDir dir;
  auto r = lauf({"cron", "backup", "-config", "fehlt.toml"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Konfigurationsdatei \"fehlt.toml\" nicht gefunden."), std::string::npos) << r.err;
  Installation ohneDB("", false);
  r = lauf({"cron", "backup", "-config", "c.toml"}, ohneDB.dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("[FEHLER] Datenbank: SQLite-Datenbank \"k.db\" fehlt;"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Cron, InvalidProfileIsReportedOnStandardOutput) {
  Installation inst;
  auto r = lauf({"cron", "backup_profile", "-profile", "7", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, std::regex("=== Backup-Profil 7 ===\nDatum: [0-9: -]{19}\n\n"
                                                 "ERROR: Ungültiges Profil \\(erlaubt: 1-5\\)\n")))
      << r.out;
}

// The hook jobs belong to program parts not in this build; flags before "cron"
// count as well.
TEST(Cron, HookJobsAreNotAvailableHere) {
  Installation inst;
  for (const char* job : {"subscription_auto", "rental_auto"}) {
    auto r = lauf({"-config", "c.toml", "cron", job}, inst.dir.path());
    EXPECT_EQ(r.code, 1) << job << r.err;
    EXPECT_TRUE(
        r.out.ends_with("===\nNicht verfügbar: Diese Aufgabe gehört zu einem Programmteil, der in diesem "
                        "Programmstand noch nicht enthalten ist.\n"))
        << r.out;
  }
}

// The receipt transfer runs from the command as well.
TEST(Cron, BelegUebergabe) {
  Installation inst;
  auto r = lauf({"cron", "beleg_uebergabe", "-config", "c.toml"}, inst.dir.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "=== Belegübergabe an den Steuerberater ===\nKein Profil fällig.\n");
}

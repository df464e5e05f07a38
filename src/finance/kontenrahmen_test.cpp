#include "finance/kontenrahmen.h"

#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <unistd.h>

#include "common/strings.h"
#include "finance/kontoarten.h"
#include "pruefung/pruefung.h"
#include "schema/migrate.h"
#include "schema/migration.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

using namespace kh;
using namespace kh::finance;

namespace {

void importsBothCharts(const db::DB& db) {
  auto r = ImportChartOfAccounts(db, db.dialect(), "skr03");
  EXPECT_EQ(r.neu, 153);
  EXPECT_EQ(r.deaktiviert, 0);
  EXPECT_FALSE(r.schonVollstaendig);
  r = ImportChartOfAccounts(db, db.dialect(), "skr03");
  EXPECT_EQ(r.neu, 0);
  EXPECT_TRUE(r.schonVollstaendig);
  auto kasse = db.queryRow("SELECT `report_key`, `is_system`, `is_cash_effective`, `chart_frame` FROM "
                           "`chart_of_accounts` WHERE `account_number` = '1000'");
  EXPECT_EQ(kasse.get<std::string>(0), "cash");
  EXPECT_EQ(kasse.get<int>(1), 1);
  EXPECT_EQ(kasse.get<int>(2), 1);
  EXPECT_EQ(kasse.get<std::string>(3), "skr03");
  EXPECT_EQ(db.queryRow("SELECT `is_cash_effective` FROM `chart_of_accounts` WHERE `account_number` = '2400'").get<int>(0), 0);
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `datev_automatic` = 1").get<int>(0), 18);

  r = ImportChartOfAccounts(db, db.dialect(), "skr04");
  EXPECT_EQ(r.neu, 146 - 10);  // ten numbers exist in both charts
  auto k1600 = db.queryRow("SELECT `name`, `chart_frame` FROM `chart_of_accounts` WHERE `account_number` = '1600'");
  EXPECT_EQ(k1600.get<std::string>(0), "Verbindlichkeiten aus Lieferungen und Leistungen");
  EXPECT_EQ(k1600.get<std::string>(1), "skr04");
  auto k4120 = db.queryRow("SELECT `name`, `datev_automatic` FROM `chart_of_accounts` WHERE `account_number` = '4120'");
  EXPECT_EQ(k4120.get<std::string>(0), "Gehälter");
  EXPECT_EQ(k4120.get<int>(1), 1);
  // Shared numbers are never switched off.
  EXPECT_EQ(db.queryRow("SELECT COUNT(*) FROM `chart_of_accounts` WHERE `is_active` = 0 AND `account_number` IN "
                        "('0630','0800','1600','2100','3300','3730','4120','4730','4830','4855')")
                .get<int>(0),
            0);
}

// The update that brings the margin-scheme account to a chart imported
// before it came: one account per chart, marked as the chart's, and a
// second run adds nothing.
void differenzkontoNachgetragen(const db::DB& db) {
  db.exec("DELETE FROM `chart_of_accounts` WHERE `account_number` IN ('8193', '4138')");
  std::string sql;
  for (const auto& m : schema::Migrations().Scripts(db.dialect()))
    if (m.File.find("differenzbesteuerung") != std::string::npos) sql += m.SQL;
  ASSERT_FALSE(sql.empty());
  for (int lauf = 0; lauf < 2; ++lauf)
    for (const auto& stmt : schema::SplitStatements(sql)) {
      std::string ohneKommentar;
      for (const auto& zeile : split(stmt, '\n'))
        if (trim(zeile).rfind("--", 0) != 0) ohneKommentar += zeile + "\n";
      if (!trim(ohneKommentar).empty()) db.exec(ohneKommentar);
    }
  for (auto [nr, rahmen] : {std::pair{"8193", "skr03"}, std::pair{"4138", "skr04"}}) {
    const auto rows = db.query("SELECT `chart_frame`, `account_type` FROM `chart_of_accounts` WHERE `account_number` = ?",
                               {std::string(nr)});
    ASSERT_EQ(rows.size(), 1u) << nr;
    EXPECT_EQ(rows[0].get<std::string>(0), rahmen);
    EXPECT_EQ(rows[0].get<std::string>(1), "revenue");
  }
}

// The down-payment accounts carry their rate as a fact of their own; an
// older database gets it from the update, read once from the names.
void anzahlungssatz(db::DB db) {
  auto saetze = [&] {
    std::string s;
    for (const auto& r : db.query("SELECT `account_number`, COALESCE(`vat_rate`, -1) FROM `chart_of_accounts` WHERE "
                                  "`report_key` = 'down_payments' ORDER BY `account_number`"))
      s += r.get<std::string>(0) + ":" + std::to_string(std::lround(r.get<double>(1))) + " ";
    return s;
  };
  const std::string erwartet = "1710:0 1717:7 1718:19 3260:0 3271:7 3272:19 ";
  EXPECT_EQ(saetze(), erwartet);
  const std::string version = "2027-01-09_anzahlungssatz";
  db.exec("ALTER TABLE `chart_of_accounts` DROP COLUMN `vat_rate`");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(saetze(), erwartet);
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

// The revenue, VAT and automatic accounts carry their rate from the chart;
// an older database gets it from the update, read once from the names.
void kontosatz(db::DB db) {
  auto saetze = [&] {
    std::string s;
    for (const auto& r : db.query("SELECT `account_number`, COALESCE(`vat_rate`, -1) FROM `chart_of_accounts` WHERE "
                                  "`account_number` IN ('1571', '1574', '1576', '1776', '1785', '3400', '3806', '8125', "
                                  "'8200', '8300', '8736', '4400', '1402') ORDER BY `account_number`"))
      s += r.get<std::string>(0) + ":" + std::to_string(std::lround(r.get<double>(1))) + " ";
    return s;
  };
  const std::string erwartet =
      "1402:-1 1571:7 1574:19 1576:19 1776:19 1785:-1 3400:19 3806:19 4400:19 8125:-1 8200:-1 8300:7 8736:19 ";
  EXPECT_EQ(saetze(), erwartet);
  const std::string version = "2027-01-10_kontosatz";
  db.exec("UPDATE `chart_of_accounts` SET `vat_rate` = NULL WHERE `report_key` <> 'down_payments' OR `report_key` IS NULL");
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  EXPECT_EQ(saetze(), erwartet);
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

// Every standard account carries the kind of its number through the
// update, whatever it was called before: a database whose accounts were all
// renamed (so that the update reading kinds from names gave them none, or
// another one) gets the kinds the charts give by number; an account of the
// user's own keeps its kind.
void kontoartNachNummer(db::DB db) {
  auto arten = [&] {
    std::map<std::string, std::string> m;
    for (const auto& r : db.query("SELECT `account_number`, COALESCE(`account_kind`, '') FROM `chart_of_accounts` "
                                  "WHERE `number_scope` = 0"))
      m[r.get<std::string>(0)] = r.get<std::string>(1);
    return m;
  };
  const auto erwartet = arten();
  for (const auto& [nr, art] : std::map<std::string, std::string>{{"1574", "eu_acquisition"},
                                                                  {"1787", "reverse_charge"},
                                                                  {"8125", "intra_eu_supply"},
                                                                  {"8336", "eu_service"},
                                                                  {"8337", "reverse_charge"},
                                                                  {"8120", "export"},
                                                                  {"8338", "non_taxable"},
                                                                  {"2400", "bad_debt"},
                                                                  {"3804", "eu_acquisition"},
                                                                  {"3835", "reverse_charge"},
                                                                  {"4125", "intra_eu_supply"},
                                                                  {"4336", "eu_service"},
                                                                  {"4338", "non_taxable"},
                                                                  {"6930", "bad_debt"},
                                                                  {"8400", ""}})
    EXPECT_EQ(erwartet.at(nr), art) << nr;
  const int64_t eigenes = db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, "
                                  "`report_key`, `account_kind`) VALUES ('9125', 'Lieferungen EU Filiale', "
                                  "'revenue', 'sales', 'intra_eu_supply')")
                              .lastInsertId;
  // the previous version's update: every account renamed before it, so none
  // got its kind by name, and one whose new name reads like § 13b got that
  db.exec(std::string("UPDATE `chart_of_accounts` SET `name` = ") +
              (db.isSQLite() ? "'Konto ' || `account_number`" : "CONCAT('Konto ', `account_number`)") +
              ", `account_kind` = NULL WHERE `id` <> ?",
          {eigenes});
  db.exec("UPDATE `chart_of_accounts` SET `name` = 'Erlöse Bauleistungen 13b', `account_kind` = 'reverse_charge' "
          "WHERE `account_number` = '8400'");
  const std::string version = "2027-01-16_kontoart_nummer";
  db.exec("DELETE FROM `schema_migrations` WHERE `version` = ?", {version});
  EXPECT_EQ(schema::Migrate(db, schema::Migrations()).Applied, std::vector<std::string>{version});
  auto danach = arten();
  EXPECT_EQ(danach["9125"], "intra_eu_supply");
  danach.erase("9125");
  EXPECT_EQ(danach, erwartet);
  EXPECT_TRUE(schema::Migrate(db, schema::Migrations()).Applied.empty());
}

// The rule of kinds by number that the chart's pages and the account forms
// apply is the one the charts give and the update scripts carry: every
// account of both charts has a standard number and the kind of it, and the
// update that restores the kinds of every scope states the same rule.
void kontoartRegel(db::DB db) {
  int64_t konten = 0;
  for (const auto& r : db.query("SELECT `account_number`, COALESCE(`report_key`, ''), `account_type`, "
                                "COALESCE(`account_kind`, ''), `chart_frame` FROM `chart_of_accounts` WHERE "
                                "`chart_frame` IS NOT NULL")) {
    const std::string nr = r.get<std::string>(0), rahmen = r.get<std::string>(4);
    EXPECT_TRUE(IstStandardnummer(nr)) << nr;
    EXPECT_TRUE(IstStandardnummer(nr, rahmen)) << nr << " " << rahmen;
    EXPECT_EQ(KontoartDerNummer(nr, rahmen, r.get<std::string>(1), r.get<std::string>(2)), r.get<std::string>(3))
        << nr;
    ++konten;
  }
  EXPECT_GT(konten, 250);
  EXPECT_FALSE(IstStandardnummer("9125"));
  EXPECT_EQ(KontoartDerNummer("9125", "", "sales", "revenue"), "");
  EXPECT_EQ(KontoartDerNummer("8125", "", "", "revenue"), "");
  // A number only the other chart holds is the user's own: 4731 (SKR04's
  // discount granted at 7 %) and 6930 (SKR04's bad debts) in SKR03.
  EXPECT_FALSE(IstStandardnummer("4731", "skr03"));
  EXPECT_TRUE(IstStandardnummer("4731", "SKR04"));
  EXPECT_EQ(KontoartDerNummer("6930", "skr03", "", "expense"), "");
  EXPECT_EQ(KontoartDerNummer("6930", "skr04", "", "expense"), "bad_debt");
  EXPECT_EQ(KontoartDerNummer("2400", "skr03", "", "expense"), "bad_debt");
  EXPECT_EQ(KontoartDerNummer("8125", "SKR03", "sales", "revenue"), "intra_eu_supply");
  // where no chart is known, every number is the user's
  EXPECT_FALSE(IstStandardnummer("8125", ""));
  int skripte = 0;
  for (const auto& m : schema::Migrations().Scripts(db.dialect()))
    if (m.Name == "2027-01-28_kontoart_nummer_betrieb") {
      ++skripte;
      EXPECT_NE(m.SQL.find("UPDATE `chart_of_accounts` SET `account_kind` = " + KontoartNachNummerSQL() +
                           " WHERE `account_number` IN (" + StandardnummernSQL() + ")"),
                std::string::npos);
    }
  EXPECT_EQ(skripte, 1);
}

std::string importError(const db::DB& db, const std::string& chart) {
  try {
    ImportChartOfAccounts(db, db.dialect(), chart);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Kontenrahmen, SQLite) {
  testutil::TempDir dir;
  db::DB db = db::OpenSQLiteScratch(dir.file("k.db"));
  pruefung::Install(db);
  EXPECT_EQ(importError(db, "SKR03"), "unbekannter Kontenrahmen");
  EXPECT_EQ(importError(db, "../sqlite/000_install_full"), "unbekannter Kontenrahmen");
  importsBothCharts(db);
  EXPECT_EQ(DeactivateForeignFrameAccounts(db, db.dialect(), ""), 0);
  differenzkontoNachgetragen(db);
  anzahlungssatz(db);
  kontosatz(db);
  kontoartNachNummer(db);
  kontoartRegel(db);
}

TEST(Kontenrahmen, MariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch scratch(srv, "kh_kr");
  {
    db::DB& db = scratch.db;
    pruefung::Install(db);
    importsBothCharts(db);
    differenzkontoNachgetragen(db);
    anzahlungssatz(db);
    kontosatz(db);
    kontoartNachNummer(db);
    kontoartRegel(db);
  }
}

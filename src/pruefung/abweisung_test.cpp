// The net below the rules of the values: what an engine refuses for a
// column (a text too long, a number beyond it, a value of no form it takes,
// an empty required field, a check) comes back as our own refusal naming the
// column by its label, never in the engine's words, and nothing is stored.
#include <gtest/gtest.h>

#include "common/error.h"
#include "db/db.h"
#include "pruefung/pruefung.h"
#include "testutil/datenbank.h"
#include "testutil/testutil.h"

namespace kh {
namespace {

struct Fall {
  const char* was;
  const char* sql;
  std::vector<db::Value> werte;
  const char* label;
  db::Abgewiesen::Grund grund;
  bool sqlite;  // SQLite refuses it too (its CHECK and NOT NULL); else it stores what it gets
};

const char* const kEinfuegen =
    "INSERT INTO `tax_rates` (`code`, `name`, `rate`, `rate_key`, `valid_from`) VALUES (?, ?, ?, ?, ?)";

std::vector<Fall> faelle() {
  using G = db::Abgewiesen::Grund;
  const std::string lang(101, 'x');
  return {
      {"zu lang", kEinfuegen, {"A", lang, 19, "other", db::Value()}, "„Name“", G::ZuLang, false},
      {"zu lang (UPDATE)", "UPDATE `tax_rates` SET `name` = ? WHERE `code` = 'S19'", {lang}, "„Name“", G::ZuLang, false},
      {"außerhalb", kEinfuegen, {"B", "n", 1000, "other", db::Value()}, "„Steuersatz“", G::Bereich, false},
      {"keine Zahl", kEinfuegen, {"C", "n", "abc", "other", db::Value()}, "„Steuersatz“", G::Ungueltig, false},
      {"kein Tag", kEinfuegen, {"D", "n", 7, "other", "2026-02-31"}, "„Gültig ab“", G::Ungueltig, false},
      {"keine Auswahl", kEinfuegen, {"E", "n", 7, "irgendwas", db::Value()}, "„Art des Steuersatzes“",
       G::Ungueltig, true},
      {"leer", kEinfuegen, {"F", db::Value(), 7, "other", db::Value()}, "„Name“", G::Leer, true},
  };
}

void pruefen(const db::DB& db, bool sqlite) {
  db.exec("INSERT INTO `tax_rates` (`code`, `name`, `rate`) VALUES ('S19', 'Regelsatz', 19)");
  const int64_t vorher = testutil::zeilen(db, "tax_rates");
  for (const Fall& f : faelle()) {
    SCOPED_TRACE(f.was);
    if (sqlite && !f.sqlite) continue;
    try {
      db.exec(f.sql, f.werte);
      ADD_FAILURE() << "angenommen";
    } catch (const db::Abgewiesen& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find(f.label), std::string::npos) << text;
      EXPECT_NE(text.find("nichts wurde gespeichert"), std::string::npos) << text;
      // SQLite's CHECK is a check, MariaDB's ENUM a value of no form
      if (!(sqlite && f.grund == db::Abgewiesen::Grund::Ungueltig)) {
        EXPECT_EQ(int(e.grund()), int(f.grund)) << text;
      }
      EXPECT_EQ(e.kind(), ErrorKind::Invalid);
      EXPECT_EQ(e.tabelle(), "tax_rates");
      // shown as it stands, never as the engine's text
      EXPECT_EQ(anzeigeText(std::make_exception_ptr(e)), text);
      for (const char* roh : {"Fehler ", "Data too long", "Out of range", "Incorrect", "constraint", "truncated",
                              "cannot be null", "rate_key", "valid_from"})
        EXPECT_EQ(text.find(roh), std::string::npos) << roh << " in " << text;
      EXPECT_FALSE(errorIsRaw(std::make_exception_ptr(e)));
    }
    EXPECT_EQ(testutil::zeilen(db, "tax_rates"), vorher);
    EXPECT_EQ(testutil::zahl(db, "SELECT COUNT(*) FROM `tax_rates` WHERE `name` = 'Regelsatz'"), 1);
  }
}

TEST(Abweisung, WasDieEngineAblehntNenntDasFeldSQLite) {
  testutil::SQLiteScratch s;
  pruefung::Install(s.db);
  pruefen(s.db, true);
}

TEST(Abweisung, WasDieEngineAblehntNenntDasFeldMariaDB) {
  KH_REQUIRE_MARIADB(srv);
  testutil::MariaScratch m(srv, "kh_abweisung", testutil::kUtf8mb4Unicode);
  pruefung::Install(m.db);
  pruefen(m.db, false);
}

// The engine's texts read without a database: each kind, the column taken
// from the text or, where the text names none, from the statement.
TEST(Abweisung, TexteDerEngines) {
  using G = db::Abgewiesen::Grund;
  const struct {
    const char *text, *sql, *tabelle, *spalte;
    G grund;
  } faelle[] = {
      {"Fehler 1406 (22001): Data too long for column 'name' at row 1", "INSERT INTO `tax_rates` (`name`) VALUES (?)",
       "tax_rates", "name", G::ZuLang},
      {"Fehler 1264 (22003): Out of range value for column 'rate' at row 1", "UPDATE `tax_rates` SET `rate` = ?",
       "tax_rates", "rate", G::Bereich},
      {"Fehler 1366 (22007): Incorrect decimal value: 'a for column b' for column `kh`.`tax_rates`.`rate` at row 1",
       "", "tax_rates", "rate", G::Ungueltig},
      {"Fehler 1292 (22007): Incorrect date value: '2026-02-31' for column `kh`.`tax_rates`.`valid_from` at row 1",
       "", "tax_rates", "valid_from", G::Ungueltig},
      {"Fehler 1265 (01000): Data truncated for column 'rate_key' at row 1", "INSERT INTO tax_rates (rate_key) VALUES (?)",
       "tax_rates", "rate_key", G::Ungueltig},
      {"Fehler 1048 (23000): Column 'name' cannot be null", "INSERT INTO `tax_rates` (`name`) VALUES (?)", "tax_rates",
       "name", G::Leer},
      {"Fehler 4025 (23000): CONSTRAINT `tax_rates.rate_key` failed for `kh`.`tax_rates`", "", "tax_rates",
       "rate_key", G::Bedingung},
      {"CHECK constraint failed: rate_key", "INSERT INTO `tax_rates` (`rate_key`) VALUES (?)", "tax_rates",
       "rate_key", G::Bedingung},
      {"NOT NULL constraint failed: tax_rates.name", "", "tax_rates", "name", G::Leer},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.text);
    const auto a = db::abgewiesenAus(f.text, f.sql);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->tabelle(), f.tabelle);
    EXPECT_EQ(a->spalte(), f.spalte);
    EXPECT_EQ(int(a->grund()), int(f.grund));
    EXPECT_EQ(a->detail(), f.text);
  }
  EXPECT_FALSE(db::abgewiesenAus("Fehler 1213 (40001): Deadlock found", "UPDATE `t` SET `a` = 1"));
  EXPECT_FALSE(db::abgewiesenAus("no such table: t", ""));
}

}  // namespace
}  // namespace kh

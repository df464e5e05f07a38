#pragma once
// Shared set-up of the ledger tests: an installed database (SQLite file or
// a fresh MariaDB database) with the SKR03 chart, fiscal years 2025 to 2027
// and guard triggers that refuse what the books must never see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "betriebe/belege/zahlung_zuruecknehmen.h"
#include "finance/kontenrahmen.h"
#include "finance/ledger.h"
#include "pruefung/pruefung.h"
#include "testutil/testutil.h"
#include "testutil/datenbank.h"

namespace kh::finance::testbasis {

// Refuses deletions of ledger and log rows, any change of a log row, and
// changes of the columns that fix a booking's meaning; every row must move
// a positive amount in whole cents between two different accounts.
inline void installGuards(const db::DB& db) {
  if (db.isSQLite()) {
    db.exec("CREATE TRIGGER `guard_bookings_del` BEFORE DELETE ON `bookings` BEGIN SELECT RAISE(ABORT, 'guard: delete of bookings'); END");
    db.exec("CREATE TRIGGER `guard_corr_del` BEFORE DELETE ON `booking_corrections` BEGIN SELECT RAISE(ABORT, 'guard: delete of booking_corrections'); END");
    db.exec("CREATE TRIGGER `guard_corr_upd` BEFORE UPDATE ON `booking_corrections` BEGIN SELECT RAISE(ABORT, 'guard: update of booking_corrections'); END");
    db.exec(
        "CREATE TRIGGER `guard_bookings_upd` BEFORE UPDATE ON `bookings` WHEN OLD.`amount` IS NOT NEW.`amount` OR "
        "OLD.`booking_number` IS NOT NEW.`booking_number` OR OLD.`source_type` IS NOT NEW.`source_type` OR "
        "OLD.`source_id` IS NOT NEW.`source_id` OR OLD.`is_storno` IS NOT NEW.`is_storno` OR (OLD.`cancel_booking_id` "
        "IS NOT NULL AND OLD.`cancel_booking_id` IS NOT NEW.`cancel_booking_id`) BEGIN SELECT RAISE(ABORT, 'guard: "
        "booked column changed'); END");
    db.exec(
        "CREATE TRIGGER `guard_bookings_ins` BEFORE INSERT ON `bookings` WHEN NOT (NEW.`amount` > 0) OR "
        "NEW.`debit_account_id` = NEW.`credit_account_id` OR ABS(ROUND(NEW.`amount` * 100) - NEW.`amount` * 100) > 0.000001 BEGIN "
        "SELECT RAISE(ABORT, 'guard: bad row'); END");
    return;
  }
  db.exec("CREATE TRIGGER `guard_bookings_del` BEFORE DELETE ON `bookings` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'guard: delete of bookings'");
  db.exec("CREATE TRIGGER `guard_corr_del` BEFORE DELETE ON `booking_corrections` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'guard: delete of booking_corrections'");
  db.exec("CREATE TRIGGER `guard_corr_upd` BEFORE UPDATE ON `booking_corrections` FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'guard: update of booking_corrections'");
  db.exec(
      "CREATE TRIGGER `guard_bookings_upd` BEFORE UPDATE ON `bookings` FOR EACH ROW BEGIN IF NOT (OLD.`amount` <=> "
      "NEW.`amount`) OR NOT (OLD.`booking_number` <=> NEW.`booking_number`) OR NOT (OLD.`source_type` <=> "
      "NEW.`source_type`) OR NOT (OLD.`source_id` <=> NEW.`source_id`) OR NOT (OLD.`is_storno` <=> NEW.`is_storno`) OR "
      "(OLD.`cancel_booking_id` IS NOT NULL AND NOT (OLD.`cancel_booking_id` <=> NEW.`cancel_booking_id`)) THEN SIGNAL "
      "SQLSTATE '45000' SET MESSAGE_TEXT = 'guard: booked column changed'; END IF; END");
  db.exec(
      "CREATE TRIGGER `guard_bookings_ins` BEFORE INSERT ON `bookings` FOR EACH ROW BEGIN IF NOT (NEW.`amount` > 0) OR "
      "NEW.`debit_account_id` = NEW.`credit_account_id` THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'guard: bad "
      "row'; END IF; END");
}

// Chart, settings, a bank account (SKR03 1200, SKR04 1800) and the years
// 2025 to 2027 on an installed database; two businesses for the scope tests.
inline void prepare(const db::DB& db, const std::string& rahmen = "skr03") {
  ImportChartOfAccounts(db, db.dialect(), rahmen);
  db.exec("INSERT INTO `chart_of_accounts` (`account_number`, `name`, `account_type`, `report_key`) VALUES (?, "
          "'Bank', 'asset', 'bank')",
          {rahmen == "skr04" ? "1800" : "1200"});
  db.exec("UPDATE `settings` SET `value` = ? WHERE `key` = 'chart_frame'", {rahmen});
  db.exec("UPDATE `settings` SET `value` = 'BU-2026-' WHERE `key` = 'booking_number_prefix'");
  db.exec("DELETE FROM `fiscal_years`");
  for (int y : {2025, 2026, 2027})
    db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) VALUES (?, ?, ?)",
            {std::to_string(y), std::to_string(y) + "-01-01", std::to_string(y) + "-12-31"});
  db.exec("INSERT INTO `betriebe` (`slug`, `name`) VALUES ('a', 'Betrieb A'), ('b', 'Betrieb B')");
}

// The installed SQLite file of a chart, made once per test binary and
// copied for each test (installing takes seconds, copying a closed file
// does not).
inline std::string sqliteTemplate(const std::string& rahmen = "skr03") {
  static const std::filesystem::path dir = testutil::prozessOrdner("ledger");
  static std::mutex m;
  static std::set<std::string> fertig;
  const std::string pfad = (dir / ("vorlage-" + rahmen + ".db")).string();
  std::lock_guard<std::mutex> lock(m);
  if (fertig.insert(rahmen).second) {
    db::DB db = db::OpenSQLiteScratch(pfad);
    pruefung::Install(db);
    prepare(db, rahmen);
    db.close();
  }
  return pfad;
}

// An installed database with the SKR03 chart (or SKR04) and the years 2025
// to 2027.
// The runs whose kept counters of statement lines differ from a count of
// their lines (tabs by their conditions written out, open, all; and the
// latest booking at least that of the lines linked now), as
// "run 3: 2 1 0 0 3 3 / 2 0 1 0 3 3"; "" when all agree, also before the
// counters exist. Published runs only: on MariaDB the lines of a hidden run
// are counted as it is published, and nothing reads its counters before.
inline std::string bankZaehlerAbweichung(const db::DB& db) {
  if (!db.tableExists("bank_import_zaehler")) return "";
  const std::string gezaehlt =
      "SELECT bit.`import_id` AS i, "
      "SUM(CASE WHEN bit.`status` IN ('new', 'matched') AND COALESCE(bit.`match_type`, '') <> 'possible_duplicate' "
      "AND bit.`amount` >= 0 THEN 1 ELSE 0 END) AS e, "
      "SUM(CASE WHEN bit.`status` IN ('new', 'matched') AND COALESCE(bit.`match_type`, '') <> 'possible_duplicate' "
      "AND bit.`amount` < 0 THEN 1 ELSE 0 END) AS a, "
      "SUM(CASE WHEN bit.`status` <> 'ignored' AND (bit.`status` = 'booked' OR COALESCE(bit.`match_type`, '') = "
      "'possible_duplicate') THEN 1 ELSE 0 END) AS g, "
      "SUM(CASE WHEN bit.`status` = 'ignored' THEN 1 ELSE 0 END) AS ig, "
      "SUM(CASE WHEN bit.`status` IN ('new', 'matched') THEN 1 ELSE 0 END) AS o, COUNT(*) AS n, "
      "MAX(b.`created_at`) AS lb FROM `bank_import_transactions` bit LEFT JOIN `bookings` b ON b.`id` = "
      "bit.`booking_id` GROUP BY bit.`import_id`";
  std::string out;
  for (const auto& r : db.query(
           "SELECT bi.`id`, COALESCE(z.`incoming`, -1), COALESCE(z.`outgoing`, -1), COALESCE(z.`booked`, -1), "
           "COALESCE(z.`ignored`, -1), COALESCE(z.`offen`, -1), COALESCE(z.`gesamt`, -1), COALESCE(c.e, 0), "
           "COALESCE(c.a, 0), COALESCE(c.g, 0), COALESCE(c.ig, 0), COALESCE(c.o, 0), COALESCE(c.n, 0), "
           "CASE WHEN c.lb IS NULL OR (z.`letzte_buchung` IS NOT NULL AND z.`letzte_buchung` >= c.lb) THEN 1 ELSE 0 "
           "END FROM `bank_imports` bi LEFT JOIN (SELECT `import_id`, SUM(`incoming`) AS `incoming`, SUM(`outgoing`) AS "
           "`outgoing`, SUM(`booked`) AS `booked`, SUM(`ignored`) AS `ignored`, SUM(`offen`) AS `offen`, SUM(`gesamt`) "
           "AS `gesamt`, MAX(`letzte_buchung`) AS `letzte_buchung` FROM `bank_import_zaehler` GROUP BY `import_id`) z "
           "ON z.`import_id` = bi.`id` LEFT JOIN (" +
           gezaehlt + ") c ON c.i = bi.`id` WHERE bi.`lauf_id` IS NULL ORDER BY bi.`id`")) {
    std::string kept, counted;
    bool gleich = r.get<int64_t>(13) == 1;
    for (int k = 1; k <= 6; ++k) {
      kept += (k > 1 ? " " : "") + std::to_string(r.get<int64_t>(k));
      counted += (k > 1 ? " " : "") + std::to_string(r.get<int64_t>(k + 6));
      gleich = gleich && r.get<int64_t>(k) == r.get<int64_t>(k + 6);
    }
    if (!gleich)
      out += "Lauf " + std::to_string(r.get<int64_t>(0)) + ": " + kept + " / " + counted +
             (r.get<int64_t>(13) == 1 ? "" : " (letzte Buchung zu früh)") + "\n";
  }
  return out;
}

struct Ledger {
  testutil::TempDir dir;
  db::DB db;
  std::string mariaName;
  std::optional<testutil::MariaDBServer> srv;

  // mariadb: a fresh database on the test server instead of a file.
  explicit Ledger(bool mariadb = false, bool guards = true, const std::string& rahmen = "skr03") {
    // Reversals release statement lines and incoming-invoice payments as in the program.
    betriebe::StornoFolgenEinrichten();
    if (mariadb) {
      srv = testutil::mariadbServer();
      static std::atomic<int> seq{0};
      mariaName = "kh_ledger_" + std::to_string(::getpid()) + "_" + std::to_string(seq++);
      db::DB admin = db::openMariaDB(srv->host, srv->port, "", srv->user, srv->password, "");
      admin.exec("CREATE DATABASE `" + mariaName + "`");
      admin.close();
      db = db::openMariaDB(srv->host, srv->port, mariaName, srv->user, srv->password, "");
      pruefung::Install(db);
      prepare(db, rahmen);
    } else {
      std::filesystem::copy_file(sqliteTemplate(rahmen), dir.file("ledger.db"));
      db = db::OpenSQLiteScratch(dir.file("ledger.db"));
    }
    if (guards) installGuards(db);
  }
  ~Ledger() {
    // Whatever a test wrote to the statement lines, their kept counters
    // agree with a count of them.
    try {
      const std::string abweichung = bankZaehlerAbweichung(db);
      EXPECT_EQ(abweichung, "") << "Zähler der Kontoauszugszeilen";
    } catch (const std::exception& e) {
      // A test that left its database closed or unreadable (a full disk, a
      // lost server) has nothing to compare: said, not failed.
      std::fprintf(stderr, "Zähler der Kontoauszugszeilen nicht geprüft: %s\n", e.what());
    }
    if (!mariaName.empty()) {
      db.close();
      testutil::mariaDatenbankEntfernen(*srv, mariaName);
    }
  }

  int64_t konto(const std::string& nr) const {
    return db.queryRow("SELECT `id` FROM `chart_of_accounts` WHERE `account_number` = ?", {nr}).get<int64_t>(0);
  }
  std::string path() const { return dir.file("ledger.db"); }
  int64_t betrieb(const std::string& slug) const {
    return db.queryRow("SELECT `id` FROM `betriebe` WHERE `slug` = ?", {slug}).get<int64_t>(0);
  }
  int64_t year(const std::string& name) const {
    return db.queryRow("SELECT `id` FROM `fiscal_years` WHERE `name` = ?", {name}).get<int64_t>(0);
  }
  int64_t count(const std::string& where = "1=1") const {
    return testutil::zahl(db, "SELECT COUNT(*) FROM `bookings` WHERE " + where);
  }
  std::string counter() const {
    return db.queryRow("SELECT COALESCE(`value`,'') FROM `settings` WHERE `key` = 'booking_number_next'").get<std::string>(0);
  }
};

inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Booking numbers of every series without gap and without repeat (a
// number drawn outside its posting's transaction leaves a gap when the
// posting dies).
inline void nummernLueckenlos(const db::DB& db) {
  std::map<std::string, std::set<int64_t>> serien;
  int64_t zeilen = 0;
  for (const auto& r : db.query("SELECT `booking_number` FROM `bookings`")) {
    const std::string n = r.get<std::string>(0);
    const auto strich = n.find_last_of('-');
    ASSERT_NE(strich, std::string::npos) << n;
    // A payment's number ("…-P2") and the storno of a deleted payment
    // ("…-P2-STORNO") derive from their document's number and draw none
    // from a series.
    if (n.find_first_not_of("0123456789", strich + 1) != std::string::npos || strich + 1 == n.size()) continue;
    serien[n.substr(0, strich)].insert(std::stoll(n.substr(strich + 1)));
    ++zeilen;
  }
  int64_t verschieden = 0;
  for (const auto& [praefix, nummern] : serien) {
    verschieden += int64_t(nummern.size());
    EXPECT_EQ(*nummern.rbegin() - *nummern.begin() + 1, int64_t(nummern.size())) << praefix;
  }
  EXPECT_EQ(verschieden, zeilen);
}

}  // namespace kh::finance::testbasis

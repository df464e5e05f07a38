/*
 * Gives database tests their shared tools: they read figures back, prepare or strip parts of the
 * schema, rescale the planner's statistics and create throwaway databases. The free functions work
 * on a connection the caller passes in, and those that touch triggers or statistics branch on
 * isSQLite(), because the two systems keep that data in different catalogs. MariaScratch ties a
 * server database to an object's lifetime: the constructor creates it over a connection without a
 * database and then connects to it, the destructor closes that connection and drops it.
 */
#include "testutil/datenbank.h"
#include "testutil/konten.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace kh::testutil {

int64_t zahl(const db::DB& db, const std::string& sql, const db::Params& p) {
  return db.queryRow(sql, p).get<int64_t>(0);
}

// Debit minus credit over the bookings not cancelled; a NULL in is_cancelled counts as not
// cancelled. Debits of 100 and credits of 30 give 70. SUM over no rows is NULL, so the outer
// COALESCE turns an account without bookings into 0.
double kontoSaldo(const db::DB& db, int64_t konto) {
  return db
      .queryRow("SELECT COALESCE(SUM(CASE WHEN `debit_account_id` = ? THEN `amount` ELSE 0 END), 0) - "
                "COALESCE(SUM(CASE WHEN `credit_account_id` = ? THEN `amount` ELSE 0 END), 0) FROM `bookings` "
                "WHERE COALESCE(`is_cancelled`, 0) = 0",
                {konto, konto})
      .get<double>(0);
}

// kontenSQL, a list or subquery of account ids, is pasted into both IN clauses, so it must not
// contain placeholders: the three bound values belong to the WHERE clause. Both dates are
// inclusive. A booking between two accounts of the set adds and subtracts the same amount and
// leaves the balance unchanged.
int64_t kontenSaldoCent(const db::DB& db, int64_t betrieb, const std::string& von, const std::string& bis,
                        const std::string& kontenSQL) {
  const auto r = db.queryRow("SELECT COALESCE(SUM(CASE WHEN b.`debit_account_id` IN (" + kontenSQL +
                                 ") THEN b.`amount` ELSE 0 END), 0) - COALESCE(SUM(CASE WHEN b.`credit_account_id` IN (" +
                                 kontenSQL + ") THEN b.`amount` ELSE 0 END), 0) FROM `bookings` b WHERE b.`betrieb_id` = ? "
                                 "AND COALESCE(b.`is_cancelled`, 0) = 0 AND b.`booking_date` BETWEEN ? AND ?",
                             {betrieb, von, bis});
  // Rounds instead of truncating: 19.99 * 100 is slightly below 1999 as a double and would
  // otherwise lose a cent.
  return std::llround(r.get<double>(0) * 100);
}

int64_t zeilen(const db::DB& db, const std::string& tabelle) {
  return zahl(db, "SELECT COUNT(*) FROM `" + tabelle + "`");
}

// Inserts the calendar year unless an existing one overlaps it, even partly: a year from
// 2023-07-01 to 2024-06-30 already keeps 2024 from being added. Calling it again for the same year
// therefore changes nothing.
void geschaeftsjahrAnlegen(const db::DB& db, int jahr) {
  const std::string j = std::to_string(jahr);
  db.exec("INSERT INTO `fiscal_years` (`name`, `start_date`, `end_date`) SELECT ?, ?, ? WHERE NOT EXISTS (SELECT 1 "
          "FROM `fiscal_years` WHERE `start_date` <= ? AND `end_date` >= ?)",
          {j, j + "-01-01", j + "-12-31", j + "-12-31", j + "-01-01"});
}

// muster is a LIKE pattern, so an unescaped underscore matches any character.
void triggerEntfernen(const db::DB& db, const std::string& muster) {
  for (const auto& r : db.query(db.isSQLite() ? "SELECT `name` FROM `sqlite_master` WHERE `type` = 'trigger' AND `name` LIKE ?"
                                              : "SELECT `trigger_name` FROM information_schema.triggers WHERE "
                                                "`event_object_schema` = DATABASE() AND `trigger_name` LIKE ?",
                                {muster}))
    db.exec("DROP TRIGGER `" + r.get<std::string>(0) + "`");
}

// Makes the planner's statistics claim the given row count per table without inserting rows. Real
// statistics are gathered first, as their proportions are what gets scaled.
void statistikHochrechnen(const db::DB& db, const std::map<std::string, int64_t>& zeilen) {
  if (db.isSQLite()) {
    db.exec("ANALYZE");
    if (!db.query("SELECT 1 FROM `sqlite_master` WHERE `name` = 'sqlite_stat4'").empty()) db.exec("DELETE FROM `sqlite_stat4`");
    for (const auto& [tabelle, n] : zeilen)
      for (const auto& r : db.query("SELECT `idx`, `stat` FROM `sqlite_stat1` WHERE `tbl` = ?", {tabelle})) {
        // "rows per-prefix-averages... [flags]"
        const std::string stat = r.get<std::string>(1);
        std::vector<std::string> teile;
        for (size_t a = 0, e; a <= stat.size(); a = e + 1) {
          e = stat.find(' ', a);
          if (e == std::string::npos) e = stat.size();
          teile.push_back(stat.substr(a, e - a));
        }
        // At least 1, so an empty table cannot cause a division by zero below.
        const double bisher = std::max(1.0, std::stod(teile.at(0)));
        std::string neu = std::to_string(n);
        for (size_t i = 1; i < teile.size(); ++i) {
          const bool zahlWert = !teile[i].empty() && std::isdigit(static_cast<unsigned char>(teile[i][0]));
          const double v = zahlWert ? std::stod(teile[i]) : 0;
          // Averages grow with the table, but 1 stays 1 because such a prefix is unique at any
          // size: "100 10 1" scaled to 10000 rows becomes "10000 1000 1". Words such as flags are
          // carried over unchanged.
          neu += " " + (zahlWert ? std::to_string(std::max<int64_t>(1, v > 1 ? std::llround(v * double(n) / bisher) : 1))
                                 : teile[i]);
        }
        // IS rather than =, because a table without an index has a row whose idx is NULL, which =
        // would never match.
        db.exec("UPDATE `sqlite_stat1` SET `stat` = ? WHERE `tbl` = ? AND `idx` IS ?",
                {neu, tabelle, r.at(0).isNull() ? db::Value() : db::Value(r.get<std::string>(0))});
      }
    return;
  }
  for (const auto& [tabelle, n] : zeilen) {
    db.query("ANALYZE TABLE `" + tabelle + "`");
    const auto t = db.queryRow("SELECT `n_rows` FROM mysql.innodb_table_stats WHERE `database_name` = DATABASE() AND "
                               "`table_name` = ?",
                               {tabelle});
    const double bisher = std::max<double>(1, double(t.get<int64_t>(0)));
    // From 100 rows to 10000 the factor is 100; below, a prefix with 60 distinct values then
    // becomes 6000, while one with 3 stays at 3.
    const double faktor = double(n) / bisher;
    db.exec("UPDATE mysql.innodb_table_stats SET `n_rows` = ?, `clustered_index_size` = CEIL(`clustered_index_size` * "
            "?), `sum_of_other_index_sizes` = CEIL(`sum_of_other_index_sizes` * ?) WHERE `database_name` = DATABASE() "
            "AND `table_name` = ?",
            {n, faktor, faktor, tabelle});
    // A prefix that tells the rows apart (its distinct values near the rows)
    // grows with them; one of few values (a business, a kind) keeps them.
    db.exec("UPDATE mysql.innodb_index_stats SET `stat_value` = CASE WHEN `stat_name` IN ('size', 'n_leaf_pages') OR "
            "`stat_value` * 2 >= ? THEN CEIL(`stat_value` * ?) ELSE `stat_value` END WHERE `database_name` = "
            "DATABASE() AND `table_name` = ? AND (`stat_name` LIKE 'n\\_diff\\_pfx%' OR `stat_name` IN ('size', "
            "'n_leaf_pages'))",
            {bisher, faktor, tabelle});
    // InnoDB rereads the edited statistics when the table is next opened.
    db.exec("FLUSH TABLE `" + tabelle + "`");
  }
}

// Runs f with the matching triggers dropped and recreates them afterwards, also when f throws.
// They are missing for every connection to the database meanwhile. The statements must be
// collected before the drop, since the catalog forgets them with the trigger.
void ohneKorrekturschutz(const db::DB& db, const std::function<void()>& f) {
  std::vector<std::pair<std::string, std::string>> schutz;  // name, statement
  if (db.isSQLite()) {
    // SQLite's LIKE has no escape character by default, hence the ESCAPE clauses that the MariaDB
    // query does without.
    for (const auto& r : db.query("SELECT `name`, `sql` FROM `sqlite_master` WHERE `type` = 'trigger' AND (`name` LIKE "
                                  "'kh\\_korrekturschutz\\_%' ESCAPE '\\' OR `name` LIKE 'kh\\_belegschutz\\_%' ESCAPE '\\')"))
      schutz.emplace_back(r.get<std::string>(0), r.get<std::string>(1));
  } else {
    for (const auto& r : db.query("SELECT `TRIGGER_NAME`, `ACTION_TIMING`, `EVENT_MANIPULATION`, `EVENT_OBJECT_TABLE`, "
                                  "`ACTION_STATEMENT` FROM information_schema.TRIGGERS WHERE `EVENT_OBJECT_SCHEMA` = "
                                  "DATABASE() AND (`TRIGGER_NAME` LIKE 'kh\\_korrekturschutz\\_%' OR `TRIGGER_NAME` LIKE "
                                  "'kh\\_belegschutz\\_%')"))
      schutz.emplace_back(r.get<std::string>(0), "CREATE TRIGGER `" + r.get<std::string>(0) + "` " +
                                                     r.get<std::string>(1) + " " + r.get<std::string>(2) + " ON `" +
                                                     r.get<std::string>(3) + "` FOR EACH ROW " + r.get<std::string>(4));
  }
  for (const auto& t : schutz) db.exec("DROP TRIGGER `" + t.first + "`");
  auto zurueck = [&] {
    for (const auto& t : schutz) db.exec(t.second);
  };
  try {
    f();
  } catch (...) {
    zurueck();
    throw;
  }
  zurueck();
}

// The file lies in dir, so dir must be declared before db: members are built in that order and
// destroyed in reverse.
SQLiteScratch::SQLiteScratch(const std::string& file) : db(db::OpenSQLiteScratch(dir.file(file))) {}

MariaScratch::MariaScratch(const MariaDBServer& srv, std::string_view prefix, std::string_view options) : srv_(srv) {
  static std::atomic<int> counter{0};
  // The process id separates test processes running at once, the counter the databases within one
  // process.
  name_ = std::string(prefix) + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  std::string sql = "CREATE DATABASE `" + name_ + "`";
  if (!options.empty()) sql += " " + std::string(options);
  db::DB server = admin();
  server.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  server.exec(sql);
  server.close();
  db = open();
}

// Tries up to 20 times, pausing 100 ms after each failure and connecting afresh each time. A final
// failure is only printed, because a destructor calls this and must not throw.
void mariaDatenbankEntfernen(const MariaDBServer& srv, const std::string& name) noexcept {
  std::string fehler;
  for (int versuch = 0; versuch < 20; ++versuch) {
    try {
      db::openMariaDB(srv.host, srv.port, "", srv.user, srv.password, "")
          .exec("DROP DATABASE IF EXISTS `" + name + "`");
      return;
    } catch (const std::exception& e) {
      fehler = e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "Testdatenbank %s bleibt stehen: %s\n", name.c_str(), fehler.c_str());
}

MariaScratch::~MariaScratch() {
  // Closed first, so that this connection holds no lock that would make the DROP wait.
  db.close();
  mariaDatenbankEntfernen(srv_, name_);
}

db::DB MariaScratch::open() const { return db::openMariaDB(srv_.host, srv_.port, name_, srv_.user, srv_.password, ""); }

db::DB MariaScratch::admin() const { return db::openMariaDB(srv_.host, srv_.port, "", srv_.user, srv_.password, ""); }

}  // namespace kh::testutil

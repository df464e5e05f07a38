#pragma once
// Scratch databases for tests: an empty SQLite file in a temporary folder,
// and a private database on the MariaDB test server. Both are empty; a test
// that needs the schema installs it (pruefung::Install).
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "db/db.h"
#include "testutil/testutil.h"

namespace kh::testutil {

// The options of CREATE DATABASE for the installation's character set.
inline constexpr std::string_view kUtf8mb4Unicode = "CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci";

// The whole number in the first column of the first row of a query (a
// COUNT(*), a SUM): the row counts of the tests.
int64_t zahl(const db::DB& db, const std::string& sql, const db::Params& p = {});
// The number of rows of a table.
int64_t zeilen(const db::DB& db, const std::string& tabelle);

// The fiscal year of the calendar year, unless one covers it already: for
// a test whose postings carry fixed dates, whatever year the clock shows
// (an installation lays on only the current year, and a year before the
// first one is not laid on by itself).
void geschaeftsjahrAnlegen(const db::DB& db, int jahr);

// Drops the triggers whose names match the LIKE pattern, on either engine:
// for fixtures of an older database that lacked them.
void triggerEntfernen(const db::DB& db, const std::string& muster);

// Makes the planner's statistics of the tables given look as if each held
// that many rows (a test of plans at the size of an installation years on,
// at a size a test can fill): the tables are analyzed, then their row
// counts, index sizes and the rows per value of each prefix that is not
// unique are scaled to that size (the number of distinct values of such a
// prefix kept; a unique one grows with the rows). SQLite connections read
// them when they open (plan through a handle opened afterwards); MariaDB's
// tables are flushed, so that the next statement plans with them.
void statistikHochrechnen(const db::DB& db, const std::map<std::string, int64_t>& zeilen);

// Runs `f` with the installation's guards lifted that keep the other fields
// of booked rows (a booking's date, text and accounts only under the
// correction log, a booked incoming invoice's and a final document's fields,
// the lock itself, a booking's receipt and a signed report), for fixtures that build a row as an older program or a
// repair by hand left it. The guards are back afterwards, also when `f`
// throws.
void ohneKorrekturschutz(const db::DB& db, const std::function<void()>& f);

// Drops a test database. The server can still be closing the last session
// of a test when its files are removed ("Directory not empty"), so a failed
// drop is repeated for up to two seconds; a database that stays is reported
// on stderr and goes with the test server's data folder. Never throws: it
// runs in destructors.
void mariaDatenbankEntfernen(const MariaDBServer& srv, const std::string& name) noexcept;

// An empty SQLite database (db::OpenSQLiteScratch) in a fresh temporary
// folder; file and folder are removed with the object.
struct SQLiteScratch {
  explicit SQLiteScratch(const std::string& file = "test.db");
  TempDir dir;
  db::DB db;
};

// An empty database on the MariaDB test server under a name unique to this
// process and object (prefix, process id, counter), created with the given
// CREATE DATABASE options and dropped when the object goes out of scope.
// `db` is a connection to it.
class MariaScratch {
 public:
  MariaScratch(const MariaDBServer& srv, std::string_view prefix, std::string_view options = {});
  ~MariaScratch();
  MariaScratch(const MariaScratch&) = delete;
  MariaScratch& operator=(const MariaScratch&) = delete;

  const std::string& name() const { return name_; }
  const MariaDBServer& server() const { return srv_; }
  // A new connection to the scratch database.
  db::DB open() const;
  // A new connection to the server without a database.
  db::DB admin() const;

  db::DB db;

 private:
  MariaDBServer srv_;
  std::string name_;
};

}  // namespace kh::testutil

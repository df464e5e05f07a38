#pragma once
// The database handle: a pool of SQL connections plus the dialect. One thin
// layer over SQLite and MariaDB. SQLite: the file in WAL mode, one writer
// connection that takes every write and every transaction (so writes stay
// serialised), and a few reader connections for statements outside a
// transaction that only read. MariaDB: a pool of ten connections, each
// replaced after 30 minutes. SQL uses `?` placeholders and backtick-quoted
// identifiers, which both engines accept.
#include "common/abbruch.h"
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/datenarten.h"
#include "common/error.h"

namespace kh::config {
struct Config;
}

namespace kh::db {

// "sqlite" or "mariadb"; code whose SQL differs between engines compares it.
using Dialect = std::string;
inline const Dialect kSQLite = "sqlite";
inline const Dialect kMariaDB = "mariadb";

// The condition "the column holds another value than the parameter" that
// a write guarded to changed rows asks: true also when exactly one of the
// two is NULL (a change to or from empty is a change), false when both are
// NULL. The plain `c <> ?` or `NOT (c = ? OR (c IS NULL AND ? IS NULL))` is
// NULL, not true, when one side is NULL, and such a change is lost. In the
// words each engine knows: SQLite's IS NOT, MariaDB's null-safe <=>. Takes
// one parameter; `spalte` is the quoted column as the statement names it.
inline std::string nullsicherAnders(const Dialect& d, std::string_view spalte) {
  return d == kMariaDB ? "NOT (" + std::string(spalte) + " <=> ?)" : std::string(spalte) + " IS NOT ?";
}

// A database failure; the message is the engine's own text, never one to
// show a user (it is logged, the user reads what failed).
class DBError : public RawError {
 public:
  using RawError::RawError;
};

// The database server cannot be reached: the connection failed or was lost
// (MariaDB's client errors 2002 to 2006, 2013, 2026, 2055). Still a DBError
// of its engine's words for the log; DatenbankWeg for the answer that says
// so.
class Unerreichbar : public DBError, public DatenbankWeg {
 public:
  using DBError::DBError;
};
// Whether a MariaDB client error code is one of a connection gone.
bool verbindungWeg(unsigned fehlercode);

// The database was busy: a statement waited past its time for rows or the
// file another connection held (MariaDB's error 1205, SQLite's busy or
// locked file), or gave way in a deadlock (MariaDB's 1213). Still a DBError
// of the engine's words for the log; DatenbankBelegt for the answer.
class Belegt : public DBError, public DatenbankBelegt {
 public:
  using DBError::DBError;
};

// A row that would repeat the value of a unique key: the user's input, not
// the engine's failure, so of kind Conflict and shown as it is (Zeigbar);
// still a DBError for the code that catches a failed insert. The message
// names the key by the labels of its columns, as the schema layer names
// them (doppeltBenennen), never by the engine's words, which are kept for
// the log in detail().
class Doppelt : public DBError, public Zeigbar {
 public:
  Doppelt(std::string tabelle, std::string schluessel, std::string detail);
  const std::string& tabelle() const { return tabelle_; }
  const std::string& schluessel() const { return schluessel_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string tabelle_, schluessel_, detail_;
};
// The labels of a unique key for a user ("„Kürzel“"), from the table and
// the key's name or its columns joined by ","; "" when unknown. Set once by
// the layer that knows the schema's labels.
using DoppeltBenenner = std::string (*)(std::string_view tabelle, std::string_view schluessel);
void doppeltBenennen(DoppeltBenenner f);
// The engine's text of a unique-key violation read into a Doppelt (sql: the
// statement, whose table MariaDB's text does not name); nullopt for any
// other text.
std::optional<Doppelt> doppeltAus(std::string_view engineText, std::string_view sql);

// A value the engine refused for its column: a text longer than the
// column (MariaDB 1406), a number beyond it (1264), a value of no form the
// column takes (1366, 1292, 1265), a NULL where none may stand (1048, and
// SQLite's NOT NULL), a check constraint (MariaDB 4025 and 3819, SQLite's
// CHECK). The rules of the values stop such input above the database; this
// is the net below them for whatever slipped through: the user's input, of
// kind Invalid, told in our words naming the column by its German label
// (spalteBenennen), never by the engine's, which are kept for the log in
// detail(). Still a DBError for the code that catches a failed write.
class Abgewiesen : public DBError, public Zeigbar {
 public:
  enum class Grund { ZuLang, Bereich, Ungueltig, Leer, Bedingung };
  Abgewiesen(std::string tabelle, std::string spalte, Grund grund, std::string detail);
  const std::string& tabelle() const { return tabelle_; }
  const std::string& spalte() const { return spalte_; }
  Grund grund() const { return grund_; }
  const std::string& detail() const { return detail_; }

 private:
  std::string tabelle_, spalte_;
  Grund grund_;
  std::string detail_;
};
// The German label of a column for a user ("Verwendungszweck"), "" when it
// has none. Set once by the layer that knows the schema's labels.
using SpaltenBenenner = std::string (*)(std::string_view tabelle, std::string_view spalte);
void spalteBenennen(SpaltenBenenner f);
// The engine's text of such a refusal read into an Abgewiesen (sql: the
// statement, for the table where the text names none); nullopt for any
// other text.
std::optional<Abgewiesen> abgewiesenAus(std::string_view engineText, std::string_view sql);

// Whether the failure is one that a repeated transaction may not meet again
// (MariaDB deadlock or lock wait time-out, or an Ueberholt below).
bool isTransient(const std::exception& e);

// What a transaction read was changed by another one before it took the
// lock that should have kept it (MariaDB's snapshot began with an earlier
// read): the transaction must not act on it, and is repeated whole, as
// after a deadlock. The text marks it wherever callers wrap it.
class Ueberholt : public DBError {
 public:
  static constexpr const char* kText = "Stand vor der Sperre gelesen, inzwischen geändert (Ueberholt)";
  Ueberholt() : DBError(kText) {}
};

// Runs op, and runs it again after a short pause while it fails transiently,
// at most ten times in all; any other failure, and the tenth, is thrown on.
// op must be a whole transaction of its own.
void transientPause(int attempt);
template <class F>
auto mitWiederholung(F&& op) {
  for (int attempt = 1;; ++attempt) {
    try {
      return op();
    } catch (const std::exception& e) {
      if (attempt >= 10 || !isTransient(e)) throw;
    }
    transientPause(attempt);
  }
}

// A query that was expected to give a row gave none: the record asked for
// does not exist, not a failure of the database.
class NoRows : public NotFound {
 public:
  NoRows() : NotFound("SQL: die Abfrage ergab keine Zeile") {}
};

struct Null {};
// Refills a row in place for the engines' row-by-row reading.
struct RowFill;
using Blob = std::vector<unsigned char>;

// One SQL value, as a parameter or as a column of a result row.
class Value {
 public:
  using Storage = std::variant<Null, int64_t, double, std::string, Blob>;
  Value() = default;
  Value(Null) {}
  Value(std::nullptr_t) {}
  Value(bool b) : v_(int64_t(b ? 1 : 0)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Value(T i) : v_(int64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(float d) : v_(double(d)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  bool isNull() const { return std::holds_alternative<Null>(v_); }
  const Storage& storage() const { return v_; }

  // Conversions used by Row::get. Text columns convert to numbers when they
  // hold a number (MariaDB's text protocol delivers every value as text);
  // a failed conversion throws DBError.
  int64_t asInt() const;
  double asDouble() const;
  std::string asString() const;  // NULL gives ""
  Blob asBlob() const;
  bool asBool() const { return asInt() != 0; }

 private:
  friend struct RowFill;
  Storage v_;
};

using Params = std::vector<Value>;

// One result row with its column names.
class Row {
 public:
  Row() = default;
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> vals)
      : names_(std::move(names)), vals_(std::move(vals)) {}

  size_t size() const { return vals_.size(); }
  const Value& at(size_t i) const;
  const Value& at(std::string_view column) const;  // exact name, then ignoring case
  const std::vector<std::string>& columns() const;

  template <class T>
  T get(size_t i) const {
    return convert<T>(at(i));
  }
  template <class T>
  T get(std::string_view col) const {
    return convert<T>(at(col));
  }
  // NULL gives nullopt.
  template <class T>
  std::optional<T> opt(size_t i) const {
    const Value& v = at(i);
    if (v.isNull()) return std::nullopt;
    return convert<T>(v);
  }
  template <class T>
  std::optional<T> opt(std::string_view col) const {
    const Value& v = at(col);
    if (v.isNull()) return std::nullopt;
    return convert<T>(v);
  }

 private:
  friend struct RowFill;
  template <class T>
  static T convert(const Value& v) {
    if constexpr (std::is_same_v<T, std::string>) return v.asString();
    else if constexpr (std::is_same_v<T, bool>) return v.asBool();
    else if constexpr (std::is_integral_v<T>) return static_cast<T>(v.asInt());
    else if constexpr (std::is_floating_point_v<T>) return static_cast<T>(v.asDouble());
    else if constexpr (std::is_same_v<T, Blob>) return v.asBlob();
    else if constexpr (std::is_same_v<T, Value>) return v;
    else static_assert(sizeof(T) == 0, "unsupported column type");
  }
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> vals_;
};

using Rows = std::vector<Row>;
// Gets the rows of a result one at a time (see DB::each).
using RowFn = std::function<void(const Row&)>;

struct ExecResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
};

// One connection of an engine. Not thread-safe; the pool hands a connection
// to one user at a time.
class Conn : public abbruch::Unterbrechbar {
 public:
  virtual ~Conn() = default;
  // Stops the statement running on this connection, from another thread
  // (the request's stop, common/abbruch.h); an engine without the means
  // lets it run.
  void unterbrechen() noexcept override {}
  virtual ExecResult exec(std::string_view sql, const Params& params) = 0;
  virtual Rows query(std::string_view sql, const Params& params) = 0;
  // The rows of query one at a time; an engine that can refills one row
  // instead of keeping a record per row.
  virtual void each(std::string_view sql, const Params& params, const RowFn& fn) {
    for (const Row& r : query(sql, params)) fn(r);
  }
  // One statement run once per row of values, in one go where the engine
  // can (MariaDB takes all rows as one array of values); rowsAffected
  // counts all rows, lastInsertId is not set. The rows must all give the
  // statement's placeholders.
  virtual ExecResult execRows(std::string_view sql, const std::vector<Params>& rows) {
    ExecResult r;
    for (const Params& p : rows) r.rowsAffected += exec(sql, p).rowsAffected;
    return r;
  }
  virtual void ping() = 0;
  // Whether the connection may still be handed out (lifetime, liveness).
  virtual bool reusable() { return true; }
  // Whether the text is a single statement that cannot write.
  virtual bool onlyReads(std::string_view) { return false; }
  // The server's number of this connection (MariaDB's connection id), 0
  // where the engine has none: connections open at the same time on one
  // server have different numbers, whichever process opened them.
  virtual uint64_t nummer() const { return 0; }
  // The column names of the last query's result, also of one without rows;
  // null where the engine does not tell them.
  virtual std::shared_ptr<const std::vector<std::string>> spalten() const { return nullptr; }
  // Called before a statement that writes the businesses: the schema's
  // triggers date a change of a business's tax scheme with the program's
  // day (common/uhr.h), which the server's own clock and zone need not
  // share. SQLite asks the program through a function of the connection;
  // MariaDB's triggers read a session value that this sets.
  virtual void programmtagSetzen() {}
  // The latest moment up to which a statement waits for the file another
  // process holds, beside the connection's own busy time (nullopt: its own
  // time alone): a use that waited for the connection itself waits no longer
  // in all. Engines without such a wait ignore it.
  virtual void wartenBis(std::optional<std::chrono::steady_clock::time_point>) {}
};

class Pool;
class ChangeWatch;
class DB;
struct Vorabfrage;

// A mark of the database's committed state. Two equal marks, taken one after
// the other, mean that nothing was committed in between, by this process or
// by any other: a value read after the first mark may still be used.
struct Version {
  uint64_t own = 0;    // uses of the writer connection (MariaDB: writes of the kinds) in this process
  uint64_t source = 0;  // which open database: marks of two never compare equal
  int64_t other = 0;   // SQLite: PRAGMA data_version of a connection that never writes; MariaDB: `datenstand`
  daten::Arten arten = daten::kAlle;  // the kinds of data the mark stands for
  bool operator==(const Version&) const = default;
};

// Statements on one pinned connection: a transaction or a dedicated
// connection. Releases the connection when destroyed; an open transaction is
// rolled back then.
class Session {
 public:
  Session(Session&&) noexcept;
  Session& operator=(Session&&) = delete;
  ~Session();

  ExecResult exec(std::string_view sql, const Params& params = {});
  // A write of a row that nothing keeps between requests although its
  // table holds kept data (a number range's counter in `settings`): it
  // raises no mark, so that drawing a number leaves the kept settings
  // current. What reads such a row reads it afresh.
  ExecResult execOhneMarke(std::string_view sql, const Params& params = {});
  // The statement once for each row of values (see Conn::execRows).
  ExecResult execRows(std::string_view sql, const std::vector<Params>& rows);
  Rows query(std::string_view sql, const Params& params = {});
  void each(std::string_view sql, const Params& params, const RowFn& fn);
  // The first row; NoRows when there is none.
  Row queryRow(std::string_view sql, const Params& params = {});
  std::optional<Row> queryOpt(std::string_view sql, const Params& params = {});

  void commit();    // transactions only
  void rollback();  // transactions only; a no-op after commit
  // Whether the session is a transaction that has not ended yet.
  bool offeneTransaktion() const { return tx_ && !done_; }
  const Dialect& dialect() const { return dialect_; }
  // Which database the session works on, for answers kept per database.
  uint64_t katalog() const;
  // Unique among the sessions of this process (kept across a move): what is
  // remembered for one transaction is told apart from the next one by it.
  uint64_t kennung() const { return kennung_; }
  // The kinds of kept data this session's writes changed so far.
  daten::Arten geaendert() const { return geaendert_; }
  // An open transaction that has sent nothing but locking reads (a SELECT
  // ending in FOR UPDATE) so far. MariaDB's snapshot (REPEATABLE READ)
  // begins with a transaction's first plain read: in such a transaction it
  // has not begun, so the next plain read sees no state older than the
  // locks it holds.
  bool nurGesperrtGelesen() const { return tx_ && !done_ && !schnappschuss_; }
  // How many writing statements this session has sent: two equal counts
  // mean it wrote nothing in between.
  uint64_t schreibanweisungen() const { return schreibanweisungen_; }

 private:
  friend class DB;
  friend Rows behalteneZeilen(Session& s, daten::Arten arten, const std::string& sql, const Params& params);
  Session(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn, Dialect dialect, bool tx, bool readOnly = false);
  void release(bool broken = false);
  // query (rows) or each (fn) with the checks of both.
  void lesen(std::string_view sql, const Params& params, const RowFn* fn, Rows* rows);
  // Raises the marks of the kinds the writes changed (MariaDB: the rows of
  // `datenstand`, inside a transaction just before its commit).
  void markieren();
  // Notes a statement that may begin the snapshot (anything but a locking read).
  void vermerken(std::string_view sql);
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
  Dialect dialect_;
  bool tx_ = false;
  bool done_ = false;
  daten::Arten geaendert_ = 0;  // the kinds of kept data the writes changed
  bool readOnly_ = false;  // a read transaction: it never raises the mark
  bool schnappschuss_ = false;  // a statement other than a locking read was sent
  uint64_t schreibanweisungen_ = 0;
  bool nurLesenAus_ = false;  // the writer lent to it: query_only goes off again on release
  uint64_t kennung_ = 0;
  std::shared_ptr<ChangeWatch> watch_;  // the database's mark, for rows kept across transactions
  // The request's mark of the kept data was taken before this transaction
  // began, so that what it reads is no older than that mark (MariaDB's
  // snapshot begins with the transaction's first read).
  bool markeVorBeginn_ = false;
};
using Tx = Session;

// The handle. Copies share the pool; any number of threads may use it.
class DB {
 public:
  DB() = default;
  DB(std::shared_ptr<Pool> pool, Dialect dialect) : pool_(std::move(pool)), dialect_(std::move(dialect)) {}
  // MariaDB: the pool and the watch of the counter row `datenstand`.
  DB(std::shared_ptr<Pool> pool, std::shared_ptr<ChangeWatch> watch, Dialect dialect)
      : pool_(std::move(pool)), watch_(std::move(watch)), dialect_(std::move(dialect)) {}
  // SQLite: the writer pool, the reader pool (may be null) and the watch
  // behind version().
  DB(std::shared_ptr<Pool> writer, std::shared_ptr<Pool> readers, std::shared_ptr<ChangeWatch> watch)
      : pool_(std::move(writer)), readers_(std::move(readers)), watch_(std::move(watch)), dialect_(kSQLite) {}

  const Dialect& dialect() const { return dialect_; }
  bool isSQLite() const { return dialect_ == kSQLite; }
  bool isMariaDB() const { return dialect_ == kMariaDB; }
  explicit operator bool() const { return pool_ != nullptr; }

  // exec always runs on the writer; query runs on a reader when the
  // statement only reads (it then sees what was committed when it started,
  // never a running transaction's changes), else on the writer.
  ExecResult exec(std::string_view sql, const Params& params = {}) const;
  // A write of a row that nothing keeps (see Session::execOhneMarke).
  ExecResult execOhneMarke(std::string_view sql, const Params& params = {}) const;
  Rows query(std::string_view sql, const Params& params = {}) const;
  // The rows of query handed to fn one at a time, on the connection query
  // would use. The row is valid only during the call (its values are
  // refilled for the next one), so a result of tens of thousands of rows
  // needs no record per row; fn reads what it needs and must not use the
  // database itself.
  void each(std::string_view sql, const Params& params, const RowFn& fn) const;
  Row queryRow(std::string_view sql, const Params& params = {}) const;
  std::optional<Row> queryOpt(std::string_view sql, const Params& params = {}) const;

  // Begins a transaction on a pinned connection ("BEGIN IMMEDIATE" on
  // SQLite, "START TRANSACTION" on MariaDB). With SQLite this holds the
  // writer: every other write of the process waits until it ends, while
  // reads outside transactions go on.
  Tx begin() const;
  // Begins a transaction that only reads: one snapshot of the committed
  // state for all its statements, and any write in it fails. SQLite: a
  // reader connection with a deferred BEGIN, so the writer is never touched
  // (version() does not move, writes do not wait for it); without readers
  // (a scratch database) the writer. MariaDB: "START TRANSACTION READ ONLY".
  // The thread's kept reader is given back first, so that a thread never
  // holds two readers.
  Session beginRead() const;
  // Runs fn inside a transaction; commits when it returns, rolls back when it throws.
  template <class F>
  auto transaction(F&& fn) const {
    Tx tx = begin();
    if constexpr (std::is_void_v<decltype(fn(tx))>) {
      fn(tx);
      tx.commit();
    } else {
      auto r = fn(tx);
      tx.commit();
      return r;
    }
  }
  // A dedicated connection without a transaction (for scripts that manage
  // their own transactions and connection settings); the writer on SQLite.
  Session conn() const;
  // A connection of its own beside the pool, closed when the session goes:
  // for what holds a connection for as long as a run lasts (a named lock of
  // the server), so that no pooled one is kept from the requests meanwhile.
  // The writer's kind on SQLite.
  Session eigeneVerbindung() const;

  // MariaDB, within a request's scope: the queries asked in one statement
  // (VorabAnweisung) and the rows of each put into the request's memory,
  // so that DB::query answers them without a round trip of their own
  // (see VorabMitschrift). SQLite, which asks in process, and a call
  // outside a scope leave it to each query. A failure of the statement is
  // logged; the queries are then asked one by one as they come.
  void vorabLesen(const std::vector<Vorabfrage>& fragen) const;

  void ping() const;
  void close();
  // Unique among the databases this process opened, also of closed ones
  // (the copies of a handle share it); a Session's katalog() within it.
  uint64_t kennung() const;

  // The current mark of the committed state of the kinds of data; nullopt
  // where it cannot be told (no watch, a MariaDB database without its
  // counter rows): values must then be read again every time. On MariaDB
  // only a write that changed rows of the kinds moves it; on SQLite any
  // commit does.
  std::optional<Version> version(daten::Arten arten = daten::kAlle) const;

  // Lets the query planner keep its statistics current (SQLite: PRAGMA
  // optimize with an analysis limit; tables without statistics are analysed,
  // and so are the tables named, after a bulk import into them). MariaDB
  // keeps its own statistics; nothing to do there.
  void optimize(const std::vector<std::string>& importedTables = {}) const;

  // Copies an SQLite database into a new file through the online backup API
  // (never as a file copy: pages still in the write-ahead log belong to it).
  static void backupSQLite(const std::string& from, const std::string& to);

  // Catalogue questions, asked once per process and database: a change of
  // the schema through this process asks again.
  bool tableExists(std::string_view table) const;
  // The names of every table of the database, in one catalogue query.
  std::vector<std::string> tables() const;
  bool columnExists(std::string_view table, std::string_view column) const;

 private:
  // Runs a statement that may give rows on the connection it belongs on (a
  // reader when it only reads).
  void lesen(std::string_view sql, const std::function<void(Conn&)>& run) const;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Pool> readers_;
  std::shared_ptr<ChangeWatch> watch_;
  Dialect dialect_;
};

// Shared catalogue queries, usable on the handle and inside a session.
bool tableExistsOn(Session& s, std::string_view table);
bool columnExistsOn(Session& s, std::string_view table, std::string_view column);

// --- opening ----------------------------------------------------------------

// Opens the database the configuration names (driver "sqlite" or "mariadb").
DB Open(const config::Config& cfg);
// The installed read-write SQLite file; never creates it.
DB openSQLite(const std::string& path);
DB openMariaDB(const std::string& host, int port, const std::string& name, const std::string& user,
               const std::string& password, const std::string& charset);

// SQLite database for scratch use: created when missing, foreign keys on,
// WAL, one connection; it waits for another's lock like any other.
DB OpenSQLiteScratch(const std::string& path);

// The MariaDB connection settings derived from the configuration.
struct MariaDBSettings {
  std::string host;  // never empty
  int port = 3306;
  std::string address;  // host:port, IPv6 hosts in brackets
  std::string user, password, database, charset;
  unsigned long maxPacket = 67108864;
};
MariaDBSettings MariaDBDSN(const std::string& host, int port, const std::string& name, const std::string& user,
                           const std::string& password, const std::string& charset);

// Statements sent to the engines (a text run once, a bulk execution of many
// rows as one; transaction control and the reading of the change mark
// included): by the calling thread, and by the whole process. A request's
// count is the difference of the thread's count around it.
uint64_t anweisungenDesThreads() noexcept;
uint64_t anweisungenGesamt() noexcept;
// What the calling thread waited so far for a connection of a pool (all
// in use, or transactions holding as many as they may) and spent on
// reading the mark of the committed state (its own round trip or the one
// of the thread reading it for its slot), in microseconds: a request's
// share is the difference around it.
struct Wartezeiten {
  uint64_t verbindungUs = 0, markeUs = 0;
};
Wartezeiten wartezeitenDesThreads() noexcept;

// Tests: while an object lives, every statement its thread sends through a
// handle or a session is handed to the function first (text and values),
// so that a test can look at the plans of what a page really runs.
class AnweisungenBeobachten {
 public:
  using Zeuge = std::function<void(std::string_view sql, const Params& params)>;
  explicit AnweisungenBeobachten(Zeuge z);
  ~AnweisungenBeobachten();
  AnweisungenBeobachten(const AnweisungenBeobachten&) = delete;
  AnweisungenBeobachten& operator=(const AnweisungenBeobachten&) = delete;

 private:
  Zeuge zeuge_;
  Zeuge* vorher_;
};

// A question that gives exactly one row (an aggregate without GROUP BY),
// with the number of its columns, which must have distinct names.
struct Einzeilig {
  std::string sql;
  Params params;
  size_t spalten = 1;
};
// The one row of each question, asked in one statement: the columns of all
// of them side by side, in the order given (the counters a page shows beside
// each other cost one round trip instead of one each).
Row EineZeileAus(const DB& db, const std::vector<Einzeilig>& fragen);

// --- queries asked ahead ----------------------------------------------------
//
// Within a request's scope (VersionScope) a query through DB::query is
// answered from the request's memory when the same query was answered
// before (see DB::query). A page that asks a dozen small queries after a
// change can have them asked in one statement first (DB::vorabLesen): it
// writes down what it asked the last time (VorabMitschrift) and hands that
// in at its next view; its own code then finds the rows in the memory and
// sends nothing. A query it no longer asks costs only its share of the one
// statement; one it asks anew is sent as before.

// A query as asked: text, values and the names of its result's columns.
struct Vorabfrage {
  std::string sql;
  Params params;
  std::shared_ptr<const std::vector<std::string>> spalten;
};

// While an object lives, each query its thread asks through DB::query in a
// request's scope is written down once (whether the memory or the engine
// answered it), with its columns where the engine told them.
class VorabMitschrift {
 public:
  VorabMitschrift();
  ~VorabMitschrift();
  VorabMitschrift(const VorabMitschrift&) = delete;
  VorabMitschrift& operator=(const VorabMitschrift&) = delete;
  void notieren(std::string_view sql, const Params& params, std::shared_ptr<const std::vector<std::string>> spalten);
  std::vector<Vorabfrage> nehmen() { return std::move(fragen_); }

 private:
  std::vector<Vorabfrage> fragen_;
  std::unordered_set<std::string> gesehen_;
  VorabMitschrift* vorher_;
};

// The one statement that asks the queries (each a SELECT with its columns
// known): the rows of each, tagged in the first column with its place in
// the list, its columns side by side with those of the others (NULL where
// a row is another query's), each query's rows in its own order. Empty
// when fewer than two queries qualify. For DB::vorabLesen and its
// benchmark (which asks it on SQLite too: mariadb false).
struct Vorabanweisung {
  std::string sql;
  Params params;
  std::vector<size_t> fragen;  // the places of the queries taken, in the order of their tags
};
Vorabanweisung VorabAnweisung(const std::vector<Vorabfrage>& fragen, bool mariadb = true);

// UTC offset of the local zone at the given time, as +HH:MM or -HH:MM.
std::string SitzungsZeitzone(std::chrono::system_clock::time_point t);
// The same for an offset in seconds.
std::string zoneOffsetText(long seconds);

}  // namespace kh::db

#include "db/db.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <chrono>
#include <mutex>
#include <random>
#include <unordered_map>
#include <thread>

#include "common/log.h"
#include "common/strings.h"
#include "config/config.h"
#include "db/engines.h"
#include "db/nach_commit.h"
#include "db/pool.h"
#include "db/stand.h"
#include "common/uhr.h"

namespace kh::db {

bool isTransient(const std::exception& e) {
  std::string_view m = e.what();
  return m.find("Fehler 1213 (") != std::string_view::npos || m.find("Fehler 1205 (") != std::string_view::npos;
}

namespace {
thread_local uint64_t anweisungenThread = 0;
std::atomic<uint64_t> anweisungenProzess{0};
}  // namespace

void anweisungGezaehlt() noexcept {
  ++anweisungenThread;
  anweisungenProzess.fetch_add(1, std::memory_order_relaxed);
}
uint64_t anweisungenDesThreads() noexcept { return anweisungenThread; }
uint64_t anweisungenGesamt() noexcept { return anweisungenProzess.load(std::memory_order_relaxed); }

void transientPause(int attempt) {
  // A few milliseconds, growing and spread, so that two victims do not meet
  // again at once.
  thread_local std::minstd_rand zufall(std::random_device{}());
  int ms = 2 * attempt + int(zufall() % 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {
constexpr std::string_view kStandErhoehen = "UPDATE `datenstand` SET `stand` = `stand` + 1 WHERE `id` = 1";

// MariaDB: raises the mark of the committed state on the connection that
// wrote. A database without the counter row (not yet updated, or a handle
// without a database) keeps nothing between requests anyway: its watch
// answers nullopt, so the missing table is no failure of the write.
void standErhoehen(Conn& c) {
  try {
    c.exec(kStandErhoehen, {});
  } catch (const DBError& e) {
    std::string_view m = e.what();
    if (m.find("Fehler 1146 (") == std::string_view::npos && m.find("Fehler 1046 (") == std::string_view::npos) throw;
  }
}

// The data versions read within the current scope of this thread, per watch.
struct ScopeVersions {
  int depth = 0;
  // Held, so that no other watch takes the address while the scope lasts.
  std::vector<std::pair<std::shared_ptr<ChangeWatch>, int64_t>> read;
};
thread_local ScopeVersions scopeVersions;

// Within a scope (one web request) a thread keeps the reader it first
// used, and its statements share one read transaction: a page's dozen
// statements then take the file's shared-memory locks once instead of a
// dozen times, and the pool is asked once. The transaction ends (and the
// next statement sees everything committed since) after any use of this
// process's writer, when version() asks the other processes afresh, and
// after kReadSpan, so that a long request never holds back the
// write-ahead log's checkpoints. Another process's commit thus shows
// within kReadSpan, or with the next request.
struct PinnedReader {
  std::shared_ptr<Pool> pool;  // the reader pool it belongs to
  std::unique_ptr<Conn> conn;
  bool open = false;  // a read transaction runs
  uint64_t own = 0;   // the writer's count when it began
  std::chrono::steady_clock::time_point since;
};
thread_local PinnedReader pinned;
constexpr auto kReadSpan = std::chrono::milliseconds(200);

// Ends the read transaction; the connection stays with the thread.
void endRead() noexcept {
  if (!pinned.conn || !pinned.open) return;
  pinned.open = false;
  try {
    pinned.conn->exec("COMMIT", {});
  } catch (...) {
    // A failed statement may have ended the transaction already; a
    // connection that cannot go on is dropped.
    if (!pinned.conn->reusable()) {
      pinned.pool->release(std::move(pinned.conn), true);
      pinned.pool.reset();
    }
  }
}

// Gives the kept reader back to its pool.
void unpin() noexcept {
  endRead();
  if (pinned.conn) pinned.pool->release(std::move(pinned.conn));
  pinned.pool.reset();
}
}  // namespace

// --- work after a commit ------------------------------------------------------

namespace {
// Kept beside the sessions rather than in them, keyed by the session's
// address (moved with it), so that the handle's layout stays as it is.
std::mutex& nachCommitMu() {
  static std::mutex m;
  return m;
}
std::unordered_map<const Session*, std::vector<std::function<void()>>>& nachCommitArbeit() {
  static std::unordered_map<const Session*, std::vector<std::function<void()>>> m;
  return m;
}
std::atomic<size_t> nachCommitAnzahl{0};

std::vector<std::function<void()>> nachCommitNehmen(const Session* s) {
  if (nachCommitAnzahl.load(std::memory_order_acquire) == 0) return {};
  std::lock_guard<std::mutex> g(nachCommitMu());
  auto it = nachCommitArbeit().find(s);
  if (it == nachCommitArbeit().end()) return {};
  auto out = std::move(it->second);
  nachCommitArbeit().erase(it);
  nachCommitAnzahl.fetch_sub(1, std::memory_order_release);
  return out;
}
}  // namespace

void nachCommit(Session& tx, std::function<void()> f) {
  if (!f) return;
  std::lock_guard<std::mutex> g(nachCommitMu());
  auto& liste = nachCommitArbeit()[&tx];
  if (liste.empty()) nachCommitAnzahl.fetch_add(1, std::memory_order_release);
  liste.push_back(std::move(f));
}

// --- Session ------------------------------------------------------------------

Session::Session(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn, Dialect dialect, bool tx, bool readOnly)
    : pool_(std::move(pool)), conn_(std::move(conn)), dialect_(std::move(dialect)), tx_(tx), readOnly_(readOnly) {}

Session::Session(Session&& o) noexcept
    : pool_(std::move(o.pool_)),
      conn_(std::move(o.conn_)),
      dialect_(std::move(o.dialect_)),
      tx_(o.tx_),
      done_(o.done_),
      wrote_(o.wrote_),
      readOnly_(o.readOnly_),
      nurLesenAus_(o.nurLesenAus_) {
  o.done_ = true;
  auto arbeit = nachCommitNehmen(&o);
  try {
    for (auto& f : arbeit) nachCommit(*this, std::move(f));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Arbeit nach dem Commit verloren: ") + e.what());
  }
}

Session::~Session() {
  // what a commit has not run is dropped with the transaction
  nachCommitNehmen(this);
  if (!conn_) return;
  bool broken = false;
  if (tx_ && !done_) {
    try {
      conn_->exec("ROLLBACK", {});
    } catch (...) {
      // a connection that cannot roll back is dropped below
      broken = true;
    }
  } else if (!tx_) {
    // A dedicated connection's writes (an install script, a migration)
    // raise the mark once, when it is given back.
    try {
      markieren();
    } catch (const std::exception& e) {
      broken = !conn_->reusable();
      log::line(log::kWarnung, std::string("Datenstand nicht erhöht: ") + e.what());
    }
  }
  release(broken);
}

namespace {
const char* const kNurLesen = "SQL: eine lesende Transaktion schreibt nicht";
}

ExecResult Session::exec(std::string_view sql, const Params& params) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  if (readOnly_) throw DBError(kNurLesen);
  ExecResult r = conn_->exec(sql, params);
  wrote_ = true;
  return r;
}

ExecResult Session::execRows(std::string_view sql, const std::vector<Params>& rows) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  if (readOnly_) throw DBError(kNurLesen);
  if (rows.empty()) return {};
  ExecResult r = conn_->execRows(sql, rows);
  wrote_ = true;
  return r;
}

Rows Session::query(std::string_view sql, const Params& params) {
  Rows rows;
  lesen(sql, params, nullptr, &rows);
  return rows;
}

void Session::each(std::string_view sql, const Params& params, const RowFn& fn) { lesen(sql, params, &fn, nullptr); }

void Session::lesen(std::string_view sql, const Params& params, const RowFn* fn, Rows* rows) {
  if (!conn_ || (tx_ && done_)) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  // The engine refuses writes in it too (query_only, READ ONLY); this
  // tells them apart before they reach it.
  if (readOnly_ && !looksReadOnly(sql)) throw DBError(kNurLesen);
  if (fn) conn_->each(sql, params, *fn);
  else *rows = conn_->query(sql, params);
  if (dialect_ == kMariaDB && !looksReadOnly(sql)) wrote_ = true;
}

void Session::markieren() {
  if (dialect_ != kMariaDB || !wrote_ || readOnly_) return;
  standErhoehen(*conn_);
  wrote_ = false;
  if (!tx_) pool_->wrote();
}

Row Session::queryRow(std::string_view sql, const Params& params) {
  auto r = queryOpt(sql, params);
  if (!r) throw NoRows();
  return std::move(*r);
}

std::optional<Row> Session::queryOpt(std::string_view sql, const Params& params) {
  Rows rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

void Session::commit() {
  if (!tx_ || done_ || !conn_) throw DBError("SQL: die Transaktion ist bereits abgeschlossen");
  done_ = true;
  try {
    // The mark rises in the same transaction as the rows it stands for.
    const bool geschrieben = wrote_ && dialect_ == kMariaDB && !readOnly_;
    markieren();
    conn_->exec("COMMIT", {});
    if (geschrieben) pool_->wrote();
    // The connection goes back at once: other writers need not wait for
    // the end of the caller's scope.
    release();
  } catch (...) {
    nachCommitNehmen(this);
    // A failed COMMIT leaves the transaction open on the connection: end it.
    try {
      conn_->exec("ROLLBACK", {});
    } catch (...) {
      // the COMMIT's error is rethrown below
    }
    throw;
  }
  for (auto& f : nachCommitNehmen(this)) {
    try {
      f();
    } catch (const std::exception& e) {
      log::line(log::kWarnung, std::string("Arbeit nach dem Commit: ") + e.what());
    }
  }
}

void Session::rollback() {
  nachCommitNehmen(this);
  if (!tx_ || done_ || !conn_) return;
  done_ = true;
  conn_->exec("ROLLBACK", {});
  release();
}

void Session::release(bool broken) {
  if (!conn_) return;
  if (nurLesenAus_ && !broken) {
    try {
      conn_->exec("PRAGMA query_only = OFF", {});
    } catch (const std::exception& e) {
      // A writer that might stay read-only is not handed out again.
      log::line(log::kFehler, std::string("SQL: Schreibsperre nicht aufgehoben: ") + e.what());
      broken = true;
    }
  }
  pool_->release(std::move(conn_), broken);
}

// --- DB -----------------------------------------------------------------------

namespace {
// Runs fn on a connection of pool and gives it back; one that failed and
// cannot go on is dropped.
template <class F>
auto onConn(const std::shared_ptr<Pool>& pool, F&& fn) {
  auto c = pool->acquire();
  try {
    auto r = fn(*c);
    pool->release(std::move(c));
    return r;
  } catch (...) {
    bool broken = !c->reusable();
    pool->release(std::move(c), broken);
    throw;
  }
}

template <class F>
auto withConn(const std::shared_ptr<Pool>& pool, F&& fn) {
  if (!pool) throw DBError("SQL: die Datenbank ist geschlossen");
  // Never wait for the writer while holding a reader; and what this thread
  // writes, its next read must see.
  unpin();
  return onConn(pool, std::forward<F>(fn));
}
}  // namespace

ExecResult DB::exec(std::string_view sql, const Params& params) const {
  if (isMariaDB())
    return withConn(pool_, [&](Conn& c) {
      ExecResult r = c.exec(sql, params);
      standErhoehen(c);
      pool_->wrote();
      return r;
    });
  return withConn(pool_, [&](Conn& c) { return c.exec(sql, params); });
}

void DB::lesen(std::string_view sql, const std::function<void(Conn&)>& run) const {
  if (readers_ && looksReadOnly(sql)) {
    if (scopeVersions.depth > 0 && (!pinned.conn || pinned.pool == readers_)) {
      if (!pinned.conn) {
        pinned.conn = readers_->acquire();
        pinned.pool = readers_;
      }
      auto now = std::chrono::steady_clock::now();
      // Any commit of this process since the snapshot began (this thread's
      // own, too) must show in the next statement, as it would without.
      if (pinned.open && (now - pinned.since > kReadSpan || pool_->releases() != pinned.own)) endRead();
      try {
        if (pinned.conn && pinned.conn->onlyReads(sql)) {
          if (!pinned.open) {
            // Counted before the snapshot begins: it holds at least this.
            pinned.own = pool_->releases();
            pinned.conn->exec("BEGIN", {});
            pinned.open = true;
            pinned.since = now;
          }
          run(*pinned.conn);
          return;
        }
      } catch (...) {
        endRead();
        throw;
      }
    } else {
      const bool gelesen = onConn(readers_, [&](Conn& c) {
        if (!c.onlyReads(sql)) return false;
        run(c);
        return true;
      });
      if (gelesen) return;
    }
  }
  if (isMariaDB() && !looksReadOnly(sql)) {
    withConn(pool_, [&](Conn& c) {
      run(c);
      standErhoehen(c);
      pool_->wrote();
      return true;
    });
    return;
  }
  withConn(pool_, [&](Conn& c) {
    run(c);
    return true;
  });
}

Rows DB::query(std::string_view sql, const Params& params) const {
  Rows rows;
  lesen(sql, [&](Conn& c) { rows = c.query(sql, params); });
  return rows;
}

void DB::each(std::string_view sql, const Params& params, const RowFn& fn) const {
  lesen(sql, [&](Conn& c) { c.each(sql, params, fn); });
}

Row DB::queryRow(std::string_view sql, const Params& params) const {
  auto r = queryOpt(sql, params);
  if (!r) throw NoRows();
  return std::move(*r);
}

std::optional<Row> DB::queryOpt(std::string_view sql, const Params& params) const {
  Rows rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

Tx DB::begin() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  unpin();
  auto c = pool_->acquire();
  try {
    // IMMEDIATE takes the file's write lock at once (waiting through the
    // busy timeout for another process): a deferred transaction that first
    // read and then wrote could fail at once on another process's commit.
    c->exec(isMariaDB() ? "START TRANSACTION" : "BEGIN IMMEDIATE", {});
  } catch (...) {
    pool_->release(std::move(c), true);
    throw;
  }
  return Session(pool_, std::move(c), dialect_, true);
}

Session DB::beginRead() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  unpin();
  // Without readers the writer serves (a scratch database, one connection);
  // the transaction still only reads there: "BEGIN" defers its locks.
  // It is made read-only for the time (query_only), so that the engine,
  // too, refuses what it might write.
  const bool leihe = isSQLite() && !readers_;
  const std::shared_ptr<Pool>& pool = readers_ ? readers_ : pool_;
  auto c = pool->acquire();
  try {
    if (leihe) c->exec("PRAGMA query_only = ON", {});
    c->exec(isMariaDB() ? "START TRANSACTION READ ONLY" : "BEGIN", {});
  } catch (...) {
    // A lent writer may be left read-only: it is closed, not handed out.
    pool->release(std::move(c), true);
    throw;
  }
  Session s(pool, std::move(c), dialect_, true, true);
  s.nurLesenAus_ = leihe;
  return s;
}

Session DB::conn() const {
  if (!pool_) throw DBError("SQL: die Datenbank ist geschlossen");
  unpin();
  return Session(pool_, pool_->acquire(), dialect_, false);
}

void DB::ping() const {
  withConn(pool_, [](Conn& c) {
    c.ping();
    return 0;
  });
}

void DB::close() {
  if (readers_ && pinned.pool == readers_) unpin();
  if (pool_) pool_->close();
  if (readers_) readers_->close();
  if (watch_) watch_->close();
}

VersionScope::VersionScope() { ++scopeVersions.depth; }

VersionScope::~VersionScope() {
  if (--scopeVersions.depth == 0) {
    scopeVersions.read.clear();
    unpin();
  }
}

std::optional<Version> DB::version() const {
  if (!watch_ || !pool_) return std::nullopt;
  // The writer's count first: a use that ends after this point moves it,
  // whether or not the watch already saw its commit.
  Version v;
  v.own = isMariaDB() ? pool_->writes() : pool_->releases();
  v.source = watch_->id();
  ScopeVersions& sv = scopeVersions;
  bool fresh = true;
  if (sv.depth > 0)
    for (const auto& [w, dv] : sv.read)
      if (w == watch_) {
        v.other = dv;
        fresh = false;
        break;
      }
  if (fresh) {
    auto dv = watch_->dataVersion();
    if (!dv) return std::nullopt;
    v.other = *dv;
    if (sv.depth > 0) sv.read.emplace_back(watch_, *dv);
  }
  // A value read for this mark must not come from an older snapshot: a
  // read transaction begun before the other processes were asked ends
  // here. (One that predates a commit of this process ends at its next
  // statement anyway.)
  if (fresh && pinned.open && pinned.pool == readers_) endRead();
  return v;
}

void DB::optimize(const std::vector<std::string>& importedTables) const {
  if (!isSQLite()) return;
  Session s = conn();
  // ANALYZE looks at about this many rows per index: statistics good enough
  // for the planner in milliseconds, however large the tables are.
  s.exec("PRAGMA analysis_limit = 400");
  bool ohne = !tableExistsOn(s, "sqlite_stat1") || s.queryRow("SELECT COUNT(*) FROM sqlite_stat1").get<int64_t>(0) == 0;
  if (ohne || importedTables.empty()) {
    s.exec("ANALYZE");
  } else {
    for (const auto& t : importedTables) s.exec("ANALYZE `" + t + "`");
  }
  s.exec("PRAGMA optimize");
  // Open readers keep the statistics they were opened with.
  if (readers_) readers_->erneuern();
}

void DB::backupSQLite(const std::string& from, const std::string& to) { sqliteBackup(from, to, 5000); }

// --- catalogue ------------------------------------------------------------------

namespace {

template <class Q>
bool tableExistsWith(const Dialect& d, std::string_view table, Q&& query) {
  if (d == kSQLite) return !query("SELECT name FROM sqlite_master WHERE type='table' AND name = ?", Params{table}).empty();
  if (d == kMariaDB)
    return !query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
                  Params{table})
                .empty();
  throw Error("unbekannter Dialekt " + quote(d));
}

// Unicode simple case folding is approximated by ASCII folding: the program's
// identifiers are ASCII letters, digits and underscores.
template <class Q>
bool columnExistsWith(const Dialect& d, std::string_view table, std::string_view column, Q&& query) {
  if (d == kSQLite) {
    Rows rows = query("PRAGMA table_info(`" + std::string(table) + "`)", Params{});
    std::string want = toLower(column);
    for (const auto& r : rows)
      if (toLower(r.at("name").asString()) == want) return true;
    return false;
  }
  if (d == kMariaDB) {
    Rows rows = query(
        "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? AND column_name = ?",
        Params{table, column});
    return !rows.empty() && rows.front().get<int64_t>(0) > 0;
  }
  throw Error("unbekannter Dialekt " + quote(d));
}

}  // namespace

bool DB::tableExists(std::string_view table) const {
  return tableExistsWith(dialect_, table, [&](std::string_view sql, const Params& p) { return query(sql, p); });
}

std::vector<std::string> DB::tables() const {
  Rows rows = isMariaDB() ? query("SELECT `table_name` FROM `information_schema`.`tables` WHERE `table_schema` = DATABASE()")
                          : query("SELECT `name` FROM `sqlite_master` WHERE `type` = 'table'");
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.get<std::string>(0));
  return out;
}

bool DB::columnExists(std::string_view table, std::string_view column) const {
  return columnExistsWith(dialect_, table, column, [&](std::string_view sql, const Params& p) { return query(sql, p); });
}

bool tableExistsOn(Session& s, std::string_view table) {
  return tableExistsWith(s.dialect(), table, [&](std::string_view sql, const Params& p) { return s.query(sql, p); });
}

bool columnExistsOn(Session& s, std::string_view table, std::string_view column) {
  return columnExistsWith(s.dialect(), table, column,
                          [&](std::string_view sql, const Params& p) { return s.query(sql, p); });
}

// --- opening --------------------------------------------------------------------

DB Open(const config::Config& cfg) {
  const auto& d = cfg.DB;
  if (d.Driver == "sqlite") return openSQLite(d.SQLite.Path);
  if (d.Driver == "mariadb")
    return openMariaDB(d.MariaDB.Host, int(d.MariaDB.Port), d.MariaDB.Name, d.MariaDB.User, d.MariaDB.Password,
                       d.MariaDB.Charset);
  throw Error("unbekannter db.driver " + quote(d.Driver) + " (erlaubt: sqlite, mariadb)");
}

DB openSQLite(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT)
      throw Error("SQLite-Datenbank " + quote(path) +
                  " fehlt; kopieren Sie für eine Neuinstallation deploy/sqlite/kontorbuchhaus-empty.db an diesen Pfad "
                  "(das Programm legt weder die Datenbankdatei noch das Schema selbst an)");
    throw Error("SQLite-Datenbank " + quote(path) + " konnte nicht geprüft werden: stat " + path + ": " +
                std::strerror(err));
  }
  if (S_ISDIR(st.st_mode)) throw Error("SQLite-Pfad " + quote(path) + " ist ein Verzeichnis, keine Datenbankdatei");
  constexpr int kBusyMs = 5000;
  auto writer = std::make_shared<Pool>([path] { return sqliteConnect(path, SQLiteRole::Writer, kBusyMs); }, 1);
  // About one reader per core: more could not run at once anyway. A
  // request keeps its reader to its end; should every reader stay taken
  // for seconds (held by handlers that wait on something else), one more
  // opens for the time. Not sooner: under load, long pages queue for a
  // reader, and fresh connections (cold caches) would only slow them.
  int n = std::clamp(int(std::thread::hardware_concurrency()), 2, 16);
  auto readers = std::make_shared<Pool>([path] { return sqliteConnect(path, SQLiteRole::Reader, kBusyMs); }, n,
                                        std::chrono::seconds(5));
  auto watch = std::make_shared<ChangeWatch>([path] { return sqliteConnect(path, SQLiteRole::Reader, kBusyMs); });
  DB db(writer, readers, watch);
  try {
    db.ping();
  } catch (...) {
    rethrowWrapped("SQLite-Datenbank " + quote(path) + " nicht erreichbar");
  }
  return db;
}

DB OpenSQLiteScratch(const std::string& path) {
  auto pool = std::make_shared<Pool>([path] { return sqliteConnect(path, SQLiteRole::Scratch, -1); }, 1);
  auto watch = std::make_shared<ChangeWatch>([path] { return sqliteConnect(path, SQLiteRole::Reader, 5000); });
  return DB(pool, nullptr, watch);
}

MariaDBSettings MariaDBDSN(const std::string& host, int port, const std::string& name, const std::string& user,
                           const std::string& password, const std::string& charset) {
  MariaDBSettings s;
  s.host = host.empty() ? "127.0.0.1" : host;
  s.port = port == 0 ? 3306 : port;
  s.address = (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
  s.user = user;
  s.password = password;
  s.database = name;
  s.charset = charset.empty() ? "utf8mb4" : charset;
  return s;
}

// Connections of a MariaDB watch: each serves the requests of its threads,
// those behind one reading share the next; more would only hold idle
// connections on the server.
constexpr unsigned kMariaDBWaechter = 4;

DB openMariaDB(const std::string& host, int port, const std::string& name, const std::string& user,
               const std::string& password, const std::string& charset) {
  MariaDBSettings s = MariaDBDSN(host, port, name, user, password, charset);
  auto pool = std::make_shared<Pool>([s] { return mariadbConnect(s); }, 10);
  // The mark of the committed state: the counter row, one short read per
  // request (see VersionScope) on one of a few connections of the watch.
  // Without the row (a database not yet updated) or without an answer
  // nothing is kept, every use reads afresh.
  auto watch = std::make_shared<ChangeWatch>([s] { return mariadbConnect(s); },
                                             "SELECT `stand` FROM `datenstand` WHERE `id` = 1", kMariaDBWaechter);
  DB db(pool, watch, kMariaDB);
  try {
    db.ping();
  } catch (...) {
    rethrowWrapped("MariaDB unter " + host + ":" + std::to_string(port) + " nicht erreichbar");
  }
  return db;
}

// --- time zone ------------------------------------------------------------------

std::string zoneOffsetText(long seconds) {
  const char* sign = seconds < 0 ? "-" : "+";
  long a = seconds < 0 ? -seconds : seconds;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%02ld:%02ld", sign, a / 3600, (a % 3600) / 60);
  return buf;
}

std::string SitzungsZeitzone(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(tt);
  return zoneOffsetText(tm.tm_gmtoff);
}

}  // namespace kh::db

#include <sqlite3.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "db/engines.h"

namespace kh::db {

struct RowFill {
  static Value::Storage& storage(Value& v) { return v.v_; }
  static std::vector<Value>& values(Row& r) { return r.vals_; }
  static void names(Row& r, std::shared_ptr<const std::vector<std::string>> n) { r.names_ = std::move(n); }
};

namespace {

std::atomic<uint64_t> vorbereitungen_{0};

// How much of the database file each reader maps (see sqliteConnect).
constexpr int64_t kLeserAbbild = int64_t(64) << 20;

// SQLite's 'localtime' and 'utc' modifiers ask the C library, that is the
// zone the process runs in. The triggers that turn CURRENT_TIMESTAMP into a
// local time (and every date('now', 'localtime')) must give the wall clock
// of the business zone instead, as the rest of the program does, whatever
// TZ says. SQLite offers its own hook for that (the test control that
// replaces localtime()); it is process-wide, as the business zone is.
int geschaeftsOrtszeit(const void* zeit, void* ergebnis) {
  *static_cast<std::tm*>(ergebnis) = uhr::lokal(*static_cast<const std::time_t*>(zeit));
  return 0;
}

void ortszeitEinrichten() {
  using Ortszeit = int (*)(const void*, void*);
  static const bool eingerichtet = [] {
    return sqlite3_test_control(SQLITE_TESTCTRL_LOCALTIME_FAULT, 2, static_cast<Ortszeit>(geschaeftsOrtszeit)) ==
           SQLITE_OK;
  }();
  if (!eingerichtet) throw DBError("SQLite: die Ortszeit des Betriebs lässt sich nicht einrichten");
}

// kh_programmtag(): the program's day (common/uhr.h), for the triggers
// that date a change of a business's tax scheme: the day of the program's
// clock and zone, which a test fixes, not the file system's clock.
void programmtag(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string tag = uhr::heuteISO();
  sqlite3_result_text(ctx, tag.c_str(), static_cast<int>(tag.size()), SQLITE_TRANSIENT);
}

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SQLiteConn : public Conn {
 public:
  explicit SQLiteConn(sqlite3* h) : h_(h) {}

  // SQLite's own busy wait, with its pauses, but ending at the bound of the
  // use as well, and noted where the pool can see it.
  void wartenEinrichten(int busyMs, std::shared_ptr<Dateiwarte> warte) {
    busyMs_ = busyMs;
    warte_ = std::move(warte);
    sqlite3_busy_handler(h_, &SQLiteConn::beschaeftigt, this);
  }
  void wartenBis(std::optional<std::chrono::steady_clock::time_point> t) override {
    bis_ = t ? std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count() : 0;
  }
  ~SQLiteConn() override {
    for (auto& [sql, k] : cache_) sqlite3_finalize(k.st);
    sqlite3_close_v2(h_);
  }

  ExecResult exec(std::string_view sql, const Params& params) override {
    auto r = unterStopp(*this, sql, [&] { return ausfuehren(sql, params); });
    wartezeitUebernehmen(sql);
    return r;
  }

  Rows query(std::string_view sql, const Params& params) override {
    auto r = unterStopp(*this, sql, [&] { return zeilen(sql, params); });
    wartezeitUebernehmen(sql);
    return r;
  }

  // "PRAGMA busy_timeout = N" puts SQLite's own handler in place of the
  // one above: its time is taken over and the handler set again.
  void wartezeitUebernehmen(std::string_view sql) {
    constexpr std::string_view kPragma = "PRAGMA busy_timeout";
    if (!warte_ && busyMs_ == 0) return;
    if (sql.size() <= kPragma.size() || !std::equal(kPragma.begin(), kPragma.end(), sql.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return;
    wartenEinrichten(sqlite3_busy_timeout(h_, -1) == SQLITE_OK ? aktuelleWartezeit(sql) : busyMs_, warte_);
  }
  int aktuelleWartezeit(std::string_view sql) const {
    const size_t gleich = sql.find('=');
    if (gleich == std::string_view::npos) return busyMs_;
    int v = 0;
    size_t i = gleich + 1;
    while (i < sql.size() && sql[i] == ' ') ++i;
    bool ziffer = false;
    for (; i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i])); ++i) {
      v = v * 10 + (sql[i] - '0');
      ziffer = true;
    }
    return ziffer ? v : busyMs_;
  }

  void each(std::string_view sql, const Params& params, const RowFn& fn) override {
    unterStopp(*this, sql, [&] { einzeln(sql, params, fn); });
  }

  // sqlite3_interrupt may be called from any thread while the connection
  // is open; the running statement ends with SQLITE_INTERRUPT.
  void unterbrechen() noexcept override { sqlite3_interrupt(h_); }

  ExecResult ausfuehren(std::string_view sql, const Params& params) {
    anweisungGezaehlt();
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    bool first = true;
    ExecResult res;
    // Statements with values run again and again, and so do the read
    // transactions' BEGIN and COMMIT of every request: those stay prepared.
    if (!params.empty() || sql == "BEGIN" || sql == "COMMIT" || sql == "ROLLBACK") {
      Held held = prepared(sql);
      if (held.cached) {
        bind(held.st, params);
        for (;;) {
          int rc = sqlite3_step(held.st);
          if (rc == SQLITE_ROW) continue;
          if (rc == SQLITE_DONE) break;
          fail(sql);
        }
        res.rowsAffected = sqlite3_changes64(h_);
        res.lastInsertId = sqlite3_last_insert_rowid(h_);
        return res;
      }
    }
    // A text of several statements runs them all (only the first takes
    // parameters), so that a caller's multi-statement text never stops silently.
    while (p < end) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      int rc = sqlite3_prepare_v2(h_, p, int(end - p), &st, &tail);
      if (rc != SQLITE_OK) fail();
      if (!st) break;  // only white space or comments left
      Guard g{st};
      if (first) bind(st, params);
      for (;;) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) continue;
        if (rc == SQLITE_DONE) break;
        fail(sql);
      }
      first = false;
      p = tail;
    }
    res.rowsAffected = sqlite3_changes64(h_);
    res.lastInsertId = sqlite3_last_insert_rowid(h_);
    return res;
  }

  Rows zeilen(std::string_view sql, const Params& params) {
    Rows rows;
    lesen(sql, params, [&](sqlite3_stmt* st, int n, const std::shared_ptr<const std::vector<std::string>>& names) {
      std::vector<Value> vals(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) spalteLesen(st, i, vals[size_t(i)]);
      rows.emplace_back(names, std::move(vals));
    });
    return rows;
  }

  // One row refilled for each step: a text column reuses the storage the
  // row before left in it.
  void einzeln(std::string_view sql, const Params& params, const RowFn& fn) {
    Row row;
    lesen(sql, params, [&](sqlite3_stmt* st, int n, const std::shared_ptr<const std::vector<std::string>>& names) {
      std::vector<Value>& vals = RowFill::values(row);
      if (vals.size() != size_t(n)) {
        vals.assign(size_t(n), Value());
        RowFill::names(row, names);
      }
      for (int i = 0; i < n; ++i) spalteLesen(st, i, vals[size_t(i)]);
      fn(row);
    });
  }

  // Reading the catalogue proves that the file really is a database.
  void ping() override { query("SELECT COUNT(*) FROM sqlite_master", {}); }

  // Classified once, when the text is kept: a kept statement answers from
  // its mark. A text never seen is prepared only when it reads like a
  // query, so that a write is never even prepared on a reader.
  bool onlyReads(std::string_view sql) override {
    if (const Vorbereitet* k = gesucht(sql)) return k->liest;
    if (!looksReadOnly(sql)) return false;
    Held held = prepared(sql);
    return held.st && held.cached && held.liest;
  }

  sqlite3* handle() { return h_; }

 private:
  static int beschaeftigt(void* p, int n) {
    auto* c = static_cast<SQLiteConn*>(p);
    static constexpr int kPausen[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int64_t jetzt = steadyNs();
    if (n == 0) c->beginn_ = jetzt;
    if (c->warte_) c->warte_->zuletzt.store(jetzt, std::memory_order_release);
    int64_t ende = c->beginn_ + int64_t(c->busyMs_) * 1'000'000;
    if (c->bis_ > 0 && c->bis_ < ende) ende = c->bis_;
    if (jetzt >= ende) return 0;
    const int64_t pause = std::min<int64_t>(int64_t(kPausen[std::min(n, 11)]) * 1'000'000, ende - jetzt);
    sqlite3_sleep(int(std::max<int64_t>(pause / 1'000'000, 1)));
    return 1;
  }
  int busyMs_ = 0;
  std::shared_ptr<Dateiwarte> warte_;
  int64_t beginn_ = 0;
  int64_t bis_ = 0;
  // Steps the statement and hands each row to take with the column count
  // and the names every row shares.
  template <class F>
  void lesen(std::string_view sql, const Params& params, F&& take) {
    anweisungGezaehlt();
    Held held = prepared(sql);
    sqlite3_stmt* st = held.st;
    if (!st) return;
    bind(st, params);
    int n = 0;
    std::shared_ptr<const std::vector<std::string>> names;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(sql);
      if (!names) {
        // Asked after the first step: a schema change since the statement
        // was kept prepares it anew there, perhaps with other columns. A
        // kept statement keeps its column names too; every row shares them.
        n = sqlite3_column_count(st);
        names = held.names;
        if (!names || !sameColumns(*names, st)) names = columnNames(st);
      }
      take(st, n, names);
    }
  }

  // Column i of the current row into v; a text or blob reuses the storage
  // v holds already.
  static void spalteLesen(sqlite3_stmt* st, int i, Value& v) {
    Value::Storage& s = RowFill::storage(v);
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER: s = int64_t(sqlite3_column_int64(st, i)); break;
      case SQLITE_FLOAT: s = sqlite3_column_double(st, i); break;
      case SQLITE_TEXT: {
        auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        const size_t len = size_t(sqlite3_column_bytes(st, i));
        if (auto* alt = std::get_if<std::string>(&s)) alt->assign(t, len);
        else s.emplace<std::string>(t, len);
        break;
      }
      case SQLITE_BLOB: {
        auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        const size_t len = size_t(sqlite3_column_bytes(st, i));
        if (auto* alt = std::get_if<Blob>(&s)) alt->assign(b, b + len);
        else s.emplace<Blob>(b, b + len);
        break;
      }
      default: s = Null{};
    }
  }

  struct Guard {
    sqlite3_stmt* st;
    ~Guard() { sqlite3_finalize(st); }
  };

  // A statement prepared once per connection and text: pages run the same
  // few statements over and over, and preparing them anew each time cost
  // more than running them. Reset (not finalised) when the use ends.
  struct Held {
    sqlite3_stmt* st = nullptr;
    bool cached = false;
    bool liest = false;  // kept statements only: it only reads
    std::shared_ptr<const std::vector<std::string>> names;  // kept statements only
    Held() = default;
    Held(sqlite3_stmt* s, bool c) : st(s), cached(c) {}
    Held(sqlite3_stmt* s, bool l, std::shared_ptr<const std::vector<std::string>> n)
        : st(s), cached(true), liest(l), names(std::move(n)) {}
    Held(const Held&) = delete;
    Held(Held&& o) noexcept : st(o.st), cached(o.cached), liest(o.liest), names(std::move(o.names)) {
      o.st = nullptr;
    }
    ~Held() {
      if (!st) return;
      if (cached) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
      } else {
        sqlite3_finalize(st);
      }
    }
  };

  static std::shared_ptr<const std::vector<std::string>> columnNames(sqlite3_stmt* st) {
    int n = sqlite3_column_count(st);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(size_t(n));
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st, i));
    return names;
  }

  static bool sameColumns(const std::vector<std::string>& names, sqlite3_stmt* st) {
    if (names.size() != size_t(sqlite3_column_count(st))) return false;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] != sqlite3_column_name(st, int(i))) return false;
    return true;
  }

  Held prepared(std::string_view sql) {
    if (Vorbereitet* k = gesucht(sql)) {
      k->zuletzt = ++uhr_;
      return Held(k->st, k->liest, k->names);
    }
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    vorbereitungen_.fetch_add(1, std::memory_order_relaxed);
    if (sqlite3_prepare_v2(h_, sql.data(), int(sql.size()), &st, &tail) != SQLITE_OK) fail();
    if (!st) return Held();
    bool single = true;
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p)
      if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') single = false;
    if (!single) return Held(st, false);
    // A long-running server meets more texts than it keeps: the one used
    // longest ago makes room, or else the statements of the pages visited
    // first would stay and every later one would be prepared on each use.
    // Nothing holds a kept statement here: a use ends before the next begins.
    if (cache_.size() >= kCacheMax) {
      auto alt = cache_.begin();
      for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->second.zuletzt < alt->second.zuletzt) alt = it;
      sqlite3_finalize(alt->second.st);
      if (&*alt == letzter_) letzter_ = nullptr;
      cache_.erase(alt);
    }
    auto names = columnNames(st);
    // What a statement does is fixed by its text: a schema change prepares
    // it anew but never turns a query into a write.
    const bool liest = looksReadOnly(sql) && sqlite3_stmt_readonly(st);
    letzter_ = &*cache_.emplace(std::string(sql), Vorbereitet{st, names, ++uhr_, liest}).first;
    return Held(st, liest, std::move(names));
  }

  struct Vorbereitet {
    sqlite3_stmt* st;
    std::shared_ptr<const std::vector<std::string>> names;
    uint64_t zuletzt = 0;  // the use count of the connection at its last use
    bool liest = false;    // a query that writes nothing (and no multi-statement text)
  };
  // Looked up by the caller's text without copying it. The texts are long
  // (a page's statements run to a kilobyte) and the map compares the text
  // in full on a hit anyway: eight bytes a step, multiplied and folded.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
      const char* p = s.data();
      size_t n = s.size();
      for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
      }
      if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
      }
      return size_t(h);
    }
  };
  static constexpr size_t kCacheMax = 256;
  using Cache = std::unordered_map<std::string, Vorbereitet, TextHash, std::equal_to<>>;
  Cache cache_;
  // An element's address outlives a rehash (an iterator would not).
  Cache::value_type* letzter_ = nullptr;
  uint64_t uhr_ = 0;

  // The kept statement of this text, or null. A reader asks whether a text
  // only reads and then runs it: the entry found last answers the second
  // question without hashing the text again (compared in full all the same).
  Vorbereitet* gesucht(std::string_view sql) {
    if (letzter_ && letzter_->first == sql) return &letzter_->second;
    auto it = cache_.find(sql);
    if (it == cache_.end()) return nullptr;
    letzter_ = &*it;
    return &it->second;
  }

  [[noreturn]] void fail(std::string_view sql = {}) {
    // A full disk (or the file's size limit) is told apart: the pages say
    // so in one message, and nothing was stored.
    const int rc = sqlite3_errcode(h_);
    const int sys = sqlite3_system_errno(h_);
    if (rc == SQLITE_FULL || (rc == SQLITE_IOERR && (sys == ENOSPC || sys == EDQUOT)))
      throw SpeicherVoll(std::string("SQLite: ") + sqlite3_errmsg(h_));
    if (rc == SQLITE_CONSTRAINT) {
      if (auto d = doppeltAus(sqlite3_errmsg(h_), "")) throw *d;
      if (auto a = abgewiesenAus(sqlite3_errmsg(h_), sql)) throw *a;
    }
    // Another connection held the file past the busy timeout.
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) throw Belegt(sqlite3_errmsg(h_));
    throw DBError(sqlite3_errmsg(h_));
  }

  void bind(sqlite3_stmt* st, const Params& params) {
    int want = sqlite3_bind_parameter_count(st);
    if (want != int(params.size()))
      throw DBError("SQL: " + std::to_string(want) + " Parameter erwartet, " + std::to_string(params.size()) +
                    " übergeben");
    for (size_t i = 0; i < params.size(); ++i) {
      int idx = int(i) + 1;
      int rc = std::visit(
          [&](const auto& v) -> int {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) return sqlite3_bind_null(st, idx);
            else if constexpr (std::is_same_v<T, int64_t>) return sqlite3_bind_int64(st, idx, v);
            else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st, idx, v);
            else if constexpr (std::is_same_v<T, std::string>)
              return sqlite3_bind_text64(st, idx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            else return sqlite3_bind_blob64(st, idx, v.data(), v.size(), SQLITE_TRANSIENT);
          },
          params[i].storage());
      if (rc != SQLITE_OK) fail();
    }
  }

  sqlite3* h_;
};

// SQLite's temporary files (a statement's journal once it outgrows its 64 KB
// in memory, the temporary tables and the spills of large sorts) go to
// TMPDIR, else /tmp. A full temporary folder then stopped writes whose
// database had room, as "database or disk is full". They lie beside the
// database instead, so that a write fails for want of space only when the
// database's own disk is full: a VFS per folder over the default one that
// names each temporary file in that folder and leaves the rest to it. The
// default is the one in force when the folder is first opened (a test may
// put another in front); each pair is registered once and kept for the
// process.
struct TempBeiDerDatenbank {
  sqlite3_vfs vfs{};
  sqlite3_vfs* unten = nullptr;
  std::string ordner, name;
};

TempBeiDerDatenbank* tb(sqlite3_vfs* v) { return static_cast<TempBeiDerDatenbank*>(v->pAppData); }

int tbOpen(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* aus) {
  TempBeiDerDatenbank* t = tb(v);
  if (name) return t->unten->xOpen(t->unten, name, f, flags, aus);
  // A temporary file: a fresh name in the database's folder, removed by
  // the file layer right after it is opened (as SQLite's own temporary
  // files are), so nothing is left behind even by a crash.
  uint64_t zufall[2] = {0, 0};
  sqlite3_randomness(int(sizeof zufall), zufall);
  char pfad[4096];
  const int n = std::snprintf(pfad, sizeof pfad, "%s/.kh-sqlite-tmp-%016llx%016llx", t->ordner.c_str(),
                              static_cast<unsigned long long>(zufall[0]), static_cast<unsigned long long>(zufall[1]));
  if (n <= 0 || size_t(n) >= sizeof pfad || n > t->unten->mxPathname) return SQLITE_CANTOPEN;
  return t->unten->xOpen(t->unten, pfad, f,
                         flags | SQLITE_OPEN_DELETEONCLOSE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_CREATE, aus);
}
int tbDelete(sqlite3_vfs* v, const char* n, int sync) { return tb(v)->unten->xDelete(tb(v)->unten, n, sync); }
int tbAccess(sqlite3_vfs* v, const char* n, int fl, int* r) { return tb(v)->unten->xAccess(tb(v)->unten, n, fl, r); }
int tbFullPathname(sqlite3_vfs* v, const char* n, int len, char* aus) {
  return tb(v)->unten->xFullPathname(tb(v)->unten, n, len, aus);
}
void* tbDlOpen(sqlite3_vfs* v, const char* n) { return tb(v)->unten->xDlOpen(tb(v)->unten, n); }
void tbDlError(sqlite3_vfs* v, int len, char* aus) { tb(v)->unten->xDlError(tb(v)->unten, len, aus); }
void (*tbDlSym(sqlite3_vfs* v, void* h, const char* n))(void) { return tb(v)->unten->xDlSym(tb(v)->unten, h, n); }
void tbDlClose(sqlite3_vfs* v, void* h) { tb(v)->unten->xDlClose(tb(v)->unten, h); }
int tbRandomness(sqlite3_vfs* v, int len, char* aus) { return tb(v)->unten->xRandomness(tb(v)->unten, len, aus); }
int tbSleep(sqlite3_vfs* v, int us) { return tb(v)->unten->xSleep(tb(v)->unten, us); }
int tbCurrentTime(sqlite3_vfs* v, double* t) { return tb(v)->unten->xCurrentTime(tb(v)->unten, t); }
int tbGetLastError(sqlite3_vfs* v, int len, char* aus) { return tb(v)->unten->xGetLastError(tb(v)->unten, len, aus); }
int tbCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* t) {
  sqlite3_vfs* u = tb(v)->unten;
  if (u->iVersion >= 2 && u->xCurrentTimeInt64) return u->xCurrentTimeInt64(u, t);
  double d = 0;
  const int rc = u->xCurrentTime(u, &d);
  *t = sqlite3_int64(d * 86400000.0);
  return rc;
}

// The VFS name for the database at path; empty for an in-memory or URI
// name (left to the default).
const char* tempVfsFuer(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return nullptr;
  std::error_code ec;
  std::filesystem::path ordner = std::filesystem::absolute(path, ec).parent_path();
  if (ec || ordner.empty()) return nullptr;
  sqlite3_initialize();
  sqlite3_vfs* unten = sqlite3_vfs_find(nullptr);
  if (!unten) return nullptr;
  static std::mutex mu;
  static std::map<std::pair<std::string, sqlite3_vfs*>, std::unique_ptr<TempBeiDerDatenbank>> vfse;
  std::lock_guard lk(mu);
  auto& t = vfse[{ordner.string(), unten}];
  if (!t) {
    auto neu = std::make_unique<TempBeiDerDatenbank>();
    neu->unten = unten;
    neu->ordner = ordner.string();
    neu->name = "kh-temp-" + std::to_string(vfse.size());
    sqlite3_vfs& v = neu->vfs;
    v.iVersion = 2;
    v.szOsFile = unten->szOsFile;
    v.mxPathname = unten->mxPathname;
    v.zName = neu->name.c_str();
    v.pAppData = neu.get();
    v.xOpen = tbOpen;
    v.xDelete = tbDelete;
    v.xAccess = tbAccess;
    v.xFullPathname = tbFullPathname;
    v.xDlOpen = tbDlOpen;
    v.xDlError = tbDlError;
    v.xDlSym = tbDlSym;
    v.xDlClose = tbDlClose;
    v.xRandomness = tbRandomness;
    v.xSleep = tbSleep;
    v.xCurrentTime = tbCurrentTime;
    v.xGetLastError = tbGetLastError;
    v.xCurrentTimeInt64 = tbCurrentTimeInt64;
    if (const int rc = sqlite3_vfs_register(&v, 0); rc != SQLITE_OK) {
      log::line(log::kWarnung, std::string("SQLite: Ablage temporärer Dateien neben der Datenbank nicht eingerichtet: ") +
                                   sqlite3_errstr(rc));
      vfse.erase({ordner.string(), unten});
      return nullptr;
    }
    t = std::move(neu);
  }
  return t->name.c_str();
}

}  // namespace

uint64_t sqliteVorbereitungen() { return vorbereitungen_.load(std::memory_order_relaxed); }

int64_t sqliteSchemaBytes(Conn& c) {
  int jetzt = 0, hoechstens = 0;
  if (sqlite3_db_status(static_cast<SQLiteConn&>(c).handle(), SQLITE_DBSTATUS_SCHEMA_USED, &jetzt, &hoechstens, 0) !=
      SQLITE_OK)
    throw DBError("SQLite: Größe des Schemas nicht lesbar");
  return jetzt;
}

bool Dateiwarte::jetzt() const {
  // the busy handler notes itself at least every 100 ms while it waits
  const int64_t t = zuletzt.load(std::memory_order_acquire);
  return t > 0 && steadyNs() - t < 300'000'000;
}

std::unique_ptr<Conn> sqliteConnect(const std::string& path, SQLiteRole role, int busyTimeoutMs,
                                    std::shared_ptr<Dateiwarte> warte) {
  // SQLite's memory statistics take one process-wide lock around every
  // allocation of every connection; nothing here reads them. Only possible
  // before the library's first use, and harmless when too late.
  // A statement's journal stays at SQLite's own bound (64 KB in memory, then
  // a temporary file): a larger bound makes this SQLite flush the journal in
  // one write of that size, whose length its file layer cuts to 17 bits (a
  // 4 MB write became one of nothing), so a statement that outgrew the bound
  // failed with "database or disk is full".
  static const bool eingerichtet = [] {
    const bool statistik = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    if (!statistik) log::line(log::kHinweis, "SQLite war schon in Gebrauch: die Speicherstatistik bleibt an");
    return statistik;
  }();
  (void)eingerichtet;
  ortszeitEinrichten();
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (role == SQLiteRole::Scratch) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, tempVfsFuer(path));
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw DBError(msg);
  }
  sqlite3_extended_result_codes(h, 0);
  if (sqlite3_create_function_v2(h, "kh_programmtag", 0, SQLITE_UTF8, nullptr, programmtag, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(h);
    sqlite3_close_v2(h);
    throw DBError("SQLite: kh_programmtag lässt sich nicht einrichten: " + msg);
  }
  auto conn = std::make_unique<SQLiteConn>(h);
  if (busyTimeoutMs >= 0) conn->wartenEinrichten(busyTimeoutMs, std::move(warte));
  if (role == SQLiteRole::Watch) {
    // PRAGMA synchronous (and every statement on a table) would parse the
    // whole schema into this connection; data_version needs none of it.
    conn->exec("PRAGMA query_only = ON", {});
    return conn;
  }
  conn->exec("PRAGMA foreign_keys = ON", {});
  if (role != SQLiteRole::Reader) {
    // Readers then work beside the writer (and beside other processes)
    // without taking the file lock. The mode is kept in the file.
    Rows mode = conn->query("PRAGMA journal_mode = WAL", {});
    if (mode.empty() || toLower(mode.front().get<std::string>(0)) != "wal")
      throw DBError("SQLite-Datenbank lässt sich nicht auf WAL umstellen (journal_mode " +
                    (mode.empty() ? std::string("?") : mode.front().get<std::string>(0)) + ")");
    // The log is cut back to this size after each checkpoint that starts
    // it afresh (it never shrinks by itself); SQLite's own checkpoints run
    // every 1000 pages as by default. See db/wal.h.
    conn->query("PRAGMA journal_size_limit = " + std::to_string(int64_t(64) << 20), {});
    conn->query("PRAGMA wal_autocheckpoint = 1000", {});
  }
  // A committed transaction (an invoice number) must survive a power cut:
  // in WAL mode only FULL syncs the log at every commit.
  conn->exec("PRAGMA synchronous = FULL", {});
  if (role == SQLiteRole::Reader) {
    conn->exec("PRAGMA query_only = ON", {});
    // Readers map the first 64 MiB of the file instead of copying every
    // page they touch into a small private cache: the pages are shared
    // through the operating system's cache by all readers, which serves
    // many parallel views of a small installation faster (bench/speicher.sh,
    // 64 connections on the start page and the invoice list: 51,300 and
    // 65,100 views a second with the map, 42,800 to 53,900 without).
    // Beyond it pages are read into the cache as without a map: at 100,000
    // invoices the pages that read the most of the books took no longer
    // without any map, while a map of the whole file (2 GiB) kept 182 MB of
    // it resident after them. So the mapped part of the resident set stays
    // within 64 MiB, whatever the file.
    conn->exec("PRAGMA mmap_size = " + std::to_string(kLeserAbbild), {});
  }
  return conn;
}

bool startsWithKeyword(std::string_view sql, std::initializer_list<std::string_view> words) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.compare(i, 2, "--") == 0) {
      size_t e = sql.find('\n', i);
      if (e == std::string_view::npos) return false;
      i = e + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t e = sql.find("*/", i + 2);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else {
      break;
    }
  }
  auto word = [&](std::string_view w) {
    if (sql.size() - i < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    return sql.size() - i == w.size() || !std::isalnum(static_cast<unsigned char>(sql[i + w.size()]));
  };
  for (std::string_view w : words)
    if (word(w)) return true;
  return false;
}

bool looksReadOnly(std::string_view sql) { return startsWithKeyword(sql, {"SELECT", "WITH"}); }

void sqliteBackup(const std::string& from, const std::string& to, int busyTimeoutMs) {
  auto quelle = sqliteConnect(from, SQLiteRole::Reader, busyTimeoutMs);
  sqlite3* ziel = nullptr;
  int rc = sqlite3_open_v2(to.c_str(), &ziel, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto zu = [&] { sqlite3_close_v2(ziel); };
  if (rc != SQLITE_OK) {
    std::string msg = ziel ? sqlite3_errmsg(ziel) : sqlite3_errstr(rc);
    zu();
    throw DBError(msg);
  }
  sqlite3_backup* b =
      sqlite3_backup_init(ziel, "main", static_cast<SQLiteConn&>(*quelle).handle(), "main");
  if (!b) {
    std::string msg = sqlite3_errmsg(ziel);
    zu();
    throw DBError(msg);
  }
  // All pages in one step: the copy is one consistent snapshot. A writer
  // busy on the file is waited for through the source's busy timeout.
  rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errstr(rc);
    zu();
    throw DBError("Sicherungskopie fehlgeschlagen: " + msg);
  }
  rc = sqlite3_errcode(ziel);
  zu();
  if (rc != SQLITE_OK) throw DBError("Sicherungskopie fehlgeschlagen: " + std::string(sqlite3_errstr(rc)));
}

}  // namespace kh::db

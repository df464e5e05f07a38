#include <sqlite3.h>

#include <unordered_map>

#include "db/engines.h"

namespace kh::db {
namespace {

class SQLiteConn : public Conn {
 public:
  explicit SQLiteConn(sqlite3* h) : h_(h) {}
  ~SQLiteConn() override {
    for (auto& [sql, st] : cache_) sqlite3_finalize(st);
    sqlite3_close_v2(h_);
  }

  ExecResult exec(std::string_view sql, const Params& params) override {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    bool first = true;
    ExecResult res;
    if (!params.empty()) {
      Held held = prepared(sql);
      if (held.cached) {
        bind(held.st, params);
        for (;;) {
          int rc = sqlite3_step(held.st);
          if (rc == SQLITE_ROW) continue;
          if (rc == SQLITE_DONE) break;
          fail();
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
        fail();
      }
      first = false;
      p = tail;
    }
    res.rowsAffected = sqlite3_changes64(h_);
    res.lastInsertId = sqlite3_last_insert_rowid(h_);
    return res;
  }

  Rows query(std::string_view sql, const Params& params) override {
    Held held = prepared(sql);
    sqlite3_stmt* st = held.st;
    if (!st) return {};
    bind(st, params);
    int n = sqlite3_column_count(st);
    auto names = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < n; ++i) names->emplace_back(sqlite3_column_name(st, i));
    Rows rows;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail();
      std::vector<Value> vals;
      vals.reserve(n);
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER: vals.emplace_back(int64_t(sqlite3_column_int64(st, i))); break;
          case SQLITE_FLOAT: vals.emplace_back(sqlite3_column_double(st, i)); break;
          case SQLITE_TEXT: {
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            vals.emplace_back(std::string(t, size_t(sqlite3_column_bytes(st, i))));
            break;
          }
          case SQLITE_BLOB: {
            auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
            vals.emplace_back(Blob(b, b + sqlite3_column_bytes(st, i)));
            break;
          }
          default: vals.emplace_back(Null{});
        }
      }
      rows.emplace_back(names, std::move(vals));
    }
    return rows;
  }

  // Reading the catalogue proves that the file really is a database.
  void ping() override { query("SELECT COUNT(*) FROM sqlite_master", {}); }

 private:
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
    Held() = default;
    Held(sqlite3_stmt* s, bool c) : st(s), cached(c) {}
    Held(const Held&) = delete;
    Held(Held&& o) noexcept : st(o.st), cached(o.cached) { o.st = nullptr; }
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

  Held prepared(std::string_view sql) {
    std::string key(sql);
    if (auto it = cache_.find(key); it != cache_.end()) return Held(it->second, true);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(h_, sql.data(), int(sql.size()), &st, &tail) != SQLITE_OK) fail();
    if (!st) return Held();
    bool single = true;
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p)
      if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') single = false;
    if (!single || cache_.size() >= kCacheMax) return Held(st, false);
    cache_.emplace(std::move(key), st);
    return Held(st, true);
  }

  static constexpr size_t kCacheMax = 256;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;

  [[noreturn]] void fail() { throw DBError(sqlite3_errmsg(h_)); }

  void bind(sqlite3_stmt* st, const Params& params) {
    int want = sqlite3_bind_parameter_count(st);
    if (want != int(params.size()))
      throw DBError("sql: expected " + std::to_string(want) + " arguments, got " + std::to_string(params.size()));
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

}  // namespace

std::unique_ptr<Conn> sqliteConnect(const std::string& path, bool create, int busyTimeoutMs) {
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw DBError(msg);
  }
  sqlite3_extended_result_codes(h, 0);
  auto conn = std::make_unique<SQLiteConn>(h);
  conn->exec("PRAGMA foreign_keys = ON", {});
  if (busyTimeoutMs >= 0) sqlite3_busy_timeout(h, busyTimeoutMs);
  return conn;
}

}  // namespace kh::db

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <unordered_map>
#include <unordered_set>


#include "db/als_text.h"
#include "db/engines.h"
#include "db/mariadb_fehler.h"
#include "common/log.h"
#include "common/uhr.h"

namespace kh::db {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLifetime = std::chrono::minutes(30);
constexpr auto kPingAfterIdle = std::chrono::seconds(5);

bool isIntType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

bool isFloatType(enum_field_types t) { return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE; }

// Fixed-point numbers (amounts, quantities) reach the program as numbers, as
// they do from SQLite's numeric columns.
bool isDecimalType(enum_field_types t) { return t == MYSQL_TYPE_DECIMAL || t == MYSQL_TYPE_NEWDECIMAL; }

bool isTemporalType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

// Whether the statement is one that runs over and over with other values
// (a query or a change of rows) and is worth preparing once per connection:
// its first word after blanks and comments. Everything else (DDL, SET,
// transaction control) goes as text.
bool lohntVorbereitung(std::string_view sql) {
  return startsWithKeyword(sql, {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE", "WITH"});
}

bool isBlobType(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
      return f.charsetnr == 63;  // binary
    default:
      return false;
  }
}

class MariaDBConn : public Conn {
 public:
  MariaDBConn(MYSQL* h, long versatz, std::shared_ptr<const MariaDBSettings> s)
      : h_(h), born_(Clock::now()), lastUse_(born_), versatz_(versatz), settings_(std::move(s)),
        threadId_(mysql_thread_id(h)) {}
  ~MariaDBConn() override {
    for (auto& [text, st] : statements_) mysql_stmt_close(st);
    mysql_close(h_);
  }

  uint64_t nummer() const override { return mysql_thread_id(h_); }

  // The session value `@kh_programmtag` the triggers of the tax-scheme
  // history read, set again only when the program's day has moved on.
  void programmtagSetzen() override {
    std::string tag = uhr::heuteISO();
    if (tag == programmtag_) return;
    ausfuehrenText("SET @kh_programmtag = ?", {Value(tag)});
    programmtag_ = std::move(tag);
  }
  std::shared_ptr<const std::vector<std::string>> spalten() const override { return spalten_; }

  ExecResult exec(std::string_view sql, const Params& params) override {
    return unterStopp(*this, sql, [&] { return ausfuehrenText(sql, params); });
  }

  ExecResult execRows(std::string_view sql, const std::vector<Params>& rows) override {
    return unterStopp(*this, sql, [&] { return stapel(sql, rows); });
  }

  Rows query(std::string_view sql, const Params& params) override {
    return unterStopp(*this, sql, [&] { return abfrage(sql, params); });
  }

  // The running statement is stopped by the server on a connection of its
  // own (the client library cannot stop it from another thread): KILL
  // QUERY ends the statement and leaves the connection and its
  // transaction as they are.
  void unterbrechen() noexcept override {
    try {
      // Not under the stop of a request of this thread: this is the stop.
      abbruch::Bereich ohne(nullptr);
      auto k = mariadbConnect(*settings_);
      k->exec("KILL QUERY " + std::to_string(threadId_), {});
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "MariaDB: Abfrage der Verbindung " + std::to_string(threadId_) +
                                   " nicht abgebrochen: " + e.what());
    }
  }

  ExecResult ausfuehrenText(std::string_view sql, const Params& params) {
    anweisungGezaehlt();
    if (MYSQL_STMT* st = vorbereitet(sql, !params.empty())) {
      if (!ausfuehren(st, sql, params)) throw DBError("SQL: die Spalten der Abfrage haben sich geändert");
      ExecResult res;
      // A statement with rows (a SELECT sent through exec) is read and dropped.
      if (mysql_stmt_field_count(st) > 0) {
        if (mysql_stmt_store_result(st) != 0) stmtFail(st, sql);
        mysql_stmt_free_result(st);
      }
      res.rowsAffected = int64_t(mysql_stmt_affected_rows(st));
      res.lastInsertId = int64_t(mysql_stmt_insert_id(st));
      weitereErgebnisse(st, sql);
      return res;
    }
    run(sql, params);
    ExecResult res;
    if (MYSQL_RES* r = mysql_store_result(h_)) mysql_free_result(r);
    drainMore();
    res.rowsAffected = int64_t(mysql_affected_rows(h_));
    res.lastInsertId = int64_t(mysql_insert_id(h_));
    return res;
  }

  // All rows go to the server as one array of values per column (a bulk
  // execution of the prepared statement): one round trip and one execution
  // for many rows, where a statement of many rows of placeholders costs the
  // server the conversion of each placeholder as a value of its own. A batch
  // stays well below the server's packet limit. A server without bulk
  // execution, or a column whose rows bring values of different kinds, runs
  // the statement row by row.
  ExecResult stapel(std::string_view sql, const std::vector<Params>& rows) {
    if (rows.empty()) return {};
    if (!bulkMoeglich()) return Conn::execRows(sql, rows);
    // Asked before the statement is taken: a query may renew the
    // connection's prepared statements.
    const size_t grenze = stapelGrenze();
    MYSQL_STMT* st = vorbereitet(sql, true);
    if (!st) return Conn::execRows(sql, rows);
    const unsigned long n = mysql_stmt_param_count(st);
    std::vector<enum_field_types> arten(n, MYSQL_TYPE_NULL);
    for (const Params& p : rows) {
      if (p.size() != n) {
        if (p.size() < n) throw DBError("SQL: zu wenige Parameter für die Platzhalter");
        throw DBError("SQL: " + std::to_string(n) + " Parameter erwartet, " + std::to_string(p.size()) +
                      " übergeben");
      }
      for (unsigned long i = 0; i < n; ++i) {
        const enum_field_types a = bindArt(p[i]);
        if (a == MYSQL_TYPE_NULL) continue;
        if (arten[i] == MYSQL_TYPE_NULL) arten[i] = a;
        else if (arten[i] != a) return Conn::execRows(sql, rows);
      }
    }
    ExecResult res;
    for (size_t von = 0; von < rows.size();) {
      anweisungGezaehlt();
      size_t bis = von, bytes = 0;
      while (bis < rows.size() && (bis == von || bytes < grenze)) {
        for (const Value& v : rows[bis]) bytes += 4 + wertBytes(v);
        ++bis;
      }
      res.rowsAffected += stapelAusfuehren(st, sql, rows, von, bis, arten);
      von = bis;
    }
    return res;
  }

  Rows abfrage(std::string_view sql, const Params& params) {
    anweisungGezaehlt();
    if (MYSQL_STMT* st = vorbereitet(sql, !params.empty())) return zeilen(st, sql, params);
    run(sql, params);
    MYSQL_RES* r = mysql_store_result(h_);
    if (!r) {
      if (mysql_field_count(h_) != 0) fail();
      drainMore();
      return {};
    }
    unsigned n = mysql_num_fields(r);
    MYSQL_FIELD* fields = mysql_fetch_fields(r);
    auto names = std::make_shared<std::vector<std::string>>();
    for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
    spalten_ = names;
    Rows rows;
    rows.reserve(mysql_num_rows(r));
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
      unsigned long* lens = mysql_fetch_lengths(r);
      std::vector<Value> vals;
      vals.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (!row[i]) {
          vals.emplace_back(Null{});
          continue;
        }
        std::string_view s(row[i], lens[i]);
        const MYSQL_FIELD& f = fields[i];
        if (isIntType(f.type)) {
          int64_t v = 0;
          if (f.flags & UNSIGNED_FLAG) {
            uint64_t u = 0;
            std::from_chars(s.data(), s.data() + s.size(), u);
            v = int64_t(u);
          } else {
            std::from_chars(s.data(), s.data() + s.size(), v);
          }
          vals.emplace_back(v);
        } else if (isFloatType(f.type) || isDecimalType(f.type)) {
          double d = 0;
          std::from_chars(s.data(), s.data() + s.size(), d);
          vals.emplace_back(d);
        } else if (isBlobType(f)) {
          vals.emplace_back(Blob(s.begin(), s.end()));
        } else {
          vals.emplace_back(std::string(s));
        }
      }
      rows.emplace_back(names, std::move(vals));
    }
    mysql_free_result(r);
    drainMore();
    return rows;
  }

  void ping() override {
    if (mysql_ping(h_) != 0) fail();
  }

  bool reusable() override {
    auto now = Clock::now();
    if (broken_ || now - born_ >= kLifetime) return false;
    // The session zone is the business zone's offset when it connected;
    // after a change to or from summer time a fresh connection takes the
    // new one, so that NOW() and CURRENT_TIMESTAMP stay on local time.
    if (uhr::versatzSekunden(uhr::jetzt()) != versatz_) return false;
    // A connection that sat idle is checked before it is handed out again.
    if (now - lastUse_ >= kPingAfterIdle && mysql_ping(h_) != 0) return false;
    return true;
  }

 private:
  // Prepared statements of this connection by text. Pages run the same few
  // dozen statements again and again: prepared once, each later use sends
  // only the values, in binary form, and gets typed values back. Bounded:
  // when full (many one-off texts), all are closed and preparing starts over.
  static constexpr size_t kMaxStatements = 256;

  MYSQL_STMT* vorbereitet(std::string_view sql, bool mitWerten) {
    std::string text(sql);
    if (auto it = statements_.find(text); it != statements_.end()) return it->second;
    if (!lohntVorbereitung(sql) || alsText(sql) || unvorbereitbar_.count(text)) return nullptr;
    // A text without values is prepared on its second use: install and
    // update scripts run thousands of statements once each.
    if (!mitWerten && gesehen_.insert(text).second) {
      if (gesehen_.size() > 4 * kMaxStatements) gesehen_.clear();
      return nullptr;
    }
    if (statements_.size() >= kMaxStatements) {
      for (auto& [text, st] : statements_) mysql_stmt_close(st);
      statements_.clear();
    }
    MYSQL_STMT* st = mysql_stmt_init(h_);
    if (!st) fail();
    my_bool an = 1;
    mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &an);
    lastUse_ = Clock::now();
    if (mysql_stmt_prepare(st, sql.data(), sql.size()) != 0) {
      // A statement the server will not prepare (1295) goes as text.
      if (mysql_stmt_errno(st) == 1295) {
        mysql_stmt_close(st);
        if (unvorbereitbar_.size() < kMaxStatements) unvorbereitbar_.insert(std::string(sql));
        return nullptr;
      }
      stmtFail(st, sql, true);
    }
    statements_.emplace(std::string(sql), st);
    return st;
  }

  // Whether the server takes an array of values per placeholder (MariaDB
  // servers from 10.2; a MySQL server does not).
  bool bulkMoeglich() {
    if (bulk_ < 0) {
      unsigned long erweitert = 0, grund = 0;
      const bool gefragt = mariadb_get_infov(h_, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &erweitert) == 0 &&
                           mariadb_get_infov(h_, MARIADB_CONNECTION_SERVER_CAPABILITIES, &grund) == 0;
      bulk_ = gefragt && !(grund & CLIENT_MYSQL) && (erweitert & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) ? 1 : 0;
    }
    return bulk_ == 1;
  }

  static enum_field_types bindArt(const Value& v) {
    return std::visit(
        [](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Null>) return MYSQL_TYPE_NULL;
          else if constexpr (std::is_same_v<T, int64_t>) return MYSQL_TYPE_LONGLONG;
          else if constexpr (std::is_same_v<T, double>) return MYSQL_TYPE_DOUBLE;
          else if constexpr (std::is_same_v<T, std::string>) return MYSQL_TYPE_STRING;
          else return MYSQL_TYPE_BLOB;
        },
        v.storage());
  }

  static size_t wertBytes(const Value& v) {
    return std::visit(
        [](const auto& x) -> size_t {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Null>) return 0;
          else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) return 8;
          else return x.size();
        },
        v.storage());
  }

  // Bytes of values per bulk execution: a quarter of the server's packet
  // limit (asked once per connection), at most 8 MB; a row of more goes
  // alone.
  size_t stapelGrenze() {
    if (stapelGrenze_ == 0) {
      const Rows r = query("SELECT @@max_allowed_packet", {});
      const int64_t paket = r.empty() ? 0 : r.front().get<int64_t>(0);
      stapelGrenze_ = std::clamp<size_t>(size_t(std::max<int64_t>(paket, 0)) / 4, 64 * 1024, 8 * 1024 * 1024);
    }
    return stapelGrenze_;
  }

  // Rows [von, bis) as one bulk execution; the rows affected.
  int64_t stapelAusfuehren(MYSQL_STMT* st, std::string_view sql, const std::vector<Params>& rows, size_t von,
                           size_t bis, const std::vector<enum_field_types>& arten) {
    const size_t n = arten.size(), m = bis - von;
    std::vector<MYSQL_BIND> b(n);
    std::vector<std::vector<char>> anzeiger(n, std::vector<char>(m, STMT_INDICATOR_NONE));
    std::vector<std::vector<int64_t>> ganz(n);
    std::vector<std::vector<double>> zahl(n);
    std::vector<std::vector<char*>> zeiger(n);
    std::vector<std::vector<unsigned long>> laengen(n);
    for (size_t i = 0; i < n; ++i) {
      std::memset(&b[i], 0, sizeof(MYSQL_BIND));
      b[i].buffer_type = arten[i];
      b[i].u.indicator = anzeiger[i].data();
      switch (arten[i]) {
        case MYSQL_TYPE_LONGLONG:
          ganz[i].resize(m);
          b[i].buffer = ganz[i].data();
          break;
        case MYSQL_TYPE_DOUBLE:
          zahl[i].resize(m);
          b[i].buffer = zahl[i].data();
          break;
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_BLOB:
          zeiger[i].resize(m);
          laengen[i].resize(m);
          b[i].buffer = zeiger[i].data();
          b[i].length = laengen[i].data();
          break;
        default:
          break;
      }
    }
    for (size_t k = 0; k < m; ++k) {
      const Params& p = rows[von + k];
      for (size_t i = 0; i < n; ++i) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, Null>) {
                anzeiger[i][k] = STMT_INDICATOR_NULL;
              } else if constexpr (std::is_same_v<T, int64_t>) {
                ganz[i][k] = x;
              } else if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(x)) throw DBError("SQL: Zahl ist nicht endlich");
                zahl[i][k] = x;
              } else {
                zeiger[i][k] = const_cast<char*>(reinterpret_cast<const char*>(x.data()));
                laengen[i][k] = x.size();
              }
            },
            p[i].storage());
      }
    }
    unsigned int groesse = unsigned(m);
    lastUse_ = Clock::now();
    if (mysql_stmt_attr_set(st, STMT_ATTR_ARRAY_SIZE, &groesse) != 0) stmtFail(st, sql);
    const bool ok = mysql_stmt_bind_param(st, b.data()) == 0 && mysql_stmt_execute(st) == 0;
    // A failed statement is closed with its error; one that ran stays
    // prepared for single uses too, binding one row again.
    if (!ok) stmtFail(st, sql);
    unsigned int einzeln = 0;
    if (mysql_stmt_attr_set(st, STMT_ATTR_ARRAY_SIZE, &einzeln) != 0) stmtFail(st, sql);
    const int64_t betroffen = int64_t(mysql_stmt_affected_rows(st));
    weitereErgebnisse(st, sql);
    return betroffen;
  }

  // Drops a statement after a failure: it is prepared anew on its next use.
  void vergessen(MYSQL_STMT* st, std::string_view sql) {
    if (auto it = statements_.find(std::string(sql)); it != statements_.end() && it->second == st)
      statements_.erase(it);
    mysql_stmt_close(st);
  }

  [[noreturn]] void stmtFail(MYSQL_STMT* st, std::string_view sql, bool schliessen = false) {
    unsigned err = mysql_stmt_errno(st);
    if (err >= 2000 && err < 3000) broken_ = true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Fehler %u (%s): ", err, mysql_stmt_sqlstate(st));
    std::string msg = buf + fehlerWorte(err, mysql_stmt_error(st));
    if (schliessen) mysql_stmt_close(st);
    else vergessen(st, sql);
    if (speicherVollText(msg)) throw SpeicherVoll("MariaDB: " + msg);
    if (err == 1062)
      if (auto d = doppeltAus(msg, sql)) throw *d;
    if (auto a = abgewiesenAus(msg, sql)) throw *a;
    if (verbindungWeg(err)) throw Unerreichbar(msg);
    if (err == 1205 || err == 1213) throw Belegt(msg);
    throw DBError(msg);
  }

  bool ausfuehren(MYSQL_STMT* st, std::string_view sql, const Params& params) {
    const unsigned long n = mysql_stmt_param_count(st);
    if (n != params.size()) {
      if (params.size() < n) throw DBError("SQL: zu wenige Parameter für die Platzhalter");
      throw DBError("SQL: " + std::to_string(n) + " Parameter erwartet, " + std::to_string(params.size()) +
                    " übergeben");
    }
    std::vector<MYSQL_BIND> b(n);
    std::vector<unsigned long> laengen(n);
    for (size_t i = 0; i < n; ++i) {
      std::memset(&b[i], 0, sizeof(MYSQL_BIND));
      std::visit(
          [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Null>) {
              b[i].buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, int64_t>) {
              b[i].buffer_type = MYSQL_TYPE_LONGLONG;
              b[i].buffer = const_cast<int64_t*>(&x);
            } else if constexpr (std::is_same_v<T, double>) {
              if (!std::isfinite(x)) throw DBError("SQL: Zahl ist nicht endlich");
              b[i].buffer_type = MYSQL_TYPE_DOUBLE;
              b[i].buffer = const_cast<double*>(&x);
            } else if constexpr (std::is_same_v<T, std::string>) {
              b[i].buffer_type = MYSQL_TYPE_STRING;
              b[i].buffer = const_cast<char*>(x.data());
              laengen[i] = x.size();
              b[i].buffer_length = x.size();
              b[i].length = &laengen[i];
            } else {
              b[i].buffer_type = MYSQL_TYPE_BLOB;
              b[i].buffer = const_cast<unsigned char*>(x.data());
              laengen[i] = x.size();
              b[i].buffer_length = x.size();
              b[i].length = &laengen[i];
            }
          },
          params[i].storage());
    }
    lastUse_ = Clock::now();
    if (n > 0 && mysql_stmt_bind_param(st, b.data()) != 0) stmtFail(st, sql);
    if (mysql_stmt_execute(st) != 0) {
      // 2057: the result's columns no longer match those bound at an earlier
      // use (the table changed); the caller prepares the statement anew.
      if (mysql_stmt_errno(st) == 2057) {
        vergessen(st, sql);
        return false;
      }
      stmtFail(st, sql);
    }
    return true;
  }

  // Further result sets (procedures) are read and dropped.
  void weitereErgebnisse(MYSQL_STMT* st, std::string_view sql) {
    for (;;) {
      int rc = mysql_stmt_next_result(st);
      if (rc == -1) return;
      if (rc > 0) stmtFail(st, sql);
      if (mysql_stmt_field_count(st) > 0) {
        mysql_stmt_store_result(st);
        mysql_stmt_free_result(st);
      }
    }
  }

  Rows zeilen(MYSQL_STMT* st, std::string_view sql, const Params& params, bool wiederholt = false) {
    if (!ausfuehren(st, sql, params)) {
      // Only reads run a second time: a change of rows must not run twice.
      if (!wiederholt && looksReadOnly(sql))
        if (MYSQL_STMT* neu = vorbereitet(sql, true)) return zeilen(neu, sql, params, true);
      throw DBError("SQL: die Spalten der Abfrage haben sich geändert");
    }
    if (mysql_stmt_field_count(st) == 0) {
      weitereErgebnisse(st, sql);
      return {};
    }
    if (mysql_stmt_store_result(st) != 0) stmtFail(st, sql);
    // The columns as this execution sent them: a table changed since the
    // statement was prepared brings its new columns.
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta) stmtFail(st, sql);
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(n);
    for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
    spalten_ = names;

    // One buffer per column: numbers in their binary form, texts and
    // binaries as long as the longest of the result (the server tells it).
    enum class Art : uint8_t { Ganz, Vorzeichenlos, Zahl, Text, Binaer };
    std::vector<Art> arten(n);
    std::vector<MYSQL_BIND> b(n);
    std::vector<int64_t> ganz(n);
    std::vector<double> zahl(n);
    std::vector<std::string> text(n);
    std::vector<unsigned long> laengen(n);
    std::vector<my_bool> nulls(n), fehler(n);
    for (unsigned i = 0; i < n; ++i) {
      std::memset(&b[i], 0, sizeof(MYSQL_BIND));
      const MYSQL_FIELD& f = fields[i];
      b[i].is_null = &nulls[i];
      b[i].error = &fehler[i];
      b[i].length = &laengen[i];
      if (isIntType(f.type) || f.type == MYSQL_TYPE_BIT) {
        const bool ohneVorzeichen = (f.flags & UNSIGNED_FLAG) != 0;
        arten[i] = ohneVorzeichen ? Art::Vorzeichenlos : Art::Ganz;
        b[i].buffer_type = MYSQL_TYPE_LONGLONG;
        b[i].is_unsigned = ohneVorzeichen;
        b[i].buffer = &ganz[i];
      } else if (isFloatType(f.type) || isDecimalType(f.type)) {
        arten[i] = Art::Zahl;
        b[i].buffer_type = MYSQL_TYPE_DOUBLE;
        b[i].buffer = &zahl[i];
      } else {
        arten[i] = isBlobType(f) ? Art::Binaer : Art::Text;
        const size_t groesse = isTemporalType(f.type) ? 64 : std::max<size_t>(f.max_length, 1);
        text[i].resize(groesse);
        b[i].buffer_type = arten[i] == Art::Binaer ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        b[i].buffer = text[i].data();
        b[i].buffer_length = groesse;
      }
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(st, b.data()) != 0) stmtFail(st, sql);
    Rows rows;
    rows.reserve(size_t(mysql_stmt_num_rows(st)));
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) stmtFail(st, sql);
      std::vector<Value> vals;
      vals.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) {
          vals.emplace_back(Null{});
          continue;
        }
        switch (arten[i]) {
          case Art::Ganz:
          case Art::Vorzeichenlos:
            vals.emplace_back(ganz[i]);
            break;
          case Art::Zahl:
            vals.emplace_back(zahl[i]);
            break;
          case Art::Text:
          case Art::Binaer: {
            std::string wert;
            if (laengen[i] > text[i].size()) {
              // Longer than announced: read the whole column on its own.
              wert.resize(laengen[i]);
              MYSQL_BIND lang;
              std::memset(&lang, 0, sizeof lang);
              lang.buffer_type = b[i].buffer_type;
              lang.buffer = wert.data();
              lang.buffer_length = wert.size();
              if (mysql_stmt_fetch_column(st, &lang, i, 0) != 0) stmtFail(st, sql);
            } else {
              wert.assign(text[i].data(), laengen[i]);
            }
            if (arten[i] == Art::Binaer) vals.emplace_back(Blob(wert.begin(), wert.end()));
            else vals.emplace_back(std::move(wert));
            break;
          }
        }
      }
      rows.emplace_back(names, std::move(vals));
    }
    mysql_stmt_free_result(st);
    weitereErgebnisse(st, sql);
    return rows;
  }

  [[noreturn]] void fail(std::string_view sql = {}) {
    unsigned err = mysql_errno(h_);
    // Client-side errors (2000-2999) mean the connection itself is unusable.
    if (err >= 2000 && err < 3000) broken_ = true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Fehler %u (%s): ", err, mysql_sqlstate(h_));
    const std::string msg = buf + fehlerWorte(err, mysql_error(h_));
    // The server's disk ran full (1021), a table cannot grow (1114), or a
    // write of its files failed with errno 28.
    if (speicherVollText(msg)) throw SpeicherVoll("MariaDB: " + msg);
    if (err == 1062)
      if (auto d = doppeltAus(msg, sql)) throw *d;
    if (auto a = abgewiesenAus(msg, sql)) throw *a;
    if (verbindungWeg(err)) throw Unerreichbar(msg);
    if (err == 1205 || err == 1213) throw Belegt(msg);
    throw DBError(msg);
  }

  void drainMore() {
    while (mysql_more_results(h_)) {
      if (mysql_next_result(h_) > 0) fail();
      if (MYSQL_RES* r = mysql_store_result(h_)) mysql_free_result(r);
    }
  }

  // Places the parameters into the statement text as escaped literals. The
  // scan skips quoted texts, quoted names and comments, so a `?` there stays.
  std::string bindText(std::string_view sql, const Params& params) {
    if (params.empty()) return std::string(sql);
    std::string out;
    out.reserve(sql.size() + 16 * params.size());
    size_t next = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
      char c = sql[i];
      if (c == '\'' || c == '"' || c == '`') {
        size_t j = i + 1;
        while (j < sql.size()) {
          if (sql[j] == '\\' && c != '`' && j + 1 < sql.size()) {
            j += 2;
            continue;
          }
          if (sql[j] == c) {
            if (j + 1 < sql.size() && sql[j + 1] == c) {
              j += 2;
              continue;
            }
            break;
          }
          ++j;
        }
        size_t stop = std::min(j + 1, sql.size());
        out.append(sql.substr(i, stop - i));
        i = stop - 1;
        continue;
      }
      if ((c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') || c == '#') {
        size_t j = sql.find('\n', i);
        if (j == std::string_view::npos) j = sql.size() - 1;
        out.append(sql.substr(i, j - i + 1));
        i = j;
        continue;
      }
      if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
        size_t j = sql.find("*/", i + 2);
        j = (j == std::string_view::npos) ? sql.size() - 1 : j + 1;
        out.append(sql.substr(i, j - i + 1));
        i = j;
        continue;
      }
      if (c == '?') {
        if (next >= params.size()) throw DBError("SQL: zu wenige Parameter für die Platzhalter");
        appendLiteral(out, params[next++]);
        continue;
      }
      out.push_back(c);
    }
    if (next != params.size())
      throw DBError("SQL: " + std::to_string(next) + " Parameter erwartet, " + std::to_string(params.size()) +
                    " übergeben");
    return out;
  }

  void appendLiteral(std::string& out, const Value& v) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Null>) {
            out += "NULL";
          } else if constexpr (std::is_same_v<T, int64_t>) {
            out += std::to_string(x);
          } else if constexpr (std::is_same_v<T, double>) {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, x);
            std::string_view s(buf, size_t(r.ptr - buf));
            if (s.find_first_not_of("0123456789.-e+") != std::string_view::npos) throw DBError("SQL: Zahl ist nicht endlich");
            out += s;
            // Keep it a floating-point literal for the server.
            if (s.find_first_of(".e") == std::string_view::npos) out += "e0";
          } else if constexpr (std::is_same_v<T, std::string>) {
            std::string buf(x.size() * 2 + 1, '\0');
            unsigned long n = mysql_real_escape_string(h_, buf.data(), x.data(), x.size());
            out += '\'';
            out.append(buf.data(), n);
            out += '\'';
          } else {
            static const char* hex = "0123456789ABCDEF";
            out += "X'";
            for (unsigned char b : x) {
              out += hex[b >> 4];
              out += hex[b & 15];
            }
            out += '\'';
          }
        },
        v.storage());
  }

  void run(std::string_view sql, const Params& params) {
    std::string text = bindText(sql, params);
    lastUse_ = Clock::now();
    if (mysql_real_query(h_, text.data(), text.size()) != 0) fail(sql);
  }

  MYSQL* h_;
  std::shared_ptr<const std::vector<std::string>> spalten_;  // the columns of the last query's result
  Clock::time_point born_, lastUse_;
  bool broken_ = false;
  long versatz_;  // the session time zone's offset from UTC, in seconds
  std::shared_ptr<const MariaDBSettings> settings_;  // for the connection that stops a statement
  unsigned long threadId_;
  std::unordered_map<std::string, MYSQL_STMT*> statements_;
  std::unordered_set<std::string> unvorbereitbar_;
  std::unordered_set<std::string> gesehen_;  // texts without values used once
  size_t stapelGrenze_ = 0;                  // bytes of values per bulk execution, 0 until asked
  int bulk_ = -1;                            // whether the server takes arrays of values, -1 until asked
  std::string programmtag_;                  // the day last given to the session's triggers
};

}  // namespace

std::unique_ptr<Conn> mariadbConnect(const MariaDBSettings& s) {
  static std::once_flag libInit;
  std::call_once(libInit, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* h = mysql_init(nullptr);
  if (!h) throw DBError("MariaDB-Client konnte nicht angelegt werden");
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, s.charset.c_str());
  unsigned long packet = s.maxPacket;
  mysql_optionsv(h, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
  // Every new connection works in the business zone's local time, so that
  // NOW() and CURRENT_TIMESTAMP defaults match the times the program writes.
  const long versatz = uhr::versatzSekunden(uhr::jetzt());
  std::string tz = "SET time_zone = '" + zoneOffsetText(versatz) + "'";
  mysql_optionsv(h, MYSQL_INIT_COMMAND, tz.c_str());
  // An UPDATE counts the rows it matched, as SQLite does, not only those
  // whose values it changed: "no row" then always means that no row was
  // there, whichever engine runs, also when a row is set to what it holds.
  if (!mysql_real_connect(h, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                          unsigned(s.port), nullptr, CLIENT_FOUND_ROWS)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Fehler %u (%s): ", mysql_errno(h), mysql_sqlstate(h));
    std::string msg = buf + fehlerWorte(mysql_errno(h), mysql_error(h));
    const unsigned err = mysql_errno(h);
    mysql_close(h);
    if (verbindungWeg(err)) throw Unerreichbar(msg);
    throw DBError(msg);
  }
  return std::make_unique<MariaDBConn>(h, versatz, std::make_shared<const MariaDBSettings>(s));
}

std::string fehlerWorte(unsigned fehlercode, const char* engine) {
  // The client's own words for a connection that failed or was lost are
  // English and reach every door that shows the failure: said in ours,
  // the engine's kept behind them for the log.
  const char* de = nullptr;
  switch (fehlercode) {
    case 2002:
    case 2003:
    case 2004:
    case 2005: de = "Keine Verbindung zum Datenbankserver"; break;
    case 2006: de = "Der Datenbankserver ist nicht mehr erreichbar"; break;
    case 2013:
    case 2055: de = "Die Verbindung zum Datenbankserver ist während der Abfrage abgebrochen"; break;
    case 2026: de = "Die verschlüsselte Verbindung zum Datenbankserver ist fehlgeschlagen"; break;
    default: break;
  }
  const std::string eigen = engine ? engine : "";
  if (!de) return eigen;
  return eigen.empty() ? std::string(de) : std::string(de) + " (" + eigen + ")";
}

bool verbindungWeg(unsigned fehlercode) {
  switch (fehlercode) {
    case 2002:  // no connection to the server's socket or port
    case 2003:  // the server's host does not answer
    case 2004:  // no socket could be made
    case 2005:  // the server's host is unknown
    case 2006:  // the server has gone away
    case 2013:  // the connection was lost during a query
    case 2026:  // the encrypted connection failed
    case 2055:  // the connection was lost (with the system's error)
      return true;
    default:
      return false;
  }
}

}  // namespace kh::db

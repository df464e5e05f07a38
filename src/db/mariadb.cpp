#include <mysql.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "db/engines.h"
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
  explicit MariaDBConn(MYSQL* h) : h_(h), born_(Clock::now()), lastUse_(born_) {}
  ~MariaDBConn() override { mysql_close(h_); }

  ExecResult exec(std::string_view sql, const Params& params) override {
    run(sql, params);
    ExecResult res;
    if (MYSQL_RES* r = mysql_store_result(h_)) mysql_free_result(r);
    drainMore();
    res.rowsAffected = int64_t(mysql_affected_rows(h_));
    res.lastInsertId = int64_t(mysql_insert_id(h_));
    return res;
  }

  Rows query(std::string_view sql, const Params& params) override {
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
        } else if (isFloatType(f.type)) {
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
    // A connection that sat idle is checked before it is handed out again.
    if (now - lastUse_ >= kPingAfterIdle && mysql_ping(h_) != 0) return false;
    return true;
  }

 private:
  [[noreturn]] void fail() {
    unsigned err = mysql_errno(h_);
    // Client-side errors (2000-2999) mean the connection itself is unusable.
    if (err >= 2000 && err < 3000) broken_ = true;
    char buf[64];
    std::snprintf(buf, sizeof buf, "Fehler %u (%s): ", err, mysql_sqlstate(h_));
    throw DBError(buf + std::string(mysql_error(h_)));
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
    if (mysql_real_query(h_, text.data(), text.size()) != 0) fail();
  }

  MYSQL* h_;
  Clock::time_point born_, lastUse_;
  bool broken_ = false;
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
  // Every new connection works in the process's local time, so that NOW()
  // and CURRENT_TIMESTAMP defaults match the times the program writes.
  std::string tz = "SET time_zone = '" + SitzungsZeitzone(uhr::jetzt()) + "'";
  mysql_optionsv(h, MYSQL_INIT_COMMAND, tz.c_str());
  if (!mysql_real_connect(h, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                          unsigned(s.port), nullptr, 0)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Fehler %u (%s): ", mysql_errno(h), mysql_sqlstate(h));
    std::string msg = buf + std::string(mysql_error(h));
    mysql_close(h);
    throw DBError(msg);
  }
  return std::make_unique<MariaDBConn>(h);
}

}  // namespace kh::db

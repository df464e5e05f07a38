/*
 * Writes entries to the audit log, reads them back and works out the client address stored with
 * them. Log() and LogValues() store one row through insert(); LogAlle() and LogSchritte() collect
 * several and hand them to zeilenSchreiben(), which sends one statement. A failed insert comes
 * back as an error text instead of an exception, and nullopt means success. ClientIP() relies on a
 * shared proxy list that is empty until SetTrustedProxies() fills it, and until then forwarded
 * headers are ignored.
 */
#include "audit/audit.h"

#include <arpa/inet.h>

#include <boost/json.hpp>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "audit/umfang.h"
#include "common/log.h"
#include "common/strings.h"
#include "config/config.h"
#include "httpd/http.h"

namespace kh::audit {
namespace {

namespace json = boost::json;

// Readers hold mu shared and the setter holds it exclusively. The entries must be in the form
// normIP() returns, because trusted() compares them as plain text.
struct Proxies {
  std::shared_mutex mu;
  std::vector<std::string> list;  // normalised addresses
};
Proxies& proxies() {
  static Proxies p;
  return p;
}

// The canonical text of an IPv4 or IPv6 address, nullopt when it is none.
std::optional<std::string> normIP(const std::string& s) {
  // Large enough for both families: IPv4 fills 4 bytes, IPv6 all 16. Parsing and printing again
  // gives one spelling per address, whatever the case or the written-out zeros of the input.
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
    inet_ntop(AF_INET, buf, out, sizeof out);
    return std::string(out);
  }
  std::string h = s;
  // IPv6 addresses are often written in brackets, mostly next to a port, and inet_pton does not
  // accept these.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    inet_ntop(AF_INET6, buf, out, sizeof out);
    return std::string(out);
  }
  return std::nullopt;
}

bool trusted(const std::string& host) {
  auto n = normIP(host);
  if (!n) return false;
  auto& p = proxies();
  std::shared_lock lk(p.mu);
  for (const auto& t : p.list)
    if (t == *n) return true;
  return false;
}

// Keeps the first n code points of UTF-8 text.
std::string firstCodePoints(const std::string& s, size_t n, size_t* count) {
  size_t cps = 0, cut = s.size();
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, all others start one. The cut falls where
    // code point n, counted from 0, starts: "aöb" with n = 2 has starts at bytes 0, 1 and 3, is
    // cut at 3 and gives "aö". Counting goes on to the end, so count receives 3.
    if ((uint8_t(s[i]) & 0xC0) != 0x80) {
      if (cps == n && cut == s.size()) cut = i;
      ++cps;
    }
  }
  if (count) *count = cps;
  return s.substr(0, cut);
}

db::Value userAgent(const httpd::Request* req) {
  if (!req) return {};
  std::string ua = req->header.get("User-Agent");
  if (ua.empty()) return {};
  // Text of up to 500 bytes cannot hold more than 500 code points, so the scan is needed only for
  // longer text. That may still fit whole if it has multi-byte characters.
  if (ua.size() > 500) {
    size_t cps = 0;
    std::string cut = firstCodePoints(ua, 500, &cps);
    if (cps > 500) return cut;
  }
  return ua;
}

bool encodable(const json::value& v) {
  switch (v.kind()) {
    // JSON has no notation for NaN or infinity. One such number at any depth makes the whole value
    // unencodable.
    case json::kind::double_: return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& x : v.get_array())
        if (!encodable(x)) return false;
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (!encodable(kv.value())) return false;
      return true;
    default: return true;
  }
}

db::Value jsonColumn(const json::value* v) {
  // A value that cannot be encoded is left out like a missing one, so the entry itself is still
  // written.
  if (!v || !encodable(*v)) return {};
  return json::serialize(*v);
}

db::Value textOrNull(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

std::optional<std::string> insert(const db::DB& db, int64_t userID, const std::string& userName,
                                  const std::string& action, const std::string& entityType,
                                  const std::string& entityID, const httpd::Request* req, bool withValues,
                                  const json::value* oldValues, const json::value* newValues) noexcept {
  try {
    // An id of 0 or less means that no user is recorded.
    db::Value uid = userID > 0 ? db::Value(userID) : db::Value();
    db::Value ip;
    if (req) ip = textOrNull(ClientIP(*req));
    if (withValues) {
      db.exec(
          "INSERT INTO `audit_log` (`user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `old_values`, "
          "`new_values`, `ip_address`, `user_agent`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {uid, textOrNull(userName), action, entityType, textOrNull(entityID), jsonColumn(oldValues),
           jsonColumn(newValues), ip, userAgent(req)});
    } else {
      // Leaves the two value columns out of the statement, so they get their column defaults.
      db.exec(
          "INSERT INTO `audit_log` (`user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `ip_address`, "
          "`user_agent`) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {uid, textOrNull(userName), action, entityType, textOrNull(entityID), ip, userAgent(req)});
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unbekannter Fehler");
  }
}

// One entry of a statement of several, all of one user and request.
struct zeile {
  const std::string& action;
  const std::string& entityType;
  const std::string& entityID;
  const json::value* oldValues = nullptr;
  const json::value* newValues = nullptr;
};

// The entries in their order, in one statement. Never throws.
std::optional<std::string> zeilenSchreiben(const db::DB& db, int64_t userID, const std::string& userName,
                                           const httpd::Request* req, const std::vector<zeile>& zeilen) noexcept {
  // Without an entry the statement would end after VALUES and be invalid; nothing to write counts
  // as success.
  if (zeilen.empty()) return std::nullopt;
  try {
    // User, address and user agent are the same for all entries and are worked out once.
    const db::Value uid = userID > 0 ? db::Value(userID) : db::Value();
    const db::Value ip = req ? textOrNull(ClientIP(*req)) : db::Value();
    const db::Value ua = userAgent(req);
    std::string sql =
        "INSERT INTO `audit_log` (`user_id`, `user_name`, `action`, `entity_type`, `entity_id`, `old_values`, "
        "`new_values`, `ip_address`, `user_agent`) VALUES ";
    db::Params p;
    for (size_t i = 0; i < zeilen.size(); ++i) {
      sql += i ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?, ?)";
      const zeile& z = zeilen[i];
      // The order must match the column list above. Each entry adds nine values for its nine
      // placeholders, so three entries give 27 parameters.
      for (const db::Value& v : {uid, textOrNull(userName), db::Value(z.action), db::Value(z.entityType),
                                 textOrNull(z.entityID), jsonColumn(z.oldValues), jsonColumn(z.newValues), ip, ua})
        p.push_back(v);
    }
    db.exec(sql, p);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unbekannter Fehler");
  }
}

}  // namespace

void SetTrustedProxies(const std::vector<std::string>& list) {
  std::vector<std::string> norm;
  // Normalised before the lock is taken, which keeps readers waiting only for the swap. Entries
  // that are no single address, such as host names or network ranges, are dropped without a
  // message.
  for (const auto& s : list)
    if (auto n = normIP(trim(s))) norm.push_back(*n);
  auto& p = proxies();
  std::unique_lock lk(p.mu);
  p.list = std::move(norm);
}

// Returns the address as it was written, not in normalised form, or an empty string if the peer's
// text is too long.
std::string ClientIP(const httpd::Request& req) {
  std::string remote = req.remoteAddr, host;
  try {
    std::string port;
    config::splitHostPort(remote, host, port);
  } catch (...) {
    // an address without a port is the host itself
    host = remote;
  }
  host = trim(host);
  // X-Forwarded-For is believed only from a trusted proxy. Proxies append
  // the peer they saw, so the client is the last address that is not itself
  // a trusted proxy; earlier entries may be forged by the client.
  if (!host.empty() && trusted(host)) {
    std::vector<std::string> hops;
    // The header may occur several times; the entries of all its lines form one list, which is
    // then read from the end. With T trusted and "X, Y, T" sent by T, the result is Y and X is
    // never looked at.
    for (const auto& v : req.header.values("X-Forwarded-For"))
      for (auto& part : split(v, ',')) hops.push_back(trim(part));
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
      if (!normIP(*it)) break;  // a malformed entry ends the trusted chain
      if (!trusted(*it)) {
        if (it->size() < 46) return *it;
        // An overlong entry, like a malformed one or a chain of trusted proxies only, leads back
        // to the direct peer.
        break;
      }
    }
  }
  return host.size() < 46 ? host : "";
}

std::optional<std::string> Log(const db::DB& db, int64_t userID, const std::string& userName,
                               const std::string& action, const std::string& entityType,
                               const std::string& entityID, const httpd::Request* req) {
  return insert(db, userID, userName, action, entityType, entityID, req, false, nullptr, nullptr);
}

std::optional<std::string> LogAlle(const db::DB& db, int64_t userID, const std::string& userName,
                                   const std::string& action, const std::string& entityType,
                                   const std::vector<std::string>& entityIDs, const httpd::Request* req) {
  std::vector<zeile> zeilen;
  // The loop variable has to be a reference: zeile keeps a reference to the id, which would dangle
  // if id were a copy.
  for (const auto& id : entityIDs) zeilen.push_back({action, entityType, id});
  return zeilenSchreiben(db, userID, userName, req, zeilen);
}

std::optional<std::string> LogValues(const db::DB& db, int64_t userID, const std::string& userName,
                                     const std::string& action, const std::string& entityType,
                                     const std::string& entityID, const httpd::Request* req,
                                     const json::value* oldValues, const json::value* newValues) {
  return insert(db, userID, userName, action, entityType, entityID, req, true, oldValues, newValues);
}

// For several steps on one entity: each step brings its own action and values, and the rows are
// inserted in the order given.
std::optional<std::string> LogSchritte(const db::DB& db, int64_t userID, const std::string& userName,
                                       const std::string& entityType, const std::string& entityID,
                                       const httpd::Request* req, const std::vector<Schritt>& schritte) {
  std::vector<zeile> zeilen;
  for (const auto& x : schritte) zeilen.push_back({x.Action, entityType, entityID, x.OldValues, x.NewValues});
  return zeilenSchreiben(db, userID, userName, req, zeilen);
}

// Newest entries come first. A read error is logged and yields an empty list, even if some rows
// were already read, so callers cannot tell it from an entity without entries.
std::vector<Entry> ForEntity(const db::DB& db, const std::string& entityType, const std::string& entityID,
                             int limit) {
  std::vector<Entry> out;
  try {
    for (const auto& r : db.query(
             "SELECT `action`, `user_name`, `created_at` FROM `audit_log` WHERE `entity_type` = ? AND `entity_id` = ? "
             "ORDER BY `id` DESC LIMIT ?",
             {entityType, entityID, int64_t(limit)})) {
      out.push_back(Entry{r.get<std::string>(0), r.opt<std::string>(1), r.get<std::string>(2)});
    }
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Protokoll zu " + entityType + " " + entityID + " nicht lesbar: " + e.what());
    return {};
  }
  return out;
}

// Database errors reach the caller here, unlike in ForEntity(). On an empty log MIN gives NULL, so
// the result is 0 and an empty string.
ProtokollUmfang Umfang(const db::DB& db) {
  auto row = db.queryRow("SELECT COUNT(*), MIN(`created_at`) FROM `audit_log`");
  return {row.get<int64_t>(0), row.at(1).isNull() ? std::string() : row.get<std::string>(1)};
}

}  // namespace kh::audit

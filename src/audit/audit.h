#pragma once
// The append-only audit log: every part of the system records its actions
// here (sign-ins, record changes, postings, exports, settings). Rows are
// only ever added.
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::httpd {
class Request;
}

namespace kh::audit {

// One item of a record's history.
struct Entry {
  std::string Action;
  std::optional<std::string> UserName;
  std::string CreatedAt;  // "2026-03-31 14:05:00"
};

// Writes one entry. userID <= 0, an empty user name and an empty entity id
// are stored as NULL; req may be nullptr (jobs). Returns the database's error
// text when the INSERT failed (most callers ignore it: a failed entry never
// stops the action it records), nullopt when written. Never throws.
std::optional<std::string> Log(const db::DB& db, int64_t userID, const std::string& userName,
                               const std::string& action, const std::string& entityType,
                               const std::string& entityID, const httpd::Request* req);

// As Log for many records of one kind at once, in one statement (a batch
// writes its entries with one commit instead of one each). Never throws.
std::optional<std::string> LogAlle(const db::DB& db, int64_t userID, const std::string& userName,
                                   const std::string& action, const std::string& entityType,
                                   const std::vector<std::string>& entityIDs, const httpd::Request* req);

// As Log, with the old and new values as JSON (nullptr = absent). A value
// that cannot be encoded (NaN, infinity) leaves its column NULL.
std::optional<std::string> LogValues(const db::DB& db, int64_t userID, const std::string& userName,
                                     const std::string& action, const std::string& entityType,
                                     const std::string& entityID, const httpd::Request* req,
                                     const boost::json::value* oldValues, const boost::json::value* newValues);

// Several entries of one record, in the order given and in one statement
// (the steps of one action: a finalisation and its postings). Each carries
// its action and, where given, its old and new values. Never throws.
struct Schritt {
  std::string Action;
  const boost::json::value* OldValues = nullptr;
  const boost::json::value* NewValues = nullptr;
};
std::optional<std::string> LogSchritte(const db::DB& db, int64_t userID, const std::string& userName,
                                       const std::string& entityType, const std::string& entityID,
                                       const httpd::Request* req, const std::vector<Schritt>& schritte);

// The client address of a request: the socket's peer, or the first address
// of X-Forwarded-For when the peer is one of the trusted proxies. Empty when
// there is no usable address (also for an address of 46 or more characters).
std::string ClientIP(const httpd::Request& req);

// The reverse proxies (security.trusted_proxies) whose X-Forwarded-For is
// believed; set once at start. Entries are IPv4 or IPv6 addresses.
void SetTrustedProxies(const std::vector<std::string>& proxies);

// The newest entries of one record, at most limit; empty on failure.
std::vector<Entry> ForEntity(const db::DB& db, const std::string& entityType, const std::string& entityID,
                             int limit);

}  // namespace kh::audit

#pragma once
// Who is signed in travels in the signed cookie "kh_session": a small JSON
// record (user, browser fingerprint, times, password version, session id)
// with an HMAC-SHA256 under a key derived from the application key for this
// purpose alone. Beside it the CSRF token in "kh_csrf" (double submit).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "auth/errors.h"
#include "httpd/http.h"

namespace kh::auth {

inline constexpr const char* kSessionCookie = "kh_session";
inline constexpr const char* kCSRFCookie = "kh_csrf";

// The payload of the session cookie.
struct SessionData {
  int64_t UserID = 0;          // "uid": 0 while only a second factor is pending
  std::string Fingerprint;     // "fp": SHA-256 hex of the User-Agent at sign-in
  int64_t IssuedAt = 0;        // "iat": Unix seconds of the sign-in
  int64_t LastActivity = 0;    // "la": Unix seconds of the last accepted request
  int64_t RegeneratedAt = 0;   // "ra"
  int64_t Pending2FAUser = 0;  // "p2fa", omitted when 0
  int64_t Pending2FAAt = 0;    // "p2fat", omitted when 0
  std::string PwVersion;       // "pwv", omitted when empty
  std::string SID;             // "sid", omitted when empty
  // "oz", omitted when false: an administrator's session whose row could not
  // be stored for want of space (a full disk); its row is written on a
  // later request once there is room.
  bool OhneZeile = false;

  bool operator==(const SessionData&) const = default;
};

// Current Unix seconds; replaceable for tests.
using Clock = std::function<int64_t()>;

class SessionManager {
 public:
  // keyHex: app.encryption_key (hexadecimal, at least 32 bytes);
  // lifetimeSeconds: idle limit and cookie Max-Age (0 or less: none).
  // Throws kh::Error "app.encryption_key muss ein 64-stelliger Hex-String
  // (32 Byte) sein".
  SessionManager(std::string_view keyHex, int64_t lifetimeSeconds, bool secure);

  // Absolute limit since sign-in; negative counts as 0 (no limit).
  void SetMaxLifetime(int64_t seconds);
  // The idle limit in seconds.
  int64_t Leerlauf() const { return lifetimeSeconds_; }
  int64_t MaxLifetime() const { return maxLifetimeSeconds_; }
  bool SecureCookie() const { return secureCookie_; }

  // Writes a new session cookie and a new CSRF token; returns the new
  // session id (32 hex digits).
  std::string NewSession(httpd::Response& w, const httpd::Request& r, int64_t userID,
                         std::string_view pwVersion) const;
  // The same with the session id given (made by neueSitzungsID), marked as
  // a session without its row when ohneZeile.
  void NewSessionMit(httpd::Response& w, const httpd::Request& r, int64_t userID, std::string_view pwVersion,
                     const std::string& sid, bool ohneZeile) const;
  // A new session id (32 hex digits).
  static std::string neueSitzungsID();
  // The cookie of the pending second factor (no user, no session id).
  void NewPending2FASession(httpd::Response& w, const httpd::Request& r, int64_t userID) const;
  // Rewrites the cookie with a new password version; data is updated.
  void Renew(httpd::Response& w, std::string_view pwVersion, SessionData& data) const;
  // Checks the request's cookie and writes it again with fresh activity
  // time. Throws ErrNoSession, ErrSessionInvalid or ErrSessionExpired.
  SessionData Read(httpd::Response& w, const httpd::Request& r) const;
  // Deletes "kh_csrf" and "kh_session".
  void Clear(httpd::Response& w) const;

  // Clock of the session checks (and of the sign-in service that uses
  // this manager).
  int64_t now() const { return clock_(); }
  void setClock(Clock clock);

  // The signed cookie value of a payload, and its check (nullopt when the
  // value is malformed or the MAC does not match).
  std::string sign(std::string_view payload) const;
  std::optional<std::string> verify(std::string_view value) const;

 private:
  void writeCookie(httpd::Response& w, const SessionData& d) const;
  std::string cookieLine(const SessionData& d) const;

  // A cookie value that passed the MAC check, with what follows from it
  // alone: its payload, the User-Agent whose fingerprint matched it, and the
  // line last written in answer to it. Checking and re-signing the same
  // cookie again gives the same result for the same key, so a browser's
  // next requests skip both MACs and the JSON reading; times and limits
  // are checked on every request all the same.
  struct Geprueft {
    SessionData gelesen;
    bool agentBekannt = false;
    std::string agent;
    bool agentPasst = false;
    bool zeileDa = false;
    SessionData geschrieben;
    std::string zeile;
  };
  // A cookie value's last bytes are its MAC: they alone spread the table.
  struct MacHash {
    size_t operator()(std::string_view v) const noexcept {
      return std::hash<std::string_view>{}(v.substr(v.size() > 32 ? v.size() - 32 : 0));
    }
  };
  static constexpr size_t kGeprueftMax = 2048;
  mutable std::mutex geprueftMu_;
  mutable std::unordered_map<std::string, std::shared_ptr<Geprueft>, MacHash> geprueft_;

  std::string key_;  // HMAC key, derived for the session cookie only
  int64_t lifetimeSeconds_ = 3600;
  int64_t regenerateAfter_ = 300;
  bool secureCookie_ = false;
  int64_t maxLifetimeSeconds_ = 43200;
  Clock clock_;
};

// Builds the manager at start; throws kh::Error with the key message.
std::shared_ptr<SessionManager> NewSessionManager(std::string_view keyHex, int64_t lifetimeSeconds, bool secure);

// First 8 bytes of SHA-256 of the stored hash as 16 hex digits; changes
// whenever the stored hash changes.
std::string PasswordVersion(std::string_view hash);

// The CSRF token for the forms of this response: one set earlier on this
// response, else the request's cookie, else a new one (written with the
// given Secure flag).
std::string CSRFToken(httpd::Response& w, const httpd::Request& r, bool secure);
// Whether the submitted token equals the request's "kh_csrf" cookie.
bool CSRFValid(const httpd::Request& r, std::string_view submitted);

// The session id of a session cookie already written on this response
// (sign-out right after sign-in); empty when none.
std::string SessionIDFromResponse(const httpd::Response& w);
// The whole payload of that cookie; nullopt when none was written.
std::optional<SessionData> SessionFromResponse(const httpd::Response& w);

// The request's first cookie of that name (as the browser sent it);
// nullopt when absent or not a valid cookie value.
std::optional<std::string> requestCookie(const httpd::Request& r, std::string_view name);

// SHA-256 hex of a User-Agent text.
std::string fingerprint(std::string_view userAgent);

// JSON of the payload, keys in fixed order, empty optional fields left out;
// and its reading (nullopt when it is no JSON object of that shape).
std::string encodeSessionData(const SessionData& d);
std::optional<SessionData> decodeSessionData(std::string_view json);

}  // namespace kh::auth

/*
 * Session state lives in the cookie itself: it is serialised to JSON, base64url-encoded and
 * followed by an HMAC under a key derived once in the constructor. Starting a session writes that
 * cookie and a new CSRF token. Reading one checks the signature, then the User-Agent hash, then
 * for logged-in users the two age limits, and answers with a refreshed cookie. Verified cookies
 * are remembered in a map guarded by a mutex, which saves repeated crypto but skips no time check.
 * CSRF protection compares a second cookie with the submitted value.
 */
#include "auth/session.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>

#include "auth/crypto.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "httpd/cookies.h"

namespace kh::auth {

namespace {

// Purpose label of the cookie key: the application key also serves the
// credential store and other secrets, and each use gets its own key.
constexpr std::string_view kCookieKeyInfo = "kontorbuchhaus session cookie hmac v1";
constexpr const char* kKeyMessage = "app.encryption_key muss ein 64-stelliger Hex-String (32 Byte) sein";

// Whole seconds since the epoch. The session times and both lifetimes use this unit.
int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(uhr::jetzt().time_since_epoch())
      .count();
}



std::string newSID() { return hexLower(randomBytes(16)); }

// Has no HttpOnly, unlike the session cookie, so page scripts can read the token. Without Max-Age
// the browser drops it when its own session ends.
std::string newCSRFToken(httpd::Response& w, bool secure) {
  std::string token = base64URLEncode(randomBytes(32));
  std::string line = std::string(kCSRFCookie) + "=" + token + "; Path=/";
  if (secure) line += "; Secure";
  line += "; SameSite=Lax";
  w.header().add("Set-Cookie", line);
  return token;
}

// The CSRF token set earlier on this response: nullopt when none was set,
// "" when the last one deletes the cookie.
std::optional<std::string> csrfFromResponse(httpd::Response& w) {
  std::optional<std::string> found;
  const std::string_view prefix = "kh_csrf=";
  // Runs through all header fields without stopping, so when several lines set the token the last
  // one wins, as it does in the browser.
  for (const auto& [feld, line] : w.header().fields()) {
    if (!equalFold(feld, "Set-Cookie") || !startsWith(line, prefix)) continue;
    size_t semi = line.find(';');
    std::string token = line.substr(prefix.size(), semi == std::string::npos ? std::string::npos : semi - prefix.size());
    // Matches the deletion line written by Clear. The empty result differs from nullopt: CSRFToken
    // must then not fall back to the request's cookie.
    if (line.find("Max-Age=0") != std::string::npos) token.clear();
    found = token;
  }
  return found;
}

}  // namespace

// --- payload ---------------------------------------------------------------

std::string encodeSessionData(const SessionData& d) {
  std::string j;
  j.reserve(256);
  j += "{\"uid\":" + std::to_string(d.UserID) + ",\"fp\":";
  jsonString(j, d.Fingerprint);
  j += ",\"iat\":" + std::to_string(d.IssuedAt) + ",\"la\":" + std::to_string(d.LastActivity) +
       ",\"ra\":" + std::to_string(d.RegeneratedAt);
  // Zero and empty optional fields are left out to keep the cookie short. A plain login of user 7
  // at time 1000 starts {"uid":7,"fp":"...","iat":1000,"la":1000,"ra":1000 and has no p2fa or
  // p2fat.
  if (d.Pending2FAUser != 0) j += ",\"p2fa\":" + std::to_string(d.Pending2FAUser);
  if (d.Pending2FAAt != 0) j += ",\"p2fat\":" + std::to_string(d.Pending2FAAt);
  if (!d.PwVersion.empty()) {
    j += ",\"pwv\":";
    jsonString(j, d.PwVersion);
  }
  if (!d.SID.empty()) {
    j += ",\"sid\":";
    jsonString(j, d.SID);
  }
  if (d.OhneZeile) j += ",\"oz\":1";
  j.push_back('}');
  return j;
}

// Unknown keys are ignored and missing or null ones keep the field's default, so cookies with a
// slightly different set of fields still decode. A known key of the wrong type rejects the whole
// payload.
std::optional<SessionData> decodeSessionData(std::string_view json) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(boost::json::string_view(json.data(), json.size()), ec);
  if (ec || !v.is_object()) return std::nullopt;
  SessionData d;
  auto num = [](const boost::json::value& x, int64_t& out) {
    if (x.is_null()) return true;
    if (x.is_int64()) {
      out = x.as_int64();
      return true;
    }
    if (x.is_uint64() && x.as_uint64() <= uint64_t(INT64_MAX)) {
      out = int64_t(x.as_uint64());
      return true;
    }
    // Fractions, numbers written like 1.0 and integers above INT64_MAX end up here.
    return false;
  };
  auto text = [](const boost::json::value& x, std::string& out) {
    if (x.is_null()) return true;
    if (!x.is_string()) return false;
    out.assign(x.as_string().data(), x.as_string().size());
    return true;
  };
  for (const auto& kv : v.as_object()) {
    std::string_view k(kv.key().data(), kv.key().size());
    const auto& x = kv.value();
    bool ok = true;
    if (k == "uid") ok = num(x, d.UserID);
    else if (k == "fp") ok = text(x, d.Fingerprint);
    else if (k == "iat") ok = num(x, d.IssuedAt);
    else if (k == "la") ok = num(x, d.LastActivity);
    else if (k == "ra") ok = num(x, d.RegeneratedAt);
    else if (k == "p2fa") ok = num(x, d.Pending2FAUser);
    else if (k == "p2fat") ok = num(x, d.Pending2FAAt);
    else if (k == "pwv") ok = text(x, d.PwVersion);
    else if (k == "sid") ok = text(x, d.SID);
    else if (k == "oz") {
      int64_t oz = 0;
      ok = num(x, oz);
      d.OhneZeile = oz != 0;
    }
    if (!ok) return std::nullopt;
  }
  return d;
}

// --- helpers -----------------------------------------------------------------

std::optional<std::string> requestCookie(const httpd::Request& r, std::string_view name) {
  return httpd::requestCookie(r, name);
}

std::string fingerprint(std::string_view userAgent) { return sha256Hex(userAgent); }

// The first 16 hex digits, 64 bits, are enough to notice that the stored hash changed, and the
// hash itself stays out of the cookie.
std::string PasswordVersion(std::string_view hash) { return sha256Hex(hash).substr(0, 16); }

// --- manager -----------------------------------------------------------------

SessionManager::SessionManager(std::string_view keyHex, int64_t lifetimeSeconds, bool secure)
    : lifetimeSeconds_(lifetimeSeconds), secureCookie_(secure), clock_(systemNow) {
  // Text that is not hex, or decodes to fewer than 32 bytes, makes construction fail, so no
  // manager exists without a usable key.
  auto raw = hexDecode(keyHex);
  if (!raw || raw->size() < 32) throw Error(kKeyMessage);
  // Changing the label or the application key changes the derived key, and every cookie already
  // issued then fails verification.
  key_ = HKDFSHA256(*raw, {}, kCookieKeyInfo, 32);
}

std::shared_ptr<SessionManager> NewSessionManager(std::string_view keyHex, int64_t lifetimeSeconds, bool secure) {
  return std::make_shared<SessionManager>(keyHex, lifetimeSeconds, secure);
}

// Zero switches the absolute age limit off in Read; negative values are treated the same way.
void SessionManager::SetMaxLifetime(int64_t seconds) { maxLifetimeSeconds_ = seconds < 0 ? 0 : seconds; }

// An empty function restores the system clock, so now() always has something to call.
void SessionManager::setClock(Clock clock) { clock_ = clock ? std::move(clock) : Clock(systemNow); }

// The MAC covers the raw JSON, not its base64url form; verify therefore has to decode before it
// can compare.
std::string SessionManager::sign(std::string_view payload) const {
  return base64URLEncode(payload) + "." + base64URLEncode(HMACSHA256(key_, payload));
}

std::optional<std::string> SessionManager::verify(std::string_view value) const {
  size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto payload = base64URLDecode(value.substr(0, dot));
  auto mac = base64URLDecode(value.substr(dot + 1));
  if (!payload || !mac) return std::nullopt;
  // The comparison takes the same time wherever the first difference lies. Only a payload that
  // passes here reaches the JSON parser in Read.
  if (!constantTimeEqual(HMACSHA256(key_, *payload), *mac)) return std::nullopt;
  return payload;
}

std::string SessionManager::cookieLine(const SessionData& d) const {
  std::string line = std::string(kSessionCookie) + "=" + sign(encodeSessionData(d)) + "; Path=/";
  // With a lifetime of zero or less the attribute is missing and the browser keeps the cookie only
  // for its own session.
  if (lifetimeSeconds_ > 0) line += "; Max-Age=" + std::to_string(lifetimeSeconds_);
  line += "; HttpOnly";
  if (secureCookie_) line += "; Secure";
  line += "; SameSite=Strict";
  return line;
}

void SessionManager::writeCookie(httpd::Response& w, const SessionData& d) const {
  w.header().add("Set-Cookie", cookieLine(d));
}

std::string SessionManager::NewSession(httpd::Response& w, const httpd::Request& r, int64_t userID,
                                       std::string_view pwVersion) const {
  const std::string sid = newSID();
  NewSessionMit(w, r, userID, pwVersion, sid, false);
  return sid;
}

std::string SessionManager::neueSitzungsID() { return newSID(); }

// Takes the session ID from the caller, so it can be known before the cookie is written.
// NewSession is the variant that generates one.
void SessionManager::NewSessionMit(httpd::Response& w, const httpd::Request& r, int64_t userID,
                                   std::string_view pwVersion, const std::string& sid, bool ohneZeile) const {
  int64_t t = now();
  SessionData d;
  d.UserID = userID;
  d.Fingerprint = fingerprint(r.header.get("User-Agent"));
  d.IssuedAt = d.LastActivity = d.RegeneratedAt = t;
  d.PwVersion = std::string(pwVersion);
  d.SID = sid;
  d.OhneZeile = ohneZeile;
  writeCookie(w, d);
  // A new login gets a new CSRF token, and CSRFToken will return this one for the rest of the
  // response.
  newCSRFToken(w, secureCookie_);
}

void SessionManager::NewPending2FASession(httpd::Response& w, const httpd::Request& r, int64_t userID) const {
  int64_t t = now();
  SessionData d;
  d.Fingerprint = fingerprint(r.header.get("User-Agent"));
  d.IssuedAt = d.LastActivity = d.RegeneratedAt = t;
  // The user goes here and not into UserID, so Read does not treat the visitor as logged in. No
  // SID is set either, which makes SessionFromResponse pass over this cookie.
  d.Pending2FAUser = userID;
  d.Pending2FAAt = t;
  writeCookie(w, d);
  newCSRFToken(w, secureCookie_);
}

// IssuedAt and SID stay as they were: the session continues under the same ID and its absolute age
// keeps counting. The caller's data is updated to match the cookie.
void SessionManager::Renew(httpd::Response& w, std::string_view pwVersion, SessionData& data) const {
  data.PwVersion = std::string(pwVersion);
  data.LastActivity = now();
  writeCookie(w, data);
}

SessionData SessionManager::Read(httpd::Response& w, const httpd::Request& r) const {
  auto raw = httpd::requestCookie(r, kSessionCookie);
  if (!raw || raw->empty()) throw ErrNoSession;
  const std::string agent = r.header.get("User-Agent");
  std::shared_ptr<Geprueft> g;
  SessionData d;
  std::optional<bool> agentPasst;
  {
    std::lock_guard lock(geprueftMu_);
    // The key is the complete cookie value including its MAC, so a hit means exactly these bytes
    // were verified before.
    if (auto it = geprueft_.find(*raw); it != geprueft_.end()) {
      g = it->second;
      d = g->gelesen;
      // Only the last User-Agent is remembered per cookie. A different one leaves agentPasst unset
      // and is hashed again below.
      if (g->agentBekannt && g->agent == agent) agentPasst = g->agentPasst;
    }
  }
  if (!g) {
    auto payload = verify(*raw);
    if (!payload) throw ErrSessionInvalid;
    auto parsed = decodeSessionData(*payload);
    if (!parsed) throw ErrSessionInvalid;
    d = std::move(*parsed);
    g = std::make_shared<Geprueft>();
    g->gelesen = d;
    std::lock_guard lock(geprueftMu_);
    // A full map is emptied rather than trimmed. That costs only fresh verification, and requests
    // still holding an entry keep it alive through their shared_ptr.
    if (geprueft_.size() >= kGeprueftMax) geprueft_.clear();
    geprueft_.insert_or_assign(*raw, g);
  }
  if (!agentPasst) {
    agentPasst = constantTimeEqual(fingerprint(agent), d.Fingerprint);
    std::lock_guard lock(geprueftMu_);
    g->agent = agent;
    g->agentBekannt = true;
    g->agentPasst = *agentPasst;
  }
  // Without a logged-in user the data goes back before the age checks and no cookie is written.
  // The fingerprint matters here only while a second factor is pending.
  if (d.UserID == 0) {
    if (d.Pending2FAUser != 0 && !*agentPasst) throw ErrSessionInvalid;
    return d;
  }
  if (!*agentPasst) throw ErrSessionInvalid;
  int64_t t = now();
  // Idle limit: with a lifetime of 1800 and last activity at 1000, a request at 2800 still passes
  // and one at 2801 is expired.
  if (lifetimeSeconds_ > 0 && t - d.LastActivity > lifetimeSeconds_) throw ErrSessionExpired;
  // Absolute limit, counted from login and unaffected by activity. It is skipped when IssuedAt is
  // not set.
  if (maxLifetimeSeconds_ > 0 && d.IssuedAt > 0 && t - d.IssuedAt > maxLifetimeSeconds_) throw ErrSessionExpired;
  d.LastActivity = t;
  // Must run before the comparison with geschrieben, because the refreshed times are part of the
  // cookie. The SID does not change.
  if (t - d.RegeneratedAt > regenerateAfter_) d.RegeneratedAt = t;
  // The line answering this cookie with the same times is the same line.
  std::string line;
  {
    std::lock_guard lock(geprueftMu_);
    // Times count in seconds, so parallel requests with one cookie within the same second can
    // share a line and avoid signing again.
    if (g->zeileDa && g->geschrieben == d) line = g->zeile;
  }
  if (line.empty()) {
    line = cookieLine(d);
    // Data, line and flag change under one lock, so a reader never pairs a line with the data of
    // another. Signing itself happens outside the lock.
    std::lock_guard lock(geprueftMu_);
    g->geschrieben = d;
    g->zeile = line;
    g->zeileDa = true;
  }
  w.header().add("Set-Cookie", line);
  return d;
}

// Name and Path must match those used when setting the cookies, or the browser would keep the old
// ones.
void SessionManager::Clear(httpd::Response& w) const {
  w.header().add("Set-Cookie", secureCookie_ ? "kh_csrf=; Path=/; Max-Age=0; Secure; SameSite=Lax"
                                             : "kh_csrf=; Path=/; Max-Age=0; SameSite=Lax");
  w.header().add("Set-Cookie", secureCookie_ ? "kh_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict"
                                             : "kh_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
}

// --- CSRF --------------------------------------------------------------------

std::string CSRFToken(httpd::Response& w, const httpd::Request& r, bool secure) {
  // The response is consulted first because its token replaces the one the browser sent. A form
  // built with the request's token after a login would fail on submission.
  if (auto set = csrfFromResponse(w)) {
    if (!set->empty()) return *set;
    return newCSRFToken(w, secure);
  }
  // Reusing the browser's token keeps forms in other open tabs valid.
  if (auto c = httpd::requestCookie(r, kCSRFCookie); c && !c->empty()) return *c;
  return newCSRFToken(w, secure);
}

bool CSRFValid(const httpd::Request& r, std::string_view submitted) {
  auto c = httpd::requestCookie(r, kCSRFCookie);
  // Two empty values would compare equal, so a missing or empty token on either side is refused
  // first.
  if (!c || c->empty() || submitted.empty()) return false;
  return constantTimeEqual(*c, submitted);
}

// Reads back the session just written to this response. The signature is not checked, since the
// line comes from our own output and not from a client.
std::optional<SessionData> SessionFromResponse(const httpd::Response& w) {
  const std::string prefix = std::string(kSessionCookie) + "=";
  for (const std::string& line : w.setCookieLines()) {
    if (!startsWith(line, prefix)) continue;
    size_t semi = line.find(';');
    std::string value = line.substr(prefix.size(), semi == std::string::npos ? std::string::npos : semi - prefix.size());
    std::vector<std::string> parts = split(value, '.');
    if (parts.size() != 2) continue;
    auto payload = base64URLDecode(parts[0]);
    if (!payload) continue;
    auto d = decodeSessionData(*payload);
    // Deletion lines and sessions awaiting a second factor carry no SID, so the search goes on to
    // the next line.
    if (d && !d->SID.empty()) return d;
  }
  return std::nullopt;
}

// Empty when the response sets no session with an ID.
std::string SessionIDFromResponse(const httpd::Response& w) {
  auto d = SessionFromResponse(w);
  return d ? d->SID : std::string();
}

}  // namespace kh::auth

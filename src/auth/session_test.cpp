/*
 * Drives the session manager and the CSRF helpers through their public calls, with a response
 * recorder in place of a browser and a settable clock in place of real time. Many cases sign in,
 * hand the cookie back to Read under a changed time, User-Agent or text, and compare the error
 * text, the payload or the rewritten cookie. The fixture shares one manager and one clock, and
 * keeps what the last successful read returned and wrote, so that a test can chain requests as a
 * browser would. The CSRF and helper tests work without it and build requests and responses
 * directly.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <random>

#include "auth/crypto.h"
#include "common/strings.h"

namespace kh::auth {
namespace {

// 64 digits give 32 bytes, the shortest key the manager accepts, so cutting off a single digit
// must already fail.
const std::string kSitzungKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kSitzungUA = "Mozilla/5.0 (X11; Linux x86_64) Testbrowser";

// The value of the last Set-Cookie line for the cookie, nullopt when none.
std::optional<std::string> setCookie(const httpd::Response& w, const std::string& name) {
  // Later lines overwrite earlier ones, as in a browser. For "kh_csrf=abc; Path=/" the name has 7
  // characters and the semicolon stands at 11, so the value starts at 8 and has 11 - 7 - 1 = 3
  // characters.
  std::optional<std::string> v;
  for (const auto& line : w.setCookieLines()) {
    if (startsWith(line, name + "=")) v = line.substr(name.size() + 1, line.find(';') - name.size() - 1);
  }
  return v;
}

// An empty argument leaves its header out altogether; request("") is therefore a browser with a
// User-Agent but no cookies.
std::unique_ptr<httpd::Request> request(const std::string& cookies, const std::string& ua = kSitzungUA) {
  auto r = httpd::newRequest("GET", "/");
  if (!ua.empty()) r->header.add("User-Agent", ua);
  if (!cookies.empty()) r->header.add("Cookie", cookies);
  return r;
}

struct Fixture : ::testing::Test {
  int64_t clock = 1'700'000'000;
  std::shared_ptr<SessionManager> sm = NewSessionManager(kSitzungKey, 3600, false);
  void SetUp() override {
    // The lambda reads the member at each call, so a test moves the manager's time just by
    // changing clock.
    sm->setClock([this] { return clock; });
    sm->SetMaxLifetime(43200);
  }
  // A signed-in browser: its session cookie value.
  std::string signIn(int64_t uid = 7) {
    httpd::ResponseRecorder w;
    // The session id is kept in sid as a side effect, for tests that check that it survives later
    // reads.
    sid = sm->NewSession(w, *request(""), uid, "0123456789abcdef");
    return *setCookie(w, kSessionCookie);
  }
  // Reads with the cookie; returns the error message or "" on success.
  std::string readError(const std::string& cookie, const std::string& ua = kSitzungUA) {
    httpd::ResponseRecorder w;
    try {
      // When Read throws, last and next keep the values of the previous successful read. A read
      // that succeeds without writing a cookie leaves next empty.
      last = sm->Read(w, *request("kh_session=" + cookie, ua));
      next = setCookie(w, kSessionCookie).value_or("");
      return "";
    } catch (const AuthError& e) {
      return e.what();
    }
  }
  std::string sid;
  SessionData last;
  std::string next;
};

TEST(SessionManagerKey, KeyRules) {
  EXPECT_NO_THROW(NewSessionManager(kSitzungKey, 3600, false));
  EXPECT_NO_THROW(NewSessionManager(toUpper(kSitzungKey), 3600, false));
  // In order: 31 whole bytes, an odd number of digits, the right length with a character that is
  // not hexadecimal, and no key at all.
  for (std::string bad : {kSitzungKey.substr(0, 62), kSitzungKey.substr(0, 63), kSitzungKey.substr(0, 63) + "g", std::string()}) {
    try {
      NewSessionManager(bad, 3600, false);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "app.encryption_key muss ein 64-stelliger Hex-String (32 Byte) sein");
    }
  }
  // 66 digits: all 33 bytes key the cookie MAC.
  auto a = NewSessionManager(kSitzungKey + "01", 3600, false);
  auto b = NewSessionManager(kSitzungKey + "02", 3600, false);
  auto c = NewSessionManager(kSitzungKey, 3600, false);
  EXPECT_NE(a->sign("x"), b->sign("x"));
  EXPECT_NE(a->sign("x"), c->sign("x"));
  // The cookie key is derived for this use: the raw application key does
  // not produce the MAC.
  std::string mac = c->sign("x").substr(c->sign("x").find('.') + 1);
  EXPECT_NE(mac, base64URLEncode(HMACSHA256(*hexDecode(kSitzungKey), "x")));
}

TEST_F(Fixture, NewSessionCookieAndPayload) {
  httpd::ResponseRecorder w;
  std::string id = sm->NewSession(w, *request(""), 42, "0123456789abcdef");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto lines = w.setCookieLines();
  ASSERT_EQ(lines.size(), 2u);
  // The session cookie is written before the CSRF cookie, and the indexes here rely on that order.
  // The CSRF line is expected without HttpOnly and with the laxer SameSite.
  EXPECT_TRUE(endsWith(lines[0], "; Path=/; Max-Age=3600; HttpOnly; SameSite=Strict")) << lines[0];
  EXPECT_TRUE(startsWith(lines[1], "kh_csrf=")) << lines[1];
  EXPECT_TRUE(endsWith(lines[1], "; Path=/; SameSite=Lax")) << lines[1];
  EXPECT_EQ(setCookie(w, kCSRFCookie)->size(), 43u);

  std::string value = *setCookie(w, kSessionCookie);
  auto payload = sm->verify(value);
  ASSERT_TRUE(payload);
  // Compared as text and not parsed: a different key order, or an optional field written although
  // it is empty, fails here.
  EXPECT_EQ(*payload, "{\"uid\":42,\"fp\":\"" + sha256Hex(kSitzungUA) +
                          "\",\"iat\":1700000000,\"la\":1700000000,\"ra\":1700000000,\"pwv\":\"0123456789abcdef\","
                          "\"sid\":\"" + id + "\"}");
  EXPECT_EQ(SessionIDFromResponse(w), id);

  // Secure flag and no Max-Age without idle limit.
  auto s2 = NewSessionManager(kSitzungKey, 0, true);
  httpd::ResponseRecorder w2;
  s2->NewSession(w2, *request(""), 1, "v");
  EXPECT_TRUE(endsWith(w2.setCookieLines()[0], "; Path=/; HttpOnly; Secure; SameSite=Strict"))
      << w2.setCookieLines()[0];
  EXPECT_TRUE(endsWith(w2.setCookieLines()[1], "; Path=/; Secure; SameSite=Lax"));
}

TEST_F(Fixture, IdleAndAbsoluteLimitsAtTheirBoundaries) {
  std::string c = signIn();
  // Exactly 3600 idle seconds are still accepted. The following step of 3601 counts from this
  // read, because next carries the refreshed activity time.
  clock += 3600;
  EXPECT_EQ(readError(c), "");
  EXPECT_EQ(last.LastActivity, clock);
  clock += 3601;
  EXPECT_EQ(readError(next), "Session abgelaufen");

  // Active every hour: accepted until 43200 s after sign-in, then expired.
  clock = 1'700'000'000;
  c = signIn();
  // Each step lies right on the idle limit, and 12 * 3600 = 43200 reaches the absolute one. The
  // loop has to go on with next: the first cookie would be 7200 seconds idle in the second round.
  // The extra second afterwards leaves the idle time at 1, so that refusal can come from the
  // absolute limit alone.
  for (int i = 0; i < 12; ++i) {
    clock += 3600;
    ASSERT_EQ(readError(c), "") << i;
    c = next;
  }
  EXPECT_EQ(clock - 1'700'000'000, 43200);
  clock += 1;
  EXPECT_EQ(readError(c), "Session abgelaufen");

  // No limits at 0.
  sm = NewSessionManager(kSitzungKey, 0, false);
  // The clock belongs to the manager object, so the new one needs it set again before signing in.
  sm->setClock([this] { return clock; });
  sm->SetMaxLifetime(-5);
  EXPECT_EQ(sm->MaxLifetime(), 0);
  c = signIn();
  clock += 10 * 86400;
  EXPECT_EQ(readError(c), "");
}

TEST_F(Fixture, ReadRefreshesActivityAndRegenerationTime) {
  std::string c = signIn();
  // The regeneration time moves once it is more than 300 seconds old: unchanged at 300, renewed at
  // 301. The session id and the sign-in time stay the same through it.
  clock += 300;
  ASSERT_EQ(readError(c), "");
  EXPECT_EQ(last.RegeneratedAt, 1'700'000'000);  // not older than 300 s yet
  clock += 1;
  ASSERT_EQ(readError(next), "");
  EXPECT_EQ(last.RegeneratedAt, clock);
  EXPECT_EQ(last.LastActivity, clock);
  EXPECT_EQ(last.IssuedAt, 1'700'000'000);
  EXPECT_EQ(last.SID, sid);
}

TEST_F(Fixture, FingerprintChangeIsRefused) {
  std::string c = signIn();
  EXPECT_EQ(readError(c, "Mozilla/5.0 anderer Browser"), "Session ungültig");
  EXPECT_EQ(readError(c, ""), "Session ungültig");
  // A refusal does not spoil the cookie: the right browser can still use it afterwards.
  EXPECT_EQ(readError(c), "");
}

TEST_F(Fixture, ForgedTruncatedAndResignedCookies) {
  std::string c = signIn();
  size_t dot = c.find('.');
  std::vector<std::string> bad = {
      c.substr(0, c.size() - 1),          // truncated MAC
      c.substr(0, dot),                   // payload only
      c.substr(0, dot + 1),               // empty MAC
      "." + c.substr(dot + 1),            // empty payload
      c.substr(1),                        // payload cut at the front
      c + "A",                            // MAC too long
      c + "=",                            // padding
      "a.b.c",                            //
      "%%%.%%%",                          //
  };
  // One changed character anywhere.
  for (size_t i = 0; i < c.size(); ++i) {
    if (c[i] == '.') continue;
    std::string x = c;
    // Any character but 'A' becomes 'A', and 'A' becomes 'B', so the copy differs every time. The
    // last position is the delicate one: 43 base64 characters hold 258 bits for a MAC of 256, so
    // turning a final 'A' into 'B' changes unused bits alone. A lenient decoder would see the same
    // MAC, yet the cookie must be refused.
    x[i] = x[i] == 'A' ? 'B' : 'A';
    bad.push_back(x);
  }
  // A payload of our own making, signed with another key.
  auto other = NewSessionManager(std::string(64, 'f'), 3600, false);
  // The record is well formed and names another user; nothing but the foreign key gives it away.
  SessionData d = *decodeSessionData(*sm->verify(c));
  d.UserID = 1;
  bad.push_back(other->sign(encodeSessionData(d)));
  // A valid MAC over a payload that is no session record.
  bad.push_back(sm->sign("[1,2,3]"));
  // These pass the MAC check and reach the JSON reading, where "uid" must be an integer: neither
  // the text "7" nor 1.5 is converted.
  bad.push_back(sm->sign("{\"uid\":\"7\"}"));
  bad.push_back(sm->sign("{\"uid\":1.5}"));
  bad.push_back(sm->sign("not json"));
  for (const auto& b : bad) EXPECT_EQ(readError(b), "Session ungültig") << b;

  // An empty cookie value counts as having no session, not as an invalid one.
  EXPECT_EQ(readError(""), "keine Session");
  httpd::ResponseRecorder w;
  EXPECT_THROW(sm->Read(w, *request("")), AuthError);
  // A refused read must leave the response without cookies.
  EXPECT_TRUE(w.setCookieLines().empty());
}

// A browser sends the same cookie many times: every read after the first
// gives what the first gave, for its own browser, time and cookie alone.
TEST_F(Fixture, RepeatedReadsOfOneCookie) {
  std::string c = signIn();
  ASSERT_EQ(readError(c), "");
  const std::string erste = next;
  EXPECT_EQ(readError(c), "");
  EXPECT_EQ(next, erste);  // same second, same line
  EXPECT_EQ(readError(c, "Mozilla/5.0 anderer Browser"), "Session ungültig");
  EXPECT_EQ(readError(c), "");
  clock += 10;
  ASSERT_EQ(readError(c), "");
  EXPECT_NE(next, erste);
  EXPECT_EQ(last.LastActivity, clock);
  EXPECT_EQ(decodeSessionData(*sm->verify(next))->LastActivity, clock);
  // The MAC kept, the payload changed: refused although the MAC was seen.
  std::string x = c;
  // The table of checked cookies hashes the last 32 characters, which this change leaves alone.
  // The altered value thus gets the same hash as the known one, and comparing the whole value has
  // to tell them apart.
  x[3] = x[3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(readError(x), "Session ungültig");
  clock += 3601;
  // The first cookie still carries its sign-in time as last activity, so it is 3611 seconds idle
  // by now, although it has been read successfully before.
  EXPECT_EQ(readError(c), "Session abgelaufen");
}

TEST_F(Fixture, RandomGarbageNeverCrashes) {
  // The fixed seed makes a failing input come up again on the next run.
  std::mt19937 rng(5);
  std::string c = signIn();
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.=+/";
  for (int i = 0; i < 3000; ++i) {
    std::string x = c;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which means appending for an insertion; the other two
      // edits skip it.
      size_t pos = rng() % (x.size() + 1);
      switch (rng() % 3) {
        case 0: if (pos < x.size()) x[pos] = alphabet[rng() % alphabet.size()]; break;
        case 1: x.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
        default: if (pos < x.size()) x.erase(pos, 1 + rng() % 8);
      }
    }
    std::string err = readError(x);
    // Edits can cancel out, for example by replacing a character with itself. The text is then the
    // genuine cookie and has to be accepted, hence the last condition.
    EXPECT_TRUE(err == "Session ungültig" || err == "keine Session" || x == c) << x << " " << err;
  }
}

TEST_F(Fixture, PendingSecondFactorCookie) {
  httpd::ResponseRecorder w;
  sm->NewPending2FASession(w, *request(""), 9);
  std::string c = *setCookie(w, kSessionCookie);
  EXPECT_TRUE(setCookie(w, kCSRFCookie));
  // The user id is 0 and neither a password version nor a session id appears, so this cookie alone
  // signs nobody in.
  EXPECT_EQ(*sm->verify(c), "{\"uid\":0,\"fp\":\"" + sha256Hex(kSitzungUA) +
                                "\",\"iat\":1700000000,\"la\":1700000000,\"ra\":1700000000,\"p2fa\":9,"
                                "\"p2fat\":1700000000}");
  // 100000 seconds exceed both the idle and the absolute limit. Read still returns the record and
  // does not rewrite it; its age can be told from Pending2FAAt, which keeps its first value.
  clock += 100000;  // no lifetime applies
  httpd::ResponseRecorder w2;
  SessionData d = sm->Read(w2, *request("kh_session=" + c));
  EXPECT_EQ(d.Pending2FAUser, 9);
  EXPECT_EQ(d.UserID, 0);
  EXPECT_TRUE(w2.setCookieLines().empty());
  EXPECT_EQ(readError(c, "anderer Browser"), "Session ungültig");
  EXPECT_EQ(SessionIDFromResponse(w), "");
}

TEST_F(Fixture, RenewKeepsSessionAndChangesVersion) {
  std::string c = signIn();
  clock += 50;
  httpd::ResponseRecorder w;
  // The cookie refreshed by this read goes to a discarding response, so w holds just what Renew
  // writes.
  SessionData d = sm->Read(*httpd::Response::discarding(), *request("kh_session=" + c));
  sm->Renew(w, "fedcba9876543210", d);
  ASSERT_EQ(w.setCookieLines().size(), 1u);  // no new CSRF token
  ASSERT_EQ(readError(*setCookie(w, kSessionCookie)), "");
  EXPECT_EQ(last.PwVersion, "fedcba9876543210");
  EXPECT_EQ(last.SID, sid);
  EXPECT_EQ(last.IssuedAt, 1'700'000'000);
}

TEST_F(Fixture, ClearDeletesBothCookies) {
  httpd::ResponseRecorder w;
  sm->Clear(w);
  // Browsers identify a cookie by name, domain and path, so a deletion needs the same Path as the
  // cookie it removes.
  EXPECT_EQ(w.setCookieLines(), (std::vector<std::string>{"kh_csrf=; Path=/; Max-Age=0; SameSite=Lax",
                                                           "kh_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"}));
  EXPECT_EQ(SessionIDFromResponse(w), "");
}

TEST(CSRF, TokenChoice) {
  // From the request's cookie.
  httpd::ResponseRecorder w1;
  EXPECT_EQ(CSRFToken(w1, *request("kh_csrf=abc"), false), "abc");
  EXPECT_TRUE(w1.setCookieLines().empty());
  // New when the request has none; the same token for a second form.
  httpd::ResponseRecorder w2;
  std::string t = CSRFToken(w2, *request(""), true);
  EXPECT_EQ(t.size(), 43u);
  EXPECT_EQ(w2.setCookieLines(), (std::vector<std::string>{"kh_csrf=" + t + "; Path=/; Secure; SameSite=Lax"}));
  // The second call finds the token on the response. Drawing another would replace the cookie and
  // leave the first form of the page with a token that no longer matches.
  EXPECT_EQ(CSRFToken(w2, *request(""), true), t);
  // A deletion on this response wins over the request's cookie.
  auto sm = NewSessionManager(kSitzungKey, 3600, false);
  httpd::ResponseRecorder w3;
  sm->Clear(w3);
  // The browser will drop "abc" on receiving this response, so a form carrying it would be refused
  // when posted.
  std::string t3 = CSRFToken(w3, *request("kh_csrf=abc"), false);
  EXPECT_NE(t3, "abc");
  EXPECT_EQ(t3.size(), 43u);
  // The token issued at sign-in on the same response.
  httpd::ResponseRecorder w4;
  sm->NewSession(w4, *request("kh_csrf=alt"), 1, "v");
  EXPECT_EQ(CSRFToken(w4, *request("kh_csrf=alt"), false), *setCookie(w4, kCSRFCookie));
}

TEST(CSRF, FormPostsWithoutOrWithForeignOrStaleTokenAreRefused) {
  auto sm = NewSessionManager(kSitzungKey, 3600, false);
  // Browser A signs in twice (stale token from before the second sign-in);
  // browser B has its own session.
  httpd::ResponseRecorder a1, a2, b;
  sm->NewSession(a1, *request(""), 1, "v");
  std::string stale = *setCookie(a1, kCSRFCookie);
  sm->NewSession(a2, *request(""), 1, "v");
  std::string current = *setCookie(a2, kCSRFCookie);
  sm->NewSession(b, *request(""), 2, "v");
  std::string foreign = *setCookie(b, kCSRFCookie);
  ASSERT_NE(stale, current);

  // The session value is no real cookie: the comparison looks at the CSRF cookie and the submitted
  // token, not at who is signed in.
  auto postA = request("kh_session=x; kh_csrf=" + current);
  EXPECT_TRUE(CSRFValid(*postA, current));
  EXPECT_FALSE(CSRFValid(*postA, ""));
  EXPECT_FALSE(CSRFValid(*postA, stale));
  EXPECT_FALSE(CSRFValid(*postA, foreign));
  std::string oneOff = current;
  oneOff[10] = oneOff[10] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(CSRFValid(*postA, oneOff));
  EXPECT_FALSE(CSRFValid(*postA, current.substr(1)));
  EXPECT_FALSE(CSRFValid(*request(""), current));
  // Both sides are empty and thus equal, but an empty token must not count as a match.
  EXPECT_FALSE(CSRFValid(*request("kh_csrf="), ""));
  // A token set on the current response does not count yet.
  httpd::ResponseRecorder w;
  std::string fresh = CSRFToken(w, *request(""), false);
  EXPECT_FALSE(CSRFValid(*request(""), fresh));
}

TEST(SessionHelpers, PasswordVersionAndCookieReading) {
  EXPECT_EQ(PasswordVersion("abc"), sha256Hex("abc").substr(0, 16));
  EXPECT_NE(PasswordVersion("$argon2id$a"), PasswordVersion("$argon2id$b"));
  auto r = request("a=1; kh_session=\"q\"; kh_session=second");
  // The surrounding quotes are removed, and the first of two cookies with the same name wins.
  EXPECT_EQ(requestCookie(*r, "kh_session"), "q");
  EXPECT_EQ(requestCookie(*r, "a"), "1");
  EXPECT_FALSE(requestCookie(*r, "b"));
  auto bad = request("kh_session=a\\b; kh_session=ok");
  // A backslash is not allowed in a cookie value; that pair is passed over and the search goes on
  // to the next one of the same name.
  EXPECT_EQ(requestCookie(*bad, "kh_session"), "ok");
  // Unknown keys are ignored and null leaves a field at its default, whereas a known key of the
  // wrong type refuses the whole record.
  EXPECT_EQ(decodeSessionData("{\"uid\":3,\"extra\":[1],\"sid\":null}")->UserID, 3);
  EXPECT_FALSE(decodeSessionData("{\"fp\":5}"));
}

}  // namespace
}  // namespace kh::auth

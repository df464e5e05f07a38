#include "flash/flash.h"

#include <gtest/gtest.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

namespace kh::flash {
namespace {

// The value of the last "kh_flash" Set-Cookie line.
std::string cookieValue(const httpd::Response& w) {
  std::string v;
  for (const auto& line : w.setCookieLines()) {
    if (line.rfind("kh_flash=", 0) == 0) v = line.substr(9, line.find(';') - 9);
  }
  return v;
}

std::unique_ptr<httpd::Request> withCookie(const std::string& value) {
  auto r = httpd::newRequest("GET", "/");
  r->header.add("Cookie", "other=1; kh_flash=" + value);
  return r;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Flash, SetThenTakeRoundTrip) {
  SetSecure(false);
  auto r = httpd::newRequest("POST", "/x");
  auto w = httpd::ResponseRecorder();
  Set(w, *r, "success", "Gespeichert <b>&</b> \"fertig\" ä");
  ASSERT_EQ(w.setCookieLines().size(), 1u);
  const std::string line = w.setCookieLines()[0];
  EXPECT_NE(line.find("; Path=/; Max-Age=60; HttpOnly; SameSite=Lax"), std::string::npos) << line;
  EXPECT_EQ(line.find("Secure"), std::string::npos);
  // "<" travels as a Unicode escape inside the JSON (escaped once more for the cookie).
  EXPECT_NE(line.find("%5Cu003cb%5Cu003e"), std::string::npos) << line;

  auto next = withCookie(cookieValue(w));
  httpd::ResponseRecorder w2;
  auto msgs = Take(w2, *next);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], (Message{"success", "Gespeichert <b>&</b> \"fertig\" ä"}));
  ASSERT_EQ(w2.setCookieLines().size(), 1u);
  EXPECT_EQ(w2.setCookieLines()[0], "kh_flash=; Path=/; Max-Age=0; HttpOnly");
}

// Several messages of one answer travel in one cookie, after those the
// request brought.
TEST(Flash, SetAlleKeepsEveryMessageInOrder) {
  SetSecure(false);
  auto first = httpd::newRequest("POST", "/x");
  auto w1 = httpd::ResponseRecorder();
  Set(w1, *first, "info", "vorher");
  auto r = withCookie(cookieValue(w1));
  auto w = httpd::ResponseRecorder();
  SetAlle(w, *r, {{"warning", "Mandat fehlt"}, {"success", "Gespeichert"}});
  ASSERT_EQ(w.setCookieLines().size(), 1u);
  auto next = withCookie(cookieValue(w));
  std::vector<Message> erwartet = {{"info", "vorher"}, {"warning", "Mandat fehlt"}, {"success", "Gespeichert"}};
  EXPECT_EQ(peek(*next), erwartet);
}

TEST(Flash, SeveralMessagesOfOneResponseAllArrive) {
  SetSecure(false);
  auto r = withCookie("%5B%7B%22type%22%3A%22info%22%2C%22message%22%3A%22alt%22%7D%5D");
  auto w = httpd::ResponseRecorder();
  w.header().add("Set-Cookie", "andere=1; Path=/");
  Set(w, *r, "warning", "eins");
  Set(w, *r, "warning", "zwei");
  Set(w, *r, "success", "fertig");
  auto lines = w.setCookieLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "andere=1; Path=/");
  auto next = withCookie(cookieValue(w));
  auto msgs = peek(*next);
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0].Message, "alt");
  EXPECT_EQ(msgs[1].Message, "eins");
  EXPECT_EQ(msgs[2].Message, "zwei");
  EXPECT_EQ(msgs[3], (Message{"success", "fertig"}));
}

TEST(Flash, SecureAttribute) {
  SetSecure(true);
  auto r = withCookie("%5B%7B%22type%22%3A%22info%22%2C%22message%22%3A%22a%22%7D%5D");
  httpd::ResponseRecorder w;
  Set(w, *r, "error", "b");
  EXPECT_NE(w.setCookieLines()[0].find("; HttpOnly; Secure; SameSite=Lax"), std::string::npos);
  httpd::ResponseRecorder w2;
  Take(w2, *r);
  EXPECT_EQ(w2.setCookieLines()[0], "kh_flash=; Path=/; Max-Age=0; HttpOnly; Secure");
  SetSecure(false);
  // The request's message comes first, the new one after it.
  auto msgs = peek(*withCookie(cookieValue(w)));
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], (Message{"info", "a"}));
  EXPECT_EQ(msgs[1], (Message{"error", "b"}));
}

TEST(Flash, LongMessageIsCutAtThousandCodePoints) {
  auto r = httpd::newRequest("GET", "/");
  for (size_t n : {1000u, 1001u}) {
    httpd::ResponseRecorder w;
    Set(w, *r, "info", repeat("x", n));
    auto msgs = peek(*withCookie(cookieValue(w)));
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].Message, n == 1000 ? repeat("x", 1000) : repeat("x", 1000) + "…");
  }
  // Code points, not bytes: 1000 umlauts fit, but escape to more than 3500
  // characters, so the single message is cut to 200 plus "…".
  httpd::ResponseRecorder w;
  Set(w, *r, "info", repeat("ä", 1000));
  auto msgs = peek(*withCookie(cookieValue(w)));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Message, repeat("ä", 200) + "…");
}

TEST(Flash, OldestMessagesArePushedOut) {
  auto r = httpd::newRequest("GET", "/");
  std::string value;
  // Five messages of 600 letters each: every new one beyond the fifth
  // pushes out the oldest, and the newest always survives.
  for (int i = 0; i < 8; ++i) {
    auto req = value.empty() ? httpd::newRequest("GET", "/") : withCookie(value);
    httpd::ResponseRecorder w;
    Set(w, *req, "info", std::to_string(i) + repeat("m", 600));
    value = cookieValue(w);
    EXPECT_LE(value.size(), 3500u);
  }
  auto msgs = peek(*withCookie(value));
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.back().Message[0], '7');
  EXPECT_LT(msgs.size(), 8u);
  for (size_t i = 1; i < msgs.size(); ++i) EXPECT_EQ(msgs[i].Message[0], msgs[i - 1].Message[0] + 1);
  // Adding one more pushes out exactly as many old ones as needed.
  httpd::ResponseRecorder w;
  Set(w, *withCookie(value), "info", "8");
  auto after = peek(*withCookie(cookieValue(w)));
  EXPECT_EQ(after.size(), msgs.size() + 1);
}

TEST(Flash, BrokenCookiesGiveNothingAndStay) {
  for (const char* bad : {"%zz", "%5B", "%7B%7D", "null", "%5B1%5D", "%5B%7B%22type%22%3A3%7D%5D", ""}) {
    auto r = withCookie(bad);
    EXPECT_TRUE(peek(*r).empty()) << bad;
    httpd::ResponseRecorder w;
    EXPECT_TRUE(Take(w, *r).empty()) << bad;
    EXPECT_TRUE(w.setCookieLines().empty()) << bad;
  }
  httpd::ResponseRecorder w;
  EXPECT_TRUE(Take(w, *httpd::newRequest("GET", "/")).empty());
  EXPECT_EQ(w.header().size(), 0u);
}

TEST(Flash, DescribedForTemplates) {
  // The member "Message" of the struct of the same name is the text field.
  using D = boost::describe::describe_members<Message, boost::describe::mod_public>;
  std::vector<std::string> names;
  boost::mp11::mp_for_each<D>([&](auto d) {
    names.push_back(d.name);
    static_assert(std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, std::string Message::*>);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"Type", "Message"}));
}

}  // namespace
}  // namespace kh::flash

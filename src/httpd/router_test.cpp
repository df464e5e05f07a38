/*
 * Requests are built in memory, passed straight to a finished handler and judged by the recorded
 * status, body and headers, so no connection is involved. The router tests use handlers that name
 * themselves in the body, which shows which route won. The global chain tests run the four
 * middlewares over a small set of routes, with a Gate object standing in for settings and
 * sessions. The last test checks the wrapping order of chain alone.
 */
#include "httpd/router.h"

#include <gtest/gtest.h>

#include <cstring>

#include "httpd/helpers.h"

namespace kh::httpd {
namespace {

// The body tells which route was taken and, when the pattern has an "id" parameter, which value it
// got: "view id=42".
Handler says(std::string text) {
  return [text](Request& r, Response& w) {
    std::string out = text;
    if (auto id = r.pathValue("id"); !id.empty()) out += " id=" + id;
    w.write(out);
  };
}

struct Answer {
  int code;
  std::string body;
  Header header;
};

// A contentLength of zero or more is only declared; no body is attached, so a size above the limit
// can be tested without its bytes. The default -1 leaves the request as newRequest made it.
Answer call(const Handler& h, std::string_view method, std::string_view target, int64_t contentLength = -1) {
  auto r = newRequest(method, target);
  if (contentLength >= 0) r->contentLength = contentLength;
  ResponseRecorder w;
  h(*r, w);
  w.finish();
  return {w.code(), w.body(), w.sentHeader()};
}

TEST(Router, MatchingRules) {
  Router rt;
  rt.get("/contacts", says("list"));
  rt.get("/contacts/{id}", says("view"));
  rt.get("/contacts/new", says("new"));  // registered after the parameter: the literal still wins
  rt.post("/contacts/{id}/edit", says("edit"));
  rt.get("/", says("start"));
  rt.prefix("/static/", says("static"));
  Handler h = rt.handler();
  // The 405 rows ask for a path registered under another method only. HEAD is among them because
  // the router does not fall back from HEAD to a GET route.
  struct Case {
    const char* method;
    const char* target;
    int code;
    const char* body;
  } cases[] = {
      {"GET", "/contacts", 200, "list"},
      {"GET", "/contacts/", 200, "list"},  // trailing slash
      {"GET", "/contacts/new", 200, "new"},
      {"GET", "/contacts/42", 200, "view id=42"},
      {"GET", "/contacts/42/", 200, "view id=42"},
      {"POST", "/contacts/7/edit", 200, "edit id=7"},
      {"GET", "/", 200, "start"},
      {"GET", "/static/css/app.css", 200, "static"},
      {"DELETE", "/static/x", 200, "static"},  // any method below the prefix
      {"GET", "/contacts/1/2", 404, "404 page not found\n"},
      {"GET", "/nothing", 404, "404 page not found\n"},
      {"GET", "/contacts//edit", 404, "404 page not found\n"},  // a parameter never matches an empty segment
      {"POST", "/contacts", 405, "Methode nicht erlaubt\n"},
      {"HEAD", "/contacts/3", 405, "Methode nicht erlaubt\n"},
      {"GET", "/contacts/7/edit", 405, "Methode nicht erlaubt\n"},
  };
  for (const auto& c : cases) {
    auto a = call(h, c.method, c.target);
    EXPECT_EQ(a.code, c.code) << c.method << " " << c.target;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.target;
  }
  EXPECT_EQ(call(h, "POST", "/contacts").header.get("Allow"), "GET");
}

// For POST the literal node "new" is reached first but knows only GET, so the search turns back
// and binds "new" as the id. PUT fails in both branches, and since both paths are known the answer
// is 405 and not 404.
TEST(Router, LiteralDeadEndFallsBackToParameter) {
  Router rt;
  rt.get("/contacts/new", says("new"));
  rt.post("/contacts/{id}", says("save"));
  Handler h = rt.handler();
  EXPECT_EQ(call(h, "POST", "/contacts/new").body, "save id=new");
  EXPECT_EQ(call(h, "GET", "/contacts/new").body, "new");
  EXPECT_EQ(call(h, "PUT", "/contacts/new").code, 405);
}

// In order: the same method and pattern twice, another parameter name at the same place, no
// leading slash, braces inside a literal segment. The last line shows that a second method on the
// same pattern is no duplicate.
TEST(Router, RejectsDuplicatesAndBadPatterns) {
  Router rt;
  rt.get("/a/{id}", says("x"));
  EXPECT_THROW(rt.get("/a/{id}", says("y")), std::exception);
  EXPECT_THROW(rt.get("/a/{other}/b", says("y")), std::exception);
  EXPECT_THROW(rt.get("a", says("y")), std::exception);
  EXPECT_THROW(rt.get("/x{id}", says("y")), std::exception);
  EXPECT_NO_THROW(rt.post("/a/{id}", says("z")));
}

TEST(Router, CustomNotFoundAndStripPrefix) {
  Router rt;
  rt.notFound([](Request&, Response& w) { httpError(w, "nicht da", 404); });
  // The slash belongs to the prefix and is cut with it, so the inner handler sees "css/a.css"
  // without a leading slash.
  rt.prefix("/static/", stripPrefix("/static/", [](Request& r, Response& w) { w.write("file:" + r.path); }));
  Handler h = rt.handler();
  EXPECT_EQ(call(h, "GET", "/x").body, "nicht da\n");
  EXPECT_EQ(call(h, "GET", "/static/css/a.css").body, "file:css/a.css");
}

// Held by reference in the chain, so a test can change the mode or session after the handler is
// built and the next request sees it.
struct Gate {
  std::string mode = "0";
  std::string message = "Das System wird gewartet.";
  bool session = false;
  bool throwSession = false;
};

// The Router dies on return, but the handler shares its routes and stays usable. The Gate is only
// referenced and must outlive the handler.
Handler globalChain(Gate& g) {
  Router rt;
  WartungsPruefung p;
  p.einstellung = [&g](const std::string& key, const std::string& def) {
    if (key == "maintenance_mode") return g.mode;
    if (key == "maintenance_message") return g.message;
    return def;
  };
  p.angemeldet = [&g](Request&) {
    if (g.throwSession) throw std::runtime_error("db weg");
    return g.session;
  };
  globaleMiddlewares(rt, p);
  rt.get("/login", says("login"));
  rt.post("/login", says("posted"));
  rt.get("/sw.js", says("sw"));
  rt.prefix("/static/", says("static"));
  return rt.handler();
}

TEST(GlobalChain, HeadersOnEveryAnswer) {
  Gate g;
  Handler h = globalChain(g);
  auto tooBig = call(h, "POST", "/login", kMaxAnfrage + 1);
  EXPECT_EQ(tooBig.header.get("X-Frame-Options"), "SAMEORIGIN");  // the size limit answers after step 2
  EXPECT_FALSE(tooBig.header.has("Pragma"));                      // and before step 4
  // A served route, an unknown path and a known path with the wrong method: 200, 404 and 405 must
  // all carry both sets of headers.
  for (auto a : {call(h, "GET", "/login"), call(h, "GET", "/missing"), call(h, "PUT", "/login")}) {
    EXPECT_EQ(a.header.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(a.header.get("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(a.header.get("Referrer-Policy"), "same-origin");
    EXPECT_EQ(a.header.get("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(a.header.get("Pragma"), "no-cache");
    EXPECT_EQ(a.header.get("Expires"), "0");
  }
  g.mode = "1";
  auto a = call(h, "GET", "/login");
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(a.header.get("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(a.header.get("X-Frame-Options"), "SAMEORIGIN");
}

TEST(GlobalChain, SizeLimit) {
  Gate g;
  g.mode = "1";  // the limit comes before the maintenance gate
  Handler h = globalChain(g);
  auto a = call(h, "POST", "/login", kMaxAnfrage + 1);
  EXPECT_EQ(a.code, 413);
  EXPECT_EQ(a.body, "Die Anfrage ist zu groß (höchstens 200 MB).\n");
  EXPECT_EQ(a.header.get("Content-Type"), "text/plain; charset=utf-8");
  g.mode = "0";
  // Exactly the limit is still allowed, since only a larger declared length is refused.
  EXPECT_EQ(call(h, "POST", "/login", kMaxAnfrage).code, 200);
  EXPECT_EQ(call(h, "POST", "/login").code, 200);
}

// n bytes of 'x' without holding them anywhere
struct Generated : BodyReader {
  // Bytes still to come. At zero, read returns 0, which ends the loop of the handler below.
  int64_t left;
  explicit Generated(int64_t n) : left(n) {}
  size_t read(char* buf, size_t n) override {
    size_t k = size_t(std::min<int64_t>(int64_t(n), left));
    std::memset(buf, 'x', k);
    left -= int64_t(k);
    return k;
  }
};

TEST(GlobalChain, BodyBeyondLimitFailsWhenRead) {
  Handler h = anfrageGroesseBegrenzen([](Request& r, Response& w) {
    // The limit is 3200 full buffers of 65536 bytes, so the larger body differs by a single byte
    // at the very end.
    char buf[1 << 16];
    int64_t total = 0;
    try {
      while (size_t n = r.readBody(buf, sizeof buf)) total += int64_t(n);
      w.write("gelesen " + std::to_string(total));
    } catch (const std::exception&) {
      httpError(w, "zu groß", 400);
    }
  });
  for (int64_t size : {kMaxAnfrage + 1, kMaxAnfrage}) {
    auto r = newRequest("POST", "/up");
    r->contentLength = -1;  // undeclared length: the limited reader stops it
    r->setBody(std::make_unique<Generated>(size));
    ResponseRecorder w;
    h(*r, w);
    w.finish();
    EXPECT_EQ(w.body(), size > kMaxAnfrage ? "zu groß\n" : "gelesen " + std::to_string(kMaxAnfrage));
  }
}

TEST(GlobalChain, MaintenanceGate) {
  Gate g;
  Handler h = globalChain(g);
  // Only the exact text "1" closes the gate; even a trailing space leaves it open.
  for (const char* v : {"true", "on", "1 ", "0", ""}) {
    g.mode = v;
    EXPECT_EQ(call(h, "GET", "/login").code, 200) << v;
  }
  g.mode = "1";
  g.message = "Bis <b>gleich</b>";
  auto a = call(h, "GET", "/login");
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(a.header.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(a.body.find("<title>Wartung</title>"), std::string::npos);
  EXPECT_NE(a.body.find("<h1>Wartungsmodus</h1>"), std::string::npos);
  EXPECT_NE(a.body.find("Bis &lt;b&gt;gleich&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(call(h, "GET", "/static/css/app.css").code, 200);
  EXPECT_EQ(call(h, "GET", "/sw.js").code, 200);
  // The gate stands before the route lookup, so an unknown path gets 503 here and not 404.
  EXPECT_EQ(call(h, "GET", "/missing").code, 503);
  g.session = true;
  EXPECT_EQ(call(h, "GET", "/login").code, 200);
  // The session flag is still true, but a lookup that throws counts as no session, so the gate
  // stays closed.
  g.throwSession = true;
  EXPECT_EQ(call(h, "GET", "/login").code, 503);
}

TEST(Chain, WrapperOrder) {
  std::string trace;
  auto mw = [&trace](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](Request& r, Response& w) {
        trace += name;
        next(r, w);
      };
    };
  };
  // Builds a(b(c(H))). Each wrapper notes its name before calling on, so the trace reads from the
  // outside in.
  Handler h = chain([&trace](Request&, Response&) { trace += "H"; }, {mw("a"), mw("b"), mw("c")});
  call(h, "GET", "/");
  EXPECT_EQ(trace, "abcH");
}

}  // namespace
}  // namespace kh::httpd

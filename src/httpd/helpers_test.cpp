/*
 * Checks the helpers against literal inputs and expected answers, and the buffering of Response
 * through ResponseRecorder. Requests come from newRequest, and a test then overwrites the fields
 * it needs, such as host, tls or a header. The table tests build a fresh request for every row,
 * while RefererZiel changes one request step by step, so the order of its lines matters. What a
 * recorder was sent is read after finish(), because a small answer stays in the buffer until then.
 */
#include "httpd/helpers.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace kh::httpd {
namespace {

TEST(Helpers, FehlerSatz) {
  // "ü" is two bytes in UTF-8, so this holds only if a whole character is raised and not the first
  // byte.
  EXPECT_EQ(fehlerSatz("ungültiger 2FA-Code"), "Ungültiger 2FA-Code.");
  EXPECT_EQ(fehlerSatz("übertrag fehlgeschlagen"), "Übertrag fehlgeschlagen.");
  EXPECT_EQ(fehlerSatz("datei fehlt (siehe oben)"), "Datei fehlt (siehe oben)");
  EXPECT_EQ(fehlerSatz("  schon fertig. "), "Schon fertig.");
  EXPECT_EQ(fehlerSatz("   "), "Unbekannter Fehler.");
  // Our own message whole; the words of a library are not for the user.
  EXPECT_EQ(fehlerSatz(Error("x")), "X.");
  EXPECT_EQ(fehlerSatz(std::runtime_error("basic_string::substr")), "Interner Fehler (Einzelheiten im Protokoll)");
}

TEST(Helpers, LokalesZiel) {
  for (const char* ok : {"/", "/betriebe/invoices?status=open&page=2", "/a#frag", "/a%20b"})
    EXPECT_TRUE(istLokalesZiel(ok)) << ok;
  // The two texts with "%zz" get as far as the escape check in parseURL; the others fail on their
  // characters before it. " /a" is refused because istLokalesZiel does not trim, unlike
  // lokalesZiel below.
  for (const char* bad : {"", "dashboard", "http://evil.example/", "//evil.example", "/\\evil.example",
                          "/a\\b", "/a\tb", "/a\nb", "/a\x7f", " /a", "/a%zz", "/a#%zz", "javascript:alert(1)"})
    EXPECT_FALSE(istLokalesZiel(bad)) << bad;
  EXPECT_EQ(lokalesZiel("  /dashboard  ", "/"), "/dashboard");
  EXPECT_EQ(lokalesZiel("https://evil.example", "/start"), "/start");
}

TEST(Helpers, RefererZiel) {
  auto r = newRequest("GET", "/x");
  // Differs from the Referer's host in case alone. The expected result also shows that the query
  // is kept and "#top" is dropped.
  r->host = "Kontor.Example:8443";
  r->header.set("Referer", "https://kontor.example:8443/betriebe/invoices?page=2#top");
  EXPECT_EQ(refererZiel(*r, "/"), "/betriebe/invoices?page=2");
  r->header.set("Referer", "https://other.example:8443/betriebe");
  EXPECT_EQ(refererZiel(*r, "/d"), "/d");
  // The host is right, but the path "//evil.example/x" would lead a browser to another site, so
  // the default is expected.
  r->header.set("Referer", "https://kontor.example:8443//evil.example/x");
  EXPECT_EQ(refererZiel(*r, "/d"), "/d");
  r->header.del("Referer");
  EXPECT_EQ(refererZiel(*r, "/d"), "/d");
}

TEST(Helpers, EigeneHerkunft) {
  // The columns are the request's host, its Origin, its Referer and the configured address; eigen
  // is the expected answer.
  struct Fall {
    const char *host, *origin, *referer, *basis;
    bool eigen;
  } faelle[] = {
      {"kontor.example:8443", "https://kontor.example:8443", "", "", true},
      {"Kontor.Example", "https://kontor.example", "", "", true},
      {"kontor.example", "https://kontor.example:443", "", "", true},
      {"kontor.example:443", "https://kontor.example", "", "", true},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", "", "", true},
      {"kontor.example", "", "https://kontor.example/finance?x=1", "", true},
      {"kontor.example", "", "", "", true},  // neither header: the token alone decides
      {"kontor.example", "", "/x?u=/betriebe", "", true},  // no browser sends it; it names no site
      // behind a proxy that rewrote the Host header: the configured address
      {"127.0.0.1:8080", "https://buch.example", "", "https://buch.example/", true},
      {"kontor.example", "https://evil.example", "", "", false},
      {"kontor.example", "https://evil.example", "https://kontor.example/x", "", false},  // Origin wins
      {"kontor.example", "", "https://evil.example/kontor.example", "", false},
      {"kontor.example", "https://kontor.example.evil.example", "", "", false},
      {"kontor.example:8443", "https://kontor.example:9443", "", "", false},
      {"kontor.example", "null", "", "", false},
      {"kontor.example", "https://user@kontor.example", "", "", false},
      {"kontor.example", "ftp://kontor.example", "", "", false},
      {"127.0.0.1:8080", "http://buch.example", "", "https://buch.example", false},  // other scheme
  };
  for (const auto& f : faelle) {
    auto r = newRequest("POST", "/x");
    // Sets the field that eigeneHerkunft reads; the Host header keeps the "example.com" that
    // newRequest gave it.
    r->host = f.host;
    // An empty column leaves the header out, so these rows test a missing header and not an empty
    // one.
    if (*f.origin) r->header.set("Origin", f.origin);
    if (*f.referer) r->header.set("Referer", f.referer);
    EXPECT_EQ(eigeneHerkunft(*r, f.basis), f.eigen) << f.host << " " << f.origin << " " << f.referer;
  }
}

TEST(Helpers, OeffentlicheAdresseTakesTheRequestWhereTheConfiguredOneWouldNotWork) {
  struct Fall {
    const char* basis;
    const char* host;
    bool tls;
    const char* erwartet;
  };
  // In the fourth row the slashes are cut, "127." marks the basis as loopback and the bracketed
  // host passes the character check, so the request's address is expected. In the row with the
  // quote the host fails that check and the loopback address stays.
  const std::vector<Fall> faelle{
      {"https://buch.example/", "10.0.0.5:8080", false, "https://buch.example"},
      {"http://localhost:8080", "buero.example:8080", false, "http://buero.example:8080"},
      {"http://localhost:8080", "192.168.1.20:8443", true, "https://192.168.1.20:8443"},
      {"http://127.0.0.1:8080//", "[fd00::5]:8080", false, "http://[fd00::5]:8080"},
      {"http://localhost:8080", "localhost:8080", false, "http://localhost:8080"},
      {"http://localhost:8080", "127.0.0.1:8080", false, "http://127.0.0.1:8080"},
      // opened on this machine under another port than the example's
      {"http://localhost:8080", "127.0.0.1:9123", false, "http://127.0.0.1:9123"},
      {"http://localhost:8080", "localhost:18080", false, "http://localhost:18080"},
      {"", "Buero.Example", true, "https://buero.example"},
      {"  ", "buero.example", false, "http://buero.example"},
      {"http://localhost:8080", "evil.example/\"", false, "http://localhost:8080"},
      {"", "", false, ""},
  };
  for (const auto& f : faelle) {
    auto r = newRequest("GET", "/backup/zeitplan");
    r->host = f.host;
    r->tls = f.tls;
    EXPECT_EQ(oeffentlicheAdresse(*r, f.basis), f.erwartet) << f.basis << " " << f.host;
  }
}

TEST(Helpers, AtoiOderAndWantsJSON) {
  EXPECT_EQ(atoiOder(" 12 ", 5), 12);
  // "0" and "-3" are read as numbers but lie below 1; "12x" leaves an unread rest.
  for (const char* d : {"0", "-3", "abc", "", "12x"}) EXPECT_EQ(atoiOder(d, 5), 5) << d;
  auto r = newRequest("GET", "/api/search");
  EXPECT_TRUE(wantsJSON(*r));
  auto p = newRequest("GET", "/contacts");
  // With both types named HTML wins, whatever their order.
  p->header.set("Accept", "application/json, text/html");
  EXPECT_FALSE(wantsJSON(*p));
  p->header.set("Accept", "application/json");
  EXPECT_TRUE(wantsJSON(*p));
}

TEST(Helpers, ErrorAndRedirectAnswers) {
  ResponseRecorder w;
  // Stands for a length set before the error arose. If it were kept, 999 would be announced for a
  // body of 20 bytes: 19 of text and the line feed.
  w.header().set("Content-Length", "999");
  httpError(w, "Zugriff verweigert.", 403);
  w.finish();
  EXPECT_EQ(w.code(), 403);
  EXPECT_EQ(w.body(), "Zugriff verweigert.\n");
  EXPECT_EQ(w.sentHeader().get("Content-Length"), "20");
  EXPECT_EQ(w.sentHeader().get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.sentHeader().get("Content-Type"), "text/plain; charset=utf-8");

  auto r = newRequest("GET", "/x");
  ResponseRecorder rw;
  redirect(rw, *r, "/settings?tab=vat&x=\"ü\"", 303);
  rw.finish();
  EXPECT_EQ(rw.code(), 303);
  // The quotes stay in the header value, while "ü" is sent as its two UTF-8 bytes in hexadecimal.
  EXPECT_EQ(rw.sentHeader().get("Location"), "/settings?tab=vat&x=\"%C3%BC\"");
  EXPECT_NE(rw.body().find("See Other"), std::string::npos);
  // A bare quote in front of "%C3" would end the href attribute early; in the link it has to
  // appear as &#34;.
  EXPECT_EQ(rw.body().find("\"%C3"), std::string::npos) << "link must be escaped";
}

TEST(Response, BufferingCookiesAndDiscard) {
  ResponseRecorder w;
  w.header().add("Set-Cookie", "a=1");
  w.header().add("Set-Cookie", "b=2");
  EXPECT_EQ(w.setCookieLines(), (std::vector<std::string>{"a=1", "b=2"}));
  w.write("<p>hallo</p>");
  w.header().set("X-Late", "1");  // after the status: lost
  w.finish();
  EXPECT_EQ(w.code(), 200);
  // No type was set, so it is guessed from the leading '<'. The length is that of the 12 buffered
  // bytes.
  EXPECT_EQ(w.sentHeader().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.sentHeader().get("Content-Length"), "12");

  auto d = Response::discarding();
  d->header().add("Set-Cookie", "kh_session=x");
  // More than the buffer holds, so head and body go to the discarding sink before finish(); the
  // cookie line must still be readable afterwards.
  d->write(std::string(200000, 'x'));
  d->finish();
  EXPECT_EQ(d->setCookieLines().size(), 1u);

  // true marks the answer to a HEAD request: the body is held back but its length of 5 is still
  // announced.
  ResponseRecorder head(true);
  head.write("12345");
  head.finish();
  EXPECT_EQ(head.body(), "");
  EXPECT_EQ(head.sentHeader().get("Content-Length"), "5");

  ResponseRecorder big;
  // 70000 bytes exceed the 65536 of the buffer, so the head leaves at once, when the final size is
  // not yet known. The next write goes straight to the sink.
  big.write(std::string(70000, 'a'));
  big.write("b");
  big.finish();
  EXPECT_EQ(big.body().size(), 70001u);
  EXPECT_FALSE(big.sentHeader().has("Content-Length")) << "large bodies are streamed";

  ResponseRecorder nc;
  nc.writeHeader(304);
  // A 304 answer has no body: the write is accepted without an error and its data dropped.
  nc.write("ignored");
  nc.finish();
  EXPECT_EQ(nc.body(), "");
}

}  // namespace
}  // namespace kh::httpd

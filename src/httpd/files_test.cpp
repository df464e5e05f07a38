/*
 * Checks file delivery from the header values up to complete responses. Most response tests go
 * through one helper that builds a request, serves a path into a recorder and returns status,
 * headers and body. Expected values come from tables or from a ten-byte file whose content equals
 * its offsets, so a wrong range shows directly in the body. The file's real modification time is
 * the reference for the date conditions.
 */
#include "httpd/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testutil/testutil.h"

namespace kh::httpd {
namespace {

struct Got {
  int code;
  Header h;
  std::string body;
};

// The recorder is told about HEAD separately from the request's method, so both must be derived
// from the same argument. The result holds the headers as sent, not as they may stand afterwards.
Got serve(const std::filesystem::path& p, const std::string& name, bool inl,
          std::vector<std::pair<std::string, std::string>> headers = {}, std::string method = "GET") {
  auto r = newRequest(method, "/f");
  for (auto& [k, v] : headers) r->header.set(k, v);
  ResponseRecorder w(method == "HEAD");
  gespeicherteDateiAusliefern(w, *r, p, name, inl);
  w.finish();
  return {w.code(), w.sentHeader(), w.body()};
}

TEST(Files, DispositionKopf) {
  EXPECT_EQ(dispositionKopf("attachment", "Rechnung-1.pdf"), "attachment; filename=\"Rechnung-1.pdf\"");
  EXPECT_EQ(dispositionKopf("INLINE", "a\\b.pdf"), "inline; filename=\"a\\\\b.pdf\"");
  EXPECT_EQ(dispositionKopf("inline", "Angebot 1 \"neu\".pdf"), "inline; filename=\"Angebot 1 \\\"neu\\\".pdf\"");
  EXPECT_EQ(dispositionKopf("attachment", "Bestätigung.pdf"), "attachment; filename*=utf-8''Best%C3%A4tigung.pdf");
  // CR, LF and tab vanish while the rest stays on one line, so the name cannot start a header of
  // its own.
  EXPECT_EQ(dispositionKopf("attachment", "a\r\nSet-Cookie: x\t.pdf"), "attachment; filename=\"aSet-Cookie: x.pdf\"");
  // A kind with a blank is no token and comes back unchanged, without the file name.
  EXPECT_EQ(dispositionKopf("bad kind", "a.pdf"), "bad kind");
}

TEST(Files, HeadersByExtension) {
  struct {
    const char* name;
    bool inl;
    const char* type;
    const char* disp;
    bool csp;
  } cases[] = {
      {"a.PDF", true, "application/pdf", "inline; filename=\"a.PDF\"", false},
      {"scan.jpeg", true, "image/jpeg", "inline; filename=\"scan.jpeg\"", true},
      {"daten.XML", true, "text/plain; charset=utf-8", "inline; filename=\"daten.XML\"", true},
      {"daten.XML", false, "application/xml", "attachment; filename=\"daten.XML\"", true},
      {"liste.csv", true, "text/csv; charset=utf-8", "attachment; filename=\"liste.csv\"", true},
      {"x.html", true, "application/octet-stream", "attachment; filename=\"x.html\"", true},
      {"ohne", true, "application/octet-stream", "attachment; filename=\"ohne\"", true},
      {"C:\\tmp\\..\\", false, "application/octet-stream", "attachment; filename=\"datei\"", true},
      {"dir/sub/b.png", true, "image/png", "inline; filename=\"b.png\"", true},
  };
  for (auto& c : cases) {
    ResponseRecorder w;
    dateiKopfSetzen(w, c.name, c.inl);
    EXPECT_EQ(w.header().get("Content-Type"), c.type) << c.name;
    EXPECT_EQ(w.header().get("Content-Disposition"), c.disp) << c.name;
    EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.header().has("Content-Security-Policy"), c.csp) << c.name;
  }
}

TEST(Files, RangesAndConditions) {
  testutil::TempDir dir;
  auto p = dir.path() / "f.txt";
  testutil::writeFile(p, "0123456789");
  // Read back from the file system, because the time the file was written is not known beforehand.
  struct stat st {};
  ::stat(p.c_str(), &st);
  std::string lm = httpDate(st.st_mtim.tv_sec);

  auto all = serve(p, "f.txt", true);
  EXPECT_EQ(all.code, 200);
  EXPECT_EQ(all.body, "0123456789");
  EXPECT_EQ(all.h.get("Last-Modified"), lm);
  EXPECT_EQ(all.h.get("Accept-Ranges"), "bytes");

  // Covers closed, open and suffix ranges, an end beyond the file, and refusals. The last row asks
  // for 20 bytes of a 10-byte file and so gets a plain 200 without Content-Range.
  struct {
    const char* range;
    int code;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "ungültiger Bereich: außerhalb der Datei\n", "bytes */10"},
      {"bytes=5-2", 416, "ungültiger Bereich\n", "bytes */10"},
      {"lines=1-2", 416, "ungültiger Bereich\n", "bytes */10"},
      {"bytes=0-9,0-9", 200, "0123456789", ""},  // more than the whole: sent whole
  };
  for (auto& c : cases) {
    auto g = serve(p, "f.txt", true, {{"Range", c.range}});
    EXPECT_EQ(g.code, c.code) << c.range;
    EXPECT_EQ(g.body, c.body) << c.range;
    EXPECT_EQ(g.h.get("Content-Range"), c.contentRange) << c.range;
  }
  // Two ranges of two bytes stay below the file size, so they are sent as multipart and not
  // replaced by the whole file.
  auto multi = serve(p, "f.txt", true, {{"Range", "bytes=0-1,5-6"}});
  EXPECT_EQ(multi.code, 206);
  EXPECT_EQ(multi.h.get("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_NE(multi.body.find("Content-Range: bytes 0-1/10\r\n\r\n01\r\n"), std::string::npos);
  EXPECT_NE(multi.body.find("Content-Range: bytes 5-6/10\r\n\r\n56\r\n"), std::string::npos);
  // The length is computed before the parts are written; this catches any difference between the
  // sum and the bytes really sent.
  EXPECT_EQ(std::to_string(multi.body.size()), multi.h.get("Content-Length"));

  EXPECT_EQ(serve(p, "f.txt", true, {{"If-Modified-Since", lm}}).code, 304);
  EXPECT_EQ(serve(p, "f.txt", true, {{"If-Modified-Since", httpDate(st.st_mtim.tv_sec - 10)}}).code, 200);
  EXPECT_EQ(serve(p, "f.txt", true, {{"If-Unmodified-Since", httpDate(st.st_mtim.tv_sec - 10)}}).code, 412);
  // A matching If-Range date keeps the range; a different one gives the whole file with 200, not
  // an error.
  EXPECT_EQ(serve(p, "f.txt", true, {{"Range", "bytes=0-0"}, {"If-Range", lm}}).code, 206);
  EXPECT_EQ(serve(p, "f.txt", true, {{"Range", "bytes=0-0"}, {"If-Range", httpDate(1)}}).code, 200);

  auto head = serve(p, "f.txt", true, {}, "HEAD");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.h.get("Content-Length"), "10");
}

TEST(Files, MissingOrSpecialFiles) {
  testutil::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  ::mkfifo((dir.path() / "pipe").c_str(), 0600);
  // The pipe has no writer, so a blocking open would wait here forever. The directory can be
  // opened for reading and is refused only by the file type check.
  for (const char* n : {"missing.pdf", "sub", "pipe"}) {
    auto g = serve(dir.path() / n, "x.pdf", true);
    EXPECT_EQ(g.code, 404) << n;
    EXPECT_EQ(g.body, "404 page not found\n");
  }
  EXPECT_THROW(dateiOeffnen(dir.path() / "sub"), std::exception);
}

TEST(Files, FromContent) {
  // Offset 6 of the ten bytes is the W, so the open range yields the last four.
  TextInhalt in("Hallo Welt");
  auto r = newRequest("GET", "/f");
  r->header.set("Range", "bytes=6-");
  ResponseRecorder w;
  gespeicherteDateiAusliefernAus(w, *r, in, "gruss.txt", false, 1700000000);
  w.finish();
  EXPECT_EQ(w.code(), 206);
  EXPECT_EQ(w.body(), "Welt");
  EXPECT_EQ(w.sentHeader().get("Content-Disposition"), "attachment; filename=\"gruss.txt\"");
  EXPECT_EQ(w.sentHeader().get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
}

// The three date forms HTTP knows must give the same second, including the one with a two-digit
// year; text that is no date gives no value.
TEST(Dates, ParseForms) {
  EXPECT_EQ(parseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHTTPDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(parseHTTPDate("gestern"));
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace kh::httpd

/*
 * Checks how static files are addressed, cached and compressed, by requesting them through the
 * Browser and comparing the answers with the bytes in the web archive. The caching tests contrast
 * hashed with plain addresses, the compression test unpacks each body with the real zlib and
 * Brotli decoders, and the last test makes sure that a rendered page links to hashed addresses.
 * The expectations depend on the files packed into the archive, such as css/app.css.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>

#include "kompakt/kompakt.h"
#include "web/server.h"
#include "web/statisch.h"
#include "web/web_testbasis.h"

namespace kh::web {
namespace {

using testbasis::Browser;
using testbasis::Umgebung;

// Unpacks in a single inflate call, so the buffer has to hold the whole result: 20 times the input
// plus 1024 bytes. A larger result would not reach Z_STREAM_END and the expectation would fail.
std::string gunzip(const std::string& in) {
  z_stream z{};
  // 15 selects the largest window, and the added 16 makes zlib expect a gzip header instead of its
  // own.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out(in.size() * 20 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::string unbrotli(const std::string& in) {
  std::string out(in.size() * 20 + 1024, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written, which then
  // trims the string.
  size_t n = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

TEST(Statisch, HashAdresseWirdEinJahrBehalten) {
  Umgebung u;
  Browser b(u);
  const std::string url = staticURL("css/app.css");
  EXPECT_TRUE(std::regex_match(url, std::regex("/static/css/app\\.[0-9a-f]{12}\\.css"))) << url;
  const std::string js = staticURL("js/bootstrap.bundle.min.js");
  // The hash goes before the last extension only, so the dots inside "bootstrap.bundle.min" stay
  // untouched.
  EXPECT_TRUE(std::regex_match(js, std::regex("/static/js/bootstrap\\.bundle\\.min\\.[0-9a-f]{12}\\.js"))) << js;
  EXPECT_EQ(b.get(js).body, webArchiv().read("static/js/bootstrap.bundle.min.js"));
  // A path the archive does not hold keeps its plain address.
  EXPECT_EQ(staticURL("css/fehlt.css"), "/static/css/fehlt.css");

  const std::string& roh = webArchiv().read("static/css/app.css");
  auto a = b.get(url);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, roh);
  EXPECT_EQ(a.header.get("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_FALSE(a.header.has("Pragma"));
  EXPECT_FALSE(a.header.has("Expires"));
  EXPECT_EQ(a.header.get("Content-Type"), "text/css; charset=utf-8");

  // The plain name and the hash of an earlier build answer with the same
  // bytes, but must be revalidated.
  for (const std::string alt : {std::string("/static/css/app.css"), std::string("/static/css/app.0123456789ab.css")}) {
    auto x = b.get(alt);
    EXPECT_EQ(x.status, 200) << alt;
    EXPECT_EQ(x.body, roh) << alt;
    EXPECT_EQ(x.header.get("Cache-Control"), "no-cache") << alt;
    // The tag comes from the current bytes and not from the address, so a copy fetched under one
    // address can be revalidated under another.
    EXPECT_EQ(x.header.get("ETag"), a.header.get("ETag")) << alt;
  }
  // Something that looks like a hash on a file that does not exist stays 404.
  EXPECT_EQ(b.get("/static/css/fehlt.0123456789ab.css").status, 404);
  // Ten hex digits are not the twelve of a hash, so the name is looked up as it stands and not
  // found.
  EXPECT_EQ(b.get("/static/css/app.0123456789.css").status, 404);
}

TEST(Statisch, EtagUndBedingteAnfrage) {
  Umgebung u;
  Browser b(u);
  auto a = b.get("/static/icons/favicon-32.png");
  ASSERT_EQ(a.status, 200);
  const std::string etag = a.header.get("ETag");
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{12}\""))) << etag;
  auto n = b.anfrage("GET", "/static/icons/favicon-32.png", "", {{"If-None-Match", etag}});
  EXPECT_EQ(n.status, 304);
  EXPECT_TRUE(n.body.empty());
  EXPECT_EQ(n.header.get("ETag"), etag);
  // A tag that does not match must bring the full file again.
  EXPECT_EQ(b.anfrage("GET", "/static/icons/favicon-32.png", "", {{"If-None-Match", "\"000000000000\""}}).status, 200);
  // Every file of the archive's static folder carries a tag of its own bytes.
  EXPECT_NE(b.get("/static/js/app.js").header.get("ETag"), etag);
}

TEST(Statisch, VorkomprimierteFormen) {
  Umgebung u;
  Browser b(u);
  const std::string& roh = webArchiv().read("static/css/bootstrap.min.css");
  struct Fall {
    const char* accept;
    const char* coding;  // "" = the file as it is
  };
  // The cases cover preference and refusal: with both codings accepted br wins, "br;q=0, gzip" has
  // weight 0 for br and falls through to gzip, and "gzip;q=0" leaves the plain file.
  for (const Fall& f : {Fall{"gzip, deflate", "gzip"}, Fall{"gzip, deflate, br", "br"}, Fall{"br;q=0, gzip", "gzip"},
                        Fall{"gzip;q=0", ""}, Fall{"identity", ""}, Fall{"", ""}}) {
    auto a = b.anfrage("GET", "/static/css/bootstrap.min.css", "", {{"Accept-Encoding", f.accept}});
    ASSERT_EQ(a.status, 200) << f.accept;
    // For the plain file the expected coding is empty, which is what the header lookup gives when
    // Content-Encoding was not set.
    EXPECT_EQ(a.header.get("Content-Encoding"), f.coding) << f.accept;
    // Vary is required for the uncompressed answer too, since a cache must not hand it to clients
    // with other codings or the reverse.
    EXPECT_EQ(a.header.get("Vary"), "Accept-Encoding");
    EXPECT_EQ(a.header.get("Content-Length"), std::to_string(a.body.size()));
    const std::string coding = f.coding;
    if (coding == "gzip") {
      EXPECT_LT(a.body.size(), roh.size() / 3);
      EXPECT_EQ(gunzip(a.body), roh);
    } else if (coding == "br") {
      EXPECT_EQ(unbrotli(a.body), roh);
    } else {
      EXPECT_EQ(a.body, roh) << f.accept;
    }
    // Each form has its own tag; revalidating it gives 304.
    const std::string etag = a.header.get("ETag");
    // Accept-Encoding is repeated because the form is chosen again on this request, and the tag
    // differs by form: the bare hash, or the hash with "-gz" or "-br".
    auto n = b.anfrage("GET", "/static/css/bootstrap.min.css", "", {{"Accept-Encoding", f.accept}, {"If-None-Match", etag}});
    EXPECT_EQ(n.status, 304) << f.accept;
  }
  // Already compressed formats are sent as they are.
  auto p = b.anfrage("GET", "/static/css/fonts/bootstrap-icons.woff2", "", {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(p.status, 200);
  EXPECT_FALSE(p.header.has("Content-Encoding"));
  // Vary is set only for files that have a precompressed form, so here it must be missing.
  EXPECT_FALSE(p.header.has("Vary"));
  // The compressed forms are not files of their own.
  EXPECT_EQ(b.get("/static/css/bootstrap.min.css.gz").status, 404);
}

TEST(Statisch, SeitenBindenHashAdressenEin) {
  Umgebung u;
  u.benutzer("chef", R"({"*":true})");
  Browser b(u);
  b.anmelden("chef");
  auto a = b.get("/dashboard");
  ASSERT_EQ(a.status, 200);
  // Pages themselves must not be stored; only the files they link to may be kept.
  EXPECT_EQ(a.header.get("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
  for (const char* pfad : {"css/bootstrap.min.css", "css/app.css", "js/app.js", "js/bootstrap.bundle.min.js"})
    EXPECT_NE(a.body.find("\"" + staticURL(pfad) + "\""), std::string::npos) << pfad;
  // No file of the page is loaded under a plain address.
  const std::regex adresse("(href|src)=\"(/static/[^\"]*)\"");
  size_t n = 0;
  for (auto it = std::sregex_iterator(a.body.begin(), a.body.end(), adresse); it != std::sregex_iterator(); ++it, ++n)
    EXPECT_TRUE(std::regex_search((*it)[2].str(), std::regex("\\.[0-9a-f]{12}(\\.[a-z0-9]+)?$"))) << (*it)[2].str();
  // Guards the loop above: if the pattern matched nothing, it would pass without having checked an
  // address.
  EXPECT_GE(n, 10u);
}

}  // namespace
}  // namespace kh::web

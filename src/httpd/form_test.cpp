#include "httpd/form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>

#include "common/error.h"
#include "common/strings.h"
#include "httpd/koerper.h"
#include "testutil/kleineplatte.h"
#include "testutil/testutil.h"

namespace kh::httpd {
namespace {

// A body reader that hands out the data in small pieces, so that
// delimiters fall across reads.
struct Trickle : BodyReader {
  std::string data;
  size_t pos = 0, step;
  Trickle(std::string d, size_t s) : data(std::move(d)), step(s) {}
  size_t read(char* buf, size_t n) override {
    size_t k = std::min({n, step, data.size() - pos});
    std::memcpy(buf, data.data() + pos, k);
    pos += k;
    return k;
  }
};

std::string part(const std::string& disp, const std::string& content, const std::string& extra = "") {
  return "--XyZ\r\nContent-Disposition: " + disp + "\r\n" + extra + "\r\n" + content + "\r\n";
}

// TMPDIR set to the folder for the object's lifetime.
struct TmpdirAuf {
  std::optional<std::string> vorher;
  explicit TmpdirAuf(const std::filesystem::path& ordner) {
    if (const char* alt = std::getenv("TMPDIR")) vorher = alt;
    ::setenv("TMPDIR", ordner.c_str(), 1);
  }
  ~TmpdirAuf() {
    if (vorher) ::setenv("TMPDIR", vorher->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
};

// A request whose body came as the server receives one: appended in pieces
// of `stueck` bytes to a buffer that keeps `imSpeicher` bytes in memory.
std::unique_ptr<Request> empfangen(const std::string& body, size_t stueck, size_t imSpeicher) {
  auto puffer = std::make_unique<detail::Koerperpuffer>(imSpeicher);
  puffer->mehrteilig(detail::formGrenze("multipart/form-data; boundary=XyZ"));
  for (size_t i = 0; i < body.size(); i += stueck) puffer->anhaengen(body.data() + i, std::min(stueck, body.size() - i));
  auto r = newRequest("POST", "/x", "");
  r->header.set("Content-Type", "multipart/form-data; boundary=XyZ");
  r->setBody(detail::Koerperpuffer::leser(std::move(puffer)));
  return r;
}

TEST(MediaType, Parse) {
  auto m = parseMediaType("Multipart/Form-Data; boundary=\"a b\"; charset=utf-8");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "multipart/form-data");
  EXPECT_EQ(m->params["boundary"], "a b");
  EXPECT_EQ(m->params["charset"], "utf-8");
  auto ext = parseMediaType("form-data; name=f; filename*=UTF-8''%C3%BCber.pdf");
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->params["filename"], "über.pdf");
  EXPECT_TRUE(parseMediaType("text/plain;"));
  for (const char* bad : {"", "text/", "/x", "text/plain; =x", "text/plain; a=\"open", "text/plain; a=1; a=2", "a b"})
    EXPECT_FALSE(parseMediaType(bad)) << bad;
}

TEST(Multipart, ValuesFilesAndSpill) {
  std::string body = "preamble\r\n" + part("form-data; name=\"title\"", "Hallo\r\nWelt") +
                     part("form-data; name=\"doc\"; filename=\"small.txt\"", "klein", "Content-Type: text/plain\r\n") +
                     part("form-data; name=\"doc\"; filename=\"big.bin\"", std::string(5000, 'B')) +
                     part("form-data; name=\"empty\"; filename=\"\"", "kein Datei-Teil") +
                     part("form-data", "ohne Namen") + "--XyZ--\r\nepilogue";
  testutil::TempDir tmp;
  for (size_t step : {size_t(1), size_t(7), size_t(100000)}) {
    Trickle in(body, step);
    auto f = readMultipartForm(in, "XyZ", 1000, tmp.path());
    ASSERT_EQ(f->value["title"].size(), 1u);
    EXPECT_EQ(f->value["title"][0], "Hallo\r\nWelt");
    EXPECT_EQ(f->value["empty"][0], "kein Datei-Teil");
    ASSERT_EQ(f->file["doc"].size(), 2u);
    const auto& small = f->file["doc"][0];
    EXPECT_TRUE(small.inMemory());
    EXPECT_EQ(small.filename, "small.txt");
    EXPECT_EQ(small.header.get("content-type"), "text/plain");
    EXPECT_EQ(small.read(), "klein");
    const auto& big = f->file["doc"][1];
    EXPECT_FALSE(big.inMemory());
    EXPECT_EQ(big.size, 5000);
    EXPECT_EQ(big.read(), std::string(5000, 'B'));
    auto path = big.tempFile;
    EXPECT_TRUE(std::filesystem::exists(path));
    f.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "temporary file must go with the form";
  }
}

TEST(Multipart, MalformedInputFailsAndLeavesNoFiles) {
  testutil::TempDir tmp;
  std::string big = part("form-data; name=\"f\"; filename=\"a.bin\"", std::string(3000, 'x'));
  const std::string cases[] = {
      "",                                                          // empty body
      "no delimiter at all",                                       //
      big,                                                         // truncated: no closing delimiter
      big.substr(0, 1500),                                         // cut inside the file
      "--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n--XyZ--",  // header line without colon
      "--XyZ garbage\r\n\r\n--XyZ--",                              // junk after delimiter
      "--XyZ\r\nContent-Disposition: form-data; name=a\r\n",       // ends inside the headers
  };
  for (const auto& c : cases) {
    Trickle in(c, 64);
    EXPECT_THROW(readMultipartForm(in, "XyZ", 100, tmp.path()), std::exception) << c.substr(0, 40);
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(Multipart, ValueLimit) {
  std::string body = part("form-data; name=\"v\"", std::string((10 << 20) + 200, 'v')) + "--XyZ--\r\n";
  Trickle in(body, 1 << 20);
  EXPECT_THROW(readMultipartForm(in, "XyZ", 100), std::exception);
}

TEST(Multipart, FileNames) {
  struct {
    const char* raw;
    const char* want;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\Rechnung.pdf", "Rechnung.pdf"},
      {"a\x01" "b\x7f.txt", "ab.txt"},
      {"/", "datei"},
      {"..", "datei"},
      {"  Angebot 1.pdf ", "Angebot 1.pdf"},
  };
  for (auto& c : cases) EXPECT_EQ(uploadDateiname(c.raw), c.want) << c.raw;
  std::string body = part("form-data; name=\"f\"; filename=\"x/..\\\\evil\\\"na%00me.txt\"", "d") + "--XyZ--";
  Trickle in(body, 5);
  auto f = readMultipartForm(in, "XyZ", 100);
  ASSERT_EQ(f->file["f"].size(), 1u);
  EXPECT_EQ(f->file["f"][0].filename, "evil\"na%00me.txt");
}

TEST(Form, UrlEncodedBodyAndQuery) {
  auto r = newRequest("POST", "/x?a=q1&b=q", "a=b1&c=%C3%BC+x");
  r->header.set("Content-Type", "application/x-www-form-urlencoded");
  parseAnyForm(r.get());
  EXPECT_EQ(r->form["a"], (std::vector<std::string>{"b1", "q1"}));
  EXPECT_EQ(r->postForm["a"], (std::vector<std::string>{"b1"}));
  EXPECT_EQ(r->formValue("c"), "ü x");
  EXPECT_EQ(r->formValue("b"), "q");
  EXPECT_EQ(r->postFormValue("b"), "");
}

// Names in ascending runs go straight after the one before; every other
// order, a name that comes again later and names to decode must give the
// same values as a search for each name would.
TEST(Form, NamesInAnyOrder) {
  struct Case {
    const char* in;
    Values want;
    bool ok = true;
  } cases[] = {
      {"ep_1=1&ep_2=2&ep_3=3", {{"ep_1", {"1"}}, {"ep_2", {"2"}}, {"ep_3", {"3"}}}},
      {"ep_9=a&ep_10=b&ep_11=c&ep_99=d&ep_100=e", {{"ep_10", {"b"}}, {"ep_100", {"e"}}, {"ep_11", {"c"}},
                                                  {"ep_9", {"a"}}, {"ep_99", {"d"}}}},
      {"c=1&b=2&a=3&b=4&c=5&d=6", {{"a", {"3"}}, {"b", {"2", "4"}}, {"c", {"1", "5"}}, {"d", {"6"}}}},
      {"a=1&a=2&b=3&a=4", {{"a", {"1", "2", "4"}}, {"b", {"3"}}}},
      {"b=1&d=2&c=3&e=4&a=5", {{"a", {"5"}}, {"b", {"1"}}, {"c", {"3"}}, {"d", {"2"}}, {"e", {"4"}}}},
      {"a+b=c+d&%41=%42%2C5&x=&y&=z", {{"", {"z"}}, {"A", {"B,5"}}, {"a b", {"c d"}}, {"x", {""}}, {"y", {""}}}},
      {"a=1&b=%4&c=3", {{"a", {"1"}}, {"c", {"3"}}}, false},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(parseQuery(c.in, &ok), c.want) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
}

TEST(Form, MalformedAndOtherTypes) {
  auto bad = newRequest("POST", "/x", "a=%zz&b=1");
  bad->header.set("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_THROW(parseAnyForm(bad.get()), std::exception);
  EXPECT_EQ(bad->formValue("b"), "1");  // the good pairs stay readable
  auto json = newRequest("POST", "/x?q=1", "{\"a\":1}");
  json->header.set("Content-Type", "application/json");
  parseAnyForm(json.get());
  EXPECT_EQ(json->formValue("q"), "1");
  EXPECT_TRUE(json->postForm.empty());
  auto unparsable = newRequest("POST", "/x?q=2", "a=1");
  unparsable->header.set("Content-Type", "text/plain; =");
  EXPECT_THROW(parseAnyForm(unparsable.get()), std::exception);
  EXPECT_NO_THROW(parseAnyForm(nullptr));
}

TEST(Form, TexteAlsUtf8Geprueft) {
  // text fields of every kind of form: invalid bytes empty the value and
  // refuse the form naming the field; noncharacters and controls go; file
  // contents are left alone
  auto url = newRequest("POST", "/x?suche=a%00b", "name=Preis%FF&text=Bohrer%EF%BF%BE%0D%0Aneu");
  url->header.set("Content-Type", "application/x-www-form-urlencoded");
  try {
    parseAnyForm(url.get());
    ADD_FAILURE() << "angenommen";
  } catch (const kh::Invalid& e) {
    EXPECT_NE(std::string(e.what()).find("„name“"), std::string::npos) << e.what();
  }
  EXPECT_EQ(url->formValue("name"), "");
  EXPECT_EQ(url->formValue("text"), "Bohrer\r\nneu");
  EXPECT_EQ(url->formValue("suche"), "ab");

  std::string body = part("form-data; name=\"titel\"", "Fr\xC3\xBChling\xEF\xBF\xBF") +
                     part("form-data; name=\"datei\"; filename=\"r.bin\"", std::string("\xFF\x00\xFE", 3)) +
                     "--XyZ--\r\n";
  auto mp = newRequest("POST", "/up", body);
  mp->header.set("Content-Type", "multipart/form-data; boundary=XyZ");
  EXPECT_NO_THROW(parseAnyForm(mp.get()));
  EXPECT_EQ(mp->formValue("titel"), "Frühling");
  ASSERT_NE(mp->formFile("datei"), nullptr);
  EXPECT_EQ(mp->formFile("datei")->read(), std::string("\xFF\x00\xFE", 3));
}

TEST(Form, MultipartThroughRequestOnce) {
  std::string body = part("form-data; name=\"csrf_token\"", "tok") +
                     part("form-data; name=\"datei\"; filename=\"r.pdf\"", std::string(100, 'p')) + "--XyZ--\r\n";
  auto r = newRequest("POST", "/up?x=1", body);
  r->header.set("Content-Type", "multipart/form-data; boundary=XyZ");
  parseAnyFormMax(r.get(), 10);
  ASSERT_TRUE(r->multipartForm);
  EXPECT_EQ(r->formValue("csrf_token"), "tok");
  EXPECT_EQ(r->formValue("x"), "1");
  const FileHeader* f = r->formFile("datei");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->inMemory());
  auto tmp = f->tempFile;
  EXPECT_NO_THROW(parseAnyForm(r.get()));  // already read: nothing happens
  EXPECT_EQ(r->formFile("datei"), f);
  r.reset();
  EXPECT_FALSE(std::filesystem::exists(tmp)) << "removed when the request ends";

  auto mixed = newRequest("POST", "/up", body);
  mixed->header.set("Content-Type", "multipart/mixed; boundary=XyZ");
  EXPECT_THROW(parseAnyForm(mixed.get()), std::exception);
}

TEST(Form, EingangsrechnungCap) {
  // a multipart file part that never ends: the 102 MiB cap must stop it
  struct Endless : BodyReader {
    std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"r.pdf\"\r\n\r\n";
    int64_t sent = 0;
    size_t read(char* buf, size_t n) override {
      if (sent < int64_t(head.size())) {
        size_t k = std::min(n, head.size() - size_t(sent));
        std::memcpy(buf, head.data() + sent, k);
        sent += int64_t(k);
        return k;
      }
      std::memset(buf, 'p', n);
      sent += int64_t(n);
      return n;
    }
  };
  auto r = newRequest("POST", "/up");
  r->contentLength = -1;
  auto body = std::make_unique<Endless>();
  auto* raw = body.get();
  r->setBody(std::move(body));
  r->header.set("Content-Type", "multipart/form-data; boundary=XyZ");
  auto w = Response::discarding();
  EXPECT_THROW(eingangsrechnungFormular(*w, *r), std::exception);
  EXPECT_LE(raw->sent, 106954752 + 65536 + 1);
}

// A body whose temporary file meets a full disk on its way in: the form's
// values (also those after a file) and the names of its files come
// through, whatever the pieces it arrived in, and reading it says that the
// files' contents are lost; a body of values only comes through whole. A
// client's own part header of the mark means nothing.
TEST(Formular, KoerperBeiVollemTempOrdner) {
  testutil::TempDir ort;
  testutil::KleinePlatte platte(ort.path() / "tmp-platte", 1 << 20);
  KH_KLEINE_PLATTE(platte);
  TmpdirAuf tmp(platte.pfad());
  platte.fuellenBis(0);
  const std::string gross(200000, 'x');
  const std::string mitDatei = part("form-data; name=\"vorn\"", "Küche & Bad") +
                               part("form-data; name=\"datei\"; filename=\"a.pdf\"", gross, "Content-Type: application/pdf\r\n") +
                               part("form-data; name=\"hinten\"", "nach der Datei") +
                               part("form-data; name=\"zwei\"; filename=\"b.txt\"", "klein") +
                               // a header folded over two lines
                               part("form-data; name=\"gefaltet\";\r\n\tfilename=\"c.pdf\"", gross) + "--XyZ--\r\n";
  const std::string nurWerte = part("form-data; name=\"text\"", gross) + part("form-data; name=\"x\"", "1") + "--XyZ--\r\n";
  const std::string falsch = part("form-data; name=\"f\"; filename=\"c.txt\"", "echt", "X-Kh-Inhalt-Verloren: 1\r\n") +
                             "--XyZ--\r\n";
  for (size_t stueck : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
    SCOPED_TRACE(stueck);
    auto lesen = [&](const std::string& body, size_t imSpeicher = 64) { return empfangen(body, stueck, imSpeicher); };
    auto r = lesen(mitDatei);
    EXPECT_FALSE(r->unvollstaendig().empty());
    EXPECT_THROW(r->parseMultipartForm(1 << 20), SpeicherVoll);
    EXPECT_EQ(r->postFormValue("vorn"), "Küche & Bad");
    EXPECT_EQ(r->postFormValue("hinten"), "nach der Datei");
    ASSERT_NE(r->formFile("datei"), nullptr);
    EXPECT_EQ(r->formFile("datei")->filename, "a.pdf");
    EXPECT_TRUE(r->formFile("datei")->verloren);
    EXPECT_EQ(r->formFile("datei")->header.get("Content-Type"), "application/pdf");
    EXPECT_TRUE(r->formFile("zwei")->verloren);
    ASSERT_NE(r->formFile("gefaltet"), nullptr);
    EXPECT_EQ(r->formFile("gefaltet")->filename, "c.pdf");
    EXPECT_TRUE(r->formFile("gefaltet")->verloren);
    EXPECT_THROW(r->formFile("datei")->read(), SpeicherVoll);

    auto w = lesen(nurWerte);
    EXPECT_TRUE(w->unvollstaendig().empty());
    EXPECT_NO_THROW(w->parseMultipartForm(1 << 20));
    EXPECT_EQ(w->postFormValue("text"), gross);
    EXPECT_EQ(w->postFormValue("x"), "1");

    // whole in memory: nothing was lost, the mark is the client's
    auto f = lesen(falsch, 1 << 16);
    EXPECT_NO_THROW(f->parseMultipartForm(1 << 20));
    ASSERT_NE(f->formFile("f"), nullptr);
    EXPECT_FALSE(f->formFile("f")->verloren);
    EXPECT_EQ(f->formFile("f")->read(), "echt");
  }
}

// A body is read once: after a failed read every later reader of the
// request, of either kind of form, gets the same failure, never the empty
// or partial form the attempt left. A body over the limit, one cut short,
// one a full temporary folder cut.
TEST(Form, FehlgeschlagenesLesenBleibtFehlgeschlagen) {
  struct Fall {
    const char* name;
    std::function<std::unique_ptr<Request>()> anfrage;
  };
  const std::string abgerissen = part("form-data; name=\"a\"", "1") + "--XyZ\r\nContent-Disposition: form-data; name=\"b\"";
  testutil::TempDir ort;
  testutil::KleinePlatte platte(ort.path() / "tmp-platte", 1 << 20);
  KH_KLEINE_PLATTE(platte);
  TmpdirAuf tmp(platte.pfad());
  const std::vector<Fall> faelle{
      {"zu groß, Formular", [] {
         auto r = newRequest("POST", "/x?q=1", "");
         r->header.set("Content-Type", "application/x-www-form-urlencoded");
         r->setBody(detail::zuGrosserKoerper());
         return r;
       }},
      {"zu groß, mehrteilig", [] {
         auto r = newRequest("POST", "/x?q=1", "");
         r->header.set("Content-Type", "multipart/form-data; boundary=XyZ");
         r->setBody(detail::zuGrosserKoerper());
         return r;
       }},
      {"abgerissen, mehrteilig", [&] {
         auto r = newRequest("POST", "/x?q=1", abgerissen);
         r->header.set("Content-Type", "multipart/form-data; boundary=XyZ");
         return r;
       }},
      {"Formular über dem Platz im temporären Ordner", [&] {
         platte.fuellenBis(0);
         auto puffer = std::make_unique<detail::Koerperpuffer>(64);
         const std::string body = "a=1&b=" + std::string(5 << 20, 'x');
         puffer->anhaengen(body.data(), body.size());
         auto r = newRequest("POST", "/x?q=1", "");
         r->header.set("Content-Type", "application/x-www-form-urlencoded");
         r->setBody(detail::Koerperpuffer::leser(std::move(puffer)));
         return r;
       }},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto r = f.anfrage();
    EXPECT_THROW(parseAnyForm(r.get()), std::exception);
    EXPECT_EQ(r->formValue("b"), "");
    EXPECT_THROW(parseAnyForm(r.get()), std::exception);
    EXPECT_THROW(parseAnyFormMax(r.get(), 1 << 20), std::exception);
    if (startsWith(r->header.get("Content-Type"), "multipart/")) {
      EXPECT_THROW(r->parseMultipartForm(1 << 20), std::exception);
      EXPECT_EQ(r->formFile("a"), nullptr);
    } else {
      EXPECT_THROW(r->parseForm(), std::exception);
    }
    platte.ballastWeg();
  }
}

// The files of a body received whole stay where the body is: ranges of it,
// read back byte for byte, with no temporary file of their own, wherever
// the delimiters fall against the pieces the body is read in (64 KiB) and
// against the part the buffer keeps in memory; several files, an empty
// one, one that looks like a delimiter, a file as the very last part.
TEST(Multipart, DateienBleibenImEmpfangenenKoerper) {
  const std::string kopf = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.bin\"\r\n\r\n";
  auto inhalt = [](size_t n, char c) {
    std::string t(n, c);
    for (size_t i = 0; i < n; i += 4099) t[i] = char('0' + i % 10);
    return t;
  };
  const std::string aehnlich = "\r\n--XyY\r\n--Xy";
  testutil::TempDir ordner;
  TmpdirAuf tmp(ordner.path());
  for (int rand : {-9, -8, -7, -1, 0, 1, 6, 7, 8, 9}) {
    for (const size_t kante : {size_t(65536), size_t(2 * 65536)}) {
      // the delimiter after the first file begins `rand` bytes after the edge
      const size_t n = size_t(int64_t(kante) - int64_t(kopf.size()) + rand);
      const std::string a = inhalt(n, 'a'), b = inhalt(70000, 'b') + aehnlich, c = inhalt(3, 'c');
      const std::string body = part("form-data; name=\"a\"; filename=\"a.bin\"", a) +
                               part("form-data; name=\"leer\"; filename=\"leer.txt\"", "") +
                               part("form-data; name=\"titel\"", "Aufmaß") +
                               part("form-data; name=\"b\"; filename=\"b.bin\"", b) +
                               part("form-data; name=\"c\"; filename=\"c.txt\"", c) + "--XyZ--";
      for (size_t stueck : {size_t(4093), size_t(1) << 20}) {
        SCOPED_TRACE("Rand " + std::to_string(rand) + ", Kante " + std::to_string(kante) + ", Stück " +
                     std::to_string(stueck));
        auto r = empfangen(body, stueck, 65536);
        ASSERT_NO_THROW(r->parseMultipartForm(0));
        EXPECT_EQ(r->postFormValue("titel"), "Aufmaß");
        for (const auto& [feld, soll] : std::vector<std::pair<std::string, std::string>>{
                 {"a", a}, {"leer", ""}, {"b", b}, {"c", c}}) {
          const FileHeader* f = r->formFile(feld);
          ASSERT_NE(f, nullptr) << feld;
          EXPECT_TRUE(f->ablage != nullptr && f->tempFile.empty()) << feld;
          EXPECT_EQ(f->size, int64_t(soll.size())) << feld;
          EXPECT_TRUE(f->read() == soll) << feld;
          EXPECT_EQ(f->kopf(5), soll.substr(0, 5)) << feld;
          auto strom = f->open();
          std::string gelesen((std::istreambuf_iterator<char>(*strom)), std::istreambuf_iterator<char>());
          EXPECT_TRUE(gelesen == soll) << feld;
        }
        EXPECT_TRUE(std::filesystem::is_empty(ordner.path())) << "eine Datei wurde kopiert";
      }
    }
  }
}

}  // namespace
}  // namespace kh::httpd

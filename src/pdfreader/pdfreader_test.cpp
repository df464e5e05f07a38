// The PDF object reader against hand-made files and against qpdf.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "pdfreader/intern.h"
#include "testutil/testutil.h"

namespace kh::pdfreader {
namespace {

class SpeicherLQ : public Lesequelle {
 public:
  explicit SpeicherLQ(std::string d) : d_(std::move(d)) {}
  size_t read(char* p, size_t n) override {
    size_t k = std::min(n, d_.size() - pos_);
    std::memcpy(p, d_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string d_;
  size_t pos_ = 0;
};

// One object from the text, read with end of data allowed.
Object lesen(const std::string& s) {
  SpeicherLQ q(s);
  Buffer b(&q, 0, 0);
  b.allowEOF = true;
  return b.readObject();
}
Object token(const std::string& s) {
  SpeicherLQ q(s);
  Buffer b(&q, 0, 0);
  b.allowEOF = true;
  return b.readToken();
}
std::string fehlerVon(const std::string& s) {
  try {
    lesen(s);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PdfLexer, Objekte) {
  struct Fall {
    std::string ein;
    Kind kind;
    std::string text;  // objfmt
  } faelle[] = {
      {"<48 65 6C6C 6F>", KindString, "(Hello)"},
      {"<901FA>", KindString, "(\x90\x1F\xA0)"},
      {"(a(b)c)", KindString, "(a(b)c)"},
      {"(a\\)b)", KindString, "(a)b)"},
      {"(\\101\\0121)", KindString, "(A\n1)"},
      {"(a\\\nb)", KindString, "(ab)"},
      {"/A#20B", KindName, "/A B"},
      {"12", KindInteger, "12"},
      {"-3", KindInteger, "-3"},
      {"+4.5", KindReal, "4.5"},
      {"4.", KindReal, "4"},
      {"1.2.3", KindKeyword, "1.2.3"},
      {"1e5", KindKeyword, "1e5"},
      {"true", KindBool, "true"},
      {"null", KindNull, "null"},
      {"1 0 R", KindReference, "1 0 R"},
      {"[1 2 endobj", KindArray, "[1 2]"},
      {"[1 2", KindArray, "[1 2]"},
      {"<< /b 1 /a 2 /B 3 >>", KindDict, "<</B 3 /a 2 /b 1>>"},
      {"<< /A 1 /B >>", KindDict, "<</A 1 /B >>>>"},
  };
  for (const auto& f : faelle) {
    // Bare keywords are tokens; as objects they are refused.
    Object o = f.kind == KindKeyword ? token(f.ein) : lesen(f.ein);
    EXPECT_EQ(o.Kind, f.kind) << f.ein;
    EXPECT_EQ(objfmt(o), f.text) << f.ein;
  }
  Object d = lesen("1 0 obj << /A 1 >> endobj");
  EXPECT_EQ(d.Kind, KindDict);
  EXPECT_EQ(d.PtrVal, (objptr{1, 0}));
}

TEST(PdfLexer, Fehler) {
  struct Fall {
    std::string ein, fehler;
  } faelle[] = {
      {"<4G>", "malformed hex string 4 G"},
      {"(\\777)", "invalid octal escape \\777"},
      {"(\\q)", "invalid escape sequence \\q"},
      {"/A#2 ", "malformed name"},
      {"1 0 obj 5 foo", "missing endobj after indirect object definition"},
      {"<< 1 2 >>", "unexpected non-name key 1 parsing dictionary"},
      {"<< /A 1 >>stream x", "stream keyword not followed by newline"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlerVon(f.ein), f.fehler) << f.ein;
}

TEST(PdfLexer, VerschachtelungUndStream) {
  EXPECT_EQ(fehlerVon(std::string(999, '[') + "1" + std::string(999, ']')), "");
  EXPECT_EQ(fehlerVon(std::string(1000, '[') + "1"), "malformed PDF: nesting deeper than 1000");
  Object s = lesen("<< /Length 3 >>stream\r\nabc");
  EXPECT_EQ(s.Kind, KindStream);
  EXPECT_EQ(s.StreamOffset, 23);
  EXPECT_EQ(lesen("<< >>stream\rx").StreamOffset, 12);
}

TEST(PdfValue, Text) {
  auto txt = [](std::string raw) { return Value(nullptr, {}, Object::string(std::move(raw))).Text(); };
  EXPECT_EQ(txt(std::string("\xFE\xFF\0A\0B", 6)), "AB");
  EXPECT_EQ(txt(std::string("\xFE\xFF\0A\0", 5)), std::string("\xFE\xFF\0A\0", 5));
  EXPECT_EQ(txt("\x80"), "\u2022");
  EXPECT_EQ(txt("A\x7F"), "A\x7F");
  Value r(nullptr, {}, Object::real(-2.9));
  EXPECT_EQ(r.Int64(), -2);
  EXPECT_FALSE(Value(nullptr, {}, Object::integer(1)).Bool());
  EXPECT_EQ(glyphNameRune("Euro"), 0x20ACu);
  EXPECT_EQ(glyphNameRune("afii10017"), 0x410u);
  EXPECT_EQ(glyphNameRune("Omega"), 0x2126u);
  EXPECT_EQ(glyphNameRune("keinglyph"), 0u);
}

// ---- whole files ----

struct Datei {
  std::string inhalt;
  std::vector<std::pair<int, size_t>> offsets;
};

// A classic file from object bodies (numbers from 1), catalog = object 1.
std::string pdfAus(const std::vector<std::string>& objekte, const std::string& trailerZusatz = "",
                   const std::string& kopf = "%PDF-1.4\n") {
  std::string s = kopf;
  std::vector<size_t> off;
  for (size_t i = 0; i < objekte.size(); ++i) {
    off.push_back(s.size());
    s += std::to_string(i + 1) + " 0 obj\n" + objekte[i] + "\nendobj\n";
  }
  size_t x = s.size();
  s += "xref\n0 " + std::to_string(objekte.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : off) {
    char b[32];
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    s += b;
  }
  s += "trailer\n<< /Size " + std::to_string(objekte.size() + 1) + " /Root 1 0 R " + trailerZusatz + ">>\nstartxref\n" +
       std::to_string(x) + "\n%%EOF\n";
  return s;
}

std::unique_ptr<Reader> oeffnen(const std::string& s, std::function<std::string()> pw = nullptr) {
  return NewReaderEncrypted(MemorySource(s), int64_t(s.size()), std::move(pw));
}

std::string oeffnenFehler(const std::string& s) {
  try {
    oeffnen(s);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PdfDokument, KopfUndEnde) {
  std::string gut = pdfAus({"<< /Type /Catalog >>"});
  for (const char* v : {"1.0", "1.7", "2.0"}) {
    std::string s = gut;
    s.replace(5, 3, v);
    EXPECT_EQ(oeffnen(s)->PDFVersion, v);
  }
  for (const char* v : {"1.8", "2.1"}) {
    std::string s = gut;
    s.replace(5, 3, v);
    EXPECT_EQ(oeffnenFehler(s), "not a PDF file: invalid header");
  }
  EXPECT_EQ(oeffnenFehler(gut.substr(0, gut.size() - 6)), "not a PDF file: missing %%EOF");
  EXPECT_EQ(oeffnenFehler(gut + "garbage"), "");
  std::string weit = gut;
  weit.insert(weit.rfind("%%EOF"), std::string(250, ' '));
  EXPECT_EQ(oeffnenFehler(weit), "malformed PDF file: missing final startxref");
  // Positions of the trailer for the signing's incremental update.
  auto r = oeffnen(gut);
  const auto& xi = r->XrefInformation;
  EXPECT_EQ(gut.substr(size_t(xi.EndPos + 1), 7), "trailer");
  EXPECT_EQ(gut.substr(size_t(xi.IncludingTrailerEndPos - 9), 10), "startxref\n");
  EXPECT_EQ(xi.Type, "table");
  EXPECT_EQ(xi.ItemCount, 2);
}

TEST(PdfDokument, PrevKetteUndSchleife) {
  std::string basis = pdfAus({"<< /Type /Catalog /V 1 >>"});
  size_t altX = std::stoul(basis.substr(basis.rfind("startxref\n") + 10));
  // An update replacing object 1.
  std::string upd = basis;
  size_t o = upd.size();
  upd += "1 0 obj\n<< /Type /Catalog /V 2 >>\nendobj\n";
  size_t x = upd.size();
  char b[32];
  std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
  upd += "xref\n1 1\n" + std::string(b) + "trailer\n<< /Size 2 /Root 1 0 R /Prev " + std::to_string(altX) +
         " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  EXPECT_EQ(oeffnen(upd)->Trailer().Key("Root").Key("V").Int64(), 2);
  // The Prev of the update points at itself.
  std::string schleife = upd;
  schleife.replace(schleife.rfind("/Prev " + std::to_string(altX)), 6 + std::to_string(altX).size(),
                   "/Prev " + std::to_string(x));
  EXPECT_EQ(oeffnenFehler(schleife).rfind("malformed PDF: xref Prev loop detected", 0), 0u) << oeffnenFehler(schleife);
}

TEST(PdfDokument, SeitenbaumMitSchleifeIstFehler) {
  // Kid 2 is a Pages node whose only kid is itself.
  std::string s = pdfAus({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 5 /Kids [2 0 R] >>"});
  auto r = oeffnen(s);
  EXPECT_EQ(r->NumPage(), 5);
  try {
    r->Page(3);
    FAIL() << "loop not detected";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("malformed PDF"), std::string::npos);
  }
  // A Parent chain that loops.
  std::string p = pdfAus({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                          "<< /Type /Page /Parent 3 0 R >>"});
  auto r2 = oeffnen(p);
  EXPECT_THROW(r2->Page(1).findInherited("Resources"), Error);
}

TEST(PdfDokument, ObjektstromZyklusUndAufloesung) {
  // Object 7 points at object 8's definition.
  std::string s = pdfAus({"<< /Type /Catalog >>", "1", "1", "1", "1", "1", "1"});
  s.replace(s.find("7 0 obj"), 7, "8 0 obj");
  auto r = oeffnen(s);
  Value v = r->GetObject(7);
  ASSERT_TRUE(v.Err());
  EXPECT_EQ(*v.Err(), "panic resolving 7 0 R: loading {7 0}: found {8 0}");
  EXPECT_THROW(r->GetObject(8), Error);
}

TEST(PdfFilter, FlateBombeIstBegrenzt) {
  // 1 GiB of zeros, compressed to about 1 MB.
  std::string roh;
  {
    z_stream z{};
    deflateInit(&z, 9);
    std::string nullen(1 << 20, '\0');
    char out[1 << 16];
    for (int i = 0; i < 1024; ++i) {
      z.next_in = reinterpret_cast<Bytef*>(nullen.data());
      z.avail_in = uInt(nullen.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        deflate(&z, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
        roh.append(out, sizeof out - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  std::string s = pdfAus({"<< /Type /Catalog >>", "<< /Length " + std::to_string(roh.size()) +
                                                       " /Filter /FlateDecode >>\nstream\n" + roh + "\nendstream"});
  auto r = oeffnen(s);
  std::string d = r->GetObject(2).Data();
  // The stream ends at its cap, an error, not at a gigabyte.
  EXPECT_LE(int64_t(d.size()), MaxStromBytes);
  EXPECT_GT(int64_t(d.size()), MaxStromBytes / 2);
}

// ---- against qpdf ----

std::string lauf(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
  pclose(p);
  return out;
}

// A small multi-object document with text, made by qpdf's own writer from
// our hand-made file, so that qpdf's object streams and encryption apply.
std::string beispiel(const testutil::TempDir& d) {
  std::string s = pdfAus({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                          "/Resources << /Font << /F1 5 0 R >> >> >>",
                          "<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 700 Td (Rechnung 4711) Tj ET\nendstream",
                          "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
                          "<< /Title (Beleg) /Producer (Test) >>"},
                         "/Info 6 0 R");
  testutil::writeFile(d.file("ein.pdf"), s);
  return d.file("ein.pdf");
}

std::map<int, std::string> qpdfXref(const std::string& f) {
  std::map<int, std::string> m;
  std::istringstream in(lauf("qpdf --show-xref " + f));
  std::string z;
  std::regex re(R"((\d+)/(\d+): (.*))");
  std::smatch mm;
  while (std::getline(in, z))
    if (std::regex_match(z, mm, re)) m[std::stoi(mm[1])] = mm[3];
  return m;
}

TEST(PdfQpdf, XrefUndObjekteWieQpdf) {
  testutil::TempDir d;
  std::string ein = beispiel(d);
  struct Fall {
    std::string name, args;
  } faelle[] = {
      {"plain", ""},
      {"objstm", "--object-streams=generate"},
      {"lin", "--linearize"},
      {"r2", "--encrypt '' owner 40 --"},
      {"r3", "--encrypt '' owner 128 --use-aes=n --"},
      {"r4", "--encrypt '' owner 128 --use-aes=y --"},
      {"r6", "--encrypt '' owner 256 --"},
  };
  for (const auto& f : faelle) {
    std::string aus = d.file(f.name + ".pdf");
    lauf("qpdf --allow-weak-crypto " + f.args + " " + ein + " " + aus + " 2>&1");
    std::string bytes = testutil::readFile(aus);
    ASSERT_FALSE(bytes.empty()) << f.name;
    auto r = oeffnen(bytes);
    // Every entry as qpdf lists it.
    for (const auto& [n, text] : qpdfXref(aus)) {
      ASSERT_LT(size_t(n), r->Xref().size()) << f.name;
      const auto& x = r->Xref()[size_t(n)];
      if (text.rfind("uncompressed; offset = ", 0) == 0)
        EXPECT_EQ(std::to_string(x.offset), text.substr(23)) << f.name << " " << n;
      else if (text.rfind("compressed; stream = ", 0) == 0)
        EXPECT_TRUE(x.inStream) << f.name << " " << n;
    }
    // The page text and the info string (decrypted where encrypted).
    Page p = r->Page(1);
    std::string t;
    for (const auto& g : p.Content().Text) t += g.S;
    EXPECT_EQ(t, "Rechnung4711") << f.name;
    EXPECT_EQ(r->Trailer().Key("Info").Key("Title").Text(), "Beleg") << f.name;
    EXPECT_EQ(r->IsEncrypted(), f.name[0] == 'r') << f.name;
  }
}

TEST(PdfQpdf, PasswortUndEncrypt) {
  testutil::TempDir d;
  std::string ein = beispiel(d);
  for (const std::string& art : {std::string("128 --use-aes=y"), std::string("256"), std::string("128 --use-aes=n")}) {
    std::string aus = d.file("pw.pdf");
    lauf("qpdf --allow-weak-crypto --encrypt geheim owner " + art + " -- " + ein + " " + aus + " 2>&1");
    std::string bytes = testutil::readFile(aus);
    EXPECT_EQ(oeffnenFehler(bytes), "encrypted PDF: invalid password") << art;
    std::vector<std::string> antworten{"falsch", "geheim"};
    size_t i = 0;
    auto r = oeffnen(bytes, [&] { return i < antworten.size() ? antworten[i++] : std::string(); });
    EXPECT_EQ(r->Trailer().Key("Info").Key("Title").Text(), "Beleg") << art;
    std::vector<std::string> leer{"falsch", ""};
    size_t j = 0;
    try {
      oeffnen(bytes, [&] { return leer[j++]; });
      ADD_FAILURE() << "opened with a wrong password";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "encrypted PDF: invalid password");
    }
    // A string encrypted for object 6 reads back through the reader's own decryption.
    std::string geheim = r->Encrypt(6, 0, "Zahlbar");
    EXPECT_EQ(decryptString(r->intern().key, r->intern().useAES, r->intern().encVersion, {6, 0}, geheim), "Zahlbar");
  }
}

}  // namespace
}  // namespace kh::pdfreader

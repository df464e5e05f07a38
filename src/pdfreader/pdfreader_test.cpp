// The PDF object reader against hand-made files and against qpdf.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "pdfreader/intern.h"
#include "pdfreader/pdfreader_testbasis.h"
#include "testutil/testutil.h"

namespace kh::pdfreader {
namespace {

using testbasis::pdfAus;

// One object from the text, read with end of data allowed.
Object lesen(const std::string& s) {
  // The Buffer works on the address of the local q, so q has to be declared first and outlive
  // every read through b.
  SpeicherLesequelle q(s);
  Buffer b(&q, 0, 0);
  // The snippets stop right after their last token, without a delimiter. The open array "[1 2" in
  // Objekte even counts on the end of data closing it.
  b.allowEOF = true;
  return b.readObject();
}
Object token(const std::string& s) {
  SpeicherLesequelle q(s);
  Buffer b(&q, 0, 0);
  b.allowEOF = true;
  return b.readToken();
}
// Returns "" when reading succeeds, so a comparison with "" asserts that nothing was thrown.
std::string fehlerVon(const std::string& s) {
  try {
    lesen(s);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PdfLexer, Objekte) {
  // Some expectations follow from reading rules. An odd number of hex digits is filled up with a
  // zero, so <901FA> gives 90 1F A0. An octal escape takes at most three digits, so \0121 is \012
  // followed by the character 1. Dictionaries print in byte order of their keys, B before a. In <<
  // /A 1 /B >> the closing >> is taken as the value of /B and the end of data closes the
  // dictionary, hence the doubled >>>>.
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
  // An indirect definition yields the inner object itself, here the dictionary, with its number
  // and generation noted in PtrVal.
  Object d = lesen("1 0 obj << /A 1 >> endobj");
  EXPECT_EQ(d.Kind, KindDict);
  EXPECT_EQ(d.PtrVal, (objptr{1, 0}));
}

TEST(PdfLexer, Fehler) {
  // The messages are compared in full, so their wording is fixed by this table. \777 is refused
  // because octal 777 is 511, more than one byte holds.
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
  // Pins the limit from both sides: 999 nested arrays read, the 1000th opening bracket throws. The
  // second text has no closing brackets, but the end of data would be accepted there, so the error
  // can only come from the depth.
  EXPECT_EQ(fehlerVon(std::string(999, '[') + "1" + std::string(999, ']')), "");
  EXPECT_EQ(fehlerVon(std::string(1000, '[') + "1"), "malformed PDF: nesting deeper than 1000");
  Object s = lesen("<< /Length 3 >>stream\r\nabc");
  EXPECT_EQ(s.Kind, KindStream);
  // The offset is that of the first data byte: 15 bytes of dictionary, 6 of "stream" and 2 of CR
  // LF make 23. In the next check a lone CR counts as the line end too: 5 + 6 + 1 = 12.
  EXPECT_EQ(s.StreamOffset, 23);
  EXPECT_EQ(lesen("<< >>stream\rx").StreamOffset, 12);
}

TEST(PdfValue, Text) {
  // A direct string needs no file behind it, so the Value is built with a null reader and an empty
  // object pointer.
  auto txt = [](std::string raw) { return Value(nullptr, {}, Object::string(std::move(raw))).Text(); };
  // FE FF marks UTF-16 with the high byte first, so 00 41 00 42 reads as AB. The length is passed
  // explicitly because the literal contains zero bytes and would otherwise end at the first one.
  EXPECT_EQ(txt(std::string("\xFE\xFF\0A\0B", 6)), "AB");
  // Five bytes cannot be whole UTF-16 units, so the raw bytes are expected back, mark included.
  EXPECT_EQ(txt(std::string("\xFE\xFF\0A\0", 5)), std::string("\xFE\xFF\0A\0", 5));
  EXPECT_EQ(txt("\x80"), "\u2022");
  // 0x7F has no character in PDFDocEncoding; the string is expected back unchanged.
  EXPECT_EQ(txt("A\x7F"), "A\x7F");
  Value r(nullptr, {}, Object::real(-2.9));
  // Reals are cut toward zero, not rounded down: -2.9 gives -2, not -3.
  EXPECT_EQ(r.Int64(), -2);
  // A value of another kind is not converted and does not throw; Bool just answers false.
  EXPECT_FALSE(Value(nullptr, {}, Object::integer(1)).Bool());
  EXPECT_EQ(glyphNameRune("Euro"), 0x20ACu);
  EXPECT_EQ(glyphNameRune("afii10017"), 0x410u);
  // The glyph name maps to the ohm sign U+2126 as in the Adobe Glyph List, not to the Greek letter
  // U+03A9.
  EXPECT_EQ(glyphNameRune("Omega"), 0x2126u);
  EXPECT_EQ(glyphNameRune("keinglyph"), 0u);
}

// ---- whole files ----

struct Datei {
  std::string inhalt;
  std::vector<std::pair<int, size_t>> offsets;
};

// Without pw there is nobody to ask for a password. Encrypted files whose user password is empty
// still open this way, which the qpdf tests rely on.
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
    // The version sits behind the five bytes of "%PDF-". The replacement has the same length, so
    // the offsets in the cross-reference table stay right.
    s.replace(5, 3, v);
    EXPECT_EQ(oeffnen(s)->PDFVersion, v);
  }
  for (const char* v : {"1.8", "2.1"}) {
    std::string s = gut;
    s.replace(5, 3, v);
    EXPECT_EQ(oeffnenFehler(s), "keine PDF-Datei: der Dateikopf „%PDF-“ fehlt");
  }
  // Cuts off the last six bytes, "%%EOF" and its newline. The next check shows that extra bytes
  // after the marker are accepted.
  EXPECT_EQ(oeffnenFehler(gut.substr(0, gut.size() - 6)), "keine PDF-Datei: das Dateiende „%%EOF“ fehlt (unvollständig übertragen?)");
  EXPECT_EQ(oeffnenFehler(gut + "garbage"), "");
  std::string weit = gut;
  // The end marker is still found, but startxref now lies more than 250 bytes before it, out of
  // reach of the search near the end of the file.
  weit.insert(weit.rfind("%%EOF"), std::string(250, ' '));
  EXPECT_EQ(oeffnenFehler(weit), "beschädigte PDF-Datei: der Verweis „startxref“ am Dateiende fehlt");
  // Positions of the trailer for the signing's incremental update.
  auto r = oeffnen(gut);
  const auto& xi = r->XrefInformation;
  // Both positions are inclusive. EndPos names the last byte of the table, so "trailer" starts one
  // byte later; IncludingTrailerEndPos names the newline after startxref, nine bytes behind its
  // first letter.
  EXPECT_EQ(gut.substr(size_t(xi.EndPos + 1), 7), "trailer");
  EXPECT_EQ(gut.substr(size_t(xi.IncludingTrailerEndPos - 9), 10), "startxref\n");
  EXPECT_EQ(xi.Type, "table");
  // The free entry 0 counts as well, next to the catalog.
  EXPECT_EQ(xi.ItemCount, 2);
}

TEST(PdfDokument, PrevKetteUndSchleife) {
  std::string basis = pdfAus({"<< /Type /Catalog /V 1 >>"});
  // Skips the ten characters of "startxref\n"; stoul then stops at the newline after the number.
  size_t altX = std::stoul(basis.substr(basis.rfind("startxref\n") + 10));
  // An update replacing object 1.
  std::string upd = basis;
  size_t o = upd.size();
  upd += "1 0 obj\n<< /Type /Catalog /V 2 >>\nendobj\n";
  size_t x = upd.size();
  char b[32];
  // A table entry is exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a
  // space and the newline. Dropping the blank before the newline would shift the entries that
  // follow.
  std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
  upd += "xref\n1 1\n" + std::string(b) + "trailer\n<< /Size 2 /Root 1 0 R /Prev " + std::to_string(altX) +
         " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
  // Both versions of object 1 are in the file; V tells which one was read, and the newer table has
  // to win over the one behind Prev.
  EXPECT_EQ(oeffnen(upd)->Trailer().Key("Root").Key("V").Int64(), 2);
  // The Prev of the update points at itself.
  std::string schleife = upd;
  // The new number may have another length than the old one. That does no harm, because the
  // offsets o and x both point to places before this Prev.
  schleife.replace(schleife.rfind("/Prev " + std::to_string(altX)), 6 + std::to_string(altX).size(),
                   "/Prev " + std::to_string(x));
  // rfind with position 0 tests for a prefix, so the rest of the message may vary.
  EXPECT_EQ(oeffnenFehler(schleife).rfind("malformed PDF: xref Prev loop detected", 0), 0u) << oeffnenFehler(schleife);
}

TEST(PdfDokument, SeitenbaumMitSchleifeIstFehler) {
  // Kid 2 is a Pages node whose only kid is itself.
  std::string s = pdfAus({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 5 /Kids [2 0 R] >>"});
  auto r = oeffnen(s);
  // The number comes from the Count entry; no page exists in this file, yet 5 is reported. Finding
  // page 3 then needs a walk through Kids, which runs into the loop.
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
  // The page names itself as its Parent and has no Resources, so the upward search would not end
  // by itself.
  EXPECT_THROW(r2->Page(1).findInherited("Resources"), Error);
}

TEST(PdfDokument, ObjektstromZyklusUndAufloesung) {
  // Object 7 points at object 8's definition.
  std::string s = pdfAus({"<< /Type /Catalog >>", "1", "1", "1", "1", "1", "1"});
  // Only the header of the definition changes, and by the same length, so the table still sends a
  // request for object 7 to this place.
  s.replace(s.find("7 0 obj"), 7, "8 0 obj");
  auto r = oeffnen(s);
  Value v = r->GetObject(7);
  ASSERT_TRUE(v.Err());
  EXPECT_EQ(*v.Err(), "panic resolving 7 0 R: loading {7 0}: found {8 0}");
  // Two ways to fail: an object that is listed but does not load comes back as a Value with Err
  // set, while the number 8, past the end of the table, throws.
  EXPECT_THROW(r->GetObject(8), Error);
}

TEST(PdfDokument, ObjektstromZyklenSindFehler) {
  using testbasis::ImStrom;
  using testbasis::objektStrom;
  using testbasis::xrefStromPdf;
  const std::string katalog = "<< /Type /Catalog >>";
  // The second argument of xrefStromPdf holds number, stream and index, so {3, 2, 0} lists object
  // 3 as entry 0 of object stream 2. The last two files contain no object stream at all; the
  // entries alone have to lead to the error.
  struct Fall {
    std::string was;
    std::string datei;
    std::string fehler;  // part of the error of object 3
  } faelle[] = {
      // The stream's Length lives in the stream itself: resolving it meets
      // the stream being opened, the Length stays unknown, nothing is read.
      {"Length im eigenen Strom",
       xrefStromPdf({{1, katalog}, {2, objektStrom({{3, "(drei)"}, {4, "20"}}, "", "4 0 R")}}, {{3, 2, 0}, {4, 2, 1}}),
       "cannot find object in stream"},
      // Two streams that extend each other, neither holding object 3.
      {"Extends im Kreis",
       xrefStromPdf({{1, katalog}, {2, objektStrom({{6, "1"}}, "/Extends 5 0 R")}, {5, objektStrom({{7, "2"}}, "/Extends 2 0 R")}},
                    {{3, 2, 0}, {6, 2, 0}, {7, 5, 0}}),
       "cannot find object in stream"},
      // Each object stream is listed as lying in the other.
      {"Stroeme ineinander", xrefStromPdf({{1, katalog}}, {{2, 4, 0}, {3, 2, 0}, {4, 2, 1}}),
       "object stream in an object stream"},
      // The object stream is listed as lying in itself.
      {"Strom in sich selbst", xrefStromPdf({{1, katalog}}, {{2, 2, 0}, {3, 2, 0}}), "object stream in an object stream"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.was);
    auto r = oeffnen(f.datei);
    Value v = r->GetObject(3);
    ASSERT_TRUE(v.Err());
    // Looks for a part only, since the resolver puts its own text around the cause, as the message
    // expected for object 7 in the test above shows.
    EXPECT_NE(v.Err()->find(f.fehler), std::string::npos) << *v.Err();
    // A second attempt fails the same way and does not recurse either.
    EXPECT_TRUE(r->GetObject(3).Err());
  }
  // The same layout without the cycle reads.
  auto r = oeffnen(xrefStromPdf({{1, katalog}, {2, objektStrom({{3, "(drei)"}, {4, "20"}})}}, {{3, 2, 0}, {4, 2, 1}}));
  EXPECT_EQ(r->GetObject(3).Text(), "drei");
  EXPECT_EQ(r->GetObject(4).Int64(), 20);
}

TEST(PdfDokument, RiesigeXrefGroesse) {
  using testbasis::xrefStromPdf;
  const std::string katalog = "<< /Type /Catalog >>";
  // A table's Size only cuts the table: a small file stays small.
  auto r = oeffnen(pdfAus({katalog}).replace(pdfAus({katalog}).find("/Size 2"), 7, "/Size 2147483648"));
  // Entry 0 and the catalog, whatever Size claims.
  EXPECT_EQ(r->Xref().size(), 2u);
  // A stream's Size counts the entries it must list: refused before reading.
  EXPECT_EQ(oeffnenFehler(xrefStromPdf({{1, katalog}}, {}, 2147483648LL)),
            "malformed PDF: xref stream lists more than 8388608 objects");
  // Index holds pairs of first number and count, here objects 0 and 1 and then the single object
  // 2147483647. That makes 2 + 1 = 3 entries, matching the three rows in the stream, so only the
  // number itself can be refused.
  EXPECT_EQ(oeffnenFehler(xrefStromPdf({{1, katalog}}, {}, 0, "/Index [0 2 2147483647 1]")),
            "malformed PDF: object number 2147483647 over the limit of 8388607");
  // An object number past the limit in a table.
  std::string t = pdfAus({katalog});
  // The text grows, but startxref still points at the word xref in front of the change, so the
  // table is found and its first row already has the number 2147483646.
  t.replace(t.find("xref\n0 2\n"), 9, "xref\n2147483646 2\n");
  EXPECT_EQ(oeffnenFehler(t).rfind("malformed PDF: object number 2147483646 over the limit", 0), 0u) << oeffnenFehler(t);
}

TEST(PdfFilter, FlateBombeIstBegrenzt) {
  // 1 GiB of zeros, compressed to about 1 MB.
  std::string roh = testbasis::flateNullen(1024);
  std::string s = pdfAus({"<< /Type /Catalog >>", "<< /Length " + std::to_string(roh.size()) +
                                                       " /Filter /FlateDecode >>\nstream\n" + roh + "\nendstream"});
  auto r = oeffnen(s);
  std::string d = r->GetObject(2).Data();
  // The stream ends at its cap, an error, not at a gigabyte.
  EXPECT_LE(int64_t(d.size()), MaxStromBytes);
  // The lower bound shows that Data hands back what was decoded before the cap, not an empty
  // string.
  EXPECT_GT(int64_t(d.size()), MaxStromBytes / 2);
}

TEST(PdfSeite, InhaltIstBegrenzt) {
  // One page whose content stream has no filter, so the operators stand in the file as they are
  // given here.
  auto seite = [](const std::string& inhalt) {
    return pdfAus({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                   "<< /Length " + std::to_string(inhalt.size()) + " >>\nstream\n" + inhalt + "\nendstream"});
  };
  auto mal = [](const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
  };
  // A million rectangles: the page keeps the first MaxSeitenInhalt.
  auto r = oeffnen(seite(mal("0 0 1 1 re\n", 1000000)));
  auto c = r->Page(1).Content();
  EXPECT_EQ(c.Rect.size(), MaxSeitenInhalt);
  // Unbalanced q, operands without operator, begin without end: errors.
  for (const auto& inhalt : {mal("q ", MaxGrafikStapel + 1) + "0 0 1 1 re", mal("0 ", MaxOperanden + 1) + "0 0 1 1 re",
                             mal("<< >> begin ", MaxDictStapel + 1) + "0 0 1 1 re"}) {
    auto r2 = oeffnen(seite(inhalt));
    // Each content ends in a complete rectangle. An empty list therefore shows that the reader
    // gave up at the limit before it, and that Content did so without throwing.
    EXPECT_TRUE(r2->Page(1).Content().Rect.empty()) << inhalt.substr(0, 20);
  }
  // At the bounds themselves the content is read.
  auto r3 = oeffnen(seite(mal("q ", MaxGrafikStapel) + mal("<< >> begin ", MaxDictStapel) + "0 0 1 1 re"));
  EXPECT_EQ(r3->Page(1).Content().Rect.size(), 1u);
  // One object with more entries than MaxElementeJeObjekt is an error value.
  auto r4 = oeffnen(pdfAus({"<< /Type /Catalog >>", "[" + mal("0 ", size_t(MaxElementeJeObjekt) + 1) + "]"}));
  ASSERT_TRUE(r4->GetObject(2).Err());
  EXPECT_NE(r4->GetObject(2).Err()->find("array and dictionary entries"), std::string::npos);
}

// ---- against qpdf ----

std::string lauf(const std::string& cmd) {
  // Collects standard output and returns "" if the command cannot be started. The exit status is
  // not passed on; the callers judge qpdf by the file it wrote.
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
  // The Length 44 is the exact count of the content from BT to ET, so changing the text means
  // changing it too. Object 6 holds the Title the tests look for and is reached through the Info
  // entry added to the trailer.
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

// Turns a line such as "4/0: uncompressed; offset = 15" into entry 4 with the text after the
// colon. The generation is dropped, and lines of another form are skipped because the whole line
// has to match.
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
  // args is shell text: '' passes an empty user password, so the encrypted variants open without a
  // callback.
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
    // qpdf wants --allow-weak-crypto for the older encryption modes in the table. Its messages are
    // merged into the pipe and stay out of the test output.
    lauf("qpdf --allow-weak-crypto " + f.args + " " + ein + " " + aus + " 2>&1");
    std::string bytes = testutil::readFile(aus);
    ASSERT_FALSE(bytes.empty()) << f.name;
    auto r = oeffnen(bytes);
    // Every entry as qpdf lists it.
    for (const auto& [n, text] : qpdfXref(aus)) {
      // Has to be an ASSERT: the next line indexes with n.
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
    // The space of "(Rechnung 4711)" does not appear in the collected text pieces, so the joined
    // text has none.
    EXPECT_EQ(t, "Rechnung4711") << f.name;
    EXPECT_EQ(r->Trailer().Key("Info").Key("Title").Text(), "Beleg") << f.name;
    // The name carries meaning: encrypted variants begin with r and the others do not. A new row
    // has to keep to this.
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
    // The callback is asked again after a wrong answer: "falsch" fails and "geheim" opens the
    // file. Once the answers are used up it returns an empty string.
    auto r = oeffnen(bytes, [&] { return i < antworten.size() ? antworten[i++] : std::string(); });
    EXPECT_EQ(r->Trailer().Key("Info").Key("Title").Text(), "Beleg") << art;
    std::vector<std::string> leer{"falsch", ""};
    size_t j = 0;
    try {
      // An empty answer has to end the asking. The list holds two answers, so a third call would
      // read past its end.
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

// Text-layer extraction: fonts and their encodings, the operator callback
// over the reader's interpreter, and the grouping of glyphs into lines.
#include "betriebe/erkennung/pdftext.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "pdfreader/pdfreader.h"

namespace kh::betriebe {

namespace pr = kh::pdfreader;

namespace {

// Width and text entries of all fonts of one page together.
constexpr size_t MaxFonteintraege = 1u << 19;
// The page's own content runs at depth 0, so forms nested one to three deep are read and a fourth
// level is skipped. This also ends a form that draws itself.
constexpr int MaxFormTiefe = 3;

// Shared lookup tables for simple fonts: character code to code point, glyph name to code point,
// and fallback widths. In ansi a 0 means "no mapping"; pdfSchrift::text then uses the code itself.
struct Tabellen {
  uint32_t ansi[256];
  uint32_t mac[256];
  std::unordered_map<std::string, uint32_t> glyphen;
  double breiten[95];
  Tabellen() {
    for (int i = 0; i < 256; ++i) ansi[i] = uint32_t(i);
    const uint32_t x80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int i = 0; i < 32; ++i) ansi[0x80 + i] = x80[i];
    std::memcpy(mac, ansi, sizeof mac);
    const std::pair<int, uint32_t> m[] = {{128, 0xC4}, {133, 0xD6}, {134, 0xDC},   {138, 0xE4},   {154, 0xF6},
                                          {159, 0xFC}, {167, 0xDF}, {142, 0xE9},   {143, 0xE8},   {136, 0xE0},
                                          {219, 0x20AC}, {164, 0xA7}, {161, 0xB0}, {208, 0x2013}, {209, 0x2014},
                                          {227, 0x201E}, {210, 0x201C}, {211, 0x201D}};
    for (auto [c, u] : m) mac[c] = u;
    const char* ascii[] = {"space",     "exclam",   "quotedbl", "numbersign", "dollar",  "percent",   "ampersand",
                           "quotesingle", "parenleft", "parenright", "asterisk", "plus",   "comma",     "hyphen",
                           "period",    "slash",    "zero",     "one",        "two",     "three",     "four",
                           "five",      "six",      "seven",    "eight",      "nine",    "colon",     "semicolon",
                           "less",      "equal",    "greater",  "question",   "at"};
    // The names stand in code order from 0x20 to 0x40, so the index gives the code: "at" is number
    // 32 and becomes 0x40. Letters are left out because glyphRune takes a one-character name as
    // its own code.
    for (int i = 0; i < 33; ++i) glyphen[ascii[i]] = uint32_t(0x20 + i);
    glyphen["bracketleft"] = 0x5B;
    glyphen["backslash"] = 0x5C;
    glyphen["bracketright"] = 0x5D;
    glyphen["underscore"] = 0x5F;
    const std::pair<const char*, uint32_t> w[] = {
        {"Adieresis", 0xC4},      {"Odieresis", 0xD6},     {"Udieresis", 0xDC},     {"adieresis", 0xE4},
        {"odieresis", 0xF6},      {"udieresis", 0xFC},     {"germandbls", 0xDF},    {"Euro", 0x20AC},
        {"eacute", 0xE9},         {"egrave", 0xE8},        {"agrave", 0xE0},        {"section", 0xA7},
        {"degree", 0xB0},         {"endash", 0x2013},      {"emdash", 0x2014},      {"quoteleft", 0x2018},
        {"quoteright", 0x2019},   {"quotedblleft", 0x201C}, {"quotedblright", 0x201D}, {"quotedblbase", 0x201E},
        {"bullet", 0x2022},       {"multiply", 0xD7},      {"registered", 0xAE},    {"copyright", 0xA9},
        {"minus", 0x2D},          {"nbspace", 0x20},       {"uni00A0", 0x20}};
    for (auto [n, u] : w) glyphen[n] = u;
    // Widths in thousandths of the font size for codes 32 to 126, indexed by code - 32: "i" (105)
    // is entry 73 and 222 wide.
    const double sb[95] = {278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556,
                           556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667,
                           667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722,
                           667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500,
                           556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278,
                           556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
    std::memcpy(breiten, sb, sizeof breiten);
  }
};
// Built at the first call, which C++ makes safe between threads, and only read afterwards.
const Tabellen& tab() {
  static const Tabellen t;
  return t;
}

// A glyph name to its code point: "uniXXXX" (so uni00A0 gives the no-break
// space), the table of names, a one-character name itself; else 0.
uint32_t glyphRune(const std::string& name) {
  if (name.size() == 7 && name.compare(0, 3, "uni") == 0) {
    uint32_t v = 0;
    bool ok = true;
    for (size_t i = 3; i < 7; ++i) {
      int h = name[i] >= '0' && name[i] <= '9' ? name[i] - '0'
              : name[i] >= 'a' && name[i] <= 'f' ? name[i] - 'a' + 10
              : name[i] >= 'A' && name[i] <= 'F' ? name[i] - 'A' + 10
                                                 : -1;
      if (h < 0) ok = false;
      v = v * 16 + uint32_t(h < 0 ? 0 : h);
    }
    // A name that merely starts like this, such as "uniform", has a non-hex digit and goes on to
    // the table.
    if (ok) return v;
  }
  auto it = tab().glyphen.find(name);
  if (it != tab().glyphen.end()) return it->second;
  if (name.size() == 1) return static_cast<unsigned char>(name[0]);
  return 0;
}

// What text extraction needs of one font: text() turns a character code into UTF-8, breite() gives
// its advance in thousandths of the font size. Filled by pdfLeser::schrift or standardSchrift.
struct pdfSchrift {
  bool zweiByte = false;
  // From the font's ToUnicode map, null when it has none. It takes precedence over tabelle.
  std::shared_ptr<std::unordered_map<uint32_t, std::string>> uni;
  std::shared_ptr<uint32_t[]> tabelle;  // 256 entries; null for Type0
  std::unordered_map<uint32_t, double> breiten;
  double dw = 1000;
  // Set when the font brings no widths of its own; breite() then uses the built-in ones.
  bool standard = false;

  std::string text(uint32_t code) const {
    if (uni) {
      auto it = uni->find(code);
      // An entry with empty text counts as found: the code shows nothing, but its width still
      // moves the position.
      if (it != uni->end()) return it->second;
    }
    std::string s;
    if (zweiByte) {
      // Without a map entry a two-byte code is taken as the code point itself; control codes and
      // everything from the surrogates up give no text.
      if (code >= 32 && code < 0xD800) appendUTF8(s, code);
      return s;
    }
    if (code < 32) return s;
    uint32_t cp = code;
    if (tabelle && code < 256 && tabelle[code] != 0) cp = tabelle[code];
    appendUTF8(s, cp);
    return s;
  }
  double breite(uint32_t code) const {
    auto it = breiten.find(code);
    if (it != breiten.end()) return it->second;
    if (zweiByte) return dw;
    // Built-in widths apply only when the font listed none. A font with some widths gives dw for
    // the codes it left out.
    if (standard || breiten.empty()) return code >= 32 && code <= 126 ? tab().breiten[code - 32] : 556;
    return dw;
  }
};

// Stands in for a font that is missing from the resources, and for text shown before a font was
// set.
std::shared_ptr<pdfSchrift> standardSchrift() {
  auto s = std::make_shared<pdfSchrift>();
  s->tabelle = std::shared_ptr<uint32_t[]>(new uint32_t[256]);
  std::memcpy(s->tabelle.get(), tab().ansi, sizeof tab().ansi);
  s->standard = true;
  s->dw = 556;
  return s;
}

// Reads up to four bytes, high byte first: 01 02 gives 258, an empty string 0.
uint32_t codeAus(const std::string& b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[i]);
  return v;
}

// Destination strings of a ToUnicode map are UTF-16, high byte first, and come out as UTF-8. A
// string of odd length cannot be that and is returned unchanged, so a single byte "A" stays "A".
std::string zielText(const std::string& b) {
  if (b.size() % 2 != 0) return b;
  std::string out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = uint32_t(static_cast<unsigned char>(b[i])) << 8 | static_cast<unsigned char>(b[i + 1]);
    // A high surrogate takes the next unit with it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. The mask keeps the result within the Unicode range whatever the second unit is.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      uint32_t u2 = uint32_t(static_cast<unsigned char>(b[i + 2])) << 8 | static_cast<unsigned char>(b[i + 3]);
      appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + ((u2 - 0xDC00) & 0x3FF));
      i += 2;
      continue;
    }
    appendUTF8(out, u);
  }
  return out;
}

// Decodes UTF-8 without ever failing: a byte that cannot start a sequence counts as a code point
// of its own, and a sequence cut off by the end of the string gives what its bytes yield.
std::vector<uint32_t> codepunkte(const std::string& s) {
  std::vector<uint32_t> cps;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // The mask strips the length bits of the first byte: for C3 A4 it leaves 3, and 3 << 6 | 0x24
    // is 0xE4.
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len && i + size_t(k) < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    cps.push_back(cp);
    i += size_t(len);
  }
  return cps;
}

// A PDF transformation for row vectors: x' = a*x + c*y + e, y' = b*x + d*y + f. x.mal(y) applies x
// first, so the order matters: T(5, 0) before a doubling moves by 10, after it by 5.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // x × y
  Matrix mal(const Matrix& y) const {
    return {a * y.a + b * y.c, a * y.b + b * y.d, c * y.a + d * y.c, c * y.b + d * y.d, e * y.a + f * y.c + y.e,
            e * y.b + f * y.d + y.f};
  }
  static Matrix T(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
};

// The part of the state that "q" saves and "Q" restores. The text matrices are not in it; they
// live in strom.
struct Zustand {
  Matrix ctm;
  std::shared_ptr<pdfSchrift> schrift;
  // Set by the operators Tf, Tc, Tw, Tz, TL and Ts in this order; th is a factor, so 1 stands for
  // 100 percent.
  double tfs = 0, tc = 0, tw = 0, th = 1, tl = 0, ts = 0;
};

// Thrown when the page's glyph limit is reached, to leave all nested forms at once. As it derives
// from std::exception, it must be caught ahead of any general handler.
class GlyphGrenze : public std::exception {};

// Reads the glyphs of one page. seitenGlyphen makes a new object for each page, so the font cache
// and both budgets start afresh there.
class pdfLeser {
 public:
  std::vector<pdfGlyphe> glyphen;
  // Fonts already read. Without it every Tf would parse the font again and spend entries from the
  // budget again.
  std::unordered_map<std::string, std::shared_ptr<pdfSchrift>> schriften;
  int tiefe = 0;
  // Spent by widths and ToUnicode entries of all fonts together. Once it reaches MaxFonteintraege
  // further entries are dropped and the fallbacks of text() and breite() apply.
  size_t eintraege = 0;

  std::shared_ptr<pdfSchrift> schrift(const pr::Value& f) {
    if (f.IsNull()) return standardSchrift();
    std::string key = std::to_string(f.GetPtr().id) + "/" + f.Key("BaseFont").Name();
    auto it = schriften.find(key);
    if (it != schriften.end()) return it->second;
    auto s = std::make_shared<pdfSchrift>();
    if (f.Key("Subtype").Name() == "Type0") {
      s->zweiByte = true;
      pr::Value df = f.Key("DescendantFonts").Index(0);
      if (!df.IsNull()) {
        pr::Value dw = df.Key("DW");
        if (!dw.IsNull()) s->dw = dw.Float64();
        pr::Value w = df.Key("W");
        int n = w.Len();
        // W mixes two forms: a first code with an array of widths, or first code, last code and
        // one width. [10 [500 600] 20 22 700] gives 10 → 500, 11 → 600 and 20 to 22 → 700.
        for (int p = 0; p < n && eintraege < MaxFonteintraege;) {
          int64_t c = w.Index(p).Int64();
          pr::Value next = w.Index(p + 1);
          if (next.Kind() == pr::KindArray) {
            for (int i = 0; i < next.Len() && eintraege < MaxFonteintraege; ++i, ++eintraege)
              s->breiten[uint32_t(c + i)] = next.Index(i).Float64();
            p += 2;
          } else {
            // A triple cut off at the end of the array is ignored.
            if (p + 2 < n) {
              int64_t bis = next.Int64();
              double b = w.Index(p + 2).Float64();
              // The file chooses the last code, so the cap of 70000 and the budget bound the loop.
              for (int64_t k = 0; c + k <= bis && k < 70000 && eintraege < MaxFonteintraege; ++k, ++eintraege)
                s->breiten[uint32_t(c + k)] = b;
            }
            p += 3;
          }
        }
      }
    } else {
      // Simple fonts start from the ansi table; Encoding then replaces it or changes single codes,
      // so this copy must come first.
      s->tabelle = std::shared_ptr<uint32_t[]>(new uint32_t[256]);
      std::memcpy(s->tabelle.get(), tab().ansi, sizeof tab().ansi);
      pr::Value widths = f.Key("Widths");
      int64_t first = f.Key("FirstChar").Int64();
      if (widths.Kind() != pr::KindArray || widths.Len() == 0) s->standard = true;
      // Widths count from FirstChar: with 32 and [250 300], code 33 is 300 wide.
      for (int i = 0; i < widths.Len() && eintraege < MaxFonteintraege; ++i, ++eintraege)
        s->breiten[uint32_t(first + i)] = widths.Index(i).Float64();
      pr::Value mw = f.Key("FontDescriptor").Key("MissingWidth");
      s->dw = mw.IsNull() ? 556 : mw.Float64();
      pr::Value enc = f.Key("Encoding");
      if (enc.Kind() == pr::KindName) {
        if (enc.Name() == "MacRomanEncoding") std::memcpy(s->tabelle.get(), tab().mac, sizeof tab().mac);
      } else if (enc.Kind() == pr::KindDict) {
        if (enc.Key("BaseEncoding").Name() == "MacRomanEncoding")
          std::memcpy(s->tabelle.get(), tab().mac, sizeof tab().mac);
        pr::Value diff = enc.Key("Differences");
        // In Differences a number sets the code and each name after it takes the next one: [65
        // /Adieresis /Odieresis] puts Ä at 65 and Ö at 66.
        int64_t i = 0;
        for (int k = 0; k < diff.Len(); ++k) {
          pr::Value e = diff.Index(k);
          if (e.Kind() == pr::KindInteger) {
            i = e.Int64();
            continue;
          }
          uint32_t r = glyphRune(e.Name());
          // An unknown name keeps the base encoding's entry, yet still uses up its code, so the
          // names after it stay in place.
          if (r != 0 && i >= 0 && i < 256) s->tabelle[size_t(i)] = r;
          ++i;
        }
      }
    }
    pr::Value tu = f.Key("ToUnicode");
    if (tu.Kind() == pr::KindStream) s->uni = toUnicodeLesen(tu);
    schriften[key] = s;
    return s;
  }

  // Runs the CMap through the same interpreter as page content. Its entries pile up on the stack
  // as operands and are collected when the block's end operator arrives.
  std::shared_ptr<std::unordered_map<uint32_t, std::string>> toUnicodeLesen(const pr::Value& v) {
    auto m = std::make_shared<std::unordered_map<uint32_t, std::string>>();
    try {
      pr::Interpret(v, [&](pr::Stack& stk, const std::string& op) {
        // Replaces the two operands by an empty dictionary, so that the operators after it find
        // one result on the stack.
        if (op == "findresource") {
          stk.Pop();
          stk.Pop();
          stk.Push(pr::Value(nullptr, {}, pr::Object::dict({})));
        } else if (op.compare(0, 5, "begin") == 0) {
          while (stk.Len() > 0) stk.Pop();
        } else if (op == "endbfchar" || op == "endbfrange") {
          std::vector<pr::Value> a(size_t(stk.Len()));
          // Pop returns the last operand first, so filling from the back restores the order of the
          // file.
          for (size_t i = a.size(); i-- > 0;) a[i] = stk.Pop();
          if (op == "endbfchar") {
            for (size_t i = 0; i + 1 < a.size() && eintraege < MaxFonteintraege; i += 2, ++eintraege)
              (*m)[codeAus(a[i].RawString())] = zielText(a[i + 1].RawString());
            return;
          }
          for (size_t i = 0; i + 2 < a.size() && eintraege < MaxFonteintraege; i += 3) {
            uint32_t lo = codeAus(a[i].RawString()), hi = codeAus(a[i + 1].RawString());
            // Skips reversed ranges and those of more than 65536 codes.
            if (hi < lo || hi - lo > 65535) continue;
            const pr::Value& dst = a[i + 2];
            if (dst.Kind() == pr::KindArray) {
              // With an array each code has its own destination; an element that is no string
              // gives an empty text.
              for (uint32_t k = 0; k <= hi - lo && int(k) < dst.Len() && eintraege < MaxFonteintraege; ++k, ++eintraege) {
                pr::Value e = dst.Index(int(k));
                (*m)[lo + k] = e.Kind() == pr::KindString ? zielText(e.RawString()) : "";
              }
            } else {
              // With a single string only the last code point counts up: codes 10 to 12 with
              // destination "A" give A, B and C. Decoding first makes the step one character, not
              // one UTF-8 byte.
              auto cps = codepunkte(zielText(dst.RawString()));
              if (cps.empty()) continue;
              for (uint32_t k = 0; k <= hi - lo && eintraege < MaxFonteintraege; ++k, ++eintraege) {
                std::string t;
                for (size_t j = 0; j < cps.size(); ++j) appendUTF8(t, j + 1 == cps.size() ? cps[j] + k : cps[j]);
                (*m)[lo + k] = t;
              }
            }
          }
        }
      });
    } catch (const std::exception&) {
      // A damaged CMap keeps what was read before the damage.
    }
    return m;
  }

  // Walks one content stream, a page's or a form's, and appends what it shows to glyphen in stream
  // order. A "Do" on a form calls it again with a copy of the state, so nothing a form sets
  // reaches its caller.
  void strom(const pr::Value& inhalt, const pr::Value& res, const Zustand& start) {
    if (tiefe > MaxFormTiefe) return;
    Zustand z = start;
    std::vector<Zustand> gespeichert;
    Matrix tm, tlm;
    pr::Value resourcen = res;
    auto zeigen = [&](const std::string& s) {
      std::shared_ptr<pdfSchrift> sch = z.schrift ? z.schrift : standardSchrift();
      size_t schritt = sch->zweiByte ? 2 : 1;
      // Stepping by whole codes leaves out a single byte at the end of a two-byte string.
      for (size_t i = 0; i + schritt <= s.size(); i += schritt) {
        uint32_t code = schritt == 2 ? (uint32_t(static_cast<unsigned char>(s[i])) << 8 | static_cast<unsigned char>(s[i + 1]))
                                     : static_cast<unsigned char>(s[i]);
        std::string t = sch->text(code);
        double w = sch->breite(code) / 1000;
        // From glyph space to the page: font size, horizontal scale and rise first, then the text
        // matrix, then the page matrix. Size 10 under a page matrix that doubles gives a size of
        // 20; e and f are the glyph's origin.
        Matrix trm = Matrix{z.tfs * z.th, 0, 0, z.tfs, 0, z.ts}.mal(tm).mal(z.ctm);
        double size = std::fabs(trm.d);
        if (size == 0) size = std::fabs(trm.a);
        // The advance in text space: a width of 500 at size 10 with 0.5 character spacing moves by
        // 5.5. Word spacing counts only for the one-byte code 32, and the horizontal scale applies
        // to the whole sum.
        double tx = w * z.tfs + z.tc;
        if (!sch->zweiByte && code == 32) tx += z.tw;
        tx *= z.th;
        if (!t.empty()) {
          if (glyphen.size() >= PDFTextMaxGlyphen) throw GlyphGrenze();
          // The stored width leaves out character and word spacing, so textZeilen sees them as
          // part of the gap to the next glyph.
          glyphen.push_back({t, trm.e, trm.f, w * z.tfs * z.th * std::fabs(tm.a * z.ctm.a), size});
        }
        // Also runs for codes without text, or the glyphs after them would sit too far left.
        tm = Matrix::T(tx, 0).mal(tm);
      }
    };
    auto op = [&](pr::Stack& stk, const std::string& o) {
      std::vector<pr::Value> a(size_t(stk.Len()));
      // Taking all operands off leaves the stack empty for the next operator, even when this one
      // is unknown.
      for (size_t i = a.size(); i-- > 0;) a[i] = stk.Pop();
      // A missing operand reads as 0.
      auto f = [&](size_t i) { return i < a.size() ? a[i].Float64() : 0.0; };
      if (o == "q") {
        gespeichert.push_back(z);
      } else if (o == "Q") {
        // A "Q" without its "q" is ignored.
        if (!gespeichert.empty()) {
          z = gespeichert.back();
          gespeichert.pop_back();
        }
      } else if (o == "cm") {
        if (a.size() == 6) z.ctm = Matrix{f(0), f(1), f(2), f(3), f(4), f(5)}.mal(z.ctm);
      } else if (o == "BT") {
        tm = tlm = Matrix();
      } else if (o == "Tc") {
        z.tc = f(0);
      } else if (o == "Tw") {
        z.tw = f(0);
      } else if (o == "TL") {
        z.tl = f(0);
      } else if (o == "Ts") {
        z.ts = f(0);
      } else if (o == "Tz") {
        z.th = f(0) / 100;
      } else if (o == "Tf") {
        if (a.size() == 2) {
          // Font names hold only within the resources of the current stream; a form may use the
          // same name for another font.
          z.schrift = schrift(resourcen.Key("Font").Key(a[0].Name()));
          z.tfs = f(1);
        }
      } else if (o == "Td" || o == "TD") {
        if (a.size() == 2) {
          // TD also sets the leading: "0 -14 TD" makes it 14, and each T* then moves down by 14.
          if (o == "TD") z.tl = -f(1);
          // Measured from the start of the line, not from tm, which the glyphs shown so far have
          // moved on.
          tlm = Matrix::T(f(0), f(1)).mal(tlm);
          tm = tlm;
        }
      } else if (o == "Tm") {
        if (a.size() == 6) tm = tlm = Matrix{f(0), f(1), f(2), f(3), f(4), f(5)};
      } else if (o == "T*") {
        tlm = Matrix::T(0, -z.tl).mal(tlm);
        tm = tlm;
      } else if (o == "Tj") {
        if (!a.empty()) zeigen(a.back().RawString());
      } else if (o == "'" || o == "\"") {
        // The double quote operator brings word and character spacing in front of its string; both
        // must be set before the text is shown.
        if (o == "\"" && a.size() == 3) {
          z.tw = f(0);
          z.tc = f(1);
        }
        tlm = Matrix::T(0, -z.tl).mal(tlm);
        tm = tlm;
        if (!a.empty()) zeigen(a.back().RawString());
      } else if (o == "TJ") {
        if (a.size() == 1) {
          const pr::Value& arr = a[0];
          for (int i = 0; i < arr.Len(); ++i) {
            pr::Value e = arr.Index(i);
            if (e.Kind() == pr::KindString) {
              zeigen(e.RawString());
            } else {
              // Numbers in the array are thousandths of the font size and move against the writing
              // direction: -250 at size 10 moves 2.5 to the right. Gaps between words are often
              // made this way.
              tm = Matrix::T(-e.Float64() / 1000 * z.tfs * z.th, 0).mal(tm);
            }
          }
        }
      } else if (o == "Do") {
        if (a.size() != 1) return;
        pr::Value x = resourcen.Key("XObject").Key(a[0].Name());
        // Images and other objects carry no text operators.
        if (x.Key("Subtype").Name() != "Form") return;
        Zustand kopie = z;
        pr::Value m = x.Key("Matrix");
        if (m.Kind() == pr::KindArray && m.Len() == 6)
          kopie.ctm = Matrix{m.Index(0).Float64(), m.Index(1).Float64(), m.Index(2).Float64(),
                             m.Index(3).Float64(), m.Index(4).Float64(), m.Index(5).Float64()}
                          .mal(kopie.ctm);
        pr::Value r2 = x.Key("Resources");
        // A form without resources of its own uses those of the stream that draws it.
        if (r2.IsNull()) r2 = resourcen;
        ++tiefe;
        // The depth is put back on the way out of an exception too, as GlyphGrenze passes through
        // here.
        try {
          strom(x, r2, kopie);
        } catch (...) {
          --tiefe;
          throw;
        }
        --tiefe;
      }
    };
    auto lauf = [&](const pr::Value& s) {
      try {
        pr::Interpret(s, op);
      } catch (const GlyphGrenze&) {
        throw;
      } catch (const std::exception&) {
        // A damaged content stream ends here; what it showed before stays.
      }
    };
    // The parts of a Contents array form one stream, so z, tm and the saved states carry over from
    // one lauf to the next. Damage ends only the part it is in.
    if (inhalt.Kind() == pr::KindArray) {
      for (int i = 0; i < inhalt.Len(); ++i) lauf(inhalt.Index(i));
    } else if (inhalt.Kind() == pr::KindStream) {
      lauf(inhalt);
    }
  }
};

std::vector<pdfGlyphe> seitenGlyphen(const pr::Page& p) {
  pdfLeser l;
  try {
    l.strom(p.V.Key("Contents"), p.findInherited("Resources"), Zustand{});
  } catch (const GlyphGrenze&) {
    // The page's glyph budget is used up: the glyphs so far are its text.
  }
  // A member is not moved by a plain return; std::move avoids copying all glyphs.
  return std::move(l.glyphen);
}

bool leer(const std::string& s) {
  // The unsigned char matters: isspace is undefined for negative values, which bytes above 127
  // would be where char is signed.
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

// Trims white space as Unicode defines it (the no-break space included).
std::string uniTrim(const std::string& s) {
  auto istWeiss = [](uint32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  // Works on code points because the no-break space, for one, is two bytes in UTF-8.
  auto cps = codepunkte(s);
  size_t a = 0, b = cps.size();
  while (a < b && istWeiss(cps[a])) ++a;
  while (b > a && istWeiss(cps[b - 1])) --b;
  std::string out;
  for (size_t i = a; i < b; ++i) appendUTF8(out, cps[i]);
  return out;
}

}  // namespace

// Rebuilds lines from loose glyphs: groups them by height, orders the lines from top to bottom (y
// grows upwards) and the glyphs from left to right, then turns gaps into blanks. Stream order
// decides only which glyph opens a line and how ties fall.
std::vector<std::string> textZeilen(const std::vector<pdfGlyphe>& glyphen) {
  // Lines by the y of the glyph that opened them. A glyph joins the first
  // opened line within its tolerance: a segment tree over the sorted y
  // values keeps the smallest line number per range.
  std::vector<double> ys;
  for (const auto& g : glyphen)
    if (!g.S.empty()) ys.push_back(g.Y);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // The leaves are a power of two, at least one, so that the tree also exists for a page without
  // glyphs.
  size_t n = 1;
  while (n < ys.size()) n <<= 1;
  const size_t Kein = std::numeric_limits<size_t>::max();
  std::vector<size_t> baum(2 * n, Kein);
  auto setzen = [&](size_t i, size_t v) {
    i += n;
    baum[i] = std::min(baum[i], v);
    for (i >>= 1; i >= 1; i >>= 1) baum[i] = std::min(baum[2 * i], baum[2 * i + 1]);
  };
  // Half-open like the iterator range below; Kein comes back when no line was opened in it.
  auto minimum = [&](size_t lo, size_t hi) {  // [lo, hi)
    size_t r = Kein;
    for (lo += n, hi += n; lo < hi; lo >>= 1, hi >>= 1) {
      if (lo & 1) r = std::min(r, baum[lo++]);
      if (hi & 1) r = std::min(r, baum[--hi]);
    }
    return r;
  };
  // teile points into the caller's vector, which stays unchanged while the lines exist.
  struct Zeile {
    double y;
    std::vector<const pdfGlyphe*> teile;
  };
  std::vector<Zeile> zeilen;
  for (const auto& g : glyphen) {
    if (g.S.empty()) continue;
    // A third of the size, but at least 1.5: 4 for size 12, 1.5 for size 3.
    double tol = std::max(g.FontSize / 3, 1.5);
    size_t lo = size_t(std::lower_bound(ys.begin(), ys.end(), g.Y - tol) - ys.begin());
    size_t hi = size_t(std::upper_bound(ys.begin(), ys.end(), g.Y + tol) - ys.begin());
    size_t z = lo < hi ? minimum(lo, hi) : Kein;
    if (z != Kein) {
      zeilen[z].teile.push_back(&g);
      continue;
    }
    zeilen.push_back({g.Y, {&g}});
    // Only the opening glyph's height is entered, so a line cannot drift: at size 10, glyphs at
    // 100, 103 and 106 give two lines, as 106 is too far from 100.
    setzen(size_t(std::lower_bound(ys.begin(), ys.end(), g.Y) - ys.begin()), zeilen.size() - 1);
  }
  std::stable_sort(zeilen.begin(), zeilen.end(), [](const Zeile& a, const Zeile& b) { return a.y > b.y; });
  std::vector<std::string> out;
  for (auto& z : zeilen) {
    std::stable_sort(z.teile.begin(), z.teile.end(), [](const pdfGlyphe* a, const pdfGlyphe* b) { return a->X < b->X; });
    std::string t;
    double ende = -std::numeric_limits<double>::infinity();
    for (const pdfGlyphe* g : z.teile) {
      if (!t.empty() && !leer(g->S)) {
        double gap = g->X - ende;
        // Tiny glyphs count as size 4. At size 12 a gap over 24 becomes three blanks, keeping
        // columns apart, and one over 2.64 a single blank.
        double m = std::max(g->FontSize, 4.0);
        if (gap > 2 * m) {
          while (!t.empty() && t.back() == ' ') t.pop_back();
          t += "   ";
        } else if (gap > 0.22 * m && t.back() != ' ') {
          t += ' ';
        }
      }
      // A blank right after a blank is dropped, but its width still moves ende, so the next gap is
      // measured from its far edge.
      if (!(g->S == " " && !t.empty() && t.back() == ' ')) t += g->S;
      ende = g->X + g->W;
    }
    t = uniTrim(t);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// The text of the first four pages, each line ended by "\n"; "" when they show none. Failures are
// thrown as Error, those while reading pages with the prefix below.
std::string PDFText(const std::string& path) {
  struct stat st{};
  // The size is checked before the file is opened for reading, and the reader needs it as well.
  if (::stat(path.c_str(), &st) != 0) throw Error("stat " + path + ": " + std::strerror(errno));
  if (st.st_size > PDFTextMaxBytes) throw Error("Datei zu groß für die Textauswertung");
  auto quelle = pr::FileSource(path);
  auto r = pr::NewReaderEncrypted(quelle, st.st_size, nullptr);
  std::string text;
  try {
    int seiten = r->NumPage();
    for (int n = 1; n <= 4 && n <= seiten; ++n) {
      pr::Page p = r->Page(n);
      if (p.V.IsNull()) continue;
      for (const auto& z : textZeilen(seitenGlyphen(p))) {
        text += z;
        text += '\n';
      }
    }
  } catch (const std::exception& e) {
    throw Error(std::string("PDF nicht lesbar: ") + e.what());
  }
  return text;
}

}  // namespace kh::betriebe

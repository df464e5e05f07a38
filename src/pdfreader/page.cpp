// Pages, fonts and their encodings, the content-stream interpreter, the
// positioned text of a page and the outline. Walks over the page tree,
// Parent chains and the outline keep visited sets and depth limits.
#include <algorithm>
#include <cmath>
#include <set>

#include "common/utf8.h"
#include "common/log.h"
#include "pdfreader/intern.h"

namespace kh::pdfreader {

namespace {

// Turns parsed PDF objects into pages, decoded text and an outline. A page is found by walking
// down the page tree, and entries it lacks are sought upwards through its Parent chain.
// Page::Content hands the content stream to Interpret, which keeps the operand stack and calls
// back for each operator it does not handle; the callback updates a graphics state and emits
// positioned characters. A font's Encoder turns the shown bytes into UTF-8, and building one from
// a ToUnicode stream runs Interpret as well. The tree, Parent and outline walks share the depth
// limit below and the identity used in their visited sets.
constexpr int MaxBaumTiefe = 64;

// An object's identity for the visited sets: its reference where it has
// one; direct dictionaries count by their storage.
const void* kennung(const Value& v) {
  if (v.object().DictVal) return v.object().DictVal.get();
  return nullptr;
}

}  // namespace

// The Count entry is taken as it stands, without walking the tree. Clamping comes before the
// narrowing to int, so a negative count gives 0 and a huge one INT32_MAX.
int Reader::NumPage() { return int(std::clamp<int64_t>(Trailer().Key("Root").Key("Pages").Key("Count").Int64(), 0, INT32_MAX)); }

// Descends from the root and uses the Count of each subtree to skip it whole. k is the number of
// pages still to pass within the current node. For n = 4, k starts at 3; a Pages kid with Count 2
// leaves 1, a Page kid leaves 0, and the next Page kid is the result.
Page Reader::Page(int n) {
  if (n < 1) return pdfreader::Page();
  int64_t k = n - 1;
  Value node = Trailer().Key("Root").Key("Pages");
  std::set<const void*> besucht;
  int tiefe = 0;
  while (node.Key("Type").Name() == "Pages") {
    // The depth grows with each level entered, so 64 nested nodes are accepted and the 65th
    // aborts, even if no node repeats.
    if (!besucht.insert(kennung(node)).second || ++tiefe > MaxBaumTiefe)
      abbrechen("malformed PDF: page tree loops or is nested too deeply");
    // An early exit for numbers beyond the subtree. A k equal to Count passes here and ends at the
    // empty Page below, once the kids are used up.
    if (node.Key("Count").Int64() < k) return pdfreader::Page();
    Value kids = node.Key("Kids");
    bool weiter = false;
    for (int i = 0; i < kids.Len(); ++i) {
      Value kid = kids.Index(i);
      std::string t = kid.Key("Type").Name();
      if (t == "Pages") {
        int64_t c = kid.Key("Count").Int64();
        // The page lies inside this subtree: k stays as it is, because it is already relative to
        // the kid's first page.
        if (k < c) {
          node = kid;
          weiter = true;
          break;
        }
        k -= c;
      } else if (t == "Page") {
        if (k == 0) return pdfreader::Page(kid);
        --k;
      }
    }
    // No kid contained the page. Without this return the loop would look at the same node again
    // and report a loop instead of a missing page.
    if (!weiter) return pdfreader::Page();
  }
  return pdfreader::Page();
}

// Starts at the page itself, so its own entry wins over an ancestor's. The first value that is not
// null is returned whole; dictionaries from several levels are not merged.
Value Page::findInherited(std::string_view key) const {
  std::set<const void*> besucht;
  int tiefe = 0;
  for (Value v = V; !v.IsNull(); v = v.Key("Parent")) {
    if (!besucht.insert(kennung(v)).second || ++tiefe > MaxBaumTiefe)
      abbrechen("malformed PDF: Parent chain loops or is nested too deeply");
    Value r = v.Key(key);
    if (!r.IsNull()) return r;
  }
  return Value();
}

Value Page::Resources() const { return findInherited("Resources"); }

std::vector<std::string> Page::Fonts() const { return Resources().Key("Font").Keys(); }

// Looks the name up in the page's resources, inherited ones included. An unknown name gives a Font
// around whatever Key returns for it, not an exception.
Font Page::Font(std::string_view name) const { return pdfreader::Font(Resources().Key("Font").Key(name)); }

std::string Font::BaseFont() const { return V.Key("BaseFont").Name(); }
int64_t Font::FirstChar() const { return V.Key("FirstChar").Int64(); }
int64_t Font::LastChar() const { return V.Key("LastChar").Int64(); }

std::vector<double> Font::Widths() const {
  std::vector<double> w;
  Value x = V.Key("Widths");
  for (int i = 0; i < x.Len(); ++i) w.push_back(x.Index(i).Float64());
  return w;
}

// Widths is indexed relative to FirstChar: with FirstChar 32, code 65 reads entry 33. Codes
// outside FirstChar to LastChar have width 0, and the check also keeps the index from going
// negative.
double Font::Width(int code) const {
  int64_t first = FirstChar(), last = LastChar();
  if (code < first || code > last) return 0;
  return V.Key("Widths").Index(int(code - first)).Float64();
}

namespace {

// Passes the bytes through unchanged, so the result is UTF-8 only if the input was. Font::Encoder
// falls back to it for encodings it does not know.
class NopEncoder : public TextEncoding {
 public:
  std::string Decode(std::string_view raw) const override { return std::string(raw); }
};

// Maps each byte to one code point. The table is not owned: it must have 256 entries and outlive
// the encoder, which the function-local static tables do.
class ByteEncoder : public TextEncoding {
 public:
  explicit ByteEncoder(const uint32_t* t) : t_(t) {}
  std::string Decode(std::string_view raw) const override {
    std::string out;
    // The loop variable must be unsigned, since with a signed char bytes from 0x80 up would index
    // before the table.
    for (unsigned char c : raw) appendUTF8(out, t_[c]);
    return out;
  }

 private:
  const uint32_t* t_;
};

// Applies a Differences array, in which an integer sets the current code and each name after it
// takes that code and raises it by one. With [65 /B /A], byte 65 decodes as the glyph B and byte
// 66 as the glyph A. The array is scanned anew for every byte.
class DictEncoder : public TextEncoding {
 public:
  explicit DictEncoder(Value v) : v_(std::move(v)) {}
  std::string Decode(std::string_view raw) const override {
    std::string out;
    for (unsigned char b : raw) {
      // The default is the byte's own value as code point. It stays when no name is given for the
      // code or when the glyph name is unknown.
      uint32_t r = b;
      int64_t n = -1;
      for (int i = 0; i < v_.Len(); ++i) {
        Value x = v_.Index(i);
        if (x.Kind() == KindInteger) {
          n = x.Int64();
        } else if (x.Kind() == KindName) {
          if (n == int64_t(b)) {
            uint32_t g = glyphNameRune(x.Name());
            if (g != 0) {
              r = g;
              // Only a known glyph ends the search; after an unknown name the scan goes on, and a
              // later entry for the same code can still supply one.
              break;
            }
          }
          ++n;
        }
      }
      appendUTF8(out, r);
    }
    return out;
  }

 private:
  Value v_;
};

// Maps the codes from lo to hi, both included, to dst, which is the UTF-16 text of lo.
struct Bfrange {
  std::string lo, hi;
  Value dst;
};

// Decodes in two steps: the codespace ranges decide how many bytes form the next code, then
// bfrange gives its text. A code without a usable mapping becomes U+FFFD.
class CMap : public TextEncoding {
 public:
  // Codespace ranges as lo and hi pairs, grouped by code length: space[0] holds the one-byte
  // ranges, space[3] the four-byte ones.
  std::vector<std::pair<std::string, std::string>> space[4];
  std::vector<Bfrange> bfrange;
  std::string Decode(std::string_view raw) const override {
    std::string out;
    while (!raw.empty()) {
      bool gefunden = false;
      // Shorter codes are tried first, so a one-byte range wins over a two-byte range that starts
      // with the same byte.
      for (size_t n = 1; n <= 4 && n <= raw.size() && !gefunden; ++n) {
        for (const auto& [lo, hi] : space[n - 1]) {
          std::string_view code = raw.substr(0, n);
          if (!(lo <= code && code <= hi)) continue;
          // code stays valid after this, because removing the prefix moves only the view raw and
          // leaves the bytes in place.
          raw.remove_prefix(n);
          gefunden = true;
          bool text = false;
          for (const auto& bf : bfrange) {
            // The comparison is bytewise over the whole string, so the lengths must agree first;
            // otherwise a one-byte code could fall into a two-byte range.
            if (bf.lo.size() != code.size() || !(bf.lo <= code && code <= bf.hi)) continue;
            if (bf.dst.Kind() == KindString) {
              std::string s = bf.dst.RawString();
              if (!s.empty() && code != bf.lo) {
                // Only the last byte of the target moves, by the distance between the last bytes
                // of code and lo. With lo 0041 and target 0061, code 0043 gives 0063. The sum
                // wraps within that byte and carries nothing into the one before.
                int d = static_cast<unsigned char>(code.back()) - static_cast<unsigned char>(bf.lo.back());
                s.back() = char(static_cast<unsigned char>(s.back()) + d);
              }
              if (s.size() % 2 != 0) abbrechen("malformed PDF: odd-length UTF-16 text");
              out += utf16Decode(s);
            } else {
              appendUTF8(out, 0xFFFD);
            }
            text = true;
            break;
          }
          if (!text) appendUTF8(out, 0xFFFD);
          break;
        }
      }
      // No codespace range fits here. Dropping one byte guarantees progress, so the outer loop
      // ends on any input.
      if (!gefunden) {
        appendUTF8(out, 0xFFFD);
        raw.remove_prefix(1);
      }
    }
    return out;
  }
};

const uint32_t* winAnsiTabelle() {
  // Built once on first use and never freed, so encoders can keep the bare pointer for the life of
  // the process.
  static const auto* t = [] {
    auto* a = new uint32_t[256];
    for (int i = 0; i < 256; ++i) a[i] = uint32_t(i);
    const uint32_t x80[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                              0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                              0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    // Only 0x80 to 0x9F differ from the identity mapping filled in above; byte 0x80, for example,
    // becomes U+20AC.
    for (int i = 0; i < 32; ++i) a[0x80 + i] = x80[i];
    return a;
  }();
  return t;
}

const uint32_t* macRomanTabelle() {
  static const auto* t = [] {
    auto* a = new uint32_t[256];
    for (int i = 0; i < 128; ++i) a[i] = uint32_t(i);
    const uint32_t x80[128] = {
        0xC4,   0xC5,   0xC7,   0xC9,   0xD1,   0xD6,   0xDC,   0xE1,   0xE0,   0xE2,   0xE4,   0xE3,   0xE5,
        0xE7,   0xE9,   0xE8,   0xEA,   0xEB,   0xED,   0xEC,   0xEE,   0xEF,   0xF1,   0xF3,   0xF2,   0xF4,
        0xF6,   0xF5,   0xFA,   0xF9,   0xFB,   0xFC,   0x2020, 0xB0,   0xA2,   0xA3,   0xA7,   0x2022, 0xB6,
        0xDF,   0xAE,   0xA9,   0x2122, 0xB4,   0xA8,   0x2260, 0xC6,   0xD8,   0x221E, 0xB1,   0x2264, 0x2265,
        0xA5,   0xB5,   0x2202, 0x2211, 0x220F, 0x3C0,  0x222B, 0xAA,   0xBA,   0x3A9,  0xE6,   0xF8,   0xBF,
        0xA1,   0xAC,   0x221A, 0x192,  0x2248, 0x2206, 0xAB,   0xBB,   0x2026, 0xA0,   0xC0,   0xC3,   0xD5,
        0x152,  0x153,  0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7,   0x25CA, 0xFF,   0x178,  0x2044,
        0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0xB7,   0x201A, 0x201E, 0x2030, 0xC2,   0xCA,   0xC1,
        0xCB,   0xC8,   0xCD,   0xCE,   0xCF,   0xCC,   0xD3,   0xD4,   0xF8FF, 0xD2,   0xDA,   0xDB,   0xD9,
        0x131,  0x2C6,  0x2DC,  0xAF,   0x2D8,  0x2D9,  0x2DA,  0xB8,   0x2DD,  0x2DB,  0x2C7};
    for (int i = 0; i < 128; ++i) a[0x80 + i] = x80[i];
    return a;
  }();
  return t;
}

// Runs the CMap program and collects its ranges. Returns nullptr when a codespace section is
// malformed, and the caller then picks another encoder; other failures are thrown.
std::shared_ptr<const TextEncoding> readCmap(const Value& toUnicode) {
  auto m = std::make_shared<CMap>();
  int64_t n = -1;
  bool ok = true;
  Interpret(toUnicode, [&](Stack& stk, const std::string& op) {
    if (!ok) return;
    if (op == "findresource") {
      stk.Pop();
      stk.Pop();
      // An empty dictionary stands in for the resource, so that the operators that follow find the
      // operand they expect.
      stk.Push(Value(nullptr, objptr{}, Object::dict({})));
    } else if (op == "begincmap") {
      stk.Push(Value(nullptr, objptr{}, Object::dict({})));
    } else if (op == "endcmap") {
      stk.Pop();
    } else if (op == "begincodespacerange" || op == "beginbfrange") {
      // The count given before the section is kept until its end operator, which takes that many
      // entries off the stack.
      n = stk.Pop().Int64();
    } else if (op == "endcodespacerange") {
      if (n < 0) {
        ok = false;
        return;
      }
      for (int64_t i = 0; i < n; ++i) {
        // The stack returns the last operand first, so hi comes before lo. Within one section the
        // ranges are thus stored in reverse order, and of two overlapping bfrange entries the
        // later one is found first.
        std::string hi = stk.Pop().RawString(), lo = stk.Pop().RawString();
        // An empty stack also ends here through the empty lo, so an inflated count cannot keep the
        // loop running.
        if (lo.empty() || lo.size() != hi.size()) {
          ok = false;
          return;
        }
        if (lo.size() <= 4) m->space[lo.size() - 1].emplace_back(lo, hi);
      }
      n = -1;
    } else if (op == "endbfrange") {
      if (n < 0) abbrechen("missing beginbfrange");
      // The stack bounds the number of ranges: an empty stack ends them.
      for (int64_t i = 0; i < n && stk.Len() > 0; ++i) {
        Value dst = stk.Pop();
        std::string hi = stk.Pop().RawString(), lo = stk.Pop().RawString();
        m->bfrange.push_back({lo, hi, dst});
      }
    } else if (op == "defineresource") {
      stk.Pop();
      // Keeps only the middle of the three operands, the resource itself, and puts it back as the
      // operator's result.
      Value v = stk.Pop();
      stk.Pop();
      stk.Push(v);
    }
  });
  if (!ok) return nullptr;
  return m;
}

}  // namespace

// A named or dictionary Encoding takes precedence, and ToUnicode is consulted only when Encoding
// is null. The result is never nullptr, so callers can decode without a check.
std::shared_ptr<const TextEncoding> Font::Encoder() const {
  Value enc = V.Key("Encoding");
  switch (enc.Kind()) {
    case KindName: {
      std::string n = enc.Name();
      if (n == "WinAnsiEncoding") return std::make_shared<ByteEncoder>(winAnsiTabelle());
      if (n == "MacRomanEncoding") return std::make_shared<ByteEncoder>(macRomanTabelle());
      return std::make_shared<NopEncoder>();
    }
    case KindDict:
      return std::make_shared<DictEncoder>(enc.Key("Differences"));
    case KindNull: {
      Value tu = V.Key("ToUnicode");
      if (tu.Kind() == KindStream) {
        auto m = readCmap(tu);
        if (m) return m;
        return std::make_shared<NopEncoder>();
      }
      return std::make_shared<ByteEncoder>(pdfDocEncodingTabelle());
    }
    default:
      return std::make_shared<NopEncoder>();
  }
}

// Reads the stream token by token: operands go on the stack, and a keyword is handled here, looked
// up in the open dictionaries or passed to do_. Exceptions thrown by do_ pass through unchanged,
// which Page::Content uses to stop early.
void Interpret(const Value& v, const std::function<void(Stack&, const std::string&)>& do_) {
  // rd owns the stream and q holds only its bare pointer, so rd must be declared first and live as
  // long as q and b.
  auto rd = v.Reader();
  StromQuelle q(rd.get());
  Buffer b(&q, 0, 0);
  b.allowEOF = true;
  b.allowObjptr = false;
  b.allowStream = false;
  Stack stk;
  std::vector<std::shared_ptr<Dict>> dicts;
  auto lookup = [&](const std::string& k, Object& out) {
    // Searched from the innermost dictionary outwards, so a later begin hides equal names of
    // earlier ones.
    for (auto it = dicts.rbegin(); it != dicts.rend(); ++it) {
      auto f = (*it)->find(k);
      if (f != (*it)->end()) {
        out = f->second;
        return true;
      }
    }
    return false;
  };
  for (;;) {
    Object tok = b.readToken();
    // A null token alone does not end the loop; the buffer must also have reached its end.
    if (tok.Kind == KindNull && b.eof) break;
    if (tok.Kind == KindKeyword) {
      const std::string& k = tok.Text;
      if (k == "[" || k == "]" || k == "<<" || k == ">>") {
        // The opening token goes back so that readObject sees the whole array or dictionary and
        // yields it as one operand.
        b.unreadToken(tok);
        stk.Push(Value(nullptr, objptr{}, b.readObject()));
        continue;
      }
      if (k == "dict") {
        stk.Pop();
        stk.Push(Value(nullptr, objptr{}, Object::dict({})));
        continue;
      }
      if (k == "currentdict") {
        if (dicts.empty()) abbrechen("no current dictionary");
        Object d;
        d.Kind = KindDict;
        // Shares the open dictionary instead of copying it, so a later def shows in the Value
        // pushed here.
        d.DictVal = dicts.back();
        stk.Push(Value(nullptr, objptr{}, d));
        continue;
      }
      if (k == "begin") {
        Value d = stk.Pop();
        if (d.Kind() != KindDict) abbrechen("cannot begin non-dict");
        if (dicts.size() >= MaxDictStapel) abbrechen(fmt("malformed PDF: more than %zu dictionaries begun", MaxDictStapel));
        // A copy is opened, because def writes to it while a Value's dictionary is const and may
        // be shared. The original operand stays unchanged.
        dicts.push_back(std::make_shared<Dict>(*d.object().DictVal));
        continue;
      }
      if (k == "end") {
        if (dicts.empty()) abbrechen("mismatched begin/end");
        dicts.pop_back();
        continue;
      }
      if (k == "def") {
        if (dicts.empty()) abbrechen("def without open dict");
        // The value lies on top of the key, so it is popped first.
        Value val = stk.Pop();
        Value key = stk.Pop();
        if (key.Kind() != KindName) abbrechen("def of non-name");
        (*dicts.back())[key.Name()] = val.object();
        continue;
      }
      if (k == "pop") {
        stk.Pop();
        continue;
      }
      Object o;
      // A name defined in an open dictionary is pushed as an operand and never reaches do_, even
      // if it is spelled like an operator.
      if (lookup(k, o)) {
        stk.Push(Value(nullptr, objptr{}, o));
        continue;
      }
      do_(stk, k);
      continue;
    }
    b.unreadToken(tok);
    stk.Push(Value(nullptr, objptr{}, b.readObject()));
  }
}

// ---- page content ----

namespace {

// A 3x3 matrix for row vectors, with the translation in the third row. In a.mal(b) the
// transformation a applies first and b after it, so the order of factors matters wherever matrices
// are chained.
struct Matrix {
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static Matrix von(double a, double b, double c, double d, double e, double f) {
    Matrix x;
    x.m[0][0] = a;
    x.m[0][1] = b;
    x.m[1][0] = c;
    x.m[1][1] = d;
    x.m[2][0] = e;
    x.m[2][1] = f;
    return x;
  }
  Matrix mal(const Matrix& y) const {
    Matrix z;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += m[i][k] * y.m[k][j];
        z.m[i][j] = s;
      }
    return z;
  }
};

// Page::Content has collected MaxSeitenInhalt entries: what came so far is
// the page's content.
struct SeiteVoll {};

// The state that q saves and Q restores, copied as a whole. Th is a factor, not a percentage, so 1
// means normal width.
struct GState {
  double Tc = 0, Tw = 0, Th = 1, Tl = 0, Tfs = 0, Trise = 0;
  pdfreader::Font Tf;
  int64_t Tmode = 0;
  Matrix Tm, Tlm, Trm, CTM;
};

}  // namespace

// Each operator either changes g or emits entries into out. Reaching the entry limit keeps what
// was collected, while any other exception is logged and yields empty content.
Content Page::Content() const {
  pdfreader::Content out;
  try {
    Value strm = V.Key("Contents");
    std::shared_ptr<const TextEncoding> enc = std::make_shared<NopEncoder>();
    GState g;
    std::vector<GState> gstack;
    // Shows one string: decodes it, then for each character computes the position, emits an entry
    // and moves Tm on by the character's width.
    auto zeigen = [&](const std::string& s) {
      std::string t = enc->Decode(s);
      size_t i = 0;
      size_t p = 0;
      while (p < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[p]);
        // The lead byte gives the length of the UTF-8 sequence: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        std::string ch = t.substr(p, len);
        p += len;
        // Widths are looked up by the byte at i, so this check must come before s[i] is read.
        if (i >= s.size()) abbrechen("malformed PDF: decoded text longer than the string");
        // Computed anew for each character, since Tm has moved. Size, scaling and rise apply
        // first, then the text matrix, then the page's CTM.
        g.Trm = Matrix::von(g.Tfs * g.Th, 0, 0, g.Tfs, 0, g.Trise).mal(g.Tm).mal(g.CTM);
        double w0 = g.Tf.Width(static_cast<unsigned char>(s[i]));
        // Spaces leave no entry but still move the position below.
        if (ch != " ") {
          // Text and rectangles share one limit, checked before adding, so it is never exceeded.
          if (out.Text.size() + out.Rect.size() >= MaxSeitenInhalt) throw SeiteVoll();
          std::string f = g.Tf.BaseFont();
          // Drops a prefix up to the first plus sign: ABCDEF+Arial becomes Arial.
          if (auto plus = f.find('+'); plus != std::string::npos) f = f.substr(plus + 1);
          out.Text.push_back({f, g.Trm.m[0][0], g.Trm.m[2][0], g.Trm.m[2][1], w0 / 1000 * g.Trm.m[0][0], ch});
        }
        // Glyph widths are in thousandths of the font size: width 500 at size 12 with Tc 1 moves
        // by 500 / 1000 * 12 + 1 = 7, before the horizontal scaling.
        double tx = w0 / 1000 * g.Tfs + g.Tc;
        if (ch == " ") tx += g.Tw;
        tx *= g.Th;
        g.Tm = Matrix::von(1, 0, 0, 1, tx, 0).mal(g.Tm);
        ++i;
      }
    };
    Interpret(strm, [&](Stack& stk, const std::string& op) {
      std::vector<Value> args(size_t(stk.Len()));
      // Empties the stack at every operator, so operands of an unknown one do not spill into the
      // next. Filling from the back restores the written order.
      for (size_t i = args.size(); i-- > 0;) args[i] = stk.Pop();
      auto anz = [&](size_t n) {
        if (args.size() != n) abbrechen("bad operand count for " + op);
      };
      auto f = [&](size_t i) { return args[i].Float64(); };
      if (op == "cm") {
        anz(6);
        // The new matrix goes on the left, so it applies before the transformation already in
        // force.
        g.CTM = Matrix::von(f(0), f(1), f(2), f(3), f(4), f(5)).mal(g.CTM);
      } else if (op == "gs") {
        if (args.empty()) abbrechen("bad operand count for gs");
      } else if (op == "re") {
        anz(4);
        if (out.Text.size() + out.Rect.size() >= MaxSeitenInhalt) throw SeiteVoll();
        // The operands are a corner, a width and a height: 10 20 100 50 gives Min (10, 20) and Max
        // (110, 70).
        out.Rect.push_back({{f(0), f(1)}, {f(0) + f(2), f(1) + f(3)}});
      } else if (op == "q") {
        if (gstack.size() >= MaxGrafikStapel) abbrechen(fmt("malformed PDF: q nested deeper than %zu", MaxGrafikStapel));
        gstack.push_back(g);
      } else if (op == "Q") {
        if (gstack.empty()) abbrechen("Q without q");
        g = gstack.back();
        gstack.pop_back();
      } else if (op == "BT") {
        g.Tm = Matrix();
        g.Tlm = Matrix();
      } else if (op == "T*") {
        // Moves from the start of the line, not from the end of the shown text, and therefore
        // changes Tlm first and copies it to Tm.
        g.Tlm = Matrix::von(1, 0, 0, 1, 0, -g.Tl).mal(g.Tlm);
        g.Tm = g.Tlm;
      } else if (op == "Tc") {
        anz(1);
        g.Tc = f(0);
      } else if (op == "Tw") {
        anz(1);
        g.Tw = f(0);
      } else if (op == "TL") {
        anz(1);
        g.Tl = f(0);
      } else if (op == "Ts") {
        anz(1);
        g.Trise = f(0);
      } else if (op == "Tz") {
        anz(1);
        g.Th = f(0) / 100;
      } else if (op == "Tr") {
        anz(1);
        g.Tmode = args[0].Int64();
      } else if (op == "TD" || op == "Td") {
        anz(2);
        // TD also sets the leading: 0 -14 TD stores 14, so a following T* moves down by another
        // 14. Td leaves it alone.
        if (op == "TD") g.Tl = -f(1);
        g.Tlm = Matrix::von(1, 0, 0, 1, f(0), f(1)).mal(g.Tlm);
        g.Tm = g.Tlm;
      } else if (op == "Tm") {
        anz(6);
        g.Tm = Matrix::von(f(0), f(1), f(2), f(3), f(4), f(5));
        g.Tlm = g.Tm;
      } else if (op == "Tf") {
        anz(2);
        // Font here is the page's own method, which finds the name in the resources. The encoder
        // has to follow the font, as zeigen decodes with enc.
        g.Tf = Font(args[0].Name());
        enc = g.Tf.Encoder();
        g.Tfs = f(1);
      } else if (op == "Tj") {
        anz(1);
        zeigen(args[0].RawString());
      } else if (op == "'") {
        anz(1);
        g.Tlm = Matrix::von(1, 0, 0, 1, 0, -g.Tl).mal(g.Tlm);
        g.Tm = g.Tlm;
        zeigen(args[0].RawString());
      } else if (op == "\"") {
        anz(3);
        g.Tw = f(0);
        g.Tc = f(1);
        // Both spacings are set before the string is shown, so they already apply to it and stay
        // in force afterwards.
        g.Tlm = Matrix::von(1, 0, 0, 1, 0, -g.Tl).mal(g.Tlm);
        g.Tm = g.Tlm;
        zeigen(args[2].RawString());
      } else if (op == "TJ") {
        if (args.empty()) abbrechen("bad operand count for TJ");
        Value a = args[0];
        for (int i = 0; i < a.Len(); ++i) {
          Value x = a.Index(i);
          if (x.Kind() == KindString) {
            zeigen(x.RawString());
          } else {
            // Numbers between the strings are subtracted, in thousandths of the font size: -120 at
            // size 10 moves right by 1.2.
            double tx = -x.Float64() / 1000 * g.Tfs * g.Th;
            g.Tm = Matrix::von(1, 0, 0, 1, tx, 0).mal(g.Tm);
          }
        }
      }
    });
  } catch (const SeiteVoll&) {
    // the page holds more text than is kept: what was read so far stands
    return out;
  } catch (const std::exception& ex) {
    log::line(log::kWarnung, std::string("PDF-Seiteninhalt nicht lesbar: ") + ex.what());
    return {};
  }
  return out;
}

namespace {
// Siblings are followed in a loop and only children recurse, so the depth limit restricts nesting
// and not the number of entries on one level.
void outlineBauen(const Value& v, Outline& o, std::set<const void*>& besucht, int tiefe) {
  o.Title = v.Key("Title").Text();
  if (tiefe > MaxBaumTiefe) throw Error("malformed PDF: outline nested too deeply");
  for (Value kid = v.Key("First"); kid.Kind() == KindDict; kid = kid.Key("Next")) {
    // The set is shared by the whole walk, so an entry reached a second time from any branch
    // aborts, not just one that leads back to its own ancestors.
    if (!besucht.insert(kennung(kid)).second) throw Error("malformed PDF: outline loops");
    Outline c;
    outlineBauen(kid, c, besucht, tiefe + 1);
    o.Child.push_back(std::move(c));
  }
}
}  // namespace

Outline Reader::Outline() {
  pdfreader::Outline o;
  std::set<const void*> besucht;
  Value root = Trailer().Key("Root").Key("Outlines");
  // The root counts as visited from the start, so a First or Next link back to it is caught at
  // once.
  besucht.insert(kennung(root));
  outlineBauen(root, o, besucht, 0);
  return o;
}

}  // namespace kh::pdfreader

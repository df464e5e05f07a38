// The accessors of Value, the text form of objects and the text tables.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/embed.h"
#include "common/log.h"
#include "common/utf8.h"
#include "pdfreader/intern.h"

// Reads parsed PDF objects through Value, turns them into text and holds the two lookup tables for
// that. A Value carries an error or an object; Index and Key hand an error on unchanged and pass
// what they find to resolve, so a chain of lookups can be checked once at its end. A wrong kind, a
// missing key or an index out of range gives an empty Value. Stream bytes come through Reader,
// which Data drains. The encoding table and the glyph table are built on first use and only read
// after that.
KH_EMBEDDED_DECLARE(glyphlist)

namespace kh::pdfreader {

Value Value::fehler(pdfreader::Reader* r, std::string msg) {
  Value v;
  v.r_ = r;
  v.err_ = std::make_shared<const std::string>(std::move(msg));
  return v;
}

int64_t Value::Int64() const {
  if (err_) return 0;
  if (obj_.Kind == KindInteger) return obj_.Int64Val;
  if (obj_.Kind == KindReal) {
    double d = obj_.Float64Val;
    // NaN is the one value unequal to itself. It has to go first, since both comparisons below are
    // false for it and would let it reach the cast.
    if (!(d == d)) return 0;
    // The bound is 2^63, one more than INT64_MAX. Converting a double outside the range of int64_t
    // is undefined, so both ends are clamped before the cast, which cuts 3.9 to 3.
    if (d >= 9.2233720368547758e18) return INT64_MAX;
    if (d <= -9.2233720368547758e18) return INT64_MIN;
    return int64_t(d);
  }
  return 0;
}

double Value::Float64() const {
  if (err_) return 0;
  if (obj_.Kind == KindReal) return obj_.Float64Val;
  if (obj_.Kind == KindInteger) return double(obj_.Int64Val);
  return 0;
}

std::string Value::RawString() const { return Kind() == KindString ? obj_.Text : std::string(); }
std::string Value::Name() const { return Kind() == KindName ? obj_.Text : std::string(); }
std::string Value::String() const { return err_ ? std::string() : objfmt(obj_); }

// Picks the decoding by content: a big-endian byte order mark means UTF-16 and is cut off first, a
// string whose bytes all have an entry in the encoding table is converted by it, and the rest
// comes back as raw bytes, which need not be valid UTF-8.
std::string Value::Text() const {
  if (Kind() != KindString) return {};
  const std::string& s = obj_.Text;
  if (isUTF16(s)) return utf16Decode(std::string_view(s).substr(2));
  if (isPDFDocEncoded(s)) return pdfDocDecode(s);
  return s;
}

int Value::Len() const {
  if (Kind() != KindArray) return 0;
  return int(obj_.ArrayVal->size());
}

Value Value::Index(int i) const {
  if (err_) return *this;
  if (obj_.Kind != KindArray || i < 0 || size_t(i) >= obj_.ArrayVal->size()) return Value();
  return resolve(r_, ptr_, (*obj_.ArrayVal)[size_t(i)]);
}

std::vector<std::string> Value::Keys() const {
  std::vector<std::string> k;
  if (Kind() != KindDict && Kind() != KindStream) return k;
  for (const auto& [name, _] : *obj_.DictVal) k.push_back(name);
  return k;
}

Value Value::Key(std::string_view k) const {
  if (err_) return *this;
  if (obj_.Kind != KindDict && obj_.Kind != KindStream) return Value();
  auto it = obj_.DictVal->find(k);
  if (it == obj_.DictVal->end()) return Value();
  return resolve(r_, ptr_, it->second);
}

Value Value::Header() const {
  if (err_) return *this;
  if (obj_.Kind != KindStream) return Value();
  Object d;
  d.Kind = KindDict;
  d.DictVal = obj_.DictVal;
  return Value(r_, objptr{}, std::move(d));
}

namespace {
class LeererLeser : public StreamReader {
 public:
  size_t read(char*, size_t) override { return 0; }
};
}  // namespace

std::unique_ptr<StreamReader> Value::Reader() const {
  if (err_) return fehlerLeser(*err_);
  if (obj_.Kind != KindStream || !r_) return std::make_unique<LeererLeser>();
  return newStreamReader(r_, *this);
}

std::string Value::Data() const {
  std::string out;
  if (Kind() != KindStream) return out;
  auto rd = Reader();
  char b[16384];
  try {
    for (;;) {
      size_t n = rd->read(b, sizeof b);
      if (n == 0) break;
      out.append(b, n);
    }
  } catch (const std::exception&) {
    // The bytes decoded before the damage are the data.
  }
  return out;
}

Value Stack::Pop() {
  if (stk_.empty()) return Value();
  Value v = std::move(stk_.back());
  stk_.pop_back();
  return v;
}

// ---- object text ----

namespace {
// Writes plain digits without an exponent, in the shortest form that reads back as the same
// double. The first test also catches -0. Even a tiny number with over 300 zeros after the point
// fits the 400 bytes, so to_chars can't run out of room.
std::string realText(double d) {
  if (d == 0) return "0";
  if (!std::isfinite(d)) return d != d ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
  char b[400];
  auto r = std::to_chars(b, b + sizeof b, d, std::chars_format::fixed);
  return std::string(b, r.ptr);
}

// Appends to out while walking the tree. References are written as numbers and not followed, so
// objects that refer to each other can't loop. An array of 1, a reference to object 5 and the name
// A becomes [1 5 0 R /A].
void objText(const Object& o, std::string& out, int tiefe) {
  // objfmt starts at 0, so depths 0 to 1100 are written and deeper ones become three dots. This
  // bounds the recursion and with it the stack.
  if (tiefe > 1100) {
    out += "...";
    return;
  }
  switch (o.Kind) {
    case KindNull:
      out += "null";
      return;
    case KindBool:
      out += o.BoolVal ? "true" : "false";
      return;
    case KindInteger:
      out += std::to_string(o.Int64Val);
      return;
    case KindReal:
      out += realText(o.Float64Val);
      return;
    case KindString:
      out += '(';
      out += o.Text;
      out += ')';
      return;
    case KindName:
      out += '/';
      out += o.Text;
      return;
    case KindKeyword:
      out += o.Text;
      return;
    case KindReference:
      out += fmt("%u %u R", o.PtrVal.id, unsigned(o.PtrVal.gen));
      return;
    case KindArray: {
      out += '[';
      bool erst = true;
      for (const auto& e : *o.ArrayVal) {
        if (!erst) out += ' ';
        erst = false;
        objText(e, out, tiefe + 1);
      }
      out += ']';
      return;
    }
    case KindDict:
    case KindStream: {
      out += "<<";
      bool erst = true;
      for (const auto& [k, v] : *o.DictVal) {
        if (!erst) out += ' ';
        erst = false;
        out += '/';
        out += k;
        out += ' ';
        objText(v, out, tiefe + 1);
      }
      out += ">>";
      if (o.Kind == KindStream) out += "@" + std::to_string(o.StreamOffset);
      return;
    }
  }
  out += "?Kind=" + std::to_string(int64_t(o.Kind)) + "?";
}
}  // namespace

std::string objfmt(const Object& o) {
  std::string s;
  objText(o, s, 0);
  return s;
}

// ---- text decodings ----

std::string utf16Decode(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  size_t n = b.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = uint32_t(static_cast<unsigned char>(b[2 * i])) << 8 | static_cast<unsigned char>(b[2 * i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      uint32_t u2 =
          uint32_t(static_cast<unsigned char>(b[2 * i + 2])) << 8 | static_cast<unsigned char>(b[2 * i + 3]);
      if (u2 >= 0xDC00 && u2 < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        // The extra ++i skips the low half, which would otherwise be read again as a stray one.
        appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high half without a low one after it, or a low half on its own, becomes the replacement
    // character, since UTF-8 has no form for surrogates.
    appendUTF8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
  }
  return out;
}

bool isUTF16(std::string_view b) {
  return b.size() >= 2 && b.size() % 2 == 0 && static_cast<unsigned char>(b[0]) == 0xFE &&
         static_cast<unsigned char>(b[1]) == 0xFF;
}

namespace {
// Maps each byte to a code point, with 0xFFFD marking bytes that have no character. The
// constructor starts from the identity and overwrites parts of it, so its first loop must stay
// first. Tab, line feed and carriage return keep their own value.
struct PdfDocTabelle {
  uint32_t t[256];
  PdfDocTabelle() {
    for (int i = 0; i < 256; ++i) t[i] = uint32_t(i);
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x0B, 0x0C, 0x7F, 0x9F, 0xAD}) t[i] = 0xFFFD;
    for (int i = 0x0E; i <= 0x17; ++i) t[i] = 0xFFFD;
    const uint32_t x18[] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    for (int i = 0; i < 8; ++i) t[0x18 + i] = x18[i];
    const uint32_t x80[] = {0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A,
                            0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01,
                            0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161,
                            0x017E};
    for (int i = 0; i < 31; ++i) t[0x80 + i] = x80[i];
    t[0xA0] = 0x20AC;
  }
};
const PdfDocTabelle& pdfDoc() {
  static const PdfDocTabelle t;
  return t;
}
}  // namespace

const uint32_t* pdfDocEncodingTabelle() { return pdfDoc().t; }

bool isPDFDocEncoded(std::string_view b) {
  const auto& t = pdfDoc().t;
  for (unsigned char c : b)
    if (t[c] == 0xFFFD) return false;
  return true;
}

std::string pdfDocDecode(std::string_view b) {
  const auto& t = pdfDoc().t;
  bool ascii = true;
  // Bytes below 0x80 that map to themselves are already UTF-8, so such a string is copied as it
  // is. A byte such as 0x18 is below 0x80 but maps elsewhere, hence the second test.
  for (unsigned char c : b)
    if (c >= 0x80 || t[c] != c) {
      ascii = false;
      break;
    }
  if (ascii) return std::string(b);
  std::string out;
  for (unsigned char c : b) appendUTF8(out, t[c]);
  return out;
}

// ---- glyph names ----

namespace {
struct GlyphTabelle {
  // The names are views into the embedded text, not copies, so they hold only while that text
  // stays in place.
  std::vector<std::pair<std::string_view, uint32_t>> namen;
  GlyphTabelle() {
    // The Adobe Glyph List as Debian ships it: "name;XXXX[ XXXX...]" per
    // line, comments with "#". A name with several code points counts
    // with its first.
    std::string_view s = KH_EMBEDDED(glyphlist);
    while (!s.empty()) {
      size_t e = s.find('\n');
      std::string_view z = s.substr(0, e);
      s = e == std::string_view::npos ? std::string_view() : s.substr(e + 1);
      if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
      if (z.empty() || z[0] == '#') continue;
      size_t semi = z.find(';');
      if (semi == std::string_view::npos) continue;
      std::string_view hex = z.substr(semi + 1);
      hex = hex.substr(0, hex.find(' '));
      uint32_t cp = 0;
      auto r = std::from_chars(hex.data(), hex.data() + hex.size(), cp, 16);
      // Zero is what glyphNameRune returns for an unknown name, so an entry with that value
      // couldn't be told from a miss.
      if (r.ec != std::errc() || cp == 0) continue;
      namen.emplace_back(z.substr(0, semi), cp);
    }
    // The binary search in glyphNameRune needs this order. The sort is stable, so of several
    // entries with one name the first in the list is found.
    std::stable_sort(namen.begin(), namen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
};
const GlyphTabelle& glyphTabelle() {
  static const GlyphTabelle t;
  return t;
}
}  // namespace

uint32_t glyphNameRune(std::string_view name) {
  const auto& n = glyphTabelle().namen;
  auto it = std::lower_bound(n.begin(), n.end(), name, [](const auto& a, std::string_view b) { return a.first < b; });
  if (it != n.end() && it->first == name) return it->second;
  return 0;
}

// ---- debug ----

void ReaderXrefInformation::PrintDebug() const {
  log::line(log::kInfo, fmt("Start of xref position bytes: %lld", (long long)PositionStartPos));
  log::line(log::kInfo, fmt("Length of xref position bytes: %lld", (long long)PositionLength));
  log::line(log::kInfo, fmt("End of xref position bytes: %lld", (long long)PositionEndPos));
  log::line(log::kInfo, fmt("xref start position byte: %lld", (long long)StartPos));
  log::line(log::kInfo, fmt("xref end position byte: %lld", (long long)EndPos));
  log::line(log::kInfo, fmt("xref length in bytes: %lld", (long long)Length));
  log::line(log::kInfo, fmt("xref type: %s", Type.c_str()));
  log::line(log::kInfo, fmt("Amount of items in xref: %lld", (long long)ItemCount));
  log::line(log::kInfo, fmt("xref end (including trailer) position byte: %lld", (long long)IncludingTrailerEndPos));
  log::line(log::kInfo, fmt("xref length (including trailer) in bytes: %lld", (long long)IncludingTrailerLength));
}

}  // namespace kh::pdfreader

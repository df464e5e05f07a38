// The tokenizer and object parser of the PDF object reader, and the objects'
// constructors.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "pdfreader/intern.h"

namespace kh::pdfreader {

// Runs vsnprintf twice: the first pass only measures, the second writes into a string of exactly
// that length. The second pass needs its own va_list copy because the first one uses up ap. A
// failed or empty measurement gives an empty string.
std::string fmt(const char* f, ...) {
  va_list ap;
  va_start(ap, f);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, f, ap);
  va_end(ap);
  std::string s(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, f, ap2);
  va_end(ap2);
  return s;
}

void abbrechen(std::string msg) { throw Abbruch(std::move(msg)); }

Object Object::boolean(bool b) {
  Object o;
  o.Kind = KindBool;
  o.BoolVal = b;
  return o;
}
Object Object::integer(int64_t i) {
  Object o;
  o.Kind = KindInteger;
  o.Int64Val = i;
  return o;
}
Object Object::real(double f) {
  Object o;
  o.Kind = KindReal;
  o.Float64Val = f;
  return o;
}
Object Object::string(std::string s) {
  Object o;
  o.Kind = KindString;
  o.Text = std::move(s);
  return o;
}
Object Object::name(std::string s) {
  Object o;
  o.Kind = KindName;
  o.Text = std::move(s);
  return o;
}
Object Object::keyword(std::string s) {
  Object o;
  o.Kind = KindKeyword;
  o.Text = std::move(s);
  return o;
}
// Arrays and dictionaries are held through a shared pointer to const, so copying an Object shares
// the container instead of duplicating it. It must be complete before it is wrapped here.
Object Object::array(Array a) {
  Object o;
  o.Kind = KindArray;
  o.ArrayVal = std::make_shared<const Array>(std::move(a));
  return o;
}
Object Object::dict(Dict d) {
  Object o;
  o.Kind = KindDict;
  o.DictVal = std::make_shared<const Dict>(std::move(d));
  return o;
}
Object Object::reference(objptr p) {
  Object o;
  o.Kind = KindReference;
  o.PtrVal = p;
  return o;
}

// Byte 0 counts as white space, as PDF defines it. readByte reports the end of the data as '\n',
// so loops that skip white space must also look at eof or they would never stop.
bool isSpace(int c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool isDelim(int c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
  }
  return false;
}
// Gives -1 for anything that is not a hex digit; callers test for that before they shift the
// value.
int unhex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Clips the request to ende_, which is exclusive, so bytes past the section are not asked for. The
// position advances by what readAt delivered, so a short read is simply continued by the next
// call.
size_t Dateiabschnitt::read(char* p, size_t n) {
  if (pos_ >= ende_) return 0;
  if (int64_t(n) > ende_ - pos_) n = size_t(ende_ - pos_);
  size_t k = f_->readAt(p, n, pos_);
  pos_ += int64_t(k);
  return k;
}

namespace {
// The process-wide pool of 4096-byte blocks.
struct BlockPool {
  std::mutex mu;
  std::vector<char*> frei;
  // Hands out a block with whatever bytes it last held; Buffer relies on len, not on the contents,
  // to know what is valid.
  char* nehmen() {
    std::lock_guard<std::mutex> l(mu);
    if (frei.empty()) return new char[Buffer::Block];
    char* b = frei.back();
    frei.pop_back();
    return b;
  }
  void geben(char* b) {
    std::lock_guard<std::mutex> l(mu);
    // At most 256 free blocks are kept, which is 1 MiB; beyond that a returned block goes back to
    // the heap.
    if (frei.size() < 256) {
      frei.push_back(b);
      return;
    }
    delete[] b;
  }
};
// The pool is allocated once and not destroyed, so a Buffer that dies during program shutdown can
// still return its block.
BlockPool& blockPool() {
  static BlockPool* p = new BlockPool;
  return *p;
}

// Bound on nested readObject calls. Parsing is recursive, so input made of endless opening
// brackets would otherwise exhaust the stack.
constexpr int MaxTiefe = 1000;

// An optional sign followed by at least one digit and nothing else; a lone "-" is not a number and
// ends up as a keyword.
bool istGanzzahl(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
// Expects text that istGanzzahl has accepted, since s[0] is read unchecked. The sum is built
// unsigned, so too many digits wrap around instead of being undefined behaviour.
int64_t ganzzahl(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') {
    neg = s[i] == '-';
    ++i;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) v = v * 10 + uint64_t(s[i] - '0');
  if (neg) v = ~v + 1;
  return int64_t(v);
}
// Exactly one point and at least one digit: "5.", ".5" and "-0.25" pass, while ".", "1.2.3" and
// "1e5" do not.
bool istReal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  int punkte = 0;
  bool ziffer = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '.')
      ++punkte;
    else if (s[i] >= '0' && s[i] <= '9')
      ziffer = true;
    else
      return false;
  }
  return punkte == 1 && ziffer;
}
}  // namespace

// The block belongs to this buffer until the destructor returns it, which is why copying is
// disabled. src is only borrowed and must outlive the buffer. off has to be the position of the
// first byte src will deliver, because all reported offsets are counted from it.
Buffer::Buffer(Lesequelle* s, int64_t off, int encV)
    : src(s), buf(blockPool().nehmen()), offset(off), encVersion(encV) {}
Buffer::~Buffer() { blockPool().geben(buf); }

bool Buffer::reload() {
  // Reads only up to the next multiple of 4096, so later reads start on block boundaries. At
  // offset 5000 the remainder is 904, so 3192 bytes are wanted and the read ends at 8192. The
  // second modulo keeps the remainder non-negative for a negative offset.
  size_t want = Block - size_t(((offset % int64_t(Block)) + int64_t(Block)) % int64_t(Block));
  size_t n = 0;
  try {
    n = src->read(buf, want);
  } catch (const std::exception& e) {
    // The buffer is emptied before the abort, so stale bytes cannot be read again after a failure.
    len = 0;
    pos = 0;
    abbrechen(fmt("malformed PDF: reading at offset %lld: %s", (long long)offset, e.what()));
  }
  if (n > 0) {
    // From here offset is the position just behind the buffered bytes; readOffset subtracts the
    // unread rest from it.
    offset += int64_t(n);
    len = n;
    pos = 0;
    return true;
  }
  len = 0;
  pos = 0;
  // Without allowEOF the end of the data is an error. With it, eof is set and the caller has to
  // check that flag.
  if (allowEOF) {
    eof = true;
    return false;
  }
  abbrechen(fmt("malformed PDF: reading at offset %lld: EOF", (long long)offset));
}

int Buffer::readByte() {
  // The '\n' returned at the end makes an open name, number or keyword finish as if white space
  // followed. It is not a real byte, so realPos stays as it is.
  if (pos >= len && !reload()) return '\n';
  ++realPos;
  return static_cast<unsigned char>(buf[pos++]);
}

void Buffer::unreadByte() {
  // One step back is possible after any byte that was really read, even the first of a fresh
  // block, because pos is then at least 1. At the end of the data pos is 0 and the call does
  // nothing, which suits the invented '\n'.
  if (pos > 0) {
    --pos;
    --realPos;
  }
}

bool Buffer::vorZu(int64_t p) {
  while (readOffset() < p) {
    if (pos >= len) {
      if (!reload()) return false;
      continue;
    }
    // Skips at most what is buffered, then loops to reload. With 100 bytes left and 250 to go, it
    // takes 100, reloads and takes the remaining 150 from the new data. A p behind the current
    // position skips the loop and gives false.
    size_t schritt = size_t(std::min<int64_t>(p - readOffset(), int64_t(len - pos)));
    pos += schritt;
    realPos += int64_t(schritt);
  }
  return readOffset() == p;
}

Object Buffer::readToken() {
  // Pushed-back tokens come first, last in first out, so a caller returning two tokens must push
  // the later one first.
  if (!unread.empty()) {
    Object t = std::move(unread.back());
    unread.pop_back();
    return t;
  }
  int c;
  for (;;) {
    c = readByte();
    if (isSpace(c)) {
      // The end of the data arrives here as white space and becomes a null object; only eof tells
      // it apart from a written null.
      if (eof) return Object::null();
      continue;
    }
    if (c == '%') {
      // Comment to the end of the line.
      for (;;) {
        c = readByte();
        if (eof) return Object::null();
        if (c == '\r' || c == '\n') break;
      }
      continue;
    }
    break;
  }
  switch (c) {
    case '<':
      if (readByte() == '<') return Object::keyword("<<");
      // The byte after '<' was only looked at, to tell a dictionary from a hex string, and is
      // already the string's first digit.
      unreadByte();
      return readHexString();
    case '>':
      if (readByte() == '>') return Object::keyword(">>");
      unreadByte();
      break;
    case '[':
      return Object::keyword("[");
    case ']':
      return Object::keyword("]");
    case '{':
      return Object::keyword("{");
    case '}':
      return Object::keyword("}");
    case '(':
      return readLiteralString();
    case '/':
      return readName();
  }
  if (c == ')' || c == '>') abbrechen(fmt("unexpected delimiter '%c'", c));
  // The first byte goes back so that readKeyword can collect the token from its beginning.
  unreadByte();
  return readKeyword();
}

Object Buffer::readHexString() {
  tmp.clear();
  for (;;) {
    int c = readByte();
    while (isSpace(c)) {
      // With allowEOF, an unterminated string yields what has been collected so far.
      if (eof) return Object::string(tmp);
      c = readByte();
    }
    if (c == '>') break;
    int c2 = readByte();
    while (isSpace(c2)) {
      if (eof) return Object::string(tmp);
      c2 = readByte();
    }
    // An odd number of digits is completed with a zero: <901FA> gives the bytes 90, 1F and A0, the
    // last from 10 << 4.
    if (c2 == '>') {
      int x = unhex(c);
      if (x >= 0) tmp.push_back(char(x << 4));
      break;
    }
    int x = unhex(c), y = unhex(c2);
    if (x < 0 || y < 0) abbrechen(fmt("malformed hex string %c %c", c, c2));
    tmp.push_back(char(x << 4 | y));
  }
  return Object::string(tmp);
}

Object Buffer::readLiteralString() {
  tmp.clear();
  int tiefe = 1;
  for (;;) {
    // Runs without parentheses or backslashes are copied whole.
    if (pos < len) {
      size_t start = pos;
      while (pos < len && buf[pos] != '(' && buf[pos] != ')' && buf[pos] != '\\') ++pos;
      if (pos > start) {
        tmp.append(buf + start, pos - start);
        realPos += int64_t(pos - start);
        continue;
      }
    }
    int c = readByte();
    if (eof) break;
    switch (c) {
      case '(':
        ++tiefe;
        tmp.push_back('(');
        break;
      case ')':
        // Balanced parentheses belong to the text. For (a(b)c) the depth goes 1, 2, 1, 0 and the
        // result is a(b)c; only the bracket that brings it to 0 ends the string.
        if (--tiefe == 0) return Object::string(tmp);
        tmp.push_back(')');
        break;
      case '\\': {
        c = readByte();
        switch (c) {
          case 'n':
            tmp.push_back('\n');
            break;
          case 'r':
            tmp.push_back('\r');
            break;
          case 't':
            tmp.push_back('\t');
            break;
          case 'b':
            tmp.push_back('\b');
            break;
          case 'f':
            tmp.push_back('\f');
            break;
          case '(':
          case ')':
          case '\\':
            tmp.push_back(char(c));
            break;
          case '\r':
            // A backslash before a line end joins the lines and adds nothing to the text. CR LF
            // counts as one line end, so the LF is swallowed too.
            if (readByte() != '\n') unreadByte();
            break;
          case '\n':
            break;
          case '0':
          case '1':
          case '2':
          case '3':
          case '4':
          case '5':
          case '6':
          case '7': {
            int x = c - '0';
            // Takes up to two more octal digits and returns the first byte that is not one. \101
            // gives 65, an 'A'; \53x gives 5 * 8 + 3 = 43, a '+', followed by an ordinary x.
            for (int i = 0; i < 2; ++i) {
              c = readByte();
              if (c < '0' || c > '7') {
                unreadByte();
                break;
              }
              x = x * 8 + (c - '0');
            }
            // Three digits can reach 511, but a string holds bytes: \400 would be 256 and is
            // refused.
            if (x > 255) abbrechen(fmt("invalid octal escape \\%03o", x));
            tmp.push_back(char(x));
            break;
          }
          default:
            if (eof) return Object::string(tmp);
            abbrechen(fmt("invalid escape sequence \\%c", c));
        }
        break;
      }
      default:
        tmp.push_back(char(c));
    }
  }
  return Object::string(tmp);
}

Object Buffer::readName() {
  tmp.clear();
  for (;;) {
    int c = readByte();
    if (isDelim(c) || isSpace(c)) {
      // The byte that ends the name stays in the source, since it may open the next token, as in
      // /Type/Page.
      unreadByte();
      break;
    }
    if (c == '#') {
      // A # stands for a byte given by two hex digits, so /A#20B is the name "A B". The decoded
      // byte is appended directly and cannot end the name, even if it is a space or delimiter.
      int x = unhex(readByte());
      int y = unhex(readByte());
      if (x < 0 || y < 0) abbrechen("malformed name");
      tmp.push_back(char(x << 4 | y));
      continue;
    }
    tmp.push_back(char(c));
  }
  return Object::name(tmp);
}

Object Buffer::readKeyword() {
  tmp.clear();
  for (;;) {
    if (pos < len) {
      size_t start = pos;
      while (pos < len) {
        int c = static_cast<unsigned char>(buf[pos]);
        if (isDelim(c) || isSpace(c)) break;
        ++pos;
      }
      tmp.append(buf + start, pos - start);
      realPos += int64_t(pos - start);
      // Stopping inside the buffer means the token is complete. Otherwise it reached the block's
      // edge, and readByte below loads the next block so that the token continues there.
      if (pos < len) break;
    }
    int c = readByte();
    if (eof || isDelim(c) || isSpace(c)) {
      if (!eof) unreadByte();
      break;
    }
    tmp.push_back(char(c));
  }
  if (tmp == "true") return Object::boolean(true);
  if (tmp == "false") return Object::boolean(false);
  if (tmp == "null") return Object::null();
  if (istGanzzahl(tmp)) return Object::integer(ganzzahl(tmp));
  if (istReal(tmp)) {
    std::string_view s = tmp;
    // from_chars does not accept a leading plus sign. Text it cannot convert completely, or whose
    // value is out of range, falls through and stays a keyword.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return Object::real(d);
  }
  return Object::keyword(tmp);
}

Object Buffer::decrypt(Object o) {
  // The cipher depends on the number of the enclosing object, so nothing is decrypted outside an
  // indirect definition, where objptr_.id is 0.
  if (!key.empty() && objptr_.id != 0) o.Text = decryptString(key, useAES, encVersion, objptr_, o.Text);
  return o;
}

Object Buffer::definitionLesen(uint32_t n, uint16_t g) {
  objptr alt = objptr_;
  // Strings within the body are decrypted under this number. The previous one is put back
  // afterwards, as definitions can be read while another is open.
  objptr_ = {n, g};
  Object obj = readObject();
  // After a stream dictionary the raw stream data come next, so endobj can only be demanded for
  // other kinds.
  if (obj.Kind != KindStream) {
    Object t = readToken();
    if (!(t.Kind == KindKeyword && t.Text == "endobj")) abbrechen("missing endobj after indirect object definition");
  }
  objptr_ = alt;
  // Stamps the object with its own number, which resolve compares with the one it was looking for.
  obj.PtrVal = {n, g};
  return obj;
}

// Quick path for "12 0 R" and "12 0 obj" that looks only at bytes already buffered. It works on a
// local position, so returning false consumes nothing and readObject can parse the same bytes by
// tokens. That slower path also covers a construct split between two blocks or interrupted by a
// comment.
bool Buffer::tryReadIndirect(Object& out) {
  size_t p = pos;
  auto ende = [&] { return p >= len; };
  auto ziffern = [&](uint64_t& v) {
    size_t s = p;
    v = 0;
    while (!ende() && buf[p] >= '0' && buf[p] <= '9') {
      // Stops accumulating once the value exceeds 32 bits. The largest possible result still fits
      // in 64 bits, so a long digit run cannot wrap back into the valid range.
      if (v <= 0xFFFFFFFFull) v = v * 10 + uint64_t(buf[p] - '0');
      ++p;
    }
    return p > s;
  };
  auto leer = [&] {
    size_t s = p;
    while (!ende() && isSpace(static_cast<unsigned char>(buf[p]))) ++p;
    return p > s;
  };
  leer();
  uint64_t n = 0, g = 0;
  if (!ziffern(n) || !leer() || !ziffern(g) || !leer() || ende()) return false;
  if (n > 0xFFFFFFFFull || g > 0xFFFF) return false;
  bool istR = false;
  if (buf[p] == 'R') {
    istR = true;
    ++p;
  } else if (len - p >= 3 && std::memcmp(buf + p, "obj", 3) == 0) {
    p += 3;
  } else {
    return false;
  }
  if (!ende()) {
    int c = static_cast<unsigned char>(buf[p]);
    if (!isSpace(c) && !isDelim(c)) return false;
  }
  // Commits the position before definitionLesen runs, because the object's body is read from
  // there.
  realPos += int64_t(p - pos);
  pos = p;
  if (istR) {
    out = Object::reference({uint32_t(n), uint16_t(g)});
  } else {
    out = definitionLesen(uint32_t(n), uint16_t(g));
  }
  return true;
}

namespace {
struct TiefenWaechter {
  int& d;
  explicit TiefenWaechter(int& t) : d(t) {
    if (++d > MaxTiefe) {
      // A destructor does not run for an object whose constructor throws, so the count is taken
      // back here by hand.
      --d;
      abbrechen(fmt("malformed PDF: nesting deeper than %d", MaxTiefe));
    }
  }
  ~TiefenWaechter() { --d; }
};
}  // namespace

Object Buffer::readObject() {
  TiefenWaechter w(depth);
  // Pushed-back tokens precede the buffered bytes, so the quick path may look at the buffer only
  // when there are none.
  if (unread.empty() && allowObjptr) {
    Object o;
    if (tryReadIndirect(o)) return o;
  }
  Object tok = readToken();
  if (tok.Kind == KindKeyword) {
    const std::string& k = tok.Text;
    if (k == "[") return readArray();
    if (k == "<<") return readDict();
    // Closing tokens are handed up as keyword objects; readArray recognises its own end by the
    // "]".
    if (k == "]" || k == "}" || k == ">>") return tok;
    if (k == "endobj") {
      // An empty definition such as "5 0 obj endobj" is a null object. The keyword is returned
      // because definitionLesen still expects to read it.
      unreadToken(tok);
      return Object::null();
    }
    abbrechen(fmt("unexpected keyword %s parsing object", quote(k).c_str()));
  }
  if (tok.Kind == KindString && !key.empty() && objptr_.id != 0) return decrypt(std::move(tok));
  // Puts together by tokens what the quick path could not. In [<<>> 5 0 R] the 5 is already pushed
  // back, from readDict's search for "stream", so the reference is built here. If the third token
  // does not fit, the tokens return in reverse order and the integer stands alone.
  if (allowObjptr && tok.Kind == KindInteger && tok.Int64Val >= 0 && tok.Int64Val <= 4294967295ll) {
    Object t2 = readToken();
    if (t2.Kind == KindInteger && t2.Int64Val >= 0 && t2.Int64Val <= 65535) {
      Object t3 = readToken();
      if (t3.Kind == KindKeyword && t3.Text == "R")
        return Object::reference({uint32_t(tok.Int64Val), uint16_t(t2.Int64Val)});
      if (t3.Kind == KindKeyword && t3.Text == "obj")
        return definitionLesen(uint32_t(tok.Int64Val), uint16_t(t2.Int64Val));
      unreadToken(std::move(t3));
    }
    unreadToken(std::move(t2));
  }
  return tok;
}

Object Buffer::readArray() {
  Array a;
  a.reserve(8);
  for (;;) {
    Object o = readObject();
    if (o.Kind == KindKeyword && o.Text == "]") break;
    // A null at the end of the data or before a pending endobj does not advance the input, so
    // adding it would repeat forever. The unclosed array ends there; a written null is kept as an
    // element.
    if (o.Kind == KindNull &&
        (eof || (!unread.empty() && unread.back().Kind == KindKeyword && unread.back().Text == "endobj")))
      break;
    a.push_back(std::move(o));
  }
  return Object::array(std::move(a));
}

namespace {
bool isSignatureDict(const Dict& d) {
  auto t = d.find("Type");
  if (t != d.end() && t->second.Kind == KindName && (t->second.Text == "Sig" || t->second.Text == "DocTimeStamp"))
    return true;
  // Without a matching Type, a ByteRange array together with a Filter name also marks a signature.
  auto br = d.find("ByteRange");
  auto fi = d.find("Filter");
  return br != d.end() && br->second.Kind == KindArray && fi != d.end() && fi->second.Kind == KindName;
}
}  // namespace

Object Buffer::readDict() {
  Dict d;
  for (;;) {
    Object tok = readToken();
    if (tok.Kind == KindKeyword && tok.Text == ">>") break;
    if (tok.Kind == KindNull && eof) break;
    if (tok.Kind != KindName) abbrechen(fmt("unexpected non-name key %s parsing dictionary", objfmt(tok).c_str()));
    // A signature's Contents is not encrypted, but Type or ByteRange may come after it. The string
    // is therefore taken raw from readToken, bypassing the decryption in readObject, and the
    // decision waits until the dictionary is complete.
    if (tok.Text == "Contents" && !key.empty()) {
      Object v = readToken();
      if (v.Kind == KindString) {
        d[tok.Text] = std::move(v);
        continue;
      }
      unreadToken(std::move(v));
    }
    // If a key occurs twice, the last value wins.
    d[tok.Text] = readObject();
  }
  if (!key.empty()) {
    auto c = d.find("Contents");
    if (c != d.end() && c->second.Kind == KindString && !isSignatureDict(d)) c->second = decrypt(c->second);
  }
  if (allowStream) {
    // The dictionary may be the last thing in the source, so the search for "stream" must be
    // allowed to meet the end.
    allowEOF = true;
    Object tok = readToken();
    allowEOF = false;
    if (tok.Kind == KindKeyword && tok.Text == "stream") {
      int c = readByte();
      if (c == '\r') {
        if (readByte() != '\n') unreadByte();
      } else if (c != '\n') {
        abbrechen("stream keyword not followed by newline");
      }
      Object s;
      s.Kind = KindStream;
      s.DictVal = std::make_shared<const Dict>(std::move(d));
      // The position right after the line end is the first data byte. It is exact because
      // readKeyword left the line end unread and at most one CR LF pair, LF or CR was consumed.
      s.StreamOffset = readOffset();
      return s;
    }
    // The token belongs to whatever follows the dictionary, such as endobj or the next array
    // element.
    unreadToken(std::move(tok));
  }
  return Object::dict(std::move(d));
}

}  // namespace kh::pdfreader

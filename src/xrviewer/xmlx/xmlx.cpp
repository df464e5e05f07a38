/*
 * Parses the bytes of an XML document into a tree of nodes, tolerating some malformed input, and
 * offers lookups on that tree. Parse settles the encoding, converts the bytes when needed and
 * hands them to Parser, which passes over the buffer once with a stack of open elements and a
 * stack of namespace bindings. Names and texts are views into that buffer where possible; Storage
 * owns the nodes and rebuilt strings, so no node or view may outlive the result's Tree. Syntax
 * errors keep the part read so far and add a finding, while exceeded limits throw. Reading a text
 * flags its node, and Unused later looks for leaves without that flag.
 */
#include "xrviewer/xmlx/xmlx.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "common/speicher.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "tmpl/format.h"
#include "xrviewer/i18n/i18n.h"

namespace kh::xrviewer::xmlx {

using model::Finding;
using model::SevError;
using model::SevWarning;

// The nodes, the converted bytes the texts point into, and the texts that
// had to be built (entities decoded, pieces joined).
struct Storage {
  // Left alone once text points into it: reassigning would leave the tree's views dangling.
  std::string buf;        // the converted bytes, when a conversion was needed
  std::string_view text;  // the bytes the tree points into
  // A deque, because appending leaves earlier strings where they are; views into short strings
  // stored inside the object itself stay valid as well.
  std::deque<std::string> texts;
  std::unordered_set<std::string> spaces;

  Storage() = default;
  // A copy would free the same chunks twice, and its views would still point into the first
  // buffer.
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    for (void* c : chunks_) std::free(c);
  }

  std::string_view keep(std::string s) {
    texts.push_back(std::move(s));
    return texts.back();
  }
  // Returns the stored copy of uri. Equal URIs yield the same address, and set elements keep
  // theirs when the table rehashes, which NameKey's pointer comparison relies on.
  std::string_view space(std::string_view uri) {
    auto it = spaces.find(std::string(uri));
    if (it == spaces.end()) it = spaces.emplace(uri).first;
    return *it;
  }
  // The destructor frees the chunks without destroying what is in them, so both types have to stay
  // trivially destructible.
  static_assert(std::is_trivially_destructible_v<Node> && std::is_trivially_destructible_v<Attribute>);
  // The one Name of that namespace (kept by space()) and local name (a view
  // into the tree's bytes).
  const Name* name(std::string_view space, std::string_view local) {
    // Elements with equal namespace and local name share one Name, so a repeated element costs a
    // hash lookup and no new entry. The deque keeps the addresses handed out stable.
    auto [it, neu] = names_.try_emplace(NameKey{space.data(), local}, nullptr);
    if (neu) it->second = &nameList_.emplace_back(Name{space, local});
    return it->second;
  }
  // A new node; nodes never move.
  Node& node() { return *new (take(sizeof(Node), alignof(Node))) Node; }
  // n attributes in a row, to be filled by the caller.
  Attribute* attrs(size_t n) {
    return static_cast<Attribute*>(take(n * sizeof(Attribute), alignof(Attribute)));
  }

 private:
  // Nodes and attributes are bumped off chunks that grow from 16 KiB to
  // 2 MiB: a small file stays small, a large one has few chunks. Both types
  // hold only views and pointers, so nothing needs destroying. The large
  // chunks ask for huge pages: a file of millions of elements otherwise
  // spends much of its time in page faults.
  static constexpr size_t firstChunk = 16384;
  static constexpr size_t hugeChunk = HugePage;
  void* take(size_t bytes, size_t align) {
    // Rounds up to the alignment: used_ = 20 and align = 8 give 27 / 8 * 8 = 24.
    size_t at = (used_ + align - 1) / align * align;
    if (chunks_.empty() || at + bytes > cap_) {
      // Sizes run 16384, 32768, 65536 and so on up to hugeChunk; a larger single request doubles
      // further until it fits. What is left of the previous chunk stays unused.
      size_t next = chunks_.empty() ? firstChunk : std::min(cap_ * 2, hugeChunk);
      while (next < bytes) next *= 2;
      // next is a power of two: a large one is a multiple of the alignment.
      void* c = next >= hugeChunk ? std::aligned_alloc(hugeChunk, next) : std::malloc(next);
      if (!c) throw std::bad_alloc();
      chunks_.push_back(c);
      if (next >= hugeChunk) adviseHugePages(c, next);
      cap_ = next;
      at = 0;
    }
    used_ = at + bytes;
    return static_cast<char*>(chunks_.back()) + at;
  }
  // Namespaces are kept once, so their address tells them apart.
  struct NameKey {
    // Compared by address, so it has to come from space() or be one fixed constant; equal text at
    // another address counts as a different namespace.
    const char* space;
    std::string_view local;
    bool operator==(const NameKey&) const = default;
  };
  struct NameHash {
    size_t operator()(const NameKey& k) const {
      return std::hash<std::string_view>()(k.local) ^ (std::hash<const char*>()(k.space) * 31);
    }
  };
  std::unordered_map<NameKey, const Name*, NameHash> names_;
  std::deque<Name> nameList_;
  std::vector<void*> chunks_;
  // used_ and cap_ describe the newest chunk only; older chunks are not filled further.
  size_t used_ = 0;
  size_t cap_ = 0;
};

namespace {

constexpr std::string_view xmlSpace = "http://www.w3.org/XML/1998/namespace";

bool istLeer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes from 0x80 up pass, so multi-byte UTF-8 letters stay in one piece; whether they are
// well-formed is for the callers to check.
bool nameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '.' || c == '-' || c >= 0x80;
}

// A reading error with the library's text (translated by germanXMLError).
struct Syntaxfehler {
  std::string text;
};

// Indexed by byte minus 0x80, for the bytes 0x80 to 0x9F only.
const char32_t cp1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Cuts blanks off both ends without copying; the result points into s, and an all-blank s gives an
// empty view.
std::string_view trimView(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && istLeer(s[a])) ++a;
  while (b > a && istLeer(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Text of a library error as the user reads it.
std::string germanXMLError(std::string text) {
  constexpr std::string_view prefix = "XML syntax error on line ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  if (auto p = text.find(": "); p != std::string::npos) text.erase(0, p + 2);
  if (text.find("unexpected EOF") != std::string::npos) return i18n::T("unerwartetes Dateiende");
  if (text.find("invalid UTF-8") != std::string::npos) return i18n::T("ungültige Zeichenkodierung");
  return text;
}

// The encoding named in the XML declaration within the first 300 bytes, or
// "" when none is declared.
std::string declaredEncoding(std::string_view data) {
  // The search runs in the lower-cased copy, and the value is cut from orig at the same offsets,
  // so both need equal length. The caller thereby gets the name as written.
  std::string head = kh::toLower(data.substr(0, std::min<size_t>(300, data.size())));
  std::string_view orig = data.substr(0, head.size());
  for (size_t start = head.find("<?xml"); start != std::string::npos; start = head.find("<?xml", start + 1)) {
    size_t ende = head.find('>', start + 5);
    if (ende == std::string::npos) ende = head.size();
    // The declaration's characters run up to the first ">"; the regular
    // expression takes the last "encoding" in them that fits.
    for (size_t p = head.rfind("encoding", ende); p != std::string::npos && p >= start + 5;
         p = p == 0 ? std::string::npos : head.rfind("encoding", p - 1)) {
      // A match reaching past the end of the declaration is passed over, and the loop tries the
      // one before it.
      if (p + 8 > ende) continue;
      size_t i = p + 8;
      while (i < head.size() && istLeer(head[i])) ++i;
      if (i >= head.size() || head[i] != '=') continue;
      ++i;
      while (i < head.size() && istLeer(head[i])) ++i;
      if (i >= head.size() || (head[i] != '"' && head[i] != '\'')) continue;
      size_t v = i + 1;
      size_t q = head.find_first_of("\"'", v);
      if (q == std::string::npos) continue;
      return std::string(orig.substr(v, q - v));
    }
  }
  return "";
}

}  // namespace

// Turns each byte into one code point: below 0x80 unchanged, 0x80 to 0x9F through the table, and
// from 0xA0 up the byte value itself, so 0xFC becomes U+00FC and takes two bytes. No input byte is
// rejected.
std::string decode1252(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      appendUTF8(out, cp1252[c - 0x80]);
    } else {
      appendUTF8(out, c);
    }
  }
  return out;
}

// ---- Node operations ------------------------------------------------------

void Children::iterator::skip() {
  // An empty filter accepts every sibling; otherwise the iterator moves to the next match, or to
  // null at the end.
  if (local_.empty()) return;
  while (n_ && n_->Local() != local_) n_ = n_->next_;
}

Children::iterator& Children::iterator::operator++() {
  // Steps off the current node first; skip() alone would stay on it because it already matches.
  n_ = n_->next_;
  skip();
  return *this;
}

// Returns a trimmed copy of the node's own text and flags the node as read, so Unused passes it
// over. Null gives an empty string.
std::string Text(Node* n) {
  if (!n) return "";
  n->used_ = true;
  return std::string(trimView(n->PeekText()));
}

// Flags the node like Text, but returns the text untrimmed and as a view that is valid only while
// the tree lives.
std::string_view RawText(Node* n) {
  if (!n) return {};
  n->used_ = true;
  return n->PeekText();
}

// Flags the whole subtree. The recursion is bounded for parsed trees, since Parser refuses nesting
// beyond MaxDepth.
void MarkUsed(Node* n) {
  if (!n) return;
  n->used_ = true;
  for (Node* c : n->Kids()) MarkUsed(c);
}

bool Used(const Node* n) { return n && n->used_; }

// Takes the first attribute with that local name, whatever its namespace. A missing and an empty
// attribute both give an empty string, and the node is not flagged as read.
std::string AttrValue(const Node* n, std::string_view local) {
  if (!n) return "";
  for (const Attribute& a : n->Attr()) {
    if (a.Local == local) return std::string(trimView(a.Value));
  }
  return "";
}

Node* Child(const Node* n, std::string_view local) {
  if (!n) return nullptr;
  for (Node* c = n->first_; c; c = c->next_) {
    if (c->Local() == local) return c;
  }
  return nullptr;
}

// Follows the first matching child at each step and does not go back to later siblings. Prefixes
// and empty steps are dropped, so "/cac:Party//cbc:Name" leads to Party and then Name. An empty
// path returns n itself.
Node* Find(Node* n, std::string_view path) {
  while (n && !path.empty()) {
    size_t p = path.find('/');
    std::string_view step = path.substr(0, p);
    path = p == std::string_view::npos ? std::string_view() : path.substr(p + 1);
    if (step.empty()) continue;
    if (auto c = step.find(':'); c != std::string_view::npos) step.remove_prefix(c + 1);
    n = Child(n, step);
  }
  return n;
}

xmlx::Children All(const Node* n, std::string_view local) {
  // An empty local name would mean "every child": no element has it.
  if (!n || local.empty()) return xmlx::Children(nullptr, {});
  return xmlx::Children(n->first_, local);
}

// Collects the names from the node up to the root and writes them in reverse, as in
// /Invoice/IssueDat. Siblings of the same name share one path, as there is no index.
std::string Path(const Node* n) {
  std::vector<std::string_view> teile;
  for (; n; n = n->Parent) teile.push_back(n->Local());
  std::string out;
  for (auto it = teile.rbegin(); it != teile.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out;
}

bool allUsed(const Node* n) {
  if (!n->used_) return false;
  for (const Node* c = n->first_; c; c = c->next_) {
    if (!allUsed(c)) return false;
  }
  return true;
}

namespace {
// Returns false once fn asks to stop, which ends the walk on all levels. Only leaves reach fn:
// text directly inside an element that has children is not reported.
bool unusedWalk(Node* n, const std::function<bool(Node*)>& fn) {
  if (n->HasChildren()) {
    if (allUsed(n)) return true;
    for (Node* c : n->Kids()) {
      if (!unusedWalk(c, fn)) return false;
    }
    return true;
  }
  if (!Used(n) && !trimView(n->PeekText()).empty()) return fn(n);
  return true;
}
}  // namespace

void Unused(Node* n, const std::function<bool(Node*)>& fn) {
  if (n) unusedWalk(n, fn);
}

// ---- Parser -----------------------------------------------------------------

class Parser {
 public:
  // Copies the view st.text, so Parse has to set it before constructing the Parser.
  Parser(Storage& st, std::vector<Finding>& findings, bool checkUTF8)
      : st_(st), s_(st.text), findings_(findings), checkUTF8_(checkUTF8) {}

  // Reads the whole buffer; returns the root (nullptr when none). Throws
  // kh::Error for refusals.
  Node* run();
  bool open() const { return !stack_.empty(); }

 private:
  struct Bindung {
    std::string_view prefix;
    std::string_view uri;
  };
  struct Offen {
    Node* node;
    std::string_view prefix;  // as written, for the end-tag check
    size_t bindings;          // namespace stack size before this element
    // Lets a new child be linked at the end without walking the sibling chain.
    Node* last = nullptr;     // the last child so far
    // The element's text once pieces had to be joined into a string of our own.
    std::string* own = nullptr;
  };

  // Unwinds to run(), which turns the error into a finding or a refusal.
  [[noreturn]] void fehler(std::string text) { throw Syntaxfehler{std::move(text)}; }
  bool eof() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  // Moves n bytes on and counts the newlines among them; pos_ + n must not exceed the buffer. Any
  // stretch that may hold a newline has to pass through here, or later line numbers are off.
  void advance(size_t n) {
    if (n == 1) {
      line_ += s_[pos_++] == '\n';
      return;
    }
    const char* a = s_.data() + pos_;
    for (const char* p = a; (p = static_cast<const char*>(std::memchr(p, '\n', a + n - p))); ++p) ++line_;
    pos_ += n;
  }
  // Moves past `pat`, counting lines; unexpected EOF when absent.
  void skipPast(std::string_view pat) {
    size_t e = s_.find(pat, pos_);
    if (e == std::string_view::npos) {
      // Consuming the rest makes line_ the last line, which the error message then names.
      advance(s_.size() - pos_);
      fehler("unexpected EOF");
    }
    advance(e + pat.size() - pos_);
  }
  void skipSpace() {
    while (!eof() && istLeer(peek())) advance(1);
  }
  std::string_view readName() {
    // pos_ may move without advance() because a newline is not a name byte. An empty result means
    // that no name starts here.
    size_t a = pos_;
    while (!eof() && nameByte(static_cast<unsigned char>(peek()))) ++pos_;
    return s_.substr(a, pos_ - a);
  }
  // Splits at the first colon: "cbc:ID" gives cbc and ID. A colon at the very start or end does
  // not split, so ":ID" is a local name as a whole.
  static void splitName(std::string_view q, std::string_view& prefix, std::string_view& local) {
    auto c = q.find(':');
    if (c != std::string_view::npos && c > 0 && c + 1 < q.size()) {
      prefix = q.substr(0, c);
      local = q.substr(c + 1);
    } else {
      prefix = {};
      local = q;
    }
  }
  // Searches from the innermost binding outwards, so a redeclared prefix hides the outer one.
  // found is reported separately because a prefix can be bound to an empty URI.
  std::string_view lookup(std::string_view prefix, bool& found) const {
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
      if (it->prefix == prefix) {
        found = true;
        return it->uri;
      }
    }
    found = false;
    return {};
  }
  // Decodes entity and character references and line ends of raw text;
  // unknown references stay as written.
  std::string_view decode(std::string_view raw);
  void appendText(Offen& o, std::string_view piece);
  void text(size_t start, size_t end);
  void startTag();
  void endTag();
  void directive();
  void closeTop();

  Storage& st_;
  std::string_view s_;
  std::vector<Finding>& findings_;
  // Set when the bytes were not validated as a whole; names, values and text are then checked
  // piece by piece.
  bool checkUTF8_;
  size_t pos_ = 0;
  std::int64_t line_ = 1;
  std::vector<Offen> stack_;
  std::vector<Bindung> ns_;
  std::vector<Attribute> attrTmp_;
  std::vector<std::string_view> attrPrefix_;
  std::int64_t count_ = 0;
  Node* root_ = nullptr;
  bool stop_ = false;
};

std::string_view Parser::decode(std::string_view raw) {
  // Without '&' or a carriage return nothing changes, so the view into the buffer is returned
  // uncopied.
  if (raw.find_first_of("&\r") == std::string_view::npos) return raw;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c == '\r') {
      out += '\n';
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    size_t semi = raw.find(';', i + 1);
    std::string_view ref = semi == std::string_view::npos ? std::string_view() : raw.substr(i + 1, semi - i - 1);
    bool ok = false;
    // The reference runs up to the next ';', which after a bare '&' may be far away; beyond 32
    // bytes it is not looked at.
    if (!ref.empty() && ref.size() <= 32) {
      if (ref[0] == '#') {
        char32_t r = 0;
        bool hex = ref.size() > 1 && ref[1] == 'x';
        std::string_view ds = ref.substr(hex ? 2 : 1);
        bool gültig = !ds.empty();
        for (char d : ds) {
          int v;
          if (d >= '0' && d <= '9') {
            v = d - '0';
          } else if (hex && d >= 'a' && d <= 'f') {
            v = d - 'a' + 10;
          } else if (hex && d >= 'A' && d <= 'F') {
            v = d - 'A' + 10;
          } else {
            gültig = false;
            break;
          }
          // For "#xE4" r is 14, then 14 * 16 + 4 = 228, which is U+00E4. Testing the limit after
          // each digit keeps r from overflowing.
          r = r * (hex ? 16 : 10) + static_cast<char32_t>(v);
          if (r > 0x10FFFF) {
            gültig = false;
            break;
          }
        }
        // Zero and surrogate code points are refused, so their references stay as written.
        if (gültig && r != 0 && !(r >= 0xD800 && r <= 0xDFFF)) {
          appendUTF8(out, r);
          ok = true;
        }
      } else if (ref == "lt") {
        out += '<', ok = true;
      } else if (ref == "gt") {
        out += '>', ok = true;
      } else if (ref == "amp") {
        out += '&', ok = true;
      } else if (ref == "apos") {
        out += '\'', ok = true;
      } else if (ref == "quot") {
        out += '"', ok = true;
      }
    }
    if (ok) {
      // Continuing behind the ';' means each reference is decoded once: "&amp;lt;" ends as "&lt;".
      i = semi + 1;
    } else {
      // Lenient: an unknown or malformed reference stays as written.
      out += '&';
      // Only the '&' is consumed, so a later reference still counts. In "&foo &lt;" the first try
      // sees "foo &lt" and fails, the second sees "lt", and the result is "&foo <".
      ++i;
    }
  }
  return st_.keep(std::move(out));
}

void Parser::appendText(Offen& o, std::string_view piece) {
  if (piece.empty()) return;
  Node* n = o.node;
  std::string_view bisher = n->PeekText();
  if (!o.own && bisher.empty()) {
    n->text_ = piece.data();
    n->textLen_ = static_cast<std::uint32_t>(piece.size());
    return;
  }
  // The piece starts right where the text ends, so the view just grows.
  if (!o.own && bisher.data() + bisher.size() == piece.data()) {
    n->textLen_ += static_cast<std::uint32_t>(piece.size());
    return;
  }
  if (!o.own) {
    // Text interrupted by a child or a comment is copied once into a string of our own; later
    // pieces are appended there.
    st_.texts.emplace_back(bisher);
    o.own = &st_.texts.back();
  }
  o.own->append(piece);
  // append may have moved the characters, so the view is renewed each time.
  n->text_ = o.own->data();
  n->textLen_ = static_cast<std::uint32_t>(o.own->size());
}

void Parser::text(size_t start, size_t end) {
  // Text outside the root element is dropped here, before the UTF-8 check.
  if (stack_.empty() || start >= end) return;
  std::string_view raw = s_.substr(start, end - start);
  if (checkUTF8_ && !validUTF8(raw)) fehler("invalid UTF-8");
  appendText(stack_.back(), decode(raw));
}

void Parser::directive() {
  // After "<!": a comment, a CDATA section or a declaration such as DOCTYPE,
  // which is skipped whole (its entities are never defined or expanded).
  if (s_.substr(pos_, 2) == "--") {
    // Passing the opening dashes first keeps them from counting as part of the closing mark.
    advance(2);
    skipPast("-->");
    return;
  }
  if (s_.substr(pos_, 7) == "[CDATA[") {
    advance(7);
    size_t e = s_.find("]]>", pos_);
    if (e == std::string_view::npos) {
      advance(s_.size() - pos_);
      fehler("unexpected EOF");
    }
    std::string_view inhalt = s_.substr(pos_, e - pos_);
    if (checkUTF8_ && !validUTF8(inhalt)) fehler("invalid UTF-8");
    if (!stack_.empty()) {
      // CDATA content is literal: references are not decoded, only line ends are normalised, and a
      // copy is made only if there is a carriage return.
      if (inhalt.find('\r') != std::string_view::npos) {
        std::string t;
        for (size_t i = 0; i < inhalt.size(); ++i) {
          if (inhalt[i] == '\r') {
            t += '\n';
            if (i + 1 < inhalt.size() && inhalt[i + 1] == '\n') ++i;
          } else {
            t += inhalt[i];
          }
        }
        appendText(stack_.back(), st_.keep(std::move(t)));
      } else {
        appendText(stack_.back(), inhalt);
      }
    }
    advance(e + 3 - pos_);
    return;
  }
  // Declaration: up to the matching ">", minding quotes, nested "<" and
  // comments.
  int tiefe = 1;
  // The quote character currently open, or 0; a '>' inside quotes does not close anything. For a
  // DOCTYPE with one ENTITY inside, tiefe runs 1, 2, 1, 0.
  char quote = 0;
  while (true) {
    if (eof()) fehler("unexpected EOF");
    char c = peek();
    if (quote) {
      if (c == quote) quote = 0;
      advance(1);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      // Comments are skipped as a block, since an apostrophe in one would otherwise open a quote.
      if (s_.substr(pos_, 4) == "<!--") {
        advance(4);
        skipPast("-->");
        continue;
      }
      ++tiefe;
    } else if (c == '>') {
      if (--tiefe == 0) {
        advance(1);
        return;
      }
    }
    advance(1);
  }
}

void Parser::startTag() {
  std::string_view qname = readName();
  if (qname.empty() || (static_cast<unsigned char>(qname[0]) < 0x80 &&
                        ((qname[0] >= '0' && qname[0] <= '9') || qname[0] == '.' || qname[0] == '-'))) {
    fehler("expected element name after <");
  }
  if (checkUTF8_ && !validUTF8(qname)) fehler("invalid UTF-8");
  // Taken before the attributes are read, so that closeTop() can drop the bindings this tag adds.
  size_t bindingsVorher = ns_.size();
  attrTmp_.clear();
  attrPrefix_.clear();
  bool leer = false;
  while (true) {
    skipSpace();
    if (eof()) fehler("unexpected EOF");
    char c = peek();
    if (c == '/') {
      advance(1);
      if (eof()) fehler("unexpected EOF");
      if (peek() != '>') fehler("expected /> in element");
      advance(1);
      leer = true;
      break;
    }
    if (c == '>') {
      advance(1);
      break;
    }
    std::string_view aname = readName();
    if (aname.empty()) fehler("expected attribute name in element");
    if (checkUTF8_ && !validUTF8(aname)) fehler("invalid UTF-8");
    skipSpace();
    if (eof()) fehler("unexpected EOF");
    std::string_view wert;
    if (peek() != '=') {
      // Lenient: an attribute without value takes its name.
      wert = aname;
    } else {
      advance(1);
      skipSpace();
      if (eof()) fehler("unexpected EOF");
      char q = peek();
      if (q == '"' || q == '\'') {
        advance(1);
        size_t e = s_.find(q, pos_);
        if (e == std::string_view::npos) {
          advance(s_.size() - pos_);
          fehler("unexpected EOF");
        }
        std::string_view raw = s_.substr(pos_, e - pos_);
        // When a closing quote is missing, the search runs on to a quote in later markup; the '<'
        // in between gives that away.
        if (raw.find('<') != std::string_view::npos) fehler("unescaped < inside quoted string");
        if (checkUTF8_ && !validUTF8(raw)) fehler("invalid UTF-8");
        advance(e + 1 - pos_);
        wert = decode(raw);
      } else {
        // Lenient: an unquoted value of name characters.
        wert = readName();
        if (checkUTF8_ && !validUTF8(wert)) fehler("invalid UTF-8");
      }
    }
    std::string_view prefix, local;
    splitName(aname, prefix, local);
    // Bindings are stacked at once, but prefixes are resolved only after the last attribute,
    // because a declaration also applies to its own element and to attributes written before it.
    if (prefix == "xmlns") {
      ns_.push_back({local, st_.space(wert)});
    } else if (prefix.empty() && local == "xmlns") {
      ns_.push_back({{}, st_.space(wert)});
    }
    attrTmp_.push_back({prefix, local, wert});
  }

  // The element itself.
  if (++count_ > MaxElements) throw i18n::Error("zu viele Elemente");
  // A second top-level element gets no node and no stack entry, so nothing would drop its bindings
  // later; they are removed here.
  if (root_ && stack_.empty()) {
    findings_.push_back(Finding{SevError, "LSPT-XML",
                                i18n::T("Nach dem Ende des Belegs folgen weitere Elemente; sie werden ignoriert."),
                                "", line_});
    stop_ = true;
    ns_.resize(bindingsVorher);
    return;
  }
  // run() catches only Syntaxfehler, so exceeding a limit refuses the file instead of showing a
  // part of it. The depth limit also bounds the recursive tree walks.
  if (stack_.size() >= static_cast<size_t>(MaxDepth)) throw i18n::Error("Verschachtelung zu tief");

  Node& n = st_.node();
  std::string_view prefix, local;
  splitName(qname, prefix, local);
  std::string_view space;
  if (prefix == "xml") {
    space = xmlSpace;
  } else {
    bool found = false;
    std::string_view uri = lookup(prefix, found);
    // An unbound prefix stands as the namespace, kept once like a URI.
    space = found ? uri : st_.space(prefix);
  }
  n.name_ = st_.name(space, local);
  if (!attrTmp_.empty()) {
    Attribute* a = st_.attrs(attrTmp_.size());
    for (size_t i = 0; i < attrTmp_.size(); ++i) {
      Attribute at = attrTmp_[i];
      if (at.Space == "xmlns" || at.Space.empty()) {
        // Declarations keep "xmlns"; attributes without prefix have no namespace.
      } else if (at.Space == "xml") {
        at.Space = xmlSpace;
      } else {
        bool f = false;
        std::string_view uri = lookup(at.Space, f);
        // An unbound prefix stays in Space as written.
        if (f) at.Space = uri;
      }
      a[i] = at;
    }
    n.attr_ = a;
    n.attrCount_ = static_cast<std::uint32_t>(attrTmp_.size());
  }
  // The tag has been consumed by now, so for a tag spanning several lines this is the line on
  // which it ends.
  n.Line = static_cast<std::int32_t>(line_);
  if (stack_.empty()) {
    root_ = &n;
  } else {
    Offen& o = stack_.back();
    n.Parent = o.node;
    if (o.last) {
      o.last->next_ = &n;
    } else {
      o.node->first_ = &n;
    }
    o.last = &n;
  }
  stack_.push_back({&n, prefix, bindingsVorher, nullptr, nullptr});
  if (leer) closeTop();
}

void Parser::closeTop() {
  // Drops the bindings declared on this element, which makes the outer ones visible again.
  ns_.resize(stack_.back().bindings);
  stack_.pop_back();
}

void Parser::endTag() {
  std::string_view qname = readName();
  if (qname.empty()) fehler("expected element name after </");
  skipSpace();
  if (eof()) fehler("unexpected EOF");
  if (peek() != '>') fehler("invalid characters between </" + std::string(qname) + " and >");
  advance(1);
  std::string_view prefix, local;
  splitName(qname, prefix, local);
  // Lenient: an end tag that does not match closes the innermost element
  // and is tried against the next enclosing one.
  while (true) {
    if (stack_.empty()) fehler("unexpected end element </" + std::string(local) + ">");
    Offen& o = stack_.back();
    // If b is open inside a and the end tag names a, b is closed first and then a matches. If no
    // open element fits, the stack runs empty and the error above is raised.
    if (o.node->Local() != local) {
      closeTop();
      continue;
    }
    // Prefixes are compared as written, so two prefixes bound to the same URI do not match each
    // other.
    if (o.prefix != prefix) {
      std::string ns = prefix.empty() ? "\"\"" : std::string(prefix);
      fehler("element <" + std::string(local) + "> in space " + std::string(o.prefix) + " closed by </" +
             std::string(local) + "> in space " + ns);
    }
    closeTop();
    return;
  }
}

Node* Parser::run() {
  try {
    while (!eof() && !stop_) {
      size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) lt = s_.size();
      if (lt > pos_) {
        size_t start = pos_;
        // Moving on first means that an encoding error in this text names the line where the text
        // ends.
        advance(lt - pos_);
        text(start, lt);
        continue;
      }
      advance(1);
      if (eof()) fehler("unexpected EOF");
      char c = peek();
      if (c == '/') {
        advance(1);
        endTag();
      } else if (c == '?') {
        advance(1);
        skipPast("?>");
      } else if (c == '!') {
        advance(1);
        directive();
      } else {
        startTag();
      }
    }
    // Nodes are linked as soon as their start tag is read, so the tree is usable even with
    // elements left open.
    if (!stop_ && !stack_.empty()) fehler("unexpected EOF");
  } catch (const Syntaxfehler& e) {
    std::string text = germanXMLError(e.text);
    // No element was read yet, so there is no part to show and the file is refused.
    if (!root_ && stack_.empty()) {
      throw i18n::Errorf("kein lesbares XML (Zeile %d): %s", line_, text);
    }
    findings_.push_back(
        Finding{SevError, "LSPT-XML",
                i18n::T("Die Datei ist ab Zeile %d beschädigt oder unvollständig: %s. Angezeigt wird der lesbare Teil.",
                        line_, text),
                "", line_});
  }
  return root_;
}

Result Parse(std::string_view bytes) { return Parse(bytes, false); }

// borrow spares the copy into buf; the caller's bytes then have to stay valid and unchanged as
// long as the tree. Converted input is kept in buf either way.
Result Parse(std::string_view bytes, bool borrow) {
  if (bytes.size() > MaxBytes) throw i18n::Errorf("Datei ist größer als %d MB", 160);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    throw i18n::Error("UTF-16-kodierte Dateien werden noch nicht unterstützt");
  }
  Result r;
  auto st = std::make_shared<Storage>();
  std::string name = declaredEncoding(bytes);
  if (name.empty()) name = "UTF-8";
  r.Encoding = kh::toUpper(name);
  std::string klein = kh::toLower(name);
  bool checkUTF8 = false;
  if (klein == "utf8" || klein == "utf-8") {
    // Validating the whole buffer here lets the parser go without its own checks.
    if (validUTF8(bytes)) {
      if (!borrow) st->buf.assign(bytes);
      st->text = borrow ? bytes : std::string_view(st->buf);
    } else {
      // One invalid sequence is enough to read the whole file as Windows-1252, including any
      // sequences that would be valid UTF-8.
      st->buf = decode1252(bytes);
      st->text = st->buf;
      r.Encoding = i18n::T("Windows-1252 (als UTF-8 deklariert)");
      r.Findings.push_back(Finding{SevWarning, "LSPT-ENC",
                                   i18n::T("Die Datei ist als UTF-8 deklariert, enthält aber Zeichen im Format "
                                           "ISO-8859-1/Windows-1252. Umlaute wurden automatisch korrigiert."),
                                   "", 0});
    }
  } else if (klein == "cp1252" || klein == "latin1" || klein == "latin-1" || klein == "iso8859-1" ||
             klein == "iso-8859-1" || klein == "iso-8859-15" || klein == "windows-1252") {
    // The conversion writes UTF-8 itself, so checkUTF8 stays false.
    st->buf = decode1252(bytes);
    st->text = st->buf;
  } else {
    r.Findings.push_back(Finding{
        SevWarning, "LSPT-ENC", i18n::T("Unbekannter Zeichensatz „%s“; die Datei wird als UTF-8 gelesen.", name), "",
        0});
    if (!borrow) st->buf.assign(bytes);
    st->text = borrow ? bytes : std::string_view(st->buf);
    // These bytes were not validated, so an invalid sequence shows up during parsing and the tree
    // read before it is kept.
    checkUTF8 = true;
  }
  Parser p(*st, r.Findings, checkUTF8);
  r.Root = p.run();
  if (p.open() && std::none_of(r.Findings.begin(), r.Findings.end(),
                               [](const Finding& f) { return f.Rule == "LSPT-XML"; })) {
    r.Findings.push_back(Finding{SevError, "LSPT-XML",
                                 i18n::T("Die Datei endet, bevor alle Elemente geschlossen sind (abgeschnitten?). "
                                         "Angezeigt wird der lesbare Teil."),
                                 "", 0});
  }
  // Shares ownership of the Storage with the result: Root and all views hold only while a Tree
  // reference exists.
  r.Tree = st;
  if (!r.Root) throw i18n::Error("die Datei enthält kein XML-Element");
  return r;
}

}  // namespace kh::xrviewer::xmlx

// Lexer and parser for the text/template syntax.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tmpl/format.h"
#include "tmpl/node.h"
#include "common/utf8.h"

namespace kh::tmpl::detail {

namespace {

// Space is a token of its own because blanks carry meaning inside an action: `.A.B` is one operand
// with two fields, while `.A .B` is two arguments. The parser skips blanks where they don't matter
// through peekNonSpace and nextNonSpace.
enum class Tok : uint8_t {
  Text, LeftDelim, RightDelim, Space, Identifier, Field, Variable, Dot, Bool, Nil, Number, Char, String,
  RawString, Pipe, LeftParen, RightParen, Declare, Assign, Comma, EndOfFile,
  // keywords
  Block, Break, Continue, Define, Else, End, If, Range, Template, With
};

// pos is a byte offset into the source, turned into line and column by Lexer::position when
// needed. val holds the source text as written, quotes and escapes included, except that a run of
// blanks is stored as a single one.
struct Token {
  Tok type = Tok::EndOfFile;
  size_t pos = 0;
  std::string val;
};

// Bounds the recursion of the parser, which descends once for each open control, block or
// parenthesis. The lexer applies the same limit to the parentheses of a single action.
constexpr int kMaxDepth = 300;

bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as letters, so names in UTF-8 pass through unbroken without being
// decoded. The parameter is unsigned for that comparison, which is why callers cast their char
// first.
bool isAlnum(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// Cuts the whole source into tokens before parsing starts. It holds a view of the source and a
// reference to the file name, so both must outlive it.
class Lexer {
 public:
  Lexer(std::string_view src, const std::string& file) : s_(src), file_(file) {
    lineStarts_.push_back(0);
    for (size_t i = 0; i < src.size(); ++i) {
      if (src[i] == '\n') lineStarts_.push_back(i + 1);
    }
  }

  std::vector<Token> run() {
    while (pos_ < s_.size()) lexText();
    // The closing EndOfFile token is what lets the parser read the current token without a bounds
    // check, since Parser::next does not move past it.
    emit(Tok::EndOfFile, s_.size(), "");
    // The token list is moved out, so run is good for one call per lexer. position still works
    // afterwards, as it needs just the line starts.
    return std::move(toks_);
  }

  Pos position(size_t off) const {
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), off);
    size_t line = static_cast<size_t>(it - lineStarts_.begin());  // >= 1
    Pos p;
    p.line = static_cast<int>(line);
    p.col = static_cast<int>(off - lineStarts_[line - 1]) + 1;
    return p;
  }

 private:
  // No template name is known while lexing, so the file name stands in both places of the message.
  [[noreturn]] void error(size_t off, const std::string& msg) { fail(file_, file_, position(off), msg); }

  void emit(Tok t, size_t pos, std::string val) { toks_.push_back(Token{t, pos, std::move(val)}); }

  // Handles one stretch of text plus the action or comment after it. run calls it again until the
  // source is used up, and each call either advances pos_ or throws.
  void lexText() {
    size_t start = pos_;
    size_t d = s_.find("{{", pos_);
    if (d == std::string_view::npos) {
      emitText(start, s_.size());
      pos_ = s_.size();
      return;
    }
    // The minus is a trim marker only when a blank follows it. `{{- 3}}` trims the text before it
    // and yields 3, whereas `{{-3}}` trims nothing and yields the number -3.
    bool trimLeft = d + 3 < s_.size() && s_[d + 2] == '-' && isSpaceChar(s_[d + 3]);
    size_t end = d;
    if (trimLeft) {
      while (end > start && isSpaceChar(s_[end - 1])) --end;
    }
    emitText(start, end);
    // The trim marker takes two characters, the minus and its blank, so that lexInsideAction does
    // not read the minus as the start of a number.
    pos_ = d + 2 + (trimLeft ? 2 : 0);
    // A comment must follow the delimiter (and trim marker) directly.
    if (s_.compare(pos_, 2, "/*") == 0) {
      size_t close = s_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) error(d, "Kommentar nicht geschlossen");
      size_t after = close + 2;
      bool trimRight = false;
      // The closing part is either `}}` or one blank, a minus and `}}`, four characters in all.
      // The second alternative accepts the other blanks, such as a newline, in place of the space.
      if (s_.compare(after, 4, " -}}") == 0 || (after + 4 <= s_.size() && isSpaceChar(s_[after]) && s_.compare(after + 1, 3, "-}}") == 0)) {
        trimRight = true;
        after += 4;
      } else if (s_.compare(after, 2, "}}") == 0) {
        after += 2;
      } else {
        error(d, "Kommentar endet nicht direkt vor der schließenden Klammer");
      }
      // A comment leaves no token behind, so the text before and after it becomes two separate
      // Text tokens, and a file holding nothing but comments gives a tree without nodes.
      pos_ = after;
      if (trimRight) skipSpace();
      return;
    }
    emit(Tok::LeftDelim, d, "{{");
    lexInsideAction(d);
  }

  // Empty stretches are dropped, so two actions side by side have no Text token between them.
  void emitText(size_t a, size_t b) {
    if (b > a) emit(Tok::Text, a, std::string(s_.substr(a, b - a)));
  }

  void skipSpace() {
    while (pos_ < s_.size() && isSpaceChar(s_[pos_])) ++pos_;
  }

  // Must be asked before blanks and numbers are looked at. Otherwise the blank in ` -}}` would
  // become a Space token and the minus the start of a number.
  bool atRightTrim() const {
    return pos_ + 3 < s_.size() + 0 && isSpaceChar(s_[pos_]) && s_.compare(pos_ + 1, 3, "-}}") == 0;
  }

  // Tells whether a name may end here. The colon is in the list but the equals sign is not, so
  // `$x:=1` can be written without blanks, while an assignment needs one before its `=`.
  bool atTerminator() const {
    if (pos_ >= s_.size()) return true;
    char c = s_[pos_];
    if (isSpaceChar(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(') return true;
    return s_.compare(pos_, 2, "}}") == 0;
  }

  // Emits tokens up to and including the closing delimiter, or throws. An action that reaches the
  // parser therefore has its RightDelim and balanced parentheses, and stepping back one token
  // inside an action relies on that.
  void lexInsideAction(size_t open) {
    int parens = 0;
    for (;;) {
      // Reported at the opening `{{`, since the end of the file would not show which action was
      // left open.
      if (pos_ >= s_.size()) error(open, "Aktion nicht geschlossen");
      if (atRightTrim()) {
        if (parens > 0) error(pos_, "Klammer nicht geschlossen");
        // The token's position is that of the braces, two characters after the blank that begins
        // the marker. Adding the length of val then gives the true end of the action, which
        // pipeline uses to cut out its source text.
        emit(Tok::RightDelim, pos_ + 2, "}}");
        pos_ += 4;
        skipSpace();
        return;
      }
      if (s_.compare(pos_, 2, "}}") == 0) {
        if (parens > 0) error(pos_, "Klammer nicht geschlossen");
        emit(Tok::RightDelim, pos_, "}}");
        pos_ += 2;
        return;
      }
      size_t start = pos_;
      char c = s_[pos_];
      if (isSpaceChar(c)) {
        // Stops before a blank that belongs to a right trim marker. With two blanks before `-}}`,
        // the first becomes a Space token and the second is left for atRightTrim on the next
        // round.
        do {
          ++pos_;
        } while (pos_ < s_.size() && isSpaceChar(s_[pos_]) && !atRightTrim());
        emit(Tok::Space, start, " ");
      } else if (c == '=') {
        ++pos_;
        emit(Tok::Assign, start, "=");
      } else if (c == ':') {
        if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=') error(start, "erwartet :=");
        pos_ += 2;
        emit(Tok::Declare, start, ":=");
      } else if (c == '|') {
        ++pos_;
        emit(Tok::Pipe, start, "|");
      } else if (c == ',') {
        ++pos_;
        emit(Tok::Comma, start, ",");
      } else if (c == '"') {
        lexQuote(start);
      } else if (c == '`') {
        size_t close = s_.find('`', pos_ + 1);
        if (close == std::string_view::npos) error(start, "Rohtext nicht geschlossen");
        pos_ = close + 1;
        // The back quotes stay in val; stringValue cuts them off. Newlines are allowed here,
        // unlike in quoted strings.
        emit(Tok::RawString, start, std::string(s_.substr(start, pos_ - start)));
      } else if (c == '$') {
        ++pos_;
        lexVariableOrField(start, Tok::Variable);
      } else if (c == '\'') {
        lexChar(start);
      } else if (c == '.') {
        // A dot followed by a digit starts a number such as `.5`; any other dot is either the bare
        // dot or the start of a field.
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
          lexNumber(start);
        } else {
          ++pos_;
          lexVariableOrField(start, Tok::Field);
        }
      } else if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
        lexNumber(start);
      } else if (isAlnum(static_cast<unsigned char>(c))) {
        while (pos_ < s_.size() && isAlnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        std::string word(s_.substr(start, pos_ - start));
        if (!atTerminator()) error(pos_, "unerlaubtes Zeichen nach " + word);
        // Keywords are recognised only for bare words. `.end` and `$end` go through
        // lexVariableOrField and remain an ordinary field and variable.
        emit(keyword(word), start, word);
      } else if (c == '(') {
        ++pos_;
        ++parens;
        if (parens > kMaxDepth) error(start, "Klammern zu tief verschachtelt");
        emit(Tok::LeftParen, start, "(");
      } else if (c == ')') {
        ++pos_;
        if (--parens < 0) error(start, "unerwartete schließende Klammer");
        emit(Tok::RightParen, start, ")");
      } else {
        size_t len = 0;
        uint32_t r = decodeRune(s_, pos_, len);
        std::string ch;
        appendUTF8(ch, r);
        error(start, "unerlaubtes Zeichen in Aktion: " + ch);
      }
    }
  }

  static Tok keyword(const std::string& w) {
    static const std::map<std::string, Tok, std::less<>> kw = {
        {"block", Tok::Block}, {"break", Tok::Break}, {"continue", Tok::Continue}, {"define", Tok::Define},
        {"else", Tok::Else},   {"end", Tok::End},     {"if", Tok::If},             {"range", Tok::Range},
        {"template", Tok::Template}, {"with", Tok::With}, {"true", Tok::Bool},     {"false", Tok::Bool},
        {"nil", Tok::Nil}};
    auto it = kw.find(w);
    return it == kw.end() ? Tok::Identifier : it->second;
  }

  // Expects pos_ just after the leading `.` or `$`. A name stops at the next dot, so `$x.A.B`
  // comes out as Variable `$x`, Field `.A` and Field `.B` with no Space between them, which is how
  // operand recognises a chain.
  void lexVariableOrField(size_t start, Tok t) {
    if (atTerminator()) {
      emit(t == Tok::Variable ? Tok::Variable : Tok::Dot, start, t == Tok::Variable ? "$" : ".");
      return;
    }
    while (pos_ < s_.size() && isAlnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    if (!atTerminator()) error(pos_, "unerlaubtes Zeichen in Name");
    emit(t, start, std::string(s_.substr(start, pos_ - start)));
  }

  // Finds the end of the literal without decoding it. The character after a backslash is skipped
  // unseen, so `\"` does not end the string; whether the escape is valid is decided later by
  // unquote.
  void lexQuote(size_t start) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') error(start, "Zeichenkette nicht geschlossen");
      char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ >= s_.size() || s_[pos_] == '\n') error(start, "Zeichenkette nicht geschlossen");
        ++pos_;
      } else if (c == '"') {
        break;
      }
    }
    emit(Tok::String, start, std::string(s_.substr(start, pos_ - start)));
  }

  void lexChar(size_t start) {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') error(start, "Zeichenkonstante nicht geschlossen");
      char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ >= s_.size() || s_[pos_] == '\n') error(start, "Zeichenkonstante nicht geschlossen");
        ++pos_;
      } else if (c == '\'') {
        break;
      }
    }
    emit(Tok::Char, start, std::string(s_.substr(start, pos_ - start)));
  }

  // Takes in what could be a number and leaves the exact check to parseNumber. A lone sign, for
  // example, passes here and is refused there.
  void lexNumber(size_t start) {
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    std::string_view digits = "0123456789_";
    if (pos_ + 1 < s_.size() && s_[pos_] == '0') {
      // Setting bit 0x20 folds ASCII capitals to small letters, so `0X1F` and `0x1F` are treated
      // alike.
      char x = static_cast<char>(s_[pos_ + 1] | 0x20);
      if (x == 'x') {
        pos_ += 2;
        digits = "0123456789abcdefABCDEF_";
      } else if (x == 'o') {
        pos_ += 2;
        digits = "01234567_";
      } else if (x == 'b') {
        pos_ += 2;
        digits = "01_";
      }
    }
    auto run = [&](std::string_view set) {
      while (pos_ < s_.size() && set.find(s_[pos_]) != std::string_view::npos) ++pos_;
    };
    run(digits);
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      run(digits);
    }
    // Only the decimal digit set has 11 characters, so this length test stands for base ten. In
    // hexadecimal, `e` is a digit and was already taken by the run above. Changing the digit sets
    // means changing this test.
    if (digits.size() == 11 && pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      run("0123456789_");
    }
    // A letter or digit directly after the number makes it invalid, as in `12ab` or `0b12`. One
    // more byte is taken so that the message shows the offending character.
    if (pos_ < s_.size() && isAlnum(static_cast<unsigned char>(s_[pos_]))) {
      ++pos_;
      error(start, "ungültige Zahl: " + std::string(s_.substr(start, pos_ - start)));
    }
    emit(Tok::Number, start, std::string(s_.substr(start, pos_ - start)));
  }

  std::string_view s_;
  const std::string& file_;
  std::vector<size_t> lineStarts_;
  size_t pos_ = 0;
  std::vector<Token> toks_;
};

// Go's strconv.Unquote for "..." and '...' literals.
bool unquote(std::string_view q, std::string& out) {
  // The text comes with its quotes and must not be empty, since the first character decides which
  // quote applies. On false, out may already hold the part decoded so far.
  char quote = q.front();
  if (q.size() < 2 || q.back() != quote) return false;
  q = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < q.size();) {
    char c = q[i];
    if (c == quote) return false;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (++i >= q.size()) return false;
    char e = q[i++];
    auto hexval = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      h = static_cast<char>(h | 0x20);
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      return -1;
    };
    // Reads exactly n hex digits and moves i past them only on success. With n at most 8 the value
    // fits into 32 bits.
    auto hexn = [&](size_t n, uint32_t& r) {
      if (i + n > q.size()) return false;
      r = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = hexval(q[i + k]);
        if (h < 0) return false;
        r = r * 16 + static_cast<uint32_t>(h);
      }
      i += n;
      return true;
    };
    uint32_t r = 0;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"':
      case '\'':
        // Only the literal's own quote may be escaped: `\'` is refused inside double quotes and
        // `\"` inside single ones.
        if (e != quote) return false;
        out += e;
        break;
      case 'x':
        if (!hexn(2, r)) return false;
        out += static_cast<char>(r);
        break;
      case 'u':
        if (!hexn(4, r) || (r >= 0xD800 && r <= 0xDFFF)) return false;
        appendUTF8(out, r);
        break;
      case 'U':
        if (!hexn(8, r) || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
        appendUTF8(out, r);
        break;
      default:
        // Octal escapes have exactly three digits, the first being e. `\101` gives 1, then 8, then
        // 65, the letter A; `\400` would be 256 and is refused because it does not fit a byte.
        if (e >= '0' && e <= '7') {
          if (i + 2 > q.size()) return false;
          r = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2; ++k) {
            char o = q[i++];
            if (o < '0' || o > '7') return false;
            r = r * 8 + static_cast<uint32_t>(o - '0');
          }
          if (r > 255) return false;
          out += static_cast<char>(r);
          break;
        }
        return false;
    }
  }
  return true;
}

// Turns a number token into a 64-bit integer or a double. Underscores are dropped first, so
// `1_000` is 1000. It returns false for text that is not wholly used up or is out of range,
// leaving out unset.
bool parseNumber(std::string text, Value& out) {
  text.erase(std::remove(text.begin(), text.end(), '_'), text.end());
  if (text.empty()) return false;
  bool neg = false;
  std::string body = text;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.erase(0, 1);
  }
  if (body.empty()) return false;
  // Hexadecimal has to be ruled out before looking for an `e`, or `0x1e5` would be taken for a
  // float with an exponent.
  bool hex = body.size() > 1 && body[0] == '0' && (body[1] | 0x20) == 'x';
  bool isFloat = !hex && body.find_first_of(".eE") != std::string::npos;
  if (isFloat) {
    errno = 0;
    char* end = nullptr;
    double f = std::strtod(body.c_str(), &end);
    if (end != body.c_str() + body.size() || errno == ERANGE) return false;
    out = Value(neg ? -f : f);
    return true;
  }
  int base = 10;
  std::string digits = body;
  // A leading zero selects the base: `0x1F` is 31, `0b101` is 5, and both `0o17` and `017` are 15.
  // `08` fails because strtoull stops at the 8, and `0x` alone fails on its empty digits.
  if (body.size() > 1 && body[0] == '0') {
    char x = static_cast<char>(body[1] | 0x20);
    if (x == 'x') base = 16, digits = body.substr(2);
    else if (x == 'o') base = 8, digits = body.substr(2);
    else if (x == 'b') base = 2, digits = body.substr(2);
    else base = 8, digits = body.substr(1);
  }
  if (digits.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(digits.c_str(), &end, base);
  if (end != digits.c_str() + digits.size() || errno == ERANGE) return false;
  // The sign was removed beforehand, so the negative side may reach one further: u = 2^63 is
  // accepted with a minus and wraps to the smallest int64, while the same digits without a sign
  // are refused.
  if (neg) {
    if (u > 9223372036854775808ULL) return false;
    out = Value(static_cast<int64_t>(0 - u));
  } else {
    if (u > 9223372036854775807ULL) return false;
    out = Value(static_cast<int64_t>(u));
  }
  return true;
}

// Recursive descent over the finished token list. toks_ does not change after run has filled it,
// so the Token references passed between the methods stay valid however far the parser moves on.
class Parser {
 public:
  Parser(SetImpl& impl, std::string_view fileName, std::string_view text)
      : impl_(impl),
        src_(text),
        fileName_(fileName),
        file_(std::make_shared<const std::string>(fileName)),
        lexer_(text, fileName_) {}

  // Parses the whole file first and registers its trees at the end. A syntax error throws before
  // impl_.trees is touched, so a bad file leaves the set as it was.
  void run() {
    toks_ = lexer_.run();
    auto top = std::make_shared<Tree>();
    top->name = fileName_;
    top->file = file_;
    cur_ = top.get();
    vars_ = {"$"};
    while (peek().type != Tok::EndOfFile) {
      if (peek().type == Tok::LeftDelim) {
        // Seeing whether `{{` is followed by define takes two tokens of lookahead, so the place is
        // kept and restored for any other action.
        size_t save = i_;
        next();
        if (nextNonSpace().type == Tok::Define) {
          // A definition has variables of its own; the file's stay in
          // scope around it, as they do when the file runs.
          std::vector<std::string> outer = std::move(vars_);
          parseDefinition();
          // parseDefinition leaves cur_ on the tree it built, so the file's own tree has to be
          // made current again.
          cur_ = top.get();
          vars_ = std::move(outer);
          continue;
        }
        i_ = save;
      }
      bool isEnd = false;
      Node n = textOrAction(isEnd);
      if (isEnd) errorAt(n.pos, std::string("unerwartetes {{") + (n.text == "else" ? "else" : "end") + "}}");
      top->root.push_back(std::move(n));
    }
    // The file's own tree comes last, after its definitions and blocks. If one of them bears the
    // file's name and both have content, the duplicate check below reports it.
    defined_.push_back(top);
    // Register: within one file a name may be defined once (an empty
    // definition excepted); across files a later definition replaces an
    // earlier one unless it is empty.
    std::map<std::string, std::shared_ptr<Tree>> mine;
    for (auto& t : defined_) {
      auto it = mine.find(t->name);
      // An existing tree with content wins over a later empty one, and an existing empty one gives
      // way to whatever follows. Two with content are an error.
      if (it != mine.end() && !isEmptyTree(it->second->root)) {
        if (!isEmptyTree(t->root)) {
          fail(t->name, fileName_, Pos{}, "Template \"" + t->name + "\" mehrfach definiert");
        }
        continue;
      }
      mine[t->name] = t;
    }
    for (auto& [name, t] : mine) {
      auto it = impl_.trees.find(name);
      // An empty tree is still registered when the name is new, so that the name is known; it just
      // may not displace an existing one.
      if (it != impl_.trees.end() && isEmptyTree(t->root)) continue;
      impl_.trees[name] = t;
    }
  }

 private:
  const Token& peek() const { return toks_[i_]; }
  // Returns the current token and then advances, but stays on EndOfFile, so i_ remains a valid
  // index.
  const Token& next() { return toks_[i_ < toks_.size() - 1 ? i_++ : i_]; }
  // Despite being a peek it moves i_ past blanks. Code that needs to know whether a blank came
  // before a token must use peek instead, as operand does.
  const Token& peekNonSpace() {
    while (toks_[i_].type == Tok::Space) ++i_;
    return toks_[i_];
  }
  const Token& nextNonSpace() {
    peekNonSpace();
    return next();
  }
  Pos posOf(const Token& t) const { return lexer_.position(t.pos); }

  [[noreturn]] void errorAt(Pos p, const std::string& msg) { fail(cur_->name, fileName_, p, msg); }
  [[noreturn]] void error(const Token& t, const std::string& msg) { errorAt(posOf(t), msg); }
  [[noreturn]] void unexpected(const Token& t, const std::string& context) {
    std::string what = t.type == Tok::EndOfFile ? "Dateiende" : t.type == Tok::RightDelim ? "}}" : t.val;
    error(t, "unerwartetes \"" + what + "\" in " + context);
  }
  const Token& expect(Tok type, const std::string& context) {
    const Token& t = nextNonSpace();
    if (t.type != type) unexpected(t, context);
    return t;
  }

  void enter(const Token& t) {
    if (++depth_ > kMaxDepth) error(t, "Template zu tief verschachtelt");
  }

  // Declares a variable; returns its place.
  uint32_t declare(const std::string& name) {
    vars_.push_back(name);
    if (vars_.size() > cur_->maxVars) cur_->maxVars = vars_.size();
    return static_cast<uint32_t>(vars_.size() - 1);
  }
  // The place of the innermost variable of that name; false when none.
  bool placeOf(const std::string& name, uint32_t& slot) const {
    // Searching from the back lets an inner declaration hide an outer one of the same name.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i] == name) {
        slot = static_cast<uint32_t>(i);
        return true;
      }
    }
    return false;
  }
  void leave() { --depth_; }

  std::string templateName(const Token& t, const std::string& context) {
    if (t.type != Tok::String && t.type != Tok::RawString) unexpected(t, context);
    return stringValue(t);
  }

  std::string stringValue(const Token& t) {
    if (t.type == Tok::RawString) return t.val.substr(1, t.val.size() - 2);
    std::string s;
    if (!unquote(t.val, s)) error(t, "ungültige Zeichenkette " + t.val);
    return s;
  }

  void parseDefinition() {
    const Token& nameTok = nextNonSpace();
    auto t = std::make_shared<Tree>();
    t->file = file_;
    Tree* outer = cur_;
    cur_ = t.get();
    t->name = "";
    if (nameTok.type != Tok::String && nameTok.type != Tok::RawString) {
      // The new tree has no name yet, so the enclosing one is made current again to give the error
      // a template name.
      cur_ = outer;
      unexpected(nameTok, "{{define}}");
    }
    t->name = stringValue(nameTok);
    expect(Tok::RightDelim, "{{define}}");
    // A template sees none of the variables around it; it starts with `$` alone in slot 0.
    vars_ = {"$"};
    Node endNode;
    t->root = itemList(endNode);
    if (endNode.text != "end") errorAt(endNode.pos, "unerwartetes {{else}} in {{define}}");
    defined_.push_back(t);
  }

  // Parses until {{end}} or {{else}}; terminator tells which (text "end" or
  // "else").
  std::vector<Node> itemList(Node& terminator) {
    std::vector<Node> list;
    while (peekNonSpace().type != Tok::EndOfFile) {
      bool isEnd = false;
      Node n = textOrAction(isEnd);
      if (isEnd) {
        terminator = std::move(n);
        return list;
      }
      list.push_back(std::move(n));
    }
    error(peek(), "unerwartetes Dateiende");
  }

  Node textOrAction(bool& isTerminator) {
    const Token& t = nextNonSpace();
    if (t.type == Tok::Text) {
      Node n;
      n.type = NodeType::Text;
      n.pos = posOf(t);
      n.text = t.val;
      return n;
    }
    if (t.type == Tok::LeftDelim) return action(isTerminator);
    unexpected(t, "Eingabe");
  }

  // Called with `{{` already consumed. For else and end it sets isTerminator, which stops the list
  // being read; the node returned then serves just to carry the text and position.
  Node action(bool& isTerminator) {
    const Token& t = nextNonSpace();
    switch (t.type) {
      case Tok::Block: return blockControl(t);
      case Tok::Break:
      case Tok::Continue: {
        Node n;
        n.type = t.type == Tok::Break ? NodeType::Break : NodeType::Continue;
        n.pos = posOf(t);
        expect(Tok::RightDelim, "{{" + t.val + "}}");
        if (rangeDepth_ == 0) error(t, "{{" + t.val + "}} außerhalb von {{range}}");
        return n;
      }
      case Tok::Else: {
        Node n;
        n.pos = posOf(t);
        n.text = "else";
        isTerminator = true;
        // For `else if` and `else with` the keyword is left unread, so that control can take it as
        // the start of a nested control.
        const Token& p = peekNonSpace();
        if (p.type == Tok::If || p.type == Tok::With) {
          n.text = p.type == Tok::If ? "else if" : "else with";
          return n;
        }
        expect(Tok::RightDelim, "{{else}}");
        return n;
      }
      case Tok::End: {
        Node n;
        n.pos = posOf(t);
        n.text = "end";
        isTerminator = true;
        expect(Tok::RightDelim, "{{end}}");
        return n;
      }
      case Tok::If: return control(NodeType::If, t);
      case Tok::Range: return control(NodeType::Range, t);
      case Tok::With: return control(NodeType::With, t);
      case Tok::Template: return templateControl(t);
      case Tok::Define: error(t, "{{define}} ist nur auf oberster Ebene erlaubt");
      default: break;
    }
    // The token belongs to the pipeline, so it is put back. Tokens before it are at most blanks,
    // so one step is enough.
    --i_;
    Node n;
    n.type = NodeType::Action;
    n.pos = posOf(t);
    n.pipe = pipeline("Befehl", Tok::RightDelim, actionStart(t));
    n.ncmds = n.pipe->cmds.size();
    return n;
  }

  // Source text of the action that contains token t, for messages.
  size_t actionStart(const Token& t) const {
    size_t k = static_cast<size_t>(&t - toks_.data());
    while (k > 0 && toks_[k].type != Tok::LeftDelim) --k;
    return toks_[k].pos;
  }

  Node control(NodeType type, const Token& kw) {
    enter(kw);
    // Indexed by NodeType, so If, Range and With must keep the values 2, 3 and 4.
    static const char* names[] = {"", "", "if", "range", "with"};
    std::string context = std::string("{{") + names[static_cast<int>(type)] + "}}";
    // Taken before the pipeline, so a variable declared in the head, as in `{{if $x := .A}}`, is
    // dropped again at the end of the control.
    size_t mark = vars_.size();
    Node n;
    n.type = type;
    n.pos = posOf(kw);
    n.pipe = pipeline(context, Tok::RightDelim, actionStart(kw), type == NodeType::Range);
    if (type == NodeType::Range) ++rangeDepth_;
    Node term;
    n.list = itemList(term);
    // Lowered before the else branch is read, so break and continue there refer to an enclosing
    // range, or are refused when there is none.
    if (type == NodeType::Range) --rangeDepth_;
    if (term.text != "end") {
      if ((type == NodeType::If && term.text == "else if") || (type == NodeType::With && term.text == "else with")) {
        const Token& k2 = nextNonSpace();
        // The nested control consumes the one `{{end}}` that closes the whole chain, so none is
        // looked for afterwards. Each link of an `else if` chain counts towards the depth limit.
        n.elseList.push_back(control(type, k2));
      } else if (term.text == "else") {
        Node term2;
        n.elseList = itemList(term2);
        if (term2.text != "end") errorAt(term2.pos, "erwartet {{end}}, gefunden {{" + term2.text + "}}");
      } else {
        errorAt(term.pos, "{{" + term.text + "}} passt nicht zu " + context);
      }
    }
    vars_.resize(mark);
    leave();
    return n;
  }

  Node templateControl(const Token& kw) {
    Node n;
    n.type = NodeType::Template;
    n.pos = posOf(kw);
    n.text = templateName(nextNonSpace(), "{{template}}");
    // The argument is optional. Without one, pipe stays unset; otherwise the token goes back and
    // starts the pipeline.
    if (nextNonSpace().type != Tok::RightDelim) {
      --i_;
      n.pipe = pipeline("{{template}}", Tok::RightDelim, actionStart(kw));
    }
    return n;
  }

  // A block is a definition and a call in one: the body becomes a tree of its own in defined_, and
  // a Template node calling it by name is left in its place.
  Node blockControl(const Token& kw) {
    enter(kw);
    Node n;
    n.type = NodeType::Template;
    n.pos = posOf(kw);
    n.text = templateName(nextNonSpace(), "{{block}}");
    // Parsed before the switch to the new tree, because the argument belongs to the calling
    // template and uses its variables.
    n.pipe = pipeline("{{block}}", Tok::RightDelim, actionStart(kw));
    auto t = std::make_shared<Tree>();
    t->name = n.text;
    t->file = file_;
    Tree* outer = cur_;
    auto outerVars = vars_;
    int outerRange = rangeDepth_;
    cur_ = t.get();
    vars_ = {"$"};
    // The body is a separate template, so a break in it cannot leave a range that surrounds the
    // block.
    rangeDepth_ = 0;
    Node term;
    t->root = itemList(term);
    if (term.text != "end") errorAt(term.pos, "unerwartetes {{" + term.text + "}} in {{block}}");
    cur_ = outer;
    vars_ = std::move(outerVars);
    rangeDepth_ = outerRange;
    defined_.push_back(t);
    leave();
    return n;
  }

  // Parses optional declarations and then the commands up to end, which it consumes. start is the
  // offset where the source text kept for messages begins: the `{{` of the action, or the opening
  // parenthesis.
  std::shared_ptr<const Pipe> pipeline(const std::string& context, Tok end, size_t start, bool isRange = false) {
    auto p = std::make_shared<Pipe>();
    p->pos = posOf(peekNonSpace());
    // Declarations or assignments.
    for (;;) {
      if (peekNonSpace().type != Tok::Variable) break;
      size_t save = i_;
      const Token& v = next();
      const Token& after = peekNonSpace();
      if (after.type == Tok::Declare || after.type == Tok::Assign) {
        if (!p->decl.empty() && (after.type == Tok::Assign) != p->isAssign) error(after, "gemischte Zuweisung");
        p->isAssign = after.type == Tok::Assign;
        next();
        p->decl.push_back(v.val);
        uint32_t slot = 0;
        if (!p->isAssign) slot = declare(v.val);
        else if (!placeOf(v.val, slot))
          error(v, "undefinierte Variable \"" + v.val + "\"");
        p->declSlot.push_back(slot);
        break;
      }
      if (after.type == Tok::Comma) {
        next();
        p->decl.push_back(v.val);
        p->declSlot.push_back(declare(v.val));
        // A comma is allowed only in a range and only once. In `range $i, $v := .L` the first
        // round declares $i and goes on, the second declares $v and leaves the loop. A comma after
        // $v finds two names and fails.
        if (!isRange || p->decl.size() >= 2) error(after, "zu viele Deklarationen in " + context);
        if (peekNonSpace().type != Tok::Variable) error(after, "range kann nur Variablen belegen");
        continue;
      }
      // The variable was an operand, as in `{{$x.A}}` or `{{$x | print}}`, so it is put back for
      // command to read.
      i_ = save;
      break;
    }
    for (;;) {
      const Token& t = nextNonSpace();
      if (t.type == end) {
        if (p->cmds.empty()) error(t, "fehlender Wert für " + context);
        // Stages after the first must begin with something that can be run. `1 | print` is
        // accepted, `print 1 | 2` fails at stage 2. Reading args[0] is fine because command
        // refuses to return an empty list.
        for (size_t k = 1; k < p->cmds.size(); ++k) {
          switch (p->cmds[k].args[0].type) {
            case ArgType::Bool: case ArgType::Dot: case ArgType::Nil: case ArgType::Number: case ArgType::String:
              errorAt(p->cmds[k].pos, "nicht ausführbarer Befehl in Stufe " + std::to_string(k + 1) + " der Pipeline");
            default: break;
          }
        }
        p->text = std::string(src_.substr(start, t.pos + t.val.size() - start));
        return p;
      }
      switch (t.type) {
        case Tok::Bool: case Tok::Char: case Tok::Dot: case Tok::Field: case Tok::Identifier: case Tok::Number:
        case Tok::Nil: case Tok::RawString: case Tok::String: case Tok::Variable: case Tok::LeftParen:
          --i_;
          p->cmds.push_back(command(start));
          break;
        default:
          unexpected(t, context);
      }
    }
  }

  Cmd command(size_t start) {
    Cmd c;
    c.pos = posOf(peekNonSpace());
    for (;;) {
      peekNonSpace();
      Arg a;
      if (operand(a, start)) c.args.push_back(std::move(a));
      const Token& t = next();
      if (t.type == Tok::Space) continue;
      // The closing token is put back for pipeline, which needs it to end its loop. A pipe sign is
      // used up here, as it merely separates two commands.
      if (t.type == Tok::RightDelim || t.type == Tok::RightParen) {
        --i_;
      } else if (t.type != Tok::Pipe) {
        unexpected(t, "Operand");
      }
      break;
    }
    if (c.args.empty()) errorAt(c.pos, "leerer Befehl");
    // Stays true when the arguments after the first are constants, the dot or variables without
    // fields: `eq $x 1` qualifies, `eq $x.A 1` does not. The first argument is not considered.
    c.plainArgs = true;
    for (size_t k = 1; k < c.args.size(); ++k) {
      switch (c.args[k].type) {
        case ArgType::Dot: case ArgType::Bool: case ArgType::Number: case ArgType::String: break;
        case ArgType::Variable:
          if (c.args[k].fields.empty()) break;
          c.plainArgs = false;
          break;
        default: c.plainArgs = false;
      }
    }
    return c;
  }

  bool operand(Arg& a, size_t start) {
    if (!term(a, start)) return false;
    // Uses peek rather than peekNonSpace on purpose: a field belongs to the operand only when it
    // follows without a blank.
    if (peek().type == Tok::Field) {
      std::vector<std::string> chain;
      while (peek().type == Tok::Field) chain.push_back(next().val.substr(1));
      switch (a.type) {
        case ArgType::Field:
        case ArgType::Variable:
          a.fields.insert(a.fields.end(), chain.begin(), chain.end());
          break;
        case ArgType::Bool: case ArgType::String: case ArgType::Number: case ArgType::Nil: case ArgType::Dot:
          errorAt(a.pos, "unerwarteter Punkt nach " + a.text);
        default: {
          // Fields after a call or a parenthesis cannot be merged into the operand, so it becomes
          // the base of a Chain. Its position and text are copied first because the operand is
          // moved away. `(f).A.B` gets the text `(...).A.B`.
          Arg c;
          c.type = ArgType::Chain;
          c.pos = a.pos;
          c.text = a.text;
          for (auto& f : chain) c.text += "." + f;
          c.fields = std::move(chain);
          c.base = std::make_shared<const Arg>(std::move(a));
          a = std::move(c);
        }
      }
      if (a.type != ArgType::Chain) {
        a.text.clear();
        a.text = a.type == ArgType::Variable ? a.name : "";
        for (auto& f : a.fields) a.text += "." + f;
      }
    }
    return true;
  }

  bool term(Arg& a, size_t start) {
    const Token& t = nextNonSpace();
    a.pos = posOf(t);
    a.text = t.val;
    switch (t.type) {
      case Tok::Identifier: {
        a.type = ArgType::Identifier;
        a.name = t.val;
        auto f = impl_.funcs ? impl_.funcs->find(t.val) : FuncMap::const_iterator();
        // Registered functions are looked up before the builtins and so can replace them. func
        // points into the map, whose entry must therefore live as long as the tree.
        if (impl_.funcs && f != impl_.funcs->end()) {
          a.func = &f->second;
        } else {
          a.builtin = builtinByName(t.val);
          // builtinByName knows `_eval_args_` as well, but template text may not call it by that
          // name.
          if (a.builtin == Builtin::None || a.builtin == Builtin::EvalArgs) error(t, "Funktion \"" + t.val + "\" ist nicht definiert");
        }
        return true;
      }
      case Tok::Dot: a.type = ArgType::Dot; return true;
      case Tok::Nil: a.type = ArgType::Nil; return true;
      case Tok::Variable: {
        if (!placeOf(t.val, a.slot)) error(t, "undefinierte Variable \"" + t.val + "\"");
        a.type = ArgType::Variable;
        a.name = t.val;
        return true;
      }
      case Tok::Field:
        a.type = ArgType::Field;
        a.fields.push_back(t.val.substr(1));
        return true;
      case Tok::Bool:
        a.type = ArgType::Bool;
        a.constant = Value(t.val == "true");
        return true;
      case Tok::Number:
        a.type = ArgType::Number;
        if (!parseNumber(t.val, a.constant)) error(t, "ungültige Zahl: " + t.val);
        return true;
      case Tok::Char: {
        a.type = ArgType::Number;
        std::string s;
        if (!unquote(t.val, s) || s.empty()) error(t, "ungültige Zeichenkonstante " + t.val);
        size_t len = 0;
        uint32_t r = decodeRune(s, 0, len);
        // The literal must be one character: the first decoded one has to cover all bytes. `'A'`
        // becomes the number 65, `'ab'` is refused because 1 of 2 bytes was used.
        if (len != s.size()) error(t, "ungültige Zeichenkonstante " + t.val);
        a.constant = Value(static_cast<int64_t>(r));
        return true;
      }
      case Tok::String:
      case Tok::RawString:
        a.type = ArgType::String;
        a.constant = Value(stringValue(t));
        return true;
      case Tok::LeftParen: {
        enter(t);
        a.type = ArgType::Pipe;
        a.pipe = pipeline("Klammerausdruck", Tok::RightParen, t.pos);
        a.text = "(...)";
        leave();
        return true;
      }
      default:
        // No operand starts here, for instance at a pipe sign after a blank. The token goes back
        // and command decides what it means.
        --i_;
        return false;
    }
  }

  SetImpl& impl_;
  std::string_view src_;
  std::string fileName_;
  // One string shared by all trees of the file. The pool in pool.cpp compares it by address, so
  // trees with separate copies of the name would not match.
  std::shared_ptr<const std::string> file_;
  // Must be declared after fileName_, which it refers to and which has to be constructed first.
  Lexer lexer_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  Tree* cur_ = nullptr;
  std::vector<std::string> vars_;
  int rangeDepth_ = 0;
  int depth_ = 0;
  std::vector<std::shared_ptr<Tree>> defined_;
};

}  // namespace

Builtin builtinByName(std::string_view n) {
  static const std::map<std::string, Builtin, std::less<>> m = {
      {"and", Builtin::And},     {"or", Builtin::Or},       {"not", Builtin::Not},
      {"len", Builtin::Len},     {"index", Builtin::Index}, {"slice", Builtin::Slice},
      {"printf", Builtin::Printf}, {"print", Builtin::Print}, {"urlquery", Builtin::Urlquery},
      {"html", Builtin::Html},   {"eq", Builtin::Eq},       {"ne", Builtin::Ne},
      {"lt", Builtin::Lt},       {"le", Builtin::Le},       {"gt", Builtin::Gt},
      {"ge", Builtin::Ge},       {"_eval_args_", Builtin::EvalArgs}};
  auto it = m.find(n);
  return it == m.end() ? Builtin::None : it->second;
}

// Blank text counts as empty, and so does a list without nodes, which is what a file of comments
// and definitions can leave. Any action makes the tree non-empty, even if it would print nothing.
bool isEmptyTree(const std::vector<Node>& list) {
  for (const Node& n : list) {
    if (n.type != NodeType::Text) return false;
    if (n.text.find_first_not_of(" \t\r\n\v\f") != std::string::npos) return false;
  }
  return true;
}

// Does not return; callers marked noreturn depend on that. A position without a line is left out
// of the message, as with duplicate definitions.
void fail(const std::string& templateName, const std::string& file, Pos pos, const std::string& msg) {
  std::string where = file;
  if (pos.line > 0) where += ":" + std::to_string(pos.line) + ":" + std::to_string(pos.col);
  throw Error("Template \"" + templateName + "\" (" + where + "): " + msg, templateName, file, pos.line, pos.col);
}

// text is needed only during the call, because tokens and nodes keep copies of what they use.
// Throws Error on the first mistake found.
void parseFile(SetImpl& impl, std::string_view fileName, std::string_view text) {
  Parser p(impl, fileName, text);
  p.run();
}

}  // namespace kh::tmpl::detail

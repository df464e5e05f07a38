/*
 * Turns text with light markup into HTML, strips the same markup down to plain text, and puts
 * links into messages. textFormatiert goes through the text line by line, takes the first block
 * pattern that fits and has Renderer open or close the surrounding element, while textInline
 * renders the words inside. textInline sets code spans and links aside in an Ablage, escapes the
 * rest, applies the emphasis patterns and puts the fragments back last. Rendering and stripping
 * share one set of patterns; mitVerweisen works without them.
 */
#include "web/markup.h"

#include <re2/re2.h>

#include <vector>

#include "fmtde/text.h"
#include "httpd/helpers.h"

namespace kh::web {

namespace {

// The patterns work on bytes (Latin-1 mode): every character they name is
// ASCII, so a UTF-8 text matches as it would character by character, and
// stray bytes of broken UTF-8 cannot make a line fall out of its pattern.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

struct Muster {
  RE2 heading{R"(^\s*#{1,3}\s+(.*)$)", byteOptions()};
  // Such a line fits bullet as well, so this one has to be tried first; otherwise "- [x] a" would
  // become a bullet reading "[x] a".
  RE2 check{R"(^\s*[-*]\s+\[([ xX])\]\s*(.*)$)", byteOptions()};
  RE2 bullet{R"(^\s*[-*]\s+(.*)$)", byteOptions()};
  RE2 numbered{R"(^\s*(\d{1,3})[.)]\s+(.*)$)", byteOptions()};
  RE2 quote{R"(^\s*>\s?(.*)$)", byteOptions()};

  RE2 code{R"(`([^`]+)`)", byteOptions()};
  // Other schemes, such as javascript:, do not match, so such a link stays visible as text.
  RE2 link{R"(\[([^\]]+)\]\(((?:https?://|mailto:)[^\s)]+)\))", byteOptions()};
  // The last character may not be closing punctuation, so the full stop that ends a sentence stays
  // outside the link.
  RE2 bare{R"((?i)\bhttps?://[^\s<>"]*[^\s<>".,;:!?)\]])", byteOptions()};
  RE2 bold{R"(\*\*([^*]+)\*\*)", byteOptions()};
  RE2 underline{R"(__([^_]+)__)", byteOptions()};
  RE2 strike{R"(~~([^~]+)~~)", byteOptions()};
  // RE2 has no lookbehind, so the character before the star is captured and callers must put it
  // back. No space may follow the star, which leaves "3 * 4 * 5" alone.
  RE2 italic{R"((^|[^*])\*([^*\s][^*]*)\*)", byteOptions()};
  RE2 placeholder{std::string("\\x00([0-9]+)\\x00"), byteOptions()};
};

const Muster& muster() {
  static const Muster m;
  return m;
}

using Groups = std::vector<re2::StringPiece>;

std::string_view sv(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

// Every non-overlapping match from left to right replaced by f(groups).
template <class F>
std::string replaceAll(std::string_view text, const RE2& re, F&& f) {
  const int n = re.NumberOfCapturingGroups() + 1;
  Groups g(static_cast<size_t>(n));
  re2::StringPiece in(text.data(), text.size());
  std::string out;
  size_t pos = 0;
  // The whole text is passed with a start position, so ^ does not match anew after each
  // replacement. The groups point into text, which gives the offsets below.
  while (pos <= text.size() && re.Match(in, pos, text.size(), RE2::UNANCHORED, g.data(), n)) {
    size_t start = static_cast<size_t>(g[0].data() - text.data());
    size_t end = start + g[0].size();
    out.append(text.substr(pos, start - pos));
    out += f(g);
    if (end == start) {  // none of the patterns matches empty; stay safe anyway
      if (start < text.size()) out += text[start];
      pos = start + 1;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// The whole line is covered only because the block patterns carry ^ and $ themselves. The groups
// are views into the buffer behind line.
bool fullMatch(std::string_view line, const RE2& re, Groups& g) {
  const int n = re.NumberOfCapturingGroups() + 1;
  g.assign(static_cast<size_t>(n), re2::StringPiece());
  return re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, g.data(), n);
}

// Both arguments are inserted as they are, so they must already be escaped.
std::string linkElement(std::string_view href, std::string_view textHTML) {
  std::string s = "<a href=\"";
  s += href;
  s += "\" target=\"_blank\" rel=\"noopener noreferrer\">";
  s += textHTML;
  s += "</a>";
  return s;
}

// NUL marks the placeholders, so one left in the input could pass for a stored fragment.
std::string withoutNUL(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\0') out += c;
  }
  return out;
}

// Fragments set aside while a line is rendered; they stand in the text as
// NUL, index, NUL.
struct Ablage {
  std::vector<std::string> frags;
  std::string put(std::string frag) {
    frags.push_back(std::move(frag));
    return std::string(1, '\0') + std::to_string(frags.size() - 1) + std::string(1, '\0');
  }
  // A placeholder inside an address is no part of it.
  std::string strip(std::string_view s) const {
    return replaceAll(s, muster().placeholder, [](const Groups&) { return std::string(); });
  }
  // Placeholders replaced by their fragments; a fragment may itself hold
  // placeholders of earlier ones (a code span in a link text).
  std::string expand(std::string_view s, int depth = 0) const {
    return replaceAll(s, muster().placeholder, [&](const Groups& g) -> std::string {
      size_t idx = 0;
      std::string_view d = sv(g[1]);
      // Nine digits cannot overflow the sum below. Fragments refer only to earlier ones, so the
      // depth limit is a second stop against endless recursion.
      if (d.size() > 9) return std::string();
      for (char c : d) idx = idx * 10 + static_cast<size_t>(c - '0');
      if (idx >= frags.size() || depth > 4) return std::string();
      return expand(frags[idx], depth + 1);
    });
  }
};

bool isBlank(std::string_view s) { return fmtde::trimSpace(s).empty(); }

std::string wrap(const char* open, std::string_view inner, const char* close) {
  std::string s = open;
  s += inner;
  s += close;
  return s;
}

}  // namespace

std::string textInline(std::string_view line) {
  const Muster& m = muster();
  Ablage ab;
  std::string s = withoutNUL(line);
  // Code spans go first, so stars and addresses inside them stay literal.
  s = replaceAll(s, m.code, [&](const Groups& g) { return ab.put(wrap("<code>", httpd::htmlEscape(sv(g[1])), "</code>")); });
  // Links go before bare addresses, which would otherwise match the address in the parentheses.
  // The label gets no emphasis, since it leaves the text here.
  s = replaceAll(s, m.link, [&](const Groups& g) {
    return ab.put(linkElement(httpd::htmlEscape(ab.strip(sv(g[2]))), httpd::htmlEscape(sv(g[1]))));
  });
  s = replaceAll(s, m.bare, [&](const Groups& g) {
    std::string addr = httpd::htmlEscape(ab.strip(sv(g[0])));
    return ab.put(linkElement(addr, addr));
  });
  // The escape has to stand here: the finished HTML of the fragments is already out of the text,
  // and the emphasis tags are not yet in it. It must leave NUL and digits alone.
  s = httpd::htmlEscape(s);
  s = replaceAll(s, m.bold, [](const Groups& g) { return wrap("<strong>", sv(g[1]), "</strong>"); });
  s = replaceAll(s, m.underline, [](const Groups& g) { return wrap("<u>", sv(g[1]), "</u>"); });
  s = replaceAll(s, m.strike, [](const Groups& g) { return wrap("<del>", sv(g[1]), "</del>"); });
  s = replaceAll(s, m.italic, [](const Groups& g) {
    std::string r(sv(g[1]));
    r += wrap("<em>", sv(g[2]), "</em>");
    return r;
  });
  return ab.expand(s);
}

namespace {

enum class Block { None, P, UL, Check, OL, Quote };

class Renderer {
 public:
  std::string out;
  Block open = Block::None;

  void close() {
    switch (open) {
      case Block::P: out += "</p>"; break;
      case Block::UL:
      case Block::Check: out += "</ul>"; break;
      case Block::OL: out += "</ol>"; break;
      case Block::Quote: out += "</blockquote>"; break;
      case Block::None: break;
    }
    open = Block::None;
  }
  // Consecutive lines of one kind share an element. True means a new one was started; false tells
  // the caller that the line continues the open one.
  bool openKind(Block k) {
    if (open == k) return false;
    close();
    switch (k) {
      case Block::P: out += "<p class=\"mb-2\">"; break;
      case Block::UL: out += "<ul class=\"mb-2\">"; break;
      case Block::Check: out += "<ul class=\"list-unstyled mb-2 tf-check\">"; break;
      case Block::OL: out += "<ol class=\"mb-2\">"; break;
      case Block::Quote: out += "<blockquote class=\"border-start border-3 ps-2 text-muted mb-2\">"; break;
      case Block::None: break;
    }
    open = k;
    return true;
  }
};

// Yields at least one line: "" gives one empty line, "a\n" gives "a" and an empty one. The views
// point into s.
std::vector<std::string_view> splitLF(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// With loneCR, a CR without LF also ends a line: "a\rb\r\nc" then has three lines, otherwise two.
std::string crlfToLF(std::string_view s, bool loneCR) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;  // the LF follows
      out += loneCR ? '\n' : '\r';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string mitVerweisen(std::string_view text) {
  struct Ziel {
    std::string_view name, adresse;
  };
  static const Ziel ziele[] = {{"Buchhaltung › Geschäftsjahre", "/finance/fiscal-years"}};
  // Escaped as the templates escape element text, so that a message reads
  // the same with or without links.
  auto escape = [](std::string_view t) {
    std::string e;
    for (char c : t) {
      if (c == '+') e += "&#43;";
      else if (c == '\0') e += "\xEF\xBF\xBD";
      else httpd::appendHtmlEscape(e, std::string_view(&c, 1));
    }
    return e;
  };
  std::string out = escape(text);
  for (const auto& z : ziele) {
    // The name is escaped too, because it is searched for in escaped text.
    const std::string name = escape(z.name);
    const std::string link = "<a href=\"" + std::string(z.adresse) + "\" class=\"alert-link\">" + name + "</a>";
    // The search goes on behind the inserted link, which contains the name itself; starting at pos
    // again would never end.
    for (size_t pos = out.find(name); pos != std::string::npos; pos = out.find(name, pos + link.size()))
      out.replace(pos, name.size(), link);
  }
  return out;
}

std::string textFormatiert(std::string_view text) {
  const Muster& m = muster();
  std::string norm = crlfToLF(text, true);
  Renderer r;
  Groups g;
  for (std::string_view line : splitLF(norm)) {
    // A blank line ends the block, so numbered items on either side of it land in two lists.
    if (isBlank(line)) {
      r.close();
    } else if (fullMatch(line, m.heading, g)) {
      r.close();
      r.out += "<h6 class=\"fw-semibold mt-2 mb-1\">" + textInline(sv(g[1])) + "</h6>";
    } else if (fullMatch(line, m.check, g)) {
      r.openKind(Block::Check);
      if (sv(g[1]) == " ") {
        r.out += "<li><i class=\"bi bi-square me-1\"></i>" + textInline(sv(g[2])) + "</li>";
      } else {
        r.out += "<li class=\"text-muted\"><i class=\"bi bi-check-square me-1\"></i><del>" + textInline(sv(g[2])) +
                 "</del></li>";
      }
    } else if (fullMatch(line, m.bullet, g)) {
      r.openKind(Block::UL);
      r.out += "<li>" + textInline(sv(g[1])) + "</li>";
    } else if (fullMatch(line, m.numbered, g)) {
      // Only the first item's number counts: "3. a" followed by "7. b" shows as 3 and 4. The tag
      // just written is cut off by length, so plain must equal the one in openKind.
      if (r.openKind(Block::OL) && sv(g[1]) != "1") {
        static const std::string plain = "<ol class=\"mb-2\">";
        r.out.resize(r.out.size() - plain.size());
        r.out += "<ol class=\"mb-2\" start=\"" + std::string(sv(g[1])) + "\">";
      }
      r.out += "<li>" + textInline(sv(g[2])) + "</li>";
    } else if (fullMatch(line, m.quote, g)) {
      if (!r.openKind(Block::Quote)) r.out += "<br>";
      r.out += textInline(sv(g[1]));
    } else {
      if (!r.openKind(Block::P)) r.out += "<br>";
      r.out += textInline(line);
    }
  }
  r.close();
  return r.out;
}

// Drops marks and link addresses but keeps the words: "- **a**" becomes "a". Numbered lines reach
// the last branch and keep their number; blank lines inside the text remain, as only the ends are
// trimmed.
std::string textOhneAuszeichnung(std::string_view text) {
  const Muster& m = muster();
  std::string norm = crlfToLF(text, false);
  std::string out;
  Groups g;
  bool first = true;
  for (std::string_view raw : splitLF(norm)) {
    std::string line;
    if (fullMatch(raw, m.check, g)) {
      line = sv(g[2]);
    } else if (fullMatch(raw, m.bullet, g)) {
      line = sv(g[1]);
    } else if (fullMatch(raw, m.heading, g)) {
      line = sv(g[1]);
    } else if (fullMatch(raw, m.quote, g)) {
      line = sv(g[1]);
    } else {
      line = raw;
    }
    auto group1 = [](const Groups& gr) { return std::string(sv(gr[1])); };
    line = replaceAll(line, m.link, group1);
    line = replaceAll(line, m.bold, group1);
    line = replaceAll(line, m.underline, group1);
    line = replaceAll(line, m.strike, group1);
    line = replaceAll(line, m.code, group1);
    line = replaceAll(line, m.italic, [](const Groups& gr) { return std::string(sv(gr[1])) + std::string(sv(gr[2])); });
    if (!first) out += '\n';
    first = false;
    out += line;
  }
  return fmtde::trimSpace(out);
}

}  // namespace kh::web

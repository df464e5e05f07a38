/*
 * Turns the bytes of an XML file into an element tree in one forward pass, and writes such a tree
 * back out as plain text or as XML. lesenBaum converts the bytes to UTF-8 when the XML declaration
 * names another character set, then a baumLeser walks them with cur_ as the open element that
 * receives text and children. Syntax errors travel as syntaxFehler up to baumLeser::lesen, which
 * decides whether they matter. The finished tree is read through the methods of element;
 * fliesstext and xmlAus recurse over Inhalt, whose depth the reader has capped.
 */
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "anschrift/zeichen.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "gaeb/baum.h"

namespace kh::gaeb {

namespace {

// The characters that Windows-1252 gives to bytes 0x80 to 0x9F, where this
// reading takes them over; 0 keeps the byte as the control code point of the
// same value (also for 0x83, 0x88 and 0x98, which stay C1 controls here).
constexpr char32_t kC1Zeichen[32] = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0,      0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0,      0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

bool baumLeer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The '<' is in the set so that an unfinished tag is noticed: in "<a<b>" the name ends after "a"
// and startTag then reports the second '<'.
bool nameEnde(char c) { return baumLeer(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

// A syntax error of the file at a byte offset; the tree reader decides
// whether it ends reading quietly (after the root) or fails.
struct syntaxFehler {
  size_t pos;
  std::string text;
};

// One xmlns declaration in force; the prefix is empty for the default namespace. The strings are
// copies because the attributes they come from die with the startTag call.
struct nsBindung {
  std::string prefix, uri;
};

}  // namespace

class baumLeser {
 public:
  explicit baumLeser(std::string_view in) : in_(in) {}

  baum lesen() {
    try {
      lauf();
    } catch (const syntaxFehler& f) {
      // Once the root is closed, a syntax error only ends the reading and the tree stands. Invalid
      // is not caught here, so a second root or too deep nesting fails in either case.
      if (!rootFertig_) {
        throw Invalid("XML nicht lesbar: XML-Syntaxfehler in Zeile " + std::to_string(zeile(f.pos)) + ": " + f.text);
      }
    }
    // Input without any element, such as an empty file or a lone comment, gets through lauf
    // without an error and is caught here.
    if (!baum_.wurzel_) throw Invalid(kKeineGaebDatei);
    return std::move(baum_);
  }

 private:
  size_t zeile(size_t pos) const {
    return 1 + static_cast<size_t>(std::count(in_.begin(), in_.begin() + std::min(pos, in_.size()), '\n'));
  }

  void lauf() {
    size_t n = in_.size();
    while (i_ < n) {
      if (in_[i_] != '<') {
        size_t end = in_.find('<', i_);
        if (end == std::string_view::npos) end = n;
        // Text outside the root is dropped, and with it a byte order mark before the first tag.
        if (cur_) {
          std::string_view roh = in_.substr(i_, end - i_);
          if (roh.find('&') == std::string_view::npos) textAnhaengen(roh);
          else textAnhaengen(entitaeten(roh));
        }
        i_ = end;
        continue;
      }
      std::string_view rest = in_.substr(i_);
      // The order of these tests matters: comments and CDATA also begin with "<!" and would
      // otherwise be skipped as declarations.
      if (rest.starts_with("<!--")) {
        // The search starts behind the opening four characters, so that "<!-->" does not close
        // itself with its own dashes.
        size_t end = in_.find("-->", i_ + 4);
        if (end == std::string_view::npos) throw syntaxFehler{i_, "Kommentar nicht abgeschlossen"};
        i_ = end + 3;
      } else if (rest.starts_with("<![CDATA[")) {
        size_t end = in_.find("]]>", i_ + 9);
        if (end == std::string_view::npos) throw syntaxFehler{i_, "CDATA-Abschnitt nicht abgeschlossen"};
        // CDATA goes in without entitaeten, so "&amp;" inside it stays five characters.
        if (cur_) textAnhaengen(in_.substr(i_ + 9, end - i_ - 9));
        i_ = end + 3;
      } else if (rest.starts_with("<!")) {
        deklarationUeberspringen();
      } else if (rest.starts_with("<?")) {
        size_t end = in_.find("?>", i_ + 2);
        if (end == std::string_view::npos) throw syntaxFehler{i_, "Verarbeitungsanweisung nicht abgeschlossen"};
        i_ = end + 2;
      } else if (rest.starts_with("</")) {
        endTag();
      } else {
        startTag();
      }
    }
    if (cur_) throw syntaxFehler{n, "unerwartetes Dateiende"};
  }

  // A document type declaration (with its internal subset) or another "<!"
  // construct is skipped unread: its entities are never declared.
  void deklarationUeberspringen() {
    size_t start = i_, n = in_.size();
    int klammer = 0;
    char quote = 0;
    // A '>' ends the declaration only outside quotes and brackets. In <!DOCTYPE r [<!ENTITY a
    // "x">]> the '[' raises klammer to 1, the '>' of the entity is passed over, ']' brings it back
    // to 0 and the next '>' ends the skip.
    for (size_t j = i_ + 2; j < n; j++) {
      char c = in_[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        klammer++;
      } else if (c == ']') {
        klammer--;
      } else if (c == '>' && klammer <= 0) {
        i_ = j + 1;
        return;
      }
    }
    throw syntaxFehler{start, "Deklaration nicht abgeschlossen"};
  }

  // The name in the tag is never compared with the open element. An end tag too many is an error
  // before the root and, through rootFertig_, a quiet end of reading after it.
  void endTag() {
    size_t start = i_;
    size_t end = in_.find('>', i_ + 2);
    if (end == std::string_view::npos) throw syntaxFehler{start, "End-Tag nicht abgeschlossen"};
    i_ = end + 1;
    if (!cur_) {
      if (rootFertig_) throw syntaxFehler{start, "End-Tag nach dem Wurzelelement"};
      throw syntaxFehler{start, "End-Tag ohne offenes Element"};
    }
    schliessen();
  }

  // Undoes what startTag set up: parent, depth and the namespace declarations of the element.
  // Needs an open element, since nsMarken_ holds one mark for each; closing the root leaves cur_
  // null and sets rootFertig_.
  void schliessen() {
    cur_ = cur_->Elternteil;
    tiefe_--;
    ns_.resize(nsMarken_.back());
    nsMarken_.pop_back();
    if (!cur_) rootFertig_ = true;
  }

  // The namespace of a prefix, kept once in the tree.
  std::string_view nsVon(std::string_view prefix) {
    std::string_view uri = prefix;  // an unbound prefix stands as written
    // Searched from the newest binding back, so that an inner declaration hides an outer one of
    // the same prefix.
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it)
      if (it->prefix == prefix) {
        uri = it->uri;
        break;
      }
    // No default namespace, or one taken back with xmlns="", gives an empty NS.
    if (uri.empty()) return {};
    for (const std::string& n : baum_.namensraeume_)
      if (n == uri) return n;
    // The copy outlives the binding, which schliessen drops. A deque keeps its strings in place as
    // it grows, so views handed out earlier stay valid; a vector would move short strings along
    // with their characters.
    return baum_.namensraeume_.emplace_back(uri);
  }

  // Reads the whole tag into local variables first and changes the reader only from the assignment
  // to i_ on. The namespace declarations have to be known before any name is resolved, as they may
  // stand behind other attributes of the same tag.
  void startTag() {
    size_t start = i_, n = in_.size();
    size_t j = i_ + 1;
    while (j < n && !nameEnde(in_[j])) j++;
    std::string_view qname = in_.substr(i_ + 1, j - i_ - 1);
    if (qname.empty()) throw syntaxFehler{start, "Elementname erwartet"};
    std::vector<std::pair<std::string, std::string>> attrs;
    bool leer = false;
    for (;;) {
      while (j < n && baumLeer(in_[j])) j++;
      if (j >= n) throw syntaxFehler{start, "Start-Tag nicht abgeschlossen"};
      char c = in_[j];
      if (c == '>') {
        j++;
        break;
      }
      if (c == '/') {
        if (j + 1 < n && in_[j + 1] == '>') {
          leer = true;
          j += 2;
          break;
        }
        throw syntaxFehler{j, "„>“ nach „/“ erwartet"};
      }
      if (c == '<') throw syntaxFehler{j, "Start-Tag nicht abgeschlossen"};
      size_t a = j;
      while (j < n && !nameEnde(in_[j])) j++;
      std::string name(in_.substr(a, j - a));
      if (name.empty()) throw syntaxFehler{j, "Attributname erwartet"};
      while (j < n && baumLeer(in_[j])) j++;
      std::string wert = name;  // an attribute without value, as lenient readers take it
      if (j < n && in_[j] == '=') {
        j++;
        while (j < n && baumLeer(in_[j])) j++;
        if (j >= n) throw syntaxFehler{start, "Start-Tag nicht abgeschlossen"};
        if (in_[j] == '"' || in_[j] == '\'') {
          char q = in_[j];
          // Only the same quote ends the value, so it may hold '>', '<', line breaks and the other
          // kind of quote.
          size_t e = in_.find(q, j + 1);
          if (e == std::string_view::npos) throw syntaxFehler{j, "Attributwert nicht abgeschlossen"};
          wert = entitaeten(in_.substr(j + 1, e - j - 1));
          j = e + 1;
        } else {
          size_t e = j;
          while (e < n && !baumLeer(in_[e]) && in_[e] != '>') e++;
          wert = entitaeten(in_.substr(j, e - j));
          j = e;
        }
      }
      attrs.emplace_back(std::move(name), std::move(wert));
    }
    i_ = j;
    // Checked only after the tag has been read in full: "<a>x</a><b" is a syntax error after the
    // root and ignored, while "<a>x</a><b/>" is a second root and fails.
    if (rootFertig_) throw Invalid("mehrere Wurzelelemente");
    // The root has depth 1, so 200 nested elements pass and the 201st fails. The recursive
    // functions over the tree rely on this limit for their stack use.
    if (++tiefe_ > kMaxTiefe) throw Invalid("XML zu tief verschachtelt");

    // The mark is taken before the element's own declarations are added, so that schliessen
    // removes exactly those.
    nsMarken_.push_back(ns_.size());
    for (const auto& [name, wert] : attrs) {
      if (name == "xmlns") ns_.push_back({"", wert});
      else if (name.starts_with("xmlns:")) ns_.push_back({name.substr(6), wert});
    }
    // The deque never moves its elements as it grows, which keeps cur_, Elternteil and the
    // pointers in Kinder and Inhalt valid.
    element* e = &baum_.elemente_.emplace_back(baum_.speicher_.get());
    size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
      e->Name = ablegen(qname);
      e->NS = nsVon("");
    } else {
      e->Name = ablegen(qname.substr(colon + 1));
      e->NS = nsVon(qname.substr(0, colon));
    }
    for (auto& [name, wert] : attrs) {
      size_t c = name.find(':');
      std::string prefix = c == std::string::npos ? "" : name.substr(0, c);
      std::string local = c == std::string::npos ? name : name.substr(c + 1);
      // Declarations served only to fill ns_ and are not kept as attributes.
      if (prefix == "xmlns" || local == "xmlns") continue;
      auto gleich = std::find_if(e->Attr.begin(), e->Attr.end(), [&](const auto& a) { return a.first == local; });
      // Prefixes are gone by now, so ID="1" x:ID="2" ends as one attribute ID with the value 2, in
      // the place of the first.
      if (gleich != e->Attr.end()) gleich->second = ablegen(wert);
      else e->Attr.emplace_back(ablegen(local), ablegen(wert));
    }
    if (cur_) {
      e->Elternteil = cur_;
      // A child goes into both lists: Inhalt keeps its place among the texts, Kinder serves the
      // search by name. They must stay in step.
      cur_->Inhalt.push_back(teil{"", e});
      cur_->Kinder.push_back(e);
    } else {
      baum_.wurzel_ = e;
    }
    cur_ = e;
    // An element closed with "/>" is opened like any other and closed at once, so that a root of
    // this form sets rootFertig_ too.
    if (leer) schliessen();
  }

  // Needs an open element, which the callers check. Neighbouring pieces are not joined; a comment
  // or CDATA section between them leaves separate entries.
  void textAnhaengen(std::string_view text) {
    if (text.empty()) return;
    cur_->Inhalt.push_back(teil{ablegen(text), nullptr});
  }

  // A copy of the text in the tree's store.
  std::string_view ablegen(std::string_view s) {
    if (s.empty()) return {};
    // The copy frees the tree from its source: entitaeten returns a temporary, and converted input
    // lives only inside lesenBaum. Characters need no alignment, so texts lie close together.
    char* p = static_cast<char*>(baum_.speicher_->allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // The five XML entities, character references and the HTML 4 names are
  // resolved; anything else stays exactly as written.
  static std::string entitaeten(std::string_view s) {
    // Works in one pass and never looks at its own output again: "&amp;lt;" becomes "&lt;" and not
    // "<".
    std::string out;
    out.reserve(s.size());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
      if (s[i] != '&') {
        size_t e = s.find('&', i);
        if (e == std::string_view::npos) e = n;
        out.append(s.substr(i, e - i));
        i = e;
        continue;
      }
      size_t semi = s.find(';', i + 1);
      // Without a semicolon within 40 characters the '&' is plain text. Only the '&' itself is
      // passed, so a reference that begins shortly after it is still found.
      if (semi == std::string_view::npos || semi - i > 40) {
        out.push_back('&');
        i++;
        continue;
      }
      std::string_view name = s.substr(i + 1, semi - i - 1);
      if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view ziffern = name.substr(hex ? 2 : 1);
        // At most eight digits are taken, so the number fits unsigned long even where that has 32
        // bits.
        bool ok = !ziffern.empty() && ziffern.size() <= 8;
        for (char c : ziffern)
          ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
        unsigned long cp = ok ? std::strtoul(std::string(ziffern).c_str(), nullptr, hex ? 16 : 10) : 0;
        // Zero, surrogates and values above 0x10FFFF are no characters to write as UTF-8; such
        // references stay as written.
        if (ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
          appendUTF8(out, static_cast<char32_t>(cp));
          i = semi + 1;
          continue;
        }
      } else if (std::string_view z = htmlEntity(name); !z.empty()) {
        out.append(z);
        i = semi + 1;
        continue;
      }
      out.push_back('&');
      i++;
    }
    return out;
  }

  // A view only: the bytes must live until lesen has returned.
  std::string_view in_;
  size_t i_ = 0;
  baum baum_;
  // The innermost open element, null before the root starts and after it ends.
  element* cur_ = nullptr;
  bool rootFertig_ = false;
  int tiefe_ = 0;
  std::vector<nsBindung> ns_;
  // For each open element the size ns_ had before its start tag.
  std::vector<size_t> nsMarken_;
};

namespace {

// The encoding named in the XML declaration at the start, if any.
std::string deklarierteKodierung(std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
  // The character after "<?xml" is checked so that another instruction, such as <?xml-stylesheet
  // ?>, is not taken for the declaration. Every case that returns the empty string is read as
  // UTF-8.
  if (!in.starts_with("<?xml") || in.size() < 6 || !(baumLeer(in[5]) || in[5] == '?')) return "";
  size_t end = in.find("?>");
  if (end == std::string_view::npos) return "";
  std::string_view decl = in.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return "";
  p += 8;
  while (p < decl.size() && baumLeer(decl[p])) p++;
  if (p >= decl.size() || decl[p] != '=') return "";
  p++;
  while (p < decl.size() && baumLeer(decl[p])) p++;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return "";
  size_t e = decl.find(decl[p], p + 1);
  if (e == std::string_view::npos) return "";
  return std::string(decl.substr(p + 1, e - p - 1));
}

void inhaltSchreiben(const element& e, std::string& buf);

// How rich text writes an element of that local name (exact case).
enum class textArt { absatz, umbruch, zelle, weglassen, komplement, inline_ };
textArt textArtVon(std::string_view n) {
  // The length picks the few names worth comparing, so a new name must go under the case of its
  // own length. Unknown names are inline_: their tags vanish and their content stays.
  switch (n.size()) {
    case 1: return n == "p" ? textArt::absatz : textArt::inline_;
    case 2:
      if (n == "br") return textArt::umbruch;
      if (n == "li" || n == "tr" || n == "h1" || n == "h2" || n == "h3") return textArt::absatz;
      if (n == "td" || n == "th") return textArt::zelle;
      return textArt::inline_;
    case 3: return n == "div" ? textArt::absatz : textArt::inline_;
    case 5: return n == "Image" || n == "image" ? textArt::weglassen : textArt::inline_;
    case 10: return n == "attachment" ? textArt::weglassen : textArt::inline_;
    case 14: return n == "TextComplement" ? textArt::komplement : textArt::inline_;
    default: return textArt::inline_;
  }
}

// A part that is missing and one that is blank count the same, as fliesstext gives empty text for
// both. With the caption "Ton:" and no body the result is "Ton: ……".
void komplementSchreiben(const element& k, std::string& buf) {
  std::string caption = trim(fliesstext(k.kind("ComplCaption")));
  if (!caption.empty()) buf += caption + " ";
  std::string body = trim(fliesstext(k.kind("ComplBody")));
  buf += body.empty() ? "\u2026\u2026" : body;
  std::string tail = trim(fliesstext(k.kind("ComplTail")));
  if (!tail.empty()) buf += " " + tail;
}

void inhaltSchreiben(const element& e, std::string& buf) {
  for (const teil& t : e.Inhalt) {
    if (!t.Kind) {
      const size_t a = buf.size();
      buf += t.Text;
      // A line break in the source text is mere white space, whereas '\n' in buf means the end of
      // a line to fliesstext. Only the part just added is changed, so breaks written earlier
      // survive.
      std::replace(buf.begin() + static_cast<std::ptrdiff_t>(a), buf.end(), '\n', ' ');
      continue;
    }
    const element& k = *t.Kind;
    switch (textArtVon(k.Name)) {
      case textArt::absatz:
        inhaltSchreiben(k, buf);
        buf.push_back('\n');
        break;
      case textArt::umbruch: buf.push_back('\n'); break;
      case textArt::zelle:
        inhaltSchreiben(k, buf);
        // Keeps neighbouring cells apart; the blank after the last one goes when the line is
        // smoothed.
        buf.push_back(' ');
        break;
      case textArt::weglassen: break;
      case textArt::komplement: komplementSchreiben(k, buf); break;
      case textArt::inline_: inhaltSchreiben(k, buf); break;
    }
  }
}

// Appends s with runs of white space as one blank and none at either end;
// plain ASCII is copied in runs.
void glaettenAn(std::string& out, std::string_view s) {
  // The blank is measured against this start, not against an empty out, because fliesstext appends
  // line after line to the same string.
  const size_t anfang = out.size();
  // A gap is only remembered and written when more text follows: " A  B " gives "A", then a blank
  // and "B", and the last gap is never written.
  bool luecke = false;
  auto istAsciiLeer = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
  for (size_t i = 0, n = s.size(); i < n;) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 && istAsciiLeer(b)) {
      luecke = true;
      i++;
      continue;
    }
    size_t j = i;
    if (b < 0x80) {
      while (j < n && static_cast<unsigned char>(s[j]) < 0x80 && !istAsciiLeer(static_cast<unsigned char>(s[j]))) j++;
    } else {
      // nextRune moves k behind the character, which is then either skipped as white space or
      // copied whole.
      size_t k = i;
      if (anschrift::istLeer(nextRune(s, k))) {
        luecke = true;
        i = k;
        continue;
      }
      j = k;
    }
    if (luecke && out.size() > anfang) out.push_back(' ');
    luecke = false;
    out.append(s.substr(i, j - i));
    i = j;
  }
}

}  // namespace

std::string glaetten(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  glaettenAn(out, s);
  return out;
}

// Uses the same white space as glaettenAn, so it is true exactly when glaetten would give the
// empty string, also for empty input.
bool leer(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!(b == ' ' || (b >= '\t' && b <= '\r'))) return false;
      i++;
    } else if (!anschrift::istLeer(nextRune(s, i))) {
      return false;
    }
  }
  return true;
}

std::string element::text() const {
  std::string out;
  for (const teil& t : Inhalt)
    if (!t.Kind) out.append(t.Text);
  return out;
}

const element* element::kind(std::string_view name) const {
  for (const element* k : Kinder)
    if (k->Name == name) return k;
  return nullptr;
}

// Takes the first child of the name at each step and does not go back: if the first "a" has no
// "x", the path a, x is empty even when a second "a" has one. An empty result does not tell a
// missing element from an empty one.
std::string element::wert(std::initializer_list<std::string_view> pfad) const {
  const element* e = this;
  for (std::string_view n : pfad) {
    e = e->kind(n);
    if (!e) return "";
  }
  return anschrift::trimLeer(e->text());
}

std::string element::attr(std::string_view name) const {
  for (const auto& [n, v] : Attr)
    if (n == name) return std::string(v);
  return "";
}

// Adds to out without clearing it, and goes on into elements that matched, so nested ones of the
// same name are listed as well.
void element::alle(std::string_view name, std::vector<const element*>& out) const {
  for (const element* k : Kinder) {
    if (k->Name == name) out.push_back(k);
    k->alle(name, out);
  }
}

void element::textSchreiben(std::string& buf) const { inhaltSchreiben(*this, buf); }

std::string fliesstext(const element* e) {
  if (!e) return "";
  std::string buf;
  e->textSchreiben(buf);
  // One pass over the lines: each smoothed straight into the result; empty
  // lines before the first text go, and of several in a row one stays.
  std::string out;
  out.reserve(buf.size());
  bool begonnen = false, leerDavor = false;
  std::string_view rest = buf;
  for (;;) {
    const size_t nl = rest.find('\n');
    const std::string_view zeile = rest.substr(0, nl);
    const size_t vor = out.size();
    // The break is written before it is known whether the line holds text; resize(vor) takes it
    // back for an empty line that is not to stay. From "eins\n\n\n\nzwei\n" the first empty line
    // keeps its break, the next two lose theirs and "zwei" brings its own, which gives
    // "eins\n\nzwei".
    if (begonnen) out.push_back('\n');
    const size_t start = out.size();
    glaettenAn(out, zeile);
    if (out.size() == start) {
      if (!begonnen || leerDavor) out.resize(vor);
      else leerDavor = true;
    } else {
      begonnen = true;
      leerDavor = false;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // An empty line at the end was kept in case text followed; its single break goes here.
  if (leerDavor) out.pop_back();
  return out;
}

std::string zeichensatzLeser(std::string_view zeichensatz, std::string_view eingabe) {
  std::string name = toLower(trim(zeichensatz));
  // UTF-8 is passed on byte for byte without a check of its validity.
  if (name.empty() || name == "utf8" || name == "utf-8") return std::string(eingabe);
  // All names accepted here share the one table, so byte 0x80 becomes the euro sign under
  // ISO-8859-1 too.
  if (name != "windows-1252" && name != "cp1252" && name != "latin1" && name != "iso-8859-1" &&
      name != "iso-8859-15") {
    throw Invalid("Zeichensatz " + quote(zeichensatz) + " wird nicht unterstützt");
  }
  std::string out;
  out.reserve(eingabe.size() + eingabe.size() / 8);
  // The loop variable must be unsigned: a negative char would pass for ASCII and never reach the
  // table.
  for (unsigned char b : eingabe) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b <= 0x9F && kC1Zeichen[b - 0x80] != 0) {
      appendUTF8(out, kC1Zeichen[b - 0x80]);
    } else {
      // The remaining bytes have the value of their code point: 0xE4 is U+00E4, the letter ä.
      appendUTF8(out, b);
    }
  }
  return out;
}

baum lesenBaum(std::string_view daten) {
  std::string kodierung = deklarierteKodierung(daten);
  std::string name = toLower(trim(kodierung));
  if (!name.empty() && name != "utf-8" && name != "utf8") {
    std::string konvertiert;
    try {
      // The converted text still carries the old declaration, which does no harm because baumLeser
      // skips it unread.
      konvertiert = zeichensatzLeser(kodierung, daten);
    } catch (const Error& e) {
      // Puts the reader's usual prefix before the message and hands on the first exception as the
      // cause.
      throw Invalid(std::string("XML nicht lesbar: ") + e.what(), std::current_exception());
    }
    return baumLeser(konvertiert).lesen();
  }
  return baumLeser(daten).lesen();
}

namespace {

// A quote needs escaping only in attributes, which elementSchreiben puts between double quotes. An
// unresolved "&unbekannt;" in a text is written as "&amp;unbekannt;" and so reads back as the same
// text.
void xmlEsc(std::string& out, std::string_view s, bool attribut) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribut) out += "&quot;";
        else out.push_back(c);
        break;
      default: out.push_back(c);
    }
  }
}

// Declared ahead because it and elementSchreiben call each other, one level of the tree at a time.
void innenSchreiben(const element& e, std::string& out);

void elementSchreiben(const element& e, std::string& out) {
  out.push_back('<');
  out.append(e.Name);
  for (const auto& [n, v] : e.Attr) {
    out.push_back(' ');
    out.append(n);
    out.append("=\"");
    xmlEsc(out, v, true);
    out.push_back('"');
  }
  // <a></a> and <a/> give the same tree and are both written in the short form.
  if (e.Inhalt.empty()) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  innenSchreiben(e, out);
  out.append("</");
  out.append(e.Name);
  out.push_back('>');
}

void innenSchreiben(const element& e, std::string& out) {
  for (const teil& t : e.Inhalt) {
    if (t.Kind) elementSchreiben(*t.Kind, out);
    else xmlEsc(out, t.Text, false);
  }
}

}  // namespace

std::string xmlAus(const element& e) {
  std::string out;
  elementSchreiben(e, out);
  return out;
}

std::string innenXMLAus(const element& e) {
  std::string out;
  innenSchreiben(e, out);
  return out;
}

}  // namespace kh::gaeb

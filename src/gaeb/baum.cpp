#include <algorithm>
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

bool nameEnde(char c) { return baumLeer(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

// A syntax error of the file at a byte offset; the tree reader decides
// whether it ends reading quietly (after the root) or fails.
struct syntaxFehler {
  size_t pos;
  std::string text;
};

struct nsBindung {
  std::string prefix, uri;
};

class baumLeser {
 public:
  explicit baumLeser(std::string_view in) : in_(in) {}

  std::unique_ptr<element> lesen() {
    try {
      lauf();
    } catch (const syntaxFehler& f) {
      if (!rootFertig_) {
        throw Invalid("XML nicht lesbar: XML-Syntaxfehler in Zeile " + std::to_string(zeile(f.pos)) + ": " + f.text);
      }
    }
    if (!root_) throw Invalid(kKeineGaebDatei);
    return std::move(root_);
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
        if (cur_) textAnhaengen(entitaeten(in_.substr(i_, end - i_)));
        i_ = end;
        continue;
      }
      std::string_view rest = in_.substr(i_);
      if (rest.starts_with("<!--")) {
        size_t end = in_.find("-->", i_ + 4);
        if (end == std::string_view::npos) throw syntaxFehler{i_, "Kommentar nicht abgeschlossen"};
        i_ = end + 3;
      } else if (rest.starts_with("<![CDATA[")) {
        size_t end = in_.find("]]>", i_ + 9);
        if (end == std::string_view::npos) throw syntaxFehler{i_, "CDATA-Abschnitt nicht abgeschlossen"};
        if (cur_) textAnhaengen(std::string(in_.substr(i_ + 9, end - i_ - 9)));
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

  void schliessen() {
    cur_ = cur_->Elternteil;
    tiefe_--;
    ns_.resize(nsMarken_.back());
    nsMarken_.pop_back();
    if (!cur_) rootFertig_ = true;
  }

  std::string nsVon(std::string_view prefix) const {
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it)
      if (it->prefix == prefix) return it->uri;
    return std::string(prefix);  // an unbound prefix stands as written
  }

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
    if (rootFertig_) throw Invalid("mehrere Wurzelelemente");
    if (++tiefe_ > kMaxTiefe) throw Invalid("XML zu tief verschachtelt");

    nsMarken_.push_back(ns_.size());
    for (const auto& [name, wert] : attrs) {
      if (name == "xmlns") ns_.push_back({"", wert});
      else if (name.starts_with("xmlns:")) ns_.push_back({name.substr(6), wert});
    }
    auto e = std::make_unique<element>();
    size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
      e->Name = std::string(qname);
      e->NS = nsVon("");
    } else {
      e->Name = std::string(qname.substr(colon + 1));
      e->NS = nsVon(qname.substr(0, colon));
    }
    for (auto& [name, wert] : attrs) {
      size_t c = name.find(':');
      std::string prefix = c == std::string::npos ? "" : name.substr(0, c);
      std::string local = c == std::string::npos ? name : name.substr(c + 1);
      if (prefix == "xmlns" || local == "xmlns") continue;
      e->Attr.insert_or_assign(std::move(local), std::move(wert));
    }
    element* neu = e.get();
    if (cur_) {
      e->Elternteil = cur_;
      cur_->Inhalt.push_back(teil{"", neu});
      cur_->Kinder.push_back(std::move(e));
    } else {
      root_ = std::move(e);
    }
    cur_ = neu;
    if (leer) schliessen();
  }

  void textAnhaengen(std::string text) {
    if (text.empty()) return;
    cur_->Text += text;
    cur_->Inhalt.push_back(teil{std::move(text), nullptr});
  }

  // The five XML entities, character references and the HTML 4 names are
  // resolved; anything else stays exactly as written.
  static std::string entitaeten(std::string_view s) {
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
      if (semi == std::string_view::npos || semi - i > 40) {
        out.push_back('&');
        i++;
        continue;
      }
      std::string_view name = s.substr(i + 1, semi - i - 1);
      if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::string_view ziffern = name.substr(hex ? 2 : 1);
        bool ok = !ziffern.empty() && ziffern.size() <= 8;
        for (char c : ziffern)
          ok = ok && (hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c)));
        unsigned long cp = ok ? std::strtoul(std::string(ziffern).c_str(), nullptr, hex ? 16 : 10) : 0;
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

  std::string_view in_;
  size_t i_ = 0;
  std::unique_ptr<element> root_;
  element* cur_ = nullptr;
  bool rootFertig_ = false;
  int tiefe_ = 0;
  std::vector<nsBindung> ns_;
  std::vector<size_t> nsMarken_;
};

// The encoding named in the XML declaration at the start, if any.
std::string deklarierteKodierung(std::string_view in) {
  if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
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
      for (char c : t.Text) buf.push_back(c == '\n' ? ' ' : c);
      continue;
    }
    const element& k = *t.Kind;
    const std::string& n = k.Name;
    if (n == "p" || n == "div" || n == "li" || n == "tr" || n == "h1" || n == "h2" || n == "h3") {
      inhaltSchreiben(k, buf);
      buf.push_back('\n');
    } else if (n == "br") {
      buf.push_back('\n');
    } else if (n == "td" || n == "th") {
      inhaltSchreiben(k, buf);
      buf.push_back(' ');
    } else if (n == "Image" || n == "image" || n == "attachment") {
      continue;
    } else if (n == "TextComplement") {
      komplementSchreiben(k, buf);
    } else {
      inhaltSchreiben(k, buf);
    }
  }
}

}  // namespace

std::string glaetten(std::string_view s) {
  std::string out;
  bool luecke = false;
  for (size_t i = 0; i < s.size();) {
    size_t a = i;
    char32_t c = nextRune(s, i);
    if (anschrift::istLeer(c)) {
      luecke = true;
      continue;
    }
    if (luecke && !out.empty()) out.push_back(' ');
    luecke = false;
    out.append(s.substr(a, i - a));
  }
  return out;
}

const element* element::kind(std::string_view name) const {
  for (const auto& k : Kinder)
    if (k->Name == name) return k.get();
  return nullptr;
}

std::string element::wert(std::initializer_list<std::string_view> pfad) const {
  const element* e = this;
  for (std::string_view n : pfad) {
    e = e->kind(n);
    if (!e) return "";
  }
  return anschrift::trimLeer(e->Text);
}

std::string element::attr(std::string_view name) const {
  auto it = Attr.find(name);
  return it == Attr.end() ? "" : it->second;
}

void element::alle(std::string_view name, std::vector<const element*>& out) const {
  for (const auto& k : Kinder) {
    if (k->Name == name) out.push_back(k.get());
    k->alle(name, out);
  }
}

void element::textSchreiben(std::string& buf) const { inhaltSchreiben(*this, buf); }

std::string fliesstext(const element* e) {
  if (!e) return "";
  std::string buf;
  e->textSchreiben(buf);
  std::vector<std::string> zeilen;
  for (const std::string& roh : split(buf, '\n')) {
    std::string z = glaetten(roh);
    // Empty lines before the first text go, and of several in a row one stays.
    if (z.empty() && (zeilen.empty() || zeilen.back().empty())) continue;
    zeilen.push_back(std::move(z));
  }
  std::string out = join(zeilen, "\n");
  return anschrift::trimLeer(out);
}

std::string zeichensatzLeser(std::string_view zeichensatz, std::string_view eingabe) {
  std::string name = toLower(trim(zeichensatz));
  if (name.empty() || name == "utf8" || name == "utf-8") return std::string(eingabe);
  if (name != "windows-1252" && name != "cp1252" && name != "latin1" && name != "iso-8859-1" &&
      name != "iso-8859-15") {
    throw Invalid("Zeichensatz " + quote(zeichensatz) + " wird nicht unterstützt");
  }
  std::string out;
  out.reserve(eingabe.size() + eingabe.size() / 8);
  for (unsigned char b : eingabe) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b <= 0x9F && kC1Zeichen[b - 0x80] != 0) {
      appendUTF8(out, kC1Zeichen[b - 0x80]);
    } else {
      appendUTF8(out, b);
    }
  }
  return out;
}

std::unique_ptr<element> lesenBaum(std::string_view daten) {
  std::string kodierung = deklarierteKodierung(daten);
  std::string name = toLower(trim(kodierung));
  if (!name.empty() && name != "utf-8" && name != "utf8") {
    std::string konvertiert;
    try {
      konvertiert = zeichensatzLeser(kodierung, daten);
    } catch (const Error& e) {
      throw Invalid(std::string("XML nicht lesbar: ") + e.what(), std::current_exception());
    }
    return baumLeser(konvertiert).lesen();
  }
  return baumLeser(daten).lesen();
}

}  // namespace kh::gaeb

#include "testutil/catch_bloecke.h"

#include <cctype>

namespace kh {
namespace {

bool wortZeichen(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Walks the text and hands every code byte to the caller; literals are
// skipped, comments collected while `sammeln` is on.
class Leser {
 public:
  explicit Leser(std::string_view s) : s_(s) {}

  size_t pos() const { return i_; }
  int zeile() const { return zeile_; }
  bool ende() const { return i_ >= s_.size(); }

  // Moves past white space, comments and literals; returns the next code
  // byte (0 at the end) without consuming it. Literals count as code: they
  // are replaced by a single '"'.
  char naechstesCode(std::string* kommentare) {
    for (;;) {
      if (ende()) return 0;
      char c = s_[i_];
      if (c == '\n') {
        ++zeile_;
        ++i_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        size_t e = s_.find('\n', i_);
        if (e == std::string_view::npos) e = s_.size();
        merke(kommentare, s_.substr(i_ + 2, e - i_ - 2));
        i_ = e;
        continue;
      }
      if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        size_t e = s_.find("*/", i_ + 2);
        if (e == std::string_view::npos) e = s_.size();
        std::string_view inhalt = s_.substr(i_ + 2, e - i_ - 2);
        for (char x : inhalt)
          if (x == '\n') ++zeile_;
        merke(kommentare, inhalt);
        i_ = e == s_.size() ? e : e + 2;
        continue;
      }
      return c;
    }
  }

  // Consumes one code token's first byte; a literal is consumed whole.
  void weiter() {
    char c = s_[i_];
    if (c == 'R' && i_ + 1 < s_.size() && s_[i_ + 1] == '"' && (i_ == 0 || !wortZeichen(s_[i_ - 1]))) {
      size_t klammer = s_.find('(', i_ + 2);
      if (klammer != std::string_view::npos) {
        std::string ende = ")" + std::string(s_.substr(i_ + 2, klammer - i_ - 2)) + "\"";
        size_t e = s_.find(ende, klammer);
        e = e == std::string_view::npos ? s_.size() : e + ende.size();
        zaehle(i_, e);
        i_ = e;
        return;
      }
    }
    if (c == '"' || (c == '\'' && !(i_ > 0 && std::isxdigit(static_cast<unsigned char>(s_[i_ - 1]))))) {
      size_t j = i_ + 1;
      while (j < s_.size() && s_[j] != c && s_[j] != '\n') j += s_[j] == '\\' ? 2 : 1;
      i_ = j < s_.size() ? j + 1 : j;
      return;
    }
    ++i_;
  }

  std::string_view wortAb() const {
    size_t j = i_;
    while (j < s_.size() && wortZeichen(s_[j])) ++j;
    return s_.substr(i_, j - i_);
  }
  void ueberspringe(size_t n) { i_ += n; }
  bool wortAnfang() const { return i_ == 0 || !wortZeichen(s_[i_ - 1]); }

 private:
  static void merke(std::string* ziel, std::string_view text) {
    if (!ziel) return;
    std::string t;
    bool leer = true;
    for (char c : text) {
      bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '*';
      if (ws) {
        leer = true;
        continue;
      }
      if (leer && !t.empty()) t.push_back(' ');
      leer = false;
      t.push_back(c);
    }
    if (t.empty()) return;
    if (!ziel->empty()) ziel->push_back(' ');
    ziel->append(t);
  }
  void zaehle(size_t von, size_t bis) {
    for (size_t k = von; k < bis && k < s_.size(); ++k)
      if (s_[k] == '\n') ++zeile_;
  }

  std::string_view s_;
  size_t i_ = 0;
  int zeile_ = 1;
};

bool istUpper(char c) { return c >= 'A' && c <= 'Z'; }

// A word of the body that passes the failure on or reports it.
bool meldendesWort(std::string_view w, std::string_view name) {
  if (!name.empty() && w == name) return true;
  if (w == "throw" || w == "log" || w == "rethrow_exception" || w == "current_exception") return true;
  // The page layer's answers that tell the user: an error page, a refusal, a flash.
  if (w == "nichtGefunden" || w == "csrfUngueltig" || w == "fehlerAntwort" || w == "httpError" || w == "flash")
    return true;
  if (w.find("weiter") != std::string_view::npos || w.find("Weiter") != std::string_view::npos) return true;
  if (w.size() > 7 && w.substr(w.size() - 7) == "Wrapped") return true;
  if (w.size() > 5 && w.substr(0, 5) == "throw" && istUpper(w[5])) return true;
  if (w.size() > 3 && w.substr(0, 3) == "log" && istUpper(w[3])) return true;
  return false;
}

// Moves past the next "catch (…) {": the line of the word, and the name the
// exception is caught by (the word after the last & or *; empty for none).
// False at the end of the text.
bool naechsterCatch(Leser& l, int& zeile, std::string& name) {
  for (;;) {
    char c = l.naechstesCode(nullptr);
    if (!c) return false;
    if (!(wortZeichen(c) && l.wortAnfang())) {
      l.weiter();
      continue;
    }
    std::string_view wort = l.wortAb();
    l.ueberspringe(wort.size());
    if (wort != "catch") continue;
    zeile = l.zeile();
    if (l.naechstesCode(nullptr) != '(') continue;
    name.clear();
    bool nachRef = false;
    int tiefe = 0;
    for (;;) {
      char x = l.naechstesCode(nullptr);
      if (!x) return false;
      if (x == '&' || x == '*') {
        nachRef = true;
        name.clear();
      } else if (wortZeichen(x) && l.wortAnfang()) {
        std::string_view w = l.wortAb();
        if (nachRef) name = std::string(w);
        l.ueberspringe(w.size());
        continue;
      }
      l.weiter();
      if (x == '(') ++tiefe;
      if (x == ')' && --tiefe == 0) break;
    }
    if (l.naechstesCode(nullptr) != '{') continue;
    l.weiter();
    return true;
  }
}

}  // namespace

std::vector<int> stummeCatchBloecke(std::string_view quelltext) {
  std::vector<int> out;
  Leser l(quelltext);
  int zeile = 0;
  std::string name;
  while (naechsterCatch(l, zeile, name)) {
    std::string kommentar;
    bool code = false, meldet = false;
    int klammern = 1;
    for (;;) {
      char x = l.naechstesCode(&kommentar);
      if (!x) return out;
      if (x == '}' && --klammern == 0) {
        l.weiter();
        break;
      }
      if (x == '{') ++klammern;
      if (x != '}') code = true;
      if (x == 'R' && l.wortAb() == "R") {  // a raw string, consumed whole
        meldet = true;
        l.weiter();
        continue;
      }
      if (x == '"' || x == '\'') meldet = true;
      if (wortZeichen(x) && l.wortAnfang()) {
        std::string_view w = l.wortAb();
        if (meldendesWort(w, name)) meldet = true;
        l.ueberspringe(w.size());
        continue;
      }
      l.weiter();
    }
    if (code && !meldet && kommentar.empty()) out.push_back(zeile);
  }
  return out;
}

std::vector<StillerCatch> stilleCatchBloecke(std::string_view quelltext) {
  std::vector<StillerCatch> out;
  Leser l(quelltext);
  int zeile = 0;
  std::string name;
  while (naechsterCatch(l, zeile, name)) {
    std::string kommentar;
    if (l.naechstesCode(&kommentar) == '}') out.push_back({zeile, kommentar});
  }
  return out;
}

}  // namespace kh

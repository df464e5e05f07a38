#include "testutil/adressmeldungen.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <set>

namespace kh {
namespace {

bool wortZeichen(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of the literal that starts at i (the index after its closing
// quote); raw strings included.
size_t literalEnde(std::string_view s, size_t i) {
  if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"') {
    const size_t auf = s.find('(', i + 2);
    if (auf == std::string_view::npos) return s.size();
    const std::string zu = ")" + std::string(s.substr(i + 2, auf - i - 2)) + "\"";
    const size_t e = s.find(zu, auf);
    return e == std::string_view::npos ? s.size() : e + zu.size();
  }
  const char q = s[i];
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
      continue;
    }
    if (s[j] == q || s[j] == '\n') return j + 1;
  }
  return s.size();
}

bool literalAnfang(std::string_view s, size_t i) {
  if (s[i] == '"') return true;
  // 'x' is a character; 1'000 is a digit separator.
  if (s[i] == '\'') return i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]));
  return s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !wortZeichen(s[i - 1]));
}

// The text with its comments blanked (line breaks kept), literals untouched.
std::string ohneKommentare(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < s.size();) {
    if (literalAnfang(s, i)) {
      i = literalEnde(s, i);
    } else if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') out[i++] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t e = std::min(s.size(), s.find("*/", i + 2) == std::string_view::npos ? s.size() : s.find("*/", i + 2) + 2);
      for (; i < e; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

// The index of the bracket that closes the one at `auf`, or npos.
size_t schliessend(std::string_view s, size_t auf) {
  int tiefe = 0;
  for (size_t i = auf; i < s.size();) {
    if (literalAnfang(s, i)) {
      i = literalEnde(s, i);
      continue;
    }
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++tiefe;
    if (c == ')' || c == ']' || c == '}') {
      if (--tiefe == 0) return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

// The first index at or after i of one of the characters at bracket depth
// 0 (the end of an expression), or the end of the text.
size_t ausdrucksEnde(std::string_view s, size_t i, std::string_view enden) {
  int tiefe = 0;
  while (i < s.size()) {
    if (literalAnfang(s, i)) {
      i = literalEnde(s, i);
      continue;
    }
    const char c = s[i];
    if (tiefe == 0 && enden.find(c) != std::string_view::npos) return i;
    if (c == '(' || c == '[' || c == '{') ++tiefe;
    if (c == ')' || c == ']' || c == '}') {
      if (tiefe == 0) return i;
      --tiefe;
    }
    ++i;
  }
  return s.size();
}

size_t ueberspringen(std::string_view s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

std::string gestaucht(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int zeileBei(std::string_view s, size_t pos) {
  int z = 1;
  for (size_t i = 0; i < pos && i < s.size(); ++i)
    if (s[i] == '\n') ++z;
  return z;
}

// A message field of the page data: "Error", "MailInfo", "ErrorMsg", …
bool meldungsFeld(const std::string& name) {
  static const std::regex muster("([A-Z][a-z]*)*(Error|Success|Warning|Info|Notice|Meldung|Hinweis|Fehler|Message)(Msg|Text)?");
  return std::regex_match(name, muster);
}

// A query field named like a message: "error", "mail_info", "sepa_error", …
bool meldungsSchluessel(const std::string& name) {
  static const std::regex muster(
      "([a-z]+_)*(error|success|warning|info|notice|meldung|hinweis|fehler|message|msg)");
  return std::regex_match(name, muster);
}

// Whether the expression reads the address: a field of the query (or of
// the form, which holds the query's fields too), or the raw query.
bool liestAdresse(std::string_view a) {
  static const std::regex muster(
      "ersterWert\\s*\\((?!\\s*[A-Za-z_.>-]*postForm\\b)|(^|[^A-Za-z_])formValue\\s*\\(|\\bquery\\s*\\(\\s*\\)|"
      "\\brawQuery\\b|\\bQuery\\s*\\(");
  return std::regex_search(a.begin(), a.end(), muster);
}

// The string literal's text when the expression is exactly one.
std::optional<std::string> nurLiteral(std::string_view a) {
  const size_t i = ueberspringen(a, 0);
  if (i >= a.size() || a[i] != '"') return std::nullopt;
  const size_t e = literalEnde(a, i);
  if (ueberspringen(a, e) != a.size()) return std::nullopt;
  return std::string(a.substr(i + 1, e - i - 2));
}

}  // namespace

std::vector<AdressMeldung> meldungenAusDerAdresse(std::string_view quelltext) {
  const std::string text = ohneKommentare(quelltext);
  const std::string_view s = text;
  std::vector<AdressMeldung> out;
  std::set<int> zeilen;
  auto fund = [&](size_t von, size_t bis) {
    const int z = zeileBei(s, von);
    if (zeilen.insert(z).second) out.push_back({z, gestaucht(s.substr(von, bis - von))});
  };
  for (size_t i = 0; i < s.size();) {
    if (!literalAnfang(s, i)) {
      // A read of a message-named field for its text.
      for (std::string_view wort : {"ersterWert", "formValue"}) {
        if (s.compare(i, wort.size(), wort) != 0 || (i > 0 && wortZeichen(s[i - 1]))) continue;
        const size_t auf = ueberspringen(s, i + wort.size());
        if (auf >= s.size() || s[auf] != '(') continue;
        const size_t zu = schliessend(s, auf);
        if (zu == std::string_view::npos) continue;
        const std::string_view args = s.substr(auf + 1, zu - auf - 1);
        std::string_view feld = args;
        if (wort == "ersterWert") {
          const size_t komma = ausdrucksEnde(args, 0, ",");
          if (komma >= args.size()) continue;
          if (args.substr(0, komma).find("postForm") != std::string_view::npos) continue;
          feld = args.substr(komma + 1);
        }
        const auto name = nurLiteral(feld);
        if (!name || !meldungsSchluessel(*name)) continue;
        const size_t nach = ueberspringen(s, zu + 1);
        if (s.compare(nach, 2, "==") == 0 || s.compare(nach, 2, "!=") == 0) continue;
        fund(i, zu + 1);
      }
      ++i;
      continue;
    }
    const size_t e = literalEnde(s, i);
    if (s[i] != '"') {
      i = e;
      continue;
    }
    const std::string name(s.substr(i + 1, e - i - 2));
    if (!meldungsFeld(name)) {
      i = e;
      continue;
    }
    size_t vor = i;
    while (vor > 0 && std::isspace(static_cast<unsigned char>(s[vor - 1]))) --vor;
    const char davor = vor > 0 ? s[vor - 1] : 0;
    const size_t nach = ueberspringen(s, e);
    size_t von = std::string_view::npos, bis = 0;
    if (davor == '[' && nach < s.size() && s[nach] == ']') {
      // data["Error"] = …;
      const size_t gleich = ueberspringen(s, nach + 1);
      if (gleich < s.size() && s[gleich] == '=' && s.compare(gleich, 2, "==") != 0) {
        von = gleich + 1;
        bis = ausdrucksEnde(s, von, ";");
      }
    } else if (davor == '{' && nach < s.size() && s[nach] == ',') {
      // {"Error", …} in the pairs of a map
      von = nach + 1;
      bis = ausdrucksEnde(s, von, "");
    }
    // A comparison yields a switch, not the address's text.
    const std::string_view ausdruck = von == std::string_view::npos ? std::string_view() : s.substr(von, bis - von);
    const bool vergleich = ausdruck.find('?') == std::string_view::npos &&
                           (ausdruck.find("==") != std::string_view::npos || ausdruck.find("!=") != std::string_view::npos);
    if (von != std::string_view::npos && !vergleich && liestAdresse(ausdruck)) fund(i, bis);
    i = e;
  }
  // A loop over message-named fields that reads each from the address:
  // for (const char* k : {"logo_error", …}) … ersterWert(r, k) …
  static const std::regex schleife(
      "for\\s*\\(\\s*(?:const\\s+)?(?:char\\s*\\*|auto\\s*&?|std::string(?:_view)?\\s*&?)\\s*(?:const\\s+)?(\\w+)\\s*:\\s*\\{");
  for (auto it = std::cregex_iterator(s.data(), s.data() + s.size(), schleife); it != std::cregex_iterator(); ++it) {
    const size_t auf = size_t(it->position(0) + it->length(0) - 1);
    const size_t zu = schliessend(s, auf);
    if (zu == std::string_view::npos) continue;
    bool meldungen = false;
    for (size_t j = auf + 1; j < zu;) {
      if (s[j] == '"') {
        const size_t e = literalEnde(s, j);
        meldungen = meldungen || meldungsSchluessel(std::string(s.substr(j + 1, e - j - 2)));
        j = e;
      } else {
        ++j;
      }
    }
    if (!meldungen) continue;
    const size_t kopfEnde = ausdrucksEnde(s, zu + 1, ")");
    const size_t rumpf = ueberspringen(s, kopfEnde + 1);
    const size_t ende = rumpf < s.size() && s[rumpf] == '{' ? schliessend(s, rumpf) : ausdrucksEnde(s, rumpf, ";");
    if (ende == std::string_view::npos) continue;
    const std::regex lesen("ersterWert\\s*\\((?!\\s*[A-Za-z_.>-]*postForm\\b)[^,()]*,\\s*" + (*it)[1].str() + "\\s*\\)");
    const std::string_view koerper = s.substr(rumpf, ende - rumpf);
    if (std::regex_search(koerper.begin(), koerper.end(), lesen)) fund(size_t(it->position(0)), ende);
  }
  std::sort(out.begin(), out.end(), [](const AdressMeldung& a, const AdressMeldung& b) { return a.zeile < b.zeile; });
  return out;
}

}  // namespace kh

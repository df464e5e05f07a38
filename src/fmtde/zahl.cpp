// The one reader of the numbers a user types or a file brings: a form field,
// an imported cell, an attribute of a transfer file. Its notation is German
// or plain (one decimal mark, dots that group thousands); an exponent, a
// hexadecimal number, "NaN", "Inf" and every other character are refused,
// so that "1e6" is no million in one door while another refuses it.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/error.h"
#include "fmtde/fmtde.h"
#include "fmtde/text.h"

namespace kh::fmtde {

namespace {

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// An integer part whose dots group its digits by three: "1.234.567".
bool gruppiert(std::string_view s) {
  size_t i = 0;
  if (i >= s.size() || s[i] < '1' || s[i] > '9') return false;
  size_t fuehrend = 0;
  while (i < s.size() && ziffer(s[i])) ++i, ++fuehrend;
  if (fuehrend > 3) return false;
  size_t gruppen = 0;
  while (i < s.size()) {
    if (s[i] != '.' || i + 4 > s.size() || !ziffer(s[i + 1]) || !ziffer(s[i + 2]) || !ziffer(s[i + 3])) return false;
    i += 4;
    ++gruppen;
  }
  return gruppen > 0;
}

bool nurZiffern(std::string_view s) {
  return std::all_of(s.begin(), s.end(), ziffer);
}

std::string ohnePunkte(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != '.') o.push_back(c);
  return o;
}

bool gleichOhneFall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

[[noreturn]] void keineZahl(std::string_view text) {
  throw Invalid("«" + std::string(text) + "» ist keine gültige Zahl.");
}

}  // namespace

std::string OhneZwischenraum(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAF) {
      i += 2;
      continue;
    }
    o.push_back(char(c));
  }
  return o;
}

std::optional<bool> JaNeinLesen(std::string_view text) {
  static constexpr std::string_view ja[] = {"1", "j", "x", "ja", "yes", "true", "wahr", "aktiv"};
  static constexpr std::string_view nein[] = {"0", "-", "n", "no", "nein", "false", "falsch", "inaktiv"};
  std::string t(trimSpace(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (std::find(std::begin(ja), std::end(ja), t) != std::end(ja)) return true;
  if (std::find(std::begin(nein), std::end(nein), t) != std::end(nein)) return false;
  return std::nullopt;
}

std::optional<GeleseneZahl> ZahlLesen(std::string_view text, Zahlquelle quelle) {
  const std::string roh = trimSpace(text);
  std::string t = OhneZwischenraum(roh);
  if (t.empty()) return std::nullopt;
  GeleseneZahl out;
  // One trailing unit, as the exports and older programs write them, and as
  // a user may type it after an amount.
  static constexpr std::pair<std::string_view, Zahleinheit> kEinheiten[] = {
      {"€", Zahleinheit::Euro}, {"EUR", Zahleinheit::Euro}, {"%", Zahleinheit::Prozent},
      {"kg", Zahleinheit::Kilogramm}, {"Tage", Zahleinheit::Tage}};
  for (const auto& [einheit, art] : kEinheiten) {
    if (t.size() > einheit.size() && gleichOhneFall(std::string_view(t).substr(t.size() - einheit.size()), einheit)) {
      out.einheit = art;
      t = t.substr(0, t.size() - einheit.size());
      break;
    }
  }
  std::string zahl;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    if (t[0] == '-') zahl = "-";
    i = 1;
  }
  const std::string_view rest = std::string_view(t).substr(i);
  if (rest.empty()) keineZahl(roh);
  for (char c : rest) {
    if (c == 'e' || c == 'E') throw Invalid("«" + roh + "» ist keine gültige Zahl (bitte ohne Exponent angeben).");
    if (!ziffer(c) && c != '.' && c != ',') keineZahl(roh);
  }
  const size_t komma = rest.find(',');
  std::string ganz, bruch;
  if (komma != std::string_view::npos) {
    if (rest.find(',', komma + 1) != std::string_view::npos) keineZahl(roh);
    const std::string_view vor = rest.substr(0, komma), nach = rest.substr(komma + 1);
    if (!nurZiffern(nach)) keineZahl(roh);
    if (vor.find('.') != std::string_view::npos) {
      if (!gruppiert(vor)) keineZahl(roh);
      ganz = ohnePunkte(vor);
    } else {
      ganz = std::string(vor);
    }
    bruch = std::string(nach);
  } else {
    const size_t punkte = std::count(rest.begin(), rest.end(), '.');
    if (punkte >= 2) {
      if (!gruppiert(rest)) keineZahl(roh);
      ganz = ohnePunkte(rest);
    } else if (punkte == 1) {
      if (gruppiert(rest) && quelle != Zahlquelle::Austausch) {
        // One dot before exactly three digits groups thousands in German
        // notation and is the decimal point elsewhere: the pages write
        // "1.234" themselves, a file from elsewhere may mean 1,234.
        if (quelle == Zahlquelle::Datei)
          throw Invalid("«" + roh + "» ist mehrdeutig – bitte als " + ohnePunkte(rest) + " oder " +
                        std::string(rest) + ",00 angeben.");
        ganz = ohnePunkte(rest);
      } else {
        const size_t p = rest.find('.');
        ganz = std::string(rest.substr(0, p));
        bruch = std::string(rest.substr(p + 1));
        if (!nurZiffern(ganz) || !nurZiffern(bruch)) keineZahl(roh);
      }
    } else {
      ganz = std::string(rest);
    }
  }
  if (ganz.empty() && bruch.empty()) keineZahl(roh);
  zahl += ganz.empty() ? "0" : ganz;
  if (!bruch.empty()) zahl += "." + bruch;
  double v = 0;
  const auto [p, ec] = std::from_chars(zahl.data(), zahl.data() + zahl.size(), v);
  if (ec != std::errc() || p != zahl.data() + zahl.size() || !std::isfinite(v)) keineZahl(roh);
  size_t n = bruch.size();
  while (n > 0 && bruch[n - 1] == '0') --n;
  out.nachkomma = int(n);
  out.wert = v == 0 ? 0.0 : v;  // no -0
  return out;
}

}  // namespace kh::fmtde

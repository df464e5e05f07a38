#include "schema/zelle.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/error.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "schema/spalten.h"

namespace kh::schema {

namespace {

bool ziffer(char c) { return c >= '0' && c <= '9'; }

// Blanks a spreadsheet or an older program writes around and inside a
// number: space, tab, no-break and narrow no-break space.
std::string ohneLeer(std::string_view s) {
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
  for (char c : s)
    if (!ziffer(c)) return false;
  return true;
}

std::string ohnePunkte(std::string_view s) {
  std::string o;
  for (char c : s)
    if (c != '.') o.push_back(c);
  return o;
}

[[noreturn]] void keineZahl(std::string_view zelle) {
  throw Invalid("«" + std::string(zelle) + "» ist keine gültige Zahl.");
}

}  // namespace

std::optional<double> ZellzahlLesen(std::string_view zelle, bool* prozent, int* nachkomma) {
  const std::string roh = trim(std::string(zelle));
  std::string t = ohneLeer(roh);
  if (t.empty()) return std::nullopt;
  if (prozent) *prozent = false;
  // One trailing unit, as the exports and older programs write them.
  for (std::string_view einheit : {"€", "EUR", "%", "kg", "Tage"}) {
    if (t.size() > einheit.size() && equalFold(std::string_view(t).substr(t.size() - einheit.size()), einheit)) {
      if (einheit == "%" && prozent) *prozent = true;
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
      // In German notation the dot groups thousands, elsewhere it is the
      // decimal point: one dot before exactly three digits is either.
      if (gruppiert(rest))
        throw Invalid("«" + roh + "» ist mehrdeutig – bitte als " + ohnePunkte(rest) + " oder " +
                      std::string(rest) + ",00 angeben.");
      const size_t p = rest.find('.');
      ganz = std::string(rest.substr(0, p));
      bruch = std::string(rest.substr(p + 1));
      if (!nurZiffern(ganz) || !nurZiffern(bruch)) keineZahl(roh);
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
  if (nachkomma) {
    size_t n = bruch.size();
    while (n > 0 && bruch[n - 1] == '0') --n;
    *nachkomma = int(n);
  }
  return v == 0 ? 0.0 : v;  // no -0
}

std::optional<double> ZahlDerZelle(std::string_view zelle, std::string_view spaltenname, const Zellregel& regel,
                                   std::string* hinweis) {
  const std::string vor = "Spalte „" + std::string(spaltenname) + "“: ";
  const std::string roh = trim(std::string(zelle));
  bool prozent = false;
  int nachkomma = 0;
  std::optional<double> v;
  try {
    v = ZellzahlLesen(zelle, &prozent, &nachkomma);
  } catch (const Invalid& e) {
    throw Invalid(vor + e.what(), std::current_exception());
  }
  if (!v) return std::nullopt;
  const Dezimal d = Dezimalspalte(regel.tabelle, regel.spalte);
  if (regel.art == Zahlart::Ganzzahl && nachkomma > 0) throw Invalid(vor + "«" + roh + "» ist keine ganze Zahl.");
  if (regel.art != Zahlart::Ganzzahl && d.Stellen > 0 && nachkomma > d.Nachkomma)
    throw Invalid(vor + "«" + roh + "» hat zu viele Nachkommastellen (höchstens " + std::to_string(d.Nachkomma) + ").");
  if (*v < 0 && !regel.negativ) throw Invalid(vor + "«" + roh + "» ist negativ.");
  if (regel.groesserNull && *v <= 0) throw Invalid(vor + "«" + roh + "» ist keine positive Zahl.");
  switch (regel.art) {
    case Zahlart::Betrag:
      if (auto m = BetragZuGross(regel.tabelle, regel.spalte, *v); !m.empty()) throw Invalid(vor + m + ".");
      break;
    case Zahlart::Menge:
      if (auto m = MengeZuGross(regel.tabelle, regel.spalte, *v); !m.empty()) throw Invalid(vor + m + ".");
      break;
    case Zahlart::Prozent:
      if (*v > 100) throw Invalid(vor + "«" + roh + "»: Der Prozentsatz muss zwischen 0 und 100 liegen.");
      break;
    case Zahlart::Ganzzahl:
      if (regel.hoechstens <= 0 && std::fabs(*v) > 9e15) throw Invalid(vor + "«" + roh + "» ist zu groß.");
      break;
  }
  if (regel.hoechstens > 0 && std::fabs(*v) > regel.hoechstens)
    throw Invalid(vor + "«" + roh + "» ist zu groß (höchstens " +
                  fmtde::germanThousands(regel.hoechstens, regel.art == Zahlart::Ganzzahl ? 0 : 2) + ").");
  if (prozent && regel.art != Zahlart::Prozent && hinweis)
    *hinweis = vor + "«" + roh + "» ist eine Prozentangabe – als " +
               fmtde::germanThousands(*v, regel.art == Zahlart::Betrag ? 2 : std::max(0, nachkomma)) +
               (regel.art == Zahlart::Betrag ? " €" : "") + " übernommen.";
  return v;
}

}  // namespace kh::schema

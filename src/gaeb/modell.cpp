/*
 * Does the arithmetic on a bill's tree of Knoten and converts the text forms of numbers, units,
 * phases and item numbers. Positionen flattens the tree, and Summe adds the stored GP of the
 * entries that Summenwirksam admits. Summe doesn't compute markups, so ZuschlaegeRechnen has to
 * run after position amounts change and before the sum is taken.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "anschrift/zeichen.h"
#include "common/strings.h"
#include "gaeb/gaeb.h"

namespace kh::gaeb {

namespace {

// Keys are in lower case because EinheitZuCode lowers its input before the lookup; a key with a
// capital would not match.
const std::unordered_map<std::string, std::string>& einheitenTabelle() {
  static const std::unordered_map<std::string, std::string> t = [] {
    std::unordered_map<std::string, std::string> m;
    auto add = [&m](const char* code, std::initializer_list<const char*> namen) {
      for (const char* n : namen) m.emplace(n, code);
    };
    add("C62", {"st", "stk", "stck", "stück", "stueck", "st.", "stk.", "pce"});
    add("MTR", {"m", "lfm", "lfdm", "lm", "lfd.m", "mtr"});
    add("MTK", {"m2", "m²", "qm", "m^2"});
    add("MTQ", {"m3", "m³", "cbm", "m^3"});
    add("HUR", {"h", "std", "std.", "stunde", "stunden"});
    add("MIN", {"min"});
    add("KGM", {"kg"});
    add("TNE", {"t", "to"});
    add("LTR", {"l", "ltr"});
    add("LS", {"psch", "psch.", "pauschal", "pausch", "pa", "ls"});
    add("DAY", {"d", "tag", "tage", "tg"});
    add("WEE", {"wo", "woche"});
    add("MON", {"mon", "monat", "mt"});
    add("KMT", {"km"});
    add("SET", {"satz"});
    add("PR", {"paar", "pr"});
    return m;
  }();
  return t;
}

// Not the mirror of the table above: H87 and XPP also become St, which turns back into C62. Each
// name here, lowered, is a key there, so it can be converted back.
const std::unordered_map<std::string, std::string>& codeTabelle() {
  static const std::unordered_map<std::string, std::string> t = {
      {"C62", "St"}, {"H87", "St"},  {"XPP", "St"},  {"MTR", "m"},   {"MTK", "m2"}, {"KMT", "km"},
      {"MTQ", "m3"}, {"HUR", "h"},   {"MIN", "min"}, {"KGM", "kg"},  {"TNE", "t"},  {"SET", "Satz"},
      {"LTR", "l"},  {"LS", "psch"}, {"DAY", "d"},   {"WEE", "Wo"},  {"MON", "Mon"}, {"PR", "Paar"}};
  return t;
}

// Collects depth first, an entry before its children. The pointers lead into the vectors of the
// tree and must not be used after one of those has been resized or destroyed.
void positionenSammeln(const std::vector<Knoten>& liste, std::vector<const Knoten*>& out) {
  for (const Knoten& k : liste) {
    if (k.Art == "position" || k.Art == "zuschlag") out.push_back(&k);
    positionenSammeln(k.Kinder, out);
  }
}

void positionenSammeln(std::vector<Knoten>& liste, std::vector<Knoten*>& out) {
  for (Knoten& k : liste) {
    if (k.Art == "position" || k.Art == "zuschlag") out.push_back(&k);
    positionenSammeln(k.Kinder, out);
  }
}

}  // namespace

bool Adresse::Leer() const { return trim(Name1 + Name2 + Strasse + PLZ + Ort).empty(); }

bool Knoten::Summenwirksam() const {
  return (Art == "position" || Art == "zuschlag") && Bedarf != "WithoutTotal" && !Alternative && !NichtAngeboten;
}

// "1" and "2" give true; "0", empty or unreadable text gives false.
bool Knoten::IstAlternative(std::string_view altNr) {
  auto [ok, n] = zahl(altNr);
  return ok && n >= 1;
}

void ZuschlaegeRechnen(std::vector<Knoten>& liste) {
  // Each list has its own base: positions of 100 and 200 ahead of a markup of 5.5 give 300 × 5.5 /
  // 100 = 16.5. Entries behind the markup or in child lists don't count, nor do other markups.
  double basis = 0;
  for (Knoten& k : liste) {
    if (k.Art == "zuschlag") {
      // Without a rate the amount stays as the file gave it.
      if (k.Zuschlag != 0) k.GP = k.NichtAngeboten ? 0 : runden(2, basis * k.Zuschlag / 100);
    } else if (k.Art == "position" && k.Summenwirksam()) {
      basis += k.GP;
    }
    ZuschlaegeRechnen(k.Kinder);
  }
}

std::vector<const Knoten*> Dokument::Positionen() const {
  // The qualification is needed because the member Knoten hides the type here.
  std::vector<const gaeb::Knoten*> out;
  positionenSammeln(Knoten, out);
  return out;
}

std::vector<Knoten*> Dokument::Positionen() {
  std::vector<gaeb::Knoten*> out;
  positionenSammeln(Knoten, out);
  return out;
}

double Dokument::Summe() const {
  double s = 0;
  for (const gaeb::Knoten* k : Positionen())
    if (k->Summenwirksam()) s += k->GP;
  return runden(2, s);
}

std::string PhaseName(std::string_view code) {
  std::string c = toUpper(code);
  if (!c.empty() && c[0] == 'X') c.erase(0, 1);
  static const std::unordered_map<std::string, std::string> namen = {
      {"31", "Mengenermittlung"},     {"80", "LV-Katalog"},     {"81", "Leistungsbeschreibung"},
      {"82", "Kostenansatz"},         {"83", "Angebotsaufforderung"}, {"84", "Angebotsabgabe"},
      {"85", "Nebenangebot"},         {"86", "Auftragserteilung"},    {"89", "Rechnung"}};
  auto it = namen.find(c);
  if (it != namen.end()) return it->second;
  // Uses the code as passed, so X99 gives "Phase X99".
  return "Phase " + std::string(code);
}

std::string EinheitZuCode(std::string_view einheit) {
  std::string e = anschrift::klein(anschrift::trimLeer(einheit));
  const auto& t = einheitenTabelle();
  auto it = t.find(e);
  // An unknown or empty unit counts as pieces.
  return it == t.end() ? "C62" : it->second;
}

std::string CodeZuEinheit(std::string_view code) {
  std::string c = toUpper(anschrift::trimLeer(code));
  if (c.empty()) return "St";
  const auto& t = codeTabelle();
  auto it = t.find(c);
  // An unknown code comes back as passed, neither trimmed nor in capitals.
  return it == t.end() ? std::string(code) : it->second;
}

double runden(int places, double x) {
  double p = std::pow(10.0, places);
  return std::round(x * p) / p;  // std::round rounds halves away from zero
}

std::pair<bool, double> zahl(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return {false, 0};
  std::string u;
  u.reserve(t.size());
  for (char c : t)
    if (c != ' ') u.push_back(c);
  // "1 234,50" has become "1234,50" and now reads as 1234.5. With both signs present the comma
  // stays and the check below rejects it, so "1.234,50" isn't misread as 1.234.
  bool komma = u.find(',') != std::string::npos, punkt = u.find('.') != std::string::npos;
  if (komma && !punkt)
    for (char& c : u)
      if (c == ',') c = '.';
  // Only a plain decimal number: sign, digits, one point, an exponent. strtod
  // alone would also take hexadecimal forms and the words inf and nan.
  size_t i = 0, n = u.size();
  if (i < n && (u[i] == '+' || u[i] == '-')) i++;
  // Counted on both sides of the point, so ".5" and "5." pass while a lone point fails.
  size_t ziffern = 0;
  while (i < n && u[i] >= '0' && u[i] <= '9') i++, ziffern++;
  if (i < n && u[i] == '.') {
    i++;
    while (i < n && u[i] >= '0' && u[i] <= '9') i++, ziffern++;
  }
  if (ziffern == 0) return {false, 0};
  if (i < n && (u[i] == 'e' || u[i] == 'E')) {
    i++;
    if (i < n && (u[i] == '+' || u[i] == '-')) i++;
    size_t exp = 0;
    while (i < n && u[i] >= '0' && u[i] <= '9') i++, exp++;
    if (exp == 0) return {false, 0};
  }
  if (i != n) return {false, 0};
  errno = 0;
  double v = std::strtod(u.c_str(), nullptr);
  // "1e999" has the right form but overflows to infinity.
  if (!std::isfinite(v)) return {false, 0};
  return {true, v};
}

std::string dez(int places, double x) {
  // Rounding first settles ties: 0.125 gives 0.13, where the formatting alone may give 0.12.
  double r = runden(places, x);
  if (r == 0) r = 0;  // no "-0.00"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", places, r);
  return buf;
}

std::string ozAus(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    std::string t = trim(p);
    // An empty part adds no point: "1", "", "20" gives "1.20".
    if (t.empty()) continue;
    if (!out.empty()) out += '.';
    out += t;
  }
  return out;
}

}  // namespace kh::gaeb

/*
 * Builds the relative folder and the file name of a receipt from patterns with placeholders.
 * MusterPruefen checks a pattern; OrdnerFuer and DateiFuer then fill it through fuellen, which
 * asks a lambda for each value, and clean the result with segment. Cleaning comes after filling
 * because the values, such as partner names, may hold characters that a file name cannot. A
 * placeholder needs both its entry in the list and its branch in the lambda: without the branch
 * its name stays in the path as text.
 */
#include "belegexport/muster.h"

#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "belegexport/auswahl.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"

namespace kh::belegexport {

namespace {

// Only lower-case letters and "_" between braces count as a placeholder; "{Jahr}" is plain text to
// the check and to the filling alike.
const RE2& platzhalterMuster() {
  static const RE2 re(R"(\{[a-z_]+\})");
  return re;
}

bool enthalten(const std::vector<std::string>& liste, const std::string& s) {
  for (const auto& x : liste)
    if (x == s) return true;
  return false;
}

// Replaces every placeholder with its value in one pass from left to right.
template <class F>
std::string fuellen(const std::string& muster, F wert) {
  // Inserted values are not searched again, so a receipt number that contains "{id}" stays as it
  // is.
  std::string out;
  re2::StringPiece rest(muster);
  re2::StringPiece treffer;
  while (RE2::PartialMatch(rest, "(" + platzhalterMuster().pattern() + ")", &treffer)) {
    // treffer points into the same buffer as rest, so the difference of the pointers is the length
    // of the plain text before the match.
    size_t pos = static_cast<size_t>(treffer.data() - rest.data());
    out.append(rest.data(), pos);
    std::string name(treffer.data(), treffer.size());
    std::string w;
    out += wert(name, w) ? w : name;
    rest.remove_prefix(pos + treffer.size());
  }
  out.append(rest.data(), rest.size());
  return out;
}

// The unsigned parameter matters: as signed char, the UTF-8 bytes of an umlaut would be negative
// and count as control characters.
bool istSteuer(unsigned char c) { return c < 0x20; }

}  // namespace

// A folder is filled without a receipt at hand, so "{nummer}" or "{datum}" cannot be offered here.
const std::vector<std::string>& OrdnerPlatzhalter() {
  static const std::vector<std::string> k = {"{betrieb}", "{jahr}",     "{monat}", "{monatsname}", "{quartal}",
                                             "{kw}",      "{zeitraum}", "{art}",   "{art_kurz}"};
  return k;
}

const std::vector<std::string>& DateiPlatzhalter() {
  static const std::vector<std::string> k = {"{datum}", "{nummer}", "{partner}", "{betrag}",
                                             "{typ}",   "{art_kurz}", "{id}"};
  return k;
}

void MusterPruefen(const std::string& ordner, const std::string& datei) {
  std::string p;
  re2::StringPiece rest(ordner);
  // FindAndConsume moves rest behind each match, so the first unknown placeholder from the left is
  // the one reported.
  while (RE2::FindAndConsume(&rest, "(" + platzhalterMuster().pattern() + ")", &p))
    if (!enthalten(OrdnerPlatzhalter(), p)) throw Error("unbekannter Platzhalter " + p + " im Ordnermuster");
  rest = re2::StringPiece(datei);
  bool einer = false;
  while (RE2::FindAndConsume(&rest, "(" + platzhalterMuster().pattern() + ")", &p)) {
    if (!enthalten(DateiPlatzhalter(), p)) throw Error("unbekannter Platzhalter " + p + " im Dateinamen");
    einer = true;
  }
  if (ordner.find("..") != std::string::npos || startsWith(trim(ordner), "/") ||
      ordner.find('\\') != std::string::npos)
    throw Error("das Ordnermuster darf weder „..“ noch „\\“ enthalten und nicht mit „/“ beginnen");
  if (datei.find('/') != std::string::npos || datei.find('\\') != std::string::npos)
    throw Error("der Dateiname darf keine Ordnertrenner enthalten");
  // A blank file pattern is refused although DateiFuer has a default for it; Profil::Pruefen
  // therefore enters the default before it calls this check.
  if (trim(datei).empty() || !einer)
    throw Error("der Dateiname braucht mindestens einen Platzhalter, sonst überschreiben sich die Belege");
}

// Example: "Re: 4//7 ." becomes "Re- 4-7 .", then "Re-_4-7_." and, with its ends stripped,
// "Re-_4-7". A text of dots and blanks alone yields "", so ".." cannot survive as a folder name.
std::string segment(const std::string& s) {
  std::string t = trim(s);
  // 2: runs of forbidden characters become one "-".
  std::string a;
  bool inLauf = false;
  for (char c : t) {
    unsigned char u = static_cast<unsigned char>(c);
    bool verboten = istSteuer(u) || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
                    c == '|' || c == '?' || c == '*';
    if (verboten) {
      if (!inLauf) a += '-';
      inLauf = true;
    } else {
      a += c;
      inLauf = false;
    }
  }
  // 3: runs of white space become one "_" (between pieces only).
  std::string b;
  bool luecke = false;
  for (char c : a) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      // The gap is only remembered here and written before the next visible character, so none
      // appears at the end.
      luecke = true;
      continue;
    }
    if (luecke && !b.empty()) b += '_';
    luecke = false;
    b += c;
  }
  // 4: blank, ".", "_" and "-" at both ends.
  size_t von = b.find_first_not_of(" ._-");
  if (von == std::string::npos) return "";
  size_t bis = b.find_last_not_of(" ._-");
  std::string c = b.substr(von, bis - von + 1);
  // 5: "--" to "-".
  size_t pos;
  while ((pos = c.find("--")) != std::string::npos) c.erase(pos, 1);
  return c;
}

std::string Muster::OrdnerFuer(const std::string& periode, const std::string& art) const {
  auto start = periodeStart(periode);
  std::chrono::year_month_day basis;
  // The default time point stands for a period without a usable start; the date parts then come
  // from today.
  if (start == std::chrono::system_clock::time_point{}) {
    basis = uhr::heute();
  } else {
    basis = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(start)};
  }
  int jahr = static_cast<int>(basis.year());
  // The month counts from 1, which the quarter relies on: May gives (5 - 1) / 3 + 1 = 2.
  unsigned monat = static_cast<unsigned>(basis.month());
  std::string muster = trim(Ordner).empty() ? "{jahr}/{monat}/{art}" : Ordner;
  std::string gefuellt = fuellen(muster, [&](const std::string& name, std::string& w) {
    char buf[64];
    // The label is cleaned before it is inserted, because a "/" in it would otherwise split into
    // two folders below.
    if (name == "{betrieb}") w = segment(Betrieb);
    else if (name == "{jahr}") {
      // A week belongs to its ISO year: "2026-W01" starts on 29 December 2025, so the year of the
      // start date would be wrong.
      if (periode.find("-W") != std::string::npos) w = periode.substr(0, 4);
      else std::snprintf(buf, sizeof buf, "%04d", jahr), w = buf;
    } else if (name == "{monat}") std::snprintf(buf, sizeof buf, "%02u", monat), w = buf;
    else if (name == "{monatsname}") {
      std::snprintf(buf, sizeof buf, "%02u_", monat);
      w = std::string(buf) + Monatsnamen()[monat - 1];
    } else if (name == "{quartal}") std::snprintf(buf, sizeof buf, "Q%u", (monat - 1) / 3 + 1), w = buf;
    else if (name == "{kw}") {
      auto [isoJahr, woche] = isoWoche(basis);
      (void)isoJahr;
      std::snprintf(buf, sizeof buf, "KW%02d", woche);
      w = buf;
    } else if (name == "{zeitraum}") w = PeriodeDatei(periode);
    else if (name == "{art}") w = art == "ausgang" ? "Ausgangsrechnungen" : art == "eingang" ? "Eingangsrechnungen" : "";
    else if (name == "{art_kurz}") w = art == "ausgang" ? "Ausgang" : art == "eingang" ? "Eingang" : "";
    else return false;
    return true;
  });
  std::vector<std::string> teile;
  // Empty parts are dropped: with an unknown kind, "{jahr}/{monat}/{art}" gives "2026/03" without
  // a trailing slash.
  for (const auto& teil : split(gefuellt, '/')) {
    std::string s = segment(teil);
    if (!s.empty()) teile.push_back(s);
  }
  return join(teile, "/");
}

std::string Muster::DateiFuer(const Beleg& b) const {
  std::string muster = trim(Datei).empty() ? "{datum}_{nummer}_{partner}" : Datei;
  std::string gefuellt = fuellen(muster, [&](const std::string& name, std::string& w) {
    if (name == "{datum}") w = b.Datum;
    else if (name == "{nummer}") w = b.Nummer;
    else if (name == "{partner}") w = b.Partner;
    else if (name == "{betrag}") w = betragText(b.Brutto);
    else if (name == "{typ}") w = b.TypText();
    else if (name == "{art_kurz}") w = b.Art == "ausgang" ? "Ausgang" : b.Art == "eingang" ? "Eingang" : "";
    else if (name == "{id}") w = std::to_string(b.ID);
    else return false;
    return true;
  });
  // The name is cleaned as a whole, so a "/" in a receipt number turns into "-" and opens no
  // folder.
  std::string s = segment(gefuellt);
  s = ersteZeichen(s, 120);
  // Reached, for example, with the pattern "{partner}" and a blank partner; source and ID still
  // give a name.
  if (s.empty()) s = b.Quelle + "_" + std::to_string(b.ID);
  return s;
}

}  // namespace kh::belegexport

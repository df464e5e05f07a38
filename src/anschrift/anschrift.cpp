/*
 * Turns one entered address into a normalised copy plus lists of corrections and problems. Pruefen
 * runs numbered steps on a working copy: clean the text, settle the country, sort out postcode and
 * city, recognise delivery points, split street and number, then check what is missing or too
 * long. Later steps read what earlier ones wrote: PLZFormat needs the country, and the street step
 * runs only while Art is empty. The helpers hand back values, and Pruefen decides what enters the
 * lists.
 */
#include "anschrift/anschrift.h"

#include <re2/re2.h>

#include <map>
#include <set>

#include "anschrift/zeichen.h"
#include "common/strings.h"

namespace kh::anschrift {

namespace {

// The patterns, compiled once on first use and only read afterwards.
struct Muster {
  RE2 leerLauf{R"(\s+)"};
  // Groups are plate, postcode and city: "A-1010 Wien" gives "A", "1010" and "Wien". The city has
  // to begin with a non-digit.
  RE2 plzVorOrt{R"(^(?:([A-Za-z]{1,3})\s*-\s*)?(\d{4,5}|\d{3}\s\d{2}|\d{2}-\d{3}|\d{4}\s?[A-Za-z]{2})\s+(\D.*)$)"};
  // No digit may stand before the postcode, so "Berlin 12345" matches but "Berlin 1 12345" does
  // not.
  RE2 plzNachOrt{R"(^(\D+?)\s+(\d{4,5})$)"};
  RE2 kennzeichenVorPLZ{R"(^([A-Za-z]{1,3})\s*-\s*(\d.*)$)"};
  // The non-digit on both sides keeps a run of 11 or more digits from yielding a part of itself.
  RE2 postnummer{R"((?:^|\D)(\d{6,10})(?:\D|$))"};
  // The number is optional, so a bare "Packstation" matches with an empty group and can be
  // reported as lacking its number.
  RE2 packstation{R"((?i)^(?:dhl[\s-]*)?pack\s*-?\s*station\b\.?\s*(?:nr\.?|nummer)?\s*(\d{1,4})?\s*$)"};
  RE2 postfiliale{R"((?i)^(?:dhl[\s-]*)?(?:post\s*-?\s*)?filiale\b\.?\s*(?:nr\.?|nummer)?\s*(\d{1,4})?\s*$)"};
  // Only the start of the street is tested; the closing \b keeps "Pfarrweg" from matching as "pf".
  RE2 postfach{R"((?i)^(?:postfach|pf\.?|postbox|p\.?\s?o\.?\s?box)\b)"};
};

// Initialising a local static is thread-safe, and RE2 objects can be matched from several threads
// at once, so callers can share this one.
const Muster& muster() {
  static const Muster m;
  return m;
}

// Keys must be lower case and without a final dot, because Land looks them up in that form.
const std::map<std::string, std::string>& laenderNamen() {
  static const std::map<std::string, std::string> m = [] {
    const std::vector<std::pair<const char*, std::vector<const char*>>> t = {
        {"DE", {"d", "deutschland", "germany", "bundesrepublik deutschland", "brd", "allemagne"}},
        {"AT", {"österreich", "oesterreich", "austria", "a"}},
        {"CH", {"schweiz", "switzerland", "suisse", "svizzera"}},
        {"LI", {"liechtenstein"}},
        {"LU", {"luxemburg", "luxembourg", "l"}},
        {"NL", {"niederlande", "holland", "netherlands", "nederland"}},
        {"BE", {"belgien", "belgium", "belgique", "belgië"}},
        {"FR", {"frankreich", "france", "f"}},
        {"IT", {"italien", "italy", "italia", "i"}},
        {"ES", {"spanien", "spain", "españa", "espana"}},
        {"PT", {"portugal"}},
        {"PL", {"polen", "poland", "polska"}},
        {"CZ", {"tschechien", "czechia", "czech republic", "tschechische republik"}},
        {"SK", {"slowakei", "slovakia"}},
        {"HU", {"ungarn", "hungary"}},
        {"DK", {"dänemark", "daenemark", "denmark"}},
        {"SE", {"schweden", "sweden"}},
        {"NO", {"norwegen", "norway"}},
        {"FI", {"finnland", "finland"}},
        {"IE", {"irland", "ireland"}},
        {"GB", {"großbritannien", "grossbritannien", "vereinigtes königreich", "united kingdom", "england", "uk"}},
        {"SI", {"slowenien", "slovenia"}},
        {"HR", {"kroatien", "croatia"}},
        {"RO", {"rumänien", "rumaenien", "romania"}},
        {"BG", {"bulgarien", "bulgaria"}},
        {"GR", {"griechenland", "greece"}},
        {"EE", {"estland", "estonia"}},
        {"LV", {"lettland", "latvia"}},
        {"LT", {"litauen", "lithuania"}},
        {"MT", {"malta"}},
        {"CY", {"zypern", "cyprus"}},
        {"US", {"usa", "vereinigte staaten", "united states"}},
        {"CA", {"kanada", "canada"}},
        {"MC", {"monaco"}},
        {"SM", {"san marino"}},
    };
    std::map<std::string, std::string> r;
    // Turns the rows into name to code. A name listed under two countries would get the code of
    // the later row.
    for (const auto& [code, namen] : t)
      for (const char* n : namen) r[n] = code;
    return r;
  }();
  return m;
}

// Keys are upper case, matching the gross() call in Land.
const std::map<std::string, std::string>& alpha3() {
  static const std::map<std::string, std::string> m = {
      {"DEU", "DE"}, {"AUT", "AT"}, {"CHE", "CH"}, {"NLD", "NL"}, {"BEL", "BE"}, {"LUX", "LU"}, {"FRA", "FR"},
      {"ITA", "IT"}, {"ESP", "ES"}, {"PRT", "PT"}, {"POL", "PL"}, {"CZE", "CZ"}, {"SVK", "SK"}, {"HUN", "HU"},
      {"DNK", "DK"}, {"SWE", "SE"}, {"NOR", "NO"}, {"FIN", "FI"}, {"IRL", "IE"}, {"GBR", "GB"}, {"SVN", "SI"},
      {"HRV", "HR"}, {"ROU", "RO"}, {"BGR", "BG"}, {"GRC", "GR"}, {"EST", "EE"}, {"LVA", "LV"}, {"LTU", "LT"},
      {"USA", "US"}, {"CAN", "CA"}, {"LIE", "LI"}, {"MLT", "MT"}, {"CYP", "CY"}, {"MCO", "MC"}, {"SMR", "SM"},
  };
  return m;
}

// Works on bytes, so menge has to stay ASCII: a multi-byte character in it could cut another
// character in half.
std::string trimZeichen(const std::string& s, std::string_view menge) {
  size_t b = s.find_first_not_of(menge);
  // Nothing but trimmed characters left; substr would throw with b at npos.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(menge);
  return s.substr(b, e - b + 1);
}

std::string asciiZiffern(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}

}  // namespace

std::string Ergebnis::ProblemText() const { return join(Probleme, "; "); }
std::string Ergebnis::KorrekturText() const { return join(Korrekturen, "; "); }

std::string sauber(const std::string& s) {
  std::string m;
  m.reserve(s.size());
  for (char32_t c : codepoints(s)) {
    // Must come before the control range, which contains tab and line breaks: "A\tB" has to become
    // "A B", not "AB". The no-break space is turned here because \s in RE2 covers ASCII only.
    if (c == '\t' || c == '\n' || c == '\r' || c == 0xA0) {
      m += ' ';
    } else if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) {
      // Other control characters vanish without a blank, so "Ber\x01lin" becomes "Berlin".
      continue;
    } else {
      appendUTF8(m, c);
    }
  }
  m = trimLeer(m);
  std::string r = m;
  RE2::GlobalReplace(&r, muster().leerLauf, " ");
  // The blank is in the set so that mixed tails such as " ,;" go completely. The dot is not, which
  // keeps "Hauptstr." intact.
  return trimZeichen(r, ", ;");
}

// Tries names, then three-letter codes, then any two letters. Names come first because "uk" would
// otherwise pass the last test as "UK" instead of becoming "GB".
std::pair<std::string, bool> Land(const std::string& text) {
  std::string t = trimZeichen(klein(trimLeer(text)), ".");
  if (t.empty()) return {"", false};
  const auto& namen = laenderNamen();
  if (auto it = namen.find(t); it != namen.end()) return {it->second, true};
  if (t.size() == 3) {
    const auto& a3 = alpha3();
    if (auto it = a3.find(gross(t)); it != a3.end()) return {it->second, true};
  }
  // No table is consulted here: "xy" is accepted as "XY", and PLZFormat then applies its general
  // rule.
  if (t.size() == 2 && istBuchstaben(t)) return {gross(t), true};
  return {"", false};
}

// Knows a closed list, unlike Land. For an unlisted plate the result is false, and Pruefen leaves
// the country as it was.
std::pair<std::string, bool> landAusKennzeichen(const std::string& kennzeichen) {
  static const std::map<std::string, std::string> m = {
      {"A", "AT"},   {"B", "BE"},   {"D", "DE"},   {"F", "FR"},   {"I", "IT"},   {"L", "LU"},
      {"AT", "AT"},  {"BE", "BE"},  {"CH", "CH"},  {"CZ", "CZ"},  {"DE", "DE"},  {"DK", "DK"},
      {"FR", "FR"},  {"IT", "IT"},  {"LI", "LI"},  {"LU", "LU"},  {"PL", "PL"},  {"FL", "LI"},
  };
  auto it = m.find(gross(kennzeichen));
  if (it == m.end()) return {"", false};
  return {it->second, true};
}

// Picks the rule by two-letter code and fills either plz or problem. Empty input fills neither,
// since Pruefen reports a missing postcode itself.
PLZErgebnis PLZFormat(const std::string& land, const std::string& plz) {
  PLZErgebnis r;
  std::string p = gross(trimLeer(plz));
  if (p.empty()) return r;
  // Starts from a fresh result so that plz stays empty, and quotes the postcode as passed in, not
  // the upper-case form.
  auto fehler = [&](const std::string& hinweis) {
    PLZErgebnis f;
    f.problem = "Postleitzahl „" + plz + "“ passt nicht zum Land " + land + " (" + hinweis + ")";
    return f;
  };
  // Counting digits alone would let "1010a" through as four digits for AT, so other characters are
  // noted separately.
  bool nurZiffernUndTrenner = true;
  for (char c : p)
    if (!((c >= '0' && c <= '9') || c == ' ' || c == '-')) nurZiffernUndTrenner = false;
  std::string d = asciiZiffern(p);

  static const std::set<std::string> vier = {"AT", "BE", "BG", "CH", "CY", "DK", "HU", "LI", "LU", "NO", "SI"};
  static const std::set<std::string> fuenf = {"EE", "ES", "FI", "FR", "HR", "IT", "LT", "MC", "SM", "VA"};
  static const std::set<std::string> fuenfGeteilt = {"CZ", "GR", "SE", "SK"};

  if (land == "DE") {
    if (!nurZiffernUndTrenner) return fehler("5 Ziffern");
    if (d.size() == 5) {
      r.plz = d;
      return r;
    }
    // Adds a digit, unlike the regrouping elsewhere, and therefore leaves a note: "1234" becomes
    // "01234".
    if (d.size() == 4) {
      r.plz = "0" + d;
      r.korrektur = "führende Null der Postleitzahl ergänzt (" + d + " → 0" + d + ")";
      return r;
    }
    return fehler("5 Ziffern");
  }
  if (vier.count(land)) {
    if (!nurZiffernUndTrenner || d.size() != 4) return fehler("4 Ziffern");
    r.plz = d;
    return r;
  }
  if (fuenf.count(land)) {
    if (!nurZiffernUndTrenner || d.size() != 5) return fehler("5 Ziffern");
    r.plz = d;
    return r;
  }
  if (fuenfGeteilt.count(land)) {
    // The length test comes first so that the fixed cuts below fit: "12345" becomes "123 45".
    if (!nurZiffernUndTrenner || d.size() != 5) return fehler("Format 123 45");
    r.plz = d.substr(0, 3) + " " + d.substr(3);
    return r;
  }
  if (land == "PL") {
    if (!nurZiffernUndTrenner || d.size() != 5) return fehler("Format 12-345");
    r.plz = d.substr(0, 2) + "-" + d.substr(2);
    return r;
  }
  if (land == "PT") {
    if (!nurZiffernUndTrenner || d.size() != 7) return fehler("Format 1234-567");
    r.plz = d.substr(0, 4) + "-" + d.substr(4);
    return r;
  }
  if (land == "NL") {
    // Uses p rather than d because the letters count: "1234ab" arrives as "1234AB" and leaves as
    // "1234 AB". The loop stops at the first mismatch and does not index a string of another
    // length.
    std::string o = replaceAll(p, " ", "");
    bool ok = o.size() == 6;
    for (size_t i = 0; ok && i < 6; ++i) {
      char c = o[i];
      ok = i < 4 ? (c >= '0' && c <= '9') : (c >= 'A' && c <= 'Z');
    }
    if (!ok) return fehler("Format 1234 AB");
    r.plz = o.substr(0, 4) + " " + o.substr(4);
    return r;
  }
  // Countries without a rule, and country texts that were not recognised, get no format check: "ab
  // 12" just becomes "AB 12".
  std::string o = p;
  RE2::GlobalReplace(&o, muster().leerLauf, " ");
  r.plz = o;
  return r;
}

std::pair<std::string, std::string> SplitStreet(const std::string& zeile) {
  std::string z = trimLeer(zeile);
  if (z.empty()) return {"", ""};
  auto w = woerter(z);
  if (w.size() >= 2) {
    // Searches from the end for a word starting with a digit, so "Straße des 17. Juni 5" splits
    // before "5" and "Hauptstraße 12 a" keeps "12 a" together. Stopping at 1 leaves the first word
    // in the street and keeps the unsigned index from wrapping.
    for (size_t i = w.size() - 1; i >= 1; --i) {
      if (w[i][0] >= '0' && w[i][0] <= '9') {
        std::vector<std::string> str(w.begin(), w.begin() + long(i));
        std::vector<std::string> nr(w.begin() + long(i), w.end());
        return {join(str, " "), join(nr, " ")};
      }
    }
    return {z, ""};
  }
  auto cps = codepoints(z);
  for (size_t i = 0; i < cps.size(); ++i) {
    if (!istZiffer(cps[i])) continue;
    // For a single word the first digit decides. "Hauptstr.5" splits at index 9, while "B12" has
    // its digit at index 1 and stays whole. Positions are code points, so "ß" counts once.
    if (i >= 3 && (cps[i - 1] == '.' || istLetter(cps[i - 1]))) {
      std::vector<char32_t> vor(cps.begin(), cps.begin() + long(i));
      std::vector<char32_t> rest(cps.begin() + long(i), cps.end());
      return {trimLeer(encode(vor)), encode(rest)};
    }
    break;
  }
  return {z, ""};
}

// Serves comparison: "5 A" and "5a" both give "5a", while the address keeps the entered spelling.
std::string normHausnr(const std::string& s) {
  std::string o;
  for (char32_t c : codepoints(s))
    if (!istLeer(c)) appendUTF8(o, c);
  return klein(o);
}

// Three letters within one word tell a street name from a suffix: "5 Hof" qualifies, "5 ab" does
// not. They need not be adjacent.
bool enthaeltBuchstabenwort(const std::string& s) {
  for (const auto& w : woerter(s)) {
    int n = 0;
    for (char32_t c : codepoints(w))
      if (istLetter(c)) ++n;
    if (n >= 3) return true;
  }
  return false;
}

bool istBuchstaben(const std::string& s) {
  // Without this the loop would answer true for an empty string.
  if (s.empty()) return false;
  for (char32_t c : codepoints(s))
    if (!istLetter(c)) return false;
  return true;
}

bool istPLZArtig(const std::string& s) {
  size_t ziffern = 0, zeichen = 0;
  for (char32_t c : codepoints(s)) {
    if (istZiffer(c)) ++ziffern;
    if (!istLeer(c)) ++zeichen;
  }
  // At least half of the non-blank characters must be digits; doubling avoids integer division.
  // "1234 AB" passes with 8 >= 6, "12ab3cd" fails with 6 < 7.
  return ziffern >= 3 && 2 * ziffern >= zeichen;
}

// The working copy a enters the result at the very end, so a return added earlier would hand back
// an empty address.
Ergebnis Pruefen(Anschrift e) {
  const Muster& m = muster();
  Ergebnis r;
  Anschrift a = e;
  // Cleaning leaves no correction entry. The anchored patterns below rely on the trimmed ends it
  // produces.
  a.Name = sauber(a.Name);
  a.Name2 = sauber(a.Name2);
  a.Zusatz = sauber(a.Zusatz);
  a.Strasse = sauber(a.Strasse);
  a.Hausnr = sauber(a.Hausnr);
  a.PLZ = sauber(a.PLZ);
  a.Ort = sauber(a.Ort);
  const std::string landEingabe = trimLeer(a.Land);
  // Remembered now because a.Land receives the default "DE" below; later a plate may set the
  // country only if none was entered.
  const bool keinLand = landEingabe.empty();

  // 2. Country.
  if (!keinLand) {
    auto [code, ok] = Land(landEingabe);
    if (ok) {
      // Compared with the trimmed input, so " DE " causes no entry but "de" does.
      if (code != landEingabe) r.Korrekturen.push_back("Land „" + landEingabe + "“ → " + code);
      a.Land = code;
    } else {
      r.Probleme.push_back("Land „" + landEingabe + "“ unbekannt (zweistelliger Ländercode erwartet, z. B. DE)");
    }
  } else {
    a.Land = "DE";
  }

  // 3. Postcode in the city field.
  {
    std::string kz, plz, rest;
    std::string ort1, plz1;
    // The match has to run first because it fills plz for the comparison. A postcode repeated in
    // the city is removed; a differing one stays there, and neither value is overwritten.
    if (RE2::FullMatch(a.Ort, m.plzVorOrt, &kz, &plz, &rest) && (a.PLZ.empty() || a.PLZ == plz)) {
      a.PLZ = plz;
      a.Ort = trimLeer(rest);
      if (!kz.empty() && keinLand) {
        auto [code, ok] = landAusKennzeichen(kz);
        if (ok) a.Land = code;
      }
      r.Korrekturen.push_back("Postleitzahl aus dem Ortsfeld übernommen");
    } else if (a.PLZ.empty() && RE2::FullMatch(a.Ort, m.plzNachOrt, &ort1, &plz1)) {
      a.Ort = trimLeer(ort1);
      a.PLZ = plz1;
      r.Korrekturen.push_back("Postleitzahl aus dem Ortsfeld übernommen");
    } else if (!a.PLZ.empty() && !a.Ort.empty() && !enthaeltZiffer(a.PLZ) && istPLZArtig(a.Ort)) {
      // Both signs are required: no digit in the postcode field and a postcode-like city. "Berlin"
      // and "D-10115" are swapped here, and step 4 then strips the "D-".
      std::swap(a.PLZ, a.Ort);
      r.Korrekturen.push_back("Postleitzahl und Ort vertauscht – getauscht");
    }
  }

  // 4. Country plate in front of the postcode.
  {
    std::string kz, rest;
    // Has to precede step 5, where the digit rules would reject "D-12345". For NL and GB the text
    // stays as entered.
    if (a.Land != "NL" && a.Land != "GB" && RE2::FullMatch(a.PLZ, m.kennzeichenVorPLZ, &kz, &rest)) {
      auto [code, ok] = landAusKennzeichen(kz);
      if (ok) {
        if (keinLand) a.Land = code;
        a.PLZ = rest;
        r.Korrekturen.push_back("Länderkennzeichen vor der Postleitzahl entfernt");
      }
    }
  }

  // 5. Postcode format of the country.
  {
    PLZErgebnis f = PLZFormat(a.Land, a.PLZ);
    if (!f.problem.empty()) {
      // A postcode that does not fit stays in the address as entered.
      r.Probleme.push_back(f.problem);
    } else if (f.plz != a.PLZ) {
      a.PLZ = f.plz;
      if (!f.korrektur.empty()) r.Korrekturen.push_back(f.korrektur);
    }
  }

  // 6. Delivery point: post box, Packstation, Postfiliale.
  const std::string zeile = trimLeer(a.Strasse + " " + a.Hausnr);
  if (RE2::PartialMatch(a.Strasse, m.postfach)) {
    r.Art = "postfach";
    r.Probleme.push_back("Postfach – Pakete werden nicht an Postfächer zugestellt, bitte eine Hausanschrift angeben");
  } else if (a.Land == "DE") {
    std::string nr;
    if (RE2::FullMatch(zeile, m.packstation, &nr)) {
      r.Art = "packstation";
      r.Nummer = nr;
    } else if (RE2::FullMatch(zeile, m.postfiliale, &nr)) {
      r.Art = "postfiliale";
      r.Nummer = nr;
    }
  }
  if (r.Art == "packstation" || r.Art == "postfiliale") {
    const std::string label = r.Art == "packstation" ? "Packstation" : "Postfiliale";
    // An address already in this form gets no correction entry, and without a number the entered
    // text is kept.
    if ((a.Strasse != label || a.Hausnr != r.Nummer) && !r.Nummer.empty()) {
      a.Strasse = label;
      a.Hausnr = r.Nummer;
      r.Korrekturen.push_back(label + " erkannt");
    }
    // The first field with a hit wins, the address addition before the names. The number is copied
    // and the field stays unchanged.
    for (const std::string* feld : {&a.Zusatz, &a.Name2, &a.Name}) {
      std::string pn;
      if (RE2::PartialMatch(*feld, m.postnummer, &pn)) {
        r.Postnummer = pn;
        break;
      }
    }
    if (r.Nummer.empty())
      r.Probleme.push_back(label + " ohne Nummer – bitte die dreistellige Nummer als Hausnummer angeben");
    if (r.Postnummer.empty() && r.Art == "packstation")
      r.Probleme.push_back(
          "Packstation ohne Postnummer – die Postnummer des Empfängers (6–10 Ziffern) gehört in den Adresszusatz");
  }

  // 7. Street and house number of an ordinary address.
  if (r.Art.empty()) {
    if (a.Strasse.empty() && !a.Hausnr.empty() && enthaeltBuchstabenwort(a.Hausnr)) {
      auto [s, n] = SplitStreet(a.Hausnr);
      // If no number can be split off, both fields stay and the missing street is reported below.
      if (!n.empty()) {
        a.Strasse = s;
        a.Hausnr = n;
        r.Korrekturen.push_back("Straße aus dem Hausnummernfeld übernommen");
      }
    } else if (a.Hausnr.empty() && !a.Strasse.empty()) {
      auto [s, n] = SplitStreet(a.Strasse);
      if (!n.empty()) {
        a.Strasse = s;
        a.Hausnr = n;
        r.Korrekturen.push_back("Hausnummer von der Straße getrennt");
      }
    } else if (!a.Strasse.empty() && !a.Hausnr.empty()) {
      auto [s, n] = SplitStreet(a.Strasse);
      // Different numbers are both kept, since it is unclear which one is right.
      if (!n.empty() && normHausnr(n) == normHausnr(a.Hausnr)) {
        a.Strasse = s;
        r.Korrekturen.push_back("doppelte Hausnummer in der Straße entfernt");
      }
    }
    // Elsewhere a missing number is accepted, as for "Rue de la Paix" in FR. The test follows the
    // repairs, so a number just split off counts.
    static const std::set<std::string> mitHausnummer = {"AT", "BE", "CH", "CZ", "DE", "DK", "LI", "LU", "NL", "PL"};
    if (a.Strasse.empty()) r.Probleme.push_back("Straße fehlt");
    if (a.Hausnr.empty() && !a.Strasse.empty() && mitHausnummer.count(a.Land)) r.Probleme.push_back("Hausnummer fehlt");
    if (!a.Hausnr.empty() && !enthaeltZiffer(a.Hausnr))
      r.Probleme.push_back("Hausnummer „" + a.Hausnr + "“ enthält keine Ziffer");
  }

  // 8, 9. City and postcode present.
  if (a.Ort.empty()) {
    r.Probleme.push_back("Ort fehlt");
  } else if (enthaeltZiffer(a.Ort) && r.Art.empty()) {
    // Digits are tolerated for delivery points, for example "Berlin 1" with a post box.
    r.Probleme.push_back("Ort „" + a.Ort + "“ enthält Ziffern");
  }
  if (a.PLZ.empty()) r.Probleme.push_back("Postleitzahl fehlt");

  // 10. Lengths on the label.
  const std::pair<const std::string*, std::pair<const char*, size_t>> laengen[] = {
      {&a.Name, {"Name", 50}},       {&a.Name2, {"Namenszusatz", 50}}, {&a.Zusatz, {"Adresszusatz", 60}},
      {&a.Strasse, {"Straße", 50}}, {&a.Hausnr, {"Hausnummer", 10}},  {&a.Ort, {"Ort", 40}},
  };
  for (const auto& [feld, grenze] : laengen) {
    // Counts characters, not bytes: 20 "x" and 20 "ä" make 40 and just fit the city limit.
    size_t n = zeichenAnzahl(*feld);
    if (n > grenze.second)
      r.Probleme.push_back(std::string(grenze.first) + " ist zu lang für das Etikett (" + std::to_string(n) +
                           " statt höchstens " + std::to_string(grenze.second) + " Zeichen)");
  }

  r.Anschrift = a;
  return r;
}

}  // namespace kh::anschrift

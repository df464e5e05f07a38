/*
 * Turns raw mail text into usable pieces: header fields and body, media types with parameters,
 * multipart sections, decoded transfer encodings, decoded header words, dates and sender
 * addresses. The readers chain: kopfLesen splits an entity, medientypLesen reads a field value and
 * yields the boundary, multipartTeile cuts the body with it, and each part is again an entity for
 * kopfLesen. They share no mutable state. Bodies and parts are views into the caller's text, which
 * has to outlive them. Failure shows as false, no value or an empty result, depending on the
 * function.
 */
#include "smime/mime_lesen.h"

#include <chrono>
#include <cstdio>

#include "common/base64.h"
#include "common/strings.h"
#include "common/utf8.h"

namespace kh::smime {
namespace {

constexpr size_t kKopfMax = 1 << 20;
constexpr size_t kTeileMax = 10000;

bool istLeer(char c) { return c == ' ' || c == '\t'; }

// The excluded punctuation ends a token, while "*", "'" and "%" stay token characters. That is why
// an unquoted filename*=UTF-8''a%20b is read as one name and one value.
bool istTokenZeichen(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(char(c)) == std::string_view::npos;
}

// Callers test both digits for -1 before they compute h * 16 + l; "C3" gives 12 * 16 + 3 = 195.
int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text as UTF-8 with every byte that starts no valid sequence as U+FFFD.
std::string alsUTF8(std::string_view s) {
  if (validUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) appendUTF8(out, nextRune(s, i));
  return out;
}

// Every ISO-8859-1 byte equals its code point, so no input can fail. A byte from 0x80 up takes two
// bytes in UTF-8, hence twice the size as the upper bound for the reserve.
std::string latin1(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) appendUTF8(out, c);
  return out;
}

// Text in one of the three character sets read, as UTF-8; none for any
// other character set.
std::optional<std::string> zeichensatz(std::string_view cs, std::string_view bytes) {
  std::string c = toLower(cs);
  // "utf-8*en" is cut to "utf-8" before the comparisons, which need the bare name.
  if (size_t stern = c.find('*'); stern != std::string::npos) c.resize(stern);  // RFC 2231 language
  if (c == "utf-8" || c == "utf8") return alsUTF8(bytes);
  if (c == "iso-8859-1" || c == "latin1" || c == "iso8859-1") return latin1(bytes);
  if (c == "us-ascii" || c == "ascii") {
    std::string out;
    for (unsigned char b : bytes) {
      if (b > 127)
        appendUTF8(out, 0xFFFD);
      else
        out += char(b);
    }
    return out;
  }
  return std::nullopt;
}

// One line of the entity from `pos`: its content without the line end, and
// the position after the line end.
std::string_view zeile(std::string_view s, size_t pos, size_t& weiter) {
  size_t lf = s.find('\n', pos);
  size_t ende = lf == std::string_view::npos ? s.size() : lf;
  // Without a further LF, weiter becomes s.size(). An empty result therefore means an empty line
  // only while pos < s.size(), which the loops of the callers check first.
  weiter = lf == std::string_view::npos ? s.size() : lf + 1;
  std::string_view z = s.substr(pos, ende - pos);
  if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
  return z;
}

std::string_view ohneLeerRechts(std::string_view s) {
  while (!s.empty() && (istLeer(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Percent-decoding of an RFC 2231 extended value.
std::optional<std::string> prozentLesen(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2, so i + 2 = 2 fails here, while "%41" has size 3 and
    // gives "A".
    if (i + 2 >= s.size()) return std::nullopt;
    int h = hexWert(s[i + 1]), l = hexWert(s[i + 2]);
    if (h < 0 || l < 0) return std::nullopt;
    out += char(h * 16 + l);
    i += 2;
  }
  return out;
}

// An extended value "charset'language'percent-text" decoded.
std::optional<std::string> erweitert(std::string_view v) {
  // In "UTF-8''Rechnung%20M" the quotes are at 5 and 6: the character set is what precedes the
  // first, the language between them is ignored, and decoding starts after the second. Later
  // quotes belong to the text.
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto roh = prozentLesen(v.substr(b + 1));
  if (!roh) return std::nullopt;
  std::string_view cs = v.substr(0, a);
  if (cs.empty()) return alsUTF8(*roh);
  return zeichensatz(cs, *roh);
}

}  // namespace

std::optional<std::string> MimeKopf::erster(std::string_view name) const {
  for (const auto& [n, v] : Felder)
    if (equalFold(n, name)) return v;
  return std::nullopt;
}

// The fields are copied into kopf, but rumpf points into e. After false, rumpf is unchanged and
// kopf may hold the fields read before the bad line.
bool kopfLesen(std::string_view e, MimeKopf& kopf, std::string_view& rumpf) {
  kopf.Felder.clear();
  size_t pos = 0;
  while (pos < e.size()) {
    if (pos > kKopfMax) return false;
    size_t weiter = 0;
    std::string_view z = zeile(e, pos, weiter);
    if (z.empty()) {
      rumpf = e.substr(weiter);
      return true;
    }
    // This test comes after the one for an empty line, so a line of blanks only counts as a
    // continuation that adds nothing and does not end the header. Folds are joined with one blank,
    // whatever the indentation: "lang" and "  gefaltet" give "lang gefaltet".
    if (istLeer(z.front())) {
      if (kopf.Felder.empty()) return false;
      std::string t = trim(z);
      if (!t.empty()) {
        std::string& v = kopf.Felder.back().second;
        if (!v.empty()) v += ' ';
        v += t;
      }
    } else {
      size_t doppel = z.find(':');
      if (doppel == std::string_view::npos || doppel == 0) return false;
      // Blanks between name and colon are tolerated, as in "Subject : x"; the loop below still
      // rejects blanks, control characters and non-ASCII bytes inside the name.
      std::string_view name = ohneLeerRechts(z.substr(0, doppel));
      for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7F) return false;
      kopf.Felder.emplace_back(std::string(name), trim(z.substr(doppel + 1)));
    }
    pos = weiter;
  }
  rumpf = {};
  return true;
}

// An empty result stands both for a missing parameter and for one given as "". The lower-casing
// matches the keys, which medientypLesen stores in lower case.
std::string Medientyp::parameter(std::string_view name) const {
  auto it = Parameter.find(toLower(name));
  return it == Parameter.end() ? std::string() : it->second;
}

// One cursor, i, runs over the value; leer and token both move it. Plain parameters go straight
// into the map, numbered pieces are collected in stuecke and joined only after the whole list is
// read, since they may come in any order.
std::optional<Medientyp> medientypLesen(std::string_view w) {
  size_t i = 0;
  auto leer = [&] {
    while (i < w.size() && (istLeer(w[i]) || w[i] == '\r' || w[i] == '\n')) ++i;
  };
  auto token = [&] {
    size_t a = i;
    while (i < w.size() && istTokenZeichen(static_cast<unsigned char>(w[i]))) ++i;
    return w.substr(a, i - a);
  };
  leer();
  Medientyp m;
  std::string_view haupt = token();
  if (haupt.empty()) return std::nullopt;
  m.Typ = toLower(haupt);
  if (i < w.size() && w[i] == '/') {
    ++i;
    std::string_view unter = token();
    if (unter.empty()) return std::nullopt;
    m.Typ += "/" + toLower(unter);
  }
  // Continuations of RFC 2231: name → (index → (value, extended)).
  std::map<std::string, std::map<int, std::pair<std::string, bool>>> stuecke;
  while (true) {
    leer();
    if (i >= w.size()) break;
    if (w[i] != ';') return std::nullopt;
    ++i;
    leer();
    if (i >= w.size()) break;  // a trailing ";" is common
    std::string name = toLower(token());
    if (name.empty()) return std::nullopt;
    leer();
    if (i >= w.size() || w[i] != '=') return std::nullopt;
    ++i;
    leer();
    std::string wert;
    if (i < w.size() && w[i] == '"') {
      ++i;
      bool zu = false;
      while (i < w.size()) {
        char c = w[i++];
        // The backslash is dropped and the next character taken literally, so \" does not close
        // the string. A backslash as the very last character is kept, but the missing quote then
        // fails the value.
        if (c == '\\' && i < w.size()) {
          wert += w[i++];
        } else if (c == '"') {
          zu = true;
          break;
        } else {
          wert += c;
        }
      }
      if (!zu) return std::nullopt;
    } else {
      std::string_view t = token();
      // An unquoted value may not be empty: "a=" is malformed, whereas a="" passes through the
      // branch above.
      if (t.empty()) return std::nullopt;
      wert = std::string(t);
    }
    // For "filename*0*" the last star sets ext, leaving "filename*0", which splits into the name
    // "filename" and index 0. "filename*" has no number and keeps index -1.
    bool ext = !name.empty() && name.back() == '*';
    std::string basis = ext ? name.substr(0, name.size() - 1) : name;
    int index = -1;
    if (size_t stern = basis.find('*'); stern != std::string::npos) {
      std::string nr = basis.substr(stern + 1);
      basis.resize(stern);
      // Four digits at most keep std::stoi within int, so it cannot throw.
      if (nr.empty() || nr.size() > 4 || nr.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      index = std::stoi(nr);
    }
    if (index < 0) {
      if (ext) {
        auto d = erweitert(wert);
        if (!d) return std::nullopt;
        wert = *d;
      }
      // A repeated name fails the whole value instead of letting one of them win; "x=1" together
      // with "x*=..." counts as repeated too, because both have the base name x.
      if (m.Parameter.count(basis)) return std::nullopt;
      m.Parameter[basis] = wert;
    } else {
      auto& s = stuecke[basis];
      if (s.count(index)) return std::nullopt;
      s[index] = {wert, ext};
    }
  }
  for (auto& [name, s] : stuecke) {
    if (m.Parameter.count(name)) continue;  // the plain form wins
    // The pieces are joined as raw bytes and converted once at the end, so that a character split
    // between them survives: "%C3" in piece 0 and "%A4" in piece 1 together form "ä".
    std::string roh;
    std::string cs;
    bool erstesErweitert = false;
    // Joining starts at index 0 and ends at the first gap: with pieces 0, 1 and 3, piece 3 is
    // ignored.
    for (int n = 0;; ++n) {
      auto it = s.find(n);
      if (it == s.end()) break;
      auto [wert, ext] = it->second;
      if (ext) {
        std::string_view v = wert;
        if (n == 0) {
          erstesErweitert = true;
          // Only piece 0 carries the charset'language' prefix; in later extended pieces a quote is
          // ordinary text.
          size_t a = v.find('\''), b = a == std::string_view::npos ? a : v.find('\'', a + 1);
          if (b == std::string_view::npos) return std::nullopt;
          cs = std::string(v.substr(0, a));
          v = v.substr(b + 1);
        }
        auto d = prozentLesen(v);
        if (!d) return std::nullopt;
        roh += *d;
      } else {
        roh += wert;
      }
    }
    if (!erstesErweitert || cs.empty()) {
      m.Parameter[name] = alsUTF8(roh);
    } else {
      auto d = zeichensatz(cs, roh);
      if (!d) return std::nullopt;
      m.Parameter[name] = *d;
    }
  }
  return m;
}

std::vector<std::string_view> multipartTeile(std::string_view rumpf, std::string_view grenze) {
  std::vector<std::string_view> teile;
  if (grenze.empty()) return teile;
  const std::string trenner = "--" + std::string(grenze);
  // A delimiter line: at a line start, "--boundary", optionally "--", then
  // only white space. Returns 1 for a delimiter, 2 for the closing one.
  auto art = [&](size_t pos, size_t& weiter) -> int {
    std::string_view z = zeile(rumpf, pos, weiter);
    if (!startsWith(z, trenner)) return 0;
    // For the boundary "g", "--g " leaves a blank and returns 1, "--g--" returns 2, and "--gx"
    // leaves "x" and returns 0, so a longer boundary with the same beginning is not mistaken for
    // this one.
    std::string_view rest = z.substr(trenner.size());
    int a = 1;
    if (startsWith(rest, "--")) {
      a = 2;
      rest.remove_prefix(2);
    }
    for (char c : rest)
      if (!istLeer(c)) return 0;
    return a;
  };
  size_t pos = 0;
  size_t weiter = 0;
  int a = 0;
  // the preamble
  while (pos < rumpf.size()) {
    a = art(pos, weiter);
    if (a) break;
    pos = weiter;
  }
  // Ends with no parts both when no delimiter was found and when the first one is already the
  // closing one.
  if (a != 1) return teile;
  size_t start = weiter;
  pos = weiter;
  while (pos < rumpf.size() && teile.size() < kTeileMax) {
    size_t naechste = 0;
    int b = art(pos, naechste);
    if (b) {
      // When two delimiter lines follow each other directly, pos equals start; the checks against
      // start then keep the part empty and stop ende from moving before it.
      size_t ende = pos;
      // the line end before the delimiter belongs to it
      if (ende > start && rumpf[ende - 1] == '\n') --ende;
      if (ende > start && rumpf[ende - 1] == '\r') --ende;
      teile.push_back(rumpf.substr(start, ende - start));
      if (b == 2) return teile;
      start = naechste;
    }
    pos = naechste;
  }
  // No closing delimiter: the open part is incomplete and left out.
  return teile;
}

std::optional<std::string> quotedPrintableLesen(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  size_t pos = 0;
  while (pos < d.size()) {
    size_t lf = d.find('\n', pos);
    bool hatEnde = lf != std::string_view::npos;
    std::string_view z = d.substr(pos, (hatEnde ? lf : d.size()) - pos);
    pos = hatEnde ? lf + 1 : d.size();
    // Trailing blanks go before decoding, so "b= " still ends in a soft break. A blank written as
    // "=20" survives, because it is decoded only afterwards.
    z = ohneLeerRechts(z);
    bool weich = false;
    for (size_t i = 0; i < z.size(); ++i) {
      if (z[i] != '=') {
        out += z[i];
        continue;
      }
      if (i + 1 == z.size()) {
        weich = true;
        break;
      }
      if (i + 2 >= z.size()) return std::nullopt;
      int h = hexWert(z[i + 1]), l = hexWert(z[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += char(h * 16 + l);
      i += 2;
    }
    // Hard line ends come out as CR LF even if the input had a bare LF; a soft break joins its
    // line to the next.
    if (hatEnde && !weich) out += "\r\n";
  }
  return out;
}

std::string decodeBase64Loose(std::string_view daten) {
  std::string rein;
  rein.reserve(daten.size());
  for (char c : daten)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') rein += c;
  // An empty result can mean empty input as well as a decoding failure; the caller cannot tell
  // them apart.
  auto d = base64Decode(rein);
  return d ? *d : std::string();
}

std::string decodeMimeHeaderSafe(std::string_view text) {
  if (text.empty()) return "";
  std::string out;
  std::string zwischen;  // white space since the last encoded word
  bool letztesWort = false;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "=?") == 0) {
      // =?charset?enc?text?=
      size_t q1 = text.find('?', i + 2);
      size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
      // The search starts after the third question mark because Q text may begin with "=", as in
      // "=?UTF-8?Q?=C3=A4?="; that question mark and "=" would otherwise pass for the end.
      size_t ende = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
      // The distance of 2 demands exactly one character as the encoding.
      if (ende != std::string_view::npos && q2 == q1 + 2) {
        std::string_view cs = text.substr(i + 2, q1 - i - 2);
        char enc = text[q1 + 1];
        std::string_view inhalt = text.substr(q2 + 1, ende - q2 - 1);
        std::optional<std::string> bytes;
        if (enc == 'B' || enc == 'b') {
          bytes = base64Decode(inhalt);
        } else if (enc == 'Q' || enc == 'q') {
          std::string b;
          bool ok = true;
          for (size_t k = 0; k < inhalt.size(); ++k) {
            char c = inhalt[k];
            if (c == '_') {
              b += ' ';
            } else if (c == '=') {
              if (k + 2 >= inhalt.size()) {
                ok = false;
                break;
              }
              int h = hexWert(inhalt[k + 1]), l = hexWert(inhalt[k + 2]);
              if (h < 0 || l < 0) {
                ok = false;
                break;
              }
              b += char(h * 16 + l);
              k += 2;
            } else {
              b += c;
            }
          }
          if (ok) bytes = b;
        }
        // A word that fails here is not skipped as a whole: control falls through, its "=" is
        // copied as plain text and scanning goes on with the next character.
        if (!cs.empty() && bytes && inhalt.find(' ') == std::string_view::npos) {
          auto dekodiert = zeichensatz(cs, *bytes);
          if (!dekodiert) return std::string(text);  // an unknown character set: all undecoded
          // White space is held back until what follows it is known. It is dropped only between
          // two decoded words; before ordinary text, or a first word, it is written out.
          if (!letztesWort) out += zwischen;
          zwischen.clear();
          out += *dekodiert;
          letztesWort = true;
          i = ende + 2;
          continue;
        }
      }
    }
    if (istLeer(text[i])) {
      zwischen += text[i++];
      continue;
    }
    out += zwischen;
    zwischen.clear();
    out += text[i++];
    letztesWort = false;
  }
  out += zwischen;
  return out;
}

std::optional<std::pair<std::string, int>> mailDatumLesen(std::string_view text) {
  // Comments such as "(CET)" at the end are dropped.
  std::string t(text);
  while (true) {
    size_t a = t.find('(');
    if (a == std::string::npos) break;
    size_t b = t.find(')', a);
    // Each pass removes at least the "(", so the loop ends; an unclosed comment is cut to the end
    // of the text.
    t.erase(a, b == std::string::npos ? std::string::npos : b - a + 1);
  }
  for (char& c : t)
    if (c == ',' || c == '\t') c = ' ';
  std::vector<std::string> w;
  for (auto& s : split(t, ' '))
    if (!s.empty()) w.push_back(s);
  size_t k = 0;
  // A first word that does not start with a digit is skipped unread: it is not compared with the
  // date.
  if (k < w.size() && !w[k].empty() && !std::isdigit(static_cast<unsigned char>(w[k][0]))) ++k;  // day name
  if (w.size() < k + 4) return std::nullopt;
  auto zahl = [](const std::string& s, int& n) {
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoi(s);
    return true;
  };
  int tag = 0, jahr = 0;
  if (!zahl(w[k], tag)) return std::nullopt;
  static const char* monate[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  int monat = 0;
  std::string m = toLower(w[k + 1]);
  for (int n = 0; n < 12; ++n)
    if (m == monate[n]) monat = n + 1;
  if (!monat || !zahl(w[k + 2], jahr)) return std::nullopt;
  // The number of digits decides, not the value: "26" becomes 2026, "85" becomes 1985, "126"
  // becomes 2026, and four digits are taken as written.
  if (w[k + 2].size() <= 2) jahr += jahr < 50 ? 2000 : 1900;
  else if (w[k + 2].size() == 3) jahr += 1900;
  auto zeitTeile = split(w[k + 3], ':');
  int hh = 0, mm = 0, ss = 0;
  if (zeitTeile.size() < 2 || zeitTeile.size() > 3 || !zahl(zeitTeile[0], hh) || !zahl(zeitTeile[1], mm) ||
      (zeitTeile.size() == 3 && !zahl(zeitTeile[2], ss)))
    return std::nullopt;
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  // A leap second is folded into the second before it, so the result stays an ordinary clock time.
  if (ss == 60) ss = 59;
  int offset = 0;
  if (w.size() > k + 4) {
    std::string z = w[k + 4];
    if ((z[0] == '+' || z[0] == '-') && z.size() == 5 && z.find_first_not_of("0123456789", 1) == std::string::npos) {
      int v = std::stoi(z.substr(1));
      if (v % 100 > 59) return std::nullopt;
      // "+0530" gives v = 530, so 5 * 3600 + 30 * 60 = 19800 seconds; with "-" the sum is negated
      // as a whole.
      offset = (v / 100 * 3600 + v % 100 * 60) * (z[0] == '-' ? -1 : 1);
    } else {
      static const std::pair<const char*, int> namen[] = {{"ut", 0},       {"gmt", 0},      {"z", 0},
                                                           {"est", -5},     {"edt", -4},     {"cst", -6},
                                                           {"cdt", -5},     {"mst", -7},     {"mdt", -6},
                                                           {"pst", -8},     {"pdt", -7}};
      std::string lz = toLower(z);
      bool bekannt = false;
      for (const auto& [n, h] : namen)
        if (lz == n) {
          offset = h * 3600;
          bekannt = true;
        }
      // Military and unknown zone names mean "no zone information" (RFC 5322 4.3).
      if (!bekannt) offset = 0;
    }
  }
  using namespace std::chrono;
  year_month_day ymd{year{jahr}, month{unsigned(monat)}, day{unsigned(tag)}};
  if (!ymd.ok()) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", jahr, monat, tag, hh, mm, ss);
  return std::make_pair(std::string(buf), offset);
}

std::string adresseAusKopf(std::string_view from) {
  std::string_view s = from;
  // The last "<" counts, so one inside the display name does no harm as long as the address
  // follows in its own brackets.
  size_t lt = s.rfind('<');
  if (lt != std::string_view::npos) {
    size_t gt = s.find('>', lt);
    if (gt == std::string_view::npos) return "";
    s = s.substr(lt + 1, gt - lt - 1);
  }
  std::string a = trim(s);
  // Without brackets the whole text is the candidate, so "Name a@b" is refused for its blank
  // rather than guessed at.
  if (a.find('@') == std::string::npos || a.find_first_of(" \t,;\"") != std::string::npos) return "";
  return toLower(a);
}

}  // namespace kh::smime

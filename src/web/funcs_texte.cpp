// Short text functions of the template set.
#include <utf8proc.h>

#include "finance/bankimport/leser.h"
#include "fmtde/text.h"
#include "betriebe/artikel/artikel.h"
#include "betriebe/artikel/einheiten.h"
#include "betriebe/belege/beleg.h"
#include "schema/spalten.h"
#include "web/funcs.h"
#include "web/funcs_intern.h"
#include "web/markup.h"

namespace kh::web::funcs {

using tmpl::fn;
using tmpl::Kind;
using tmpl::Value;

// Splits a text into its UTF-8 characters, so that lengths and cuts never fall inside one. The
// pieces are views into the caller's text, which must outlive them, and joined together they give
// that text again. A character here is one code point: a letter followed by a combining accent
// counts as two.
std::vector<std::string_view> zeichen(std::string_view s) {
  std::vector<std::string_view> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // utf8proc answers broken bytes with a negative number. Taking such a byte as a piece of its
    // own keeps it in the result and keeps the loop moving.
    size_t len = n > 0 ? static_cast<size_t>(n) : 1;
    out.push_back(s.substr(i, len));
    i += len;
  }
  return out;
}

namespace {

// Walks the text as zeichen does and replaces each code point by what the given function returns.
// The result may differ from the input in its byte length, so offsets into one are not valid in
// the other.
template <class Map>
std::string mapCase(std::string_view s, Map&& map) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // A byte that is not valid UTF-8 is copied unchanged, so damaged text passes through without
    // loss.
    if (n <= 0) {
      out += s[i];
      ++i;
      continue;
    }
    // Four bytes are the longest form a code point has in UTF-8.
    utf8proc_uint8_t buf[4];
    auto m = utf8proc_encode_char(map(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    i += static_cast<size_t>(n);
  }
  return out;
}

// Removes all slashes at both ends and keeps the inner ones: "//kunden//" becomes "kunden" and "/"
// becomes empty. The second loop stops at a, so a text of slashes alone cannot run past its start.
std::string trimSlashes(std::string_view p) {
  size_t a = 0, b = p.size();
  while (a < b && p[a] == '/') ++a;
  while (b > a && p[b - 1] == '/') --b;
  return std::string(p.substr(a, b - a));
}

// Drops the ordinary blank only. Tabs and no-break spaces stay in the text.
std::string withoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string firstUpper(std::string_view s) {
  auto z = zeichen(s);
  if (z.empty()) return "";
  return upperU(z[0]);
}

}  // namespace

// "ß" has no simple upper-case mapping of its own and stays as it is.
std::string upperU(std::string_view s) {
  return mapCase(s, [](utf8proc_int32_t c) { return c == 0xDF ? c : utf8proc_toupper(c); });
}
std::string lowerU(std::string_view s) { return mapCase(s, [](utf8proc_int32_t c) { return utf8proc_tolower(c); }); }

// Gives an empty view for a value that is no string, the same as for an empty string. Where the
// difference counts, ask textValid first.
std::string_view textOf(const Value& v) { return v.kind() == Kind::String ? v.str() : std::string_view(); }
bool textValid(const Value& v) { return v.kind() == Kind::String; }

// Shortens to at most n characters including the ellipsis, after trimming. "Hallo, Welt" with 7
// keeps six characters, "Hallo,", then loses the comma and becomes "Hallo…".
std::string kuerzen(std::string_view s, int64_t n) {
  std::string t = fmtde::trimSpace(s);
  auto z = zeichen(t);
  // With a limit of 1 or less there is no room for a character and the ellipsis, so the trimmed
  // text comes back whole and may be longer than n.
  if (n <= 1 || static_cast<int64_t>(z.size()) <= n) return t;
  size_t keep = static_cast<size_t>(n - 1);
  while (keep > 0) {
    std::string_view c = z[keep - 1];
    // The en dash takes several bytes, and comparing it works because each piece is a full
    // character. If only separators are left, keep reaches 0 and the result is the ellipsis alone.
    if (c == " " || c == "," || c == "." || c == ";" || c == ":" || c == "-" || c == "–") {
      --keep;
    } else {
      break;
    }
  }
  std::string out;
  for (size_t i = 0; i < keep; ++i) out += z[i];
  return out + "…";
}

std::string dateiSymbol(std::string_view name) {
  // Cuts off the folder first, with either kind of slash, so that a dot in a folder name is not
  // taken for the start of an extension.
  size_t seg = name.find_last_of("/\\");
  std::string_view last = seg == std::string_view::npos ? name : name.substr(seg + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "bi-file-earmark";
  std::string ext = lowerU(last.substr(dot));
  if (ext == ".pdf") return "bi-file-earmark-pdf";
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp") return "bi-file-earmark-image";
  if (ext == ".xls" || ext == ".xlsx" || ext == ".ods" || ext == ".csv") return "bi-file-earmark-spreadsheet";
  if (ext == ".xml") return "bi-file-earmark-code";
  if (ext == ".zip") return "bi-file-earmark-zip";
  if (ext == ".txt" || ext == ".odt" || ext == ".doc" || ext == ".docx") return "bi-file-earmark-text";
  return "bi-file-earmark";
}

// Stores each function under the name templates call it by. A name added or removed here also has
// to change in the test TheWholeSetIsRegistered, which compares the full list.
void registerTexte(tmpl::FuncMap& fm) {
  fm["upper"] = fn([](const std::string& s) { return upperU(s); });
  fm["trimSpace"] = fn([](const std::string& s) { return fmtde::trimSpace(s); });
  // a number that is still a draft's (lists show "Entwurf" for it, not the internal id)
  fm["isDraftDocumentNumber"] = fn([](const std::string& s) { return betriebe::IsDraftDocumentNumber(s); });
  fm["hasPrefix"] = fn([](std::string_view s, std::string_view p) { return s.starts_with(p); });
  fm["hasSuffix"] = fn([](std::string_view s, std::string_view p) { return s.ends_with(p); });
  fm["contains"] = fn([](std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; });
  // These three answer from their arguments alone and change nothing. A function that reads
  // outside state does not belong in this list.
  for (const char* rein : {"hasPrefix", "hasSuffix", "contains"}) fm.markPure(rein);
  fm["join"] = fn([](const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += sep;
      out += parts[i];
    }
    return out;
  });
  // The maxlength of a form field: the length of its column in the schema
  // (a TEXT column's limit in bytes, which the server counts).
  fm["spaltenlaenge"] = fn([](const std::string& table, const std::string& column) {
    const int64_t n = schema::Feldgrenze(table, column);
    // A misspelt table or column fails the page at once instead of giving the form field a limit
    // of 0.
    if (n <= 0) throw kh::Error("spaltenlaenge: keine Textspalte " + table + "." + column);
    return n;
  });
  // The maxlength of the number of a new article (room for its default
  // variant's ending).
  fm["artikelnummerLaenge"] = fn([] { return betriebe::ArtikelnummerHoechstens(); });
  fm["truncate"] = fn([](const std::string& s, int64_t n) {
    // Without this check a negative length would pass the comparison below and quietly give an
    // empty text.
    if (n < 0) throw kh::Error("truncate: negative Länge");
    auto z = zeichen(s);
    if (static_cast<int64_t>(z.size()) <= n) return s;
    std::string out;
    for (int64_t i = 0; i < n; ++i) out += z[static_cast<size_t>(i)];
    return out;
  });
  fm["kuerzen"] = fn([](const std::string& s, int64_t n) { return kuerzen(s, n); });
  fm["ucfirst"] = fn([](const std::string& s) {
    auto z = zeichen(s);
    if (z.empty()) return std::string();
    // The rest starts after the byte length of the original first character, not of its capital,
    // which may be encoded in a different number of bytes.
    return upperU(z[0]) + s.substr(z[0].size());
  });
  // A message shown as a sentence: its first word capitalised when it is a
  // plain lower-case word (the texts of the repositories start that way);
  // a file name or a code in front ("notiz.txt: …") stays as written.
  fm["satzanfang"] = fn([](const std::string& s) { return kh::web::satzanfang(s); });
  // An empty text gives "A", so the caller gets a letter in either case.
  fm["slice1"] = fn([](const std::string& s) { return s.empty() ? std::string("A") : firstUpper(s); });
  fm["fileExtUpper"] = fn([](const std::string& name) -> std::string {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return "";
    return upperU(std::string_view(name).substr(dot + 1));
  });
  fm["maskIBAN"] = fn([](const std::string& s) {
    std::string t = withoutBlanks(s);
    // From nine characters on only the first and last four remain: "DE1234567890" becomes
    // "DE12…7890". Anything shorter is shown whole, without its blanks.
    if (t.size() > 8) return t.substr(0, 4) + "…" + t.substr(t.size() - 4);
    return t;
  });
  fm["sepaGrund"] = fn([](const std::string& code) { return finance::SepaRueckgabegrundText(code); });
  fm["ibanGroups"] = fn([](const std::string& s) {
    std::string t = withoutBlanks(s);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
      if (i > 0 && i % 4 == 0) out += ' ';
      out += t[i];
    }
    // The closing blank is part of the result, even after an incomplete group: 22 characters end
    // in "90 ", and an empty text gives a single blank.
    return out + " ";
  });
  fm["taskSearchKey"] = fn([](const std::string& s, const Value& extra) {
    // If extra holds no string, only the joining blank is added, and the trim takes it off again:
    // "Titel" gives "titel".
    return lowerU(fmtde::trimSpace(s + " " + std::string(textOf(extra))));
  });
  fm["unitShort"] = fn([](const std::string& code) -> std::string { return fmtde::EinheitKurz(code); });
  fm["matchInfo"] = fn([](const Value& iban, const Value& name, const Value& zweck) {
    std::string out;
    auto add = [&](const char* prefix, const Value& v) {
      // NULL and blank values are skipped together with their prefix, and the separator goes in
      // only once something stands before it. The value itself is added with its own blanks.
      if (!textValid(v) || fmtde::trimSpace(textOf(v)).empty()) return;
      if (!out.empty()) out += " · ";
      out += prefix;
      out += textOf(v);
    };
    add("IBAN: ", iban);
    add("Name: ", name);
    add("Zweck: ", zweck);
    return out;
  });
  fm["routeOf"] = fn([](const std::string& path) {
    std::string t = trimSlashes(path);
    if (t.empty()) return std::string("dashboard");
    // Without a further slash find gives npos, and substr then returns the whole text.
    return t.substr(0, t.find('/'));
  });
  fm["actionOf"] = fn([](const std::string& path) {
    std::string t = trimSlashes(path);
    size_t slash = t.find('/');
    std::string rest = slash == std::string::npos ? std::string() : t.substr(slash + 1);
    if (rest.empty()) return std::string("index");
    for (char& c : rest) {
      if (c == '/') c = '-';
    }
    return rest;
  });
  fm["isBetriebOwnEditPath"] = fn([](const std::string& path) {
    std::string t = trimSlashes(path);
    std::vector<std::string> seg;
    size_t start = 0;
    while (true) {
      size_t s = t.find('/', start);
      // Empty segments are kept, so "betriebe//edit" still has three parts. That is why the middle
      // one is checked for being empty further down.
      seg.push_back(t.substr(start, s == std::string::npos ? std::string::npos : s - start));
      if (s == std::string::npos) break;
      start = s + 1;
    }
    // The size is tested first because the other conditions read the elements 0, 1 and 2.
    if (seg.size() != 3 || seg[0] != "betriebe" || seg[2] != "edit" || seg[1].empty()) return false;
    for (char c : seg[1]) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  });
  fm["dateiSymbol"] = fn([](const std::string& name) { return dateiSymbol(name); });
  fm["backupDestinations"] = fn([](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // After a closing comma start equals the size, which is still a valid position for substr. The
    // last part is then empty and is dropped, so " a, ,b ," gives "a" and "b".
    while (start <= s.size()) {
      size_t c = s.find(',', start);
      std::string part = fmtde::trimSpace(std::string_view(s).substr(start, c == std::string::npos ? std::string::npos : c - start));
      if (!part.empty()) out.push_back(std::move(part));
      if (c == std::string::npos) break;
      start = c + 1;
    }
    return out;
  });

  // The HTML type passes the engine unescaped, so textFormatiert has to escape outside text
  // itself. textKlar below returns a plain string and leaves that to the engine.
  fm["textFormatiert"] = fn([](const std::string& s) { return tmpl::HTML{textFormatiert(s)}; });
  fm["mitVerweisen"] = fn([](const std::string& s) { return tmpl::HTML{mitVerweisen(s)}; });
  // A unit as every unit picker shows it (see the partial "einheit_optionen").
  fm["einheitAnzeige"] = fn([](const std::string& code, const std::string& name) { return betriebe::EinheitAnzeige(code, name); });
  fm["einheitKurz"] = fn([](const std::string& code, const std::string& name) { return betriebe::EinheitKurzform(code, name); });
  fm["einheitSuche"] = fn([](const std::string& code) { return betriebe::EinheitSuchworte(code); });
  fm["textKlar"] = fn([](const std::string& s) { return textOhneAuszeichnung(s); });
  // The format is only compared and not copied into the markup, which is returned unescaped. An
  // unknown format gets the grey badge with a dash.
  fm["sourceFormatBadge"] = fn([](const std::string& f) {
    const char* cls = "bg-secondary";
    const char* text = "—";
    if (f == "pdf") {
      text = "PDF";
    } else if (f == "manual") {
      text = "manuell";
    } else if (f == "zugferd") {
      cls = "bg-info", text = "ZUGFeRD";
    } else if (f == "xrechnung_cii") {
      cls = "bg-info", text = "XRechnung CII";
    } else if (f == "xrechnung_ubl") {
      cls = "bg-info", text = "XRechnung UBL";
    }
    return tmpl::HTML{std::string("<span class=\"badge ") + cls + "\">" + text + "</span>"};
  });
}

}  // namespace kh::web::funcs

namespace kh::web {

std::string satzanfang(const std::string& s) {
  const size_t ende = s.find(' ');
  // A single word and a text that begins with a blank are returned unchanged. Past this point the
  // first word has at least one byte, so z[0] below exists.
  if (ende == std::string::npos || ende == 0) return s;
  for (size_t i = 0; i < ende; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') continue;
    // ä ö ü ß in UTF-8
    if (c == 0xC3 && i + 1 < ende) {
      const unsigned char n = static_cast<unsigned char>(s[i + 1]);
      if (n == 0xA4 || n == 0xB6 || n == 0xBC || n == 0x9F) {
        ++i;
        continue;
      }
    }
    return s;
  }
  auto z = funcs::zeichen(s);
  return funcs::upperU(z[0]) + s.substr(z[0].size());
}

}  // namespace kh::web

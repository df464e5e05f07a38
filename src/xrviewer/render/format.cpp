// The small functions with which the view turns values of the document
// into display text. Pure functions of their arguments and the language.
#include <utf8proc.h>

#include <cstdio>

#include "common/strings.h"
#include "common/utf8.h"
#include "xrviewer/codes/codes.h"
#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {

// Counts characters, not bytes, so the length limits in packLines and looksLikeLeitweg treat an
// umlaut as one.
size_t zeichen(std::string_view s) { return runeCount(s); }

bool blank(std::string_view s) { return trim(s).empty(); }

// Upper-cases code point by code point with utf8proc's simple mapping, so one character always
// gives exactly one character. The byte length may still change, which makes the reserve only a
// hint.
std::string gross(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t rest = utf8proc_ssize_t(s.size());
  while (rest > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, rest, &cp);
    if (n <= 0) {  // an invalid byte stays as it is
      out.push_back(char(*p));
      ++p;
      --rest;
      continue;
    }
    // Four bytes hold the longest UTF-8 sequence. utf8proc writes no terminating zero, so the
    // length m has to go into append.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_toupper(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), size_t(m));
    p += n;
    rest -= n;
  }
  return out;
}

// An unset value gives an empty text and so stays distinct from a zero. The number is first
// written in the German form, which l.Num takes as its input; p is the number of decimals, and pct
// passes -1.
std::string num(const Lang& l, const model::Dec& d, int p) {
  if (!d.IsSet()) return "";
  return l.Num(d.FormatDE(p));
}

std::string money(const Lang& l, const model::Dec& d) { return num(l, d, 2); }

std::string moneyCur(const Lang& l, const model::Dec& d, std::string_view cur) {
  if (!d.IsSet()) return "";
  std::string s = money(l, d);
  if (!cur.empty()) s += " " + std::string(cur);
  return s;
}

// The amount in whole cents: 12.34 times 100 is 1234. Unlike num, this cannot tell an unset value
// from a zero, as both give 0.
int64_t cents(const model::Dec& d) {
  if (!d.IsSet()) return 0;
  model::Dec c = d.Mul(model::Dec(100, 0)).Round(0);
  // A value beyond 64 bits is no amount of any document; it is capped.
  const model::Dec::Int& u = c.Unscaled();
  // The comparison runs in the wide integer type of Dec, before the cast; casting first would
  // already have lost the high digits.
  static const model::Dec::Int maxI(INT64_MAX), minI(INT64_MIN);
  if (u > maxI) return INT64_MAX;
  if (u < minI) return INT64_MIN;
  return static_cast<int64_t>(u);
}

// German puts a space before the sign, other languages do not: "19 %" against "19%".
std::string pct(const Lang& l, const model::Dec& d) {
  if (!d.IsSet()) return "";
  if (l.German()) return d.FormatDE(-1) + " %";
  return num(l, d, -1) + "%";
}

// A date that could not be set falls back to its raw text, so the reader still sees what the
// document says.
std::string date(const Lang& l, const model::Date& d) {
  if (d.IsSet()) return l.Date(d.Local());
  return d.Raw();
}

std::string period(const Lang& l, const model::Period& p) {
  if (p.Start.IsSet() && p.End.IsSet()) return date(l, p.Start) + " – " + date(l, p.End);
  if (p.Start.IsSet()) return l.T("ab %s", date(l, p.Start));
  return l.T("bis %s", date(l, p.End));
}

// Sizes below 1 MB are cut to whole KB by integer division, so 1536 bytes show as "1 KB". From 1
// MB on there is one decimal: 1572864 bytes give "1.5", then "1,5", because l.Num expects the
// German form.
std::string size(const Lang& l, int64_t n) {
  if (n < 1024) return l.T("%d Byte", n);
  if (n < 1048576) return std::to_string(n / 1024) + " KB";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", double(n) / 1048576.0);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = ',';
  return l.Num(s) + " MB";
}

std::string first(const std::vector<std::string>& l) { return l.empty() ? "" : l.front(); }

// The first text that is not blank, returned with its outer white space intact, while nonEmpty
// trims what it keeps.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (!blank(t)) return std::string(t);
  return "";
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& l) {
  std::vector<std::string> out;
  for (const auto& s : l)
    if (!blank(s)) out.push_back(trim(s));
  return out;
}

// A blank value drops the prefix too, so no label is left standing without its value.
std::string prefix(std::string_view p, std::string_view v) {
  if (blank(v)) return "";
  return std::string(p) + std::string(v);
}

std::string nonEmptyPrefix(std::string_view p, std::string_view v) { return prefix(p, v); }

std::string exemptionCode(std::string_view code) { return code.empty() ? "" : "(" + std::string(code) + ")"; }

std::string kindClass(model::Kind k) {
  switch (k) {
    case model::KindCreditNote: return "creditnote";
    case model::KindQuotation: return "quotation";
    case model::KindDeliveryNote: return "despatch";
    default: return "invoice";
  }
}

std::string locale(const Lang& l) { return l.German() ? "de-DE" : "en-GB"; }

// A code without a short form comes back unchanged, so the caller always has something to show for
// a code that is not empty.
std::string shortTaxCat(std::string_view code) {
  if (code == "K") return "innergem.";
  if (code == "O") return "nicht steuerbar";
  if (code == "Z") return "Nullsatz";
  if (code == "E") return "befreit";
  if (code == "G") return "Export";
  if (code == "AE") return "Reverse Charge";
  return std::string(code);
}

// Removes the spaces already there and then groups by four, so text that is grouped already comes
// out the same. 22 characters become five groups of four and one of two; fewer than 15 stay
// ungrouped.
std::string formatIBAN(std::string_view s) {
  std::string k;
  for (char c : s)
    if (c != ' ') k.push_back(c);
  if (k.size() < 15) return k;
  std::string out;
  for (size_t i = 0; i < k.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    out.push_back(k[i]);
  }
  return out;
}

// A test of the shape only: a hyphen somewhere, at least six characters and an ASCII digit in
// front. No check digits are computed.
bool looksLikeLeitweg(std::string_view s) {
  return s.find('-') != std::string_view::npos && zeichen(s) > 5 && !s.empty() && s[0] >= '0' && s[0] <= '9';
}

// Keeps the last three steps of a longer path: "/a/b/c/d" becomes "b › c › d". Empty steps from
// leading or doubled slashes are dropped first, so they do not count towards the four.
std::string friendlyPath(std::string_view path) {
  std::vector<std::string> teile;
  for (auto& t : split(path, '/'))
    if (!t.empty()) teile.push_back(t);
  if (teile.size() >= 4) teile.erase(teile.begin(), teile.end() - 3);
  return join(teile, " › ");
}

// Sources in falling order: the declared type, the file extension, the first bytes of the data,
// and last the generic binary type. A declared type of "url" counts as none.
std::string guessMime(const model::Attachment& a) {
  if (!a.MimeType.empty() && a.MimeType != "url") return a.MimeType;
  std::string name = a.Filename;
  // The directory part goes first; otherwise the dot in "v1.2/scan" would be taken for the start
  // of an extension.
  if (auto p = name.rfind('/'); p != std::string::npos) name = name.substr(p + 1);
  if (auto p = name.rfind('.'); p != std::string::npos) {
    std::string ext = toLower(name.substr(p));
    static const std::pair<const char*, const char*> endungen[] = {
        {".csv", "text/csv"},        {".gif", "image/gif"},        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},     {".txt", "text/plain"},       {".xml", "application/xml"},
        {".pdf", "application/pdf"}, {".png", "image/png"},
    };
    for (auto& [e, m] : endungen)
      if (ext == e) return m;
  }
  // More than four bytes are required so that the signature checks below have enough data. The PNG
  // check starts at offset 1, since byte 0 of that signature is not a letter.
  if (a.Data && a.Data->size() > 4) {
    const std::string& d = *a.Data;
    if (startsWith(d, "%PDF")) return "application/pdf";
    if (startsWith(d, "\xFF\xD8")) return "image/jpeg";
    if (d.compare(1, 3, "PNG") == 0) return "image/png";
  }
  return "application/octet-stream";
}

std::string MimeOf(const model::Attachment& a) { return guessMime(a); }

std::string attName(const model::Attachment& a) { return firstNonEmpty({a.Filename, a.ID, a.Description, a.Key}); }

// One byte from 'A' (65) to 'z' (122) is enough to leave the text alone: "HRB 123" stays, while
// "123" gets the label in front. The loop reads unsigned bytes, so those of multi-byte characters
// lie above the range.
std::string registerText(const Lang& l, std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return t;
  for (unsigned char c : t)
    if (c >= 65 && c <= 122) return t;
  return l.S("Register-Nr.") + " " + t;
}

// Splits in two stages, first at line breaks and '|', then at "//" within each field. "A | B // C"
// gives the three parts A, B and C; pieces that are empty after collapsing are dropped.
std::vector<std::string> legalParts(std::string_view s) {
  std::vector<std::string> out;
  std::string t = trim(s);
  if (t.empty()) return out;
  std::vector<std::string> felder;
  std::string cur;
  for (char c : t) {
    if (c == '\n' || c == '|') {
      felder.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  felder.push_back(cur);
  for (const auto& f : felder) {
    if (f.empty()) continue;
    size_t start = 0;
    while (true) {
      size_t p = f.find("//", start);
      std::string stueck = collapseSpace(f.substr(start, p == std::string::npos ? std::string::npos : p - start));
      if (!stueck.empty()) out.push_back(stueck);
      if (p == std::string::npos) break;
      // Steps over both slashes. If they end the field, start equals its length, which substr
      // still accepts; the empty piece is dropped and the loop ends.
      start = p + 2;
    }
  }
  return out;
}

// Fills lines greedily in the given order. The 3 is the separator " · " counted in characters: 100
// + 37 + 3 = 140 still fits, 38 would open a new line. A part longer than 140 characters is not
// cut and gets a line of its own.
std::vector<std::string> packLines(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  if (parts.empty()) return out;
  std::string cur = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    if (zeichen(cur) + zeichen(parts[i]) + 3 <= 140) {
      cur += " · " + parts[i];
    } else {
      out.push_back(cur);
      cur = parts[i];
    }
  }
  // cur always holds the line still being filled, so the last one has to be added after the loop.
  out.push_back(cur);
  return out;
}

std::vector<std::string> addressLines(const Lang& l, const model::Address& a) {
  std::vector<std::string> out = a.Lines;
  std::string ort = trim(a.Zip + " " + a.City);
  if (!ort.empty()) out.push_back(ort);
  if (!a.Subdivision.empty()) out.push_back(a.Subdivision);
  // The country is left out for "DE". Otherwise its name is translated before it is upper-cased,
  // because l.S needs the text as codes::Country gives it.
  if (!a.Country.empty() && a.Country != "DE") {
    std::string land = l.S(codes::Country(a.Country));
    out.push_back(gross(land));
  }
  return out;
}

partyView party(const Lang& l, const model::Party& p) {
  partyView v;
  v.Name = p.Name;
  if (!p.TradingName.empty()) v.Lines.push_back(p.TradingName);
  for (auto& z : addressLines(l, p.Address)) v.Lines.push_back(z);
  return v;
}

}  // namespace kh::xrviewer::render

// Labels and values the reader took from the file that are German
// sentences of a known shape: translated, with their dates rewritten, when
// the document is shown in another language.
#include <re2/re2.h>

#include <chrono>

#include "xrviewer/render/view.h"

namespace kh::xrviewer::render {
namespace {

// DD.MM.YYYY of a valid calendar date in the language's form; else the text.
std::string datumUmsetzen(const Lang& l, std::string_view t) {
  using namespace std::chrono;
  if (t.size() != 10 || t[2] != '.' || t[5] != '.') return std::string(t);
  auto zahl = [&](size_t von, size_t n) {
    int v = 0;
    for (size_t i = von; i < von + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return -1;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  int d = zahl(0, 2), m = zahl(3, 2), y = zahl(6, 4);
  if (d < 0 || m < 0 || y < 0) return std::string(t);
  year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
  if (!ymd.ok()) return std::string(t);
  return l.Date(local_seconds(local_days(ymd)));
}

// Every match of re in s replaced by what ersatz makes of its first group.
template <class F>
std::string ersetzen(const std::string& s, const RE2& re, F ersatz) {
  std::string out;
  size_t pos = 0;
  while (pos <= s.size()) {
    re2::StringPiece teile[2];
    if (!re.Match(s, pos, s.size(), RE2::UNANCHORED, teile, 2)) break;
    size_t anfang = size_t(teile[0].data() - s.data());
    out.append(s, pos, anfang - pos);
    out += ersatz(std::string_view(teile[1].data(), teile[1].size()));
    pos = anfang + teile[0].size();
    if (teile[0].empty()) {  // never loop on an empty match
      if (pos < s.size()) out.push_back(s[pos]);
      ++pos;
    }
  }
  if (pos < s.size()) out.append(s, pos, std::string::npos);
  return out;
}

}  // namespace

std::string locLabel(const Lang& l, std::string_view label) {
  static const RE2 partei(R"(^Beteiligte Partei \((.*)\)$)");
  std::string innen;
  if (RE2::FullMatch(re2::StringPiece(label.data(), label.size()), partei, &innen))
    return l.T("Beteiligte Partei (%s)", innen);
  return l.S(label);
}

std::string locValue(const Lang& l, std::string_view value) {
  if (l.German() || value.empty()) return std::string(value);
  static const RE2 netto(R"(^Zahlbar innerhalb von (\d+) Tagen netto\.$)");
  static const RE2 bis(R"(^Zahlbar bis (\d{2}\.\d{2}\.\d{4})\.$)");
  static const RE2 mhd(R"(, MHD (\d{2}\.\d{2}\.\d{4}))");
  static const RE2 vomAm(R"(^(.+) (vom|am) (\d{2}\.\d{2}\.\d{4})$)");
  static const RE2 datum(R"(\b(\d{2}\.\d{2}\.\d{4})\b)");
  re2::StringPiece v(value.data(), value.size());
  std::string a, b, c;
  if (RE2::FullMatch(v, netto, &a)) return l.T("Zahlbar innerhalb von %s Tagen netto.", a);
  if (RE2::FullMatch(v, bis, &a)) return l.T("Zahlbar bis %s.", datumUmsetzen(l, a));
  std::string s = ersetzen(std::string(value), mhd,
                           [&](std::string_view d) { return l.T(", MHD %s", datumUmsetzen(l, d)); });
  if (RE2::FullMatch(s, vomAm, &a, &b, &c)) return l.T("%s " + b + " %s", a, datumUmsetzen(l, c));
  return ersetzen(s, datum, [&](std::string_view d) { return datumUmsetzen(l, d); });
}

}  // namespace kh::xrviewer::render

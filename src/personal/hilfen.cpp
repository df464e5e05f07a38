// Value conventions, dates, clock times and rounding of the package.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/log.h"
#include "common/strings.h"
#include "fmtde/fmtde.h"
#include "personal/intern.h"

namespace kh::personal {

// The stored text is the trimmed one, so a value of blanks and an empty value both end up as NULL.
db::Value nzs(std::string_view s) {
  std::string t = trim(s);
  if (t.empty()) return db::Value();
  return db::Value(std::move(t));
}
db::Value nzi(int64_t id) { return id > 0 ? db::Value(id) : db::Value(); }
// Just an exact zero becomes NULL; a negative amount passes through, so callers that forbid it
// must check beforehand.
db::Value nzf(double v) { return v == 0 ? db::Value() : db::Value(v); }

// Parts are collected before joining so that a missing number or name leaves no stray blank: "12"
// with a NULL name gives "12".
std::string projektLabel(const db::Value& nummer, const db::Value& name) {
  std::vector<std::string> teile;
  for (const auto* v : {&nummer, &name}) {
    const std::string s = trim(v->asString());
    if (!s.empty()) teile.push_back(s);
  }
  return join(teile, " ");
}

void protokoll(std::string_view msg) { log::line(log::kFehler, msg); }

// Halves go away from zero, as std::round does: 2.5 with 0 places gives 3, -2.5 gives -3.
double runden(double v, int stellen) {
  const double f = std::pow(10.0, stellen);
  return std::round(v * f) / f;
}

namespace {

// The number of a run of digits already checked; read for every time row of
// a month, so without the copies and locale of std::stoi.
int ziffern(std::string_view s) {
  // There is no check for sign, foreign characters or overflow here, so callers pass short runs
  // already known to be digits.
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

std::optional<std::chrono::sys_days> tagAus(std::string_view datum) {
  if (!fmtde::isoDatumGueltig(datum)) return std::nullopt;
  using namespace std::chrono;
  // The fixed offsets rely on the date check above having accepted the text.
  const int j = ziffern(datum.substr(0, 4));
  const unsigned m = unsigned(ziffern(datum.substr(5, 2)));
  const unsigned t = unsigned(ziffern(datum.substr(8, 2)));
  return sys_days{year{j} / month{m} / day{t}};
}

std::string tagText(std::chrono::sys_days d) { return feiertage::DatumText(d); }

// A text that is no valid date comes back unchanged instead of failing.
std::string tagPlus(std::string_view datum, int tage) {
  auto d = tagAus(datum);
  if (!d) return std::string(datum);
  return tagText(*d + std::chrono::days{tage});
}

int wochentag(std::chrono::sys_days d) { return int(std::chrono::weekday{d}.c_encoding()); }

std::optional<uhr::Zeitpunkt> lokalAus(std::string_view text) {
  // Cutting at 19 characters drops whatever follows the seconds, such as fractions.
  std::string s(text.substr(0, std::min<size_t>(text.size(), 19)));
  if (s.size() >= 11 && s[10] == 'T') s[10] = ' ';
  int j, mo, t, h, mi, se = 0;
  char rest;
  // Five values mean a time without seconds, where se keeps its 0. The trailing %c catches a
  // character left behind the seconds: it makes n 7, which is refused.
  const int n = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &j, &mo, &t, &h, &mi, &se, &rest);
  if (n < 5 || n > 6 || !fmtde::isoDatumGueltig(s.substr(0, 10)) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = j - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = t;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // A negative flag leaves open whether daylight saving time applies at that wall-clock time.
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

std::string lokalText(uhr::Zeitpunkt t) { return uhr::zeitText(t, "%Y-%m-%d %H:%M:%S"); }

// Text and blob columns are brought to the same form "YYYY-MM-DD HH:MM:SS"; NULL and other storage
// types give an empty text.
std::string DatumZeit(const db::Value& v) {
  if (v.isNull()) return "";
  std::string s;
  if (const auto* b = std::get_if<db::Blob>(&v.storage())) s.assign(b->begin(), b->end());
  else if (const auto* t = std::get_if<std::string>(&v.storage())) s = *t;
  else return "";
  if (auto p = s.find('T'); p != std::string::npos) s[p] = ' ';
  if (s.size() > 19) s.resize(19);
  return s;
}

std::string Datum(const db::Value& v) { return DatumZeit(v).substr(0, 10); }

// Takes one or two hour digits and exactly two minute digits, and leaves the hour unbounded by the
// day: "24:00" gives 1440. Uhrzeit narrows this to 23:59.
std::optional<int> minuten(std::string_view text) {
  // A stored time begins and ends with a digit and needs no trimming; the
  // check runs for every row of a timesheet.
  const auto ziffer = [](char c) { return c >= '0' && c <= '9'; };
  std::string getrimmt;
  std::string_view s = text;
  if (s.empty() || !ziffer(s.front()) || !ziffer(s.back())) {
    getrimmt = trim(text);
    s = getrimmt;
  }
  const auto p = s.find(':');
  if (p == std::string::npos || p == 0 || p > 2 || s.size() != p + 3) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != p && !ziffer(s[i])) return std::nullopt;
  const int mi = ziffern(s.substr(p + 1));
  if (mi > 59) return std::nullopt;
  return ziffern(s.substr(0, p)) * 60 + mi;
}

std::optional<std::string> Uhrzeit(std::string_view text) {
  std::string s = trim(replaceAll(std::string(text), ".", ":"));
  if (s.empty()) return std::string();
  // Four characters without a separator are read as hours and minutes: "0730" becomes "07:30".
  // "7.30" arrives here as "7:30" and leaves padded as "07:30".
  if (s.size() == 4 && s.find(':') == std::string::npos) s.insert(2, ":");
  const auto m = minuten(s);
  if (!m) return std::nullopt;
  const int h = *m / 60, mi = *m % 60;
  if (h > 23 || mi > 59) return std::nullopt;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", h, mi);
  return std::string(buf);
}

std::optional<double> StundenAusZeiten(std::string_view beginn, std::string_view ende, int pause) {
  const auto b = minuten(beginn), e = minuten(ende);
  if (!b || !e || *b == *e) return std::nullopt;
  int m = *e - *b;
  // An end before the beginning lies on the next day: 22:00 to 06:00 is 360 - 1320 + 1440 = 480
  // minutes, and a break of 30 leaves 7.5 hours.
  if (*e < *b) m += 1440;
  m -= pause;
  if (m <= 0) return std::nullopt;
  return runden(m / 60.0, 2);
}

uhr::Zeitpunkt Wochenbeginn(uhr::Zeitpunkt t) {
  std::tm tm = uhr::lokal(t);
  // Days back to Monday: tm_wday counts from Sunday 0, so Monday gives 0, Wednesday 2 and Sunday
  // 6.
  const int zurueck = (tm.tm_wday + 6) % 7;
  tm.tm_mday -= zurueck;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

}  // namespace kh::personal

/*
 * Turns date-time texts and other argument kinds into a point in time with a zone offset, and
 * writes such times in German day-first form. toTime reduces an Arg to an optional Time, sending
 * texts through parseTimeText, which tries a fixed list of forms with parseForm and Reader. The
 * display functions share format, which splits the time into civil fields and gives an empty
 * string when there is no time. formatDateDE stands apart: it rearranges a plain ISO date as text
 * and returns anything else unchanged.
 */
#include <cstdio>
#include <ctime>

#include "fmtde/fmtde.h"
#include "fmtde/text.h"
#include "common/uhr.h"

namespace kh::fmtde {

using namespace std::chrono;

// The offset is the one in force at t itself, so it can differ between two times of one year. A
// tm_gmtoff of 7200 becomes 120 minutes.
Time Time::local(system_clock::time_point t) {
  std::time_t secs = system_clock::to_time_t(t);
  std::tm tm = uhr::lokal(secs);
  return Time{time_point_cast<microseconds>(t), duration_cast<minutes>(seconds{tm.tm_gmtoff})};
}

namespace {

// Reads fixed-width fields of a date-time text; every step fails once a
// field does not match.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool atEnd() const { return pos_ == s_.size(); }

  // Moves on and writes out only when all width characters are digits; a failed call leaves both
  // untouched.
  bool number(int width, int& out) {
    if (pos_ + width > s_.size()) return false;
    int v = 0;
    for (int i = 0; i < width; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += width;
    out = v;
    return true;
  }
  bool literal(char c) {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // An optional fraction of a second: "." or "," and at least one digit.
  microseconds fraction() {
    // Without a digit after the separator nothing is consumed, so "12:00:00." later fails at
    // atEnd.
    if (pos_ + 1 >= s_.size() || (s_[pos_] != '.' && s_[pos_] != ',') || s_[pos_ + 1] < '0' || s_[pos_ + 1] > '9')
      return microseconds{0};
    ++pos_;
    int64_t us = 0;
    int digits = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      // Digits past the sixth are read but dropped, not rounded: ".1234567" gives 123456.
      if (digits < 6) us = us * 10 + (s_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    // Scales short fractions up to microseconds: ".5" is read as 5 and becomes 500000.
    for (; digits < 6; ++digits) us *= 10;
    return microseconds{us};
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

enum class Sep { None, Blank, T };
enum class Clock { None, Minutes, Seconds };

// One accepted form: date, then optionally separator + clock, then
// optionally a zone ("Z" or ±hh:mm).
std::optional<Time> parseForm(std::string_view s, Sep sep, Clock clock, bool zone) {
  Reader r(s);
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!r.number(4, y) || !r.literal('-') || !r.number(2, mo) || !r.literal('-') || !r.number(2, d)) return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Rejects days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  microseconds frac{0};
  if (sep != Sep::None) {
    if (!r.literal(sep == Sep::T ? 'T' : ' ')) return std::nullopt;
    if (!r.number(2, h) || !r.literal(':') || !r.number(2, mi)) return std::nullopt;
    if (clock == Clock::Seconds) {
      if (!r.literal(':') || !r.number(2, se)) return std::nullopt;
      frac = r.fraction();
    }
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
  }
  minutes offset{0};
  if (zone) {
    if (!r.literal('Z')) {
      // A literal that does not match consumes nothing, so '-' can still be tried after '+'.
      int sign = r.literal('+') ? 1 : r.literal('-') ? -1 : 0;
      int oh, om;
      if (sign == 0 || !r.number(2, oh) || !r.literal(':') || !r.number(2, om) || oh > 23 || om > 59)
        return std::nullopt;
      offset = minutes{sign * (oh * 60 + om)};
    }
  }
  if (!r.atEnd()) return std::nullopt;
  // The text holds local clock time, so the offset is subtracted to get the instant:
  // 12:00:00+02:00 is stored as 10:00 UTC with offset 120. Without a zone the offset is 0 and the
  // clock counts as UTC.
  auto localTime = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + frac;
  return Time{localTime - offset, offset};
}

std::optional<Time> parseTimeText(std::string_view s) {
  // Trimming only serves this test; a date with blanks around it matches no form.
  if (trimSpace(s).empty()) return std::nullopt;
  struct Form {
    Sep sep;
    Clock clock;
    bool zone;
  };
  // Each form must use up the whole text, so at most one fits. A zone is accepted only after 'T'
  // and a clock with seconds.
  static constexpr Form kForms[] = {
      {Sep::Blank, Clock::Seconds, false}, {Sep::T, Clock::Seconds, true}, {Sep::T, Clock::Seconds, false},
      {Sep::Blank, Clock::Minutes, false}, {Sep::T, Clock::Minutes, false}, {Sep::None, Clock::None, false},
  };
  for (const auto& f : kForms)
    if (auto t = parseForm(s, f.sep, f.clock, f.zone)) return t;
  return std::nullopt;
}

struct TimeOf {
  std::optional<Time> operator()(const Time& t) const {
    if (t.isZero()) return std::nullopt;
    return t;
  }
  std::optional<Time> operator()(const Time* t) const {
    if (!t) return std::nullopt;
    return (*this)(*t);
  }
  std::optional<Time> operator()(const std::optional<Time>& t) const { return t; }
  std::optional<Time> operator()(const std::optional<std::string>& s) const {
    if (!s) return std::nullopt;
    return parseTimeText(*s);
  }
  std::optional<Time> operator()(const std::string& s) const { return parseTimeText(s); }
  // Catches the argument kinds without an overload of their own; being an exact match, it also
  // wins over implicit conversions to the overloads above.
  template <class T>
  std::optional<Time> operator()(const T&) const {
    return std::nullopt;
  }
};

// The civil fields of t in its own zone.
struct Civil {
  int y;
  unsigned mo, d;
  long h, mi, s;
};

Civil civil(const Time& t) {
  auto local = t.instant + t.offset;
  // floor rounds towards the past, which keeps the time of day positive before 1970: one second
  // before the epoch gives 31.12.1969 and 86399 seconds, thus 23:59:59.
  auto dayStart = floor<days>(local);
  year_month_day ymd{dayStart};
  auto secs = duration_cast<seconds>(local - dayStart).count();
  return Civil{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), long(secs / 3600), long(secs / 60 % 60),
               long(secs % 60)};
}

// Two digits of v (0..99) at p.
char* zwei(char* p, long v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

// parts selects the length: 1 is the date, 2 adds hours and minutes, 3 adds seconds.
std::string format(const Arg& v, int parts) {
  auto t = toTime(v);
  if (!t) return {};
  Civil c = civil(*t);
  // Years outside 0..9999 keep the C library's form; every other date is
  // written digit by digit, as the page writes dates on every row.
  if (c.y < 0 || c.y > 9999) {
    char buf[48];
    int n;
    if (parts == 1)
      n = std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", c.d, c.mo, c.y);
    else if (parts == 2)
      n = std::snprintf(buf, sizeof buf, "%02u.%02u.%04d %02ld:%02ld", c.d, c.mo, c.y, c.h, c.mi);
    else
      n = std::snprintf(buf, sizeof buf, "%02u.%02u.%04d %02ld:%02ld:%02ld", c.d, c.mo, c.y, c.h, c.mi, c.s);
    return std::string(buf, size_t(n));
  }
  // The longest result has 19 characters; no terminator is needed because the string is built from
  // the pointer range.
  char buf[20];
  char* p = zwei(buf, long(c.d));
  *p++ = '.';
  p = zwei(p, long(c.mo));
  *p++ = '.';
  // The year goes out in two halves, as zwei holds only 0..99: 805 becomes 08 and 05.
  p = zwei(p, c.y / 100);
  p = zwei(p, c.y % 100);
  if (parts >= 2) {
    *p++ = ' ';
    p = zwei(p, c.h);
    *p++ = ':';
    p = zwei(p, c.mi);
    if (parts == 3) {
      *p++ = ':';
      p = zwei(p, c.s);
    }
  }
  return std::string(buf, p);
}

}  // namespace

std::optional<Time> toTime(const Arg& v) { return std::visit(TimeOf{}, v); }

std::string Date(const Arg& v) { return format(v, 1); }
std::string DateTime(const Arg& v) { return format(v, 2); }
std::string DateTimeSeconds(const Arg& v) { return format(v, 3); }

std::string formatDateDE(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::string(s);
  // Checks the digit positions first, because zahl converts characters without testing them.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::string(s);
  auto zahl = [&](size_t a, size_t n) {
    int v = 0;
    for (size_t i = a; i < a + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  int j = zahl(0, 4), m = zahl(5, 2), t = zahl(8, 2);
  static const int tage[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup, which uses m - 1 as index.
  if (m < 1 || m > 12 || t < 1) return std::string(s);
  bool schalt = (j % 4 == 0 && j % 100 != 0) || j % 400 == 0;
  // February gains a day in leap years: 2024-02-29 becomes 29.02.2024, while 1900-02-29 comes back
  // unchanged.
  if (t > tage[m - 1] + (m == 2 && schalt ? 1 : 0)) return std::string(s);
  return std::string(s.substr(8, 2)) + "." + std::string(s.substr(5, 2)) + "." + std::string(s.substr(0, 4));
}

}  // namespace kh::fmtde

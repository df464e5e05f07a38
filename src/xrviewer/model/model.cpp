/*
 * Turns written dates into a wall-clock time with an offset, and derives display texts, the worst
 * severity and a flat line list from the model. ParseDate trims the text, lets form try the known
 * layouts through small digit, day, time and zone readers, and falls back to a leading ISO date.
 * Only success sets set_, on which the Date methods here branch. The readers report failure by
 * returning false, and their out parameters count only after true.
 */
#include "xrviewer/model/model.h"

#include "common/strings.h"

namespace kh::xrviewer::model {

namespace {

using namespace std::chrono;

// The empty point in time: 0001-01-01 00:00 UTC.
constexpr local_days leererTag = local_days{year{1} / January / 1};

// Takes digits alone, no sign or blank: von 4, n 2 in "20240131" gives 1. Callers ask for at most
// four digits, so wert cannot overflow.
bool ziffern(std::string_view s, size_t von, size_t n, int& wert) {
  if (von + n > s.size()) return false;
  wert = 0;
  for (size_t i = von; i < von + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    wert = wert * 10 + (s[i] - '0');
  }
  return true;
}

bool tag(int j, int m, int t, local_days& out) {
  year_month_day ymd{year{j}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(t)}};
  // ok() knows month lengths and leap years: 2024-02-29 passes, 2024-02-30 does not.
  if (!ymd.ok()) return false;
  out = local_days{ymd};
  return true;
}

// YYYY-MM-DD at the start of s.
bool isoTag(std::string_view s, local_days& out) {
  int j, m, t;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!ziffern(s, 0, 4, j) || !ziffern(s, 5, 2, m) || !ziffern(s, 8, 2, t)) return false;
  return tag(j, m, t, out);
}

// "Z" or ±hh:mm as the whole of s.
bool zone(std::string_view s, int& minuten) {
  if (s == "Z") {
    minuten = 0;
    return true;
  }
  int h, m;
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
  if (!ziffern(s, 1, 2, h) || !ziffern(s, 4, 2, m) || h > 23 || m > 59) return false;
  // The sign covers hours and minutes together: -02:30 gives -150.
  minuten = (s[0] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

// hh:mm:ss at the start of s.
bool uhrzeit(std::string_view s, seconds& out) {
  int h, m, sek;
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
  if (!ziffern(s, 0, 2, h) || !ziffern(s, 3, 2, m) || !ziffern(s, 6, 2, sek)) return false;
  if (h > 23 || m > 59 || sek > 59) return false;
  out = hours{h} + minutes{m} + seconds{sek};
  return true;
}

// The forms in their order; true with the wall-clock time and offset.
bool form(std::string_view s, local_seconds& zeit, int& offset) {
  local_days d;
  offset = 0;
  if (s.size() == 10 && isoTag(s, d)) {
    zeit = d;
    return true;
  }
  if (s.size() == 8) {
    int j, m, t;
    if (ziffern(s, 0, 4, j) && ziffern(s, 4, 2, m) && ziffern(s, 6, 2, t) && tag(j, m, t, d)) {
      zeit = d;
      return true;
    }
  }
  if (s.size() >= 19 && s[10] == 'T' && isoTag(s, d)) {
    seconds hms;
    if (uhrzeit(s.substr(11), hms)) {
      if (s.size() == 19) {
        zeit = d + hms;
        return true;
      }
      // Fractional seconds end up here as ".5Z", which zone refuses; ParseDate then keeps the date
      // alone.
      if (zone(s.substr(19), offset)) {
        zeit = d + hms;
        return true;
      }
      offset = 0;
    }
  }
  if (s.size() > 10 && isoTag(s, d) && zone(s.substr(10), offset)) {
    zeit = d;
    return true;
  }
  offset = 0;
  if (s.size() == 10 && s[2] == '.' && s[5] == '.') {
    int j, m, t;
    if (ziffern(s, 0, 2, t) && ziffern(s, 3, 2, m) && ziffern(s, 6, 4, j) && tag(j, m, t, d)) {
      zeit = d;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Title(Kind k) {
  switch (k) {
    case KindInvoice: return "Rechnung";
    case KindCreditNote: return "Gutschrift";
    case KindQuotation: return "Angebot";
    case KindDeliveryNote: return "Lieferschein";
    default: return "Beleg";
  }
}

bool HasPrices(Kind k) { return k != KindDeliveryNote; }

std::string String(Severity s) {
  switch (s) {
    case SevWarning: return "Warnung";
    case SevError: return "Fehler";
    default: return "Hinweis";
  }
}

Date::Seconds Date::Time() const {
  if (!set_) return Seconds{leererTag.time_since_epoch()};
  // Local time is UTC plus offset, so the offset is taken off: 10:20:30 at +60 gives 09:20:30.
  return Seconds{(local_ - minutes{offset_}).time_since_epoch()};
}

std::chrono::local_seconds Date::Local() const {
  if (!set_) return local_seconds{leererTag};
  return local_;
}

std::string Date::FormatDE() const {
  if (!set_) return raw_;
  // floor, unlike a truncating cast, also finds the right day before 1970.
  year_month_day ymd{floor<days>(local_)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return buf;
}

Date Date::AddDays(int n) const {
  if (!set_) return *this;
  Date r = *this;
  r.local_ = local_ + days{n};
  // The old text no longer matches the moved day; offset_ is kept.
  r.raw_.clear();
  return r;
}

std::pair<Date, bool> ParseDate(std::string_view text) {
  Date d;
  d.raw_ = kh::trim(text);
  if (d.raw_.empty()) return {d, false};
  local_seconds zeit;
  int offset = 0;
  bool ok = form(d.raw_, zeit, offset);
  // 2024-01-31T25:00:00 lands here: no layout fits, so the day is kept without time or offset,
  // while raw_ still holds the whole text.
  if (!ok && d.raw_.size() >= 10) {
    local_days tagAllein;
    if (isoTag(std::string_view(d.raw_).substr(0, 10), tagAllein)) {
      zeit = tagAllein;
      offset = 0;
      ok = true;
    }
  }
  if (!ok) return {d, false};
  d.local_ = zeit;
  d.offset_ = offset;
  d.set_ = true;
  return {d, true};
}

std::optional<Severity> Document::Worst() const {
  if (Findings.empty()) return std::nullopt;
  Severity w = Findings.front().Severity;
  for (const auto& f : Findings) {
    // Relies on the enumerators rising in weight from SevNote 0 to SevError 2.
    if (f.Severity > w) w = f.Severity;
  }
  return w;
}

namespace {
// Pushing before descending puts a parent ahead of its Sub lines. The pointers go stale once a
// Lines or Sub vector they point into reallocates.
void sammle(std::vector<Line>& lines, std::vector<Line*>& out) {
  for (auto& l : lines) {
    out.push_back(&l);
    sammle(l.Sub, out);
  }
}
}  // namespace

std::vector<Line*> Document::AllLines() {
  std::vector<Line*> out;
  sammle(Lines, out);
  return out;
}

}  // namespace kh::xrviewer::model

#pragma once
// The one clock of the system. Every "now" and "today" comes from here.
//
// The contract:
// - jetzt() is the current instant (UTC underneath); tests fix it with
//   FesteZeit.
// - The business day is the local day in the configured time zone
//   (app.timezone, Europe/Berlin unless configured otherwise), whatever zone
//   the process or the machine runs in: a document dated "today", an
//   instalment due "today" or the VAT period of "now" all read the day
//   from heute().
// - Local date-times the program stores as text ("YYYY-MM-DD HH:MM:SS")
//   are wall-clock times of that same zone (lokal()); times stored in UTC
//   say so where they are written.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kh::uhr {

using Zeitpunkt = std::chrono::system_clock::time_point;

// The current instant (or the fixed one of a test).
Zeitpunkt jetzt();
// Seconds since 1970 of jetzt().
std::int64_t jetztSekunden();

// The business day of an instant and of now.
std::chrono::year_month_day tag(Zeitpunkt t);
std::chrono::year_month_day heute();
// "YYYY-MM-DD" of a day, of today, and of today moved by whole days.
std::string isoDatum(std::chrono::year_month_day d);
std::string heuteISO();
std::string heuteISO(int plusTage);

// The wall-clock time of an instant in the business zone, as the C library
// fills it (tm_gmtoff and tm_isdst set, tm_zone unset).
std::tm lokal(Zeitpunkt t);
// Any second since 1970, also beyond the years the clock's instants span
// (after 2262: a lock written "for ever").
std::tm lokal(std::time_t t);
// The instant of a wall-clock time in the business zone (the inverse of
// lokal(); fields out of range are carried over as mktime does; of a time
// that a change to summer time skips or that its end repeats, the earlier).
Zeitpunkt ausLokal(const std::tm& tm);
// The offset of the business zone from UTC at that instant, in seconds.
long versatzSekunden(Zeitpunkt t);
// strftime of lokal(t), e.g. zeitText(jetzt(), "%Y-%m-%d %H:%M:%S").
std::string zeitText(Zeitpunkt t, const char* format);
// "YYYY-MM-DD HH:MM:SS" of now in the business zone.
std::string jetztText();

// Sets the business zone by its name ("Europe/Berlin"); false (zone kept)
// when the name is no zone of the system's time zone data.
bool zoneSetzen(std::string_view name);
// The name of the business zone.
std::string zone();

// A test seam: while the object lives, jetzt() returns the given instant
// (and the business zone is the given one); the previous state comes back
// at its end. Not for concurrent tests that each want their own time.
class FesteZeit {
 public:
  explicit FesteZeit(Zeitpunkt t, std::string_view zone = "Europe/Berlin");
  // "YYYY-MM-DD HH:MM:SS" read as UTC.
  explicit FesteZeit(std::string_view utc, std::string_view zone = "Europe/Berlin");
  ~FesteZeit();
  FesteZeit(const FesteZeit&) = delete;
  FesteZeit& operator=(const FesteZeit&) = delete;
  void setzen(Zeitpunkt t);

 private:
  bool hatteZeit_;
  Zeitpunkt alteZeit_;
  std::string alteZone_;
};

}  // namespace kh::uhr

#include "common/uhr.h"

#include "common/error.h"

#include <date/tz.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace kh::uhr {
namespace {

using namespace std::chrono;

constexpr std::string_view kStandardZone = "Europe/Berlin";

std::atomic<bool> fest{false};
std::atomic<int64_t> festNs{0};

// The zone and its name; the pointer lives as long as the time zone data.
std::mutex zoneMu;
std::string zoneName;
std::atomic<const date::time_zone*> geschaeftsZone{nullptr};

const date::time_zone* findeZone(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;  // no such zone; the caller keeps the one it has
  }
}

const date::time_zone* zoneJetzt() {
  const date::time_zone* z = geschaeftsZone.load(std::memory_order_acquire);
  if (z) return z;
  std::lock_guard lock(zoneMu);
  z = geschaeftsZone.load(std::memory_order_relaxed);
  if (z) return z;
  z = findeZone(kStandardZone);
  if (z) {
    zoneName = kStandardZone;
    geschaeftsZone.store(z, std::memory_order_release);
  }
  return z;
}

}  // namespace

Zeitpunkt jetzt() {
  if (fest.load(std::memory_order_acquire)) return Zeitpunkt(duration_cast<Zeitpunkt::duration>(nanoseconds(festNs.load())));
  return system_clock::now();
}

int64_t jetztSekunden() { return duration_cast<seconds>(jetzt().time_since_epoch()).count(); }

long versatzSekunden(Zeitpunkt t) {
  const date::time_zone* z = zoneJetzt();
  if (!z) {
    // Without time zone data the machine's own zone is the best there is.
    std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm.tm_gmtoff;
  }
  return long(z->get_info(floor<seconds>(t)).offset.count());
}

namespace {

// The wall-clock time of the second tt in the business zone, whose offset
// at that time `bei` gives (without zone data: the machine's own zone).
template <class Bei>
std::tm wandzeit(std::time_t tt, Bei&& bei) {
  const date::time_zone* z = zoneJetzt();
  std::tm tm{};
  if (!z) {
    localtime_r(&tt, &tm);
    return tm;
  }
  const auto info = bei(*z);
  std::time_t verschoben = tt + std::time_t(info.offset.count());
  gmtime_r(&verschoben, &tm);
  tm.tm_gmtoff = long(info.offset.count());
  tm.tm_isdst = info.save != minutes{0} ? 1 : 0;
  tm.tm_zone = nullptr;
  return tm;
}

}  // namespace

std::tm lokal(Zeitpunkt t) {
  return wandzeit(system_clock::to_time_t(t), [&](const date::time_zone& z) { return z.get_info(floor<seconds>(t)); });
}

std::tm lokal(std::time_t t) {
  // The clock's instants end in 2262 (nanoseconds since 1970 in 64 bits): a
  // time beyond (a lock "for ever", the year 9000) would wrap around into
  // some year of the past. It is read in seconds, with the zone's offset at
  // the end of the clock's range, where no rule of the zone changes any
  // more.
  constexpr std::time_t kRand = 9'000'000'000;  // 2255, inside the clock
  if (t >= -kRand && t <= kRand) return lokal(system_clock::from_time_t(t));
  return wandzeit(t, [&](const date::time_zone& z) { return z.get_info(sys_seconds(seconds(t < 0 ? -kRand : kRand))); });
}

Zeitpunkt ausLokal(const std::tm& tm) {
  // Months first, then days, hours, minutes and seconds as plain durations:
  // the 32nd of January is the 1st of February.
  const int monate = tm.tm_year * 12 + tm.tm_mon;
  const int jahr = 1900 + (monate >= 0 ? monate / 12 : (monate - 11) / 12);
  const unsigned monat = unsigned(monate - (jahr - 1900) * 12) + 1;
  const auto wand = sys_days{year{jahr} / month{monat} / day{1}} + days{tm.tm_mday - 1} + hours{tm.tm_hour} +
                    minutes{tm.tm_min} + seconds{tm.tm_sec};
  const date::time_zone* z = zoneJetzt();
  if (!z) {
    std::tm kopie = tm;
    kopie.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&kopie));
  }
  const auto lokalZeit = date::local_seconds{wand.time_since_epoch()};
  return z->to_sys(lokalZeit, date::choose::earliest);
}

year_month_day tag(Zeitpunkt t) {
  std::tm tm = lokal(t);
  return year_month_day{year{tm.tm_year + 1900}, month{unsigned(tm.tm_mon + 1)}, day{unsigned(tm.tm_mday)}};
}

year_month_day heute() { return tag(jetzt()); }

std::string isoDatum(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

std::string heuteISO() { return isoDatum(heute()); }

std::string heuteISO(int plusTage) { return isoDatum(year_month_day{sys_days{heute()} + days{plusTage}}); }

std::string zeitText(Zeitpunkt t, const char* format) {
  std::tm tm = lokal(t);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string jetztText() { return zeitText(jetzt(), "%Y-%m-%d %H:%M:%S"); }

bool zoneSetzen(std::string_view name) {
  const date::time_zone* z = findeZone(name);
  if (!z) return false;
  std::lock_guard lock(zoneMu);
  zoneName = std::string(name);
  geschaeftsZone.store(z, std::memory_order_release);
  return true;
}

std::string zone() {
  zoneJetzt();
  std::lock_guard lock(zoneMu);
  return zoneName.empty() ? std::string(kStandardZone) : zoneName;
}

FesteZeit::FesteZeit(Zeitpunkt t, std::string_view z)
    : hatteZeit_(fest.load()), alteZeit_(Zeitpunkt(duration_cast<Zeitpunkt::duration>(nanoseconds(festNs.load())))),
      alteZone_(zone()) {
  if (!zoneSetzen(z)) throw Invalid("unbekannte Zeitzone " + std::string(z));
  setzen(t);
}

namespace {
Zeitpunkt utcLesen(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (std::sscanf(std::string(s).c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6)
    throw Invalid("Zeit nicht lesbar: " + std::string(s));
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{se};
}
}  // namespace

FesteZeit::FesteZeit(std::string_view utc, std::string_view z) : FesteZeit(utcLesen(utc), z) {}

void FesteZeit::setzen(Zeitpunkt t) {
  festNs.store(duration_cast<nanoseconds>(t.time_since_epoch()).count());
  fest.store(true, std::memory_order_release);
}

FesteZeit::~FesteZeit() {
  festNs.store(duration_cast<nanoseconds>(alteZeit_.time_since_epoch()).count());
  fest.store(hatteZeit_, std::memory_order_release);
  zoneSetzen(alteZone_);
}

}  // namespace kh::uhr

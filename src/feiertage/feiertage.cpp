/*
 * Works out the public holidays of a year from the Easter date, fixed dates and rules per state
 * and year. RegionAus turns stored texts into a Region, Liste builds one year's holidays for it,
 * and Kalender runs Liste for each year a range touches and keeps the days inside. Dates are
 * compared as text, which gives calendar order because year, month and day have fixed widths. The
 * two tables are built on first use and not changed afterwards, so calls do not influence each
 * other.
 */
#include "feiertage/feiertage.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "common/strings.h"

namespace kh::feiertage {

using namespace std::chrono;

const std::vector<Land>& Bundeslaender() {
  static const std::vector<Land> kLaender = {
      {"BW", "Baden-Württemberg"},
      {"BY", "Bayern"},
      {"BE", "Berlin"},
      {"BB", "Brandenburg"},
      {"HB", "Bremen"},
      {"HH", "Hamburg"},
      {"HE", "Hessen"},
      {"MV", "Mecklenburg-Vorpommern"},
      {"NI", "Niedersachsen"},
      {"NW", "Nordrhein-Westfalen"},
      {"RP", "Rheinland-Pfalz"},
      {"SL", "Saarland"},
      {"SN", "Sachsen"},
      {"ST", "Sachsen-Anhalt"},
      {"SH", "Schleswig-Holstein"},
      {"TH", "Thüringen"},
  };
  return kLaender;
}

// The order here decides the order of ZusaetzeFuer and ZusaetzeText. Liste asks for the same keys
// as literals, so a key renamed here must be renamed there too.
const std::vector<Zusatz>& ZusatzTage() {
  static const std::vector<Zusatz> kZusaetze = {
      {"fronleichnam", "Fronleichnam (nur in bestimmten Gemeinden)", {"SN", "TH"}},
      {"mariae_himmelfahrt", "Mariä Himmelfahrt (Gemeinden mit überwiegend katholischer Bevölkerung)", {"BY"}},
      {"friedensfest", "Augsburger Friedensfest (Stadt Augsburg)", {"BY"}},
  };
  return kZusaetze;
}

std::string LandName(std::string_view code) {
  for (const auto& l : Bundeslaender())
    if (l.Code == code) return l.Name;
  return {};
}

// Works because every state in the table has a name, so an empty one can only mean an unknown
// code.
bool GueltigesLand(std::string_view code) { return !LandName(code).empty(); }

std::vector<Zusatz> ZusaetzeFuer(std::string_view code) {
  std::vector<Zusatz> out;
  for (const auto& z : ZusatzTage())
    if (std::find(z.Laender.begin(), z.Laender.end(), code) != z.Laender.end()) out.push_back(z);
  return out;
}

// The keys are not checked against the table or the state. One that does not apply stays in the
// set and is passed over by ZusaetzeText and Liste.
Region RegionAus(std::string_view land, std::string_view zusaetze) {
  Region r;
  std::string code = toUpper(trim(land));
  if (GueltigesLand(code)) r.Bundesland = code;
  for (const auto& piece : split(zusaetze, ',')) {
    std::string key = trim(piece);
    if (!key.empty()) r.Zusaetze.insert(key);
  }
  return r;
}

// Walks the table rather than the set, which yields table order and drops unknown keys.
std::string Region::ZusaetzeText() const {
  std::vector<std::string> keys;
  for (const auto& z : ZusatzTage())
    for (const auto& code : z.Laender)
      if (code == Bundesland && Zusaetze.count(z.Key)) keys.push_back(z.Key);
  return join(keys, ",");
}

// The Gregorian Easter computation in integer arithmetic. For 2025: a = 11, h = 23, l = 6, m = 0,
// so n = 143; 143 / 31 = 4 and 143 % 31 + 1 = 20 give 20 April.
sys_days Ostersonntag(int y) {
  int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4;
  int l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
  // With h, l and m at 0, n is 114 = 3 * 31 + 21, which is 22 March, the earliest possible Easter.
  int n = h + l - 7 * m + 114;
  return sys_days{year{y} / month{unsigned(n / 31)} / day{unsigned(n % 31 + 1)}};
}

std::string DatumText(sys_days d) {
  const year_month_day ymd{d};
  const int j = int(ymd.year());
  const unsigned m = unsigned(ymd.month()), t = unsigned(ymd.day());
  // The digit arithmetic below holds for years of up to four digits only.
  if (j < 0 || j > 9999) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", j, m, t);
    return buf;
  }
  // Written digit by digit: the week and the payroll checks ask for many
  // days' texts per page, and snprintf is most of their cost.
  const char s[10] = {char('0' + j / 1000), char('0' + j / 100 % 10), char('0' + j / 10 % 10), char('0' + j % 10),
                      '-',
                      char('0' + m / 10),   char('0' + m % 10),       '-',
                      char('0' + t / 10),   char('0' + t % 10)};
  // The array has no terminating zero, so its length must be passed.
  return std::string(s, sizeof s);
}

namespace {

sys_days on(int y, unsigned m, unsigned d) { return sys_days{year{y} / month{m} / day{d}}; }

bool oneOf(const std::string& code, std::initializer_list<const char*> codes) {
  for (const char* c : codes)
    if (code == c) return true;
  return false;
}

std::optional<year_month_day> parseDate(std::string_view s) {
  // The length check comes first, as it makes every index used below valid.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int f[3] = {0, 0, 0};
  const int starts[3] = {0, 5, 8}, widths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < widths[i]; ++j) {
      char c = s[starts[i] + j];
      if (c < '0' || c > '9') return std::nullopt;
      f[i] = f[i] * 10 + (c - '0');
    }
  year_month_day ymd{year{f[0]}, month{unsigned(f[1])}, day{unsigned(f[2])}};
  // Refuses days the calendar does not have, such as 2025-02-30.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

std::vector<Feiertag> Liste(int y, const Region& region) {
  const sys_days e = Ostersonntag(y);
  std::vector<Feiertag> out;
  out.reserve(24);  // the most any state and year has, with room for the optional days
  auto add = [&](sys_days d, const char* name) { out.push_back({DatumText(d), name}); };

  add(on(y, 1, 1), "Neujahr");
  add(e - days{2}, "Karfreitag");
  add(e + days{1}, "Ostermontag");
  add(on(y, 5, 1), "Tag der Arbeit");
  // Counted from Easter Sunday: in 2025, 20 April plus 39 days is 29 May.
  add(e + days{39}, "Christi Himmelfahrt");
  add(e + days{50}, "Pfingstmontag");
  add(on(y, 10, 3), "Tag der Deutschen Einheit");
  add(on(y, 12, 25), "1. Weihnachtsfeiertag");
  add(on(y, 12, 26), "2. Weihnachtsfeiertag");
  // In 2017 the day was a holiday everywhere. The state rule below skips that year, so it is not
  // listed twice.
  if (y == 2017) add(on(y, 10, 31), "Reformationstag (500 Jahre Reformation)");

  const std::string& s = region.Bundesland;
  if (!s.empty()) {
    auto chosen = [&](const char* key) { return region.Zusaetze.count(key) > 0; };
    if (oneOf(s, {"BW", "BY", "ST"})) add(on(y, 1, 6), "Heilige Drei Könige");
    if ((s == "BE" && y >= 2019) || (s == "MV" && y >= 2023)) add(on(y, 3, 8), "Internationaler Frauentag");
    if (s == "BE" && (y == 2020 || y == 2025)) add(on(y, 5, 8), "Tag der Befreiung");
    if (s == "BB") {
      add(e, "Ostersonntag");
      add(e + days{49}, "Pfingstsonntag");
    }
    if (oneOf(s, {"BW", "BY", "HE", "NW", "RP", "SL"}) || (oneOf(s, {"SN", "TH"}) && chosen("fronleichnam")))
      add(e + days{60}, "Fronleichnam");
    if (s == "BY" && chosen("friedensfest")) add(on(y, 8, 8), "Augsburger Friedensfest");
    if (s == "SL" || (s == "BY" && chosen("mariae_himmelfahrt"))) add(on(y, 8, 15), "Mariä Himmelfahrt");
    if (s == "TH" && y >= 2019) add(on(y, 9, 20), "Weltkindertag");
    if (y != 2017 && (oneOf(s, {"BB", "MV", "SN", "ST", "TH"}) || (y >= 2018 && oneOf(s, {"HB", "HH", "NI", "SH"}))))
      add(on(y, 10, 31), "Reformationstag");
    if (oneOf(s, {"BW", "BY", "NW", "RP", "SL"})) add(on(y, 11, 1), "Allerheiligen");
    if (s == "SN") {
      sys_days nov22 = on(y, 11, 22);
      // The weekday difference runs from 0 to 6, so this finds the last Wednesday up to 22
      // November. In 2025 the 22nd is a Saturday: 3 days back is the 19th.
      add(nov22 - (weekday{nov22} - Wednesday), "Buß- und Bettag");
    }
  }
  // Stable, so holidays sharing a date keep the order in which they were added.
  std::stable_sort(out.begin(), out.end(), [](const Feiertag& a, const Feiertag& b) { return a.Datum < b.Datum; });
  return out;
}

std::unordered_map<std::string, std::string> Kalender(std::string_view von, std::string_view bis,
                                                      const Region& region) {
  std::unordered_map<std::string, std::string> out;
  auto from = parseDate(von), to = parseDate(bis);
  if (!from || !to) return out;
  // Where two holidays share a date the later one in the list replaces the earlier: 2008-05-01
  // yields "Christi Himmelfahrt". Reversed bounds match nothing.
  for (int y = int(from->year()); y <= int(to->year()); ++y)
    for (auto& f : Liste(y, region))
      if (f.Datum >= von && f.Datum <= bis) out[f.Datum] = f.Name;
  return out;
}

}  // namespace kh::feiertage

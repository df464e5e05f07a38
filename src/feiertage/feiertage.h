#pragma once
// Statutory public holidays in Germany per federal state, including the
// days that apply only in parts of a state and must be chosen explicitly.
// Pure functions over two constant tables.
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kh::feiertage {

struct Land {
  std::string Code;  // two capital letters
  std::string Name;
};

struct Feiertag {
  std::string Datum;  // "YYYY-MM-DD"
  std::string Name;
  bool operator==(const Feiertag&) const = default;
};

// A day that can be chosen in the listed states only.
struct Zusatz {
  std::string Key;
  std::string Label;
  std::vector<std::string> Laender;
};

// A business's holiday region: state code (empty when unknown) and the
// chosen optional days.
struct Region {
  std::string Bundesland;
  std::set<std::string> Zusaetze;

  bool Bekannt() const { return !Bundesland.empty(); }
  // The chosen optional days that apply to the state, in table order,
  // joined with ",".
  std::string ZusaetzeText() const;
};

// The sixteen states in their usual order (template "feiertagsLaender").
const std::vector<Land>& Bundeslaender();
// The optional days.
const std::vector<Zusatz>& ZusatzTage();

// Name of the state with exactly this code, empty when there is none.
std::string LandName(std::string_view code);
bool GueltigesLand(std::string_view code);
// The optional days that can be chosen in the state, in table order.
std::vector<Zusatz> ZusaetzeFuer(std::string_view code);
// Reads a stored region: the state code is trimmed and upper-cased (and
// emptied when unknown); the optional days are a comma-separated list.
Region RegionAus(std::string_view land, std::string_view zusaetze);

// Easter Sunday of the Gregorian calendar.
std::chrono::sys_days Ostersonntag(int jahr);
// The day as "YYYY-MM-DD".
std::string DatumText(std::chrono::sys_days d);
// The holidays of a year in the region, sorted by date.
std::vector<Feiertag> Liste(int jahr, const Region& region);
// Date -> name of every holiday from von to bis (texts "YYYY-MM-DD", both
// included); empty when a bound is not such a date.
std::unordered_map<std::string, std::string> Kalender(std::string_view von, std::string_view bis, const Region& region);

}  // namespace kh::feiertage

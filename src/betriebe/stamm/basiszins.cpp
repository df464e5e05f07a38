/*
 * Loads the base rates as consecutive periods and computes default interest from them, section by
 * section. Periods and sections are half-open: the end day belongs to the next one.
 * LadeBasiszinssaetze delivers the periods ascending by start, and BasiszinsAm as well as the
 * interest loop depend on that order. Calendar days are counted as sys_days, without a time zone;
 * the local clock matters only for today's date and the current time.
 */
#include "betriebe/stamm/basiszins.h"

#include <cstdio>
#include <ctime>

#include "common/log.h"
#include "common/error.h"
#include "common/uhr.h"
#include "money/money.h"

namespace kh::betriebe {

namespace chr = std::chrono;

std::optional<chr::sys_days> datumLesen(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  s = s.substr(0, 10);
  // Checking each position first means that std::stoi below cannot throw; days that do not exist,
  // such as 2027-02-29, are left to ok().
  for (size_t i = 0; i < 10; ++i) {
    bool strich = i == 4 || i == 7;
    if (strich ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return std::nullopt;
  }
  int y = std::stoi(std::string(s.substr(0, 4)));
  unsigned m = unsigned(std::stoi(std::string(s.substr(5, 2))));
  unsigned d = unsigned(std::stoi(std::string(s.substr(8, 2))));
  chr::year_month_day ymd{chr::year{y}, chr::month{m}, chr::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return chr::sys_days{ymd};
}

std::string datumText(chr::sys_days d) {
  chr::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  return buf;
}

std::string datumTextDE(chr::sys_days d) {
  chr::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", unsigned(ymd.day()), unsigned(ymd.month()), int(ymd.year()));
  return buf;
}

namespace {
std::tm basiszinsLokalJetzt() {
  std::tm tm = uhr::lokal(uhr::jetzt());
  return tm;
}
}  // namespace

chr::sys_days heuteLokal() {
  std::tm tm = basiszinsLokalJetzt();
  // std::tm counts years from 1900 and months from 0.
  return chr::sys_days{chr::year{tm.tm_year + 1900} / chr::month{unsigned(tm.tm_mon + 1)} / chr::day{unsigned(tm.tm_mday)}};
}

std::string heuteText() { return datumText(heuteLokal()); }

std::string jetztText() {
  std::tm tm = basiszinsLokalJetzt();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Throws when the query fails; an empty list means that there was no usable row. A single
// unreadable row is skipped.
std::vector<Basiszinsperiode> LadeBasiszinssaetze(const db::DB& db) {
  std::vector<Basiszinsperiode> out;
  db::Rows rows;
  try {
    rows = db.query("SELECT `valid_from`, `rate` FROM `base_interest_rates` ORDER BY `valid_from`");
  } catch (const std::exception&) {
    // Without the rates the default interest would be reckoned without them.
    rethrowWrapped("Basiszinssätze konnten nicht gelesen werden");
  }
  for (const auto& r : rows) {
    try {
      auto von = datumLesen(r.get<std::string>(0));
      if (!von) continue;
      // Read before the list is touched, so a row that fails here leaves the previous period's end
      // as it was.
      double satz = r.get<double>(1);
      // Each row ends the period before it, which is why the query must sort by start; the last
      // period keeps its half-year end.
      if (!out.empty()) out.back().Bis = *von;
      out.push_back({*von, naechstesHalbjahr(*von), satz});
    } catch (const std::exception& ex) {
      log::line(log::kWarnung, std::string("Basiszinssatz-Zeile nicht lesbar, übersprungen: ") + ex.what());
      continue;
    }
  }
  return out;
}

std::optional<double> BasiszinsAm(const std::vector<Basiszinsperiode>& perioden, chr::sys_days tag) {
  // The latest period starting on or before the day decides alone. With a last start of
  // 2026-07-01, 2026-12-31 has a rate and 2027-01-01 has none.
  for (auto it = perioden.rbegin(); it != perioden.rend(); ++it)
    if (it->Von <= tag) return tag < it->Bis ? std::optional<double>(it->Satz) : std::nullopt;
  return std::nullopt;
}

// Interest runs from von up to the day before bis. For 1000 with a markup of 9 from 2026-06-01 to
// 2026-08-01, the base rates 1.27 and 1.52 give 30 days at 10.27 % and 31 days at 10.52 %, that is
// 8.44 and 8.93.
Verzugszinsen VerzugszinsAbschnittsweise(chr::sys_days von, chr::sys_days bis,
                                         const std::vector<Basiszinsperiode>& perioden, double betrag,
                                         double aufschlag) {
  Verzugszinsen out;
  if (betrag <= 0 || bis <= von || perioden.empty()) return out;
  if (!BasiszinsAm(perioden, von)) {
    // Before the first rate there is nothing to claim; after the last known
    // one the rate is missing and the caller has to say so.
    if (von >= perioden.back().Von) out.OhneBasiszinsAb = datumText(von);
    return out;
  }
  double summe = 0;
  chr::sys_days tag = von;
  while (tag < bis) {
    auto basis = BasiszinsAm(perioden, tag);
    if (!basis) {
      // Sections computed so far are kept, so the sum covers the days before this one.
      out.OhneBasiszinsAb = datumText(tag);
      break;
    }
    chr::sys_days ende = bis;
    // Shortens the section to the nearest change: the next period's start or the end of the
    // current one.
    for (const auto& p : perioden) {
      if (p.Von > tag && p.Von < ende) ende = p.Von;
      if (p.Von <= tag && tag < p.Bis && p.Bis < ende) ende = p.Bis;
    }
    chr::year jahr = chr::year_month_day{tag}.year();
    // Ending at New Year keeps each section within one calendar year, so a single day basis fits
    // it.
    chr::sys_days neujahr{(jahr + chr::years{1}) / 1 / 1};
    if (neujahr < ende) ende = neujahr;
    int64_t tage = (ende - tag).count();
    if (tage <= 0) break;
    double jahresTage = jahr.is_leap() ? 366 : 365;
    double satz = aufschlag + *basis;
    double zins = betrag * satz / 100 * double(tage) / jahresTage;
    // Only the section's shown amount is rounded; the sum adds the exact values. In the example
    // above it becomes 17.38, although 8.44 and 8.93 add up to 17.37.
    out.Abschnitte.push_back({datumText(tag), datumText(ende), tage, *basis, satz, money::RoundN(zins, 2)});
    summe += zins;
    tag = ende;
  }
  if (!out.Abschnitte.empty()) out.Summe = money::RoundN(summe, 2);
  return out;
}

// The result lies strictly after the day: 2026-06-30 gives 2026-07-01, but 2026-07-01 gives
// 2027-01-01.
chr::sys_days naechstesHalbjahr(chr::sys_days tag) {
  chr::year_month_day ymd{tag};
  if (unsigned(ymd.month()) < 7) return chr::sys_days{ymd.year() / 7 / 1};
  return chr::sys_days{(ymd.year() + chr::years{1}) / 1 / 1};
}

std::string VerzugszinsBeschreibung(const std::vector<Verzugszinsabschnitt>& abschnitte) {
  char buf[256];
  if (abschnitte.empty()) return "";
  if (abschnitte.size() == 1) {
    const auto& a = abschnitte[0];
    // The markup is not stored in the section and is recovered as the difference, such as 10.27 -
    // 1.27 = 9.00.
    std::snprintf(buf, sizeof buf, "%lld Tage zu %.2f %% (Basiszinssatz %.2f %% zzgl. %.2f Prozentpunkte)",
                  (long long)a.Tage, a.Verzugszins, a.Basiszins, a.Verzugszins - a.Basiszins);
    return buf;
  }
  std::string out;
  for (const auto& a : abschnitte) {
    if (!out.empty()) out += "; ";
    // The second date is the exclusive end, so it reappears as the start of an adjoining section.
    std::snprintf(buf, sizeof buf, "%s bis %s: %lld Tage zu %.2f %%", a.Von.c_str(), a.Bis.c_str(),
                  (long long)a.Tage, a.Verzugszins);
    out += buf;
  }
  return out;
}

}  // namespace kh::betriebe

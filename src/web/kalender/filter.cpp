// The calendar filter with its links, the employee choice list, the
// project label, and the date arithmetic the views share.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "projects/projects.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/funcs_intern.h"
#include "web/kalender/kalender.h"
#include "web/mitarbeiterwahl.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Cuts the parts out at fixed positions without checking them: a text that is too short throws
// from substr, a part that does not start with a number throws from stoi, and 2023-02-31 gives a
// value whose ok() is false.
std::chrono::year_month_day ymd(const std::string& s) {
  using namespace std::chrono;
  return year_month_day{year(std::stoi(s.substr(0, 4))), month(unsigned(std::stoi(s.substr(5, 2)))),
                        day(unsigned(std::stoi(s.substr(8, 2))))};
}

// Keeps the order of the pairs, so a caller that wants sorted parameters must sort them first. An
// empty list gives "".
std::string formKodiert(const std::vector<std::pair<std::string, std::string>>& paare) {
  std::string out;
  for (const auto& [k, v] : paare) {
    if (!out.empty()) out += "&";
    out += httpd::queryEscape(k) + "=" + httpd::queryEscape(v);
  }
  return out;
}

// An unknown key gives "" and not a null pointer, because the callers build a std::string from the
// result.
const char* textVon(const std::vector<KalenderWahl>& wahl, const std::string& key) {
  for (const auto& w : wahl)
    if (key == w.Key) return w.Text;
  return "";
}

// Both choice lists contain the empty key, so a missing parameter counts as a valid choice.
bool inWahl(const std::vector<KalenderWahl>& wahl, const std::string& key) {
  return std::any_of(wahl.begin(), wahl.end(), [&](const auto& w) { return key == w.Key; });
}

// 0 means "not filtered" for the ids, so a negative number such as -3 ends there too.
int64_t nichtNegativ(const std::string& s) {
  const int64_t v = formGanzzahl(trim(s));
  return v > 0 ? v : 0;
}

// When a parameter is repeated, its first value counts.
std::string erster(const httpd::Values& q, const char* name) {
  auto it = q.find(name);
  return it == q.end() || it->second.empty() ? "" : it->second.front();
}

}  // namespace

// The order of the tests matters: the length comes before the indexing, and the digits come before
// ymd, whose stoi would throw on letters. The last test rejects days the calendar does not have,
// such as 2023-02-29.
bool istISODatum(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return ymd(s).ok();
}

// Going through sys_days turns the date into a day count, so month and year ends work out:
// 2024-02-28 plus 2 gives 2024-03-01. A negative tage goes back. The text must already be a
// readable date.
std::string tagePlus(const std::string& datum, int tage) {
  using namespace std::chrono;
  return uhr::isoDatum(year_month_day{sys_days{ymd(datum)} + days{tage}});
}

std::string calendarMondayOf(const std::string& datum, const std::string& heute) {
  using namespace std::chrono;
  const std::string d = istISODatum(datum) ? datum : heute;
  const weekday wt{sys_days{ymd(d)}};
  // iso_encoding runs from 1 for Monday to 7 for Sunday, so 0 to 6 days are taken off: Wednesday
  // 2024-05-15 goes back 2 days to 2024-05-13.
  return tagePlus(d, -int((wt.iso_encoding() - 1)));
}

// An ISO week belongs to the year that holds its Thursday, so the count starts at January 1st of
// that year and not of the date's own. Friday 2027-01-01 has its Thursday on 2026-12-31, 364 days
// after 2026-01-01; 364 / 7 + 1 makes it week 53.
int isoKW(const std::string& datum) {
  using namespace std::chrono;
  const sys_days t{ymd(datum)};
  const int wt = int(weekday{t}.iso_encoding());
  const sys_days donnerstag = t + days{4 - wt};
  const year j = year_month_day{donnerstag}.year();
  return int((donnerstag - sys_days{j / January / 1}).count() / 7) + 1;
}

// The grid runs from the Monday on or before the 1st to the Sunday on or after the last day, so
// its outer rows can hold days of the neighbouring months. monat must be 1 to 12.
MonatsRaster buildMonthGrid(int jahr, int monat) {
  using namespace std::chrono;
  const year_month_day erster{year(jahr), month(unsigned(monat)), day(1)};
  const year_month_day letzter{year(jahr) / month(unsigned(monat)) / last};
  const std::string start = calendarMondayOf(uhr::isoDatum(erster), "");
  const std::string ende =
      tagePlus(uhr::isoDatum(letzter), int(7 - weekday{sys_days{letzter}}.iso_encoding()));
  MonatsRaster r;
  // The dates are compared as text, which follows the calendar because year, month and day have
  // fixed widths and stand in that order.
  for (std::string d = start; d <= ende; d = tagePlus(d, 7)) {
    std::vector<std::string> zeile;
    for (int i = 0; i < 7; ++i) zeile.push_back(tagePlus(d, i));
    r.Zeilen.push_back(std::move(zeile));
  }
  return r;
}

std::string calendarWeekDateForMonth(int jahr, int monat, const std::string& datum, bool datumGueltig,
                                     const std::string& heute) {
  char ersterTag[16];
  // The zero padding makes the first seven characters, such as "2024-05", comparable with those of
  // the other dates.
  std::snprintf(ersterTag, sizeof ersterTag, "%04d-%02d-01", jahr, monat);
  if (heute.substr(0, 7) == std::string(ersterTag).substr(0, 7)) return heute;
  if (datumGueltig && datum.substr(0, 7) == std::string(ersterTag).substr(0, 7)) return datum;
  return ersterTag;
}

// The keys are also the accepted values of the query: kalenderFilterAus clears a status that is
// not listed here.
const std::vector<KalenderWahl>& kalenderStatusWahl() {
  static const std::vector<KalenderWahl> w = {{"", "alle Termine"},
                                              {"aktiv", "ohne abgesagte"},
                                              {"planned", "geplant"},
                                              {"done", "erledigt"},
                                              {"cancelled", "abgesagt"}};
  return w;
}

const std::vector<KalenderWahl>& kalenderZeigenWahl() {
  static const std::vector<KalenderWahl> w = {
      {"", "Termine und Zeiten"}, {"termine", "nur Termine"}, {"zeiten", "nur Zeiten"}};
  return w;
}

// Bad input is no error here: an unreadable date becomes heute, and an unknown status or zeigen
// becomes the empty choice. The links can therefore write the fields back as they stand.
kalenderFilter kalenderFilterAus(const httpd::Values& q, const std::string& ansicht, const std::string& heute) {
  kalenderFilter f;
  f.Ansicht = ansicht;
  const std::string datum = trim(erster(q, "date"));
  f.Datum = istISODatum(datum) ? datum : heute;
  f.ProjectID = nichtNegativ(erster(q, "project"));
  f.Mitarbeiter = nichtNegativ(erster(q, "mitarbeiter"));
  f.Status = erster(q, "status");
  if (!inWahl(kalenderStatusWahl(), f.Status)) f.Status.clear();
  f.Zeigen = erster(q, "zeigen");
  if (!inWahl(kalenderZeigenWahl(), f.Zeigen)) f.Zeigen.clear();
  f.Q = trim(erster(q, "q"));
  if (f.Q.size() > 100) f.Q.resize(100);
  return f;
}

kalenderFilter kalenderFilterAusAnfrage(httpd::Request& r, const std::string& ansicht) {
  return kalenderFilterAus(r.query(), ansicht, uhr::heuteISO());
}

// The order of the lines is the sorting by key, since nothing sorts afterwards; a new field has to
// go in at its alphabetical place. Date and view are left out because each link adds its own.
std::vector<std::pair<std::string, std::string>> kalenderFilter::werte() const {
  std::vector<std::pair<std::string, std::string>> w;
  if (Mitarbeiter > 0) w.emplace_back("mitarbeiter", std::to_string(Mitarbeiter));
  if (ProjectID > 0) w.emplace_back("project", std::to_string(ProjectID));
  if (!Q.empty()) w.emplace_back("q", Q);
  if (!Status.empty()) w.emplace_back("status", Status);
  if (!Zeigen.empty()) w.emplace_back("zeigen", Zeigen);
  return w;
}

// Starts with "&", so it fits only behind a link that already has a parameter.
std::string kalenderFilter::anhang() const {
  const auto w = werte();
  return w.empty() ? "" : "&" + formKodiert(w);
}

std::string kalenderFilter::WocheLink(const std::string& datum) const {
  return "/calendar/week?date=" + httpd::queryEscape(datum) + anhang();
}

std::string kalenderFilter::MonatLink(int jahr, int monat) const {
  return "/calendar?view=month&year=" + std::to_string(jahr) + "&month=" + std::to_string(monat) + anhang();
}

std::string kalenderFilter::MonatLinkZu(const std::string& datum) const {
  return "/calendar?view=month&date=" + httpd::queryEscape(datum) + anhang();
}

// Works on a copy, so the filter itself stays as it is. An unknown name removes nothing, and
// "alle" keeps the date and the view.
std::string kalenderFilter::OhneLink(const std::string& name) const {
  kalenderFilter k = *this;
  if (name == "project") k.ProjectID = 0;
  else if (name == "mitarbeiter") k.Mitarbeiter = 0;
  else if (name == "status") k.Status.clear();
  else if (name == "zeigen") k.Zeigen.clear();
  else if (name == "q") k.Q.clear();
  else if (name == "alle") {
    k.ProjectID = k.Mitarbeiter = 0;
    k.Status.clear();
    k.Zeigen.clear();
    k.Q.clear();
  }
  return Ansicht == "month" ? k.MonatLinkZu(Datum) : k.WocheLink(Datum);
}

// The two appended pairs break the order of werte, hence the new sort. formKodiert is used
// directly because these pairs open the query and need no leading "&".
std::string kalenderFilter::SucheLink() const {
  auto w = werte();
  w.emplace_back("view", Ansicht);
  w.emplace_back("date", Datum);
  std::sort(w.begin(), w.end());
  return "/calendar/search?" + formKodiert(w);
}

// Tests the same fields as werte, and the two must stay in step. Date and view do not count as a
// filter.
bool kalenderFilter::Aktiv() const {
  return ProjectID > 0 || Mitarbeiter > 0 || !Status.empty() || !Zeigen.empty() || !Q.empty();
}

std::string kalenderFilter::StatusText() const { return textVon(kalenderStatusWahl(), Status); }
std::string kalenderFilter::ZeigenText() const { return textVon(kalenderZeigenWahl(), Zeigen); }

// Because the texts are joined first, a keyword may reach across two neighbours: "bad nord" is
// found in "Bad" and "Nord".
bool kalenderFilter::passtText(const std::vector<std::string>& texte) const {
  if (Q.empty()) return true;
  return funcs::lowerU(join(texte, " ")).find(funcs::lowerU(Q)) != std::string::npos;
}

// The short form "#abc" also yields ersatz, which is returned unchecked.
std::string kalenderFarbe(const std::string& farbe, const std::string& ersatz) {
  if (farbe.size() != 7 || farbe[0] != '#') return ersatz;
  // The cast is needed because isxdigit is undefined for negative char values, which bytes beyond
  // ASCII can be.
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(farbe[i]))) return ersatz;
  return farbe;
}

// The employees of the personnel package that the user may see: those of
// his businesses and those without a business. A failure to read them is
// the page's failure (thrown), not a calendar without employees.
std::pair<std::vector<kalenderMitarbeiterWahl>, KalenderMitarbeiterMap> kalenderMitarbeiterListe(Server& s,
                                                                                                 httpd::Request& r) {
  std::vector<kalenderMitarbeiterWahl> liste;
  KalenderMitarbeiterMap map;
  for (const auto& e : mitarbeiterSichtbarKurz(s, r, false)) {
    kalenderMitarbeiterWahl m;
    m.ID = e.ID;
    m.BetriebID = e.BetriebID;
    m.Name = e.Name;
    m.Farbe = e.Color;
    m.Aktiv = e.IsActive;
    // The map takes its copy before the next line moves m away.
    map[m.ID] = m;
    liste.push_back(std::move(m));
  }
  // Each name lowered once, not at every comparison of the sort.
  std::vector<std::pair<std::string, size_t>> schluessel;
  schluessel.reserve(liste.size());
  for (size_t i = 0; i < liste.size(); ++i) schluessel.emplace_back(funcs::lowerU(liste[i].Name), i);
  // Sorts pairs of lowered name and index, active employees first, then by name. The comparison
  // reads liste, so the entries may be moved out only once the sort is finished.
  std::stable_sort(schluessel.begin(), schluessel.end(), [&](const auto& a, const auto& b) {
    const bool aktivA = liste[a.second].Aktiv, aktivB = liste[b.second].Aktiv;
    if (aktivA != aktivB) return aktivA;
    return a.first < b.first;
  });
  std::vector<kalenderMitarbeiterWahl> sortiert;
  sortiert.reserve(liste.size());
  // Each index occurs once, so no entry is moved twice.
  for (const auto& k : schluessel) sortiert.push_back(std::move(liste[k.second]));
  return {std::move(sortiert), std::move(map)};
}

std::string calendarProjectLabel(Server& s, int64_t projectID) {
  if (projectID <= 0) return "";
  // Unlike the employee list, a failed read costs the page just its label: it is logged and "" is
  // returned, the same as for a project that does not exist.
  try {
    const auto p = projects::ProjektKurzLesen(s.DB, projectID);
    if (!p) return "";
    const std::string nr = trim(p->Nummer), name = trim(p->Name);
    return nr.empty() ? name : nr + " – " + name;
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Kalender: Projekt " + std::to_string(projectID) + " lesen: " + e.what());
    return "";
  }
}

// Adding 7 before the whole-number division rounds to the nearest quarter: minute 7 gives 00,
// minute 8 gives 15. 23:53 reaches 1440 and wraps to "00:00"; the change of day is not reported to
// the caller.
std::string roundedQuarter(int stunde, int minute) {
  int m = (stunde * 60 + minute + 7) / 15 * 15;
  if (m >= 1440) m -= 1440;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", m / 60, m % 60);
  return buf;
}

std::string oneHourAfter(const std::string& t) {
  const auto teile = split(t, ':');
  if (teile.size() != 2) return "10:00";
  const int h = int(formGanzzahl(teile[0])), m = int(formGanzzahl(teile[1]));
  char buf[16];
  if (h < 23) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", h + 1, m);
    return buf;
  }
  // From 23 o'clock on, a full hour would leave the day, so the next quarter is taken: 23:10 gives
  // "23:15". From 23:45 there is none left and the time comes back unchanged.
  for (int q : {0, 15, 30, 45})
    if (q > m) {
      std::snprintf(buf, sizeof buf, "23:%02d", q);
      return buf;
    }
  return t;
}

std::pair<std::string, std::string> snapTimeGrid(const std::string& t) {
  const auto teile = split(t, ':');
  if (teile.size() != 2) return {"", ""};
  auto ganz = [](const std::string& x) -> std::optional<int> {
    // At most four digits keeps stoi from overflowing, and the digit test below turns away signs
    // and blanks.
    if (x.empty() || x.size() > 4) return std::nullopt;
    for (char c : x)
      if (c < '0' || c > '9') return std::nullopt;
    return std::stoi(x);
  };
  const auto h = ganz(teile[0]), m = ganz(teile[1]);
  if (!h || !m || *h > 23 || *m > 59) return {"", ""};
  int q = (*m + 7) / 15 * 15;  // half away from zero: 7.5 minutes round up
  // The hour is never carried over, unlike in roundedQuarter: 14:55 rounds to 60 and becomes "14"
  // and "45".
  if (q == 60) q = 45;
  char a[8], b[8];
  std::snprintf(a, sizeof a, "%02d", *h);
  std::snprintf(b, sizeof b, "%02d", q);
  return {a, b};
}

}  // namespace kh::web

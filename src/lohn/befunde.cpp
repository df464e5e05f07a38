// What would make a payroll transfer wrong or doubtful: the checks of each
// employee month and of the whole month.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/strings.h"
#include "lohn/lohn.h"

namespace kh::lohn {

namespace {

// Steps back from the given day by its ISO weekday less one, so a Monday returns itself:
// 2026-01-01 is a Thursday (4), and three days back is 2025-12-29. A date that tagAus rejects
// gives an empty string, which the callers test for.
std::string montag(const std::string& datum) {
  const auto d = personal::tagAus(datum);
  if (!d) return "";
  const unsigned wt = std::chrono::weekday{*d}.iso_encoding();  // Monday 1 … Sunday 7
  return uhr::isoDatum(std::chrono::year_month_day{*d - std::chrono::days{wt - 1}});
}

std::string mitarbeiterLink(int64_t id) { return "/projects/mitarbeiter?edit=" + std::to_string(id); }

// A whole number from 1 to 99999 written in digits only.
bool gueltigeNummer(const std::string& s) {
  // The length is tested before stoll runs: nine digits fit a long long, so the conversion cannot
  // overflow. The digit test keeps out signs and blanks. Leading zeros pass, so "00042" counts as
  // 42, while "0" and "100000" are refused.
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const long long n = std::stoll(s);
  return n >= 1 && n <= 99999;
}

// Cuts by position from an ISO date, "2026-03-05" becoming "05.03."; text of another length comes
// back unchanged.
std::string ddmm(const std::string& d) { return d.size() == 10 ? d.substr(8, 2) + "." + d.substr(5, 2) + "." : d; }

}  // namespace

std::string deZahl(double v) { return zahl(v); }

std::string deDatum(const std::string& d) {
  // The cuts below rely on the layout YYYY-MM-DD, so text that is no date is returned as it came.
  if (!personal::tagAus(d)) return d;
  return d.substr(8, 2) + "." + d.substr(5, 2) + "." + d.substr(0, 4);
}

// The week is named by its Monday, so all days of one week lead to the same link; an unreadable
// date gives no link at all.
std::string wochenLink(int64_t employeeID, const std::string& datum) {
  const std::string m = montag(datum);
  if (m.empty()) return "";
  // The id and the date are digits and hyphens: nothing to encode.
  return "/projects/zeit/woche?mitarbeiter=" + std::to_string(employeeID) + "&woche=" + m;
}

// Returns 0 for an unreadable date, which cannot be mistaken for a week because those start at 1.
int isoWoche(const std::string& datum) {
  const auto d = personal::tagAus(datum);
  if (!d) return 0;
  // The weekday is unsigned, hence the cast to int in the next step: from Friday to Sunday the
  // distance to Thursday is negative.
  const unsigned wt = std::chrono::weekday{*d}.iso_encoding();
  // The week belongs to the year of its Thursday.
  const auto donnerstag = *d + std::chrono::days{4 - int(wt)};
  // The year is taken from the Thursday, not from the date: 2027-01-01 is a Friday, its Thursday
  // 2026-12-31 lies 364 days after 1 January 2026, and 364 / 7 + 1 makes it week 53.
  const auto jahr = std::chrono::year_month_day{donnerstag}.year();
  const auto erster = std::chrono::sys_days{jahr / 1 / 1};
  return int((donnerstag - erster).count() / 7) + 1;
}

// One error among the month's or an employee's findings is enough; hints alone leave it false. It
// reads the stored lists, so the checks must have filled them before the answer means anything.
bool Monat::Fehler() const {
  auto fehler = [](const std::vector<Befund>& l) {
    return std::any_of(l.begin(), l.end(), [](const Befund& b) { return b.Fehler; });
  };
  if (fehler(Befunde)) return true;
  return std::any_of(Mitarbeiter.begin(), Mitarbeiter.end(), [&](const MitarbeiterMonat& m) { return fehler(m.Befunde); });
}

// Works on copies, so the employee names put in front here never reach the stored findings.
std::vector<Befund> Monat::AlleBefunde() const {
  std::vector<Befund> out = Befunde;
  for (const auto& m : Mitarbeiter)
    for (Befund b : m.Befunde) {
      const std::string name = m.Mitarbeiter.Name;
      // A text that already begins with the name is not given it twice.
      if (b.Text.compare(0, name.size(), name) != 0) b.Text = name + ": " + b.Text;
      out.push_back(std::move(b));
    }
  // Errors move to the front. The sort is stable, so within errors and within hints the month's
  // own findings still precede those of the employees, in their order.
  std::stable_sort(out.begin(), out.end(), [](const Befund& a, const Befund& b) { return a.Fehler && !b.Fehler; });
  return out;
}

// Appends to m.Befunde without clearing it, so a second run on the same month would double the
// findings. The sums it reads from m (Werte, Fehltage, Tagessoll, OhneUhrzeit, Ist, Entgelt) have
// to be set before the call.
void Repository::pruefeMitarbeiter(const Monat& mo, MitarbeiterMonat& m,
                                   const std::map<std::string, std::vector<personal::Zeile>>& proTag,
                                   const std::vector<personal::Absence>& abwesenheiten,
                                   const std::vector<std::string>& vollMitZeit, bool laeuft) const {
  const auto& e = m.Mitarbeiter;
  const int64_t id = e.ID;
  auto neu = [&](bool fehler, std::string text, std::string link) {
    m.Befunde.push_back({fehler, std::move(text), std::move(link), id});
  };
  // A missing or malformed payroll number is an error only for someone who has values to hand
  // over.
  const bool hatWerte = !m.Werte.empty();
  const std::string nr = trim(e.PayrollNumber);
  if (hatWerte && nr.empty()) neu(true, "keine Personalnummer im Lohnprogramm eingetragen", mitarbeiterLink(id));
  else if (hatWerte && !gueltigeNummer(nr))
    neu(true, "die Personalnummer im Lohnprogramm muss eine Zahl von 1 bis 99999 sein", mitarbeiterLink(id));

  // A set of Mondays gives one finding per week, in date order, however many days or entries of
  // that week lack approval.
  std::set<std::string> wochen;
  for (const auto& [tag, reihe] : proTag)
    for (const auto& z : reihe)
      if (!z.Freigegeben) {
        const std::string mo_ = montag(tag);
        if (!mo_.empty()) wochen.insert(mo_);
        // One unapproved entry settles the day; this leaves only the loop over its entries.
        break;
      }
  for (const auto& w : wochen)
    neu(mo.Einstellungen.FreigabePflicht, "Zeiten der KW " + std::to_string(isoWoche(w)) + " nicht freigegeben",
        wochenLink(id, w));

  if (laeuft) neu(true, "eine Stempelung läuft noch („Gehen“ fehlt)", "/projects/zeit?mitarbeiter=" + std::to_string(id));

  if (m.Tagessoll == 0 && !m.Fehltage.empty())
    neu(false, "keine Wochenstunden hinterlegt – Feiertage und Fehlzeiten werden mit 0 Stunden übergeben",
        mitarbeiterLink(id));
  if (m.OhneUhrzeit > 0)
    neu(false,
        std::to_string(m.OhneUhrzeit) +
            " Position(en) ohne Beginn/Ende – Nacht- und Feiertagsanteile (24./31.12.) nicht ermittelbar",
        "");
  if (!vollMitZeit.empty()) neu(false, "Zeiten an Tagen mit ganztägiger Abwesenheit: " + join(vollMitZeit, ", "), "");

  std::vector<std::string> verstossTage;
  std::string ersterVerstoss;
  // The days come in order: each day's intervals serve the next day as
  // those of the day before.
  const personal::Intervalle keine;
  // Holds the intervals of the last readable day, with its date in vorTag, so that a rule spanning
  // two days can see both.
  personal::Intervalle vorIv;
  std::string vorTag;
  for (const auto& [tag, reihe] : proTag) {
    const auto d = personal::tagAus(tag);
    // Only the calendar day directly before counts: after 2026-03-02 the entry for 2026-03-03 gets
    // its intervals, the one for 2026-03-04 gets the empty set.
    const bool folgt = d && !vorTag.empty() && personal::tagText(*d - std::chrono::days{1}) == vorTag;
    personal::Intervalle iv = personal::intervalle(reihe);
    // the last full-day absence of the day counts, when it has a kind to name
    const personal::Absence* ganz = nullptr;
    for (const auto& a : abwesenheiten)
      if (!a.HalfDay && a.Umfasst(tag)) ganz = &a;
    const bool abwesend = ganz && !ganz->Kind.empty();
    // Only whether the day breaks the law is shown here; its texts are the
    // timesheet's.
    const bool verstoss = personal::ArbZGVerstoss(reihe, iv, folgt ? vorIv : keine, abwesend);
    // The move has to follow the check above, which still reads iv. An unreadable day leaves the
    // remembered one as it was.
    if (d) {
      vorIv = std::move(iv);
      vorTag = tag;
    }
    if (verstoss) {
      // The link can open a single week, so it takes the first day found; the text lists them all.
      if (ersterVerstoss.empty()) ersterVerstoss = tag;
      verstossTage.push_back(ddmm(tag));
    }
  }
  if (!verstossTage.empty())
    neu(false, "Hinweise nach dem Arbeitszeitgesetz am " + join(verstossTage, ", ") + " (siehe Stundenzettel)",
        wochenLink(id, ersterVerstoss));

  // Expects the period to start with a four-digit year; stoi throws on text without a number. For
  // a year that Grenzen does not know, the wage and Minijob checks are left out.
  const auto g = Grenzen(std::stoi(mo.Periode.substr(0, 4)));
  if (g.Bekannt) {
    const std::string jahr = mo.Periode.substr(0, 4);
    const bool azubi = e.EmploymentType == "azubi";
    // The comparison is strict, so a wage equal to the minimum raises nothing. A wage that is
    // absent or zero is not compared.
    if (e.PayType != "gehalt" && e.HourlyWage && *e.HourlyWage > 0 && g.Mindestlohn > *e.HourlyWage && !azubi)
      neu(false,
          "Stundenlohn " + deZahl(*e.HourlyWage) + " € liegt unter dem gesetzlichen Mindestlohn " + deZahl(g.Mindestlohn) +
              " € (" + jahr + ")",
          mitarbeiterLink(id));
    // The salary is divided by the hours in m.Ist, and the test for more than zero guards that
    // division: 2000 € over 160 hours is 12.50 €, below the 13.90 € of 2026.
    if (e.PayType == "gehalt" && e.MonthlySalary && m.Ist > 0 && !azubi && g.Mindestlohn > *e.MonthlySalary / m.Ist)
      neu(false,
          "Gehalt je bezahlter Stunde " + deZahl(*e.MonthlySalary / m.Ist) + " € liegt unter dem Mindestlohn " +
              deZahl(g.Mindestlohn) + " € (" + jahr + ")",
          mitarbeiterLink(id));
    if (e.EmploymentType == "minijob" && m.Entgelt > g.Minijob)
      neu(false,
          "Minijob: Entgelt im Monat etwa " + deZahl(m.Entgelt) + " € über der Verdienstgrenze " + deZahl(g.Minijob) +
              " € – zulässig nur gelegentlich und unvorhersehbar (§ 8 Abs. 1b SGB IV)",
          mitarbeiterLink(id));
    else if (e.EmploymentType == "minijob" && m.Entgelt == 0 && hatWerte)
      neu(false, "Minijob: kein Stundenlohn bzw. Gehalt hinterlegt – Verdienstgrenze nicht prüfbar", mitarbeiterLink(id));
  }

  // ISO dates compare as text in calendar order. Starting on Von itself means no partial month,
  // hence the strict sign here; the exit below is strict towards Bis for the same reason.
  if (!e.EntryDate.empty() && e.EntryDate > mo.Von && e.EntryDate <= mo.Bis)
    neu(false, "Eintritt am " + deDatum(e.EntryDate) + " – Soll und Feiertage anteilig", "");
  if (!e.ExitDate.empty() && e.ExitDate >= mo.Von && e.ExitDate < mo.Bis)
    neu(false, "Austritt am " + deDatum(e.ExitDate) + " – Soll und Feiertage anteilig", "");
  if (!proTag.empty() && !e.ExitDate.empty() && e.ExitDate < mo.Von)
    neu(false, "Zeiten nach dem Austritt erfasst", mitarbeiterLink(id));
}

// Appends to mo.Befunde with employee id 0, which marks a finding of the month as a whole. It
// reads the values of the employees, so they must be complete by then.
void Repository::pruefeMonat(Monat& mo, uhr::Zeitpunkt jetzt) const {
  const std::string einst = "/projects/lohn/einstellungen?betrieb=" + std::to_string(mo.BetriebID);
  auto neu = [&](bool fehler, std::string text, std::string link) {
    mo.Befunde.push_back({fehler, std::move(text), std::move(link), 0});
  };
  const std::string& fmt = mo.Einstellungen.Format;
  if ((fmt == "datev_lodas" || fmt == "datev_lug") &&
      (mo.Einstellungen.Beraternummer.empty() || mo.Einstellungen.Mandantennummer.empty()))
    neu(true, "Berater- und Mandantennummer für DATEV fehlen (vom Steuerberater bzw. Lohnbüro)", einst);
  for (const auto& k : Kategorien()) {
    std::vector<std::string> namen;
    for (const auto& m : mo.Mitarbeiter) {
      const auto w = m.Wert(k.Key);
      // Only a category with a non-zero value that is really transferred needs a wage type; the
      // names gathered here tell the user whose values are affected.
      if ((w.Stunden != 0 || w.Tage != 0) && mo.Uebertragen(m, k.Key)) namen.push_back(m.Mitarbeiter.Name);
    }
    if (namen.empty()) continue;
    const auto it = mo.Lohnarten.find(k.Key);
    // Without a mapping a bare one stands in, so the category is reported as lacking a number.
    const Lohnart la = it == mo.Lohnarten.end() ? Lohnart{k.Key} : it->second;
    // The csv format needs no number, and datev_lug accepts an absence code in its place when the
    // unit is days.
    if (fmt != "csv" && la.Nummer.empty() && !(fmt == "datev_lug" && la.Einheit == "days" && !la.Ausfall.empty()))
      neu(true,
          "Kategorie „" + k.Label + "“ hat Werte (" + join(namen, ", ") +
              "), aber keine Lohnart – Lohnart eintragen oder „nicht übertragen“ wählen",
          einst);
    // Independent of the check above, so a category counted in days without a number yields two
    // errors under LODAS.
    if (fmt == "datev_lodas" && la.Einheit == "days")
      neu(true,
          "Kategorie „" + k.Label +
              "“: LODAS übernimmt hier nur Stunden (Bearbeitungsschlüssel 01) – Einheit auf „Stunden“ stellen",
          einst);
  }
  if (mo.Mitarbeiter.empty()) neu(false, "im Monat sind keine Mitarbeiter mit Zeiten oder Beschäftigung vorhanden", "");
  std::map<std::string, std::string> vergeben;
  for (const auto& m : mo.Mitarbeiter) {
    const std::string& nr = m.Mitarbeiter.PayrollNumber;
    if (nr.empty()) continue;
    auto it = vergeben.find(nr);
    if (it != vergeben.end())
      neu(true, "Personalnummer " + nr + " doppelt vergeben (" + it->second + ", " + m.Mitarbeiter.Name + ")",
          "/projects/mitarbeiter");
    // Overwrites the earlier holder, so a third employee with the same number is reported together
    // with the second.
    vergeben[nr] = m.Mitarbeiter.Name;
  }
  // The last day itself still counts as unfinished: a month ending 2026-03-31 gets the hint on
  // that day and loses it on 1 April.
  if (mo.Bis >= uhr::isoDatum(uhr::tag(jetzt)))
    neu(false, "der Monat ist noch nicht beendet – spätere Zeiten erscheinen nach dem Abschluss als Abweichung", "");
}

}  // namespace kh::lohn

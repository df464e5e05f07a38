// The payroll month: hours and days per category for every employee of a
// business, the monthly target, the paid hours and a rough gross pay.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "common/log.h"
#include "common/strings.h"
#include "lohn/lohn.h"

namespace kh::lohn {

double r2(double v) { return personal::runden(v, 2); }

namespace {

bool beschaeftigtAm(const personal::Employee& e, const std::string& d) {
  return (e.EntryDate.empty() || e.EntryDate <= d) && (e.ExitDate.empty() || e.ExitDate >= d);
}

void dazu(MitarbeiterMonat& m, const std::string& k, double stunden, double tage = 0) {
  auto& w = m.Werte[k];
  w.Stunden += stunden;
  w.Tage += tage;
}

// Surcharge hours of one row: holidays, 24 and 31 December, Sundays and
// night hours, spread evenly over the row's clock span.
void zuschlaege(MitarbeiterMonat& m, const std::string& datum, bool feiertag, const personal::Zeile& z) {
  const auto s = hhmm(z.Beginn);
  auto e = hhmm(z.Ende);
  const bool nutzbar = s && e;
  int von = 0, bis = 0;
  if (nutzbar) {
    von = *s;
    bis = *e;
    if (von >= bis) bis += 1440;
  }
  const int dauer = bis - von;
  auto anteil = [&](int a, int b) {
    if (dauer <= 0) return 0.0;
    return std::max(0, std::min(bis, b) - std::max(von, a)) * z.Stunden / dauer;
  };
  const std::string mt = datum.size() == 10 ? datum.substr(5) : "";
  const auto d = personal::tagAus(datum);
  const bool sonntag = d && std::chrono::weekday{*d} == std::chrono::Sunday;
  const double h = z.Stunden;
  if (feiertag) {
    dazu(m, mt == "12-25" || mt == "12-26" || mt == "05-01" ? "feiertag_150" : "feiertag", h);
  } else if (nutzbar && (mt == "12-24" || mt == "12-31")) {
    const double ab14 = anteil(840, 2880);
    dazu(m, mt == "12-24" ? "feiertag_150" : "feiertag", ab14);
    if (sonntag) dazu(m, "sonntag", h - ab14);
  } else if (sonntag) {
    dazu(m, "sonntag", h);
  }
  if (!nutzbar) {
    ++m.OhneUhrzeit;
    return;
  }
  dazu(m, "nacht", anteil(0, 360) + anteil(1200, 1800) + anteil(2640, 3240));
}

int64_t nummer(const std::string& s) {
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), ::isdigit)) return -1;
  return std::stoll(s);
}

// What the month of all employees reads once: their rows, absences and
// running stretches, and the holidays of each business's region.
struct Vorrat {
  struct Region {
    std::unordered_map<std::string, std::string> kalender;
    personal::FeiertagsQuelle quelle;
  };
  std::unordered_map<int64_t, std::vector<personal::Zeile>> zeilen;
  std::unordered_map<int64_t, std::vector<personal::Absence>> abwesenheiten;
  std::set<int64_t> laufend;
  std::map<int64_t, Region> regionen;  // by business, 0 without one

  bool hatZeilen(int64_t id) const {
    auto it = zeilen.find(id);
    return it != zeilen.end() && !it->second.empty();
  }
  Region& region(const personal::Repository& pers, const personal::Employee& e, const Monat& mo) {
    const int64_t k = e.BetriebID.value_or(0);
    auto it = regionen.find(k);
    if (it == regionen.end()) {
      const auto r = pers.RegionFuer(&e);
      it = regionen.emplace(k, Region{feiertage::Kalender(mo.Von, mo.Bis, r), personal::FeiertagsQuelle(r, mo.Von, mo.Bis)})
               .first;
    }
    return it->second;
  }
};

// One employee's month; nothing when the employee does not belong to it.
std::optional<MitarbeiterMonat> mitarbeiterMonat(const Repository& lohn, const personal::Repository& pers,
                                                 const Monat& mo, const personal::Employee& e, Vorrat& v) {
  const std::string& von = mo.Von;
  const std::string& bis = mo.Bis;
  const bool imMonat = (e.EntryDate.empty() || e.EntryDate <= bis) && (e.ExitDate.empty() || e.ExitDate >= von);
  if (!v.hatZeilen(e.ID) && (!imMonat || (!e.IsActive && e.ExitDate.empty()))) return std::nullopt;
  static const std::vector<personal::Absence> keine;
  const auto ab = v.abwesenheiten.find(e.ID);
  const auto& abw = ab == v.abwesenheiten.end() ? keine : ab->second;
  auto& reg = v.region(pers, e, mo);
  const auto& kal = reg.kalender;
  auto& quelle = reg.quelle;
  MitarbeiterMonat m;
  m.Mitarbeiter = e;
  m.Tagessoll = e.Tagessoll();
  std::map<std::string, std::vector<personal::Zeile>> proTag;
  std::vector<std::string> vollMitZeit;
  // The rows move into the days: each employee's are used once.
  for (auto& z : v.zeilen[e.ID]) {
    dazu(m, "arbeit", z.Stunden);
    zuschlaege(m, z.Datum, !quelle.Fuer(z).empty(), z);
    auto& tag = proTag[z.Datum];
    tag.push_back(std::move(z));
  }
  const auto tage = e.Arbeitstage();
  for (auto d = *personal::tagAus(von); d <= *personal::tagAus(bis); d += std::chrono::days{1}) {
    const std::string ds = personal::tagText(d);
    if (!tage.count(int(std::chrono::weekday{d}.c_encoding())) || !beschaeftigtAm(e, ds)) continue;
    ++m.Arbeitstage;
    m.Soll += m.Tagessoll;
    const bool feiertag = kal.count(ds) > 0;
    if (!feiertag) {
      // What counts of the day: a sick day in a vacation is sick, not
      // vacation; two half days make the day.
      for (const auto& z : personal::AbwesenheitAm(abw, ds)) {
        const personal::Absence& a = *z.Abwesenheit;
        const std::string k = kategorieDerAbwesenheit(a.Kind);
        const double h = r2(z.Anteil * m.Tagessoll);
        dazu(m, k, h, z.Anteil);
        m.Fehltage.push_back({ds, k, z.Anteil, h});
        if (!a.HalfDay && proTag.count(ds)) vollMitZeit.push_back(ds.substr(8, 2) + "." + ds.substr(5, 2) + ".");
      }
    } else if (auto tag = proTag.find(ds); tag == proTag.end()) {
      dazu(m, "feiertag_bezahlt", m.Tagessoll, 1);
      m.Fehltage.push_back({ds, "feiertag_bezahlt", 1, m.Tagessoll});
    } else if (m.Tagessoll > 0) {
      // § 2 EFZG: the hours the holiday takes from the day are paid; the
      // hours worked on it count as work (with their surcharge). A minute
      // of work never costs the day's holiday pay.
      double gearbeitet = 0;
      for (const auto& z : tag->second) gearbeitet += z.Stunden;
      const double h = r2(m.Tagessoll - gearbeitet);
      if (h > 0) {
        const double anteil = r2(h / m.Tagessoll);
        dazu(m, "feiertag_bezahlt", h, anteil);
        m.Fehltage.push_back({ds, "feiertag_bezahlt", anteil, h});
      }
    }
  }
  for (auto it = m.Werte.begin(); it != m.Werte.end();) {
    it->second = {r2(it->second.Stunden), r2(it->second.Tage)};
    it = it->second.Stunden == 0 && it->second.Tage == 0 ? m.Werte.erase(it) : std::next(it);
  }
  m.Soll = r2(m.Soll);
  for (const auto& [k, w] : m.Werte) {
    if (KategorieZu(k).Zuschlag || k == "freizeitausgleich" || k == "kind_krank") continue;
    if (k == "unbezahlt") {
      m.Soll = r2(m.Soll - w.Stunden);
      continue;
    }
    m.Ist += w.Stunden;
  }
  m.Ist = r2(m.Ist);
  if (mo.Einstellungen.Mehrarbeit && m.Tagessoll > 0 && m.Ist > m.Soll) m.Werte["mehrarbeit"] = {r2(m.Ist - m.Soll), 0};
  if (e.PayType == "gehalt") m.Entgelt = e.MonthlySalary.value_or(0);
  else if (e.HourlyWage) m.Entgelt = r2(m.Ist * *e.HourlyWage);
  lohn.pruefeMitarbeiter(mo, m, proTag, abw, vollMitZeit, v.laufend.count(e.ID) > 0);
  return m;
}

}  // namespace

Wert MitarbeiterMonat::Wert(const std::string& kategorie) const {
  auto it = Werte.find(kategorie);
  return it == Werte.end() ? lohn::Wert{} : it->second;
}

Wert Monat::Summe(const std::string& kategorie) const {
  lohn::Wert s;
  for (const auto& m : Mitarbeiter) {
    const auto w = m.Wert(kategorie);
    s.Stunden += w.Stunden;
    s.Tage += w.Tage;
  }
  return {r2(s.Stunden), r2(s.Tage)};
}

std::vector<Kategorie> Monat::GenutzteKategorien() const {
  std::vector<Kategorie> out;
  for (const auto& k : Kategorien()) {
    const auto s = Summe(k.Key);
    if (s.Stunden != 0 || s.Tage != 0) out.push_back(k);
  }
  return out;
}

std::string Monat::MonatLabel() const { return lohn::MonatLabel(Periode); }

bool Monat::Uebertragen(const MitarbeiterMonat& m, const std::string& kategorie) const {
  auto it = Lohnarten.find(kategorie);
  if (it != Lohnarten.end() && !it->second.Uebertragen()) return false;
  if (m.Mitarbeiter.PayType == "gehalt" && !Einstellungen.GehaltStunden &&
      (kategorie == "arbeit" || kategorie == "feiertag_bezahlt"))
    return false;
  return true;
}

std::pair<std::string, std::string> Periode(std::string_view monat) {
  const std::string t = trim(monat);
  int j = 0, m = 0;
  if (t.size() != 7 || t[4] != '-' || !std::all_of(t.begin(), t.begin() + 4, ::isdigit) || !std::isdigit(t[5]) ||
      !std::isdigit(t[6]) || (j = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5)), m < 1 || m > 12))
    throw Invalid("ungültiger Abrechnungsmonat " + quote(monat) + " (erwartet JJJJ-MM)");
  using namespace std::chrono;
  const year_month ym{year{j}, month{unsigned(m)}};
  return {personal::tagText(sys_days{ym / 1}), personal::tagText(sys_days{ym / last})};
}

std::string MonatLabel(std::string_view monat) {
  static const char* const namen[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  try {
    Periode(monat);
  } catch (const Invalid&) {
    // a text that is no month is shown as it is
    return std::string(monat);
  }
  const std::string t = trim(monat);
  return std::string(namen[std::stoi(t.substr(5)) - 1]) + " " + t.substr(0, 4);
}

std::optional<int> hhmm(std::string_view text) {
  const std::string t = trim(text);
  const auto p = t.find(':');
  if (p == std::string::npos || p == 0 || p > 2 || t.size() != p + 3) return std::nullopt;
  for (size_t i = 0; i < t.size(); ++i)
    if (i != p && !std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  // digits checked above; read for every row, so without std::stoi
  const auto zahl = [&](size_t a, size_t b) {
    int n = 0;
    for (size_t i = a; i < b; ++i) n = n * 10 + (t[i] - '0');
    return n;
  };
  const int h = zahl(0, p), m = zahl(p + 1, t.size());
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

Monat Repository::Berechnen(int64_t betriebID, const std::string& monat, uhr::Zeitpunkt jetzt) const {
  const auto [von, bis] = Periode(monat);
  Monat mo;
  mo.BetriebID = betriebID;
  mo.Periode = monat;
  mo.Von = von;
  mo.Bis = bis;
  mo.Berechnet = jetzt;
  mo.Einstellungen = Einstellungen(betriebID);
  mo.Lohnarten = Lohnarten(betriebID);
  if (auto r = DB.queryOpt("SELECT `name` FROM `betriebe` WHERE `id` = ?", {betriebID})) mo.BetriebName = r->get<std::string>(0);
  const bool einAktiver =
      DB.queryRow("SELECT COUNT(*) FROM `betriebe` WHERE `is_active` = 1").get<int64_t>(0) <= 1;
  personal::Repository pers(DB);
  const auto alle = pers.List(false);
  // Each kind of row is read for all employees of the month at once and
  // grouped here: a statement per employee made a month of a large
  // business slow.
  std::vector<const personal::Employee*> eigene, ohneBetrieb;
  std::vector<int64_t> ids, eigeneIDs;
  for (const auto& e : alle) {
    if (e.BetriebID ? *e.BetriebID == betriebID : einAktiver) {
      eigene.push_back(&e);
      eigeneIDs.push_back(e.ID);
      ids.push_back(e.ID);
    } else if (!einAktiver && !e.BetriebID) {
      ohneBetrieb.push_back(&e);
      ids.push_back(e.ID);
    }
  }
  Vorrat v;
  v.zeilen = pers.ZeilenVon(ids, von, bis);
  if (!einAktiver)
    // Time of an employee without a business cannot be handed to any one
    // business's payroll while several are active; the user must assign it.
    for (const auto* e : ohneBetrieb)
      if (v.hatZeilen(e->ID))
        mo.Befunde.push_back({true,
                              e->Name + ": hat Zeiten im Monat, ist aber keinem Betrieb zugeordnet – bitte den Betrieb eintragen",
                              "/projects/mitarbeiter?edit=" + std::to_string(e->ID), e->ID});
  for (auto& a : pers.ListAbsences(von, bis, 0)) v.abwesenheiten[a.EmployeeID].push_back(std::move(a));
  v.laufend = pers.LaufendVon(eigeneIDs, bis);
  for (const auto* e : eigene)
    if (auto m = mitarbeiterMonat(*this, pers, mo, *e, v)) mo.Mitarbeiter.push_back(std::move(*m));
  std::stable_sort(mo.Mitarbeiter.begin(), mo.Mitarbeiter.end(), [](const MitarbeiterMonat& a, const MitarbeiterMonat& b) {
    const int64_t x = nummer(a.Mitarbeiter.PayrollNumber), y = nummer(b.Mitarbeiter.PayrollNumber);
    if (x >= 0 && y >= 0 && x != y) return x < y;
    return a.Mitarbeiter.Name < b.Mitarbeiter.Name;
  });
  pruefeMonat(mo, jetzt);
  archivLaden(mo);
  return mo;
}

}  // namespace kh::lohn

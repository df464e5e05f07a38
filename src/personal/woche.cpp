// The weekly timesheet: rows of project entries and clock stretches, the
// target hours after holidays and absences, the working-time-law check and
// the approval of a week.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>

#include "common/strings.h"
#include "personal/intern.h"

namespace kh::personal {

namespace {

// The hours with two decimals and a point, as printf's "%.2f" writes them
// (to_chars rounds the same way, without printf's cost).
std::string zwei(double v) {
  char buf[512];  // room for any double
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

const char* const kWochentage[] = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};

}  // namespace

FeiertagsQuelle::FeiertagsQuelle(const feiertage::Region& heimat, std::string von, std::string bis)
    : land_(heimat.Bundesland), zusaetze_(heimat.Zusaetze), von_(std::move(von)), bis_(std::move(bis)) {
  heimat_ = feiertage::Kalender(von_, bis_, heimat);
}

std::string FeiertagsQuelle::Fuer(const Zeile& z) {
  if (z.Einsatzland.empty() || z.Einsatzland == land_) {
    auto it = heimat_.find(z.Datum);
    return it == heimat_.end() ? "" : it->second;
  }
  auto k = andere_.find(z.Einsatzland);
  if (k == andere_.end())
    k = andere_.emplace(z.Einsatzland, feiertage::Kalender(von_, bis_, feiertage::RegionAus(z.Einsatzland, ""))).first;
  auto it = k->second.find(z.Datum);
  return it == k->second.end() ? "" : it->second;
}

namespace {

// Finished clock stretches not yet turned into a project entry, by
// employee, in the order of their begin.
void stempelLesen(const db::DB& db, const std::vector<int64_t>& ids, const std::string& von, const std::string& bis,
                  std::unordered_map<int64_t, std::vector<Zeile>>& out) {
  if (!tagAus(bis)) throw Invalid("ungültiges Datum " + quote(bis));
  const auto jetzt = uhr::jetzt();
  jeBlock(ids, [&](const std::string& in, db::Params p) {
    p.push_back(von + " 00:00:00");
    p.push_back(tagPlus(bis, 1) + " 00:00:00");
    for (const auto& r : db.query(
             "SELECT t.`id`, t.`project_id`, p.`project_number`, p.`name`, t.`started_at`, t.`ended_at`, "
             "t.`break_minutes`, t.`note`, t.`approved_at`, p.`holiday_state`, t.`employee_id` FROM "
             "`time_clock_entries` t LEFT JOIN `erp_projects` p ON p.`id` = t.`project_id` WHERE t.`employee_id` IN (" +
                 in +
                 ") AND t.`ended_at` IS NOT NULL AND t.`project_entry_id` IS NULL AND t.`started_at` >= ? AND "
                 "t.`started_at` < ? ORDER BY t.`employee_id`, t.`started_at`, t.`id`",
             p)) {
      personal::Stempelung s;
      s.StartedAt = DatumZeit(r.at(4));
      s.EndedAt = DatumZeit(r.at(5));
      s.BreakMinutes = int(r.opt<int64_t>(6).value_or(0));
      Zeile& z = out[r.get<int64_t>(10)].emplace_back();
      z.StempelID = r.get<int64_t>(0);
      z.Datum = s.StartedAt.substr(0, 10);
      z.Beginn = s.Beginn();
      z.Ende = s.Ende();
      z.Pause = s.BreakMinutes;
      z.Stunden = s.Stunden(jetzt);
      z.Freigegeben = !r.at(8).isNull();
      if (auto pid = r.opt<int64_t>(1)) {
        z.ProjectID = *pid;
        z.ProjectLabel = projektLabel(r.at(2), r.at(3));
        z.Titel = "Stempeluhr (Position nicht angelegt)";
        z.Einsatzland = r.get<std::string>(9);
      } else {
        z.ProjectLabel = "ohne Projekt";
        z.Titel = "Anwesenheit (Stempeluhr)";
      }
      z.Note = r.get<std::string>(7);
      if (!z.Note.empty()) z.Titel += ": " + z.Note;
    }
  });
}

// The rows of the employees, each employee's project entries by day and
// then the clock stretches by begin: not yet in one order.
std::unordered_map<int64_t, std::vector<Zeile>> ungeordnet(const db::DB& DB, const std::vector<int64_t>& ids,
                                                           const std::string& von, const std::string& bis) {
  std::unordered_map<int64_t, std::vector<Zeile>> out;
  if (ids.empty()) return out;
  // The projects are read apart, once each: joined to every row they cost a
  // lookup and three texts per row.
  jeBlock(ids, [&](const std::string& in, db::Params p) {
    p.push_back(von);
    p.push_back(bis);
    // Row by row into the rows of the employee: a month of a large business
    // is tens of thousands of rows, not copied whole first.
    std::vector<Zeile>* ziel = nullptr;
    int64_t zielID = 0;
    DB.each(
        "SELECT `id`, `project_id`, `entry_date`, `title`, `start_time`, `end_time`, `break_minutes`, `quantity`, "
        "`approved_at`, `billed`, `employee_id`, (SELECT MIN(t.`id`) FROM `time_clock_entries` t WHERE "
        "t.`project_entry_id` = `erp_project_entries`.`id`), (SELECT MIN(t.`note`) FROM `time_clock_entries` t WHERE "
        "t.`project_entry_id` = `erp_project_entries`.`id`) FROM `erp_project_entries` WHERE `employee_id` IN (" +
            in +
            ") AND `entry_type` = 'time' AND (`is_travel` = 0 OR `is_travel` IS NULL) "
            "AND `entry_date` >= ? AND `entry_date` <= ? ORDER BY `employee_id`, `entry_date`, `id`",
        p, [&](const db::Row& r) {
      // ordered by employee: the map is looked up once per employee
      const int64_t mid = r.get<int64_t>(10);
      if (!ziel || mid != zielID) {
        ziel = &out[mid];
        zielID = mid;
        // room for a week's rows and more at once: growing row by row from
        // one moves every row several times
        ziel->reserve(64);
      }
      Zeile& z = ziel->emplace_back();
      z.EntryID = r.get<int64_t>(0);
      z.ProjectID = r.get<int64_t>(1);
      z.Datum = Datum(r.at(2));
      z.Titel = r.get<std::string>(3);
      z.Beginn = r.get<std::string>(4);
      z.Ende = r.get<std::string>(5);
      z.Pause = int(r.opt<int64_t>(6).value_or(0));
      z.Stunden = r.opt<double>(7).value_or(0);
      z.Freigegeben = !r.at(8).isNull();
      z.Abgerechnet = r.opt<int64_t>(9).value_or(0) == 1;
      // the clock stretch the entry came from is corrected here, and its
      // correction reaches the entry
      z.StempelID = r.opt<int64_t>(11).value_or(0);
      z.Note = r.opt<std::string>(12).value_or("");
    });
  });
  std::set<int64_t> projekte;
  for (const auto& [id, zs] : out)
    for (const auto& z : zs) projekte.insert(z.ProjectID);
  struct Projekt {
    std::string label, land;
  };
  std::unordered_map<int64_t, Projekt> proj;
  jeBlock(std::vector<int64_t>(projekte.begin(), projekte.end()), [&](const std::string& in, db::Params p) {
    for (const auto& r :
         DB.query("SELECT `id`, `project_number`, `name`, `holiday_state` FROM `erp_projects` WHERE `id` IN (" + in + ")", p))
      proj[r.get<int64_t>(0)] = {projektLabel(r.at(1), r.at(2)), r.get<std::string>(3)};
  });
  for (auto& [id, zs] : out)
    for (auto& z : zs)
      if (auto it = proj.find(z.ProjectID); it != proj.end()) {
        z.ProjectLabel = it->second.label;
        z.Einsatzland = it->second.land;
      }
  // The stretches go straight behind each employee's entries.
  stempelLesen(DB, ids, von, bis, out);
  return out;
}

// The order of the rows by day and begin, stable; empty when they are in
// that order already. Sorted by position: moving the rows themselves about
// costs more than the comparisons.
std::vector<size_t> reihenfolge(const std::vector<Zeile>& o) {
  const auto vor = [](const Zeile& a, const Zeile& b) {
    if (a.Datum != b.Datum) return a.Datum < b.Datum;
    return a.Beginn < b.Beginn;
  };
  if (std::is_sorted(o.begin(), o.end(), vor)) return {};
  std::vector<size_t> reihe(o.size());
  std::iota(reihe.begin(), reihe.end(), size_t(0));
  std::stable_sort(reihe.begin(), reihe.end(), [&](size_t a, size_t b) { return vor(o[a], o[b]); });
  return reihe;
}

}  // namespace

std::vector<Zeile> Repository::stempelZeilen(int64_t employeeID, const std::string& von, const std::string& bis) const {
  std::unordered_map<int64_t, std::vector<Zeile>> m;
  stempelLesen(DB, {employeeID}, von, bis, m);
  return std::move(m[employeeID]);
}

std::vector<Zeile> Repository::Zeilen(int64_t employeeID, const std::string& von, const std::string& bis) const {
  return std::move(ZeilenVon({employeeID}, von, bis)[employeeID]);
}

std::unordered_map<int64_t, std::vector<Zeile>> Repository::ZeilenVon(const std::vector<int64_t>& ids,
                                                                      const std::string& von,
                                                                      const std::string& bis) const {
  auto out = ungeordnet(DB, ids, von, bis);
  for (auto& [id, o] : out) {
    const auto reihe = reihenfolge(o);
    if (reihe.empty()) continue;
    std::vector<Zeile> sortiert;
    sortiert.reserve(o.size());
    for (size_t i : reihe) sortiert.push_back(std::move(o[i]));
    o = std::move(sortiert);
  }
  return out;
}

Intervalle intervalle(const std::vector<Zeile>& zeilen) {
  Intervalle iv;
  iv.liste.reserve(zeilen.size());
  for (const auto& z : zeilen) {
    const auto v = minuten(z.Beginn), b = minuten(z.Ende);
    iv.pause += z.Pause;
    if (!v || !b) {
      iv.vollstaendig = false;
      continue;
    }
    iv.liste.push_back({*v, *b <= *v ? *b + 1440 : *b});
  }
  if (!iv.vollstaendig) iv.liste.clear();
  std::stable_sort(iv.liste.begin(), iv.liste.end(), [](const Intervall& a, const Intervall& b) { return a.von < b.von; });
  return iv;
}

std::pair<std::vector<std::string>, std::vector<std::string>> ArbZGPruefen(std::string_view tag,
                                                                           const std::vector<Zeile>& zeilen,
                                                                           const std::vector<Zeile>& vortag,
                                                                           std::string_view abwesend,
                                                                           std::string_view feiertag) {
  if (zeilen.empty()) return {};
  return ArbZGPruefen(tag, zeilen, intervalle(zeilen), intervalle(vortag), abwesend, feiertag);
}

namespace {

// What the check measures of a day with rows: the hours, the break taken
// and needed (when every row has its times) and the rest since the day
// before (when both days have their times).
struct Tagesmasse {
  double stunden = 0;
  bool pausePruefbar = false;
  int pause = 0, noetig = 0;
  std::optional<int> ruhe;
};

Tagesmasse messen(const std::vector<Zeile>& zeilen, const Intervalle& iv, const Intervalle& vor) {
  Tagesmasse m;
  double summe = 0;
  for (const auto& z : zeilen) summe += z.Stunden;
  m.stunden = runden(summe, 2);
  if (!iv.vollstaendig) return m;
  m.pausePruefbar = true;
  m.pause = iv.pause;
  for (size_t i = 1; i < iv.liste.size(); ++i) {
    const int luecke = iv.liste[i].von - iv.liste[i - 1].bis;
    if (luecke >= 15) m.pause += luecke;
  }
  m.noetig = m.stunden > 9 ? 45 : m.stunden > 6 ? 30 : 0;
  if (vor.vollstaendig && !vor.liste.empty() && !iv.liste.empty()) {
    int ende = 0;
    for (const auto& i : vor.liste) ende = std::max(ende, i.bis);
    m.ruhe = iv.liste.front().von - ende + 1440;
  }
  return m;
}

constexpr int kMindestruhe = 660;

}  // namespace

bool ArbZGVerstoss(const std::vector<Zeile>& zeilen, const Intervalle& iv, const Intervalle& vor, bool abwesend) {
  if (zeilen.empty()) return false;
  if (abwesend) return true;
  const auto m = messen(zeilen, iv, vor);
  return m.stunden > 10 || (m.pausePruefbar && (m.pause < m.noetig || (m.ruhe && *m.ruhe < kMindestruhe)));
}

std::pair<std::vector<std::string>, std::vector<std::string>> ArbZGPruefen(std::string_view tag,
                                                                           const std::vector<Zeile>& zeilen,
                                                                           const Intervalle& iv, const Intervalle& vor,
                                                                           std::string_view abwesend,
                                                                           std::string_view feiertag) {
  std::vector<std::string> hinweise, verstoesse;
  if (zeilen.empty()) return {std::move(hinweise), std::move(verstoesse)};
  const auto m = messen(zeilen, iv, vor);
  const double h = m.stunden;
  if (!abwesend.empty())
    verstoesse.push_back("Arbeitszeit an einem Tag mit Abwesenheit („" + std::string(abwesend) + "“)");
  if (h > 10) verstoesse.push_back(zwei(h) + " h – mehr als 10 Stunden am Tag (§ 3 ArbZG)");
  if (h > 8 && h <= 10)
    hinweise.push_back(zwei(h) + " h – über 8 Stunden nur mit Ausgleich im Ausgleichszeitraum (§ 3 ArbZG)");
  bool sonntag = false;
  if (auto d = tagAus(tag.substr(0, std::min<size_t>(10, tag.size())))) sonntag = wochentag(*d) == 0;
  if (!feiertag.empty())
    hinweise.push_back("Feiertagsarbeit („" + std::string(feiertag) +
                       "“) – nur in den Fällen des § 10 ArbZG zulässig; Ersatzruhetag nach § 11 Abs. 3 ArbZG");
  else if (sonntag)
    hinweise.push_back("Sonntagsarbeit – nur in den Fällen des § 10 ArbZG zulässig; Ersatzruhetag nach § 11 Abs. 3 ArbZG");
  if (!m.pausePruefbar) {
    if (h > 6) hinweise.push_back("Pausen nicht prüfbar – bei mindestens einer Position fehlen Beginn und Ende");
    return {std::move(hinweise), std::move(verstoesse)};
  }
  if (m.pause < m.noetig)
    verstoesse.push_back("Ruhepause " + std::to_string(m.pause) + " Minuten, nötig sind " + std::to_string(m.noetig) +
                         " Minuten (§ 4 ArbZG)");
  if (m.ruhe && *m.ruhe < kMindestruhe) {
    // Hours and two-digit minutes, written here: a day's check runs for every
    // day of a page. A previous day that ends after today's start leaves a
    // negative rest, shown with one sign in front ("-0:30", not "0:-30").
    const int ruhe = *m.ruhe, betrag = ruhe < 0 ? -ruhe : ruhe, mi = betrag % 60;
    verstoesse.push_back("Ruhezeit seit dem Vortag nur " + std::string(ruhe < 0 ? "-" : "") +
                         std::to_string(betrag / 60) + (mi < 10 ? ":0" : ":") + std::to_string(mi) +
                         " Stunden, mindestens 11 Stunden (§ 5 ArbZG)");
  }
  return {std::move(hinweise), std::move(verstoesse)};
}

double Woche::Saldo() const { return runden(Stunden - Sollstunden, 2); }

Woche Repository::Woche(int64_t employeeID, uhr::Zeitpunkt t) const {
  personal::Woche w;
  try {
    w.Mitarbeiter = Get(employeeID);
  } catch (...) {
    rethrowWrapped("Mitarbeiter nicht gefunden");
  }
  const std::string montag = uhr::zeitText(Wochenbeginn(t), "%Y-%m-%d");
  // The day before the week (its rest time), then Monday to Sunday.
  std::array<std::string, 8> tage;
  {
    const auto m = tagAus(montag);
    if (!m) throw Invalid("ungültiges Datum " + quote(montag));
    for (int i = 0; i < 8; ++i) tage[i] = tagText(*m + std::chrono::days{i - 1});
  }
  const std::string &vorher = tage[0], &sonntag = tage[7];
  w.Beginn = montag;
  w.Ende = sonntag;
  w.SollWoche = w.Mitarbeiter.WeeklyHours.value_or(0);
  const auto region = RegionFuer(&w.Mitarbeiter);
  w.Bundesland = feiertage::LandName(region.Bundesland);
  FeiertagsQuelle quelle(region, vorher, sonntag);
  const auto& kal = quelle.Heimat();
  w.Abwesenheiten = ListAbsences(montag, sonntag, w.Mitarbeiter);
  // The rows come ordered by day: each goes straight to its day, a row of
  // no day of the range to none.
  // Each row is moved once, from the read straight to its day, in the
  // order of the timesheet.
  std::array<std::vector<Zeile>, 8> proTag;
  {
    auto gelesen = ungeordnet(DB, {employeeID}, vorher, sonntag);
    auto& zeilen = gelesen[employeeID];
    auto reihe = reihenfolge(zeilen);
    if (reihe.empty()) {
      reihe.resize(zeilen.size());
      std::iota(reihe.begin(), reihe.end(), size_t(0));
    }
    std::array<size_t, 8> anzahl{};
    size_t k = 0;
    for (size_t i : reihe) {
      const auto& z = zeilen[i];
      while (k < 8 && tage[k] < z.Datum) ++k;
      if (k == 8) break;
      if (tage[k] == z.Datum) ++anzahl[k];
    }
    for (size_t i = 0; i < 8; ++i) proTag[i].reserve(anzahl[i]);
    k = 0;
    for (size_t i : reihe) {
      auto& z = zeilen[i];
      while (k < 8 && tage[k] < z.Datum) ++k;
      if (k == 8) break;
      if (tage[k] == z.Datum) proTag[k].push_back(std::move(z));
    }
  }
  const auto arbeitstage = w.Mitarbeiter.Arbeitstage();
  const double tagessoll = w.Mitarbeiter.Tagessoll();
  double soll = 0;
  int freigegeben = 0, offen = 0;
  std::map<int64_t, size_t> projektIndex;
  Intervalle vorIv = intervalle(proTag[0]);
  w.Tage.reserve(7);
  for (int i = 0; i < 7; ++i) {
    Tag tag;
    tag.Datum = tage[i + 1];
    tag.Wochentag = kWochentage[i];
    tag.Zeilen = std::move(proTag[i + 1]);
    // What counts of the day's absences: each day once.
    double anteil = 0;
    for (const auto& z : AbwesenheitAm(w.Abwesenheiten, tag.Datum)) {
      tag.Abwesend += (tag.Abwesend.empty() ? "" : ", ") + z.Abwesenheit->Label();
      anteil += z.Anteil;
    }
    if (auto it = kal.find(tag.Datum); it != kal.end()) tag.Feiertag = it->second;
    const int wt = (i + 1) % 7;  // Sunday 0
    if (arbeitstage.count(wt) && w.Mitarbeiter.Beschaeftigt(tag.Datum)) {
      const double r = !tag.Feiertag.empty() ? 1 : std::min(anteil, 1.0);
      if (r > 0) ++w.SollAbzuege;
      soll += (1 - r) * tagessoll;
    }
    double stunden = 0;
    std::string feiertagFuerPruefung = tag.Feiertag;
    for (const auto& z : tag.Zeilen) {
      stunden += z.Stunden;
      auto [it, neu] = projektIndex.emplace(z.ProjectID, w.Projekte.size());
      if (neu) {
        ProjektSumme ps;
        ps.ProjectID = z.ProjectID;
        ps.Label = z.ProjectLabel;
        w.Projekte.push_back(std::move(ps));
      }
      w.Projekte[it->second].Stunden[i] += z.Stunden;
      w.Projekte[it->second].Summe += z.Stunden;
      (z.Freigegeben ? freigegeben : offen) += 1;
      if (tag.Feiertag.empty() && tag.EinsatzFeiertag.empty()) {
        const std::string n = quelle.Fuer(z);
        if (!n.empty()) {
          tag.EinsatzFeiertag = n + " (" + feiertage::LandName(z.Einsatzland) + ")";
          feiertagFuerPruefung = n;
        }
      }
    }
    tag.Stunden = runden(stunden, 2);
    // The day before: Sunday of the last week, or the day already built;
    // each day's intervals are worked out once and serve the next day too.
    Intervalle iv = intervalle(tag.Zeilen);
    auto pr = ArbZGPruefen(tag.Datum, tag.Zeilen, iv, vorIv, tag.Abwesend, feiertagFuerPruefung);
    vorIv = std::move(iv);
    tag.Hinweise = std::move(pr.first);
    tag.Verstoesse = std::move(pr.second);
    w.Stunden += tag.Stunden;
    w.Tage.push_back(std::move(tag));
  }
  w.Stunden = runden(w.Stunden, 2);
  w.Sollstunden = runden(soll, 2);
  w.Freigegeben = offen == 0 && freigegeben > 0;
  w.Teilweise = freigegeben > 0 && offen > 0;
  return w;
}

int64_t Repository::Freigeben(int64_t employeeID, uhr::Zeitpunkt t, int64_t userID, bool zuruecknehmen) const {
  const std::string montag = uhr::zeitText(Wochenbeginn(t), "%Y-%m-%d");
  const std::string sonntag = tagPlus(montag, 6), naechster = tagPlus(montag, 7);
  // Both updates and the lock test form one transaction: a week is approved
  // or released as a whole, and a month closed meanwhile is seen.
  return db::mitWiederholung([&] {
    auto tx = DB.begin();
    tx.queryOpt("SELECT `id` FROM `employees` WHERE `id` = ?" + sperre(tx.dialect()), {employeeID});
    int64_t n = 0;
    if (zuruecknehmen) {
      const std::string sp = lohnsperreIn(&tx, DB, employeeID, montag, sonntag);
      if (!sp.empty()) throw Conflict(sp + " – die Freigabe kann nicht zurückgenommen werden");
      n += tx.exec("UPDATE `erp_project_entries` SET `approved_at` = NULL, `approved_by` = NULL WHERE `employee_id` = ? "
                   "AND `entry_type` = 'time' AND `entry_date` >= ? AND `entry_date` <= ? AND `approved_at` IS NOT NULL",
                   {employeeID, montag, sonntag})
               .rowsAffected;
      n += tx.exec("UPDATE `time_clock_entries` SET `approved_at` = NULL, `approved_by` = NULL WHERE `employee_id` = ? "
                   "AND `project_entry_id` IS NULL AND `started_at` >= ? AND `started_at` < ? AND `approved_at` IS NOT NULL",
                   {employeeID, montag + " 00:00:00", naechster + " 00:00:00"})
               .rowsAffected;
    } else {
      const std::string jetzt = uhr::jetztText();
      n += tx.exec("UPDATE `erp_project_entries` SET `approved_at` = ?, `approved_by` = ? WHERE `employee_id` = ? "
                   "AND `entry_type` = 'time' AND `entry_date` >= ? AND `entry_date` <= ? AND `approved_at` IS NULL",
                   {jetzt, nzi(userID), employeeID, montag, sonntag})
               .rowsAffected;
      n += tx.exec("UPDATE `time_clock_entries` SET `approved_at` = ?, `approved_by` = ? WHERE `employee_id` = ? "
                   "AND `project_entry_id` IS NULL AND `ended_at` IS NOT NULL AND `started_at` >= ? AND `started_at` < ? "
                   "AND `approved_at` IS NULL",
                   {jetzt, nzi(userID), employeeID, montag + " 00:00:00", naechster + " 00:00:00"})
               .rowsAffected;
    }
    tx.commit();
    return n;
  });
}

}  // namespace kh::personal

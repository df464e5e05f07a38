// The hours spreadsheet of a period: every timesheet row, holiday and
// absence day per employee on one sheet, one line of totals per employee
// on the other.
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "feiertage/feiertage.h"
#include "httpd/files.h"
#include "httpd/helpers.h"
#include "odswriter/odswriter.h"
#include "web/anfrage.h"
#include "web/personal/personal.h"
#include "web/server.h"

namespace kh::web {

namespace {

const char* const kWochentag[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};

// The period's last day: one month after the first, less a day, with the
// calendar's overflow carried forward (31 January gives 2 March).
std::chrono::sys_days monatSpaeter(std::chrono::sys_days von) {
  const std::chrono::year_month_day v{von};
  const auto ym = std::chrono::year_month{v.year(), v.month()} + std::chrono::months{1};
  const auto letzter = std::chrono::year_month_day_last{ym.year(), std::chrono::month_day_last{ym.month()}};
  const auto basis = std::chrono::sys_days{std::chrono::year_month_day{ym.year(), ym.month(), std::chrono::day{1}}};
  const int tag = int(unsigned(v.day()));
  const int ueber = tag - int(unsigned(letzter.day()));
  const auto ziel = ueber > 0 ? std::chrono::sys_days{letzter} + std::chrono::days{ueber}
                              : basis + std::chrono::days{tag - 1};
  return ziel - std::chrono::days{1};
}

}  // namespace

void handleZeitExport(Server& s, httpd::Request& r, httpd::Response& w) {
  auto vonTag = personal::tagAus(trim(ersterWert(r, "von")));
  if (!vonTag) {
    const auto h = uhr::heute();
    const auto vor = std::chrono::year_month{h.year(), h.month()} - std::chrono::months{1};
    vonTag = std::chrono::sys_days{vor / 1};
  }
  auto bisTag = personal::tagAus(trim(ersterWert(r, "bis")));
  if (!bisTag) bisTag = monatSpaeter(*vonTag);
  // One request covers at most a leap year: the day loop runs for every
  // employee over every day of the period.
  if ((*bisTag - *vonTag).count() >= 366)
    return httpd::httpError(w, "Der Zeitraum umfasst höchstens 366 Tage.", 400);
  const std::string von = personal::tagText(*vonTag), bis = personal::tagText(*bisTag);
  const bool nurFrei = ersterWert(r, "nur_freigegeben") == "1";

  auto f = odswriter::NewFile();
  f.SetSheetName("Sheet1", "Stunden");
  odswriter::Style fett;
  fett.Font = odswriter::Font{true};
  const int stil = f.NewStyle(fett);
  const std::vector<std::string> kopf = {"Personalnummer", "Mitarbeiter", "Datum",   "Wochentag",  "Beginn",
                                         "Ende",           "Pause (min)", "Stunden", "Projekt",    "Tätigkeit",
                                         "Abwesenheit",    "Feiertag",    "Freigegeben"};
  for (size_t i = 0; i < kopf.size(); ++i) f.SetCellValue("Stunden", odswriter::CellName(int64_t(i) + 1, 1), kopf[i]);
  f.SetCellStyle("Stunden", "A1", "M1", stil);
  f.NewSheet("Summen");
  const std::vector<std::string> summenKopf = {"Personalnummer",     "Mitarbeiter",         "Stunden",
                                               "davon freigegeben",  "davon an Sonntagen",  "davon an Feiertagen",
                                               "Feiertage (Mo–Fr)",  "Urlaubstage",         "Krankheitstage",
                                               "sonstige Abwesenheit (Tage)", "Bundesland"};
  for (size_t i = 0; i < summenKopf.size(); ++i)
    f.SetCellValue("Summen", odswriter::CellName(int64_t(i) + 1, 1), summenKopf[i]);
  f.SetCellStyle("Summen", "A1", "K1", stil);

  personal::Repository pers(s.DB);
  std::vector<personal::Absence> alle;
  try {
    alle = pers.ListAbsences(von, bis, 0);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Export Abwesenheiten: ") + e.what());
  }
  int64_t zeile = 2, summe = 2;
  auto z = [](int spalte, int64_t reihe) { return odswriter::Zellbezug(spalte + 1, reihe); };
  const auto sichtbar = mitarbeiterSichtbarKurz(s, r, false);
  // The rows of all employees in a few statements, the holidays once per
  // business: a statement per employee made the file of a large month slow.
  std::unordered_map<int64_t, std::vector<personal::Zeile>> alleZeilen;
  try {
    std::vector<int64_t> ids;
    for (const auto& e : sichtbar) ids.push_back(e.ID);
    alleZeilen = pers.ZeilenVon(ids, von, bis);
  } catch (const std::exception&) {
    // One read serves every employee: skipping those it failed for would
    // hand out a file without hours that looks complete.
    return fehlerAntwort(s, w, r, "Export Zeiten");
  }
  struct Region {
    std::string land;
    personal::FeiertagsQuelle quelle;
  };
  std::map<int64_t, Region> regionen;
  for (const auto& e : sichtbar) {
    static const std::vector<personal::Zeile> keine;
    const auto gefunden = alleZeilen.find(e.ID);
    const auto& zeilen = gefunden == alleZeilen.end() ? keine : gefunden->second;
    std::vector<personal::Absence> abw;
    for (const auto& a : alle)
      if (a.EmployeeID == e.ID) abw.push_back(a);
    if (zeilen.empty() && abw.empty() && !e.IsActive) continue;
    auto reg = regionen.find(e.BetriebID.value_or(0));
    if (reg == regionen.end()) {
      const auto region = pers.RegionFuer(&e);
      reg = regionen
                .emplace(e.BetriebID.value_or(0),
                         Region{region.Bundesland, personal::FeiertagsQuelle(region, von, bis)})
                .first;
    }
    auto& quelle = reg->second.quelle;
    const auto& kal = quelle.Heimat();
    double stunden = 0, frei = 0, sonntag = 0, feiertag = 0;
    int feiertage = 0, urlaub = 0, krank = 0, sonst = 0;
    // The days of the period with time, by their offset from its first day.
    std::vector<bool> mitZeit(size_t((*bisTag - *vonTag).count()) + 1, false);
    // Cells left out stay empty, as an empty text would: only values are set.
    auto kopfZellen = [&](const std::string& datum, const std::optional<std::chrono::sys_days>& d) {
      f.SetCellValue("Stunden", z(0, zeile), e.PersonnelNumber);
      f.SetCellValue("Stunden", z(1, zeile), e.Name);
      f.SetCellValue("Stunden", z(2, zeile), odswriter::Date{datum});
      f.SetCellValue("Stunden", z(3, zeile), d ? kWochentag[std::chrono::weekday{*d}.c_encoding()] : "");
    };
    for (const auto& x : zeilen) {
      if (nurFrei && !x.Freigegeben) continue;
      const std::string fei = quelle.Fuer(x);
      const auto d = personal::tagAus(x.Datum);
      kopfZellen(x.Datum, d);
      f.SetCellValue("Stunden", z(4, zeile), x.Beginn);
      f.SetCellValue("Stunden", z(5, zeile), x.Ende);
      f.SetCellValue("Stunden", z(6, zeile), x.Pause);
      f.SetCellValue("Stunden", z(7, zeile), x.Stunden);
      f.SetCellValue("Stunden", z(8, zeile), x.ProjectLabel);
      f.SetCellValue("Stunden", z(9, zeile), x.Titel);
      f.SetCellValue("Stunden", z(11, zeile), fei);
      f.SetCellValue("Stunden", z(12, zeile), x.Freigegeben ? "ja" : "nein");
      ++zeile;
      if (d && *d >= *vonTag && *d <= *bisTag) mitZeit[size_t((*d - *vonTag).count())] = true;
      stunden += x.Stunden;
      if (x.Freigegeben) frei += x.Stunden;
      if (!fei.empty()) feiertag += x.Stunden;
      else if (d && std::chrono::weekday{*d} == std::chrono::Sunday) sonntag += x.Stunden;
    }
    for (auto d = *vonTag; d <= *bisTag; d += std::chrono::days{1}) {
      const std::string ds = personal::tagText(d);
      const unsigned wt = std::chrono::weekday{d}.c_encoding();
      const auto fk = kal.find(ds);
      if (wt >= 1 && wt <= 5 && fk != kal.end()) {
        ++feiertage;
        if (!mitZeit[size_t((d - *vonTag).count())]) {
          kopfZellen(ds, d);
          f.SetCellValue("Stunden", z(7, zeile), 0.0);
          f.SetCellValue("Stunden", z(11, zeile), fk->second);
          ++zeile;
        }
        continue;
      }
      if (wt == 0) continue;
      for (const auto& t : personal::AbwesenheitAm(abw, ds)) {
        const personal::Absence& a = *t.Abwesenheit;
        if (a.Kind == "urlaub") ++urlaub;
        else if (a.Kind == "krank") ++krank;
        else if (a.Kind == "schulung" || a.Kind == "sonstiges") ++sonst;
        kopfZellen(ds, d);
        f.SetCellValue("Stunden", z(7, zeile), 0.0);
        f.SetCellValue("Stunden", z(9, zeile), a.Note);
        f.SetCellValue("Stunden", z(10, zeile), a.Label());
        ++zeile;
      }
    }
    f.SetCellValue("Summen", z(0, summe), e.PersonnelNumber);
    f.SetCellValue("Summen", z(1, summe), e.Name);
    f.SetCellValue("Summen", z(2, summe), personal::runden(stunden, 2));
    f.SetCellValue("Summen", z(3, summe), personal::runden(frei, 2));
    f.SetCellValue("Summen", z(4, summe), personal::runden(sonntag, 2));
    f.SetCellValue("Summen", z(5, summe), personal::runden(feiertag, 2));
    f.SetCellValue("Summen", z(6, summe), feiertage);
    f.SetCellValue("Summen", z(7, summe), urlaub);
    f.SetCellValue("Summen", z(8, summe), krank);
    f.SetCellValue("Summen", z(9, summe), sonst);
    f.SetCellValue("Summen", z(10, summe), feiertage::LandName(reg->second.land));
    ++summe;
  }
  f.SetColWidth("Stunden", "B", "B", 24);
  f.SetColWidth("Stunden", "I", "J", 32);
  f.SetColWidth("Stunden", "L", "L", 22);
  f.SetColWidth("Summen", "B", "B", 24);
  std::string datei;
  try {
    datei = f.WriteToBuffer();
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Stundenexport schreiben");
  }
  w.header().set("Content-Type", "application/vnd.oasis.opendocument.spreadsheet");
  w.header().set("Content-Disposition", httpd::dispositionKopf("attachment", "Stunden_" + von + "_bis_" + bis + ".ods"));
  w.header().set("Content-Length", std::to_string(datei.size()));
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(200);
  w.write(datei);
}

}  // namespace kh::web

// The week view, the month view and the appointment search of the calendar.
#include <cstdio>
#include <deque>
#include <memory>

#include <boost/describe.hpp>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kalender/kalender.h"
#include "web/render.h"
#include "tmpl/describe.h"
#include "web/server.h"

namespace kh::web {

namespace {

// Indexed with the month number minus one.
const char* const kMonate[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                               "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

tmpl::Map leistungMap(const calendarLeistung& l) {
  return tmpl::Map{{"Anfahrten", l.Anfahrten},
                   {"AnfahrtenBetrag", l.AnfahrtenBetrag},
                   {"Stunden", l.Stunden},
                   {"StundenBetrag", l.StundenBetrag},
                   {"Leer", l.Leer()}};
}

// One time entry of a day as the views show it; the texts stay where the
// loaded data keeps them.
struct kalZeit {
  int64_t ID = 0, ProjectID = 0;
  std::string_view Title, Description;
  double Quantity = 0, Amount = 0;
  bool Billable = false, Billed = false;
  std::string_view ProjectNumber, ProjectName, CustomerDisplay, EmployeeName;
  // Owned, unlike the texts above: the colour is worked out by kalenderFarbe and has no place in
  // the loaded entry to point to.
  std::string EmployeeColor;
};
// Reflection sees just the members listed here, so a new field has to be added to this list as
// well before a template can use it.
BOOST_DESCRIBE_STRUCT(kalZeit, (), (ID, ProjectID, Title, Description, Quantity, Amount, Billable, Billed, ProjectNumber,
                                    ProjectName, CustomerDisplay, EmployeeName, EmployeeColor))

kalZeit zeitAnsicht(const weekTimeEntry& e) {
  // The text fields become views into e, so e has to outlive the result; a temporary passed here
  // would leave them dangling.
  kalZeit z;
  z.ID = e.ID;
  z.ProjectID = e.ProjectID;
  z.Title = e.Title;
  z.Description = e.Description;
  z.Quantity = e.Quantity;
  z.Amount = e.Amount;
  z.Billable = e.Billable;
  z.Billed = e.Billed;
  z.ProjectNumber = e.ProjectNumber;
  z.ProjectName = e.ProjectName;
  z.CustomerDisplay = e.CustomerDisplay;
  z.EmployeeName = e.EmployeeName;
  z.EmployeeColor = kalenderFarbe(e.EmployeeColor, "#6c757d");
  return z;
}

// The time entries of a day; empty when there are none.
std::vector<kalZeit> zeitenDesTages(const KalenderDaten& d, const std::string& tag) {
  std::vector<kalZeit> out;
  if (auto it = d.ZeitenJeTag.find(tag); it != d.ZeitenJeTag.end()) {
    out.reserve(it->second.size());
    // The loop variable is a reference on purpose. A copy would die at the end of each round, and
    // the views taken from it with it.
    for (const auto& e : it->second) out.push_back(zeitAnsicht(e));
  }
  return out;
}

// One employee dot of an appointment.
struct kalPunkt {
  std::string_view Name;
  std::string Farbe;
};
BOOST_DESCRIBE_STRUCT(kalPunkt, (), (Name, Farbe))

// What every day of an appointment shows alike, worked out once for the
// appointment however many days it spans.
struct kalTerminDaten {
  // Spans keep a pointer to this vector and views of the strings below, so nothing here may change
  // once terminDaten has filled it.
  std::vector<kalPunkt> Punkte;
  std::string Namen;
  std::string StartDate, EndDate, StartTime, EndTime;
};

// One day of one appointment in a view. Its texts point into the loaded
// appointment and its kalTerminDaten, which outlive the rendering.
struct weekAppointmentSpan {
  int64_t ID = 0;
  std::string_view Title, Location, ProjectLabel, Status;
  int64_t ProjectID = 0;
  std::string_view StartDate, EndDate, StartTime, EndTime;
  bool HasEnd = false, AllDay = false, HasTravel = false;
  // SpanTotal is the number of days appointmentDaySpan yields for the window, SpanIndex counts
  // them from 0 and SpanDay from 1. The second of three days has 3, 1 and 2.
  int64_t SpanTotal = 0, SpanIndex = 0, SpanDay = 0;
  bool SpanFirst = false, SpanLast = false;
  // spannen sets this and termin for each span it stores. Tooltip dereferences both without a
  // test, so a span built elsewhere has to set them too.
  const std::vector<kalPunkt>* Mitarbeiter = nullptr;
  std::string_view MitarbeiterNamen;
  const calendar::Appointment* termin = nullptr;

  // Only the month view shows it, for the few appointments of a cell.
  std::string Tooltip() const {
    // The parts follow in a fixed order and absent ones are skipped. The second of three days of
    // "Dach" in Köln with travel, without project and employees, reads "Dach · Köln · Tag 2 von 3
    // · mit Anfahrt".
    std::string tip(Title);
    if (termin->ProjectLabel) tip += " · " + *termin->ProjectLabel;
    if (!Location.empty()) tip += " · " + std::string(Location);
    for (const auto& x : *Mitarbeiter) tip += " · " + std::string(x.Name);
    if (SpanTotal > 1) tip += " · Tag " + std::to_string(SpanDay) + " von " + std::to_string(SpanTotal);
    if (HasTravel) tip += " · mit Anfahrt";
    return tip;
  }
};
// Tooltip is a function among the fields, so its text need not be stored in the span. termin is
// left out of the list and serves the C++ side alone.
BOOST_DESCRIBE_STRUCT(weekAppointmentSpan, (),
                      (ID, Title, Location, ProjectLabel, Status, ProjectID, StartDate, EndDate, StartTime, EndTime,
                       HasEnd, AllDay, HasTravel, SpanTotal, SpanIndex, SpanDay, SpanFirst, SpanLast, Mitarbeiter,
                       MitarbeiterNamen, Tooltip))

// The appointments of the loaded data spread over the window's days: at
// most `jeTag` of them kept per day, the others only counted.
struct kalSpannen {
  std::map<std::string, std::vector<weekAppointmentSpan>> JeTag;
  // Has entries just for days that went over the limit; weitere() answers 0 for the others.
  std::map<std::string, size_t> Weitere;
  // Filled for the appointments a day keeps, in the order of d.Termine.
  std::vector<std::unique_ptr<kalTerminDaten>> Daten;

  // Returns a reference even for a day without appointments, to one shared empty vector, so
  // callers can refer to the result beyond the call. find is used because operator[] would insert
  // and is not available on a const map.
  const std::vector<weekAppointmentSpan>& tag(const std::string& t) const {
    static const std::vector<weekAppointmentSpan> keine;
    const auto it = JeTag.find(t);
    return it == JeTag.end() ? keine : it->second;
  }
  size_t weitere(const std::string& t) const {
    const auto it = Weitere.find(t);
    return it == Weitere.end() ? 0 : it->second;
  }
};

// Works out the shared data of appointment k on first demand and returns the stored object
// afterwards. Each object has its own heap allocation, so references to it and views of its
// strings hold while other entries are filled and when the kalSpannen itself is moved. Requires
// Daten to be as long as d.Termine.
const kalTerminDaten& terminDaten(kalSpannen& sp, size_t k, const KalenderDaten& d) {
  if (sp.Daten[k]) return *sp.Daten[k];
  const calendar::Appointment& a = d.Termine[k];
  auto daten = std::make_unique<kalTerminDaten>();
  if (const auto it = d.MitarbeiterJeTermin.find(a.ID); it != d.MitarbeiterJeTermin.end()) {
    daten->Punkte.reserve(it->second.size());
    for (const auto& x : it->second) {
      daten->Punkte.push_back(kalPunkt{x.Name, kalenderFarbe(x.Farbe, "#6c757d")});
      // The separator goes in front of each name but the first, so there is none at the end.
      if (!daten->Namen.empty()) daten->Namen += ", ";
      daten->Namen += x.Name;
    }
  }
  daten->StartDate = a.StartDate();
  daten->EndDate = a.EndDate();
  daten->StartTime = a.StartTime();
  daten->EndTime = a.EndTime();
  sp.Daten[k] = std::move(daten);
  return *sp.Daten[k];
}

// Goes through the appointments in the order of d.Termine, so earlier ones get the places of a
// full day. With jeTag 3 and five appointments on a day, three spans are stored and Weitere holds
// 2; the default limit keeps them all. The spans point into d, which has to outlive the result.
kalSpannen spannen(const KalenderDaten& d, const std::string& von, const std::string& bis,
                   size_t jeTag = SIZE_MAX) {
  kalSpannen sp;
  sp.Daten.resize(d.Termine.size());
  for (size_t k = 0; k < d.Termine.size(); ++k) {
    const calendar::Appointment& a = d.Termine[k];
    const auto tage = appointmentDaySpan(von, bis, a);
    const size_t n = tage.size();
    for (size_t i = 0; i < n; ++i) {
      auto& liste = sp.JeTag[tage[i]];
      // Tested before terminDaten is called, so an appointment that finds no place on any day
      // costs no work on names and colours.
      if (liste.size() >= jeTag) {
        ++sp.Weitere[tage[i]];
        continue;
      }
      const kalTerminDaten& x = terminDaten(sp, k, d);
      weekAppointmentSpan t;
      t.ID = a.ID;
      t.Title = a.Title;
      // The view has to point at the string inside the optional. value_or would return a temporary
      // and leave the view dangling.
      if (a.Location) t.Location = *a.Location;
      if (a.ProjectLabel) t.ProjectLabel = *a.ProjectLabel;
      t.Status = a.Status;
      t.ProjectID = a.ProjectID.value_or(0);
      t.StartDate = x.StartDate;
      t.EndDate = x.EndDate;
      t.StartTime = x.StartTime;
      t.EndTime = x.EndTime;
      t.HasEnd = a.EndAt.has_value();
      t.AllDay = a.AllDay;
      t.HasTravel = a.HasTravel;
      t.SpanTotal = int64_t(n);
      t.SpanIndex = int64_t(i);
      t.SpanDay = int64_t(i + 1);
      // First and last refer to the days within the window. An appointment with a single day there
      // is both at once.
      t.SpanFirst = i == 0;
      t.SpanLast = i + 1 == n;
      t.Mitarbeiter = &x.Punkte;
      t.MitarbeiterNamen = x.Namen;
      t.termin = &a;
      liste.push_back(t);
    }
  }
  return sp;
}

// One of the few items a cell of the month shows.
struct calendarMonthItem {
  // Kind tells which of the two pointers is set: "appt" goes with Appointment, "entry" with Entry,
  // and the other one stays null.
  std::string_view Kind;
  const weekAppointmentSpan* Appointment = nullptr;
  const kalZeit* Entry = nullptr;
};
BOOST_DESCRIBE_STRUCT(calendarMonthItem, (), (Kind, Appointment, Entry))

tmpl::Map terminMap(const calendar::Appointment& a) {
  // A missing location or label becomes an empty text and a missing project 0.
  return tmpl::Map{{"ID", a.ID},
                   {"Title", a.Title},
                   {"Location", a.Location.value_or("")},
                   {"ProjectID", a.ProjectID.value_or(0)},
                   {"ProjectLabel", a.ProjectLabel.value_or("")},
                   {"StartDate", a.StartDate()},
                   {"EndDate", a.EndDate()},
                   {"StartTime", a.StartTime()},
                   {"EndTime", a.EndTime()},
                   {"HasEnd", a.EndAt.has_value()},
                   {"AllDay", a.AllDay},
                   {"HasTravel", a.HasTravel},
                   {"Status", a.Status}};
}

tmpl::Map filterMap(const kalenderFilter& f) {
  tmpl::List chips;
  auto chip = [&](const char* name, const std::string& text) {
    chips.push_back(tmpl::Map{{"Name", name}, {"Text", text}, {"Link", f.OhneLink(name)}});
  };
  return tmpl::Map{{"Ansicht", f.Ansicht},
                   {"Datum", f.Datum},
                   {"ProjectID", f.ProjectID},
                   {"ProjectLabel", f.ProjectLabel},
                   {"Mitarbeiter", f.Mitarbeiter},
                   {"Status", f.Status},
                   {"Zeigen", f.Zeigen},
                   {"Q", f.Q},
                   {"Aktiv", f.Aktiv()},
                   {"StatusText", f.StatusText()},
                   {"ZeigenText", f.ZeigenText()},
                   {"SucheLink", f.SucheLink()},
                   {"OhneProject", f.OhneLink("project")},
                   {"OhneMitarbeiter", f.OhneLink("mitarbeiter")},
                   {"OhneStatus", f.OhneLink("status")},
                   {"OhneZeigen", f.OhneLink("zeigen")},
                   {"OhneQ", f.OhneLink("q")},
                   {"OhneAlle", f.OhneLink("alle")}};
}

tmpl::List wahlListe(const std::vector<KalenderWahl>& w) {
  tmpl::List out;
  for (const auto& x : w) out.push_back(tmpl::Map{{"Key", x.Key}, {"Text", x.Text}});
  return out;
}

tmpl::Map kalenderLeiste(const kalenderFilter& f, const std::string& titel, const std::string& zurueck,
                         const std::string& heute, const std::string& vor, const std::string& woche,
                         const std::string& monat, const std::vector<kalenderMitarbeiterWahl>& liste) {
  tmpl::List ma;
  // Stays empty when no employee in the list has the ID of the filter.
  std::string name;
  for (const auto& m : liste) {
    ma.push_back(tmpl::Map{{"ID", m.ID}, {"Name", m.Name}, {"Aktiv", m.Aktiv}, {"Gewaehlt", m.ID == f.Mitarbeiter}});
    if (m.ID == f.Mitarbeiter) name = m.Name;
  }
  return tmpl::Map{{"F", filterMap(f)},       {"Titel", titel},          {"Zurueck", zurueck},
                   {"HeuteLink", heute},      {"Vor", vor},              {"WocheLink", woche},
                   {"MonatLink", monat},      {"Mitarbeiter", std::move(ma)}, {"MitarbeiterName", name},
                   {"StatusWahl", wahlListe(kalenderStatusWahl())}, {"ZeigenWahl", wahlListe(kalenderZeigenWahl())}};
}

// Expects YYYY-MM-DD and swaps the parts: a text ending in 03-09 becomes "09.03.". With fewer than
// 8 characters substr throws.
std::string tagMonat(const std::string& d) { return d.substr(8, 2) + "." + d.substr(5, 2) + "."; }

// The absences of a day: employee, label, note and the employee's colour.
tmpl::List abwesenheiten(const KalenderDaten& d, const std::string& tag) {
  tmpl::List out;
  const auto it = d.AbwesendJeTag.find(tag);
  if (it == d.AbwesendJeTag.end()) return out;
  for (const auto& a : it->second)
    out.push_back(tmpl::Map{{"EmployeeName", a.EmployeeName},
                            {"Label", a.Label()},
                            {"Note", a.Note},
                            {"Farbe", kalenderFarbe(a.Color)}});
  return out;
}

// Settles the month, loads its days with a margin, fills the grid row by row and sums up the month
// on the way. The template data refers to the local containers instead of owning the items, so
// these have to live until render has returned.
void handleCalendarMonth(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string heute = uhr::heuteISO();
  kalenderFilter f = kalenderFilterAusAnfrage(r, "month");
  int jahr = int(formGanzzahl(ersterWert(r, "year"))), monat = int(formGanzzahl(ersterWert(r, "month")));
  const std::string datum = trim(ersterWert(r, "date"));
  const bool datumGueltig = istISODatum(datum);
  // A usable year and month from the request win; the date steps in only when the year is 0 or the
  // month lies outside 1 to 12.
  if ((jahr == 0 || monat < 1 || monat > 12) && datumGueltig) {
    jahr = std::stoi(datum.substr(0, 4));
    monat = std::stoi(datum.substr(5, 2));
  }
  // The last resort is the current month, also when the date led to a year out of range. From here
  // on monat is 1 to 12, as the index into kMonate needs, and the year has four digits, as the
  // text comparisons below need.
  if (jahr < 1900 || jahr > 9999 || monat < 1 || monat > 12) {
    jahr = std::stoi(heute.substr(0, 4));
    monat = std::stoi(heute.substr(5, 2));
  }
  char erster[16];
  std::snprintf(erster, sizeof erster, "%04d-%02d-01", jahr, monat);
  // December is followed by January of the next year, and January preceded by December of the year
  // before: month 12 of 2030 gives 1 of 2031 and 11 of 2030.
  const int nJahr = monat == 12 ? jahr + 1 : jahr, nMonat = monat == 12 ? 1 : monat + 1;
  const int vJahr = monat == 1 ? jahr - 1 : jahr, vMonat = monat == 1 ? 12 : monat - 1;
  char naechster[16];
  std::snprintf(naechster, sizeof naechster, "%04d-%02d-01", nJahr, nMonat);

  const std::string wochenDatum = calendarWeekDateForMonth(jahr, monat, datum, datumGueltig, heute);
  f.Datum = wochenDatum;
  f.ProjectLabel = calendarProjectLabel(s, f.ProjectID);
  const auto [liste, map] = kalenderMitarbeiterListe(s, r);
  const auto raster = buildMonthGrid(jahr, monat);
  // The first and the last day the grid shows, which may belong to the neighbouring months.
  const std::string rasterVon = raster.Zeilen.front().front(), rasterBis = raster.Zeilen.back().back();
  // The week added on either side brings in the days of neighbouring months that share a row with
  // the first or last day of this one.
  const auto d = kalenderLaden(s, r, tagePlus(erster, -7), tagePlus(naechster, 7), map, f);

  // A cell shows three items; the others are only counted.
  constexpr size_t kSichtbar = 3;
  const auto spans = spannen(d, rasterVon, rasterBis, kSichtbar);
  // A std::map leaves its values in place when further days are added. The visible items point at
  // entries in these vectors, so that matters here.
  std::map<std::string, std::vector<kalZeit>> zeitenJeTag;
  // A std::deque keeps references to its elements valid while emplace_back adds more; a growing
  // std::vector would move the lists the template data already refers to.
  std::deque<std::vector<calendarMonthItem>> sichtbarJeTag;
  tmpl::List wochen;
  double monatStunden = 0;
  calendarLeistung monatSumme;
  // The leading YYYY-MM, which tells below whether a day of the grid belongs to the month.
  const std::string monatText = std::string(erster).substr(0, 7);
  for (const auto& zeile : raster.Zeilen) {
    tmpl::List tage;
    const int kw = isoKW(zeile.front());
    for (size_t i = 0; i < zeile.size(); ++i) {
      const std::string& tag = zeile[i];
      double stunden = 0;
      const auto& termine = spans.tag(tag);
      const auto& zeiten = zeitenJeTag[tag] = zeitenDesTages(d, tag);
      for (const auto& e : zeiten) stunden += e.Quantity;
      auto& sichtbar = sichtbarJeTag.emplace_back();
      // Appointments come first and number at most three, since spannen was given that limit; time
      // entries only fill the places left.
      for (const auto& t : termine) sichtbar.push_back(calendarMonthItem{"appt", &t, nullptr});
      for (size_t k = 0; k < zeiten.size() && sichtbar.size() < kSichtbar; ++k)
        sichtbar.push_back(calendarMonthItem{"entry", nullptr, &zeiten[k]});
      // Counts hidden items as well. Two appointments and four time entries make 6: both
      // appointments and one entry are visible, and MoreCount becomes 3.
      const size_t alle = termine.size() + spans.weitere(tag) + zeiten.size();
      const bool imMonat = tag.substr(0, 7) == monatText;
      calendarLeistung summe;
      if (auto it = d.LeistungJeTag.find(tag); it != d.LeistungJeTag.end()) summe = it->second;
      // Days of neighbouring months show their own figures in the cell but stay out of the month's
      // totals.
      if (imMonat) {
        monatStunden += stunden;
        monatSumme.dazu(summe);
      }
      const auto fei = d.FeiertagJeTag.find(tag);
      // Columns 5 and 6 are the weekend, so a row starts with Monday. MoreCount compares before
      // subtracting, because the unsigned difference would wrap around for fewer than three items.
      tage.push_back(tmpl::Map{{"Date", tag},
                               {"Day", int64_t(std::stoi(tag.substr(8, 2)))},
                               {"InMonth", imMonat},
                               {"IsToday", tag == heute},
                               {"Wochenende", i >= 5},
                               {"KW", int64_t(kw)},
                               {"Wochenbeginn", i == 0},
                               {"Hours", stunden},
                               {"VisibleItems", tmpl::refValue(sichtbar)},
                               {"MoreCount", int64_t(alle > kSichtbar ? alle - kSichtbar : 0)},
                               {"HasItems", alle > 0},
                               {"Feiertag", fei == d.FeiertagJeTag.end() ? "" : fei->second},
                               {"Abwesend", abwesenheiten(d, tag)},
                               {"Summe", leistungMap(summe)},
                               {"WocheLink", f.WocheLink(tag)}});
    }
    wochen.push_back(tmpl::Map{{"KW", int64_t(kw)}, {"WocheLink", f.WocheLink(zeile.front())}, {"Tage", std::move(tage)}});
  }
  int64_t anzahl = 0;
  // The loaded appointments include the margin, so they are counted anew: one belongs to the month
  // if it starts before the first of the next month and ends no earlier than the first of this
  // one. Dates written YYYY-MM-DD compare as text in calendar order.
  for (const auto& t : d.Termine)
    if (t.StartDate() < naechster && t.EndDate() >= erster) ++anzahl;

  const std::string titel = std::string(kMonate[monat - 1]) + " " + std::to_string(jahr);
  PageData data;
  data["Weeks"] = std::move(wochen);
  data["MonthHours"] = monatStunden;
  data["MonatSumme"] = leistungMap(monatSumme);
  data["Termine"] = anzahl;
  data["ProjectID"] = f.ProjectID;
  data["F"] = filterMap(f);
  data["Leiste"] = kalenderLeiste(f, titel, f.MonatLink(vJahr, vMonat), f.MonatLink(std::stoi(heute.substr(0, 4)),
                                                                                   std::stoi(heute.substr(5, 2))),
                                  f.MonatLink(nJahr, nMonat), f.WocheLink(wochenDatum), f.MonatLink(jahr, monat), liste);
  render(s, w, r, "calendar_month", std::move(data));
}

}  // namespace

// Only the exact value "month" selects the month view; a missing or unknown one leads to the week.
void handleCalendarIndex(Server& s, httpd::Request& r, httpd::Response& w) {
  if (ersterWert(r, "view") == "month") return handleCalendarMonth(s, r, w);
  handleCalendarWeek(s, r, w);
}

void handleCalendarWeek(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string heute = uhr::heuteISO();
  kalenderFilter f = kalenderFilterAusAnfrage(r, "week");
  const std::string montag = calendarMondayOf(f.Datum, heute), sonntag = tagePlus(montag, 6);
  // The filter takes over the Monday, so that what is built from it later refers to the week shown
  // and not to the day asked for.
  f.Datum = montag;
  f.ProjectLabel = calendarProjectLabel(s, f.ProjectID);
  const auto [liste, map] = kalenderMitarbeiterListe(s, r);
  const auto d = kalenderLaden(s, r, montag, sonntag, map, f);
  // No limit per day here, so the week lists each appointment and has no counter for hidden ones.
  const auto spans = spannen(d, montag, sonntag);
  // Has its seven places from the start and does not grow, because the template data refers to its
  // elements and growth would move them.
  std::vector<std::vector<kalZeit>> zeitenJeTag(7);

  tmpl::List tage;
  double wochenStunden = 0;
  calendarLeistung wochenSumme;
  for (int i = 0; i < 7; ++i) {
    const std::string tag = tagePlus(montag, i);
    // Stored in the outer vector first and then bound, so the reference outlives this round of the
    // loop and is still good when the page is rendered.
    const auto& eintraege = zeitenJeTag[i] = zeitenDesTages(d, tag);
    double stunden = 0;
    for (const auto& e : eintraege) stunden += e.Quantity;
    wochenStunden += stunden;
    calendarLeistung summe;
    if (auto it = d.LeistungJeTag.find(tag); it != d.LeistungJeTag.end()) summe = it->second;
    wochenSumme.dazu(summe);
    const auto fei = d.FeiertagJeTag.find(tag);
    const auto& termine = spans.tag(tag);
    // A holiday or an absence alone keeps a day from counting as empty.
    const bool leer = termine.empty() && eintraege.empty() && fei == d.FeiertagJeTag.end() && !d.AbwesendJeTag.count(tag);
    tage.push_back(tmpl::Map{{"Date", tag},
                             {"Entries", tmpl::refValue(eintraege)},
                             {"Hours", stunden},
                             {"Appointments", tmpl::refValue(termine)},
                             {"Summe", leistungMap(summe)},
                             {"Feiertag", fei == d.FeiertagJeTag.end() ? "" : fei->second},
                             {"Abwesend", abwesenheiten(d, tag)},
                             {"IsToday", tag == heute},
                             {"Leer", leer}});
  }
  char titel[96];
  // The year is that of the Sunday, which matters around New Year: "KW 1 · 30.12. – 05.01." is
  // followed by the new year.
  std::snprintf(titel, sizeof titel, "KW %d · %s – %s%s", isoKW(montag), tagMonat(montag).c_str(),
                tagMonat(sonntag).c_str(), sonntag.substr(0, 4).c_str());
  // Carries the Monday and the project but none of the other filters.
  std::string zurueck = "/calendar/week?date=" + montag;
  if (f.ProjectID > 0) zurueck += "&project=" + std::to_string(f.ProjectID);

  PageData data;
  data["Days"] = std::move(tage);
  data["WeekHours"] = wochenStunden;
  data["WeekSumme"] = leistungMap(wochenSumme);
  // The week was loaded without a margin, so the count needs no date test like the one in the
  // month view.
  data["Termine"] = int64_t(d.Termine.size());
  data["ProjectID"] = f.ProjectID;
  data["Today"] = heute;
  data["Monday"] = montag;
  data["Zurueck"] = zurueck;
  data["F"] = filterMap(f);
  data["Leiste"] = kalenderLeiste(f, titel, f.WocheLink(tagePlus(montag, -7)), f.WocheLink(heute),
                                  f.WocheLink(tagePlus(montag, 7)), f.WocheLink(montag), f.MonatLinkZu(montag), liste);
  render(s, w, r, "calendar_week", std::move(data));
}

// The repository searches by text and project; access, status and employee are checked here on the
// hits. The truncation flag describes the search before these checks, so it can be set even when
// few results remain.
void handleCalendarSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  // Reduced to two fixed words, so the value can go into the link below without escaping.
  const std::string view = ersterWert(r, "view") == "month" ? "month" : "week";
  kalenderFilter f = kalenderFilterAusAnfrage(r, view);
  const calendar::Repository termine(s.DB);
  std::vector<calendar::Appointment> treffer;
  bool gekappt = false;
  try {
    std::tie(treffer, gekappt) = termine.Search(f.Q, f.ProjectID);
  } catch (const std::exception& e) {
    // A failed search is logged and the page appears with an empty result.
    log::line(log::kWarnung, std::string("Terminsuche: ") + e.what());
  }
  std::map<int64_t, std::vector<calendar::TerminMitarbeiter>> ma;
  bool maGelesen = true;
  // The employees are read in one query for all hits, and only when the filter asks for one.
  if (f.Mitarbeiter > 0 && !treffer.empty()) {
    std::vector<int64_t> ids;
    for (const auto& t : treffer) ids.push_back(t.ID);
    try {
      ma = termine.MitarbeiterDerTermine(ids);
    } catch (const std::exception& e) {
      maGelesen = false;
      log::line(log::kWarnung, std::string("Terminsuche: Mitarbeiter der Termine: ") + e.what());
    }
  }
  tmpl::List liste;
  for (const auto& t : treffer) {
    // An appointment without a business is shown without this check.
    if (t.BetriebID && !requireBetriebAccess(s, r, *t.BetriebID)) continue;
    // "aktiv" is no status of its own but stands for whatever is not cancelled; other values have
    // to match exactly.
    if (!f.Status.empty() && (f.Status == "aktiv" ? t.Status == "cancelled" : t.Status != f.Status)) continue;
    if (f.Mitarbeiter > 0) {
      const auto it = ma.find(t.ID);
      // If the employees could not be read, no hit can be shown to match, so the filter drops them
      // all instead of listing appointments of others.
      if (!maGelesen || it == ma.end() ||
          std::none_of(it->second.begin(), it->second.end(), [&](const auto& m) { return m.ID == f.Mitarbeiter; }))
        continue;
    }
    tmpl::Map m = terminMap(t);
    // The link opens the chosen view at the day the appointment starts, with the filter kept in f.
    m["Link"] = view == "month" ? f.MonatLinkZu(t.StartDate()) : f.WocheLink(t.StartDate());
    liste.push_back(std::move(m));
  }
  f.ProjectLabel = calendarProjectLabel(s, f.ProjectID);
  PageData data;
  data["View"] = view;
  data["Q"] = f.Q;
  data["Results"] = std::move(liste);
  data["ResultsTruncated"] = gekappt;
  data["CurProjectLabel"] = f.ProjectLabel;
  data["ProjectID"] = f.ProjectID;
  data["BaseDate"] = f.Datum;
  data["F"] = filterMap(f);
  data["Zurueck"] = view == "month" ? f.MonatLinkZu(f.Datum) : f.WocheLink(f.Datum);
  // Repeats the search without the project. Text and date are escaped for the query string, since
  // characters such as & would otherwise end the parameter.
  data["OhneProjekt"] = "/calendar/search?q=" + httpd::queryEscape(f.Q) + "&view=" + view +
                        "&date=" + httpd::queryEscape(f.Datum);
  render(s, w, r, "calendar_search_results", std::move(data));
}

}  // namespace kh::web

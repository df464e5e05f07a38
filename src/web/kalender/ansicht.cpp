// The week view, the month view and the appointment search of the calendar.
#include <cstdio>

#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/kalender/kalender.h"
#include "web/render.h"
#include "web/server.h"

namespace kh::web {

namespace {

const char* const kMonate[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                               "Juli",   "August",  "September", "Oktober", "November", "Dezember"};

tmpl::Map leistungMap(const calendarLeistung& l) {
  return tmpl::Map{{"Anfahrten", l.Anfahrten},
                   {"AnfahrtenBetrag", l.AnfahrtenBetrag},
                   {"Stunden", l.Stunden},
                   {"StundenBetrag", l.StundenBetrag},
                   {"Leer", l.Leer()}};
}

tmpl::Map eintragMap(const weekTimeEntry& e) {
  return tmpl::Map{{"ID", e.ID},
                   {"ProjectID", e.ProjectID},
                   {"Title", e.Title},
                   {"Description", e.Description},
                   {"Quantity", e.Quantity},
                   {"Amount", e.Amount},
                   {"Billable", e.Billable},
                   {"Billed", e.Billed},
                   {"ProjectNumber", e.ProjectNumber},
                   {"ProjectName", e.ProjectName},
                   {"CustomerDisplay", e.CustomerDisplay},
                   {"EmployeeName", e.EmployeeName},
                   {"EmployeeColor", kalenderFarbe(e.EmployeeColor, "#6c757d")}};
}

tmpl::Map terminMap(const calendar::Appointment& a) {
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

// One day of one appointment in a view.
tmpl::Map weekAppointmentSpan(const calendar::Appointment& a, size_t i, size_t n,
                  const std::vector<calendar::TerminMitarbeiter>& ma) {
  tmpl::Map m = terminMap(a);
  m["SpanTotal"] = int64_t(n);
  m["SpanIndex"] = int64_t(i);
  m["SpanDay"] = int64_t(i + 1);
  m["SpanFirst"] = i == 0;
  m["SpanLast"] = i + 1 == n;
  tmpl::List punkte;
  std::vector<std::string> namen;
  for (const auto& x : ma) {
    punkte.push_back(tmpl::Map{{"Name", x.Name}, {"Farbe", kalenderFarbe(x.Farbe, "#6c757d")}});
    namen.push_back(x.Name);
  }
  m["Mitarbeiter"] = std::move(punkte);
  m["MitarbeiterNamen"] = join(namen, ", ");
  std::string tip = a.Title;
  if (a.ProjectLabel) tip += " · " + *a.ProjectLabel;
  if (a.Location && !a.Location->empty()) tip += " · " + *a.Location;
  for (const auto& x : namen) tip += " · " + x;
  if (n > 1) tip += " · Tag " + std::to_string(i + 1) + " von " + std::to_string(n);
  if (a.HasTravel) tip += " · mit Anfahrt";
  m["Tooltip"] = tip;
  return m;
}

// The appointments of the loaded data, spread over the window's days.
std::map<std::string, tmpl::List> spannen(const KalenderDaten& d, const std::string& von, const std::string& bis) {
  std::map<std::string, tmpl::List> out;
  static const std::vector<calendar::TerminMitarbeiter> keine;
  for (const auto& a : d.Termine) {
    const auto it = d.MitarbeiterJeTermin.find(a.ID);
    const auto& ma = it == d.MitarbeiterJeTermin.end() ? keine : it->second;
    const auto tage = appointmentDaySpan(von, bis, a);
    for (size_t i = 0; i < tage.size(); ++i) out[tage[i]].push_back(weekAppointmentSpan(a, i, tage.size(), ma));
  }
  return out;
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

void handleCalendarMonth(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string heute = uhr::heuteISO();
  kalenderFilter f = kalenderFilterAusAnfrage(r, "month");
  int jahr = int(formGanzzahl(ersterWert(r, "year"))), monat = int(formGanzzahl(ersterWert(r, "month")));
  const std::string datum = trim(ersterWert(r, "date"));
  const bool datumGueltig = istISODatum(datum);
  if ((jahr == 0 || monat < 1 || monat > 12) && datumGueltig) {
    jahr = std::stoi(datum.substr(0, 4));
    monat = std::stoi(datum.substr(5, 2));
  }
  if (jahr < 1900 || jahr > 9999 || monat < 1 || monat > 12) {
    jahr = std::stoi(heute.substr(0, 4));
    monat = std::stoi(heute.substr(5, 2));
  }
  char erster[16];
  std::snprintf(erster, sizeof erster, "%04d-%02d-01", jahr, monat);
  const int nJahr = monat == 12 ? jahr + 1 : jahr, nMonat = monat == 12 ? 1 : monat + 1;
  const int vJahr = monat == 1 ? jahr - 1 : jahr, vMonat = monat == 1 ? 12 : monat - 1;
  char naechster[16];
  std::snprintf(naechster, sizeof naechster, "%04d-%02d-01", nJahr, nMonat);

  const std::string wochenDatum = calendarWeekDateForMonth(jahr, monat, datum, datumGueltig, heute);
  f.Datum = wochenDatum;
  f.ProjectLabel = calendarProjectLabel(s, f.ProjectID);
  const auto [liste, map] = kalenderMitarbeiterListe(s, r);
  const auto raster = buildMonthGrid(jahr, monat);
  const std::string rasterVon = raster.Zeilen.front().front(), rasterBis = raster.Zeilen.back().back();
  const auto d = kalenderLaden(s, r, tagePlus(erster, -7), tagePlus(naechster, 7), map, f);

  auto spans = spannen(d, rasterVon, rasterBis);
  tmpl::List wochen;
  double monatStunden = 0;
  calendarLeistung monatSumme;
  const std::string monatText = std::string(erster).substr(0, 7);
  for (const auto& zeile : raster.Zeilen) {
    tmpl::List tage;
    const int kw = isoKW(zeile.front());
    for (size_t i = 0; i < zeile.size(); ++i) {
      const std::string& tag = zeile[i];
      tmpl::List eintraege, sichtbar;
      double stunden = 0;
      auto zeiten = d.ZeitenJeTag.find(tag);
      tmpl::List alle;
      auto& termine = spans[tag];
      for (const auto& t : termine) alle.push_back(tmpl::Map{{"Kind", "appt"}, {"Appointment", t}});
      if (zeiten != d.ZeitenJeTag.end())
        for (const auto& e : zeiten->second) {
          stunden += e.Quantity;
          alle.push_back(tmpl::Map{{"Kind", "entry"}, {"Entry", eintragMap(e)}});
        }
      for (size_t k = 0; k < alle.size() && k < 3; ++k) sichtbar.push_back(alle[k]);
      const bool imMonat = tag.substr(0, 7) == monatText;
      calendarLeistung summe;
      if (auto it = d.LeistungJeTag.find(tag); it != d.LeistungJeTag.end()) summe = it->second;
      if (imMonat) {
        monatStunden += stunden;
        monatSumme.dazu(summe);
      }
      const auto fei = d.FeiertagJeTag.find(tag);
      tage.push_back(tmpl::Map{{"Date", tag},
                               {"Day", int64_t(std::stoi(tag.substr(8, 2)))},
                               {"InMonth", imMonat},
                               {"IsToday", tag == heute},
                               {"Wochenende", i >= 5},
                               {"KW", int64_t(kw)},
                               {"Wochenbeginn", i == 0},
                               {"Hours", stunden},
                               {"VisibleItems", std::move(sichtbar)},
                               {"MoreCount", int64_t(alle.size() > 3 ? alle.size() - 3 : 0)},
                               {"HasItems", !alle.empty()},
                               {"Feiertag", fei == d.FeiertagJeTag.end() ? "" : fei->second},
                               {"Abwesend", abwesenheiten(d, tag)},
                               {"Summe", leistungMap(summe)},
                               {"WocheLink", f.WocheLink(tag)}});
    }
    wochen.push_back(tmpl::Map{{"KW", int64_t(kw)}, {"WocheLink", f.WocheLink(zeile.front())}, {"Tage", std::move(tage)}});
  }
  int64_t anzahl = 0;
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

void handleCalendarIndex(Server& s, httpd::Request& r, httpd::Response& w) {
  if (ersterWert(r, "view") == "month") return handleCalendarMonth(s, r, w);
  handleCalendarWeek(s, r, w);
}

void handleCalendarWeek(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string heute = uhr::heuteISO();
  kalenderFilter f = kalenderFilterAusAnfrage(r, "week");
  const std::string montag = calendarMondayOf(f.Datum, heute), sonntag = tagePlus(montag, 6);
  f.Datum = montag;
  f.ProjectLabel = calendarProjectLabel(s, f.ProjectID);
  const auto [liste, map] = kalenderMitarbeiterListe(s, r);
  const auto d = kalenderLaden(s, r, montag, sonntag, map, f);
  auto spans = spannen(d, montag, sonntag);

  tmpl::List tage;
  double wochenStunden = 0;
  calendarLeistung wochenSumme;
  for (int i = 0; i < 7; ++i) {
    const std::string tag = tagePlus(montag, i);
    tmpl::List eintraege;
    double stunden = 0;
    if (auto it = d.ZeitenJeTag.find(tag); it != d.ZeitenJeTag.end())
      for (const auto& e : it->second) {
        stunden += e.Quantity;
        eintraege.push_back(eintragMap(e));
      }
    wochenStunden += stunden;
    calendarLeistung summe;
    if (auto it = d.LeistungJeTag.find(tag); it != d.LeistungJeTag.end()) summe = it->second;
    wochenSumme.dazu(summe);
    const auto fei = d.FeiertagJeTag.find(tag);
    auto& termine = spans[tag];
    const bool leer = termine.empty() && eintraege.empty() && fei == d.FeiertagJeTag.end() && !d.AbwesendJeTag.count(tag);
    tage.push_back(tmpl::Map{{"Date", tag},
                             {"Entries", std::move(eintraege)},
                             {"Hours", stunden},
                             {"Appointments", termine},
                             {"Summe", leistungMap(summe)},
                             {"Feiertag", fei == d.FeiertagJeTag.end() ? "" : fei->second},
                             {"Abwesend", abwesenheiten(d, tag)},
                             {"IsToday", tag == heute},
                             {"Leer", leer}});
  }
  char titel[96];
  std::snprintf(titel, sizeof titel, "KW %d · %s – %s%s", isoKW(montag), tagMonat(montag).c_str(),
                tagMonat(sonntag).c_str(), sonntag.substr(0, 4).c_str());
  std::string zurueck = "/calendar/week?date=" + montag;
  if (f.ProjectID > 0) zurueck += "&project=" + std::to_string(f.ProjectID);

  PageData data;
  data["Days"] = std::move(tage);
  data["WeekHours"] = wochenStunden;
  data["WeekSumme"] = leistungMap(wochenSumme);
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

void handleCalendarSearch(Server& s, httpd::Request& r, httpd::Response& w) {
  const std::string view = ersterWert(r, "view") == "month" ? "month" : "week";
  kalenderFilter f = kalenderFilterAusAnfrage(r, view);
  const calendar::Repository termine(s.DB);
  std::vector<calendar::Appointment> treffer;
  bool gekappt = false;
  try {
    std::tie(treffer, gekappt) = termine.Search(f.Q, f.ProjectID);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, std::string("Terminsuche: ") + e.what());
  }
  std::map<int64_t, std::vector<calendar::TerminMitarbeiter>> ma;
  bool maGelesen = true;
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
    if (t.BetriebID && !requireBetriebAccess(s, r, *t.BetriebID)) continue;
    if (!f.Status.empty() && (f.Status == "aktiv" ? t.Status == "cancelled" : t.Status != f.Status)) continue;
    if (f.Mitarbeiter > 0) {
      const auto it = ma.find(t.ID);
      if (!maGelesen || it == ma.end() ||
          std::none_of(it->second.begin(), it->second.end(), [&](const auto& m) { return m.ID == f.Mitarbeiter; }))
        continue;
    }
    tmpl::Map m = terminMap(t);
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
  data["OhneProjekt"] = "/calendar/search?q=" + httpd::queryEscape(f.Q) + "&view=" + view +
                        "&date=" + httpd::queryEscape(f.Datum);
  render(s, w, r, "calendar_search_results", std::move(data));
}

}  // namespace kh::web

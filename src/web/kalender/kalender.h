#pragma once
// The calendar pages: the week and month views, the appointment search, the
// appointment form with its actions, and what they share (the filter of the
// query string, the toolbar, the loading of a range of days).
#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "calendar/calendar.h"
#include "calendar/kalender_leistungen.h"
#include "personal/personal.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// The filter every calendar page reads from its query string; every link
// the calendar builds carries it along.
struct kalenderFilter {
  std::string Ansicht;  // "week" or "month"
  std::string Datum;    // year-month-day
  int64_t ProjectID = 0;
  std::string ProjectLabel;  // filled by the pages, never read from the query
  int64_t Mitarbeiter = 0;
  std::string Status, Zeigen, Q;

  // The set parts as query pairs, sorted by key.
  std::vector<std::pair<std::string, std::string>> werte() const;
  std::string anhang() const;  // "&" + encoded werte, or ""
  std::string WocheLink(const std::string& datum) const;
  std::string MonatLink(int jahr, int monat) const;
  std::string MonatLinkZu(const std::string& datum) const;
  std::string OhneLink(const std::string& name) const;
  std::string SucheLink() const;
  bool Aktiv() const;
  bool TermineZeigen() const { return Zeigen != "zeiten"; }
  bool ZeitenZeigen() const { return Zeigen != "termine"; }
  std::string StatusText() const;
  std::string ZeigenText() const;
  // Whether the keyword occurs in the texts joined by blanks, ignoring case.
  bool passtText(const std::vector<std::string>& texte) const;
};

struct KalenderWahl {
  const char* Key;
  const char* Text;
};
const std::vector<KalenderWahl>& kalenderStatusWahl();
const std::vector<KalenderWahl>& kalenderZeigenWahl();

// today: the date an invalid or missing "date" becomes.
kalenderFilter kalenderFilterAus(const httpd::Values& query, const std::string& ansicht, const std::string& heute);
kalenderFilter kalenderFilterAusAnfrage(httpd::Request& r, const std::string& ansicht);

// One employee of the filter's choice list.
struct kalenderMitarbeiterWahl {
  int64_t ID = 0;
  std::string Name, Farbe;
  bool Aktiv = true;
  std::optional<int64_t> BetriebID;
};
using KalenderMitarbeiterMap = std::map<int64_t, kalenderMitarbeiterWahl>;
std::pair<std::vector<kalenderMitarbeiterWahl>, KalenderMitarbeiterMap> kalenderMitarbeiterListe(Server& s,
                                                                                                 httpd::Request& r);

// "#rrggbb" as given when it is one, else the neutral grey: stored colours go
// into style attributes only in this form.
std::string kalenderFarbe(const std::string& farbe, const std::string& ersatz = "#64748b");

std::string calendarProjectLabel(Server& s, int64_t projectID);

// Billable work of a day or a period.
struct calendarLeistung {
  double Anfahrten = 0, AnfahrtenBetrag = 0, Stunden = 0, StundenBetrag = 0;
  bool Leer() const { return Anfahrten == 0 && AnfahrtenBetrag == 0 && Stunden == 0 && StundenBetrag == 0; }
  void dazu(const calendarLeistung& o) {
    Anfahrten += o.Anfahrten;
    AnfahrtenBetrag += o.AnfahrtenBetrag;
    Stunden += o.Stunden;
    StundenBetrag += o.StundenBetrag;
  }
};

struct weekTimeEntry {
  int64_t ID = 0, ProjectID = 0;
  std::string Title, Description;
  double Quantity = 0;
  std::string UnitCode;
  double Amount = 0;
  bool Billable = false, Billed = false;
  std::string ProjectNumber, ProjectName, CustomerDisplay;
  int64_t EmployeeID = 0;
  std::string EmployeeName, EmployeeColor;
};

// " Achtung, abwesend: …." for the employees of the appointment form who
// are absent on its days; "" when none.
std::string terminKonflikte(Server& s, httpd::Request& r);

// The active vehicles of the user's businesses, by name: id and label.
std::vector<std::pair<int64_t, std::string>> fahrzeugAuswahl(Server& s, httpd::Request& r);

// One appointment in a cell of the plan board.
struct plantafelTermin {
  int64_t ID = 0;
  std::string Titel, Zeit, Projekt;
  bool Konflikt = false;
  std::string von, bis;
};
struct plantafelZelle {
  std::string Datum;
  std::vector<plantafelTermin> Termine;
  std::string Abwesend, Feiertag;
  bool Konflikt = false;
};
// The seven cells of a row from its appointments, its absences (none for
// vehicles and the open row) and a holiday calendar; `stunden` receives
// the hours planned in the week.
std::vector<plantafelZelle> plantafelZellen(const std::vector<std::string>& tage,
                                            const std::vector<const calendar::Appointment*>& termine,
                                            const std::vector<personal::Absence>* abwesend,
                                            const std::unordered_map<std::string, std::string>& feiertage,
                                            double& stunden);
void handlePlantafel(Server& s, httpd::Request& r, httpd::Response& w);

// What kalenderLaden gathers for a range of days.
struct KalenderDaten {
  std::vector<calendar::Appointment> Termine;
  std::map<int64_t, std::vector<calendar::TerminMitarbeiter>> MitarbeiterJeTermin;
  std::map<std::string, std::vector<weekTimeEntry>> ZeitenJeTag;
  std::map<std::string, calendarLeistung> LeistungJeTag;
  std::map<std::string, std::string> FeiertagJeTag;
  std::map<std::string, std::vector<personal::Absence>> AbwesendJeTag;
};

// Billable work per day of the entries the filter chooses.
std::map<std::string, calendarLeistung> calendarLeistungenGefiltert(const db::DB& db,
                                                                   const calendar::ProjektzeitFilter& f);

KalenderDaten kalenderLaden(Server& s, httpd::Request& r, const std::string& von, const std::string& bis,
                            const KalenderMitarbeiterMap& mitarbeiter, const kalenderFilter& f);

// The days of a period inside a window; at most 400.
std::vector<std::string> tageZwischen(const std::string& start, const std::string& ende, const std::string& fensterVon,
                                      const std::string& fensterBis);
// The days of an appointment inside a window; only its start date when it
// lies wholly outside.
std::vector<std::string> appointmentDaySpan(const std::string& fensterVon, const std::string& fensterBis,
                                            const calendar::Appointment& a);

// Date helpers of the views (year-month-day texts).
std::string calendarMondayOf(const std::string& datum, const std::string& heute);
std::string tagePlus(const std::string& datum, int tage);
int isoKW(const std::string& datum);
bool istISODatum(const std::string& s);

// The month grid: rows of seven days, Monday first.
struct MonatsRaster {
  std::vector<std::vector<std::string>> Zeilen;
};
MonatsRaster buildMonthGrid(int jahr, int monat);
// The week date of the month view: today in the current month, else the
// asked date when it lies in the month, else the 1st.
std::string calendarWeekDateForMonth(int jahr, int monat, const std::string& datum, bool datumGueltig,
                                     const std::string& heute);

// Time proposals of the appointment form.
std::string roundedQuarter(int stunde, int minute);
std::string oneHourAfter(const std::string& t);
std::pair<std::string, std::string> snapTimeGrid(const std::string& t);

void handleCalendarIndex(Server& s, httpd::Request& r, httpd::Response& w);
void handleCalendarWeek(Server& s, httpd::Request& r, httpd::Response& w);
void handleCalendarSearch(Server& s, httpd::Request& r, httpd::Response& w);
void handleAppointmentNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleAppointmentCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleAppointmentEditForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleAppointmentUpdate(Server& s, httpd::Request& r, httpd::Response& w);
void handleAppointmentDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleAppointmentDone(Server& s, httpd::Request& r, httpd::Response& w);
void handleCalendarLocationSuggestion(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

#pragma once
// Personnel: the employees of the businesses with their working days,
// absences and vacation accounts, the holiday region of each business, the
// payroll-month lock, the time clock and the weekly timesheet with its
// approval and the working-time-law check. One Repository over the shared
// database handle; it keeps no state between calls.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "common/uhr.h"
#include "db/db.h"
#include "feiertage/feiertage.h"

namespace kh::personal {

struct Art {
  std::string Key, Label;
};
// Employment types and absence kinds, in the order the forms list them.
const std::vector<Art>& Beschaeftigungsarten();
// The ways an employee is paid: by the hour, or a monthly salary.
const std::vector<Art>& Verguetungsarten();
const std::vector<Art>& Abwesenheitsarten();
// The label of an absence kind; the key itself when unknown.
std::string AbwesenheitsLabel(std::string_view kind);

struct Employee {
  int64_t ID = 0;
  std::optional<int64_t> BetriebID, UserID;
  std::optional<std::string> UserName;
  std::string PersonnelNumber, Name, PositionTitle;
  double CostRate = 0;
  std::optional<double> WeeklyHours;
  std::string Color;
  bool IsActive = true;
  std::string Notes, EmploymentType = "vollzeit", EntryDate, ExitDate, WorkWeekdays;
  std::optional<double> VacationDays;
  std::string PayrollNumber, PayType = "stundenlohn";
  std::optional<double> HourlyWage, MonthlySalary;
  std::string CostCenter;

  std::string Anzeige() const;
  std::string Farbe() const;
  std::string BeschaeftigungLabel() const;
  // Weekdays with Sunday 0 … Saturday 6.
  std::set<int> Arbeitstage() const;
  bool HatArbeitstag(int n) const;
  std::string ArbeitstageKurz() const;
  double Tagessoll() const;
  bool Beschaeftigt(std::string_view datum) const;
};
// What the time pages show of an employee, read by the templates in place.
BOOST_DESCRIBE_STRUCT(Employee, (), (ID, Name, PositionTitle, Anzeige))

struct Absence {
  int64_t ID = 0, EmployeeID = 0;
  std::string EmployeeName, Color, DateFrom, DateTo, Kind, Note;
  bool HalfDay = false;

  std::string Label() const;
  double Anteil() const { return HalfDay ? 0.5 : 1; }
  bool Umfasst(std::string_view datum) const { return DateFrom <= datum && datum <= DateTo; }
};

// What counts of one employee's absences on a day, each with its share of
// the day: a full day's sickness alone (a vacation day it falls on is given
// back, § 9 BUrlG), else the first full-day absence, else up to two half
// days. Overlaps the writer refuses that were stored before still count
// the day once. Every reader that counts or shows absences by day asks here.
struct Tagesanteil {
  const Absence* Abwesenheit = nullptr;
  double Anteil = 0;
};
std::vector<Tagesanteil> AbwesenheitAm(const std::vector<Absence>& abw, std::string_view tag);

struct Feiertagsregionen {
  std::map<int64_t, feiertage::Region> JeBetrieb;
  feiertage::Region Ersatz;  // the first business with a state, active ones first
};

struct Urlaubskonto {
  double Anspruch = 0, Genommen = 0, Geplant = 0;
  bool HatAnspruch = false;
  double Rest() const { return Anspruch - Genommen - Geplant; }
};

struct EmployeeInput {
  int64_t BetriebID = 0, UserID = 0;
  std::string PersonnelNumber, Name, PositionTitle;
  double CostRate = 0, WeeklyHours = 0;
  std::string Color;
  bool IsActive = true;
  std::string Notes, EmploymentType, EntryDate, ExitDate;
  std::vector<int> WorkWeekdays;
  double VacationDays = 0;
};

// One stretch of the time clock.
struct Stempelung {
  int64_t ID = 0, EmployeeID = 0;
  std::optional<int64_t> ProjectID;
  std::string ProjectLabel, StartedAt, EndedAt;
  int BreakMinutes = 0;
  std::string BreakStartedAt, Note;
  std::optional<int64_t> ProjectEntryID;
  std::string ApprovedAt;

  bool Laeuft() const { return EndedAt.empty(); }
  bool InPause() const { return !BreakStartedAt.empty(); }
  bool Freigegeben() const { return !ApprovedAt.empty(); }
  std::string Beginn() const;
  std::string Ende() const;
  // Net hours, a running stretch and break counted up to `jetzt`.
  double Stunden(uhr::Zeitpunkt jetzt) const;
};

// One row of a timesheet: a project time entry or a clock stretch.
struct Zeile {
  int64_t EntryID = 0, ProjectID = 0;
  std::string ProjectLabel, Datum, Titel, Beginn, Ende;
  int Pause = 0;
  double Stunden = 0;
  bool Freigegeben = false, Abgerechnet = false;
  int64_t StempelID = 0;
  // A clock stretch's own note, also part of Titel; the correction form
  // shows it apart.
  std::string Note;
  std::string Einsatzland;
};
BOOST_DESCRIBE_STRUCT(Zeile, (), (ProjectID, ProjectLabel, Datum, Titel, Beginn, Ende, Pause, Stunden, Freigegeben,
                                  StempelID, Note))

struct Tag {
  std::string Datum, Wochentag;
  std::vector<Zeile> Zeilen;
  double Stunden = 0;
  std::string Abwesend, EinsatzFeiertag, Feiertag;
  std::vector<std::string> Hinweise, Verstoesse;
};
BOOST_DESCRIBE_STRUCT(Tag, (), (Datum, Wochentag, Zeilen, Stunden, Abwesend, EinsatzFeiertag, Feiertag, Hinweise,
                                 Verstoesse))

struct ProjektSumme {
  int64_t ProjectID = 0;
  std::string Label;
  std::vector<double> Stunden = std::vector<double>(7, 0.0);
  double Summe = 0;
};
BOOST_DESCRIBE_STRUCT(ProjektSumme, (), (ProjectID, Label, Stunden, Summe))

struct Woche {
  Employee Mitarbeiter;
  std::string Beginn, Ende;
  std::vector<Tag> Tage;
  double Stunden = 0, Sollstunden = 0;
  bool Freigegeben = false, Teilweise = false;
  std::vector<ProjektSumme> Projekte;
  std::vector<Absence> Abwesenheiten;
  std::string Bundesland;
  double SollWoche = 0;
  int SollAbzuege = 0;

  // Hours worked less the target, to the cent.
  double Saldo() const;
};
BOOST_DESCRIBE_STRUCT(Woche, (), (Mitarbeiter, Beginn, Tage, Stunden, Sollstunden, Freigegeben, Teilweise, Projekte,
                                  Bundesland, SollWoche, SollAbzuege, Saldo))

// The public holidays by place of work for one range of days: the home
// region's calendar, and those of other states built on first use.
class FeiertagsQuelle {
 public:
  FeiertagsQuelle(const feiertage::Region& heimat, std::string von, std::string bis);
  // The holiday at the row's place of work on its day, or "".
  std::string Fuer(const Zeile& z);
  // The home region's holidays of the period by day.
  const std::unordered_map<std::string, std::string>& Heimat() const { return heimat_; }

 private:
  std::string land_;
  std::set<std::string> zusaetze_;
  std::unordered_map<std::string, std::string> heimat_;
  std::string von_, bis_;
  std::map<std::string, std::unordered_map<std::string, std::string>> andere_;
};
inline FeiertagsQuelle NeueFeiertagsQuelle(const feiertage::Region& r, std::string von, std::string bis) {
  return FeiertagsQuelle(r, std::move(von), std::move(bis));
}

// ---- pure helpers ----

// The numbers 1…7 of the list, once each, ascending, joined by ","; the
// working week Monday to Friday when none.
std::string ArbeitstageText(const std::vector<int>& tage);
// A date or date-time column as "YYYY-MM-DD HH:MM:SS" ("T" read as blank,
// cut to 19 characters); NULL gives "". Datum: its first ten characters.
std::string DatumZeit(const db::Value& v);
std::string Datum(const db::Value& v);

// Days of "YYYY-MM-DD" texts; nullopt when the text is no valid date.
std::optional<std::chrono::sys_days> tagAus(std::string_view datum);
std::string tagText(std::chrono::sys_days d);
// The date moved by whole days; an invalid text comes back unchanged.
std::string tagPlus(std::string_view datum, int tage);

// Minutes after midnight of a clock time "H:MM"/"HH:MM"; nullopt when the
// text is no such time.
std::optional<int> minuten(std::string_view text);
// A clock time as typed ("7.30", "0730", "7:30") as "HH:MM"; nullopt when
// invalid; empty text stays empty.
std::optional<std::string> Uhrzeit(std::string_view text);
// Hours between two clock times less the break, over midnight when the end
// lies before the begin; nullopt when that leaves no working time.
std::optional<double> StundenAusZeiten(std::string_view beginn, std::string_view ende, int pause);

// Monday 00:00 local time of the week of t.
uhr::Zeitpunkt Wochenbeginn(uhr::Zeitpunkt t);

struct Intervall {
  int von = 0, bis = 0;
};
struct Intervalle {
  std::vector<Intervall> liste;
  int pause = 0;
  bool vollstaendig = true;
};
Intervalle intervalle(const std::vector<Zeile>& zeilen);

// The working-time-law check of one day: notes, then violations.
std::pair<std::vector<std::string>, std::vector<std::string>> ArbZGPruefen(std::string_view tag,
                                                                           const std::vector<Zeile>& zeilen,
                                                                           const std::vector<Zeile>& vortag,
                                                                           std::string_view abwesend,
                                                                           std::string_view feiertag);
// The same with the intervals of the day and of the day before worked out
// by the caller, who walks the days in order.
std::pair<std::vector<std::string>, std::vector<std::string>> ArbZGPruefen(std::string_view tag,
                                                                           const std::vector<Zeile>& zeilen,
                                                                           const Intervalle& iv, const Intervalle& vor,
                                                                           std::string_view abwesend,
                                                                           std::string_view feiertag);

// Whether that check finds a violation on a day with rows, for callers that
// show only this: no texts are built. `abwesend`: an absence covers the day.
bool ArbZGVerstoss(const std::vector<Zeile>& zeilen, const Intervalle& iv, const Intervalle& vor, bool abwesend);

// Rounds half away from zero at `stellen` decimals, without the reduction to
// 15 significant digits of money::RoundN: the hours and days of personnel
// and payroll are rounded so.
double runden(double v, int stellen);

// The payroll fields of an employee held to their rules, as LohnSpeichern
// holds them: a form checks them before it saves the employee, so that a
// refused one saves nothing. Throws kh::Invalid.
void LohnPruefen(const std::string& personalnummer, const std::string& lohnart, double stundenlohn, double gehalt,
                 const std::string& kostenstelle);

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // ---- employees ----
  std::vector<Employee> List(bool nurAktive) const;
  // The same employees in the same order for choice lists, with only ID,
  // BetriebID, PersonnelNumber, Name, PositionTitle, CostRate, Color and
  // IsActive filled: the full rows with their user made a choice of a few
  // hundred employees the costliest part of a page.
  std::vector<Employee> ListKurz(bool nurAktive) const;
  // The same with only ID, BetriebID, Name and IsActive filled, for a choice
  // by name.
  std::vector<Employee> ListNamen(bool nurAktive) const;
  // db::NoRows when there is no such employee.
  Employee Get(int64_t id) const;
  std::optional<Employee> ForUser(int64_t userID) const;
  int64_t Save(int64_t id, const EmployeeInput& in) const;
  void LohnSpeichern(int64_t id, const std::string& personalnummer, const std::string& lohnart, double stundenlohn,
                     double gehalt, const std::string& kostenstelle) const;
  // false when the employee had times and was only deactivated.
  bool Delete(int64_t id) const;

  // ---- absences ----
  std::vector<Absence> ListAbsences(const std::string& von, const std::string& bis, int64_t employeeID) const;
  // The same for one employee already read: his name and colour come from
  // him, not from a join per absence.
  std::vector<Absence> ListAbsences(const std::string& von, const std::string& bis, const Employee& e) const;
  // Refuses, naming it, an absence of the employee it overlaps: a day
  // counts once. Allowed are a full day's sickness within a vacation (or a
  // vacation over one), and two half days on the same day.
  void SaveAbsenceHalb(int64_t employeeID, const std::string& von, const std::string& bis, const std::string& kind,
                       bool halb, const std::string& note, int64_t userID) const;
  void DeleteAbsence(int64_t id) const;
  // The refusal text of a closed payroll month touching the range; "" when open.
  std::string Lohnsperre(int64_t employeeID, const std::string& von, const std::string& bis) const;

  // ---- holiday regions, vacation ----
  // The holiday region of a business, and the one an employee's days are
  // counted by. Throw the database's error.
  feiertage::Region FeiertagsRegion(int64_t betriebID) const;
  feiertage::Region RegionFuer(const Employee* e) const;
  // The regions of every business and the one of an employee without (or
  // with an unknown) region, in one statement. Throws the database's error.
  Feiertagsregionen FeiertagsRegionen() const;
  void FeiertagsRegionSpeichern(int64_t betriebID, const std::string& land,
                                const std::vector<std::string>& zusaetze) const;
  // The regions of several businesses, as one form posts them: each is
  // checked before any is stored (an unknown state is refused with
  // kh::Invalid naming it), then all are stored in one
  // transaction, so that a refused post stores none of them.
  struct RegionEingabe {
    int64_t BetriebID = 0;
    std::string Land;
    std::vector<std::string> Zusaetze;
  };
  void FeiertagsRegionenSpeichern(const std::vector<RegionEingabe>& regionen) const;
  // The vacation account of the year at the day `stichtag`. Throws the
  // database's error.
  Urlaubskonto Urlaub(int jahr, uhr::Zeitpunkt stichtag, const Employee& e) const;
  // Those of all the employees, by id, in two statements whatever their
  // number (a list's figures). Throws the database's error.
  std::map<int64_t, Urlaubskonto> Urlaube(int jahr, uhr::Zeitpunkt stichtag, const std::vector<Employee>& es) const;

  // ---- time clock ----
  std::optional<personal::Stempelung> Laufend(int64_t employeeID) const;
  // Those of the employees with a stretch begun up to the end of day `bis`
  // that still runs.
  std::set<int64_t> LaufendVon(const std::vector<int64_t>& ids, const std::string& bis) const;
  std::vector<personal::Stempelung> Stempelungen(int64_t employeeID, const std::string& ab, int max) const;
  personal::Stempelung Stempelung(int64_t id) const;
  void Kommen(int64_t employeeID, int64_t projectID, const std::string& note, int64_t userID,
              uhr::Zeitpunkt jetzt) const;
  // true: a break started; false: the running break ended.
  bool Pause(int64_t employeeID, uhr::Zeitpunkt jetzt) const;
  // Clocks out. `position`, when given, runs inside the same transaction
  // with the finished stretch and returns the id of the project entry it
  // made (0: none); the stretch is linked to it before the commit, so that
  // a stretch and its entry exist together or not at all. A failure of
  // `position` undoes only its own work: the clock-out stands, the stretch
  // stays unlinked, and the failure goes to *positionsFehler.
  personal::Stempelung Gehen(int64_t employeeID, uhr::Zeitpunkt jetzt,
                             const std::function<int64_t(db::Session&, const personal::Stempelung&)>& position = {},
                             std::exception_ptr* positionsFehler = nullptr) const;
  void PositionVermerken(int64_t stempelID, int64_t entryID) const;
  // Corrects a finished stretch; its project entry follows. A stretch of a
  // project that never got an entry (a clock-out with no time) gets one
  // now through `position`, in the same transaction and linked to it, as
  // at a clock-out; returns the id of an entry made so (0: none).
  int64_t StempelungKorrigieren(int64_t id, const std::string& datum, const std::string& beginn,
                                const std::string& ende, int pause, const std::string& note,
                                const std::function<int64_t(db::Session&, const personal::Stempelung&)>& position =
                                    {}) const;
  void StempelungLoeschen(int64_t id) const;

  // ---- timesheet ----
  std::vector<Zeile> Zeilen(int64_t employeeID, const std::string& von, const std::string& bis) const;
  // The rows of several employees, by employee, each in the order of Zeilen;
  // an employee without rows is missing from the map.
  std::unordered_map<int64_t, std::vector<Zeile>> ZeilenVon(const std::vector<int64_t>& ids, const std::string& von,
                                                            const std::string& bis) const;
  std::vector<Zeile> stempelZeilen(int64_t employeeID, const std::string& von, const std::string& bis) const;
  personal::Woche Woche(int64_t employeeID, uhr::Zeitpunkt t) const;
  int64_t Freigeben(int64_t employeeID, uhr::Zeitpunkt t, int64_t userID, bool zuruecknehmen) const;

  db::DB DB;
};

}  // namespace kh::personal

#pragma once
// Payroll preparation of a business: the fixed payroll categories, the
// export settings and the wage types mapped to the categories, the export
// formats and the statutory limits the month's findings test against.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/uhr.h"
#include "db/db.h"
#include "personal/personal.h"

namespace kh::lohn {

struct Kategorie {
  std::string Key, Label, Hinweis, Abwesenheit, Ausfall;
  bool Zuschlag = false;
};
// The 15 categories in the order of pages, findings and files.
const std::vector<Kategorie>& Kategorien();
// The category of a key; an unknown key gives one whose Key and Label are the key.
Kategorie KategorieZu(std::string_view key);
// The category that the days of an absence kind feed ("sonstiges" for an unknown kind).
std::string kategorieDerAbwesenheit(std::string_view kind);

struct Format {
  std::string Key, Label, Hinweis;
};
const std::vector<Format>& Formate();
std::string FormatLabel(std::string_view key);

struct Einstellungen {
  int64_t BetriebID = 0;
  std::string Beraternummer, Mandantennummer, Format = "datev_lodas";
  bool FreigabePflicht = true, KostenstelleUeberg = false, GehaltStunden = false, Mehrarbeit = false;
};

// The units a wage type is handed over in: "hours", "days", "none" (not
// handed over).
const std::vector<std::string>& Einheiten();

struct Lohnart {
  std::string Kategorie, Nummer, Ausfall, Einheit = "hours";
  bool Uebertragen() const { return Einheit != "none"; }
};

struct Grenzwerte {
  double Mindestlohn = 0, Minijob = 0;
  bool Bekannt = false;
};
// Minimum wage per hour and mini-job limit per month of a year.
Grenzwerte Grenzen(int jahr);

// ---- the payroll month ----

struct Wert {
  double Stunden = 0, Tage = 0;
};
struct Fehltag {
  std::string Datum, Kategorie;
  double Anteil = 0, Stunden = 0;
};

// One finding of the payroll month: an error blocks the close and the
// correction file, a warning is only shown.
struct Befund {
  bool Fehler = false;
  std::string Text, Link;
  int64_t EmployeeID = 0;
};

struct MitarbeiterMonat {
  personal::Employee Mitarbeiter;
  std::map<std::string, lohn::Wert> Werte;
  std::vector<Fehltag> Fehltage;
  double Soll = 0, Ist = 0, Tagessoll = 0;
  int Arbeitstage = 0, OhneUhrzeit = 0;
  double Entgelt = 0;
  std::vector<Befund> Befunde;
  lohn::Wert Wert(const std::string& kategorie) const;
};

// One value of one employee in one category as handed to the payroll program.
struct Position {
  int64_t EmployeeID = 0;
  std::string Name, Personalnr, Kategorie, Lohnart, Ausfall, Einheit;
  double Stunden = 0, Tage = 0;
  std::string Kostenstelle;
  double Stundensatz = 0;
  std::vector<Fehltag> Fehltage;

  double Wert() const { return Einheit == "days" ? Tage : Stunden; }
  std::string KategorieLabel() const;
};

// One archived payroll file: a month close or a correction.
struct Export {
  int64_t ID = 0, BetriebID = 0;
  std::string Periode, Art, Format, Dateiname, Inhalt, Hash;
  int64_t Mitarbeiter = 0, Zeilen = 0;
  double Stunden = 0;
  std::string Status, AufgehobenAm, Grund, ErstelltAm, ErstelltVon;

  bool Aktiv() const { return Status == "active"; }
  std::string ArtLabel() const { return Art == "correction" ? "Korrektur" : "Monatsabschluss"; }
  std::string FormatLabel() const;
};

struct Monat {
  int64_t BetriebID = 0;
  std::string BetriebName, Periode, Von, Bis;
  lohn::Einstellungen Einstellungen;
  std::map<std::string, Lohnart> Lohnarten;
  std::vector<MitarbeiterMonat> Mitarbeiter;
  std::vector<Befund> Befunde;
  // The active month close, every archived file (newest first) and the
  // differences since the handover.
  std::optional<Export> Abschluss;
  std::vector<Export> Exporte;
  std::vector<Position> Abweichungen;
  uhr::Zeitpunkt Berechnet;

  // Whether any finding of the month or of an employee is an error.
  bool Fehler() const;
  // Month findings, then each employee's (prefixed with the name), errors
  // before warnings, the order within each kind kept.
  std::vector<Befund> AlleBefunde() const;

  Wert Summe(const std::string& kategorie) const;
  std::vector<Kategorie> GenutzteKategorien() const;
  std::string MonatLabel() const;
  bool Uebertragen(const MitarbeiterMonat& m, const std::string& kategorie) const;
  // The values the month hands over, by employee and category order.
  std::vector<Position> Positionen() const;
};

// ---- export files ----

struct Exportdatei {
  std::string Name, Inhalt;
};
// The file of a month in a format; `art` "probe", "correction" (with its
// running number) or anything else for the month close. Invalid for an
// unknown format.
Exportdatei Datei(const Monat& mo, const std::string& format, const std::vector<Position>& positionen,
                  const std::string& art, int nummer);
// The bytes delivered and hashed: UTF-8 with byte order mark for the neutral
// CSV, Windows-1252 with "?" for everything else.
std::string Bytes(const std::string& format, const std::string& inhalt);
// 1234,57 and -0,33: two decimals, decimal comma, no grouping.
std::string zahl(double v);
// The month overview with findings and signature fields (landscape A4).
std::string UebersichtPDF(const Monat& mo);
// A payroll number without blanks and leading zeros.
std::string pnr(std::string_view s);

// First and last day of a month "YYYY-MM"; Invalid for any other text.
std::pair<std::string, std::string> Periode(std::string_view monat);
// "März 2026" of "2026-03"; any other text unchanged.
std::string MonatLabel(std::string_view monat);
// Two decimals, half away from zero.
double r2(double v);
// Minutes since midnight of "H:MM"/"HH:MM" (0:00 to 23:59).
std::optional<int> hhmm(std::string_view text);

// Numbers and dates in finding texts: 1234,50 and DD.MM.YYYY.
std::string deZahl(double v);
std::string deDatum(const std::string& d);
// The timesheet page of the week holding the date; "" for an unreadable date.
std::string wochenLink(int64_t employeeID, const std::string& datum);
// ISO week number of a date YYYY-MM-DD (0 when unreadable).
int isoWoche(const std::string& datum);

class Repository {
 public:
  explicit Repository(const db::DB& db) : DB(db) {}

  // Never fails: a missing or unreadable row gives the defaults.
  lohn::Einstellungen Einstellungen(int64_t betriebID) const;
  void EinstellungenSpeichern(const lohn::Einstellungen& e) const;
  // Complete for all categories; never fails.
  std::map<std::string, Lohnart> Lohnarten(int64_t betriebID) const;
  // All mappings in one transaction: an invalid one stores none.
  void LohnartenSpeichern(int64_t betriebID, const std::vector<Lohnart>& arten) const;
  // The settings and the mappings of one form in one transaction: a refused
  // value of either stores nothing.
  void Speichern(const lohn::Einstellungen& e, const std::vector<Lohnart>& arten) const;

  // The payroll month of a business, computed afresh.
  Monat Berechnen(int64_t betriebID, const std::string& monat, uhr::Zeitpunkt jetzt) const;

  // The checks of one employee month, appended to its findings.
  // `vollMitZeit`: days (DD.MM.) with time on a full-day absence;
  // `laeuft`: a stretch begun up to the month's end still runs.
  // `proTag`: the employee's rows of the month by day.
  void pruefeMitarbeiter(const Monat& mo, MitarbeiterMonat& m,
                         const std::map<std::string, std::vector<personal::Zeile>>& proTag,
                         const std::vector<personal::Absence>& abwesenheiten,
                         const std::vector<std::string>& vollMitZeit, bool laeuft) const;
  // The checks of the whole month, appended to its findings.
  void pruefeMonat(Monat& mo, uhr::Zeitpunkt jetzt) const;

  // ---- the archive ----
  // Newest first; an empty period lists every month of the business.
  // Newest first; at most `hoechstens` when not 0.
  std::vector<lohn::Export> Exporte(int64_t betriebID, const std::string& periode, size_t hoechstens = 0) const;
  // With its content; NotFound "Übergabe nicht gefunden".
  lohn::Export Export(int64_t id) const;
  void archivLaden(Monat& mo) const;
  // Close, correction and revocation of one business and month take the
  // row lock of its payroll settings and repeat their checks under it.
  lohn::Export Abschliessen(const Monat& mo, int64_t userID) const;
  lohn::Export Korrektur(const Monat& mo, int64_t userID) const;
  // The file as it was before the revocation.
  lohn::Export Aufheben(int64_t id, const std::string& grund, int64_t userID) const;
  // The handover protocol of one archived file (landscape A4).
  std::string ProtokollPDF(const lohn::Export& ex) const;

  db::DB DB;
};

}  // namespace kh::lohn

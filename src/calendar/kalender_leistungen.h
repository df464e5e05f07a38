#pragma once
// The project times the calendar shows beside the appointments (the time
// entries without an appointment, the billable work per day) and the
// vehicles its appointment form offers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::calendar {

// Which entries the calendar reads: of the range (both year-month-day),
// of one project and one employee when above 0, and of projects without a
// business or of the allowed businesses (nullopt: every business).
struct ProjektzeitFilter {
  std::string Von, Bis;
  int64_t ProjectID = 0, EmployeeID = 0;
  std::optional<std::vector<int64_t>> Betriebe;
};

// A time entry without an appointment, with its project and customer.
struct KalenderProjektzeit {
  std::string Tag;  // year-month-day
  int64_t ID = 0, ProjectID = 0;
  std::string Title, Description;
  double Quantity = 0;
  std::string UnitCode;
  double Amount = 0;
  bool Billable = false, Billed = false;
  int64_t EmployeeID = 0;
  std::string ProjectNumber, ProjectName;
  std::string Firma, Vorname, Nachname;
};
// The time entries (travel aside) that belong to no appointment; by day,
// then id.
std::vector<KalenderProjektzeit> ProjektzeitenOhneTermin(const db::DB& db, const ProjektzeitFilter& f);

// The billable time entries of one day: travel (count, amount) and work
// (hours, amount).
struct TagesLeistung {
  std::string Tag;  // year-month-day
  double Anfahrten = 0, AnfahrtenBetrag = 0, Stunden = 0, StundenBetrag = 0;
};
// One row per day that has any, in no particular order.
std::vector<TagesLeistung> AbrechenbareLeistungJeTag(const db::DB& db, const ProjektzeitFilter& f);

// An active vehicle an appointment may take, "name (plate)" or the name.
struct FahrzeugWahl {
  int64_t ID = 0;
  std::string Bezeichnung;
};
// The active vehicles of the allowed businesses (nullopt: every vehicle),
// by name and id.
std::vector<FahrzeugWahl> AktiveFahrzeuge(const db::DB& db, const std::optional<std::vector<int64_t>>& betriebe);

}  // namespace kh::calendar

#pragma once
// The calendar: appointments with their employees and vehicles, and the
// project entries a done project appointment owns (its time, its journey,
// one time entry per further employee). Every change of an appointment, its
// assignments and its entries runs in one transaction, so a failure leaves
// the appointment as it was.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::projects {
class Repository;
}

namespace kh::calendar {

// One appointment as read, with the names of its business and project.
struct Appointment {
  int64_t ID = 0;
  std::optional<int64_t> BetriebID;
  std::optional<std::string> BetriebName;
  std::optional<int64_t> ProjectID;
  std::optional<std::string> ProjectLabel;
  std::string Title;
  std::optional<std::string> Location, Notes;
  std::string StartAt;
  std::optional<std::string> EndAt;
  bool AllDay = false, HasTravel = false;
  std::optional<double> TravelCost;
  std::string Status;

  std::string StartDate() const;
  std::string EndDate() const;
  std::string StartTime() const;
  std::string EndTime() const;
};

// What the appointment form delivers.
struct AppointmentInput {
  int64_t BetriebID = 0, ProjectID = 0;
  std::string Title, Location, Notes, Date, DateTo, TimeFrom, TimeTo;
  bool AllDay = false, HasTravel = false;
  double TravelCost = 0;
  bool TravelCostSet = false;
  int64_t CreatedBy = 0;
  std::string Status;
};

struct TerminMitarbeiter {
  int64_t ID = 0;
  std::string Name, Farbe;
  double Kosten = 0;
  int64_t Termin = 0;
};

struct TerminFahrzeug {
  int64_t ID = 0;
  std::string Name;
  int64_t Termin = 0;
};

// The appointment's entries are billed or approved in a timesheet: they
// stay as they are. Callers catch this type.
class ErrTerminpositionFest : public Conflict {
 public:
  ErrTerminpositionFest();
};

// Result of a whole save: the appointment id and whether its project
// entries stayed as they were because they are fixed.
struct Gespeichert {
  int64_t ID = 0;
  bool PositionFest = false;
};

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // The next `limit` appointments from `ab` on ("YYYY-MM-DD HH:MM:SS"), not
  // cancelled, of the allowed businesses (strictly, as the project lists
  // of the start page), with their project.
  struct Naechster {
    int64_t ID = 0;
    std::string Titel;
    std::optional<std::string> Ort;
    std::string Beginn;  // "YYYY-MM-DD HH:MM"
    bool GanzerTag = false;
    int64_t ProjektID = 0;
    std::optional<std::string> ProjektNummer, ProjektName;
  };
  std::vector<Naechster> NaechsteTermineFuerStartseite(const std::string& ab, int limit,
                                                       const std::optional<std::vector<int64_t>>& erlaubt) const;

  // Appointments touching the days from..to, by start then id.
  std::vector<Appointment> ListRange(const std::string& from, const std::string& to) const;
  // At most 200, newest first; the flag says the list was cut.
  std::pair<std::vector<Appointment>, bool> Search(const std::string& term, int64_t projectID) const;
  // db::NoRows for a missing id.
  Appointment Get(int64_t id) const;
  Appointment GetTx(db::Session& tx, int64_t id) const;

  // Validates and stores; 0 creates. An update of a vanished id throws
  // NotFound and writes nothing.
  int64_t SaveWithID(int64_t id, AppointmentInput in) const;
  int64_t SaveWithIDTx(db::Session& tx, int64_t id, AppointmentInput in) const;
  void StatusSetzen(int64_t id, const std::string& status) const;
  void StatusSetzenTx(db::Session& tx, int64_t id, const std::string& status) const;
  // Replace the assignments, each as a whole.
  void MitarbeiterSetzen(int64_t id, const std::vector<int64_t>& ids) const;
  void MitarbeiterSetzenTx(db::Session& tx, int64_t id, const std::vector<int64_t>& ids) const;
  void FahrzeugeSetzen(int64_t id, const std::vector<int64_t>& ids) const;
  void FahrzeugeSetzenTx(db::Session& tx, int64_t id, const std::vector<int64_t>& ids) const;

  std::map<int64_t, std::vector<TerminMitarbeiter>> MitarbeiterDerTermine(const std::vector<int64_t>& ids) const;
  std::map<int64_t, std::vector<TerminMitarbeiter>> MitarbeiterDerTermineTx(db::Session& tx,
                                                                            const std::vector<int64_t>& ids) const;
  std::map<int64_t, std::vector<TerminFahrzeug>> FahrzeugeDerTermine(const std::vector<int64_t>& ids) const;
  std::vector<int64_t> TerminMitarbeiterIDs(int64_t id) const;
  std::vector<int64_t> TerminFahrzeugIDs(int64_t id) const;

  // Brings the project entries in step with the appointment; throws
  // ErrTerminpositionFest when they are fixed (nothing changed then).
  void SyncProjectEntry(int64_t id, int64_t userID) const;
  void SyncProjectEntryTx(db::Session& tx, int64_t id, int64_t userID) const;
  // Removes the appointment with its unbilled, unapproved entries; fixed
  // entries are only unlinked.
  void Delete(int64_t id) const;
  // Writes a typed location as the project's site address when it has none.
  void BackfillProjectLocation(int64_t projectID, const std::string& location) const;
  void BackfillProjectLocationTx(db::Session& tx, int64_t projectID, const std::string& location) const;
  std::string LocationSuggestion(const projects::Repository& projects, int64_t projectID) const;

  // The form's save in one transaction: the appointment, the assignments
  // (nullopt keeps them), its project entries and the project's address.
  Gespeichert Speichern(int64_t id, const AppointmentInput& in, const std::optional<std::vector<int64_t>>& mitarbeiter,
                        const std::optional<std::vector<int64_t>>& fahrzeuge, int64_t userID) const;
  // Marks it done and brings its entries in step, in one transaction;
  // PositionFest as above.
  bool Erledigt(int64_t id, int64_t userID) const;
};

// The travel amount that applies to the project on the date, if any.
std::optional<double> TravelCostSuggestion(const projects::Repository& projects, int64_t projectID,
                                           const std::string& date);

}  // namespace kh::calendar

#pragma once
// The built-in timer of the running server: once a minute it decides which
// automatic jobs are due and runs them one after another, recording the time
// and the shortened result of every run in the settings store.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/ziele.h"
#include "cronjobs/cronjobs.h"
#include "db/db.h"

namespace kh::scheduler {

using Zeit = std::chrono::system_clock::time_point;

namespace detail {
struct Kern;
struct StopSignal;
}  // namespace detail

class Scheduler {
 public:
  db::DB DB;
  std::string Dialect;
  std::string BackupDir;
  std::string ConfigPath;
  std::string EncryptionKeyHex;
  std::string UploadsDir;
  // The clock; Start puts the system clock here when it is empty. Times are
  // read in the process's local time zone.
  std::function<Zeit()> Now;

  // How the loop waits: the first cycle after Anlauf, then one every Takt.
  std::chrono::milliseconds Anlauf{std::chrono::seconds(30)};
  std::chrono::milliseconds Takt{std::chrono::seconds(60)};
  // Runs one job under its lease, which the cycle holds by then; empty
  // means cronjobs::DispatchGesperrt with the fields above.
  std::function<cronjobs::Ergebnis(const std::string& aktion, int64_t slot)> Ausfuehren;

  Scheduler();
  Scheduler(const Scheduler& other);
  Scheduler& operator=(const Scheduler&) = delete;
  // Stops the loop (like Stop).
  ~Scheduler();

  // Starts the loop on a thread of its own and returns at once; does nothing
  // without a database. The loop works on a copy of the fields taken here.
  void Start();
  // Signals the loop to end at its next wait; does not wait for a running
  // job. A second call does nothing.
  void Stop();
  // One cycle: runs every due job once; returns at once while another cycle
  // of this scheduler (or a copy of it) runs.
  void Tick();
  // Whether the setting "scheduler_enabled" is exactly "1".
  bool Aktiv() const;
  // The stored last-run time and last result of a record key, each empty
  // when absent. Uses only DB.
  std::pair<std::string, std::string> LetzterLaufAnzeige(const std::string& key) const;

 private:
  void ausfuehren(const std::string& aktion, const std::string& grund, int64_t slot, Zeit now);
  // The run's time, result and failed attempts in the settings.
  void ergebnisVermerken(const std::string& aktion, const std::string& key, Zeit now, const cronjobs::Ergebnis& r);
  std::shared_ptr<detail::Kern> kern_;
  std::shared_ptr<detail::StopSignal> stop_;
};

// The daily times of the subscription and the rental billing: the stored
// value when it is a valid time of day, otherwise "06:00" and "06:15".
std::string AboUhrzeit(const db::DB& pool);
std::string MieteUhrzeit(const db::DB& pool);

// --- the rules of a cycle, open for tests and the scheduler page -----------

// One due job of a cycle.
struct Aufgabe {
  std::string Aktion;
  std::string Grund;
  int64_t Slot = 0;  // backup profile number for "backup_profile", else 0
};

// What the scheduler needs of a backup profile.
struct ProfilZeitplan {
  int64_t Slot = 0;
  bool Enabled = false;
  std::string ScheduleTime;
  std::vector<int> ScheduleDays;  // 1 = Monday ... 7 = Sunday; empty: every day
  // Whether a failed run is tried again before the next slot (not for a
  // profile whose settings cannot be read: no attempt can succeed).
  bool Wiederholen = true;
};

// The due jobs at now, in their fixed order; profiles in slot order.
std::vector<Aufgabe> faelligeAufgaben(const db::DB& pool, Zeit now, const std::vector<ProfilZeitplan>& profile);
// A daily job is due once its slot today has passed and it has not run
// since, or when its last run failed and the wait before the next attempt
// is over.
bool taeglichFaellig(const db::DB& pool, const std::string& key, const std::string& uhrzeit, Zeit now,
                     bool wiederholen = true);
// The wait after the given number of consecutive failures: 1, 2, 4, …
// minutes, at most 60.
std::chrono::minutes wiederholungsAbstand(int64_t fehlversuche);
// Whether the failed last run (at `letzter`) of a record key is tried again now.
bool wiederholungFaellig(const db::DB& pool, const std::string& key, Zeit letzter, Zeit now);
// When the failed last run of a daily job is tried again: its time plus the
// wait after its failures (00:00, 00:01, 00:03, 00:07, …). nullopt when the
// last run did not fail or its time cannot be read.
std::optional<Zeit> naechsterVersuch(const db::DB& pool, const std::string& key);
// The recorded last run; nullopt when none or unreadable.
std::optional<Zeit> letzterLauf(const db::DB& pool, const std::string& key);
// "H:M" with hour 0-23 and minute 0-59; nullopt otherwise.
std::optional<std::pair<int, int>> parseUhrzeit(std::string_view text);
// The key a run is recorded under.
std::string laufSchluessel(const std::string& aktion, const std::string& grund, int64_t slot);
// White space collapsed and trimmed, at most 200 characters.
std::string kurz(std::string_view bericht);
// The weekday rules of schedules belong to the backup part, which stores
// them with its profiles.
using backup::TageAusText;
using backup::TagPasst;

}  // namespace kh::scheduler

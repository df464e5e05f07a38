#pragma once
// The automatic jobs: the eleven named pieces of unattended work, the one
// entry point that runs a job by name, the check of the cron token, the
// hooks through which jobs reach the web server, and the due tests the
// scheduler asks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "db/lease.h"

namespace kh::cronjobs {

// What a job answers: a text report for a human reader (header line, body,
// final line break) and whether it succeeded.
struct Ergebnis {
  std::string Bericht;
  bool OK = false;
  // Nothing was done because another run at work holds the job's lease (on
  // this or another server; the report says which and where): a skip, not a
  // failure (OK is true); the other run does the work, and the scheduler
  // records nothing for it. A holder that gives no sign of life is no skip
  // but a failure.
  bool Spaeter = false;
};

// The answer of a job that another run holds: nothing done, said plainly.
Ergebnis Uebersprungen(const std::string& aktion, const std::string& grund);

// A job body that lives in the web server (subscription billing, receipt
// transfer, rental billing).
using Hook = std::function<Ergebnis()>;

using Zeit = std::chrono::system_clock::time_point;

// The job names in their fixed order (usage text, validity check).
const std::vector<std::string>& Aktionen();
// One of the job names, exactly (case-sensitive).
bool IsValidAction(std::string_view name);

// The cron token, stored sealed under the application key in the setting
// "backup_cron_token" (so never in the clear in a backup). A token still
// stored in the clear is read and sealed in place. Empty when none is set
// or the stored one cannot be opened.
std::string TokenLesen(const db::DB& pool, const std::string& appKey);
void TokenSpeichern(const db::DB& pool, const std::string& appKey, const std::string& token);

// Whether the presented token equals the stored one; an empty stored or
// presented token never matches. Constant-time.
bool TokenValid(const db::DB& pool, const std::string& appKey, const std::string& token);

// Installed by the program part that does the work (subscriptions, tax
// adviser hand-over, rentals) before the scheduler runs; while none is
// installed the job reports that its part is not contained.
void SetAboAutomatik(Hook hook);
void SetBelegUebergabe(Hook hook);
void SetMieteAutomatik(Hook hook);

// The lease under which a job runs on one server at a time, whichever door
// starts it (the scheduler of any server, the cron address, the "cron"
// command): none while another run holds it. The two mailbox jobs share
// one, as do the two local backups. Database failures are thrown.
std::optional<db::Laufsperre> JobSperre(const db::DB& pool, const std::string& aktion, int64_t profil);
// The answer when JobSperre found the job taken: Uebersprungen naming the
// run at work and where it runs, or a failure naming a holder that gives
// no sign of life and when its lease runs out. Database failures are thrown.
Ergebnis JobBelegt(const db::DB& pool, const std::string& aktion, int64_t profil);

// The report of a job run under its JobSperre, asked once the job is done:
// a run whose lock went meanwhile (another run may have done the same work)
// is a failure that says so; one that ran without a lock (it could not be
// written: `ohneSperre` says why) says that it ran unguarded.
void SperreVermerken(Ergebnis& r, std::optional<db::Laufsperre>& sperre, const std::string& ohneSperre);

// Runs exactly one job on the caller's thread under its JobSperre; while
// another run holds it, the answer is Uebersprungen. Never throws: every
// failure becomes report text with a false success. The profile number is
// used only by "backup_profile".
Ergebnis Dispatch(const db::DB& pool, const std::string& dialect, const std::string& backupDir,
                  const std::string& configPath, const std::string& encryptionKeyHex, const std::string& uploadsDir,
                  const std::string& aktion, int64_t profil);
// The same for a caller that holds the job's JobSperre already.
Ergebnis DispatchGesperrt(const db::DB& pool, const std::string& dialect, const std::string& backupDir,
                          const std::string& configPath, const std::string& encryptionKeyHex,
                          const std::string& uploadsDir, const std::string& aktion, int64_t profil);

// Due tests of the scheduler. None of them throws; a failure means "not due".
bool AboAutomatikFaellig(const db::DB& pool);
bool MieteAutomatikFaellig(const db::DB& pool);
bool BelegUebergabeFaellig(const db::DB& pool, Zeit now);
bool ShopSyncFaellig(const db::DB& pool, Zeit now);
bool Pop3Faellig(const db::DB& pool, Zeit now);

// The local time as YYYY-MM-DD HH:MM:SS.
std::string zeitText(Zeit t);

}  // namespace kh::cronjobs

#pragma once
// The backup log (table `backup_log`): one row per run, local or to a
// profile's target.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::backup {

struct ProtokollEintrag {
  std::string BackupType;
  std::string FileName;
  std::string Destination;
  int64_t FileSize = 0;
  int64_t PartCount = 0;
  bool Encrypted = false;
  std::string ErrorMessage;
  std::string Note;
  int64_t CreatedBy = 0;
  std::string Location;
  // "YYYY-MM-DD HH:MM:SS" local time; empty: now.
  std::string CreatedAt;
};

// The id of the new row; 0 when writing failed (logged, never thrown; the
// entry is written as soon as the database takes it, see db/nachtrag.h).
int64_t Protokollieren(const db::DB& db, const ProtokollEintrag& e);
// Registers how an entry kept in the file of the database (db/nachtrag.h)
// is written (once; the start of a process and the first failure call it).
void NachtragsartAnmelden();
// Writes an entry that waited, unless its set stands in the log already at
// the same target. Throws the database's error.
void EintragNachtragen(const db::DB& db, const ProtokollEintrag& e);
// Sets the note of a written row; failures are logged.
void NotizSetzen(const db::DB& db, int64_t id, const std::string& note);

// The log rows of a backup taken out before its files are deleted, put
// back unchanged (same ids) when the deletion fails: a process killed in
// between leaves files without a row (still a backup at the target, which
// the next retention counts), never a row whose files are gone.
struct EntnommeneZeilen {
  std::vector<db::Row> Zeilen;
};
// By id. Throws kh::Error when the rows cannot be read or deleted.
EntnommeneZeilen ZeileEntnehmen(const db::DB& db, int64_t id);
// The successful rows of the file name at the destination. Throws.
EntnommeneZeilen ZeilenEntnehmen(const db::DB& db, const std::string& dateiName, const std::string& ziel);
// Failures are logged.
void ZeilenZurueckstellen(const db::DB& db, const EntnommeneZeilen& z);

struct LogEntry {
  int64_t ID = 0;
  std::string BackupType, FileName;
  std::optional<int64_t> FileSize;
  std::string Destination;
  bool Encrypted = false;
  std::string Status;
  std::optional<std::string> ErrorMessage, CreatedBy;
  std::string CreatedAt;
  int64_t PartCount = 1;
  std::optional<std::string> Note, Location;

  bool Fehlgeschlagen() const;
  bool Lokal() const;
  std::vector<std::string> Dateien() const;
};

// The newest rows first, `proSeite` per page; the page is clamped to the
// last one. Returns the rows and the number of all rows.
std::pair<std::vector<LogEntry>, int64_t> ListLogSeite(const db::DB& db, int64_t& seite, int64_t proSeite);
std::optional<LogEntry> GetLogEntry(const db::DB& db, int64_t id);

struct LoeschErgebnis {
  int64_t ID = 0;
  std::string Datei;
  bool OK = false;
  std::string Meldung;
  bool KeineBerechtigung = false;
};
// Deletes logged backups with their files where they were stored (the
// local folder, a profile's target); a row goes only when every place was
// dealt with. With `nurProtokoll` only the rows go. One result per distinct
// id, in the order of first appearance.
std::vector<LoeschErgebnis> SicherungenLoeschen(const db::DB& db, const std::string& appKey,
                                                const std::string& backupDir, const std::vector<int64_t>& ids,
                                                bool nurProtokoll);

// The path and file name of a local backup (or of its part `teil`, 1 for
// 0 or less) in the backup folder. Throws kh::NotFound for failed entries,
// missing parts, names with folder parts and files that are gone.
std::pair<std::string, std::string> LokaleDatei(const std::string& backupDir, const LogEntry& e, int64_t teil);

}  // namespace kh::backup

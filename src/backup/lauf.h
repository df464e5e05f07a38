#pragma once
// Running a backup profile end to end, and the two backups into the local
// backup folder (archive from the backup page, plain database copy of the
// daily job). One run per profile, and one local backup, at a time across
// every process on the database.
#include <cstdint>
#include <string>

#include "backup/archiv.h"
#include "db/db.h"

namespace kh::backup {

struct RunResult {
  std::string ProfileName;
  std::string Filename;
  int64_t Size = 0;
  int Teile = 0;
  std::string Hinweis;
  int Geloescht = 0;
};

inline constexpr const char* kUnverschluesseltHinweis =
    "Unverschlüsselte Verbindung – Kennwort und Sicherung wurden im Klartext übertragen.";

// Another run holds the profile (or the local backup): nothing was done.
class LaeuftSchon : public LaeuftBereits {
 public:
  using LaeuftBereits::LaeuftBereits;
};

// Throws kh::Error with the run's message (LaeuftSchon while another run of
// the profile is in progress).
RunResult RunProfile(const db::DB& db, const std::string& dialect, const std::string& backupDir,
                     const std::string& uploadsDir, const std::string& configPath, const std::string& appKey,
                     int64_t slot, int64_t userID);

struct LokalesErgebnis {
  ArchiveResult Archiv;
  int Geloescht = 0;
  std::string Warnung;
};

// The archive of the backup page; with a password it carries the
// configuration and the key file as a profile's archive does.
LokalesErgebnis LokaleSicherung(const db::DB& db, const std::string& dialect, const std::string& backupDir,
                                const std::string& uploadsDir, const std::string& configPath,
                                const std::string& content, const std::string& passwort, int64_t userID);
LokalesErgebnis Datenbanksicherung(const db::DB& db, const std::string& dialect, const std::string& backupDir);
// The copy alone, without log and retention.
ArchiveResult datenbanksicherung(const db::DB& db, const std::string& dialect, const std::string& backupDir);

}  // namespace kh::backup

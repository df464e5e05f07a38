#pragma once
// The backup archive: database copy, configuration file, the key file of
// the stored access data (both only under a password) and the stored
// documents as the content asks, Deflate without entry times, WinZip AES-256
// (AE-2) when a password is given, built in a work folder and split into
// parts of at most 1 GiB.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "backup/teile.h"
#include "db/db.h"

namespace kh::backup {

struct ArchiveResult {
  std::string Path;
  std::string Name;
  int64_t Size = 0;
  std::vector<std::string> Teile;
  // The configuration file and the key file of the stored access data
  // were left out because the archive has no password (the keys they hold
  // would lie in the clear at the target).
  bool KonfigAusgelassen = false;
};

inline constexpr const char* kKonfigHinweis =
    "config.toml und backup-zugang.key nicht gesichert: ohne Archivpasswort werden keine Schlüssel gesichert – für "
    "eine Wiederherstellung ohne eigene Kopie der beiden ein Archivpasswort setzen.";

struct InhaltsOption {
  std::string Value, Label;
};
const std::vector<InhaltsOption>& ManuelleInhalte();
const std::vector<InhaltsOption>& ProfilInhalte();

// Builds the archive in `arbeitsordner`. Throws kh::Error with the German
// message; leaves no archive behind on failure.
ArchiveResult archivErstellen(const db::DB& db, const std::string& dialect, const std::string& arbeitsordner,
                              const std::string& uploadsDir, const std::string& configPath, const std::string& content,
                              const std::string& passwort, const std::string& label, const Belegt& belegt);
// Builds the archive and moves its parts into the backup folder.
ArchiveResult BuildArchive(const db::DB& db, const std::string& dialect, const std::string& backupDir,
                           const std::string& uploadsDir, const std::string& configPath, const std::string& content,
                           const std::string& passwort, const std::string& label);
// Removes the job leases from an SQLite copy of the database: they belong to
// processes of the installation copied (this run among them), and in a
// restored database nobody would hold them, only block runs until they ran
// out. Throws kh::Error.
void leasesAusKopieEntfernen(const std::string& kopie);
// Creates the backup folder with its parents (mode 0750). Throws kh::Error
// "Backup-Verzeichnis konnte nicht angelegt werden: …".
void backupOrdnerAnlegen(const std::string& dir);
// Rethrows e, with the hint about the temporary directory when the disk was
// full.
[[noreturn]] void platzHinweisWerfen(std::exception_ptr e);

}  // namespace kh::backup

#pragma once
// The file path of every backup: a private work folder in the temporary
// directory, a unique time-stamped name, the split into parts of at most
// 1 GiB, and a move that also works across drives.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kh::backup {

inline constexpr int64_t kTeilGroesse = 1073741824;
// The part size in use; tests lower it to split small files.
int64_t TeilGroesse();
void SetzeTeilGroesseFuerTests(int64_t groesse);

// Removes forgotten work folders, then makes a new one (mode 0700).
// Throws kh::Error.
std::string Arbeitsordner();
// Removes work folders older than 24 hours; failures are ignored.
void alteArbeitsordnerEntfernen();
// Removes a work folder with its contents; failures are logged.
void ArbeitsordnerEntfernen(const std::string& ordner);

std::string teilName(const std::string& name, int nummer);
// The file written beside the parts of a split backup once its last part
// is stored ("<name>.manifest"): only with it is a split set known to be
// whole, so a run that dies between parts never leaves what looks like a
// backup.
std::string ManifestName(const std::string& name);
// Writes the manifest of the parts (file names and sizes, one a line) into
// the folder, through "<manifest>.teil", synced; returns its path. Throws.
std::string manifestSchreiben(const std::string& ordner, const std::string& name,
                              const std::vector<std::pair<std::string, int64_t>>& teile);
// The file names and sizes of the part files. Throws.
std::vector<std::pair<std::string, int64_t>> teilGroessen(const std::vector<std::string>& pfade);
std::vector<std::string> TeilNamen(const std::string& name, int64_t anzahl);
// The parts of the file (or the file alone when it stays whole); the whole
// file is removed after a split. Throws kh::Error, leaving no part behind.
std::vector<std::string> aufteilen(const std::string& pfad);
// Syncs the folder holding the file, so that a rename into it is on disk.
// Throws.
void ordnerSyncen(const std::string& datei);
// Rename, or copy through "<ziel>.teil" and remove the source; the file and
// its new folder are synced. Throws.
void dateiVerschieben(const std::string& quelle, const std::string& ziel);

// Whether the file is the backup name itself or one of its files (a part,
// its manifest, an unfinished ".teil" upload): a name is taken while any of
// them is there, so that a new backup never mixes with what an older one
// under that name left.
bool gehoertZuName(const std::string& datei, const std::string& name);

// Also true for a file of the same kind from that second or up to ten
// minutes later: the retention keeps the newest backups by the time in
// their names, so a new name must come after the names already there,
// including one an earlier run took a second ahead because its own second
// was taken.
bool nimmtNamenVorweg(const std::string& datei, const std::string& name);

using Belegt = std::function<bool(const std::string&)>;
// prefix + time stamp (now, then one second on while taken) + suffix; a name
// is handed out once per process.
std::string eindeutigerName(const std::string& prefix, const std::string& suffix, const Belegt& belegt);
// Taken when the folder holds the name, a file of it or a later one of its
// kind (nimmtNamenVorweg).
Belegt imOrdnerBelegt(const std::string& ordner);

// Moves the parts into the folder under their own names, followed by the
// manifest when there are several; on failure the parts already moved are
// removed again. Throws.
std::vector<std::string> teileVerschieben(const std::vector<std::string>& teile, const std::string& ordner);

// The time stamp of backup names, local time ("2026-03-01_020000").
std::string zeitstempel(int64_t unixSekunden);

}  // namespace kh::backup

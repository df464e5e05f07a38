/*
 * Tracks through file names alone whether a stored file is finished: content is written under the
 * stored path plus a suffix, and a rename to the plain path completes it. Creation runs through
 * frei and then the exclusive writers of uploadpath; the later calls find the file again by
 * deriving its name from the stored path. Single calls report failures as exceptions, while the
 * sweep catches and logs those of one file and goes on to the next.
 */
#include "uploadpath/unfertig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/log.h"
#include "common/uhr.h"
#include "uploadpath/uploadpath.h"

namespace kh::uploadpath {

namespace fs = std::filesystem;

namespace {

// Resolve answers dir itself for a path that cleans to nothing, such as "uploads/..", or leaves
// dir; without the check the suffix would name a file next to dir.
fs::path unfertig(const fs::path& dir, std::string_view stored) {
  const fs::path ziel = Resolve(dir, stored);
  if (ziel == Resolve(dir, "")) throw Error("ungültiger Ablagepfad");
  return ziel.string() + std::string(kUnfertig);
}

// Anlegen guards just the suffixed name, so the plain one has to be checked here. symlink_status
// does not follow links, so a dangling link counts as taken too.
void frei(const fs::path& dir, std::string_view stored) {
  const fs::path ziel = Resolve(dir, stored);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(ziel, ec)) ||
      fs::exists(fs::symlink_status(ziel.string() + std::string(kUnfertig), ec)))
    throw Vorhanden("Datei " + ziel.filename().string() + " gibt es schon");
}

// The folder of a rename reaches the disk with it.
void ordnerSichern(const fs::path& datei) {
  const int dfd = ::open(datei.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void UnfertigAnlegen(const fs::path& dir, std::string_view stored, std::string_view bytes, mode_t mode) {
  frei(dir, stored);
  Anlegen(dir, std::string(stored) + std::string(kUnfertig), bytes, mode);
}

int64_t UnfertigAnlegenAus(const fs::path& dir, std::string_view stored, std::istream& in, int64_t max, mode_t mode) {
  frei(dir, stored);
  return AnlegenAus(dir, std::string(stored) + std::string(kUnfertig), in, max, mode);
}

void UnfertigUmbenennen(const fs::path& dir, std::string_view von, std::string_view nach) {
  // Otherwise frei would find the file's own unfinished name and throw Vorhanden.
  if (von == nach) return;
  frei(dir, nach);
  // Nothing here creates the folder of nach; link fails when it is missing or on another file
  // system.
  const fs::path alt = unfertig(dir, von), neu = unfertig(dir, nach);
  // link refuses an existing target, rename would replace it
  if (::link(alt.c_str(), neu.c_str()) != 0)
    throw Error("Datei " + alt.filename().string() + " nicht umbenannt: " + std::strerror(errno));
  if (::unlink(alt.c_str()) != 0) {
    // The text is taken before the next unlink, which may change errno. Removing the new name
    // undoes the link, so the file keeps its old name.
    const std::string grund = std::strerror(errno);
    ::unlink(neu.c_str());
    throw Error("Datei " + alt.filename().string() + " nicht umbenannt: " + grund);
  }
  ordnerSichern(neu);
}

void Fertigstellen(const fs::path& dir, std::string_view stored) {
  const fs::path von = unfertig(dir, stored);
  const fs::path ziel = Resolve(dir, stored);
  std::error_code ec;
  fs::rename(von, ziel, ec);
  if (ec) throw Error("Datei " + ziel.filename().string() + " nicht fertiggestellt: " + ec.message());
  ordnerSichern(ziel);
}

void UnfertigEntfernen(const fs::path& dir, std::string_view stored) {
  const fs::path p = unfertig(dir, stored);
  std::error_code ec;
  if (!fs::remove(p, ec) && ec) throw Error("Datei " + p.filename().string() + " nicht entfernt: " + ec.message());
}

// Cuts "/x" off a dated path and reads year and month from its last seven characters:
// "uploads/tasks/2024/01" gives 2024 and 1, so the second folder is "uploads/tasks/2023/12".
std::vector<std::string> OrdnerJuengst(std::string_view kind) {
  std::string jetzt = Dated(kind, "x", uhr::jetzt());
  jetzt.resize(jetzt.size() - 2);
  const int jahr = std::stoi(jetzt.substr(jetzt.size() - 7, 4)), monat = std::stoi(jetzt.substr(jetzt.size() - 2));
  const std::chrono::year_month_day vormonat{std::chrono::year(monat == 1 ? jahr - 1 : jahr),
                                             std::chrono::month(monat == 1 ? 12 : monat - 1), std::chrono::day(1)};
  std::string vorher = Dated(kind, "x", vormonat);
  vorher.resize(vorher.size() - 2);
  return {jetzt, vorher};
}

void UnfertigeAufraeumen(const fs::path& dir, std::string_view kind, std::chrono::seconds mindestAlter,
                         const std::function<bool(const std::string& stored)>& hatZeile) {
  const auto grenze = fs::file_time_type::clock::now() - mindestAlter;
  for (const auto& ordner : OrdnerJuengst(kind)) {
    std::error_code ec;
    const fs::path pfad = Resolve(dir, ordner);
    if (!fs::is_directory(pfad, ec)) continue;
    for (const auto& e : fs::directory_iterator(pfad, ec)) {
      const std::string name = e.path().filename().string();
      // A write cut off inside UnfertigAnlegen leaves a name like ".a.txt.teil.Ab12Cd", which
      // counts as a leftover and is never looked up.
      const bool offen = name.ends_with(kUnfertig), schreibRest = name.starts_with(".");
      if (!offen && !schreibRest) continue;
      try {
        if (offen && !schreibRest) {
          const std::string stored = ordner + "/" + name.substr(0, name.size() - kUnfertig.size());
          // Asked before the age, so a committed file is finished however young it is. If hatZeile
          // throws, the catch skips the removal below: a failed look-up must not pass for a
          // missing row.
          if (hatZeile(stored)) {
            // committed, cut off before its rename
            Fertigstellen(dir, stored);
            continue;
          }
        }
        std::error_code zeitFehler;
        // On error last_write_time answers the earliest possible time, which would look old; the
        // second test keeps such a file.
        if (fs::last_write_time(e.path(), zeitFehler) > grenze || zeitFehler) continue;
        std::error_code weg;
        fs::remove(e.path(), weg);
        if (weg) log::line(log::kFehler, "Rest " + e.path().string() + " nicht entfernt: " + weg.message());
      } catch (const std::exception& x) {
        log::line(log::kFehler, "Reste in " + ordner + " aufräumen: " + std::string(x.what()));
      }
    }
    if (ec) log::line(log::kFehler, "Reste in " + ordner + ": " + ec.message());
  }
}

}  // namespace kh::uploadpath

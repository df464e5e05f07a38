#pragma once
// The storage of backup targets: upload a finished file, list the target
// folder, delete a file, close, describe. Every failure is a SpeicherFehler
// with one of seven kinds and its fixed German text.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::backup {

struct Profile;

struct Datei {
  std::string Name;
  int64_t Groesse = 0;
  std::chrono::system_clock::time_point Zeit{};
};

enum class FehlerArt : int {
  ArtAllgemein = 0,
  ArtVerbindung = 1,
  ArtZertifikat = 2,
  ArtAnmeldung = 3,
  ArtBerechtigung = 4,
  ArtFehlt = 5,
  ArtKeinPlatz = 6,
};

class SpeicherFehler : public Error {
 public:
  SpeicherFehler(std::string aktion, FehlerArt art, std::string text, std::exception_ptr ursache)
      : Error(std::move(text), std::move(ursache)), Aktion(std::move(aktion)), Art(art) {}
  std::string Aktion;
  FehlerArt Art;
};

// The failure with the base text of its kind, the detail in parentheses
// (for a certificate failure the detail alone).
SpeicherFehler fehler(const std::string& aktion, FehlerArt art, std::exception_ptr ursache, const std::string& detail);
// The kind of an operating-system failure (errno value and message).
FehlerArt osFehlerArt(int err, const std::string& meldung);

class Speicher {
 public:
  virtual ~Speicher() = default;
  virtual void Hochladen(const std::string& lokalerPfad, const std::string& name) = 0;
  virtual std::vector<Datei> Liste() = 0;
  virtual void Loeschen(const std::string& name) = 0;
  virtual void Schliessen() = 0;
  virtual std::string Ziel() const = 0;
};

// A profile folder below the local base ("lokal" profiles).
std::unique_ptr<Speicher> lokalOeffnen(const std::string& ordner, int64_t slot);
// The backup directory itself, for retention and deletion of local backups.
std::unique_ptr<Speicher> ordnerSpeicher(const std::string& ordner);

// Opens the profile's target with the passwords of its stored set (a JSON
// object text-keyed), without time limits. Throws SpeicherFehler.
std::unique_ptr<Speicher> speicherOeffnenRoh(const db::DB& db, const std::string& setJson, const Profile& p);
// The same under the time limits of zeitlimitSpeicher. Throws SpeicherFehler.
std::unique_ptr<Speicher> SpeicherOeffnen(const db::DB& db, const std::string& setJson, const Profile& p);

// Deletes the files and checks by a new listing that they are gone. Throws
// SpeicherFehler.
void entfernenUndPruefen(Speicher& s, const std::vector<std::string>& namen);

namespace intern {
// The remote kinds (FTP/FTPS, SFTP, SMB, WebDAV, Nextcloud).
std::unique_ptr<Speicher> entferntOeffnen(const db::DB& db, const std::string& setJson, const Profile& p);
}  // namespace intern

// The time limit of uploading a file of that many bytes.
std::chrono::seconds hochladenLimit(int64_t bytes);
// "10m0s", "12h0m0s".
std::string dauerText(std::chrono::seconds d);

}  // namespace kh::backup

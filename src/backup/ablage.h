#pragma once
// File-drop targets of the receipt transfer and of backups: a local folder,
// WebDAV, SMB, SFTP, FTP and FTPS. A target is opened from its description,
// takes any number of files under relative paths (sub-folders are made as
// needed), lists and deletes the files of its folder, and is closed. Every
// kind writes "<name>.teil" and renames it, so no half-written file ever
// carries the final name. Servers reached over
// TLS or SSH are pinned: the identity seen at the first connection is kept
// in the settings and must not change.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::backup {

struct AblageZiel {
  std::string Art;  // "folder", "webdav", "smb", "sftp", "ftp", "ftps"
  std::string Ordner;
  std::string URL;
  std::string Host;
  int64_t Port = 0;
  std::string Freigabe;
  std::string Domaene;
  std::string Benutzer;
  std::string Kennwort;
  bool TLSOhnePruefung = false;
  // Whether addresses of the own network may be reached (set from the
  // administrators' setting when the target is opened).
  bool InnenErlaubt = false;
};

// The folder below which "Ordner auf dem Server" targets must lie (setting
// "receipt_export_folder_root"; none set: no folder target is allowed).
inline constexpr const char* kOrdnerWurzelSchluessel = "receipt_export_folder_root";

// Whether the target may be used: a folder below the configured root, a
// server that is not (and does not resolve to) an address of the own
// network unless the administrators allow those. Throws AblageFehler with a
// short text of our own.
void ZielErlaubtPruefen(const db::DB& db, const AblageZiel& z);

// A failure of a storage target: what was being done ("Verbinden",
// "Zielordner", "Ablegen"), a kind and a German detail.
class AblageFehler : public Error {
 public:
  enum class Art { Allgemein, Verbindung, Anmeldung, Berechtigung, Fehlt, KeinPlatz, Zertifikat };
  AblageFehler(std::string aktion, Art art, std::string detail);
  std::string Aktion;
  Art Kind;
  std::string Detail;
};

// The bytes of one upload, handed to the target in pieces: from memory
// (referred to, not copied) or from a local file, so that a large archive
// never has to stand in memory.
class Inhalt {
 public:
  explicit Inhalt(const std::string& bytes);
  // Opens the file for reading. Throws AblageFehler.
  static Inhalt ausDatei(const std::string& pfad);
  Inhalt(Inhalt&& o) noexcept;
  Inhalt& operator=(Inhalt&&) = delete;
  Inhalt(const Inhalt&) = delete;
  ~Inhalt();

  uint64_t Groesse() const { return groesse_; }
  // Up to n bytes into buf; 0 at the end. Throws AblageFehler when the
  // file cannot be read.
  size_t Lesen(char* buf, size_t n);

 private:
  Inhalt() = default;
  const std::string* bytes_ = nullptr;
  std::FILE* datei_ = nullptr;
  std::string pfad_;
  uint64_t groesse_ = 0;
  uint64_t pos_ = 0;
};

// One file listed at a target, with its size and the time it was last
// written (the epoch where the server does not tell it).
struct AblageDatei {
  std::string Name;
  int64_t Groesse = 0;
  std::chrono::system_clock::time_point Zeit{};
};

class Ablage {
 public:
  virtual ~Ablage() = default;
  // The files directly in the target folder, without sub-folders; the
  // unfinished ".teil" uploads among them (what a dead run left is found so).
  // Throws AblageFehler ("Auflisten").
  virtual std::vector<AblageDatei> Liste();
  // Deletes one file of the target folder. Throws AblageFehler ("Löschen";
  // kind Fehlt where the server cannot tell a missing file from a refusal,
  // so callers check the deletion with a new listing).
  virtual void Loeschen(const std::string& name);
  // Stores the bytes under the relative path. Throws AblageFehler.
  void Ablegen(const std::string& name, const std::string& daten);
  // Stores the bytes of the local file `datei`, read in pieces while they
  // are sent. Throws AblageFehler.
  void DateiAblegen(const std::string& name, const std::string& datei);
  virtual void Schliessen() = 0;
  virtual std::string Ziel() const = 0;

 protected:
  virtual void ablegen(const std::string& name, Inhalt& inhalt) = 0;
};

// The host of a target as the clients take it: trimmed, an IPv6 address
// without the brackets it may be typed in ("[fd00::1]" gives "fd00::1").
std::string AblageHost(const std::string& host);
// Opens the target. Throws AblageFehler.
std::unique_ptr<Ablage> AblageOeffnen(const db::DB& db, const AblageZiel& z);
// Whether the WebDAV address of z (Art "webdav") answers a PROPFIND of
// depth 0 with 200 or 207 within 30 seconds, with the same checks of
// address and server identity as opening; any failure is a no.
bool webdavErreichbarMit(const db::DB& db, const AblageZiel& z);
// The segments of a relative path; throws kh::Error "ungültiger Zielpfad …".
std::vector<std::string> AblagePfadPruefen(const std::string& pfad);

// A server that shows another identity than the one remembered for it.
class ErrKennungGeaendert : public Error {
 public:
  ErrKennungGeaendert(std::string ziel, std::string gemerkt, std::string aktuell);
  std::string Ziel;     // scheme://host:port
  std::string Gemerkt;  // the remembered identity
  std::string Aktuell;  // the identity shown now
};

// Remembered server identities ("SHA256:" + base64 of the digest) per
// scheme, host and port, in the settings table.
struct Kennungen {
  db::DB DB;
  // Accepts and remembers on first use; throws ErrKennungGeaendert on a
  // change, kh::Error when the first identity cannot be stored.
  void Pruefen(const std::string& schema, const std::string& host, int64_t port, const std::string& kennung) const;
  std::string GemerkteKennung(const std::string& schema, const std::string& host, int64_t port) const;
  void Vergessen(const std::string& schema, const std::string& host, int64_t port) const;
};
std::string kennungSchluessel(const std::string& schema, const std::string& host, int64_t port);
// "SHA256:" + unpadded standard base64 of the SHA-256 of the bytes.
std::string fingerabdruck(const std::string& bytes);

namespace intern {
std::unique_ptr<Ablage> curlAblage(const db::DB& db, const AblageZiel& z);
bool curlErreichbar(const db::DB& db, const AblageZiel& z);
std::unique_ptr<Ablage> smbAblage(const AblageZiel& z);
}  // namespace intern

}  // namespace kh::backup

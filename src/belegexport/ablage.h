#pragma once
// File-drop targets of the receipt transfer: a local folder, WebDAV, SMB,
// SFTP, FTP and FTPS. A target is opened from its description, takes any
// number of files under relative paths (sub-folders are made as needed) and
// is closed. Folder, SMB and SFTP targets write "<name>.teil" and rename it,
// so no half-written file ever carries the final name. Servers reached over
// TLS or SSH are pinned: the identity seen at the first connection is kept
// in the settings and must not change.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::belegexport {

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
};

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

class Ablage {
 public:
  virtual ~Ablage() = default;
  // Stores the bytes under the relative path. Throws AblageFehler.
  virtual void Ablegen(const std::string& name, const std::string& daten) = 0;
  virtual void Schliessen() = 0;
  virtual std::string Ziel() const = 0;
};

// Opens the target. Throws AblageFehler.
std::unique_ptr<Ablage> AblageOeffnen(const db::DB& db, const AblageZiel& z);
// The segments of a relative path; throws kh::Error "ungültiger Zielpfad …".
std::vector<std::string> AblagePfadPruefen(const std::string& pfad);

// Remembered server identities ("SHA256:" + base64 of the digest) per
// scheme, host and port, in the settings table.
struct Kennungen {
  db::DB DB;
  // Accepts and remembers on first use; throws kh::Error on a change.
  void Pruefen(const std::string& schema, const std::string& host, int64_t port, const std::string& kennung) const;
  std::string GemerkteKennung(const std::string& schema, const std::string& host, int64_t port) const;
  void Vergessen(const std::string& schema, const std::string& host, int64_t port) const;
};
std::string kennungSchluessel(const std::string& schema, const std::string& host, int64_t port);
// "SHA256:" + unpadded standard base64 of the SHA-256 of the bytes.
std::string fingerabdruck(const std::string& bytes);

namespace intern {
std::unique_ptr<Ablage> curlAblage(const db::DB& db, const AblageZiel& z);
std::unique_ptr<Ablage> smbAblage(const AblageZiel& z);
}  // namespace intern

}  // namespace kh::belegexport

#pragma once
// The credential store: named sets of access data (passwords, tokens, key
// material of outside services) kept encrypted in `encrypted_credentials`.
//
// Current format "v2": AES-256-GCM under a key derived with HKDF-SHA256 from
// the application key (app.encryption_key) and, when configured, an
// additional key kept apart from database and backups; the service name is
// authenticated data, so a value only opens under its own name. The older
// CBC format without version tag is only read and re-written as v2.
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::geheim {

// A set: text keys to JSON values.
using Set = boost::json::object;

struct SchluesselStatus {
  bool Aktiv = false;
  std::string Quelle;
  std::string ID;
  std::string Fehler;
  // The key file that should hold the key and is missing, when it was not
  // to be made (see SchluesselEinrichten).
  std::string Fehlt;
  // The key file made by this set-up (empty when it was there or none was
  // made), so that a start that must not go on with it can take it back.
  std::string Angelegt;
  // A key file that is there but cannot be read (another user's file): no
  // key is loaded, and secrets must not be sealed without it.
  std::string Unlesbar;
};

// Looks for the additional key in its five places (KH_BACKUP_KEY,
// KH_BACKUP_KEY_FILE, $CREDENTIALS_DIRECTORY/kh-backup-key, backup.key_file,
// backup-zugang.key beside the configuration file) and loads it; creates a
// key file for the last two when missing, unless `neuAnlegen` is false (the
// stored access data were sealed with a key: a new one would open none of
// them, so the missing file is named in Fehlt instead). Never throws.
SchluesselStatus SchluesselEinrichten(const std::string& keyFileSetting, const std::string& configPath,
                                      bool neuAnlegen = true);
// The additional keys (by id) with which stored secrets were sealed, and
// where they lie: the credential store, the cron token, the users' second
// factors, the shop connections and the carriers. Secrets sealed without an
// additional key ("-") do not count. Every server of one database must load
// a key of these to open them. Throws the database's errors.
struct Versiegelung {
  std::string Kennung;
  std::string Ort;  // "Zugangsdaten", "Cron-Token", …
};
std::vector<Versiegelung> Versiegelungen(const db::DB& db);
// The id of the additional key of the installation, recorded in the
// database by the first server (or command) that loaded one: every other
// server of the database must load the same key before anything is sealed,
// since one that made a key of its own would seal secrets the others cannot
// open. Empty when none is recorded. Throws the database's errors.
std::string VermerkteKennung(const db::DB& db);
// Records the id unless one is recorded; answers the id that stands (the
// one a server recorded first when two start at once). Throws the
// database's errors.
std::string KennungVermerken(const db::DB& db, const std::string& kennung);
// Whether the stored secrets were sealed with this application key
// (app.encryption_key): a few sealed values of the credential store and the
// cron token that the loaded additional key opens are opened. A key that
// opens none of them is another installation's (a restore that kept the
// new machine's configuration, a second server given its own key): it would
// read none of them and seal new ones the others cannot open. Throws the
// database's errors.
struct AppSchluesselBefund {
  int Geprueft = 0, Geoeffnet = 0;
  // what did not open: "Zugangsdaten „backup_profile_1“", "Cron-Token"
  std::vector<std::string> Nicht;
};
AppSchluesselBefund AppSchluesselPruefen(const db::DB& db, const std::string& appKey);
SchluesselStatus SchluesselStatusAbfragen();
// Loads a key (an empty key clears the state).
void SetzeZusatzschluessel(std::string_view key, const std::string& quelle);
// Bytes and id of the loaded key, or empty and "-".
std::pair<std::string, std::string> AktuellerZusatz();
// The loaded key as a key file holds it (64 hex digits for 32 bytes, else
// the text it was read from, and a line feed), which loads the same key
// again wherever it is put; empty when none is loaded.
std::string ZusatzschluesselAlsDatei();
// The name of the key file beside the configuration.
inline constexpr const char* kSchluesseldateiName = "backup-zugang.key";
// Id of a key: 16 lower-case hex digits.
std::string Kennung(std::string_view key);

// Throws kh::Error (also the database's errors).
void Schreiben(const db::DB& db, const std::string& appKey, const std::string& service, const Set& set);
// The same inside the caller's transaction.
void Schreiben(db::Tx& tx, const std::string& appKey, const std::string& service, const Set& set);
// Never throws: the set (empty when unreadable) and a German warning.
std::pair<Set, std::string> Lesen(const db::DB& db, const std::string& appKey, const std::string& service);
// Opens a stored v2 value with the given additional key. Throws kh::Error.
Set Entschluesseln(const std::string& appKey, const std::string& service, const std::string& stored,
                   std::string_view zusatz);
void Loeschen(const db::DB& db, const std::string& service);
bool Vorhanden(const db::DB& db, const std::string& service);
// The text under the key; empty when absent or not a text.
std::string Text(const Set& set, const std::string& key);

// --- sealing single values ------------------------------------------------
// The v2 format for one secret value outside `encrypted_credentials` (the
// TOTP secret of a user): "v2:" key id ":" base64(nonce | ciphertext | tag),
// sealed with the loaded additional key under the given name.

std::string Versiegeln(const std::string& appKey, const std::string& name, std::string_view plaintext);
struct Geoeffnet {
  std::string Klartext;
  // The value was sealed without the additional key that is loaded now and
  // should be sealed again.
  bool NeuVersiegeln = false;
};
// Throws kh::Error: "unbekanntes Format", a wrong key or changed data, or a
// value sealed with another additional key than the loaded one.
Geoeffnet Oeffnen(const std::string& appKey, const std::string& name, const std::string& stored);

// --- access data of connections (carriers, shops) -------------------------
// Refuses a missing key ("kein Verschlüsselungsschlüssel konfiguriert
// (app.encryption_key)") and one that is not 64 hex digits ("app.encryption_key
// muss ein 64-stelliger Hex-String sein"). Throws kh::Invalid.
void SchluesselVerlangen(const std::string& appKey);
// The older stored form of connection access data: AES-256-CBC under the raw
// 32 bytes of the hex key, PKCS#7 fill, ciphertext and vector in Base64.
// Nothing when the key, the vector, the data or the fill do not fit. Read
// only to be sealed again as v2.
std::optional<std::string> AltOeffnen(const std::string& appKey, const std::string& encB64, const std::string& ivB64);

// Internals with fixed test vectors.
// HKDF-SHA256 (RFC 5869).
std::string hkdfSHA256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length);
// The v2 key of the application key (hex text) and the additional key.
std::string ableiten(const std::string& appKey, std::string_view zusatz);
// Key text rule: 64 hex digits give 32 bytes, else at least 32 characters as
// they are. Throws kh::Error "zu kurz (mindestens 32 Zeichen oder 64 Hexzeichen)".
std::string schluesselAusText(std::string_view text);

}  // namespace kh::geheim

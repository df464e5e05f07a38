#pragma once
// The passkeys of the users: the table `webauthn_credentials`, the WebAuthn
// user built from a signed-in user, and the helpers that name new passkeys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "webauthnx/webauthn.h"

namespace kh::webauthnx {

// One row of `webauthn_credentials`.
struct Credential {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string CredentialID;  // base64url without padding
  Bytes PublicKey;           // COSE key bytes
  int32_t Alg = -7;
  uint32_t SignCount = 0;
  std::optional<std::string> AAGUID;
  std::optional<std::string> Transports;
  std::optional<std::string> DeviceName;
  std::optional<std::string> UserAgent;
  std::string CreatedAt;
  std::optional<std::string> LastUsedAt;
};

class Repository {
 public:
  explicit Repository(db::DB db) : DB(std::move(db)) {}
  db::DB DB;

  // Newest first. Throws "Passkeys konnten nicht geladen werden: ...".
  std::vector<Credential> ListByUser(int64_t userID) const;
  // Throws db::NoRows when there is no such passkey.
  Credential GetByCredentialID(const std::string& credentialID) const;
  // Empty texts are stored as NULL. Throws "Passkey konnte nicht gespeichert werden: ...".
  int64_t Create(int64_t userID, const std::string& credentialID, const Bytes& publicKey, int32_t alg,
                 uint32_t signCount, const std::string& aaguid, const std::string& transports,
                 const std::string& deviceName, const std::string& userAgent) const;
  void UpdateSignCount(int64_t id, uint32_t signCount) const;
  // Both change only a row of the given user.
  void Delete(int64_t id, int64_t userID) const;
  void Rename(int64_t id, int64_t userID, const std::string& deviceName) const;
};

// The user handle: SHA-256 over a fixed label and the decimal user id.
Bytes userHandle(int64_t userID);

// The WebAuthn user of a signed-in user with the stored passkeys.
struct userAdapter {
  int64_t UserID = 0;
  std::string Username;
  std::string DisplayName;
  std::vector<Credential> Stored;

  Bytes WebAuthnID() const { return userHandle(UserID); }
  const std::string& WebAuthnName() const { return Username; }
  const std::string& WebAuthnDisplayName() const { return DisplayName; }
  std::vector<LibCredential> WebAuthnCredentials() const;
  // All of it in the form the ceremonies take.
  WebAuthnUser toUser() const;
};
userAdapter NewUserAdapter(int64_t userID, std::string username, std::string displayName,
                           std::vector<Credential> credentials);

// Label of a known authenticator model (AAGUID as 32 hex digits, any case);
// empty when unknown.
std::string AAGUIDLabel(std::string_view aaguidHex);
// A name for a new passkey from its AAGUID and the browser's User-Agent.
std::string GuessDeviceName(std::string_view aaguidHex, std::string_view userAgent);
// The known transport names among the given ones, in their order.
std::vector<std::string> FilterTransports(const std::vector<std::string>& names);

std::string EncodeB64URL(std::string_view bytes);
// base64url or standard base64, padded or not; empty on failure.
Bytes decodeB64URL(std::string_view text);
// Stored public key text to bytes: standard base64, else the text's own bytes.
Bytes decodePublicKey(std::string_view text);

}  // namespace kh::webauthnx

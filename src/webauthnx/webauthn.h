#pragma once
// The WebAuthn relying party of this installation: creation and assertion
// options, verification of the browser's answers ("none" and "packed"
// attestation, assertion signatures, counters and flags), and the in-memory
// store that keeps a ceremony's state between the options request and the
// verify request.
//
// The relying-party id and the origin come from the configured base URL
// (app.base_url), never from request headers, so that a forged Host or
// X-Forwarded-Proto cannot redirect a ceremony to another origin.
//
// Binary values are std::string bytes. Every refusal throws WebAuthnError
// with a German message.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webauthnx/errors.h"

namespace kh::webauthnx {

using Bytes = std::string;

struct RelyingParty {
  std::string ID;           // host of app.base_url ("localhost" when empty)
  std::string Origin;       // scheme://host[:port] of app.base_url
  std::string DisplayName;  // "KontorBuchhaus"
};

// The relying party for the configured base URL ("https://kontor.example:8443/x"
// gives id "kontor.example" and origin "https://kontor.example:8443"). Throws
// WebAuthnError when the URL has no http or https scheme.
RelyingParty New(const std::string& baseURL);

// A stored passkey as the ceremonies need it.
struct LibCredential {
  Bytes ID;         // credential id bytes
  Bytes PublicKey;  // COSE key bytes
  uint32_t SignCount = 0;
};

// The user the ceremonies work for (see passkeys.h for building it from a
// signed-in user and the stored rows).
struct WebAuthnUser {
  Bytes ID;  // user handle, 32 bytes
  std::string Name;
  std::string DisplayName;
  std::vector<LibCredential> Credentials;
};

// State of one ceremony between options and verification.
struct SessionData {
  std::string Challenge;  // base64url, no padding
  Bytes UserID;           // user handle; empty for a discoverable sign-in
  std::vector<Bytes> AllowedCredentialIDs;
  std::string UserVerification = "preferred";  // "required" demands the UV flag
  std::string Ceremony;   // "webauthn.create" or "webauthn.get"
};

// Options for navigator.credentials.create: JSON text {"publicKey":{...}}.
struct Begun {
  std::string OptionsJSON;
  SessionData Session;
};

Begun BeginRegistration(const RelyingParty& rp, const WebAuthnUser& user);

// The verified new credential.
struct NewCredential {
  Bytes ID;
  Bytes PublicKey;  // COSE key as sent by the authenticator
  int32_t Alg = 0;  // COSE algorithm number
  uint32_t SignCount = 0;
  Bytes AAGUID;     // 16 bytes (all zero when the authenticator sends none)
  std::string AttestationFormat;  // "none" or "packed"
  bool UserVerified = false;
  bool BackupEligible = false;
  bool BackedUp = false;
};

// Checks the answer of navigator.credentials.create (JSON with id, rawId,
// type, response.clientDataJSON, response.attestationObject) against the
// state: ceremony type, challenge, origin, relying-party id hash, flags,
// the state's user, the credential key and the attestation statement.
NewCredential FinishRegistration(const RelyingParty& rp, const WebAuthnUser& user, const SessionData& session,
                                 std::string_view responseJSON);

// Sign-in options for a known user: allowCredentials = the user's passkeys
// in the given order. Throws WebAuthnError when the user has none.
Begun BeginLogin(const RelyingParty& rp, const WebAuthnUser& user);
// Sign-in options without a user (discoverable credentials).
Begun BeginDiscoverableLogin(const RelyingParty& rp);

// Credential id and user handle of an assertion, read before verifying it,
// so that a discoverable sign-in can find the owner.
struct AssertionIdentity {
  Bytes CredentialID;
  Bytes UserHandle;  // empty when the authenticator sent none
};
AssertionIdentity ParseAssertionIdentity(std::string_view responseJSON);

struct LoginResult {
  Bytes CredentialID;
  uint32_t SignCount = 0;     // counter reported by the authenticator
  bool CloneWarning = false;  // reported counter not above the stored one (0 and 0 is fine)
  bool UserVerified = false;
};

// Verifies an assertion (JSON with id, rawId, type, response.clientDataJSON,
// response.authenticatorData, response.signature, response.userHandle) for the
// user: allowed credentials of the state, the user handle, ceremony type,
// challenge, origin, relying-party id hash, flags and the signature with the
// stored public key.
LoginResult FinishLogin(const RelyingParty& rp, const WebAuthnUser& user, const SessionData& session,
                        std::string_view responseJSON);

// Discoverable sign-in: lookup turns the assertion's credential id and user
// handle into the owning user (throwing when there is none); the assertion's
// user handle must then be that user's handle.
LoginResult FinishDiscoverableLogin(
    const RelyingParty& rp, const SessionData& session, std::string_view responseJSON,
    const std::function<WebAuthnUser(const Bytes& credentialID, const Bytes& userHandle)>& lookup);

// --- ceremony store ----------------------------------------------------------

// Ceremony states by token: at most maxEntries entries, each living 5 minutes
// and taken at most once.
class CeremonyStore {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  explicit CeremonyStore(size_t maxEntries = 10000, std::chrono::seconds lifetime = std::chrono::minutes(5),
                         Clock now = nullptr);
  ~CeremonyStore();
  CeremonyStore(const CeremonyStore&) = delete;
  CeremonyStore& operator=(const CeremonyStore&) = delete;

  // Stores the state and returns its token (24 random bytes, base64url).
  std::string StoreSessionForUser(SessionData state, int64_t userID);
  std::string StoreSession(SessionData state) { return StoreSessionForUser(std::move(state), 0); }

  struct Taken {
    SessionData State;
    int64_t UserID = 0;
  };
  // The state once; nullopt for an unknown, expired or already taken token.
  std::optional<Taken> TakeSession(const std::string& token);
  size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide store.
CeremonyStore& Ceremonies();
std::string StoreSessionForUser(SessionData state, int64_t userID);
std::string StoreSession(SessionData state);
std::optional<CeremonyStore::Taken> TakeSession(const std::string& token);

}  // namespace kh::webauthnx

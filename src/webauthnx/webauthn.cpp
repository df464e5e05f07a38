/*
 * Issues the options for creating or using a passkey and later verifies the browser's answer
 * against the saved session. A Begin function draws a random challenge and returns it both inside
 * the options JSON and in SessionData, which the caller must keep and pass to the matching Finish
 * function. Registration and login share the checks of the JSON envelope, client data and
 * authenticator data, then part for attestation or signature. Results are filled in only after
 * every check has passed. The Finish functions do not mark a session as used; one-time use comes
 * from CeremonyStore, which removes an entry when it is taken.
 */
#include "webauthnx/webauthn.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <boost/json.hpp>
#include <mutex>
#include <unordered_map>

#include "common/base64.h"
#include "common/strings.h"
#include "webauthnx/cbor.h"
#include "webauthnx/cose.h"

namespace kh::webauthnx {
namespace {

namespace json = boost::json;

// Checked before any JSON parsing, so an oversized body costs no parsing work.
constexpr size_t kMaxResponse = 256 * 1024;
// Five minutes in milliseconds, equal to the default lifetime in CeremonyStore. If the store's
// lifetime were shorter, the browser could still answer after the state is gone.
constexpr int kTimeoutMs = 300000;

// Authenticator data flags.
constexpr uint8_t kUP = 0x01, kUV = 0x04, kBE = 0x08, kBS = 0x10, kAT = 0x40, kED = 0x80;

std::string sha256(std::string_view s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// The size test keeps CRYPTO_memcmp within both buffers; the comparison time then does not depend
// on where the contents differ. Two empty strings count as equal, so callers must rule out empty
// values themselves.
bool equalConst(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// n counts bytes before encoding: 32 bytes give 43 characters and 24 bytes give 32. A failing
// random source throws, so the zero-filled buffer can never become a challenge or token.
std::string randomToken(size_t n) {
  std::string b(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), int(n)) != 1)
    throw WebAuthnError("Zufallsquelle nicht verfügbar");
  return base64URLEncode(b);
}

// Binary members of the browser's JSON: base64url, padded or not.
Bytes b64Member(const json::object& o, const char* name, bool required) {
  // A missing member and an explicit null are treated alike. For an optional member both give
  // empty bytes, so the caller cannot tell "absent" from "empty". A value of the wrong type or
  // encoding throws even when the member is optional.
  auto it = o.find(name);
  if (it == o.end() || it->value().is_null()) {
    if (required) throw WebAuthnError(std::string("Antwort unvollständig: ") + name + " fehlt");
    return {};
  }
  if (!it->value().is_string()) throw WebAuthnError(std::string("Antwort ungültig: ") + name + " ist kein Text");
  auto d = base64URLDecode(std::string_view(it->value().as_string()));
  if (!d) throw WebAuthnError(std::string("Antwort ungültig: ") + name + " ist kein base64url");
  return *d;
}

// The response is held as its own copy, because the parsed document is local to parseAnswer.
struct Answer {
  Bytes rawID;
  json::object response;
};

// Checks the envelope common to both kinds of answer and leaves the members of "response" to the
// caller. Nothing here is authenticated yet.
Answer parseAnswer(std::string_view body) {
  if (body.size() > kMaxResponse) throw WebAuthnError("Antwort zu groß");
  json::error_code ec;
  json::parse_options opt;
  opt.max_depth = 16;
  json::value v = json::parse(body, ec, {}, opt);
  if (ec || !v.is_object()) throw WebAuthnError("Antwort ist kein gültiges JSON-Objekt");
  const json::object& o = v.as_object();
  auto type = o.find("type");
  if (type == o.end() || !type->value().is_string() || type->value().as_string() != "public-key")
    throw WebAuthnError("Antwort ungültig: type ist nicht \"public-key\"");
  // The two ids are compared after decoding, so a difference in base64 padding alone does not
  // matter.
  Bytes id = b64Member(o, "id", true);
  Bytes raw = b64Member(o, "rawId", true);
  if (id != raw) throw WebAuthnError("Antwort ungültig: id und rawId stimmen nicht überein");
  if (raw.empty()) throw WebAuthnError("Antwort ungültig: leere Credential-ID");
  auto resp = o.find("response");
  if (resp == o.end() || !resp->value().is_object()) throw WebAuthnError("Antwort unvollständig: response fehlt");
  return {raw, resp->value().as_object()};
}

// The client data: ceremony type, challenge and origin must match.
void checkClientData(std::string_view clientDataJSON, const char* ceremony, const SessionData& s,
                     const RelyingParty& rp) {
  json::error_code ec;
  json::parse_options opt;
  opt.max_depth = 8;
  json::value v = json::parse(clientDataJSON, ec, {}, opt);
  if (ec || !v.is_object()) throw WebAuthnError("clientDataJSON ist kein gültiges JSON-Objekt");
  const json::object& o = v.as_object();
  // Reads a mandatory text member; a missing member and one of another type give the same error.
  auto str = [&](const char* name) -> std::string {
    auto it = o.find(name);
    if (it == o.end() || !it->value().is_string())
      throw WebAuthnError(std::string("clientDataJSON unvollständig: ") + name + " fehlt");
    return std::string(it->value().as_string());
  };
  // The ceremony must match on both sides, in what the browser signed and in the stored state.
  // Otherwise a state made for login could be used to finish a registration, or the reverse.
  if (str("type") != ceremony) throw WebAuthnError("falscher Zeremonietyp in clientDataJSON");
  if (s.Ceremony != ceremony) throw WebAuthnError("Zeremoniezustand passt nicht zu dieser Antwort");
  // The challenges are compared as decoded bytes. An empty stored challenge is refused explicitly,
  // since equalConst would accept it against an empty answer.
  auto got = base64URLDecode(str("challenge"));
  auto want = base64URLDecode(s.Challenge);
  if (!got || !want || want->empty() || !equalConst(*got, *want))
    throw WebAuthnError("Die Challenge stimmt nicht überein");
  // An exact text comparison, which works because New builds the origin as browsers do: lower
  // case, no path and no default port.
  if (str("origin") != rp.Origin) throw WebAuthnError("Der Ursprung (Origin) stimmt nicht überein");
}

// The last three fields stay empty unless the AT flag announces credential data, as is usual for a
// login.
struct AuthData {
  std::string rpIDHash;
  uint8_t flags = 0;
  uint32_t signCount = 0;
  Bytes aaguid;
  Bytes credentialID;
  Bytes publicKey;  // COSE bytes
};

// Walks through the authenticator data with pos as the read position. pos never passes d.size(),
// so the subtractions d.size() - pos cannot wrap around.
AuthData parseAuthData(std::string_view d) {
  // The fixed part is 32 bytes of hash, 1 byte of flags and 4 bytes of counter.
  if (d.size() < 37) throw WebAuthnError("Authenticator-Daten zu kurz");
  AuthData a;
  a.rpIDHash = std::string(d.substr(0, 32));
  a.flags = uint8_t(d[32]);
  // Each char goes through uint8_t first: where char is signed, a byte such as 0xFF would
  // otherwise extend to 0xFFFFFFFF and overwrite the higher bytes.
  a.signCount = (uint32_t(uint8_t(d[33])) << 24) | (uint32_t(uint8_t(d[34])) << 16) |
                (uint32_t(uint8_t(d[35])) << 8) | uint32_t(uint8_t(d[36]));
  size_t pos = 37;
  cbor::Limits lim;
  lim.maxDepth = 8;
  lim.maxItems = 512;
  if (a.flags & kAT) {
    // 18 bytes are the AAGUID (16) plus the big-endian id length (2).
    if (d.size() - pos < 18) throw WebAuthnError("Authenticator-Daten: Credential-Daten zu kurz");
    a.aaguid = std::string(d.substr(pos, 16));
    pos += 16;
    // The bytes 01 02 mean 1 * 256 + 2 = 258.
    size_t len = (size_t(uint8_t(d[pos])) << 8) | uint8_t(d[pos + 1]);
    pos += 2;
    // WebAuthn limits credential ids to 1023 bytes.
    if (len == 0 || len > 1023) throw WebAuthnError("Authenticator-Daten: ungültige Länge der Credential-ID");
    if (d.size() - pos < len) throw WebAuthnError("Authenticator-Daten: Credential-ID abgeschnitten");
    a.credentialID = std::string(d.substr(pos, len));
    pos += len;
    size_t used = 0;
    try {
      // The key carries no length, so it is decoded to learn where it ends; used receives the
      // number of bytes consumed.
      cbor::Item key = cbor::DecodePrefix(d.substr(pos), used, lim);
      if (key.type != cbor::Type::Map) throw WebAuthnError("ungültiger COSE-Schlüssel: keine Map");
    } catch (const CBORError& e) {
      throw WebAuthnError(std::string("ungültiger COSE-Schlüssel: ") + e.what());
    }
    // The original bytes are kept instead of a re-encoding, so the stored key is exactly what the
    // authenticator sent.
    a.publicKey = std::string(d.substr(pos, used));
    pos += used;
  }
  if (a.flags & kED) {
    size_t used = 0;
    // Extensions are decoded only to check their type and find their end; their contents are
    // dropped.
    cbor::Item ext = cbor::DecodePrefix(d.substr(pos), used, lim);
    if (ext.type != cbor::Type::Map) throw WebAuthnError("Authenticator-Daten: Erweiterungen sind keine Map");
    pos += used;
  }
  // Everything must be accounted for by the flags: data behind the fixed part without AT or ED is
  // refused as well.
  if (pos != d.size()) throw WebAuthnError("Authenticator-Daten: überzählige Bytes");
  return a;
}

// Shared by registration and login. The AT flag is not examined here, because only registration
// demands it.
void checkAuthData(const AuthData& a, const RelyingParty& rp, const SessionData& s) {
  if (!equalConst(a.rpIDHash, sha256(rp.ID))) throw WebAuthnError("Die Relying-Party-ID stimmt nicht überein");
  if (!(a.flags & kUP)) throw WebAuthnError("Der Benutzer war nicht anwesend (UP-Flag fehlt)");
  // With any setting other than "required", a missing UV flag passes and is merely reported
  // through UserVerified.
  if (s.UserVerification == "required" && !(a.flags & kUV))
    throw WebAuthnError("Der Benutzer wurde nicht verifiziert (UV-Flag fehlt)");
  // A credential cannot be backed up without being eligible for backup: flags 0x11 (BS and UP)
  // fail, while 0x19 (with BE added) passes.
  if ((a.flags & kBS) && !(a.flags & kBE)) throw WebAuthnError("Authenticator-Daten: ungültige Backup-Flags");
}

json::array credentialParams() {
  json::array a;
  // The order of kAlgorithms matters, as browsers take this list as most preferred first.
  for (int64_t alg : cose::kAlgorithms) a.push_back(json::object{{"type", "public-key"}, {"alg", alg}});
  return a;
}

// Returns normally when the statement holds and throws otherwise. authData must be the bytes as
// received and a their parsed form, since the signature covers the former while key and AAGUID
// come from the latter.
void attestation(const std::string& fmt, const cbor::Item& stmt, std::string_view authData,
                 const std::string& clientDataHash, const AuthData& a, int64_t credAlg) {
  if (stmt.type != cbor::Type::Map) throw WebAuthnError("Attestierung: attStmt ist keine Map");
  if (fmt == "none") {
    if (!stmt.map.empty()) throw WebAuthnError("Attestierung \"none\" mit Inhalt");
    return;
  }
  if (fmt == "packed") {
    const cbor::Item* alg = stmt.get("alg");
    const cbor::Item* sig = stmt.get("sig");
    if (!alg || !alg->asInt()) throw WebAuthnError("Attestierung \"packed\": alg fehlt");
    if (!sig || sig->type != cbor::Type::Bytes) throw WebAuthnError("Attestierung \"packed\": sig fehlt");
    // The signature covers the authenticator data followed directly by the hash of the client
    // data, in this order.
    std::string signedData = std::string(authData) + clientDataHash;
    const cbor::Item* x5c = stmt.get("x5c");
    if (!x5c) {
      // Self attestation: signed with the new credential's own key.
      if (*alg->asInt() != credAlg) throw WebAuthnError("Attestierung \"packed\": alg passt nicht zum Schlüssel");
      // The key being registered verifies its own signature, which shows that the authenticator
      // holds the private half.
      cose::Verify(a.publicKey, signedData, sig->str, credAlg);
      return;
    }
    if (x5c->type != cbor::Type::Array || x5c->array.empty())
      throw WebAuthnError("Attestierung \"packed\": x5c ist leer");
    for (const auto& c : x5c->array)
      if (c.type != cbor::Type::Bytes) throw WebAuthnError("Attestierung \"packed\": x5c enthält kein Zertifikat");
    // Here alg describes the certificate's key and may differ from credAlg, so it needs its own
    // check.
    if (!cose::Supported(*alg->asInt())) throw WebAuthnError("Attestierung \"packed\": Algorithmus nicht unterstützt");
    // Only the first certificate is examined and used for the signature; further entries are just
    // checked to be byte strings. The AAGUID is passed along for comparison with the certificate.
    cose::CheckPackedCertificate(x5c->array[0].str, a.aaguid);
    cose::VerifyWithCertificate(x5c->array[0].str, signedData, sig->str, *alg->asInt());
    return;
  }
  throw WebAuthnError("Attestierungsformat " + quote(fmt) + " wird nicht unterstützt");
}

}  // namespace

RelyingParty New(const std::string& baseURL) {
  std::string u = trim(baseURL);
  size_t sep = u.find("://");
  if (sep == std::string::npos) throw WebAuthnError("app.base_url ist keine gültige Adresse: " + quote(u));
  std::string scheme = toLower(u.substr(0, sep));
  if (scheme != "http" && scheme != "https")
    throw WebAuthnError("app.base_url muss mit http:// oder https:// beginnen");
  std::string host = u.substr(sep + 3);
  // Cutting off path, query and fragment comes before the '@' test, so an '@' in the path is no
  // reason for refusal.
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) throw WebAuthnError("app.base_url darf keine Anmeldedaten enthalten");
  host = toLower(host);
  std::string hostPart = host;
  std::string port;
  size_t colon = host.rfind(':');
  // The last colon starts a port only if no ']' follows it: "[::1]:8080" is split into "[::1]" and
  // "8080", while "[::1]" stays whole.
  if (colon != std::string::npos && host.substr(colon + 1).find(']') == std::string::npos) {
    hostPart = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  // Browsers leave the default port out of the origin.
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  RelyingParty rp;
  rp.ID = hostPart.empty() ? "localhost" : hostPart;
  rp.Origin = scheme + "://" + hostPart + (port.empty() ? "" : ":" + port);
  rp.DisplayName = "KontorBuchhaus";
  return rp;
}

Begun BeginRegistration(const RelyingParty& rp, const WebAuthnUser& user) {
  // FinishRegistration refuses a session without a user, so such a ceremony is stopped before it
  // starts.
  if (user.ID.empty()) throw WebAuthnError("Benutzerkennung fehlt");
  Begun b;
  b.Session.Challenge = randomToken(32);
  b.Session.UserID = user.ID;
  // This text must equal the one FinishRegistration passes to checkClientData and the type the
  // browser writes into the client data.
  b.Session.Ceremony = "webauthn.create";
  json::object pk{
      {"rp", json::object{{"name", rp.DisplayName}, {"id", rp.ID}}},
      {"user", json::object{{"name", user.Name}, {"displayName", user.DisplayName}, {"id", base64URLEncode(user.ID)}}},
      {"challenge", b.Session.Challenge},
      {"pubKeyCredParams", credentialParams()},
      {"timeout", kTimeoutMs},
  };
  b.OptionsJSON = json::serialize(json::object{{"publicKey", std::move(pk)}});
  return b;
}

// Verifies first and copies into NewCredential last. user.Credentials is not consulted, so
// detecting an id that is already registered is up to the caller.
NewCredential FinishRegistration(const RelyingParty& rp, const WebAuthnUser& user, const SessionData& session,
                                 std::string_view responseJSON) {
  Answer ans = parseAnswer(responseJSON);
  // The empty test is needed because a discoverable login session has no user and would equal an
  // empty user id.
  if (session.UserID.empty() || !equalConst(session.UserID, user.ID))
    throw WebAuthnError("Die Registrierung gehört zu einem anderen Benutzer");
  Bytes clientData = b64Member(ans.response, "clientDataJSON", true);
  Bytes attObj = b64Member(ans.response, "attestationObject", true);
  checkClientData(clientData, "webauthn.create", session, rp);

  // These limits bound nesting, item count and input size while decoding data that has not been
  // verified yet.
  cbor::Limits lim;
  lim.maxDepth = 8;
  lim.maxItems = 1024;
  lim.maxInput = 128 * 1024;
  cbor::Item att = cbor::Decode(attObj, lim);
  if (att.type != cbor::Type::Map) throw WebAuthnError("Attestierungsobjekt ist keine Map");
  const cbor::Item* fmt = att.get("fmt");
  const cbor::Item* stmt = att.get("attStmt");
  const cbor::Item* ad = att.get("authData");
  if (!fmt || fmt->type != cbor::Type::Text || !stmt || !ad || ad->type != cbor::Type::Bytes)
    throw WebAuthnError("Attestierungsobjekt unvollständig");

  AuthData a = parseAuthData(ad->str);
  checkAuthData(a, rp, session);
  if (!(a.flags & kAT)) throw WebAuthnError("Authenticator-Daten ohne neuen Schlüssel (AT-Flag fehlt)");
  // rawId sits outside the signed data, so it must agree with the id inside the authenticator
  // data, which is the one that gets stored.
  if (a.credentialID != ans.rawID) throw WebAuthnError("Credential-ID der Antwort passt nicht zu den Authenticator-Daten");
  // Determined before the attestation check, since self attestation compares its alg with this
  // value.
  int64_t alg = cose::KeyAlgorithm(a.publicKey);
  // The hash is taken over the client data exactly as received; parsing and serializing it again
  // could change the bytes and break the signature.
  attestation(fmt->str, *stmt, ad->str, sha256(clientData), a, alg);

  NewCredential nc;
  nc.ID = a.credentialID;
  nc.PublicKey = a.publicKey;
  nc.Alg = int32_t(alg);
  nc.SignCount = a.signCount;
  nc.AAGUID = a.aaguid;
  nc.AttestationFormat = fmt->str;
  nc.UserVerified = a.flags & kUV;
  nc.BackupEligible = a.flags & kBE;
  nc.BackedUp = a.flags & kBS;
  return nc;
}

Begun BeginLogin(const RelyingParty& rp, const WebAuthnUser& user) {
  if (user.Credentials.empty()) throw WebAuthnError("Für diesen Benutzer ist kein Passkey registriert");
  Begun b;
  b.Session.Challenge = randomToken(32);
  b.Session.UserID = user.ID;
  b.Session.Ceremony = "webauthn.get";
  json::array allow;
  for (const auto& c : user.Credentials) {
    // The ids offered to the browser are also kept in the session, so that FinishLogin can refuse
    // a passkey that was not offered.
    b.Session.AllowedCredentialIDs.push_back(c.ID);
    allow.push_back(json::object{{"type", "public-key"}, {"id", base64URLEncode(c.ID)}});
  }
  json::object pk{{"challenge", b.Session.Challenge},
                  {"timeout", kTimeoutMs},
                  {"rpId", rp.ID},
                  {"allowCredentials", std::move(allow)}};
  b.OptionsJSON = json::serialize(json::object{{"publicKey", std::move(pk)}});
  return b;
}

// UserID and AllowedCredentialIDs deliberately stay empty: the empty user id makes FinishLogin
// demand a user handle, and the empty list lifts the restriction to certain passkeys.
Begun BeginDiscoverableLogin(const RelyingParty& rp) {
  Begun b;
  b.Session.Challenge = randomToken(32);
  b.Session.Ceremony = "webauthn.get";
  json::object pk{{"challenge", b.Session.Challenge}, {"timeout", kTimeoutMs}, {"rpId", rp.ID}};
  b.OptionsJSON = json::serialize(json::object{{"publicKey", std::move(pk)}});
  return b;
}

// The signature is not checked here, so the result serves only to look up a candidate user and
// proves nothing about who is signing in.
AssertionIdentity ParseAssertionIdentity(std::string_view responseJSON) {
  Answer ans = parseAnswer(responseJSON);
  return {ans.rawID, b64Member(ans.response, "userHandle", false)};
}

LoginResult FinishLogin(const RelyingParty& rp, const WebAuthnUser& user, const SessionData& session,
                        std::string_view responseJSON) {
  Answer ans = parseAnswer(responseJSON);
  // An empty list means no restriction; the passkey must still be among the user's own further
  // down.
  if (!session.AllowedCredentialIDs.empty()) {
    bool allowed = false;
    for (const auto& id : session.AllowedCredentialIDs) allowed = allowed || id == ans.rawID;
    if (!allowed) throw WebAuthnError("Dieser Passkey war für die Anmeldung nicht zugelassen");
  }
  Bytes handle = b64Member(ans.response, "userHandle", false);
  // For a known user the handle is optional, but if sent it must match. Without a user in the
  // session the handle is the only link to the account, so it is mandatory.
  if (!session.UserID.empty()) {
    if (!equalConst(session.UserID, user.ID)) throw WebAuthnError("Die Anmeldung gehört zu einem anderen Benutzer");
    if (!handle.empty() && !equalConst(handle, user.ID))
      throw WebAuthnError("Die Benutzerkennung des Passkeys stimmt nicht überein");
  } else {
    if (handle.empty()) throw WebAuthnError("Der Passkey hat keine Benutzerkennung geliefert");
    if (!equalConst(handle, user.ID)) throw WebAuthnError("Die Benutzerkennung des Passkeys stimmt nicht überein");
  }
  // Points into user.Credentials, which outlives this call; the public key comes from there and
  // never from the answer.
  const LibCredential* cred = nullptr;
  for (const auto& c : user.Credentials)
    if (c.ID == ans.rawID) cred = &c;
  if (!cred) throw WebAuthnError("Dieser Passkey gehört nicht zu diesem Benutzer");

  Bytes clientData = b64Member(ans.response, "clientDataJSON", true);
  Bytes authData = b64Member(ans.response, "authenticatorData", true);
  Bytes sig = b64Member(ans.response, "signature", true);
  checkClientData(clientData, "webauthn.get", session, rp);
  AuthData a = parseAuthData(authData);
  checkAuthData(a, rp, session);
  // The signature is checked over the same bytes that were parsed above, which is what makes the
  // flags, counter, challenge and origin reliable.
  cose::Verify(cred->PublicKey, authData + sha256(clientData), sig);

  LoginResult r;
  r.CredentialID = ans.rawID;
  r.SignCount = a.signCount;
  // With 5 stored, a reported 6 is fine, while 5 or 0 raises the warning; 0 against 0 means the
  // authenticator keeps no counter. The login still succeeds, so acting on the warning and storing
  // the new counter is up to the caller.
  r.CloneWarning = (a.signCount != 0 || cred->SignCount != 0) && a.signCount <= cred->SignCount;
  r.UserVerified = a.flags & kUV;
  return r;
}

LoginResult FinishDiscoverableLogin(
    const RelyingParty& rp, const SessionData& session, std::string_view responseJSON,
    const std::function<WebAuthnUser(const Bytes& credentialID, const Bytes& userHandle)>& lookup) {
  // A session bound to a user belongs to FinishLogin; accepting it here would mix the two kinds of
  // login.
  if (!session.UserID.empty()) throw WebAuthnError("Zeremoniezustand gehört zu einer Anmeldung mit Benutzernamen");
  AssertionIdentity id = ParseAssertionIdentity(responseJSON);
  if (id.UserHandle.empty()) throw WebAuthnError("Der Passkey hat keine Benutzerkennung geliefert");
  // lookup receives unverified values and should therefore change nothing. FinishLogin then parses
  // the answer again and checks handle, credential and signature against the user found.
  WebAuthnUser user = lookup(id.CredentialID, id.UserHandle);
  return FinishLogin(rp, user, session, responseJSON);
}

// --- ceremony store ----------------------------------------------------------

struct CeremonyStore::Impl {
  // mu guards entries; the limit, lifetime and clock are set in the constructor and only read
  // afterwards.
  size_t max;
  std::chrono::seconds lifetime;
  Clock now;
  mutable std::mutex mu;
  struct Entry {
    SessionData state;
    int64_t userID;
    std::chrono::system_clock::time_point expires;
  };
  std::unordered_map<std::string, Entry> entries;
};

CeremonyStore::CeremonyStore(size_t maxEntries, std::chrono::seconds lifetime, Clock now)
    : impl_(std::make_unique<Impl>()) {
  impl_->max = maxEntries;
  impl_->lifetime = lifetime;
  // Without a clock the system time is used. A supplied clock is called while the mutex is held,
  // so it must not call back into the store.
  impl_->now = now ? std::move(now) : [] { return std::chrono::system_clock::now(); };
}
CeremonyStore::~CeremonyStore() = default;

std::string CeremonyStore::StoreSessionForUser(SessionData state, int64_t userID) {
  std::string token = randomToken(24);
  std::lock_guard lk(impl_->mu);
  auto now = impl_->now();
  // Expired entries go first, so that a live ceremony is not evicted while dead ones still take up
  // room.
  std::erase_if(impl_->entries, [&](const auto& e) { return e.second.expires < now; });
  // Makes room for one more entry by dropping those that expire soonest: with a maximum of 3 and 3
  // live entries, one goes and the count is 3 again. The test for empty ends the loop when max is
  // 0; the new entry is stored even then.
  while (!impl_->entries.empty() && impl_->entries.size() >= impl_->max) {
    auto oldest = impl_->entries.begin();
    for (auto it = impl_->entries.begin(); it != impl_->entries.end(); ++it)
      if (it->second.expires < oldest->second.expires) oldest = it;
    impl_->entries.erase(oldest);
  }
  impl_->entries[token] = Impl::Entry{std::move(state), userID, now + impl_->lifetime};
  return token;
}

// Lookup and removal happen under one lock, so of two simultaneous requests with the same token
// only one gets the state.
std::optional<CeremonyStore::Taken> CeremonyStore::TakeSession(const std::string& token) {
  std::lock_guard lk(impl_->mu);
  auto it = impl_->entries.find(token);
  if (it == impl_->entries.end()) return std::nullopt;
  // The entry is moved out before the erase destroys it. It is removed before the expiry check, so
  // an expired token is used up too.
  Impl::Entry e = std::move(it->second);
  impl_->entries.erase(it);
  if (impl_->now() > e.expires) return std::nullopt;
  return Taken{std::move(e.state), e.userID};
}

// Expired entries count until a later store call purges them or their token is taken.
size_t CeremonyStore::size() const {
  std::lock_guard lk(impl_->mu);
  return impl_->entries.size();
}

// Created on first use, which C++ makes thread-safe, with the default limit and lifetime. The free
// functions below all work on this one store.
CeremonyStore& Ceremonies() {
  static CeremonyStore store;
  return store;
}
std::string StoreSessionForUser(SessionData state, int64_t userID) {
  return Ceremonies().StoreSessionForUser(std::move(state), userID);
}
std::string StoreSession(SessionData state) { return Ceremonies().StoreSession(std::move(state)); }
std::optional<CeremonyStore::Taken> TakeSession(const std::string& token) { return Ceremonies().TakeSession(token); }

}  // namespace kh::webauthnx

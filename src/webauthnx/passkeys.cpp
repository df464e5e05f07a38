/*
 * Reads and writes the rows of `webauthn_credentials` and turns them into the user form the
 * ceremonies take. Byte values are text in the table: credential IDs as base64url, public keys as
 * standard base64. Create encodes the key itself but expects the credential ID encoded already; on
 * the way out scan decodes the key and WebAuthnCredentials the ID. The remaining functions derive
 * a display name from AAGUID and User-Agent and filter transport names.
 */
#include "webauthnx/passkeys.h"

#include <openssl/sha.h>

#include <map>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::webauthnx {
namespace {

// Fixed label of the user handle (29 characters). Authenticators return the
// handle at every sign-in, so it must never change.
const std::string kHandleLabel = "KontorBuchhaus-WebAuthn-User|";
// sizeof counts the closing zero, hence the minus 1. The literal is repeated here, so it must stay
// equal to kHandleLabel.
static_assert(sizeof("KontorBuchhaus-WebAuthn-User|") - 1 == 29);

// scan reads by position, so the order of the columns here must match its indexes. The trailing
// space lets a WHERE be appended.
const std::string kColumns =
    "SELECT `id`, `user_id`, `credential_id`, `public_key`, `alg`, `sign_count`, `aaguid`, `transports`, "
    "`device_name`, `user_agent`, `created_at`, `last_used_at` FROM `webauthn_credentials` ";

Credential scan(const db::Row& r) {
  Credential c;
  c.ID = r.get<int64_t>(0);
  c.UserID = r.get<int64_t>(1);
  c.CredentialID = r.get<std::string>(2);
  c.PublicKey = decodePublicKey(r.get<std::string>(3));
  c.Alg = r.get<int32_t>(4);
  // Read as 64 bits because a counter above 2147483647 does not fit a signed 32-bit integer;
  // Create and UpdateSignCount widen it likewise.
  c.SignCount = uint32_t(r.get<int64_t>(5));
  c.AAGUID = r.opt<std::string>(6);
  c.Transports = r.opt<std::string>(7);
  c.DeviceName = r.opt<std::string>(8);
  c.UserAgent = r.opt<std::string>(9);
  c.CreatedAt = r.get<std::string>(10);
  c.LastUsedAt = r.opt<std::string>(11);
  return c;
}

db::Value nullIfEmpty(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

const std::map<std::string, std::string>& models() {
  static const std::map<std::string, std::string> m = {
      {"08987058cadc4b81b6e130de50dcbe96", "Windows Hello"},
      {"9ddd1817af5a4672a2b93e3dea0d3113", "Android-Geräte"},
      {"adce000235bcc60a648b0b25f1f05503", "Chrome (Touch ID)"},
      {"ea9b8d664d011d213ce4b6b48cb575d4", "iCloud-Schlüsselbund (Apple)"},
      {"fbfc3007154e4ecc8c0b6e020557d7bd", "iCloud-Schlüsselbund (Apple)"},
  };
  return m;
}

}  // namespace

std::vector<Credential> Repository::ListByUser(int64_t userID) const {
  db::Rows rows;
  try {
    // The id breaks ties between rows with the same created_at, so the order is stable.
    rows = DB.query(kColumns + "WHERE `user_id` = ? ORDER BY `created_at` DESC, `id` DESC", {userID});
  } catch (const std::exception&) {
    rethrowWrapped("Passkeys konnten nicht geladen werden");
  }
  std::vector<Credential> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(scan(r));
  return out;
}

// Compares the stored text, so the argument must be the encoded ID exactly as Create got it, not
// raw bytes.
Credential Repository::GetByCredentialID(const std::string& credentialID) const {
  return scan(DB.queryRow(kColumns + "WHERE `credential_id` = ?", {credentialID}));
}

int64_t Repository::Create(int64_t userID, const std::string& credentialID, const Bytes& publicKey, int32_t alg,
                           uint32_t signCount, const std::string& aaguid, const std::string& transports,
                           const std::string& deviceName, const std::string& userAgent) const {
  try {
    auto r = DB.exec(
        "INSERT INTO `webauthn_credentials` (`user_id`, `credential_id`, `public_key`, `alg`, `sign_count`, "
        "`aaguid`, `transports`, `device_name`, `user_agent`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {userID, credentialID, base64Encode(publicKey), alg, int64_t(signCount), nullIfEmpty(aaguid),
         nullIfEmpty(transports), nullIfEmpty(deviceName), nullIfEmpty(userAgent)});
    return r.lastInsertId;
  } catch (const std::exception&) {
    rethrowWrapped("Passkey konnte nicht gespeichert werden");
  }
}

// Also stamps last_used_at, even when the counter stays the same.
void Repository::UpdateSignCount(int64_t id, uint32_t signCount) const {
  DB.exec("UPDATE `webauthn_credentials` SET `sign_count` = ?, `last_used_at` = CURRENT_TIMESTAMP WHERE `id` = ?",
          {int64_t(signCount), id});
}

// An id of another user matches no row; nothing changes and no error is raised.
void Repository::Delete(int64_t id, int64_t userID) const {
  DB.exec("DELETE FROM `webauthn_credentials` WHERE `id` = ? AND `user_id` = ?", {id, userID});
}

void Repository::Rename(int64_t id, int64_t userID, const std::string& deviceName) const {
  DB.exec("UPDATE `webauthn_credentials` SET `device_name` = ? WHERE `id` = ? AND `user_id` = ?",
          {deviceName, id, userID});
}

Bytes userHandle(int64_t userID) {
  // For user 7 the hash input is the label followed by the digit 7. The result is the raw 32
  // bytes, not hex.
  std::string in = kHandleLabel + std::to_string(userID);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  return Bytes(reinterpret_cast<const char*>(d), sizeof d);
}

std::vector<LibCredential> userAdapter::WebAuthnCredentials() const {
  std::vector<LibCredential> out;
  out.reserve(Stored.size());
  for (const auto& c : Stored) out.push_back(LibCredential{decodeB64URL(c.CredentialID), c.PublicKey, c.SignCount});
  return out;
}

WebAuthnUser userAdapter::toUser() const {
  return WebAuthnUser{WebAuthnID(), Username, DisplayName, WebAuthnCredentials()};
}

userAdapter NewUserAdapter(int64_t userID, std::string username, std::string displayName,
                           std::vector<Credential> credentials) {
  return userAdapter{userID, std::move(username), std::move(displayName), std::move(credentials)};
}

std::string AAGUIDLabel(std::string_view aaguidHex) {
  std::string k = toLower(aaguidHex);
  // Only 32 plain digits can match; the dashed form has 36 characters and gets the empty answer.
  if (k.size() != 32) return "";
  auto it = models().find(k);
  return it == models().end() ? "" : it->second;
}

std::string GuessDeviceName(std::string_view aaguidHex, std::string_view ua) {
  if (std::string l = AAGUIDLabel(aaguidHex); !l.empty()) return l;
  auto has = [&](const char* s) { return ua.find(s) != std::string_view::npos; };
  std::string sys, browser;
  // The order matters, since User-Agents contain several of these words: Android ones also say
  // Linux, and iPhone ones say "like Mac OS X".
  if (has("Android")) sys = "Android";
  else if (has("iPhone") || has("iPad") || has("iOS")) sys = "iPhone/iPad";
  else if (has("Mac OS X") || has("Macintosh")) sys = "Mac";
  else if (has("Windows")) sys = "Windows";
  else if (has("Linux")) sys = "Linux";
  // Edge also sends Chrome/ and Safari/, and Chrome also sends Safari/, so the more specific names
  // are tested first.
  if (has("Edg/")) browser = "Edge";
  else if (has("Chrome/")) browser = "Chrome";
  else if (has("Firefox/")) browser = "Firefox";
  else if (has("Safari/")) browser = "Safari";
  if (sys.empty() && browser.empty()) return "Unbekanntes Gerät";
  if (sys.empty()) return browser;
  if (browser.empty()) return sys;
  return sys + " · " + browser;
}

std::vector<std::string> FilterTransports(const std::vector<std::string>& names) {
  static const char* const known[] = {"usb", "nfc", "ble", "internal", "hybrid", "smart-card", "cable"};
  std::vector<std::string> out;
  for (const auto& n : names)
    for (const char* k : known)
      if (n == k) {
        out.push_back(n);
        break;
      }
  return out;
}

std::string EncodeB64URL(std::string_view bytes) { return base64URLEncode(bytes); }

Bytes decodeB64URL(std::string_view text) {
  // Maps the URL alphabet to the standard one and restores the padding before decoding: "-_8"
  // becomes "+/8" and then "+/8=". Padded standard base64 passes through unchanged.
  std::string t(text);
  for (char& c : t) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (t.size() % 4 != 0) t += '=';
  auto d = base64Decode(t);
  return d ? *d : Bytes();
}

Bytes decodePublicKey(std::string_view text) {
  if (text.empty()) return {};
  auto d = base64Decode(text);
  // Text that does not decode is taken as the key bytes themselves, so the caller sees no error
  // here.
  if (!d || d->empty()) return Bytes(text);
  return *d;
}

}  // namespace kh::webauthnx

#pragma once
// Time-based one-time passwords (RFC 6238) as second sign-in factor: secret
// creation, the provisioning link for authenticator apps, code checks, and
// the stored form of the secret.
//
// Two rules make the second factor sound beyond the bare algorithm:
// - The secret is stored encrypted under the credential store's key (the
//   v2 format of geheim), bound to the user's id; a plain base32 secret of
//   an older installation is still read and sealed on its first use.
// - A code is accepted once: the time step of the last accepted code is kept
//   per user (`users`.`totp_last_step`), and only later steps are accepted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kh::db {
class DB;
}

namespace kh::totp {

// 32 characters of the base32 alphabet (160 bits).
std::string GenerateTOTPSecret();

// "otpauth://totp/ISSUER:ACCOUNT?secret=...&issuer=...&digits=6&period=30";
// an empty issuer becomes "KontorBuchhaus".
std::string TOTPUri(const std::string& secret, const std::string& account, const std::string& issuer);

// Whether the code matches one of the steps now-window .. now+window. Pure
// check without memory of used codes: sign-in and set-up use CodePruefen and
// Einschalten below, which accept each step once.
bool VerifyTOTP(const std::string& secret, const std::string& code, int window);

// The step (Unix time / 30) whose code equals the given one, searched from
// now-window to now+window, considering only steps after lastStep; nullopt
// when none matches or the secret does not decode.
std::optional<int64_t> VerifyTOTPStep(const std::string& secret, const std::string& code, int window,
                                      std::optional<int64_t> lastStep, int64_t nowUnix);

// base32 (RFC 4648) of a secret: trailing "=" removed, upper-cased, padded
// again; throws kh::Error for characters outside the alphabet.
std::string base32DecodeTOTP(std::string_view secret);
// Six-digit HOTP value (RFC 4226) of the key for the counter.
std::string totpCode(std::string_view key, uint64_t counter);

// --- stored form -----------------------------------------------------------

// The text stored in `users`.`totp_secret`: the secret sealed with the
// credential store's key (appKey = app.encryption_key, 64 hex digits) and
// bound to the user id. Throws kh::Error.
std::string SecretVersiegeln(const std::string& appKey, int64_t userId, const std::string& secret);
// The base32 secret of a stored value: a sealed value is opened (throws
// kh::Error when it cannot be), a plain value of an older installation is
// returned as it is.
std::string SecretOeffnen(const std::string& appKey, int64_t userId, const std::string& stored);
// Whether a stored value is in the sealed form.
bool IstVersiegelt(std::string_view stored);

// --- flows of the sign-in and the set-up page --------------------------------

// Checks a second-factor code of a user with the stored secret (window 1):
// reads `totp_secret` and `totp_last_step`, and accepts the code only when it
// matches a step after the last accepted one; that step is recorded in the
// same conditional UPDATE, so two requests with the same code cannot both
// pass. A plain stored secret is sealed on the way. False for a wrong or
// reused code, a user without secret, or an unreadable secret (logged).
bool CodePruefen(const db::DB& db, const std::string& appKey, int64_t userId, const std::string& code,
                 int window = 1);

// Set-up: when the code matches the new secret (window 1), stores the
// sealed secret, sets `totp_enabled` = 1 and records the step, and returns
// true; otherwise writes nothing and returns false. Throws kh::Error when
// storing fails.
bool Einschalten(const db::DB& db, const std::string& appKey, int64_t userId, const std::string& secret,
                 const std::string& code);

// The set-up of the pages, which stores nothing until a code confirms it.
// First step: a new secret (160 bits) for the page, and the same sealed for
// its form (under a name of its own, bound to the user's id): the browser
// sends back only what it cannot have made itself. Throws kh::Error.
struct Einrichtung {
  std::string Geheimnis;  // base32, shown and put into the QR code
  std::string Siegel;     // for the form
};
Einrichtung EinrichtungAnbieten(const std::string& appKey, int64_t userId);
// Second step: when the seal is the user's and the code matches its secret
// (window 1), the secret is stored sealed, the factor switched on and the
// step recorded, while the factor is still off; false otherwise (a seal
// that does not open, wrong code, factor on meanwhile). Throws the
// database's error.
bool EinrichtungBestaetigen(const db::DB& db, const std::string& appKey, int64_t userId, const std::string& siegel,
                            const std::string& code);

// Switches the second factor off: secret and step are cleared.
void Ausschalten(const db::DB& db, int64_t userId);

}  // namespace kh::totp

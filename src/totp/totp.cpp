/*
 * Creates the secrets of time-based one-time passwords, checks six-digit codes against them and
 * keeps each user's second factor in the `users` table. Every check runs through VerifyTOTPStep,
 * which decodes the base32 secret, computes the code of each time step in the window and returns
 * the matching step. The database flows write that step to `totp_last_step`, which later checks by
 * CodePruefen use as their lower limit. During set-up nothing is stored: the secret travels in a
 * sealed text from EinrichtungAnbieten to EinrichtungBestaetigen.
 */
#include "totp/totp.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "db/db.h"
#include "geheim/geheim.h"

namespace kh::totp {
namespace {

// A character's index is its five-bit value, for encoding and decoding alike, so the order must
// not change.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Letters, digits, "-", "_", ".", "~" and the given extra characters stay;
// every other byte becomes %XX.
std::string escape(std::string_view s, std::string_view keep, bool blankAsPlus) {
  std::string out;
  for (unsigned char c : s) {
    // The loop variable is unsigned because isalnum is undefined for negative values, and so that
    // a byte such as 0xC3 prints as %C3.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || keep.find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else if (blankAsPlus && c == ' ') {
      out += '+';
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Name under which a user's secret is sealed: a value copied to another
// user's row does not open there.
std::string siegelName(int64_t userId) { return "users.totp_secret:" + std::to_string(userId); }
// The secret of a set-up page: sealed under another name than the stored
// one, so that neither stands for the other.
std::string einrichtungsName(int64_t userId) { return "totp.einrichtung:" + std::to_string(userId); }

}  // namespace

std::string GenerateTOTPSecret() {
  unsigned char buf[32];
  // Without random bytes the process ends, since a secret from an unfilled buffer could be
  // predictable.
  if (RAND_bytes(buf, sizeof buf) != 1) {
    log::line(log::kFehler, "Zufallsquelle nicht verfügbar");
    std::abort();
  }
  std::string out;
  // 256 is a multiple of 32, so the low five bits keep all 32 characters equally likely.
  for (unsigned char b : buf) out += kAlphabet[b & 31];
  return out;
}

std::string TOTPUri(const std::string& secret, const std::string& account, const std::string& issuer) {
  std::string iss = issuer.empty() ? "KontorBuchhaus" : issuer;
  // The label and the query escape differently: an issuer "A & B" becomes "A%20&%20B" before the
  // colon and "A+%26+B" in the parameter, where a bare "&" would start a new one.
  return "otpauth://totp/" + escape(iss, "$&+:=@", false) + ":" + escape(account, "$&+:=@", false) +
         "?secret=" + secret + "&issuer=" + escape(iss, "", true) + "&digits=6&period=30";
}

std::string base32DecodeTOTP(std::string_view secret) {
  std::string s(secret);
  while (!s.empty() && s.back() == '=') s.pop_back();
  s = toUpper(s);
  // Standard base32 with padding: the unpadded length must be one that a
  // padded quantum can end with (2, 4, 5, 7 characters, or a full 8).
  size_t r = s.size() % 8;
  // Remainders 1, 3 and 6 cannot come from whole bytes; two characters, for instance, carry one
  // byte and two spare bits.
  if (r == 1 || r == 3 || r == 6) throw Error("ungültiges base32");
  std::string out;
  uint64_t acc = 0;
  int bits = 0;
  for (char c : s) {
    const char* p = std::strchr(kAlphabet, c);
    // strchr also finds the terminating zero of the alphabet, so a zero byte in the input needs
    // its own test.
    if (c == '\0' || !p) throw Error("ungültiges base32");
    // "ME" gives 12 and 4, so acc is 12 * 32 + 4 = 388 with ten bits; shifted right by two that is
    // 97, the byte "a". Older bits drop off the top of the unsigned accumulator harmlessly, and
    // leftover bits at the end are ignored.
    acc = (acc << 5) | uint64_t(p - kAlphabet);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::string totpCode(std::string_view key, uint64_t counter) {
  unsigned char msg[8];
  // The counter goes in as eight bytes, highest first, whatever the machine's byte order.
  for (int i = 7; i >= 0; --i) {
    msg[i] = uint8_t(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), int(key.size()), msg, sizeof msg, mac, &len);
  // The offset is at most 15, so the four bytes read end at index 18 of SHA-1's 20. Masking the
  // top bit keeps the value within 31 bits.
  int off = mac[len - 1] & 0x0f;
  uint32_t v = (uint32_t(mac[off] & 0x7f) << 24) | (uint32_t(mac[off + 1]) << 16) | (uint32_t(mac[off + 2]) << 8) |
               uint32_t(mac[off + 3]);
  char buf[8];
  // Leading zeros belong to the code: 42 becomes "000042".
  std::snprintf(buf, sizeof buf, "%06u", v % 1000000);
  return buf;
}

std::optional<int64_t> VerifyTOTPStep(const std::string& secret, const std::string& code, int window,
                                      std::optional<int64_t> lastStep, int64_t now) {
  std::string key;
  try {
    key = base32DecodeTOTP(secret);
  } catch (const Error&) {
    // a secret that is no base32 verifies no code
    return std::nullopt;
  }
  // An empty secret, or one of "=" alone, decodes without error, but its codes would depend on the
  // time only.
  if (key.empty()) return std::nullopt;
  int64_t t = now / 30;
  // At now = 59 the step is 1, and a window of 1 tries 0, 1 and 2; with lastStep = 1 only 2
  // remains.
  for (int64_t i = -window; i <= window; ++i) {
    int64_t step = t + i;
    if (step < 0) continue;
    if (lastStep && step <= *lastStep) continue;
    // compared in constant time: the time taken tells nothing about the digits
    std::string erwartet = totpCode(key, uint64_t(step));
    // The lengths must agree first, because the comparison reads code.size() bytes from both
    // texts.
    if (code.size() == erwartet.size() && CRYPTO_memcmp(code.data(), erwartet.data(), code.size()) == 0) return step;
  }
  return std::nullopt;
}

bool VerifyTOTP(const std::string& secret, const std::string& code, int window) {
  return VerifyTOTPStep(secret, code, window, std::nullopt, nowUnix()).has_value();
}

// A colon is not in the base32 alphabet, so a valid plain secret cannot look sealed.
bool IstVersiegelt(std::string_view stored) { return startsWith(stored, "v2:"); }

std::string SecretVersiegeln(const std::string& appKey, int64_t userId, const std::string& secret) {
  return geheim::Versiegeln(appKey, siegelName(userId), secret);
}

std::string SecretOeffnen(const std::string& appKey, int64_t userId, const std::string& stored) {
  if (!IstVersiegelt(stored)) return stored;
  return geheim::Oeffnen(appKey, siegelName(userId), stored).Klartext;
}

bool CodePruefen(const db::DB& db, const std::string& appKey, int64_t userId, const std::string& code, int window) {
  auto row = db.queryOpt("SELECT `totp_secret`, `totp_last_step` FROM `users` WHERE `id` = ?", {userId});
  if (!row) return false;
  auto stored = row->opt<std::string>(0);
  if (!stored || stored->empty()) return false;
  // Null until a code has been recorded; then no step is excluded as used.
  auto last = row->opt<int64_t>(1);

  std::string secret;
  bool neuVersiegeln = false;
  if (IstVersiegelt(*stored)) {
    try {
      auto g = geheim::Oeffnen(appKey, siegelName(userId), *stored);
      secret = std::move(g.Klartext);
      neuVersiegeln = g.NeuVersiegeln;
    } catch (const std::exception& e) {
      log::line(log::kFehler, "2FA-Geheimnis von Benutzer " + std::to_string(userId) +
                " ließ sich nicht entschlüsseln: " + e.what());
      return false;
    }
  } else {
    secret = *stored;  // plain secret of an older installation
    neuVersiegeln = true;
  }

  auto step = VerifyTOTPStep(secret, code, window, last, nowUnix());
  if (!step) return false;
  // Only one request can move the step forward past a given value.
  auto r = db.exec(
      "UPDATE `users` SET `totp_last_step` = ? WHERE `id` = ? AND (`totp_last_step` IS NULL OR `totp_last_step` < ?)",
      {*step, userId, *step});
  // If two requests both read 100 and match step 101, the first UPDATE writes 101 and the second
  // finds 101 < 101 false, changes no row and is refused.
  if (r.rowsAffected != 1) return false;

  if (neuVersiegeln) {
    try {
      // Comparing with the value read earlier leaves a secret alone that was replaced in the
      // meantime. The code is already accepted here, so a failure is only logged and sign-in still
      // succeeds.
      db.exec("UPDATE `users` SET `totp_secret` = ? WHERE `id` = ? AND `totp_secret` = ?",
              {SecretVersiegeln(appKey, userId, secret), userId, *stored});
    } catch (const std::exception& e) {
      log::line(log::kFehler, "2FA-Geheimnis von Benutzer " + std::to_string(userId) +
                " konnte nicht verschlüsselt gespeichert werden: " + e.what());
    }
  }
  return true;
}

bool Einschalten(const db::DB& db, const std::string& appKey, int64_t userId, const std::string& secret,
                 const std::string& code) {
  auto step = VerifyTOTPStep(secret, code, 1, std::nullopt, nowUnix());
  if (!step) return false;
  std::string sealed = SecretVersiegeln(appKey, userId, secret);
  // Replaces whatever secret the user had, even with the factor on. Recording the step keeps the
  // confirming code from being used again at sign-in.
  auto r = db.exec("UPDATE `users` SET `totp_secret` = ?, `totp_enabled` = 1, `totp_last_step` = ? WHERE `id` = ?",
                   {sealed, *step, userId});
  if (r.rowsAffected != 1) throw NotFound("Benutzer nicht gefunden");
  return true;
}

Einrichtung EinrichtungAnbieten(const std::string& appKey, int64_t userId) {
  Einrichtung e;
  e.Geheimnis = GenerateTOTPSecret();
  e.Siegel = geheim::Versiegeln(appKey, einrichtungsName(userId), e.Geheimnis);
  return e;
}

bool EinrichtungBestaetigen(const db::DB& db, const std::string& appKey, int64_t userId, const std::string& siegel,
                            const std::string& code) {
  if (!IstVersiegelt(siegel)) return false;
  std::string secret;
  try {
    secret = geheim::Oeffnen(appKey, einrichtungsName(userId), siegel).Klartext;
  } catch (const std::exception& e) {
    // another user's, altered, or sealed under another key
    log::line(log::kWarnung, "2FA-Einrichtung von Benutzer " + std::to_string(userId) + " nicht lesbar: " + e.what());
    return false;
  }
  auto step = VerifyTOTPStep(secret, code, 1, std::nullopt, nowUnix());
  if (!step) return false;
  // Only a row whose factor is off is changed, so a second confirmation of the same form returns
  // false and cannot replace an active secret. A missing user also gives false here, where
  // Einschalten throws.
  auto r = db.exec("UPDATE `users` SET `totp_secret` = ?, `totp_enabled` = 1, `totp_last_step` = ? WHERE `id` = ? AND "
                   "`totp_enabled` = 0",
                   {SecretVersiegeln(appKey, userId, secret), *step, userId});
  return r.rowsAffected == 1;
}

void Ausschalten(const db::DB& db, int64_t userId) {
  // With the secret NULL, CodePruefen refuses every code for this user.
  db.exec("UPDATE `users` SET `totp_secret` = NULL, `totp_enabled` = 0, `totp_last_step` = NULL WHERE `id` = ?",
          {userId});
}

}  // namespace kh::totp

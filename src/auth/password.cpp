/*
 * Hashes and checks passwords. New hashes are Argon2id strings that carry their own parameters and
 * salt, so VerifyPassword can recompute old ones after the constants change; bcrypt hashes are
 * recognised by prefix and checked through crypt_r. Argon2 runs, for hashing, checking or the
 * dummy check, all pass through argon2idRaw and wait there for one of a fixed number of slots. A
 * wrong password gives false, a hash of the wrong form throws Error.
 */
#include "auth/password.h"

#include <argon2.h>
#include <crypt.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>

#include "auth/crypto.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::auth {

namespace {

// One semaphore for the process, made on first use. It caps the Argon2 runs at a time and with
// them the memory they hold together, as each run needs its full memory cost.
std::counting_semaphore<kArgonParallelMax>& argonSlots() {
  static std::counting_semaphore<kArgonParallelMax> slots(kArgonParallelMax);
  return slots;
}

// Gives the slot back on every way out of the scope; a copy would release it twice, so copying is
// off.
struct SlotGuard {
  SlotGuard() { argonSlots().acquire(); }
  ~SlotGuard() { argonSlots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

bool isBcrypt(std::string_view hash) {
  return hash.size() >= 4 && (startsWith(hash, "$2y$") || startsWith(hash, "$2a$") || startsWith(hash, "$2b$"));
}

bool verifyBcrypt(std::string_view password, std::string_view hash) {
  std::string setting(hash);
  // crypt_r repeats the prefix of its setting in the result, so the result is compared below with
  // this changed copy and not with hash.
  if (startsWith(setting, "$2y$")) setting[2] = 'a';
  // crypt(3) works on C strings: a password with a NUL byte cannot be
  // checked faithfully, so it never matches.
  if (password.find('\0') != std::string_view::npos || setting.find('\0') != std::string::npos) return false;
  std::string pw(password);
  // On the heap because crypt_data is large, and zeroed as crypt_r expects before its first use.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  errno = 0;
  const char* out = crypt_r(pw.c_str(), setting.c_str(), data.get());
  if (!out || out[0] == '*') throw Error("bcrypt-Hash ungültig");
  return constantTimeEqual(out, setting);
}

// One "name=value" item of the parameter part; false when unusable.
bool readParam(std::string_view item, char& name, int64_t& value) {
  // Names have one letter, so the sign must stand at index 1: "m=65536" gives 'm' and 65536,
  // "mem=1" is refused.
  size_t eq = item.find('=');
  if (eq == std::string_view::npos || eq != 1) return false;
  std::string_view v = item.substr(eq + 1);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return false;
  name = item[0];
  return true;
}

bool verifyArgon2id(std::string_view password, std::string_view hash) {
  std::vector<std::string> parts = split(hash, '$');
  // The leading $ makes an empty first part, so the six are: empty, argon2id, version, parameters,
  // salt, hash.
  if (parts.size() != 6 || parts[1] != "argon2id") throw Error("kein gültiger Argon2id-PHC-String");

  std::string_view vpart = parts[2];
  int64_t version = 0;
  {
    if (!startsWith(vpart, "v=")) throw Error("ungültige Argon2-Version: input does not match format");
    std::string_view num = vpart.substr(2);
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), version);
    if (ec != std::errc() || p == num.data()) throw Error("ungültige Argon2-Version: expected integer");
  }
  if (version != ARGON2_VERSION_13) throw Error("nicht unterstützte Argon2-Version " + std::to_string(version));

  // Parameters that are missing or unreadable stay 0 and end in no match further down; of a
  // repeated one the last counts. For p only the low 8 bits count: 260 acts as 4, 256 as 0.
  int64_t m = 0, t = 0, p = 0;
  for (const std::string& item : split(parts[3], ',')) {
    char name = 0;
    int64_t value = 0;
    if (!readParam(item, name, value)) continue;
    if (name == 'm') m = value;
    else if (name == 't') t = value;
    else if (name == 'p') p = static_cast<uint8_t>(value);  // an 8-bit value, as the format's readers take it
  }

  std::string err;
  auto salt = base64RawDecode(parts[4], &err);
  if (!salt) throw Error("Salt konnte nicht dekodiert werden: " + err);
  auto key = base64RawDecode(parts[5], &err);
  if (!key) throw Error("Hash konnte nicht dekodiert werden: " + err);

  // Parameters the derivation cannot run with: no match.
  if (t < 1 || p < 1 || key->empty() || m < 1 || m > UINT32_MAX || t > UINT32_MAX) return false;
  std::string derived;
  try {
    derived = argon2idRaw(password, *salt, uint32_t(t), uint32_t(m), uint32_t(p), key->size());
  } catch (const Error&) {
    // parameters the derivation refuses cannot have made the stored hash: no match
    return false;
  }
  // Over the whole length, whatever position differs.
  unsigned char diff = 0;
  for (size_t i = 0; i < key->size(); ++i) diff |= static_cast<unsigned char>(derived[i] ^ (*key)[i]);
  return derived.size() == key->size() && diff == 0;
}

}  // namespace

std::string argon2idRaw(std::string_view password, std::string_view salt, uint32_t passes, uint32_t memoryKiB,
                        uint32_t lanes, size_t keyLen, std::string_view secret, std::string_view ad) {
  std::string out(keyLen, '\0');
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = uint32_t(keyLen);
  // The const_cast only fits the library's field type: with the default flags it does not clear
  // the password or the secret after use.
  ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = uint32_t(password.size());
  ctx.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = uint32_t(salt.size());
  ctx.secret = secret.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(secret.data()));
  ctx.secretlen = uint32_t(secret.size());
  ctx.ad = ad.empty() ? nullptr : reinterpret_cast<uint8_t*>(const_cast<char*>(ad.data()));
  ctx.adlen = uint32_t(ad.size());
  ctx.t_cost = passes;
  ctx.m_cost = memoryKiB;
  ctx.lanes = lanes;
  // The number of lanes changes the result, the number of threads only its speed.
  ctx.threads = lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc;
  {
    // Held for the computation alone; a caller waits here, without a time limit, until a slot is
    // free.
    SlotGuard slot;
    rc = argon2_ctx(&ctx, Argon2_id);
  }
  if (rc != ARGON2_OK) throw Error(std::string("Argon2-Berechnung fehlgeschlagen: ") + argon2_error_message(rc));
  return out;
}

std::string HashPassword(std::string_view password) {
  // A fresh salt for each call, so equal passwords give different strings. The 16 bytes become 22
  // base64 characters, the 32 of the key 43.
  std::string salt = randomBytes(16);
  std::string key = argon2idRaw(password, salt, kArgonPasses, kArgonMemoryKiB, kArgonLanes, 32);
  return "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) + "$m=" + std::to_string(kArgonMemoryKiB) +
         ",t=" + std::to_string(kArgonPasses) + ",p=" + std::to_string(kArgonLanes) + "$" + base64RawEncode(salt) +
         "$" + base64RawEncode(key);
}

bool VerifyPassword(std::string_view password, std::string_view hash) {
  // What is not bcrypt is taken for Argon2id, so an empty or foreign hash throws there instead of
  // giving false.
  if (isBcrypt(hash)) return verifyBcrypt(password, hash);
  return verifyArgon2id(password, hash);
}

// Looks at the prefix alone: bcrypt gives true, an Argon2id hash false whatever its parameters.
bool NeedsRehash(std::string_view hash) { return !startsWith(hash, "$argon2id$"); }

// Costs as much as a check against a hash that HashPassword makes. The first call also makes that
// hash, once for the process; later calls only read it, so threads can share it.
void dummyVerify(std::string_view password) {
  static std::once_flag once;
  static std::string dummy;
  std::call_once(once, [] { dummy = HashPassword("kein-Konto-Platzhalter-25"); });
  try {
    (void)VerifyPassword(password, dummy);
  } catch (const Error&) {
    // only the time spent counts here, not the result
  }
}

}  // namespace kh::auth

#pragma once
// Stored password hashes: every hash this system writes is Argon2id in PHC
// form; bcrypt hashes of older installations are still accepted and
// replaced at the next sign-in.
#include <cstdint>
#include <string>
#include <string_view>

namespace kh::auth {

// Parameters of every new hash: 64 MiB, 4 passes, 1 lane, 16-byte salt,
// 32-byte key.
inline constexpr uint32_t kArgonMemoryKiB = 65536;
inline constexpr uint32_t kArgonPasses = 4;
inline constexpr uint32_t kArgonLanes = 1;

// How many Argon2id derivations may run at the same time in this process;
// further sign-ins wait, so that parallel attempts cannot exhaust memory.
inline constexpr int kArgonParallelMax = 4;

// A new Argon2id PHC text with a fresh salt
// ("$argon2id$v=19$m=65536,t=4,p=1$<salt>$<key>", 97 characters).
std::string HashPassword(std::string_view password);

// Checks a password against a stored Argon2id or bcrypt hash. A mismatch
// is false; a hash that cannot be decoded throws kh::Error with the reason.
bool VerifyPassword(std::string_view password, std::string_view hash);

// True when the hash is not Argon2id and must be replaced after sign-in.
bool NeedsRehash(std::string_view hash);

// Runs a verification against a fixed hash and ignores the result, so that
// an unknown user name costs as much time as a wrong password.
void dummyVerify(std::string_view password);

// Raw Argon2id (version 19) with optional secret and associated data; the
// building block of the above. Throws kh::Error for parameters the
// algorithm refuses. Bounded by kArgonParallelMax like every derivation.
std::string argon2idRaw(std::string_view password, std::string_view salt, uint32_t passes, uint32_t memoryKiB,
                        uint32_t lanes, size_t keyLen, std::string_view secret = {}, std::string_view ad = {});

}  // namespace kh::auth

/*
 * Exercises hashing and verification from three sides: fixed texts with known answers, hashes
 * freshly made by HashPassword, and hashes made by the argon2 and htpasswd programs. The tool
 * tests build a shell command, take its output through run and hand the hash to VerifyPassword;
 * without the tool they skip, or fail when CI is set. Stored texts fall into two groups that must
 * stay apart: undecodable ones throw with an exact message, while decodable ones with unusable
 * parameters just count as no match. The last test runs more threads than there are derivation
 * slots.
 */
#include "auth/password.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auth/crypto.h"
#include "common/error.h"
#include "common/strings.h"

namespace kh::auth {
namespace {

// Output of a shell command, trailing line feed removed; nullopt when the
// program is missing or fails.
std::optional<std::string> run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 512> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The status is the shell's: a missing program gives 127 and so nullopt, even if output was
  // read. In a pipeline the last command decides.
  if (pclose(p) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// Use only directly in a test body: FAIL and GTEST_SKIP return from the enclosing function, so
// inside a helper the test would carry on.
#define KH_REQUIRE_TOOL(name)                                                       \
  if (!haveTool(name)) {                                                            \
    if (std::getenv("CI")) FAIL() << name << " missing in CI (scripts/setup.sh)"; \
    GTEST_SKIP() << name << " not installed";                                       \
  }

// Empty for a match and a mismatch alike, since the result is dropped; only a thrown Error gives
// text.
std::string errorOf(std::string_view pw, std::string_view hash) {
  try {
    VerifyPassword(pw, hash);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// RFC 9106, section 5.3 (Argon2id with secret and associated data).
TEST(Password, Argon2idRFC9106) {
  // Passes come before memory: 3 passes, 32 KiB, 4 lanes. Argon2 needs at least 8 KiB per lane, so
  // 32 is the minimum here.
  std::string tag = argon2idRaw(std::string(32, '\x01'), std::string(16, '\x02'), 3, 32, 4, 32,
                                std::string(8, '\x03'), std::string(12, '\x04'));
  EXPECT_EQ(hexLower(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Password, HashFormatAndVerify) {
  std::string h = HashPassword("richtig Pferd Batterie");
  EXPECT_EQ(h.size(), 97u);
  EXPECT_TRUE(startsWith(h, "$argon2id$v=19$m=65536,t=4,p=1$")) << h;
  // The leading '$' makes field 0 empty, so salt and key are fields 4 and 5. Unpadded base64 turns
  // 16 bytes into 22 characters and 32 into 43; with the prefix that is 31 + 22 + 1 + 43 = 97.
  EXPECT_EQ(split(h, '$')[4].size(), 22u);
  EXPECT_EQ(split(h, '$')[5].size(), 43u);
  EXPECT_TRUE(VerifyPassword("richtig Pferd Batterie", h));
  EXPECT_FALSE(VerifyPassword("richtig Pferd Batteriе", h));  // Cyrillic "е"
  EXPECT_NE(split(HashPassword("richtig Pferd Batterie"), '$')[4], split(h, '$')[4]);  // fresh salt
  EXPECT_FALSE(NeedsRehash(h));
  EXPECT_TRUE(NeedsRehash("$2y$04$KE6UseB6XBCmcSqUntN6oO1TY3N/3dRUHDnXLJ3UKMER.ZjLy8.Fu"));
  EXPECT_TRUE(NeedsRehash("!gesperrt"));
}

// Vector of the reference implementation's test suite; parameters in any order.
TEST(Password, ReferenceHashAndParameterOrder) {
  const std::string h = "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  EXPECT_FALSE(VerifyPassword("passwort", h));
  // The cost comes from the stored text, t=2 here, not from the constants for new hashes; the
  // unknown entries x and y=z are ignored.
  EXPECT_TRUE(VerifyPassword(
      "password", "$argon2id$v=19$p=1,t=2,x,y=z,m=65536$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc"));
}

TEST(Password, MalformedHashes) {
  const std::string key = "CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  struct Fall {
    std::string hash, error;
  };
  // The base64 offsets point at the added '=': the salt text has 11 characters and the key 43, so
  // counting from 0 it sits at 11 and 43.
  const Fall faelle[] = {
      {"", "kein gültiger Argon2id-PHC-String"},
      {"!gesperrt-bis-zum-ersten-Setzen", "kein gültiger Argon2id-PHC-String"},
      {"$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$" + key, "kein gültiger Argon2id-PHC-String"},
      {"$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$" + key + "$", "kein gültiger Argon2id-PHC-String"},
      {"$argon2id$x=19$m=65536,t=2,p=1$c29tZXNhbHQ$" + key, "ungültige Argon2-Version: input does not match format"},
      {"$argon2id$v=16$m=65536,t=2,p=1$c29tZXNhbHQ$" + key, "nicht unterstützte Argon2-Version 16"},
      {"$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ=$" + key,
       "Salt konnte nicht dekodiert werden: illegal base64 data at input byte 11"},
      {"$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$" + key + "=",
       "Hash konnte nicht dekodiert werden: illegal base64 data at input byte 43"},
      {"$2a$04$kurz", "bcrypt-Hash ungültig"},
      {"$2b$99$KE6UseB6XBCmcSqUntN6oO1TY3N/3dRUHDnXLJ3UKMER.ZjLy8.Fu", "bcrypt-Hash ungültig"},
  };
  for (const auto& f : faelle) EXPECT_EQ(errorOf("password", f.hash), f.error) << f.hash;
}

TEST(Password, UnrunnableParametersAreNoMatch) {
  const std::string tail = "$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  for (const std::string params : {"m=65536,t=0,p=1", "m=65536,p=1", "m=65536,t=2,p=0", "m=65536,t=2,p=256",
                                   "m=0,t=2,p=1", "m=65536,t=2"}) {
    EXPECT_FALSE(VerifyPassword("password", "$argon2id$v=19$" + params + tail)) << params;
  }
  EXPECT_FALSE(VerifyPassword("password", "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$"));
  // A salt shorter than the algorithm allows cannot be derived either.
  EXPECT_FALSE(VerifyPassword("password", "$argon2id$v=19$m=64,t=1,p=1$YWJj$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc"));
}

TEST(Password, HashesOfDebianArgon2Tool) {
  KH_REQUIRE_TOOL("argon2");
  struct Fall {
    const char* pw;
    const char* salt;
    const char* args;
  };
  // -m is an exponent, -k a plain KiB count: -m 16 means 2^16 = 65536 KiB, -m 10 means 1024.
  const Fall faelle[] = {
      {"geheim", "saltsaltsalt", "-id -t 4 -m 16 -p 1"},
      {"pass wört ∑", "0123456789abcdef", "-id -t 1 -k 256 -p 2 -l 24"},
      {"x", "another-salt", "-id -t 3 -m 10 -p 4 -l 64"},
  };
  for (const auto& f : faelle) {
    // printf '%s' adds no line feed, which argon2 would read as part of the password.
    auto h = run(std::string("printf '%s' '") + f.pw + "' | argon2 '" + f.salt + "' " + f.args + " -e");
    ASSERT_TRUE(h) << f.args;
    EXPECT_TRUE(VerifyPassword(f.pw, *h)) << *h;
    if (std::string(f.args).find("-m 16") == std::string::npos) {
      EXPECT_FALSE(VerifyPassword(std::string(f.pw) + "!", *h)) << *h;
    }
  }
}

TEST(Password, BcryptHashesOfHtpasswd) {
  KH_REQUIRE_TOOL("htpasswd");
  for (const char* pw : {"geheim 1", "Ünïcödé-Passwort", "a"}) {
    auto line = run(std::string("htpasswd -nbB -C 4 nutzer '") + pw + "'");
    ASSERT_TRUE(line);
    // Without a colon, npos + 1 wraps to 0 and the whole line is kept, which the prefix check then
    // rejects.
    std::string h = line->substr(line->find(':') + 1);
    ASSERT_TRUE(startsWith(h, "$2y$04$")) << h;
    EXPECT_TRUE(VerifyPassword(pw, h)) << h;
    EXPECT_FALSE(VerifyPassword(std::string(pw) + "x", h)) << h;
    std::string h2a = "$2a$" + h.substr(4), h2b = "$2b$" + h.substr(4);
    EXPECT_TRUE(VerifyPassword(pw, h2a));
    EXPECT_TRUE(VerifyPassword(pw, h2b));
  }
}

TEST(Password, ParallelChecksAllFinish) {
  // More simultaneous checks than slots: the extra ones wait, none fails.
  const std::string h = "$argon2id$v=19$m=1024,t=1,p=1$c29tZXNhbHQ$" +
                        base64RawEncode(argon2idRaw("pw", "somesalt", 1, 1024, 1, 32));
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  // 3 * 4 = 12 threads compete for 4 slots. An exception leaving a thread would end the whole test
  // program.
  for (int i = 0; i < 3 * kArgonParallelMax; ++i) ts.emplace_back([&] { ok += VerifyPassword("pw", h) ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 3 * kArgonParallelMax);
}

}  // namespace
}  // namespace kh::auth

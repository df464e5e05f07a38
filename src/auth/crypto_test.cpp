/*
 * Holds the primitives to the published RFC vectors and to hand-made edge cases, comparing digests
 * as lower-case hex. HMACSHA256 keeps its context and last key per thread, so the order of its
 * calls within a test matters.
 */
#include "auth/crypto.h"

#include <gtest/gtest.h>

#include "common/strings.h"

namespace kh::auth {
namespace {

// Only for well-formed literals: the result of hexDecode is dereferenced unchecked.
std::string unhex(std::string_view h) { return *hexDecode(h); }
std::string rep(char c, size_t n) { return std::string(n, c); }

// RFC 4231, test cases 1-4, 6 and 7 (case 5 checks a truncated MAC).
TEST(Crypto, HMACSHA256RFC4231) {
  struct Fall {
    std::string key, data, mac;
  };
  const Fall faelle[] = {
      {rep('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {rep('\xaa', 20), rep('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), rep('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {rep('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {rep('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& f : faelle) EXPECT_EQ(hexLower(HMACSHA256(f.key, f.data)), f.mac);
  // Case 5: the first 128 bits.
  EXPECT_EQ(hexLower(HMACSHA256(rep('\x0c', 20), "Test With Truncation")).substr(0, 32),
            "a3b6167473100ee06e0c796c2955552b");
}

// The MAC context is kept between calls: a repeated key, a changed key and
// the empty key (which OpenSSL would read as "keep the last one") must each
// give the MAC of the key asked for.
TEST(Crypto, HMACSHA256KeyChangesBetweenCalls) {
  const std::string leer = "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";
  const std::string jefe = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  const std::string frage = "what do ya want for nothing?";
  // Both rounds run on one thread and so on one context. The order covers a repeated key, the
  // change to the empty key and its repetition; the second round adds the way back from the empty
  // key to "Jefe".
  for (int runde = 0; runde < 2; ++runde) {
    EXPECT_EQ(hexLower(HMACSHA256("Jefe", frage)), jefe);
    EXPECT_EQ(hexLower(HMACSHA256("Jefe", frage)), jefe);
    EXPECT_EQ(hexLower(HMACSHA256("", "")), leer);
    EXPECT_EQ(hexLower(HMACSHA256("", "")), leer);
  }
}

// RFC 5869, test cases 1-3 (SHA-256).
TEST(Crypto, HKDFSHA256RFC5869) {
  // 42 bytes take two SHA-256 blocks, 32 + 10; the 82 bytes below take three, 32 + 32 + 18.
  EXPECT_EQ(hexLower(HKDFSHA256(rep('\x0b', 22), unhex("000102030405060708090a0b0c"),
                                unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  std::string ikm, salt, info;
  for (int i = 0x00; i <= 0x4f; ++i) ikm.push_back(char(i));
  for (int i = 0x60; i <= 0xaf; ++i) salt.push_back(char(i));
  // The counter is an int because a byte-sized one could never pass 0xff and end the loop.
  for (int i = 0xb0; i <= 0xff; ++i) info.push_back(char(i));
  EXPECT_EQ(hexLower(HKDFSHA256(ikm, salt, info, 82)),
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600"
            "c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
  // With an empty salt, the salt parameter is not passed to OpenSSL at all.
  EXPECT_EQ(hexLower(HKDFSHA256(rep('\x0b', 22), "", "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Crypto, Base64RoundTripAndRefusals) {
  // Lengths 0 to 39 cover whole groups of three bytes as well as rests of one and two.
  for (size_t n = 0; n < 40; ++n) {
    std::string b = randomBytes(n);
    EXPECT_EQ(base64URLDecode(base64URLEncode(b)), b);
    EXPECT_EQ(base64RawDecode(base64RawEncode(b)), b);
    EXPECT_EQ(base64URLEncode(b).find('='), std::string::npos);
  }
  // fb ff is 111110 111111 1111 in groups of six; two zero bits fill up the last, giving 62, 63
  // and 60. The first two are the values where the alphabets differ.
  EXPECT_EQ(base64RawEncode("\xfb\xff"), "+/8");
  EXPECT_EQ(base64URLEncode("\xfb\xff"), "-_8");
  std::string err;
  // Eleven valid characters come before the padding, so the first bad position is 11.
  EXPECT_FALSE(base64RawDecode("c29tZXNhbHQ=", &err));
  EXPECT_EQ(err, "illegal base64 data at input byte 11");
  EXPECT_FALSE(base64URLDecode("+/8"));
  EXPECT_FALSE(base64RawDecode("-_8"));
  EXPECT_FALSE(base64RawDecode("abcde"));  // one character too many for whole bytes
  EXPECT_FALSE(base64URLDecode("ab cd"));
  // "-_8" is the canonical form of two bytes; "-_9" differs only in unused bits.
  EXPECT_FALSE(base64URLDecode("-_9"));
  // The standard form ignores the leftover bits 01 that the URL form refuses.
  EXPECT_EQ(base64RawDecode("+/9"), std::string("\xfb\xff"));
}

TEST(Crypto, ConstantTimeEqualAndHex) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
  // Upper and lower case may be mixed; odd length and foreign letters are refused below.
  EXPECT_EQ(hexDecode("0aFf"), std::string("\x0a\xff"));
  EXPECT_FALSE(hexDecode("abc"));
  EXPECT_FALSE(hexDecode("zz"));
  EXPECT_EQ(randomBytes(32).size(), 32u);
  // Two equal draws of 16 bytes have a chance of 1 in 2^128.
  EXPECT_NE(randomBytes(16), randomBytes(16));
}

}  // namespace
}  // namespace kh::auth

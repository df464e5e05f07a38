/*
 * Wraps OpenSSL's MAC, KDF and random functions and carries its own base64 and hex codecs.
 * Algorithm objects are fetched once per process and shared, while the HMAC context is kept per
 * thread, so HMACSHA256 needs no lock. The four public base64 functions are one encoder and one
 * decoder with the alphabet and the strictness passed in. Failing OpenSSL calls throw Error,
 * refused text yields nullopt, and a failing random source aborts the process.
 */
#include "auth/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "common/error.h"
#include "common/log.h"

namespace kh::auth {

namespace {

// Fetching by name is costly, so it happens once, on the first call, and the object is never
// freed; each thread's context is made from it.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw Error("HMAC nicht verfügbar");
  return mac;
}

EVP_KDF* hkdfAlgorithm() {
  static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) throw Error("HKDF nicht verfügbar");
  return kdf;
}

constexpr const char* kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters; a rest of one byte gives two and a rest of two gives three,
// the unused low bits being zero. The bytes fb ff split into 62, 63 and 60 and give "-_8" in the
// URL alphabet.
std::string encode(std::string_view in, const char* alphabet) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  // Through unsigned char, since a negative char would spread its sign over the whole of v.
  auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (uint32_t(b(i)) << 16) | (uint32_t(b(i + 1)) << 8) | b(i + 2);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = in.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(b(i)) << 16;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    uint32_t v = (uint32_t(b(i)) << 16) | (uint32_t(b(i + 1)) << 8);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

int digit(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

std::optional<std::string> decode(std::string_view in, bool url, bool strict, std::string* err) {
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    int d = digit(in[i], url);
    if (d < 0) {
      if (err) *err = "illegal base64 data at input byte " + std::to_string(i);
      return std::nullopt;
    }
    // Old bits may run out at the top of acc: at most the lowest 12 are still to be read.
    acc = (acc << 6) | uint32_t(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  // One character over a multiple of four has only six bits and makes no byte. In strict mode the
  // leftover bits must be zero: "-_9" leaves the two bits 01 and is refused, "-_8" leaves 00. The
  // position reported for both refusals is the last character.
  if (in.size() % 4 == 1 || (strict && bits > 0 && (acc & ((1u << bits) - 1)) != 0)) {
    if (err) *err = "illegal base64 data at input byte " + std::to_string(in.size() - 1);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string HMACSHA256(std::string_view key, std::string_view data) {
  // Each thread keeps one context with the digest chosen and the last key
  // set: asking OpenSSL for the digest by name and deriving the key's pads
  // anew took a large share of checking and signing the session cookie.
  struct Kontext {
    EVP_MAC_CTX* ctx = nullptr;
    std::string key;
    bool keyed = false;
    ~Kontext() { EVP_MAC_CTX_free(ctx); }
  };
  thread_local Kontext k;
  if (!k.ctx) {
    k.ctx = EVP_MAC_CTX_new(hmacAlgorithm());
    if (!k.ctx) throw Error("HMAC nicht verfügbar");
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(k.ctx, params) != 1) {
      EVP_MAC_CTX_free(k.ctx);
      k.ctx = nullptr;
      throw Error("HMAC nicht verfügbar");
    }
  }
  // An empty key is set explicitly each time: OpenSSL reads a null key
  // as "keep the previous one".
  bool sameKey = k.keyed && !key.empty() && k.key == key;
  static const unsigned char kEmpty = 0;
  const unsigned char* keyBytes = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  // Cleared until the MAC is done: if a step fails and throws, the next call sets the key again
  // and does not rely on a half-prepared context.
  k.keyed = false;
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  bool ok = EVP_MAC_init(k.ctx, sameKey ? nullptr : keyBytes, sameKey ? 0 : key.size(), nullptr) == 1 &&
            EVP_MAC_update(k.ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
            EVP_MAC_final(k.ctx, out, &len, sizeof out) == 1;
  if (!ok) throw Error("HMAC-Berechnung fehlgeschlagen");
  if (!sameKey) k.key.assign(key);
  k.keyed = true;
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string HKDFSHA256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length) {
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(hkdfAlgorithm());
  if (!ctx) throw Error("HKDF nicht verfügbar");
  char digestName[] = "SHA256";
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size());
  // An empty salt is left out, which HKDF treats as a salt of 32 zero bytes for SHA-256.
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  int rc = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
  // Freed before rc is looked at, so that the throw below does not leak it.
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) throw Error("HKDF-Ableitung fehlgeschlagen");
  return out;
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    log::line(log::kFehler, "Zufallsquelle: RAND_bytes fehlgeschlagen");
    std::abort();
  }
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Settled here so that the possibly null pointers of empty views never reach CRYPTO_memcmp.
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64URLEncode(std::string_view bytes) { return encode(bytes, kURL); }
std::string base64RawEncode(std::string_view bytes) { return encode(bytes, kStd); }
std::optional<std::string> base64URLDecode(std::string_view text, std::string* err) {
  return decode(text, true, true, err);
}
// Lenient about leftover bits, unlike the URL form: "+/9" decodes to the same two bytes as "+/8".
std::optional<std::string> base64RawDecode(std::string_view text, std::string* err) {
  return decode(text, false, false, err);
}

std::optional<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  // Gives -1 for a character that is no digit; the caller has to catch it before hi * 16 + lo,
  // where it would pass for a value.
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = v(text[i]), lo = v(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi * 16 + lo));
  }
  return out;
}

}  // namespace kh::auth

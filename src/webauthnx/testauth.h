/*
 * Builds registration and assertion answers in memory, so a ceremony can be run without a browser
 * or a device. The CBOR helpers each return an encoded piece, and larger structures come from
 * joining these pieces in the right order. Authenticator holds the key, ids and counter; its
 * authenticator data goes into attestationObject or, followed by the SHA-256 of the client data,
 * into sign. The JSON builders come last and wrap the raw bytes in base64url.
 */
#pragma once
// A software authenticator for the tests: makes keys with OpenSSL and builds
// attestation objects, authenticator data and client data byte for byte as
// a CTAP2 authenticator and the browser do (canonical CBOR, DER signatures).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "common/base64.h"

namespace kh::webauthnx::testauth {

// Writes the CBOR initial byte, with the major type in the top three bits, followed by the
// argument in its shortest big-endian form. head(2, 300) gives 0x59 0x01 0x2C: 0x40 for major type
// 2, plus 25 for "two bytes follow".
inline std::string head(int major, uint64_t v) {
  std::string out;
  uint8_t m = uint8_t(major << 5);
  // Values below 24 fit into the low five bits, so head(5, 3) is the single byte 0xA3. The codes
  // 24 to 27 used below announce 1, 2, 4 or 8 further bytes.
  if (v < 24) {
    out += char(m | v);
  } else if (v <= 0xff) {
    out += char(m | 24);
    out += char(v);
  } else if (v <= 0xffff) {
    out += char(m | 25);
    for (int i = 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xff);
  } else if (v <= 0xffffffffULL) {
    out += char(m | 26);
    for (int i = 3; i >= 0; --i) out += char((v >> (8 * i)) & 0xff);
  } else {
    out += char(m | 27);
    for (int i = 7; i >= 0; --i) out += char((v >> (8 * i)) & 0xff);
  }
  return out;
}
// A negative v is stored as -1 - v under major type 1: -7 becomes head(1, 6), the byte 0x26. This
// form does not overflow even for the smallest int64_t.
inline std::string cInt(int64_t v) { return v >= 0 ? head(0, uint64_t(v)) : head(1, uint64_t(-1 - v)); }
inline std::string cBytes(const std::string& s) { return head(2, s.size()) + s; }
inline std::string cText(const std::string& s) { return head(3, s.size()) + s; }
// Only the header: the caller must append exactly n key/value pairs, already in canonical order.
// Neither the count nor the order is checked here.
inline std::string cMap(size_t n) { return head(5, n); }
inline std::string cArray(size_t n) { return head(4, n); }

inline std::string sha256(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

using PKey = std::shared_ptr<EVP_PKEY>;

// An unknown kind leaves k null and yields an empty PKey; EVP_PKEY_free accepts null, so the
// deleter still works.
inline PKey makeKey(const char* kind) {
  EVP_PKEY* k = nullptr;
  std::string s = kind;
  if (s == "P-256" || s == "P-384" || s == "P-521") k = EVP_EC_gen(kind);
  else if (s == "ED25519") k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  else if (s == "RSA") k = EVP_RSA_gen(2048);
  return PKey(k, EVP_PKEY_free);
}

// With pad 0 the number takes its minimal length; otherwise it is left-padded with zeros to pad
// bytes. EC coordinates need the padding, because a P-256 x that starts with a zero byte would
// otherwise come out as 31 bytes instead of 32.
inline std::string bnParam(EVP_PKEY* k, const char* name, size_t pad) {
  BIGNUM* bn = nullptr;
  // Since bn starts as null, OpenSSL allocates the number and it has to be freed here.
  EVP_PKEY_get_bn_param(k, name, &bn);
  std::string out(pad ? pad : size_t(BN_num_bytes(bn)), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), int(out.size()));
  BN_free(bn);
  return out;
}

// COSE_Key of a public key in canonical CTAP2 order.
inline std::string coseKey(EVP_PKEY* k, int64_t alg) {
  int id = EVP_PKEY_get_base_id(k);
  if (id == EVP_PKEY_EC) {
    // Curve and coordinate length follow from alg, not from the key, so the caller must pass the
    // alg that fits: -7 for P-256, -35 for P-384, otherwise P-521, whose 521 bits need 66 bytes.
    size_t len = alg == -7 ? 32 : alg == -35 ? 48 : 66;
    int64_t crv = alg == -7 ? 1 : alg == -35 ? 2 : 3;
    // The labels 1, 3, -1, -2, -3 encode as 01 03 20 21 22, which is ascending and therefore
    // canonical.
    return cMap(5) + cInt(1) + cInt(2) + cInt(3) + cInt(alg) + cInt(-1) + cInt(crv) + cInt(-2) +
           cBytes(bnParam(k, OSSL_PKEY_PARAM_EC_PUB_X, len)) + cInt(-3) +
           cBytes(bnParam(k, OSSL_PKEY_PARAM_EC_PUB_Y, len));
  }
  if (id == EVP_PKEY_ED25519) {
    std::string x(32, '\0');
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(x.data()), &n);
    // Ed25519 keys are written with algorithm -8 whatever alg was passed.
    return cMap(4) + cInt(1) + cInt(1) + cInt(3) + cInt(-8) + cInt(-1) + cInt(6) + cInt(-2) + cBytes(x);
  }
  return cMap(4) + cInt(1) + cInt(3) + cInt(3) + cInt(alg) + cInt(-1) + cBytes(bnParam(k, OSSL_PKEY_PARAM_RSA_N, 0)) +
         cInt(-2) + cBytes(bnParam(k, OSSL_PKEY_PARAM_RSA_E, 0));
}

inline std::string sign(EVP_PKEY* k, const std::string& data, int64_t alg = -7) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 does its own hashing, so OpenSSL requires a null digest for it.
  const EVP_MD* md = alg == -8 ? nullptr
                     : (alg == -35 || alg == -258 || alg == -38) ? EVP_sha384()
                     : (alg == -36 || alg == -259 || alg == -39) ? EVP_sha512()
                                                                  : EVP_sha256();
  EVP_DigestSignInit(ctx, &pctx, md, nullptr, k);
  // The PSS settings must come after the init call, which creates pctx, and before the first
  // EVP_DigestSign. The context owns pctx, so it is not freed separately.
  if (alg == -37 || alg == -38 || alg == -39) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  size_t len = 0;
  // The call without a buffer returns the maximum length. A DER-encoded ECDSA signature is often
  // shorter, hence the resize after the real call.
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string sig(len, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// A self-signed packed attestation certificate.
inline std::string attestationCert(EVP_PKEY* k, const std::string& ou, const std::string& aaguidExt, bool ca = false) {
  X509* c = X509_new();
  X509_set_version(c, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
  X509_gmtime_adj(X509_getm_notBefore(c), 0);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600);
  X509_set_pubkey(c, k);
  X509_NAME* n = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(n, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Testhersteller"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(ou.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Testschluessel"), -1, -1, 0);
  // n points into the certificate itself, so the issuer can be copied only once all subject
  // entries are in place.
  X509_set_issuer_name(c, n);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, ca ? "CA:TRUE" : "CA:FALSE");
  X509_add_ext(c, bc, -1);
  X509_EXTENSION_free(bc);
  // The extension value is itself a DER OCTET STRING, so the bytes are wrapped twice: 16 AAGUID
  // bytes become 04 10 plus the 16 bytes, and those 18 bytes go into the outer string. An empty
  // aaguidExt leaves the extension out.
  if (!aaguidExt.empty()) {
    ASN1_OCTET_STRING* inner = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(inner, reinterpret_cast<const unsigned char*>(aaguidExt.data()), int(aaguidExt.size()));
    unsigned char* der = nullptr;
    int len = i2d_ASN1_OCTET_STRING(inner, &der);
    ASN1_OCTET_STRING* outer = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(outer, der, len);
    ASN1_OBJECT* oid = OBJ_txt2obj("1.3.6.1.4.1.45724.1.1.4", 1);
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, outer);
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OBJECT_free(oid);
    ASN1_OCTET_STRING_free(outer);
    ASN1_OCTET_STRING_free(inner);
    OPENSSL_free(der);
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(c, k, EVP_sha256());
  unsigned char* der = nullptr;
  int len = i2d_X509(c, &der);
  std::string out(reinterpret_cast<const char*>(der), size_t(len));
  OPENSSL_free(der);
  X509_free(c);
  return out;
}

// One credential on the software authenticator.
struct Authenticator {
  // Key and alg belong together; a test that swaps the key must set the matching alg too, as
  // cose() relies on both.
  PKey key = makeKey("P-256");
  int64_t alg = -7;
  // The length of 24 includes the literal's terminating zero byte, so the id is binary and not
  // plain text.
  std::string credentialID = std::string("\x11\x22\x33\x44 test credential id", 24);
  std::string aaguid = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x01\x02\x03\x04\x05\x06\x07\x08", 16);
  uint32_t counter = 0;

  std::string cose() const { return coseKey(key.get(), alg); }

  // Big-endian, as the parser reads it: 258 becomes 00 00 01 02.
  static std::string counterBytes(uint32_t c) {
    return {char(c >> 24), char((c >> 16) & 0xff), char((c >> 8) & 0xff), char(c & 0xff)};
  }
  // Authenticator data of a registration (UP, UV, AT) with the attested
  // credential data.
  std::string registrationAuthData(const std::string& rpID, uint8_t flags = 0x45) const {
    // With the default 24-byte id the length field is 00 18 and the COSE key starts at offset 37 +
    // 16 + 2 + 24 = 79. The key has no length field of its own.
    return sha256(rpID) + char(flags) + counterBytes(counter) + aaguid + char(credentialID.size() >> 8) +
           char(credentialID.size() & 0xff) + credentialID + cose();
  }
  // Just the 37 fixed bytes; 0x05 is UP plus UV, without AT, as no credential data follows.
  std::string assertionAuthData(const std::string& rpID, uint8_t flags = 0x05) const {
    return sha256(rpID) + char(flags) + counterBytes(counter);
  }
};

// The returned text must be both hashed for the signature and sent unchanged, since serializing it
// again could alter the bytes. The challenge is inserted as given, so it must already be
// base64url.
inline std::string clientData(const std::string& type, const std::string& challenge, const std::string& origin) {
  boost::json::object o{{"type", type}, {"challenge", challenge}, {"origin", origin}, {"crossOrigin", false}};
  return boost::json::serialize(o);
}

// attestationObject with "fmt", "attStmt", "authData" in canonical order.
inline std::string attestationObject(const std::string& fmt, const std::string& attStmtCBOR,
                                     const std::string& authData) {
  // Canonical order puts shorter keys first: 3, 7 and 8 characters. attStmtCBOR must be one
  // complete item, for instance cMap(0) for the format "none".
  return cMap(3) + cText("fmt") + cText(fmt) + cText("attStmt") + attStmtCBOR + cText("authData") + cBytes(authData);
}

inline std::string registrationJSON(const std::string& rawID, const std::string& clientDataJSON,
                                    const std::string& attObj) {
  std::string id = base64URLEncode(rawID);
  boost::json::object o{{"id", id},
                        {"rawId", id},
                        {"type", "public-key"},
                        {"response", boost::json::object{{"clientDataJSON", base64URLEncode(clientDataJSON)},
                                                         {"attestationObject", base64URLEncode(attObj)}}}};
  return boost::json::serialize(o);
}

inline std::string assertionJSON(const std::string& rawID, const std::string& clientDataJSON,
                                 const std::string& authData, const std::string& sig, const std::string& userHandle) {
  std::string id = base64URLEncode(rawID);
  boost::json::object resp{{"clientDataJSON", base64URLEncode(clientDataJSON)},
                           {"authenticatorData", base64URLEncode(authData)},
                           {"signature", base64URLEncode(sig)}};
  // An empty handle is left out altogether, which the server reads as "none sent".
  if (!userHandle.empty()) resp["userHandle"] = base64URLEncode(userHandle);
  boost::json::object o{{"id", id}, {"rawId", id}, {"type", "public-key"}, {"response", resp}};
  return boost::json::serialize(o);
}

}  // namespace kh::webauthnx::testauth

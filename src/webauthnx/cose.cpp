/*
 * Turns COSE public keys into OpenSSL keys and checks signatures with them or with the key of an
 * X.509 certificate. algInfo maps an algorithm number to family, digest and curve; parse and
 * verifyWith both depend on it, so a number it lacks is refused on either path. Verify goes
 * through parse, VerifyWithCertificate takes the key out of the certificate, and both end in
 * verifyWith. CheckPackedCertificate examines certificate fields and no signature. The checks
 * return nothing on success and throw WebAuthnError on refusal.
 */
#include "webauthnx/cose.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "webauthnx/cbor.h"

namespace kh::webauthnx::cose {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

enum class Family { EC, RSA, RSAPSS, EdDSA };

struct AlgInfo {
  Family family;
  // Null for EdDSA: Ed25519 does its own hashing, and EVP_DigestVerifyInit must then get no
  // digest.
  const EVP_MD* (*md)();
  int curve;  // COSE curve for EC algorithms
};

// Must cover the entries of kAlgorithms in cose.h. Example: -35 gives EC, SHA-384 and curve 2, so
// parse then insists on a P-384 key with 48-byte coordinates.
std::optional<AlgInfo> algInfo(int64_t alg) {
  switch (alg) {
    case -7: return AlgInfo{Family::EC, EVP_sha256, 1};
    case -35: return AlgInfo{Family::EC, EVP_sha384, 2};
    case -36: return AlgInfo{Family::EC, EVP_sha512, 3};
    case -257: return AlgInfo{Family::RSA, EVP_sha256, 0};
    case -258: return AlgInfo{Family::RSA, EVP_sha384, 0};
    case -259: return AlgInfo{Family::RSA, EVP_sha512, 0};
    case -37: return AlgInfo{Family::RSAPSS, EVP_sha256, 0};
    case -38: return AlgInfo{Family::RSAPSS, EVP_sha384, 0};
    case -39: return AlgInfo{Family::RSAPSS, EVP_sha512, 0};
    case -8: return AlgInfo{Family::EdDSA, nullptr, 0};
    default: return std::nullopt;
  }
}

[[noreturn]] void bad(const std::string& what) { throw WebAuthnError("ungültiger COSE-Schlüssel: " + what); }

// The reference points into m, so it is valid only as long as the map lives. A value of another
// type is refused like a missing one, for instance a boolean y, which COSE uses for compressed
// points.
const std::string& bytesMember(const cbor::Item& m, int64_t key, const char* name) {
  const cbor::Item* v = m.get(key);
  if (!v || v->type != cbor::Type::Bytes) bad(std::string(name) + " fehlt");
  return v->str;
}

// Takes over bld and frees it on success and failure; callers must not touch it afterwards. The
// free comes before the params check so that the throw cannot leak it.
PKey fromData(const char* type, OSSL_PARAM_BLD* bld) {
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld), OSSL_PARAM_free);
  OSSL_PARAM_BLD_free(bld);
  if (!params) bad("Parameter");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* pk = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pk, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
    bad("Schlüsseldaten");
  return PKey(pk, EVP_PKEY_free);
}

struct Parsed {
  int64_t alg;
  PKey key;
};

Parsed parse(std::string_view coseKey) {
  // 4096 bytes leave room for the largest key accepted below, an RSA modulus of 1024 bytes with an
  // 8-byte exponent.
  cbor::Limits lim;
  lim.maxDepth = 2;
  lim.maxItems = 64;
  lim.maxInput = 4096;
  cbor::Item m;
  try {
    m = cbor::Decode(coseKey, lim);
  } catch (const CBORError& e) {
    bad(e.what());
  }
  if (m.type != cbor::Type::Map) bad("keine Map");
  const cbor::Item* kty = m.get(1);
  const cbor::Item* algItem = m.get(3);
  if (!kty || !kty->asInt()) bad("Schlüsseltyp fehlt");
  if (!algItem || !algItem->asInt()) bad("Algorithmus fehlt");
  int64_t alg = *algItem->asInt();
  auto info = algInfo(alg);
  if (!info) bad("Algorithmus " + std::to_string(alg) + " wird nicht unterstützt");
  int64_t type = *kty->asInt();

  switch (info->family) {
    case Family::EC: {
      if (type != 2) bad("Schlüsseltyp passt nicht zum Algorithmus");
      const cbor::Item* crv = m.get(-1);
      // A crv that is no integer makes asInt empty, which compares unequal to any curve and is
      // refused too.
      if (!crv || crv->asInt() != info->curve) bad("Kurve passt nicht zum Algorithmus");
      const char* group = info->curve == 1 ? "P-256" : info->curve == 2 ? "P-384" : "P-521";
      // 521 bits need 66 bytes, as 65 bytes hold 520.
      size_t len = info->curve == 1 ? 32 : info->curve == 2 ? 48 : 66;
      const std::string& x = bytesMember(m, -2, "x");
      const std::string& y = bytesMember(m, -3, "y");
      // Coordinates keep their leading zeros. A shorter x would move the border between x and y in
      // the joined point below.
      if (x.size() != len || y.size() != len) bad("Koordinatenlänge");
      // Uncompressed point form: the byte 4, then x and y, which makes 65 bytes for P-256.
      std::string point = "\x04" + x + y;
      OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
      // The builder keeps a pointer to the octets, not a copy, so point has to live until fromData
      // has built the parameters.
      if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
          OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        OSSL_PARAM_BLD_free(bld);
        bad("Parameter");
      }
      PKey key = fromData("EC", bld);
      std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> chk(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                      EVP_PKEY_CTX_free);
      if (!chk || EVP_PKEY_public_check(chk.get()) != 1) bad("Punkt liegt nicht auf der Kurve");
      return {alg, std::move(key)};
    }
    case Family::RSA:
    case Family::RSAPSS: {
      if (type != 3) bad("Schlüsseltyp passt nicht zum Algorithmus");
      const std::string& n = bytesMember(m, -1, "n");
      const std::string& e = bytesMember(m, -2, "e");
      if (n.empty() || n.size() > 1024 || e.empty() || e.size() > 8) bad("RSA-Parameter");
      BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), int(n.size()), nullptr);
      BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), int(e.size()), nullptr);
      OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
      // The chain stops at the first null or failed push, and the free functions below accept
      // null. The builder refers to bn and be until fromData converts it.
      bool ok = bn && be && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) == 1 &&
                OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be) == 1;
      if (!ok) {
        BN_free(bn);
        BN_free(be);
        OSSL_PARAM_BLD_free(bld);
        bad("RSA-Parameter");
      }
      PKey key = fromData("RSA", bld);
      BN_free(bn);
      BN_free(be);
      return {alg, std::move(key)};
    }
    case Family::EdDSA: {
      if (type != 1) bad("Schlüsseltyp passt nicht zum Algorithmus");
      const cbor::Item* crv = m.get(-1);
      if (!crv || crv->asInt() != 6) bad("nur Ed25519 wird unterstützt");
      const std::string& x = bytesMember(m, -2, "x");
      if (x.size() != 32) bad("Schlüssellänge");
      EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(x.data()), x.size());
      if (!pk) bad("Schlüsseldaten");
      return {alg, PKey(pk, EVP_PKEY_free)};
    }
  }
  bad("Algorithmus");
}

// Looks alg up again because VerifyWithCertificate passes a number that parse has not seen. The
// family must fit the key type: -257 with an EC key is refused before OpenSSL verifies anything.
void verifyWith(EVP_PKEY* key, int64_t alg, std::string_view data, std::string_view sig) {
  auto info = algInfo(alg);
  if (!info) throw WebAuthnError("Signaturalgorithmus " + std::to_string(alg) + " wird nicht unterstützt");
  int keyType = EVP_PKEY_get_base_id(key);
  bool fits = (info->family == Family::EC && keyType == EVP_PKEY_EC) ||
              ((info->family == Family::RSA || info->family == Family::RSAPSS) && keyType == EVP_PKEY_RSA) ||
              (info->family == Family::EdDSA && keyType == EVP_PKEY_ED25519);
  if (!fits) throw WebAuthnError("Signaturalgorithmus passt nicht zum Schlüssel");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to ctx and must not be freed. It exists only after this call, so the PSS settings
  // follow it and precede EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, info->md ? info->md() : nullptr, nullptr, key) != 1)
    throw WebAuthnError("Signaturprüfung nicht möglich");
  if (info->family == Family::RSAPSS) {
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)
      throw WebAuthnError("Signaturprüfung nicht möglich");
  }
  // One call over the whole data, since Ed25519 has no separate update and final steps in OpenSSL.
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // A mismatch gives 0 and other errors may give negative values, so only 1 counts as valid.
  if (rc != 1) throw WebAuthnError("Signatur ist ungültig");
}

}  // namespace

bool Supported(int64_t alg) { return algInfo(alg).has_value(); }

// Builds the whole key and drops it, so the number comes back only for a key that Verify could
// load.
int64_t KeyAlgorithm(std::string_view coseKey) { return parse(coseKey).alg; }

void Verify(std::string_view coseKey, std::string_view data, std::string_view sig, int64_t alg) {
  Parsed p = parse(coseKey);
  if (alg != 0 && alg != p.alg) throw WebAuthnError("Signaturalgorithmus passt nicht zum Schlüssel");
  verifyWith(p.key.get(), p.alg, data, sig);
}

void VerifyWithCertificate(std::string_view certDER, std::string_view data, std::string_view sig, int64_t alg) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(certDER.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(certDER.size())), X509_free);
  if (!cert) throw WebAuthnError("Attestierungszertifikat ist ungültig");
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key) throw WebAuthnError("Attestierungszertifikat ist ungültig");
  verifyWith(key, alg, data, sig);
}

void CheckPackedCertificate(std::string_view certDER, std::string_view aaguid) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(certDER.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(certDER.size())), X509_free);
  // d2i_X509 moves p behind the certificate it read. If p is not at the end of the input, extra
  // bytes follow and the input is refused.
  if (!cert || p != reinterpret_cast<const unsigned char*>(certDER.data()) + certDER.size())
    throw WebAuthnError("Attestierungszertifikat ist ungültig");
  if (X509_get_version(cert.get()) != X509_VERSION_3)
    throw WebAuthnError("Attestierungszertifikat hat nicht die Version 3");
  X509_NAME* subject = X509_get_subject_name(cert.get());
  bool ou = false;
  // The search starts after index i, so -1 covers the first entry, and a negative result ends it.
  // One matching OU among several is enough.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, i)) >= 0;) {
    ASN1_STRING* d = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    std::string_view v(reinterpret_cast<const char*>(ASN1_STRING_get0_data(d)), size_t(ASN1_STRING_length(d)));
    if (v == "Authenticator Attestation") ou = true;
  }
  if (!ou) throw WebAuthnError("Attestierungszertifikat: OU ist nicht \"Authenticator Attestation\"");
  int crit = 0;
  BASIC_CONSTRAINTS* bc =
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert.get(), NID_basic_constraints, &crit, nullptr));
  // Without the extension bc is null and the certificate counts as no CA; the free accepts null.
  bool ca = bc && bc->ca;
  BASIC_CONSTRAINTS_free(bc);
  if (ca) throw WebAuthnError("Attestierungszertifikat ist ein CA-Zertifikat");
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj("1.3.6.1.4.1.45724.1.1.4", 1),
                                                                 ASN1_OBJECT_free);
  int idx = oid ? X509_get_ext_by_OBJ(cert.get(), oid.get(), -1) : -1;
  if (idx >= 0) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), idx);
    if (X509_EXTENSION_get_critical(ext)) throw WebAuthnError("Attestierungszertifikat: AAGUID-Erweiterung ist kritisch");
    ASN1_OCTET_STRING* outer = X509_EXTENSION_get_data(ext);
    // The extension value wraps a second OCTET STRING: the bytes 4 and 16, then the 16 AAGUID
    // bytes, 18 in all. Decoding the inner one drops those two header bytes.
    const unsigned char* q = ASN1_STRING_get0_data(outer);
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> inner(
        d2i_ASN1_OCTET_STRING(nullptr, &q, ASN1_STRING_length(outer)), ASN1_OCTET_STRING_free);
    if (!inner) throw WebAuthnError("Attestierungszertifikat: AAGUID-Erweiterung ist ungültig");
    std::string_view v(reinterpret_cast<const char*>(ASN1_STRING_get0_data(inner.get())),
                       size_t(ASN1_STRING_length(inner.get())));
    // Compares raw bytes, so aaguid must be the binary form and not hex digits.
    if (v != aaguid) throw WebAuthnError("Attestierungszertifikat: AAGUID passt nicht zum Authentifikator");
  }
}

}  // namespace kh::webauthnx::cose

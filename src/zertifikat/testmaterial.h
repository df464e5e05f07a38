#pragma once
// Test material only: certificates and keys made in memory for the tests of
// the certificate reader, the S/MIME signer and the signature pages. Not
// used by any production code.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kh::zertifikat::test {

struct Ausweis {
  std::string CertPEM;
  std::string KeyPEM;  // unencrypted PKCS#8
};

struct Vorgabe {
  std::string CN = "Test";
  std::string Organisation;          // O; with an empty CN the whole name is shown
  std::vector<std::string> EMails;   // subjectAltName e-mail entries
  std::string SubjektEMail;          // emailAddress attribute of the subject
  long VonSekunden = -3600;          // notBefore relative to now
  long BisSekunden = 365L * 86400;   // notAfter relative to now
  std::string KeyUsage;              // e.g. "digitalSignature" (empty: no extension)
  std::string ExtKeyUsage;           // e.g. "emailProtection" (empty: no extension)
  bool CA = false;
  bool RSA = false;                  // RSA 2048 instead of EC P-256
  long Serie = 0x0ABCDEF;
};

inline std::string bioText(BIO* b) {
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  return std::string(d, size_t(n));
}

inline EVP_PKEY* neuerSchluessel(bool rsa) {
  return rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
}

inline EVP_PKEY* schluesselAusPEM(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return k;
}

inline X509* zertAusPEM(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return x;
}

inline void erweiterung(X509* x, X509* aussteller, int nid, const std::string& wert) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, aussteller, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, wert.c_str());
  if (!ext) throw std::runtime_error("Erweiterung " + wert);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate after the given rules, self-signed or issued by `von`;
// `schluesselPEM` reuses a key instead of making a new one.
inline Ausweis erzeugen(const Vorgabe& v, const Ausweis* von = nullptr, const std::string& schluesselPEM = "") {
  EVP_PKEY* k = schluesselPEM.empty() ? neuerSchluessel(v.RSA) : schluesselAusPEM(schluesselPEM);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), v.Serie);
  X509_gmtime_adj(X509_getm_notBefore(x), v.VonSekunden);
  X509_gmtime_adj(X509_getm_notAfter(x), v.BisSekunden);
  X509_set_pubkey(x, k);
  X509_NAME* n = X509_get_subject_name(x);
  auto add = [&](const char* feld, const std::string& wert) {
    if (!wert.empty())
      X509_NAME_add_entry_by_txt(n, feld, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(wert.c_str()), -1,
                                 -1, 0);
  };
  add("C", "DE");
  add("O", v.Organisation);
  add("CN", v.CN);
  add("emailAddress", v.SubjektEMail);
  X509* ausstellerZert = von ? zertAusPEM(von->CertPEM) : x;
  EVP_PKEY* ausstellerKey = von ? schluesselAusPEM(von->KeyPEM) : k;
  X509_set_issuer_name(x, X509_get_subject_name(ausstellerZert));
  if (v.CA) erweiterung(x, ausstellerZert, NID_basic_constraints, "critical,CA:TRUE");
  if (!v.KeyUsage.empty()) erweiterung(x, ausstellerZert, NID_key_usage, v.KeyUsage);
  if (!v.ExtKeyUsage.empty()) erweiterung(x, ausstellerZert, NID_ext_key_usage, v.ExtKeyUsage);
  if (!v.EMails.empty()) {
    std::string san;
    for (const auto& e : v.EMails) san += (san.empty() ? "email:" : ",email:") + e;
    erweiterung(x, ausstellerZert, NID_subject_alt_name, san);
  }
  erweiterung(x, ausstellerZert, NID_subject_key_identifier, "hash");
  X509_sign(x, ausstellerKey, EVP_sha256());
  Ausweis a;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  a.CertPEM = bioText(b);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  a.KeyPEM = bioText(b);
  BIO_free(b);
  if (von) {
    X509_free(ausstellerZert);
    EVP_PKEY_free(ausstellerKey);
  }
  X509_free(x);
  EVP_PKEY_free(k);
  return a;
}

}  // namespace kh::zertifikat::test

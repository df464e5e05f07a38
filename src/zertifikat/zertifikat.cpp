/*
 * Turns certificates and private keys from PEM text or a PKCS#12 file into one normal form and
 * describes certificates for display. AusPKCS12 produces PEM material; Parsen reads such material,
 * decrypts the key if needed, checks that it belongs to the certificate and returns DER with the
 * key as unencrypted PKCS#8. Beschreiben works on the DER of one certificate. The OpenSSL error
 * queue is shared by these steps on a thread, so the helpers empty it after attempts that may
 * fail; otherwise an old error could show up as the cause of a later one.
 */
#include "zertifikat/zertifikat.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "zertifikat/ossl.h"
#include "zertifikat/pem.h"

namespace kh::zertifikat {

namespace {

using ossl::Freigabe;
using ossl::PKeyPtr;
using ossl::X509Ptr;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freigabe<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Freigabe<X509_SIG, X509_SIG_free>>;
using ossl::BioPtr;
using P12Ptr = std::unique_ptr<PKCS12, Freigabe<PKCS12, PKCS12_free>>;
using Pbe2Ptr = std::unique_ptr<PBE2PARAM, Freigabe<PBE2PARAM, PBE2PARAM_free>>;
using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, Freigabe<PBKDF2PARAM, PBKDF2PARAM_free>>;

// Text of the last OpenSSL error, for causes passed on to the user.
std::string osslFehler(const char* ersatz) {
  // Reads the newest queued error and then empties the queue, so it must be called before anything
  // else clears it. With no error queued, or one without a reason text, the caller's fallback is
  // returned.
  unsigned long e = ERR_peek_last_error();
  std::string text;
  if (e != 0) {
    const char* r = ERR_reason_error_string(e);
    text = r ? r : "";
  }
  ERR_clear_error();
  return text.empty() ? ersatz : text;
}

// Gives an empty pointer for bytes that are no certificate; the caller has to check it.
X509Ptr x509Aus(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr x(d2i_X509(nullptr, &p, long(der.size())));
  ERR_clear_error();
  return x;
}

std::string x509Der(X509* x) {
  // With a null buffer pointer i2d allocates the output itself, and it must be released with
  // OPENSSL_free.
  unsigned char* buf = nullptr;
  int n = i2d_X509(x, &buf);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), size_t(n));
  OPENSSL_free(buf);
  return out;
}

// Returns an empty string when the key has no PKCS#8 form; Parsen and AusPKCS12 turn that into an
// error.
std::string pkcs8Der(EVP_PKEY* k) {
  P8Ptr p8(EVP_PKEY2PKCS8(k));
  if (!p8) return {};
  unsigned char* buf = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buf);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(buf), size_t(n));
  // The buffer holds the key in the clear, so it is overwritten before its memory goes back to the
  // allocator.
  OPENSSL_cleanse(buf, size_t(n));
  OPENSSL_free(buf);
  return out;
}

// PKCS#8 (unencrypted) DER to a key.
PKeyPtr ausPKCS8(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, long(der.size())));
  if (!p8) return nullptr;
  return PKeyPtr(EVP_PKCS82PKEY(p8.get()));
}

// Unencrypted key DER in the formats tried in this order: PKCS#1 RSA,
// PKCS#8, SEC 1 elliptic curve.
PKeyPtr schluesselAusDer(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* p = start;
  PKeyPtr k(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, long(der.size())));
  if (!k) k = ausPKCS8(der);
  if (!k) {
    // The d2i functions advance the pointer they are given, so each attempt begins again at the
    // first byte.
    p = start;
    k.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, long(der.size())));
  }
  // A key that is not in the first format leaves errors of the failed attempts behind even when a
  // later one succeeds.
  ERR_clear_error();
  return k;
}

// The bytes 0A FF with ":" give "0A:FF"; a null separator gives "0AFF".
std::string hexPaare(const unsigned char* d, size_t n, const char* trenner) {
  static const char* ziffern = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i && trenner) out += trenner;
    out += ziffern[d[i] >> 4];
    out += ziffern[d[i] & 15];
  }
  return out;
}

// The 32 raw bytes of SHA-256 over the DER, used as the key for dropping duplicates and, through
// hexPaare, for display.
std::string fingerabdruckRoh(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(der.data(), der.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

bool kennungIst(const ASN1_OBJECT* o, int nid) { return o && OBJ_obj2nid(o) == nid; }

[[noreturn]] void nichtLesbar(const std::string& ursache) {
  throw Error("Verschlüsselter Schlüssel nicht lesbar: " + ursache);
}

// An encrypted PKCS#8 key: only PBES2 with PBKDF2 (HMAC-SHA-1/-256/-384/
// -512, 1 to 10,000,000 rounds) and AES-CBC or triple DES-CBC are read.
PKeyPtr verschluesseltesPKCS8(std::string_view der, const std::string& passphrase) {
  // The algorithm parameters are checked one by one before decrypting, so that an unsupported
  // method gets its own message and a failure of the decryption itself can be put down to the
  // passphrase or a damaged key.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  SigPtr sig(d2i_X509_SIG(nullptr, &p, long(der.size())));
  if (!sig) nichtLesbar(osslFehler("ungültige ASN.1-Struktur"));
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* daten = nullptr;
  X509_SIG_get0(sig.get(), &alg, &daten);
  const ASN1_OBJECT* algOid = nullptr;
  const void* algParam = nullptr;
  int algParamTyp = 0;
  X509_ALGOR_get0(&algOid, &algParamTyp, &algParam, alg);
  if (!kennungIst(algOid, NID_pbes2))
    throw Error(
        "Das Verschlüsselungsverfahren des Schlüssels wird nicht unterstützt (nur PBES2). Bitte als PKCS#12-Datei "
        "hochladen.");
  // algParam is an untyped pointer; the cast to ASN1_STRING below is valid for a sequence, so the
  // type has to be checked first.
  if (algParamTyp != V_ASN1_SEQUENCE) nichtLesbar("PBES2-Parameter fehlen");
  Pbe2Ptr pbe2(static_cast<PBE2PARAM*>(
      ASN1_item_unpack(static_cast<const ASN1_STRING*>(algParam), ASN1_ITEM_rptr(PBE2PARAM))));
  if (!pbe2) nichtLesbar(osslFehler("ungültige PBES2-Parameter"));
  if (!kennungIst(pbe2->keyfunc->algorithm, NID_id_pbkdf2))
    throw Error("Die Schlüsselableitung des Schlüssels wird nicht unterstützt (nur PBKDF2).");
  if (!pbe2->keyfunc->parameter || pbe2->keyfunc->parameter->type != V_ASN1_SEQUENCE)
    nichtLesbar("PBKDF2-Parameter fehlen");
  Pbkdf2Ptr kdf(static_cast<PBKDF2PARAM*>(
      ASN1_item_unpack(pbe2->keyfunc->parameter->value.sequence, ASN1_ITEM_rptr(PBKDF2PARAM))));
  if (!kdf) nichtLesbar(osslFehler("ungültige PBKDF2-Parameter"));
  // The hash function is an optional field; when it is absent PBKDF2 means HMAC-SHA-1, which is on
  // the accepted list.
  if (kdf->prf) {
    int prf = OBJ_obj2nid(kdf->prf->algorithm);
    if (prf != NID_hmacWithSHA1 && prf != NID_hmacWithSHA256 && prf != NID_hmacWithSHA384 &&
        prf != NID_hmacWithSHA512)
      throw Error("Die Hashfunktion der Schlüsselableitung wird nicht unterstützt.");
  }
  int64_t runden = 0;
  // The number of rounds comes from the file and sets the computing time, so it is bounded before
  // any key is derived. A number too large for 64 bits already fails in the conversion.
  if (!kdf->iter || ASN1_INTEGER_get_int64(&runden, kdf->iter) != 1 || runden < 1 || runden > 10000000) {
    ERR_clear_error();
    nichtLesbar("ungültige Zahl der Ableitungsrunden");
  }
  // The salt is a choice type in ASN.1; the form that names another algorithm as its source is
  // refused.
  if (!kdf->salt || kdf->salt->type != V_ASN1_OCTET_STRING) nichtLesbar("ungültiges Salz der Schlüsselableitung");
  int chiffre = OBJ_obj2nid(pbe2->encryption->algorithm);
  if (chiffre != NID_aes_128_cbc && chiffre != NID_aes_192_cbc && chiffre != NID_aes_256_cbc &&
      chiffre != NID_des_ede3_cbc)
    throw Error("Das Verschlüsselungsverfahren des Schlüssels wird nicht unterstützt.");
  // A wrong passphrase shows as bad padding or as decrypted bytes that are no key structure. It
  // can also surface one step later, when the structure is turned into a key, so both failures
  // give the same message.
  P8Ptr p8(PKCS8_decrypt(sig.get(), passphrase.data(), int(passphrase.size())));
  ERR_clear_error();
  if (!p8) throw Error("Die Passphrase ist falsch oder der Schlüssel beschädigt.");
  PKeyPtr k(EVP_PKCS82PKEY(p8.get()));
  ERR_clear_error();
  if (!k) throw Error("Die Passphrase ist falsch oder der Schlüssel beschädigt.");
  return k;
}

// OpenSSL calls this for the passphrase, with u pointing to the std::string. A passphrase longer
// than the buffer is reported as failure rather than cut off; the result is the length, and no
// terminating zero is written.
int passphraseRueckruf(char* buf, int size, int, void* u) {
  const auto* pw = static_cast<const std::string*>(u);
  if (pw->size() > size_t(size)) return -1;
  std::copy(pw->begin(), pw->end(), buf);
  return int(pw->size());
}

// A legacy PEM key with "Proc-Type: 4,ENCRYPTED": OpenSSL's PEM reader
// decrypts it from the original block text.
PKeyPtr verschluesseltesAltesPEM(const PEMBlock& b, const std::string& passphrase) {
  std::string text = "-----BEGIN " + b.Typ + "-----\n";
  // The map yields its keys sorted, which would put "DEK-Info" before "Proc-Type". OpenSSL's
  // reader expects "Proc-Type" first, hence the two passes.
  for (const auto& [k, v] : b.Kopf) {
    if (k == "Proc-Type") text += k + ": " + v + "\n";
  }
  for (const auto& [k, v] : b.Kopf) {
    if (k != "Proc-Type") text += k + ": " + v + "\n";
  }
  text += "\n";
  std::string rest = pemKodieren(b.Typ, b.Bytes);
  // pemKodieren writes its own BEGIN line; it is cut off because the text already starts with one
  // and the headers must stand between it and the body.
  text += rest.substr(rest.find('\n') + 1);
  BioPtr bio(BIO_new_mem_buf(text.data(), int(text.size())));
  // The callback argument is a non-const void pointer, so it gets a local copy, which outlives the
  // read call.
  std::string pw = passphrase;
  PKeyPtr k(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphraseRueckruf, &pw));
  ERR_clear_error();
  if (!k) throw Error("Die Passphrase ist falsch oder der Schlüssel beschädigt.");
  return k;
}

// Prefers the common name as UTF-8. If it is missing, blank or not convertible, the whole name is
// printed in RFC 2253 form.
std::string nameText(const X509_NAME* n) {
  int pos = X509_NAME_get_index_by_NID(n, NID_commonName, -1);
  if (pos >= 0) {
    const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, pos));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, s);
    if (len >= 0) {
      std::string cn(reinterpret_cast<char*>(utf8), size_t(len));
      OPENSSL_free(utf8);
      if (!trim(cn).empty()) return cn;
    }
    ERR_clear_error();
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  // Without ESC_MSB the bytes of non-ASCII letters stay as UTF-8; with it "ä" would be printed as
  // "\C3\A4".
  X509_NAME_print_ex(bio.get(), n, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* d = nullptr;
  long len = BIO_get_mem_data(bio.get(), &d);
  return std::string(d, size_t(len));
}

Zeit zeitAus(const ASN1_TIME* t) {
  std::tm tm{};
  // A missing or unreadable time gives the default Zeit instead of an error. The fields are in
  // GMT, hence timegm and not mktime below.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return Zeit{};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The PKCS#12 reader gets a library context of its own with the legacy
// provider, so that files protected with RC2 or RC4 (older Windows exports)
// open; the rest of the process keeps the default algorithms only.
OSSL_LIB_CTX* pkcs12Kontext() {
  // Built once on first use and kept until the process ends. The default provider is loaded
  // explicitly because loading another one turns off its automatic loading. If the legacy provider
  // is not available the context still serves files with current algorithms.
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c) {
      OSSL_PROVIDER_load(c, "default");
      if (!OSSL_PROVIDER_load(c, "legacy")) ERR_clear_error();
    }
    return c;
  }();
  return ctx;
}

// Swaps the default library context of the current thread and puts the former one back on leaving
// the scope, also when an exception is thrown. With a null context nothing is changed or restored.
struct KontextWechsel {
  OSSL_LIB_CTX* vorher = nullptr;
  explicit KontextWechsel(OSSL_LIB_CTX* c) {
    if (c) vorher = OSSL_LIB_CTX_set0_default(c);
  }
  ~KontextWechsel() {
    if (vorher) OSSL_LIB_CTX_set0_default(vorher);
  }
};

}  // namespace

// Tests for non-blank text alone; whether it can be read and the two parts match is found out by
// Parsen.
bool Material::Vorhanden() const { return !trim(CertPEM).empty() && !trim(KeyPEM).empty(); }

Geparst Material::Parsen() const {
  Geparst g;
  auto zertifikate = Zertifikate(CertPEM);
  if (zertifikate.empty()) throw Error("Das Zertifikat ist kein gültiger PEM-Block.");
  // The first readable certificate counts as the holder's own; further ones in CertPEM are treated
  // as part of the chain below.
  g.Zertifikat = zertifikate.front();

  const PEMBlock* block = nullptr;
  auto bloecke = pemBloecke(KeyPEM);
  for (const auto& b : bloecke) {
    // A substring match, so "RSA PRIVATE KEY", "EC PRIVATE KEY" and "ENCRYPTED PRIVATE KEY" are
    // taken too, while a preceding "EC PARAMETERS" block is passed over. The pointer refers into
    // bloecke, which must stay unchanged while block is in use.
    if (b.Typ.find("PRIVATE KEY") != std::string::npos) {
      block = &b;
      break;
    }
  }
  if (!block) throw Error("Im privaten Schlüssel wurde kein PEM-Block gefunden.");
  PKeyPtr schluessel;
  // Legacy encrypted keys keep a plain type such as "RSA PRIVATE KEY"; their encryption shows in
  // the Proc-Type header alone.
  bool altVerschluesselt = false;
  if (auto it = block->Kopf.find("Proc-Type"); it != block->Kopf.end())
    altVerschluesselt = it->second.find("ENCRYPTED") != std::string::npos;
  if (block->Typ == "ENCRYPTED PRIVATE KEY" || altVerschluesselt) {
    if (Passphrase.empty()) throw Error("Der Schlüssel ist verschlüsselt, aber es ist keine Passphrase hinterlegt.");
    schluessel = altVerschluesselt ? verschluesseltesAltesPEM(*block, Passphrase)
                                   : verschluesseltesPKCS8(block->Bytes, Passphrase);
  } else {
    schluessel = schluesselAusDer(block->Bytes);
    if (!schluessel) throw Error("Unbekanntes oder nicht unterstütztes Schlüsselformat.");
  }

  X509Ptr x = x509Aus(g.Zertifikat.DER);
  EVP_PKEY* oeffentlich = x ? X509_get0_pubkey(x.get()) : nullptr;
  // EVP_PKEY_eq answers 1 for equal keys and 0 or a negative number otherwise, so a comparison
  // with 1 also rejects differing key types. The private key is non-null here, since each branch
  // above throws on failure.
  bool passt = oeffentlich && EVP_PKEY_eq(oeffentlich, schluessel.get()) == 1;
  ERR_clear_error();
  if (!passt) throw Error("Zertifikat und privater Schlüssel passen nicht zusammen.");
  // Whatever format the key came in, the result carries unencrypted PKCS#8, the form SchluesselPEM
  // reads.
  g.Schluessel.DER = pkcs8Der(schluessel.get());
  if (g.Schluessel.DER.empty()) throw Error("Unbekanntes oder nicht unterstütztes Schlüsselformat.");

  // Starts with the holder's own certificate so that it cannot reappear in the chain. With A, B in
  // CertPEM and B, C, A in ChainPEM, Kette becomes B, C: first occurrences in their order.
  std::set<std::string> gesehen{fingerabdruckRoh(g.Zertifikat.DER)};
  auto weitere = Zertifikate(ChainPEM);
  zertifikate.insert(zertifikate.end(), weitere.begin(), weitere.end());
  for (size_t i = 1; i < zertifikate.size(); ++i) {
    if (gesehen.insert(fingerabdruckRoh(zertifikate[i].DER)).second) g.Kette.push_back(zertifikate[i]);
  }
  return g;
}

std::vector<X509Zertifikat> Zertifikate(std::string_view text) {
  std::vector<X509Zertifikat> out;
  for (const auto& b : pemBloecke(text)) {
    // Blocks of other types and certificates that cannot be parsed are left out silently, so
    // callers that need one must check for an empty result.
    if (b.Typ != "CERTIFICATE") continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b.Bytes.data());
    X509Ptr x(d2i_X509(nullptr, &p, long(b.Bytes.size())));
    ERR_clear_error();
    if (!x) continue;
    // Encoding the parsed certificate again drops bytes that follow it in the block, so equal
    // certificates get equal fingerprints.
    out.push_back(X509Zertifikat{x509Der(x.get())});
  }
  return out;
}

std::string ZertifikatePEM(const std::vector<X509Zertifikat>& zertifikate) {
  std::string out;
  for (const auto& z : zertifikate) out += pemKodieren("CERTIFICATE", z.DER);
  return out;
}

std::string SchluesselPEM(const Privatschluessel& schluessel) {
  // Parsing the DER first makes bytes that are no key fail here instead of ending up in a PEM
  // block.
  PKeyPtr k = ausPKCS8(schluessel.DER);
  ERR_clear_error();
  if (!k) throw Error("Der private Schlüssel lässt sich nicht als PKCS#8 darstellen.");
  return pemKodieren("PRIVATE KEY", pkcs8Der(k.get()));
}

Material AusPKCS12(std::string_view datei, const std::string& kennwort) {
  // Has to stand before the file is read and last through PKCS12_parse, since the algorithms are
  // looked up in the default context. The result consists of PEM texts, so no OpenSSL object
  // leaves this scope.
  KontextWechsel wechsel(pkcs12Kontext());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(datei.data());
  P12Ptr p12(d2i_PKCS12(nullptr, &p, long(datei.size())));
  if (!p12) throw Error("Die PKCS#12-Datei ließ sich nicht lesen: " + osslFehler("keine PKCS#12-Struktur"));
  // An empty password may have been applied as an empty or as no text.
  const char* pw = kennwort.c_str();
  // Checking the MAC separately lets a wrong password be told apart from other reading errors. A
  // file without a MAC skips this, and a wrong password then appears as a failure of PKCS12_parse.
  if (PKCS12_mac_present(p12.get())) {
    if (PKCS12_verify_mac(p12.get(), pw, int(kennwort.size())) != 1) {
      if (!kennwort.empty() || PKCS12_verify_mac(p12.get(), nullptr, 0) != 1) {
        ERR_clear_error();
        throw Error("Das Kennwort der PKCS#12-Datei ist falsch.");
      }
      // Empty text and no text lead to different derived keys, so the variant that passed the MAC
      // check must also be used for parsing.
      pw = nullptr;
    }
  }
  ERR_clear_error();
  EVP_PKEY* rohSchluessel = nullptr;
  X509* rohZert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), pw, &rohSchluessel, &rohZert, &ca) != 1) {
    std::string ursache = osslFehler("unbekannter Fehler");
    throw Error("Die PKCS#12-Datei ließ sich nicht lesen: " + ursache);
  }
  // Owners take over the raw pointers right after parsing, so that the errors thrown below release
  // them.
  PKeyPtr schluessel(rohSchluessel);
  X509Ptr zert(rohZert);
  std::vector<X509Ptr> kette;
  if (ca) {
    for (int i = 0; i < sk_X509_num(ca); ++i) kette.emplace_back(sk_X509_value(ca, i));
    // Frees the stack alone; its certificates now belong to the pointers in kette.
    sk_X509_free(ca);
  }
  // Parsing also succeeds for a file that holds just certificates, so both parts are checked.
  if (!schluessel || !zert) throw Error("Die PKCS#12-Datei enthält keinen verwendbaren Schlüssel.");
  std::string keyDer = pkcs8Der(schluessel.get());
  ERR_clear_error();
  if (keyDer.empty()) throw Error("Die PKCS#12-Datei enthält keinen verwendbaren Schlüssel.");
  Material m;
  m.CertPEM = pemKodieren("CERTIFICATE", x509Der(zert.get()));
  m.KeyPEM = pemKodieren("PRIVATE KEY", keyDer);
  // Wipes the local DER copy; the key lives on in m.KeyPEM, unencrypted.
  OPENSSL_cleanse(keyDer.data(), keyDer.size());
  for (const auto& x : kette) m.ChainPEM += pemKodieren("CERTIFICATE", x509Der(x.get()));
  return m;
}

// The validity flags are relative to the given time, not to the clock, so the same input gives the
// same result.
Info Beschreiben(const X509Zertifikat& zertifikat, Zeit jetzt) {
  X509Ptr x = x509Aus(zertifikat.DER);
  if (!x) throw Error("Das Zertifikat ist kein gültiger PEM-Block.");
  Info i;
  const X509_NAME* subjekt = X509_get_subject_name(x.get());
  const X509_NAME* aussteller = X509_get_issuer_name(x.get());
  i.Inhaber = nameText(subjekt);
  i.Aussteller = nameText(aussteller);

  if (BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr)) {
    char* hex = BN_bn2hex(bn);
    std::string s = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(bn);
    bool negativ = !s.empty() && s[0] == '-';
    if (negativ) s.erase(0, 1);
    // BN_bn2hex writes whole bytes, so 0x123 arrives as "0123" and is shown as "123". The sign is
    // taken off first because it would hide the leading zeros, and zero stays "0".
    size_t nz = s.find_first_not_of('0');
    s = nz == std::string::npos ? "0" : s.substr(nz);
    i.Seriennummer = (negativ ? "-" : "") + s;
  }
  std::string fp = fingerabdruckRoh(zertifikat.DER);
  i.Fingerabdruck = hexPaare(reinterpret_cast<const unsigned char*>(fp.data()), fp.size(), ":");
  i.GueltigAb = zeitAus(X509_get0_notBefore(x.get()));
  i.GueltigBis = zeitAus(X509_get0_notAfter(x.get()));

  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr));
  if (sans) {
    for (int k = 0; k < sk_GENERAL_NAME_num(sans); ++k) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans, k);
      // Other alternative names, such as host names, are not addresses for mail.
      if (gn->type != GEN_EMAIL) continue;
      const ASN1_IA5STRING* s = gn->d.rfc822Name;
      i.EMails.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
    }
    GENERAL_NAMES_free(sans);
  }
  // Each search continues after the last position found, starting at -1, until a negative index
  // ends the loop. An address already listed, compared without regard to case, is not added again.
  for (int pos = -1; (pos = X509_NAME_get_index_by_NID(subjekt, NID_pkcs9_emailAddress, pos)) >= 0;) {
    const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subjekt, pos));
    std::string adresse(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
    bool schon = false;
    for (const auto& e : i.EMails) schon = schon || toLower(e) == toLower(adresse);
    if (!schon) i.EMails.push_back(adresse);
  }

  // The extension flags are computed on first use; both functions answer
  // UINT32_MAX when the extension is absent.
  uint32_t eku = X509_get_extended_key_usage(x.get());
  // An absent extension sets no restriction and counts as permission; a present one must name
  // e-mail protection or any usage.
  i.EMailSchutz = eku == UINT32_MAX || (eku & (XKU_SMIME | XKU_ANYEKU)) != 0;
  uint32_t ku = X509_get_key_usage(x.get());
  // Either digital signature or non-repudiation is enough.
  i.Signatur = ku == UINT32_MAX || (ku & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) != 0;
  ERR_clear_error();

  // Both limits are inclusive: at exactly GueltigBis the certificate has not yet expired.
  // LaeuftBald needs less than 30 days left, so 29 days set it and exactly 30 do not.
  i.Abgelaufen = jetzt > i.GueltigBis;
  i.NochNicht = jetzt < i.GueltigAb;
  i.LaeuftBald = !i.Abgelaufen && i.GueltigBis - jetzt < std::chrono::hours(24 * 30);
  // Decided by equal issuer and subject names; the signature itself is not evaluated.
  i.Selbstsigniert = X509_NAME_cmp(aussteller, subjekt) == 0;
  return i;
}

// Compares without regard to case or surrounding white space, on both sides. A certificate without
// e-mail entries matches no address.
bool Info::PasstZuAdresse(const std::string& adresse) const {
  std::string a = toLower(trim(adresse));
  for (const auto& e : EMails) {
    if (toLower(trim(e)) == a) return true;
  }
  return false;
}

}  // namespace kh::zertifikat

/*
 * Creates, loads and describes the server's TLS certificate, and formats advice on UDP buffer
 * sizes. The files named by Paths link the steps: EnsureSelfSigned writes key and certificate when
 * one of them is missing, LoadTLSConfig turns them into an OpenSSL server context, and Beschreiben
 * reads the certificate again for display. Creating and loading report failure by throwing Error,
 * while Beschreiben puts it into Info::Fehler. OpenSSL's error queue is shared by the calls of a
 * thread, so expected errors are cleared before they can show up in a later message.
 */
#include "tlsx/tlsx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/error.h"
#include "common/strings.h"

namespace kh::tlsx {

namespace fs = std::filesystem;

namespace {

// Empties the thread's error queue, oldest entry first, and joins the texts with "; ". A second
// call right after it therefore finds nothing.
std::string sslError() {
  unsigned long e = ERR_get_error();
  std::string out;
  while (e != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
    e = ERR_get_error();
  }
  return out.empty() ? "unbekannter OpenSSL-Fehler" : out;
}

// The free function is part of the type, so the smart pointers below need no deleter passed to
// them.
template <class T, void (*F)(T*)>
struct Free {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Free<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Free<BIO, BIO_free_all>>;

// The data pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
std::string bioText(BIO* b) {
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, size_t(n));
}

bool isIP(const std::string& s, unsigned char* out, int& len) {
  if (inet_pton(AF_INET, s.c_str(), out) == 1) {
    len = 4;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), out) == 1) {
    len = 16;
    return true;
  }
  return false;
}

std::string readFile(const std::string& path, bool& ok, std::string& err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ok = false;
    err = "open " + path + ": " + std::strerror(errno);
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  ok = true;
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw Error(std::string("open ") + path + ": " + std::strerror(errno));
  // A private key must never stay readable by others, also when an older
  // file with wider permissions is overwritten.
  if ((mode & 077) == 0) ::fchmod(fd, mode);
  // write may accept only part of the data; off then moves on by that part and the loop sends the
  // rest.
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int e = errno;
      ::close(fd);
      throw Error(std::string("write ") + path + ": " + std::strerror(e));
    }
    off += size_t(n);
  }
  // Some file systems report a failed write only on close, so this result counts as well.
  if (::close(fd) != 0) throw Error(std::string("close ") + path + ": " + std::strerror(errno));
}

// Creates missing parents first. The comparison with dir ends the recursion at the root, whose
// parent is itself.
void mkdirAll(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) mkdirAll(parent);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int e = errno;
    // EEXIST is fine when another process was quicker, or for a path like "a/b/", whose parent
    // "a/b" was just made. If a plain file has the name, the check below reports it.
    if (e != EEXIST) throw Error("mkdir " + dir.string() + ": " + std::strerror(e));
    if (!fs::is_directory(dir, ec)) throw Error("mkdir " + dir.string() + ": " + std::strerror(ENOTDIR));
  }
}

// The certificate's time is in UTC, hence timegm and not mktime. A missing or unreadable time
// becomes the clock's epoch, which Abgelaufen treats as long past.
std::chrono::system_clock::time_point asn1Time(const ASN1_TIME* t) {
  std::tm tm{};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string nameText(X509_NAME* n) {
  Bio b(BIO_new(BIO_s_mem()));
  // RFC 2253 order prints the last entry first, so CN comes before O for our own certificates.
  // Without the ESC_MSB flag, umlauts stay as UTF-8 instead of becoming hex escapes.
  X509_NAME_print_ex(b.get(), n, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return bioText(b.get());
}

std::string signaturName(int nid) {
  switch (nid) {
    case NID_ecdsa_with_SHA256: return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384: return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512: return "ECDSA-SHA512";
    case NID_ecdsa_with_SHA1: return "ECDSA-SHA1";
    case NID_sha256WithRSAEncryption: return "SHA256-RSA";
    case NID_sha384WithRSAEncryption: return "SHA384-RSA";
    case NID_sha512WithRSAEncryption: return "SHA512-RSA";
    case NID_sha1WithRSAEncryption: return "SHA1-RSA";
    case NID_md5WithRSAEncryption: return "MD5-RSA";
    case NID_rsassaPss: return "RSAPSS";
    case NID_ED25519: return "Ed25519";
    case NID_dsa_with_SHA256: return "DSA-SHA256";
    case NID_dsaWithSHA1: return "DSA-SHA1";
    default: {
      // Other algorithms get OpenSSL's long name; "0" is left for a number OpenSSL does not know.
      const char* ln = OBJ_nid2ln(nid);
      return ln ? ln : "0";
    }
  }
}

std::string schluesselName(EVP_PKEY* k) {
  if (!k) return "0";
  switch (EVP_PKEY_get_base_id(k)) {
    case EVP_PKEY_EC: return "ECDSA";
    case EVP_PKEY_RSA: return "RSA";
    case EVP_PKEY_RSA_PSS: return "RSA";
    case EVP_PKEY_ED25519: return "Ed25519";
    case EVP_PKEY_DSA: return "DSA";
    default: return "0";
  }
}

bool addExt(X509* x, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate. The "hash" value is computed from the public key
  // in x, so that key must be set before this is called.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  int ok = X509_add_ext(x, ext, -1);
  // X509_add_ext stores a copy, so ours is freed whether or not it worked.
  X509_EXTENSION_free(ext);
  return ok == 1;
}

// The client's list is a row of entries, each a length byte followed by the name. For 2 "h2" 8
// "http/1.1" the first entry starts at 0 and the next at 0 + 1 + 2 = 3. The result points into
// that list and is not copied.
int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void* arg) {
  const auto* prefs = static_cast<const std::vector<std::string>*>(arg);
  // server preference: the first of ours that the client offers
  for (const auto& p : *prefs) {
    for (unsigned int i = 0; i < inlen;) {
      unsigned int l = in[i];
      // An entry that claims more bytes than are left ends the scan before anything past the
      // buffer is read.
      if (i + 1 + l > inlen) break;
      if (l == p.size() && std::memcmp(in + i + 1, p.data(), l) == 0) {
        *out = in + i + 1;
        *outlen = (unsigned char)l;
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + l;
    }
  }
  // Without a common protocol the handshake goes on, just with none agreed.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Paths NewPaths(const std::string& dir) {
  Paths p;
  p.Dir = dir;
  p.Key = (fs::path(dir) / "server.key").string();
  p.Cert = (fs::path(dir) / "server.crt").string();
  p.CA = (fs::path(dir) / "ca.crt").string();
  return p;
}

// The CA file is optional and does not count here.
bool Paths::Vorhanden() const {
  std::error_code ec;
  return fs::exists(Key, ec) && fs::exists(Cert, ec);
}

// Sorts names into host names and IP addresses, keeping their order; SelfSigned takes the first
// host name as CN. {" host ", "host", "", "::1"} gives dns {"host"} and ips {"::1"}. Duplicates
// are compared exactly after trimming, so "Host" and "host" both stay.
void aufteilen(const std::vector<std::string>& names, std::vector<std::string>& dns, std::vector<std::string>& ips) {
  std::set<std::string> seen;
  for (const auto& raw : names) {
    std::string n = trim(raw);
    if (n.empty() || !seen.insert(n).second) continue;
    unsigned char buf[16];
    int len = 0;
    if (isIP(n, buf, len))
      ips.push_back(n);
    else
      dns.push_back(n);
  }
}

// Builds the pair in memory only; EnsureSelfSigned puts it on disk. The order matters: the public
// key goes in before the extensions, and the signature comes last because it covers all the rest.
PEMPaar SelfSigned(const std::vector<std::string>& names, int jahre) {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) throw Error("Schlüsselerzeugung fehlgeschlagen: " + sslError());

  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1)
    throw Error("Seriennummer konnte nicht erzeugt werden: " + sslError());

  std::vector<std::string> dns, ips;
  aufteilen(names, dns, ips);
  // With no usable name the certificate is made for the local machine, so the SAN list is not
  // empty.
  if (dns.empty() && ips.empty()) {
    dns = {"localhost"};
    ips = {"127.0.0.1", "::1"};
  }
  std::string cn = !dns.empty() ? dns.front() : !ips.empty() ? ips.front() : "localhost";

  // Always throws; the return type only allows "return fail(...)" in the function.
  auto fail = [](const std::string& what) -> PEMPaar {
    throw Error("Zertifikat konnte nicht erzeugt werden: " + what);
  };
  X509Ptr x(X509_new());
  // The stored value 2 means X.509 version 3, the version that allows extensions.
  if (!x || X509_set_version(x.get(), 2) != 1) return fail(sslError());
  // Read as an unsigned number, so the serial is never negative, even when the first byte is 128
  // or more.
  BIGNUM* bn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
  ASN1_INTEGER* serial = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
  BN_free(bn);
  if (!serial || X509_set_serialNumber(x.get(), serial) != 1) {
    // The certificate keeps its own copy of the serial, so ours is freed on both paths.
    ASN1_INTEGER_free(serial);
    return fail(sslError());
  }
  ASN1_INTEGER_free(serial);

  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // timegm puts an impossible date right: 29 February 2024 plus 10 years becomes 1 March 2034.
  tm.tm_year += jahre;
  std::time_t until = timegm(&tm);
  // Starting one minute in the past lets a client whose clock is slightly behind accept the new
  // certificate.
  if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), now - 60) || !ASN1_TIME_set(X509_getm_notAfter(x.get()), until))
    return fail(sslError());

  // This name belongs to the certificate and must not be freed. Using it as issuer too makes the
  // certificate self-issued, which Beschreiben recognises by the equal names.
  X509_NAME* name = X509_get_subject_name(x.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"KontorBuchhaus", -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)cn.c_str(), -1, -1, 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1)
    return fail(sslError());
  if (X509_set_pubkey(x.get(), key.get()) != 1) return fail(sslError());

  // Subject alternative names are built directly (not through the text
  // form of the configuration), so that no name can inject further entries.
  GENERAL_NAMES* san = sk_GENERAL_NAME_new_null();
  // Ownership moves inwards: the string goes to its GENERAL_NAME and that to the list, so
  // GENERAL_NAMES_free releases everything at once.
  auto addName = [&](int type, const unsigned char* data, int len) {
    GENERAL_NAME* g = GENERAL_NAME_new();
    ASN1_OCTET_STRING* s = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : nullptr;
    if (type == GEN_IPADD) {
      ASN1_OCTET_STRING_set(s, data, len);
      GENERAL_NAME_set0_value(g, GEN_IPADD, s);
    } else {
      ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
      ASN1_STRING_set(ia5, data, len);
      GENERAL_NAME_set0_value(g, GEN_DNS, ia5);
    }
    sk_GENERAL_NAME_push(san, g);
  };
  for (const auto& d : dns) addName(GEN_DNS, (const unsigned char*)d.data(), int(d.size()));
  for (const auto& ip : ips) {
    unsigned char buf[16];
    int len = 0;
    // This cannot fail, because aufteilen put only strings into ips that isIP had accepted.
    isIP(ip, buf, len);
    addName(GEN_IPADD, buf, len);
  }
  // The list is encoded into the certificate, so it can be freed right after, before the result is
  // looked at.
  int sanOK = X509_add1_ext_i2d(x.get(), NID_subject_alt_name, san, 0, X509V3_ADD_DEFAULT);
  GENERAL_NAMES_free(san);
  if (sanOK != 1) return fail(sslError());

  // CA:TRUE with keyCertSign lets the certificate be imported as its own trust anchor, while
  // serverAuth covers its use by the server.
  if (!addExt(x.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !addExt(x.get(), NID_ext_key_usage, "serverAuth") ||
      !addExt(x.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExt(x.get(), NID_subject_key_identifier, "hash"))
    return fail(sslError());
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return fail(sslError());

  PEMPaar out;
  Bio cb(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cb.get(), x.get()) != 1) return fail(sslError());
  out.cert = bioText(cb.get());
  Bio kb(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key text is unencrypted; EnsureSelfSigned therefore writes it with
  // mode 0600.
  if (PEM_write_bio_PKCS8PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw Error("Schlüssel konnte nicht kodiert werden: " + sslError());
  out.key = bioText(kb.get());
  return out;
}

// Returns true when a new pair was written. An existing pair is kept as it is, even when names
// differ or it has expired. If either file is missing, both are made anew, because key and
// certificate must match.
bool EnsureSelfSigned(const Paths& p, const std::vector<std::string>& names) {
  if (p.Vorhanden()) return false;
  try {
    mkdirAll(p.Dir);
  } catch (const std::exception& e) {
    throw Error("Zertifikatsverzeichnis " + quote(p.Dir) + " konnte nicht angelegt werden: " + e.what(), std::current_exception());
  }
  PEMPaar pem = SelfSigned(names, 10);
  try {
    writeFile(p.Key, pem.key, 0600);
  } catch (const std::exception& e) {
    throw Error("Schlüsseldatei " + quote(p.Key) + " konnte nicht geschrieben werden: " + e.what(), std::current_exception());
  }
  try {
    writeFile(p.Cert, pem.cert, 0644);
  } catch (const std::exception& e) {
    throw Error("Zertifikatsdatei " + quote(p.Cert) + " konnte nicht geschrieben werden: " + e.what(), std::current_exception());
  }
  return true;
}

// Reads and checks the files before a context is made. The certificate must come first in its
// file; further ones there, and then those from the CA file, are sent as its chain.
std::shared_ptr<TLSConfig> LoadTLSConfig(const Paths& p) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<TLSConfig> {
    throw Error("Zertifikat/Schlüssel aus " + quote(p.Dir) + " konnten nicht geladen werden: " + why);
  };
  bool ok = false;
  std::string err;
  std::string certPEM = readFile(p.Cert, ok, err);
  if (!ok) return fail(err);
  std::string keyPEM = readFile(p.Key, ok, err);
  if (!ok) return fail(err);

  std::vector<X509Ptr> chain;
  {
    // The BIO reads straight from certPEM without copying it, so the string must stay unchanged
    // while b lives.
    Bio b(BIO_new_mem_buf(certPEM.data(), int(certPEM.size())));
    for (;;) {
      X509* c = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
      if (!c) break;
      chain.emplace_back(c);
    }
    // The loop ends with an error even at the normal end of the file. Left in the queue, it would
    // appear in the text of a later failure.
    ERR_clear_error();
    if (chain.empty()) return fail("keine Zertifikate in " + p.Cert);
  }
  PKey key;
  {
    Bio b(BIO_new_mem_buf(keyPEM.data(), int(keyPEM.size())));
    key.reset(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
    if (!key) return fail("kein privater Schlüssel in " + p.Key + ": " + sslError());
  }
  if (X509_check_private_key(chain.front().get(), key.get()) != 1)
    return fail("der private Schlüssel passt nicht zum Zertifikat");

  std::string chainPEM = certPEM;
  bool caOK = false;
  // A missing or empty CA file is no error; the chain then consists of the certificate file alone.
  std::string caData = readFile(p.CA, caOK, err);
  if (caOK && !caData.empty()) {
    Bio b(BIO_new_mem_buf(caData.data(), int(caData.size())));
    for (;;) {
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long len = 0;
      if (PEM_read_bio(b.get(), &name, &header, &data, &len) != 1) break;
      if (std::strcmp(name, "CERTIFICATE") == 0) {
        // d2i_X509 moves the pointer it is given. Working on the copy q keeps data at its start
        // for OPENSSL_free.
        const unsigned char* q = data;
        X509* c = d2i_X509(nullptr, &q, len);
        if (c) {
          chain.emplace_back(c);
          Bio out(BIO_new(BIO_s_mem()));
          PEM_write_bio_X509(out.get(), c);
          // Without this newline, an END line and the next BEGIN line could run together and the
          // joined PEM text would not parse.
          if (!chainPEM.empty() && chainPEM.back() != '\n') chainPEM.push_back('\n');
          chainPEM += bioText(out.get());
        }
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
    ERR_clear_error();
  }

  auto cfg = std::make_shared<TLSConfig>();
  cfg->alpn = {"h2", "http/1.1"};
  cfg->certChainPEM = chainPEM;
  cfg->keyPEM = keyPEM;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return fail(sslError());
  // The callback reads the protocol list of the configuration, which lives
  // as long as the context through the shared owner below.
  auto alpn = std::make_shared<std::vector<std::string>>(cfg->alpn);
  // From here on the context is freed on every way out, also when a later step fails. The
  // deleter's copy of alpn keeps the list alive until then.
  cfg->ctx = std::shared_ptr<ssl_ctx_st>(ctx, [alpn](SSL_CTX* c) { SSL_CTX_free(c); });
  // Equal lower and upper bounds leave TLS 1.3 as the only version.
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) return fail(sslError());
  // Certificate, chain and key are taken by reference count, so chain and key may release theirs
  // at the end of this function.
  for (size_t i = 1; i < chain.size(); ++i)
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) return fail(sslError());
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return fail(sslError());
  SSL_CTX_set_alpn_select_cb(ctx, alpnSelect, alpn.get());
  // Idle connections give their read and write buffers back, which saves memory when many stay
  // open.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return cfg;
}

// Expects the binary DER form, not PEM text. Each byte gives two hex digits: 0xA7 has high half 10
// and low half 7, so "A7". 32 bytes with 31 colons make 95 characters.
std::string fingerabdruck(std::string_view der) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
    if (i) out.push_back(':');
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// Vorhanden becomes true only once the certificate has been parsed; before that, each early return
// leaves a reason in Fehler.
Info Beschreiben(const Paths& p) {
  Info info;
  info.Datei = p.Cert;
  bool ok = false;
  std::string err;
  std::string data = readFile(p.Cert, ok, err);
  if (!ok) {
    info.Fehler = "Zertifikatsdatei nicht lesbar: " + err;
    return info;
  }
  Bio b(BIO_new_mem_buf(data.data(), int(data.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  // Only the first PEM block is looked at, so a file that begins with a key is reported as having
  // no certificate.
  if (PEM_read_bio(b.get(), &name, &header, &der, &len) != 1 || std::strcmp(name, "CERTIFICATE") != 0) {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    ERR_clear_error();
    info.Fehler = "Die Datei enthält kein PEM-kodiertes Zertifikat.";
    return info;
  }
  // The copy lets the OpenSSL buffers go at once, and the fingerprint is later taken from the same
  // bytes.
  std::string derBytes(reinterpret_cast<char*>(der), size_t(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(derBytes.data());
  X509Ptr x(d2i_X509(nullptr, &q, long(derBytes.size())));
  if (!x) {
    info.Fehler = "Zertifikat konnte nicht gelesen werden: " + sslError();
    return info;
  }
  info.Vorhanden = true;
  info.Aussteller = nameText(X509_get_issuer_name(x.get()));
  info.Inhaber = nameText(X509_get_subject_name(x.get()));
  // The result is null when the certificate has no such extension, and both lists stay empty.
  // Otherwise the list is ours to free.
  if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x.get(), NID_subject_alt_name, nullptr, nullptr))) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
      if (g->type == GEN_DNS) {
        info.Hostnamen.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                                    size_t(ASN1_STRING_length(g->d.dNSName)));
      } else if (g->type == GEN_IPADD) {
        // Large enough for both address kinds. It starts empty, so an entry that is neither 4 nor
        // 16 bytes long is left out.
        char buf[INET6_ADDRSTRLEN] = {};
        int l = ASN1_STRING_length(g->d.iPAddress);
        const unsigned char* d = ASN1_STRING_get0_data(g->d.iPAddress);
        if (l == 4) inet_ntop(AF_INET, d, buf, sizeof buf);
        else if (l == 16) inet_ntop(AF_INET6, d, buf, sizeof buf);
        if (buf[0]) info.IPAdressen.push_back(buf);
      }
    }
    GENERAL_NAMES_free(names);
  }
  info.GueltigAb = asn1Time(X509_get0_notBefore(x.get()));
  info.GueltigBis = asn1Time(X509_get0_notAfter(x.get()));
  info.Selbstsigniert = info.Aussteller == info.Inhaber;
  info.Fingerabdruck = fingerabdruck(derBytes);
  info.Signatur = signaturName(X509_get_signature_nid(x.get()));
  info.Schluesselart = schluesselName(X509_get0_pubkey(x.get()));
  std::error_code ec;
  auto caSize = fs::file_size(p.CA, ec);
  // file_size sets ec when the file is missing, so ec is asked first. An empty file counts as
  // absent, as in LoadTLSConfig.
  info.CAVorhanden = !ec && caSize > 0;
  return info;
}

// At the exact moment of GueltigBis the certificate still counts as valid.
bool Info::Abgelaufen(std::chrono::system_clock::time_point now) const { return Vorhanden && now > GueltigBis; }

int64_t Info::RestlaufzeitTage(std::chrono::system_clock::time_point now) const {
  if (!Vorhanden) return 0;
  double hours = std::chrono::duration<double, std::ratio<3600>>(GueltigBis - now).count();
  // Cuts towards zero: 36 hours left give 1 day, 36 hours past give -1, and less than a day either
  // way gives 0.
  return int64_t(std::trunc(hours / 24));
}

bool Info::LaeuftBaldAb(std::chrono::system_clock::time_point now) const {
  // 29 days and 23 hours count as 29 and warn; exactly 30 days do not. An expired certificate is
  // left to Abgelaufen.
  return Vorhanden && !Abgelaufen(now) && RestlaufzeitTage(now) < 30;
}

std::string KiB(int64_t n) {
  if (n <= 0) return "unbekannt";
  // Whole KiB, rounded down: 2047 bytes give "1 KiB".
  return std::to_string(n / 1024) + " KiB";
}

std::string GewuenschtKiB() { return KiB(kUDPPufferEmpfohlen); }

std::vector<std::string> UDPPuffer::Befehle() const {
  // One number serves the immediate and the lasting commands. The first tee replaces the file and
  // the second appends with -a, so their order must stay.
  std::string n = std::to_string(kUDPPufferEmpfohlen);
  return {
      "# sofort wirksam (bis zum Neustart):",
      "sudo sysctl -w net.core.rmem_max=" + n,
      "sudo sysctl -w net.core.wmem_max=" + n,
      "",
      "# dauerhaft:",
      "echo 'net.core.rmem_max=" + n + "' | sudo tee /etc/sysctl.d/99-kontorbuchhaus-quic.conf",
      "echo 'net.core.wmem_max=" + n + "' | sudo tee -a /etc/sysctl.d/99-kontorbuchhaus-quic.conf",
      "sudo sysctl --system",
  };
}

}  // namespace kh::tlsx

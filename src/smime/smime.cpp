#include "smime/smime.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "zertifikat/ossl.h"

namespace kh::smime {

namespace {

using zertifikat::ossl::BioPtr;
using zertifikat::ossl::Freigabe;
using zertifikat::ossl::PKeyPtr;
using zertifikat::ossl::X509Ptr;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freigabe<CMS_ContentInfo, CMS_ContentInfo_free>>;
void stapelFrei(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using StapelPtr = std::unique_ptr<STACK_OF(X509), Freigabe<STACK_OF(X509), stapelFrei>>;

[[noreturn]] void fehler(const std::string& was) {
  unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  throw Error(r ? was + ": " + r : was);
}

X509Ptr x509Aus(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

// Lines end in CR LF; a lone CR or LF becomes CR LF.
std::string kanonisch(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string grenze() {
  unsigned char r[16];
  if (RAND_bytes(r, sizeof r) != 1) fehler("Zufallszahlen nicht verfügbar");
  static const char* z = "0123456789abcdef";
  std::string out = "----=_smime_";
  for (unsigned char b : r) {
    out += z[b >> 4];
    out += z[b & 15];
  }
  return out;
}

}  // namespace

std::string StatusText(std::string_view key) {
  if (key == "none") return "nicht signiert";
  if (key == "valid") return "Signatur gültig";
  if (key == "invalid") return "Signatur ungültig – Nachricht wurde verändert";
  if (key == "mismatch") return "Signatur gültig, Absender nicht im Zertifikat";
  if (key == "untrusted") return "Signatur unverändert, Aussteller nicht vertrauenswürdig";
  if (key == "encrypted") return "verschlüsselt – nicht prüfbar";
  if (key == "error") return "Signatur nicht lesbar";
  return "";
}

std::string Signiert::Entitaet() const { return "Content-Type: " + ContentType + "\r\n\r\n" + Rumpf; }

Signiert Signieren(const zertifikat::Geparst& material, std::string_view entitaet) {
  X509Ptr zert = x509Aus(material.Zertifikat.DER);
  if (!zert) fehler("Signaturzertifikat nicht lesbar");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(material.Schluessel.DER.data());
  PKeyPtr schluessel(d2i_AutoPrivateKey(nullptr, &p, long(material.Schluessel.DER.size())));
  if (!schluessel) fehler("privater Schlüssel nicht lesbar");
  StapelPtr kette(sk_X509_new_null());
  for (const auto& k : material.Kette) {
    X509Ptr x = x509Aus(k.DER);
    if (!x) fehler("Zertifikat der Kette nicht lesbar");
    sk_X509_push(kette.get(), x.release());
  }

  // Ed25519 signs with SHA-512 in CMS; every other key with SHA-256.
  bool ed = EVP_PKEY_get_id(schluessel.get()) == EVP_PKEY_ED25519;
  const EVP_MD* md = ed ? EVP_sha512() : EVP_sha256();
  // Trailing line ends are left out of the signed content: the line end
  // before the next boundary belongs to the boundary, and readers differ on
  // whether blank lines at the end of a part are content (OpenSSL drops
  // them). Without them every reader sees the same bytes.
  std::string inhalt = kanonisch(entitaet);
  // The blank line that ends the part's headers always stays, also before
  // an empty body.
  size_t kopfEnde = inhalt.find("\r\n\r\n");
  size_t minimum = kopfEnde == std::string::npos ? 0 : kopfEnde + 4;
  while (inhalt.size() >= minimum + 2 && endsWith(inhalt, "\r\n")) inhalt.resize(inhalt.size() - 2);
  BioPtr ein(BIO_new_mem_buf(inhalt.data(), int(inhalt.size())));
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
  CmsPtr cms(CMS_sign(nullptr, nullptr, kette.get(), nullptr, flags));
  if (!cms) fehler("S/MIME-Signatur nicht anlegbar");
  if (!CMS_add1_signer(cms.get(), zert.get(), schluessel.get(), md, flags & ~CMS_PARTIAL))
    fehler("S/MIME-Unterzeichner nicht anlegbar");
  if (CMS_final(cms.get(), ein.get(), nullptr, flags & ~CMS_PARTIAL) != 1) fehler("S/MIME-Signatur fehlgeschlagen");
  BioPtr aus(BIO_new(BIO_s_mem()));
  if (i2d_CMS_bio(aus.get(), cms.get()) != 1) fehler("S/MIME-Signatur nicht kodierbar");
  char* d = nullptr;
  long n = BIO_get_mem_data(aus.get(), &d);
  std::string b64 = base64Encode(std::string_view(d, size_t(n)));

  Signiert s;
  const std::string g = grenze();
  s.ContentType = "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=";
  s.ContentType.append(ed ? "sha-512" : "sha-256").append("; boundary=\"").append(g).append("\"");
  std::string& r = s.Rumpf;
  r.reserve(inhalt.size() + b64.size() + 512);
  r.append("This is an S/MIME signed message\r\n\r\n--").append(g).append("\r\n").append(inhalt);
  r.append("\r\n--").append(g).append("\r\n");
  r.append("Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n");
  r.append("Content-Transfer-Encoding: base64\r\n");
  r.append("Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n");
  for (size_t i = 0; i < b64.size(); i += 76) r.append(b64, i, 76).append("\r\n");
  r.append("--").append(g).append("--\r\n");
  return s;
}

}  // namespace kh::smime

/*
 * Signs MIME entities as multipart/signed mail and checks the signatures of received mail, both
 * through OpenSSL's CMS functions. Signieren and Pruefen bring the content to CR LF with the same
 * function, because the digest covers exact bytes. Pruefen takes the signature out of the MIME
 * structure, and verifizieren runs CMS_verify twice, so that altered content is told apart from an
 * unconfirmed issuer; the sender is compared last. Signing reports a failure by throwing through
 * fehler, while checking turns it into a status. Both sides clear OpenSSL's error queue, which
 * lives as long as the thread, so that an old reason does not turn up in a later message.
 */
#include "smime/smime.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "smime/mime_lesen.h"
#include "zertifikat/ossl.h"

namespace kh::smime {

namespace {

using zertifikat::ossl::BioPtr;
using zertifikat::ossl::Freigabe;
using zertifikat::ossl::PKeyPtr;
using zertifikat::ossl::X509Ptr;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freigabe<CMS_ContentInfo, CMS_ContentInfo_free>>;
// Frees the stack together with its certificates, so whoever pushes a certificate must give up
// ownership of it. The signer stack in verifizieren only borrows its entries and is freed
// differently.
void stapelFrei(STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); }
using StapelPtr = std::unique_ptr<STACK_OF(X509), Freigabe<STACK_OF(X509), stapelFrei>>;

// The reason is fetched before the queue is cleared. Without a queued error, or without a text for
// it, the message is `was` alone.
[[noreturn]] void fehler(const std::string& was) {
  unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  throw Error(r ? was + ": " + r : was);
}

// Returns null for unreadable DER and leaves the reason in the error queue; signing throws on
// null, speicher skips the certificate.
X509Ptr x509Aus(const std::string& der) {
  // d2i_X509 moves the pointer it is given, so it gets a local one.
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
      // The LF of an existing CR LF is consumed here, otherwise it would give a second line end:
      // "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n". Text already in this form therefore comes back
      // unchanged.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The 12 characters of the prefix and 32 hex digits from 16 random bytes give 44, within MIME's
// limit of 70 for a boundary. Being random, it need not be searched for in the content.
std::string grenze() {
  unsigned char r[16];
  if (RAND_bytes(r, sizeof r) != 1) fehler("Zufallszahlen nicht verfügbar");
  static const char* z = "0123456789abcdef";
  std::string out = "----=_smime_";
  for (unsigned char b : r) {
    // High half first: the byte 0xA7 becomes "a7".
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

// Both members must come from the same Signieren call, since the boundary named in ContentType is
// the one that divides Rumpf.
std::string Signiert::Entitaet() const { return "Content-Type: " + ContentType + "\r\n\r\n" + Rumpf; }

Signiert Signieren(const zertifikat::Geparst& material, std::string_view entitaet) {
  X509Ptr zert = x509Aus(material.Zertifikat.DER);
  if (!zert) fehler("Signaturzertifikat nicht lesbar");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(material.Schluessel.DER.data());
  PKeyPtr schluessel(d2i_AutoPrivateKey(nullptr, &p, long(material.Schluessel.DER.size())));
  if (!schluessel) fehler("privater Schlüssel nicht lesbar");
  // The stack owns what is pushed, hence the release() in the loop below. It stays empty for a
  // certificate without a chain.
  StapelPtr kette(sk_X509_new_null());
  for (const auto& k : material.Kette) {
    X509Ptr x = x509Aus(k.DER);
    if (!x) fehler("Zertifikat der Kette nicht lesbar");
    sk_X509_push(kette.get(), x.release());
  }

  // Ed25519 signs with SHA-512 in CMS; every other key with SHA-256.
  bool ed = EVP_PKEY_get_id(schluessel.get()) == EVP_PKEY_ED25519;
  // The micalg value written further down has to name this same digest; change both together.
  const EVP_MD* md = ed ? EVP_sha512() : EVP_sha256();
  // Trailing line ends are left out of the signed content: the line end
  // before the next boundary belongs to the boundary, and readers differ on
  // whether blank lines at the end of a part are content (OpenSSL drops
  // them). Without them every reader sees the same bytes.
  std::string inhalt = kanonisch(entitaet);
  // The blank line that ends the part's headers always stays, also before
  // an empty body.
  size_t kopfEnde = inhalt.find("\r\n\r\n");
  // With "A: b\r\n\r\n\r\n" the blank line is found at 4, so the minimum is 8; the 10 bytes lose
  // one line end and the loop stops at 8. Content without a blank line has no minimum and can lose
  // all its trailing line ends.
  size_t minimum = kopfEnde == std::string::npos ? 0 : kopfEnde + 4;
  while (inhalt.size() >= minimum + 2 && endsWith(inhalt, "\r\n")) inhalt.resize(inhalt.size() - 2);
  // The BIO reads from the string without copying it, so `inhalt` must stay unchanged until
  // CMS_final has run.
  BioPtr ein(BIO_new_mem_buf(inhalt.data(), int(inhalt.size())));
  // CMS_DETACHED keeps the content out of the CMS, and CMS_BINARY stops OpenSSL from translating
  // line ends itself. CMS_PARTIAL leaves the structure open, so that a signer with a chosen digest
  // can still be added.
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
  CmsPtr cms(CMS_sign(nullptr, nullptr, kette.get(), nullptr, flags));
  if (!cms) fehler("S/MIME-Signatur nicht anlegbar");
  // This also puts the signer's own certificate into the CMS; `kette` supplies only the others.
  if (!CMS_add1_signer(cms.get(), zert.get(), schluessel.get(), md, flags & ~CMS_PARTIAL))
    fehler("S/MIME-Unterzeichner nicht anlegbar");
  // Only here is the content read, hashed and signed.
  if (CMS_final(cms.get(), ein.get(), nullptr, flags & ~CMS_PARTIAL) != 1) fehler("S/MIME-Signatur fehlgeschlagen");
  BioPtr aus(BIO_new(BIO_s_mem()));
  if (i2d_CMS_bio(aus.get(), cms.get()) != 1) fehler("S/MIME-Signatur nicht kodierbar");
  char* d = nullptr;
  // `d` points into memory owned by `aus`, so the bytes are encoded while that BIO is alive.
  long n = BIO_get_mem_data(aus.get(), &d);
  std::string b64 = base64Encode(std::string_view(d, size_t(n)));

  Signiert s;
  const std::string g = grenze();
  s.ContentType = "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=";
  s.ContentType.append(ed ? "sha-512" : "sha-256").append("; boundary=\"").append(g).append("\"");
  std::string& r = s.Rumpf;
  r.reserve(inhalt.size() + b64.size() + 512);
  // The signed bytes go in exactly as they were hashed; any change to `inhalt` after CMS_final
  // would break the signature. The text before the first boundary is a preamble that MIME readers
  // ignore.
  r.append("This is an S/MIME signed message\r\n\r\n--").append(g).append("\r\n").append(inhalt);
  // The CR LF in front of the dashes belongs to the boundary and is not part of the signed
  // content.
  r.append("\r\n--").append(g).append("\r\n");
  r.append("Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n");
  r.append("Content-Transfer-Encoding: base64\r\n");
  r.append("Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n");
  // MIME allows at most 76 characters in a base64 line; 200 characters give lines of 76, 76 and
  // 48.
  for (size_t i = 0; i < b64.size(); i += 76) r.append(b64, i, 76).append("\r\n");
  r.append("--").append(g).append("--\r\n");
  return s;
}

}  // namespace kh::smime

// ---- the check of incoming mail ------------------------------------------

namespace kh::smime {
namespace {

void storeFrei(X509_STORE* s) { X509_STORE_free(s); }
using StorePtr = std::unique_ptr<X509_STORE, Freigabe<X509_STORE, storeFrei>>;

// The text of an X509_NAME entry (common name, else the whole name).
std::string nameText(const X509_NAME* n) {
  if (!n) return "";
  int i = X509_NAME_get_index_by_NID(n, NID_commonName, -1);
  if (i >= 0) {
    const ASN1_STRING* d = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(n, i));
    unsigned char* utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, d);
    if (len >= 0) {
      std::string s(reinterpret_cast<char*>(utf8), size_t(len));
      // ASN1_STRING_to_UTF8 allocates the buffer and leaves freeing it to the caller.
      OPENSSL_free(utf8);
      return s;
    }
  }
  BioPtr b(BIO_new(BIO_s_mem()));
  // Reached when there is no common name or it cannot be converted. Without ASN1_STRFLGS_ESC_MSB,
  // bytes above 127 such as those of umlauts are not written as escapes.
  X509_NAME_print_ex(b.get(), n, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* d = nullptr;
  long len = BIO_get_mem_data(b.get(), &d);
  return std::string(d, size_t(len));
}

// Collects the addresses of the subject and of the alternative names, in lower case for the
// comparison with the sender. A certificate without addresses gives a null stack and so an empty
// list.
std::vector<std::string> adressenVon(X509* x) {
  std::vector<std::string> out;
  STACK_OF(OPENSSL_STRING)* s = X509_get1_email(x);
  for (int i = 0; s && i < sk_OPENSSL_STRING_num(s); ++i) out.push_back(toLower(sk_OPENSSL_STRING_value(s, i)));
  X509_email_free(s);
  return out;
}

std::optional<std::chrono::sys_days> ablauf(X509* x) {
  struct tm t {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(x), &t) != 1) return std::nullopt;
  using namespace std::chrono;
  // struct tm counts years from 1900 and months from 0: 130, 0 and 5 give 5 January 2030. The time
  // of day is dropped.
  return sys_days{year{t.tm_year + 1900} / month{unsigned(t.tm_mon + 1)} / day{unsigned(t.tm_mday)}};
}

// Returns null if the store cannot be created, which verifizieren reports as "error". Certificates
// of the pool that cannot be parsed are passed over.
StorePtr speicher(const Zertifikatspool& pool, std::chrono::system_clock::time_point zeit) {
  StorePtr st(X509_STORE_new());
  if (!st) return st;
  if (X509_STORE_set_default_paths(st.get()) != 1) ERR_clear_error();  // no system roots: only the pool counts
  for (const auto& der : pool.DER) {
    X509Ptr x = x509Aus(der);
    if (x) X509_STORE_add_cert(st.get(), x.get());
  }
  // The chain is judged at `zeit`, not at the moment of the call, so a certificate that has since
  // expired can still count for an older message.
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(st.get()), std::chrono::system_clock::to_time_t(zeit));
  ERR_clear_error();
  return st;
}

Ergebnis mit(const std::string& status, std::string meldung = {}) {
  Ergebnis e;
  e.Status = status;
  e.Meldung = meldung.empty() ? StatusText(status) : std::move(meldung);
  return e;
}

std::string letzterFehler() {
  unsigned long e = ERR_peek_last_error();
  const char* r = e ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return r ? r : "";
}

// The CMS of base64 (or binary) bytes of a part.
CmsPtr cmsAus(const MimeKopf& kopf, std::string_view rumpf) {
  std::string cte = toLower(trim(kopf.erster("Content-Transfer-Encoding").value_or("")));
  std::string der = cte == "base64" ? decodeBase64Loose(rumpf) : std::string(rumpf);
  // An empty signature part gives null, just as unreadable DER does; Pruefen turns both into
  // "error".
  if (der.empty()) return CmsPtr();
  BioPtr b(BIO_new_mem_buf(der.data(), int(der.size())));
  CmsPtr cms(d2i_CMS_bio(b.get(), nullptr));
  ERR_clear_error();
  return cms;
}

// Verifies a signed CMS (detached with `inhalt`, else its own content into
// `aus`) in two steps, as integrity first and then the chain.
Ergebnis verifizieren(CMS_ContentInfo* cms, const std::string* inhalt, const Zertifikatspool& pool,
                      std::string_view absender, std::chrono::system_clock::time_point zeit) {
  // CMS_verify reads its input to the end, so each of the two passes needs a fresh BIO. Without
  // `inhalt` the BIO is null and OpenSSL uses the content inside the CMS.
  auto bioInhalt = [&]() {
    return inhalt ? BioPtr(BIO_new_mem_buf(inhalt->data(), int(inhalt->size()))) : BioPtr();
  };
  BioPtr aus(BIO_new(BIO_s_mem()));
  StorePtr st = speicher(pool, zeit);
  if (!st) return mit("error");
  {
    BioPtr ein = bioInhalt();
    // The first pass checks digest and signature but not the chain, so a failure here is not about
    // trust in the issuer.
    if (CMS_verify(cms, nullptr, st.get(), ein.get(), aus.get(), CMS_NO_SIGNER_CERT_VERIFY) != 1) {
      ERR_clear_error();
      return mit("invalid");
    }
  }
  Ergebnis e = mit("valid");
  if (!inhalt) {
    char* d = nullptr;
    long n = BIO_get_mem_data(aus.get(), &d);
    e.Inhalt = kanonisch(std::string_view(d, size_t(n)));
  }
  // Filled by the successful verification above. The certificates still belong to `cms`; only the
  // stack itself is freed below.
  STACK_OF(X509)* signer = CMS_get0_signers(cms);
  X509* x = signer && sk_X509_num(signer) > 0 ? sk_X509_value(signer, 0) : nullptr;
  if (x) {
    e.Name = nameText(X509_get_subject_name(x));
    auto adr = adressenVon(x);
    if (!adr.empty()) e.Adresse = adr.front();
    e.Aussteller = nameText(X509_get_issuer_name(x));
    e.GueltigBis = ablauf(x);
  }
  std::vector<std::string> adressen = x ? adressenVon(x) : std::vector<std::string>{};
  sk_X509_free(signer);
  BioPtr ein = bioInhalt();
  BioPtr weg(BIO_new(BIO_s_mem()));
  // The same check again, now with the chain. The signer's details are already in `e`, so an
  // "untrusted" result still names who signed and who issued.
  if (CMS_verify(cms, nullptr, st.get(), ein.get(), weg.get(), 0) != 1) {
    std::string grund = letzterFehler();
    e.Status = "untrusted";
    e.Meldung = StatusText("untrusted") + (grund.empty() ? "" : " (" + grund + ")");
    return e;
  }
  std::string von = adresseAusKopf(absender);
  bool drin = false;
  // An empty sender address matches nothing and ends as "mismatch", as does a certificate without
  // addresses.
  for (const auto& a : adressen) drin = drin || (!von.empty() && a == von);
  if (!drin) {
    e.Status = "mismatch";
    e.Meldung = StatusText("mismatch");
  }
  return e;
}

}  // namespace

Zertifikatspool Vertrauen(std::string_view pem) {
  Zertifikatspool p;
  if (pem.empty()) return p;
  BioPtr b(BIO_new_mem_buf(pem.data(), int(pem.size())));
  while (true) {
    X509Ptr x(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
    if (!x) break;
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself, so it has to be
    // released after copying.
    int n = i2d_X509(x.get(), &der);
    if (n > 0) {
      p.DER.emplace_back(reinterpret_cast<char*>(der), size_t(n));
      OPENSSL_free(der);
    }
  }
  ERR_clear_error();
  return p;
}

Ergebnis Pruefen(std::string_view roh, const Zertifikatspool& pool, std::string_view absender,
                 std::chrono::system_clock::time_point zeit) {
  try {
    MimeKopf kopf;
    std::string_view rumpf;
    if (!kopfLesen(roh, kopf, rumpf)) return mit("none");
    // A message without a Content-Type counts as plain text and so as not signed.
    auto ct = medientypLesen(kopf.erster("Content-Type").value_or("text/plain"));
    if (!ct) return mit("none");
    if (ct->Typ == "multipart/signed") {
      std::string prot = toLower(ct->parameter("protocol"));
      if (prot != "application/pkcs7-signature" && prot != "application/x-pkcs7-signature")
        return mit("error", "Signaturprotokoll nicht S/MIME");
      auto teile = multipartTeile(rumpf, ct->parameter("boundary"));
      // The first part is the signed content, the second the signature.
      if (teile.size() < 2) return mit("error");
      MimeKopf sigKopf;
      std::string_view sigRumpf;
      if (!kopfLesen(teile[1], sigKopf, sigRumpf)) return mit("error");
      CmsPtr cms = cmsAus(sigKopf, sigRumpf);
      if (!cms) return mit("error");
      // The signature covers the canonical form of the first part.
      std::string inhalt = kanonisch(teile[0]);
      return verifizieren(cms.get(), &inhalt, pool, absender, zeit);
    }
    if (ct->Typ == "application/pkcs7-mime" || ct->Typ == "application/x-pkcs7-mime") {
      // The parameter alone settles this case before anything is decoded. If it is absent or says
      // something else, the type inside the CMS decides below.
      if (toLower(ct->parameter("smime-type")) == "enveloped-data") return mit("encrypted");
      CmsPtr cms = cmsAus(kopf, rumpf);
      if (!cms) return mit("error");
      int typ = OBJ_obj2nid(CMS_get0_type(cms.get()));
      if (typ == NID_pkcs7_enveloped || typ == NID_id_smime_ct_authEnvelopedData) return mit("encrypted");
      if (typ != NID_pkcs7_signed) return mit("error");
      // The content sits inside the CMS here, so null is passed and verifizieren returns it in
      // Inhalt.
      return verifizieren(cms.get(), nullptr, pool, absender, zeit);
    }
    return mit("none");
  } catch (const std::exception& e) {
    return mit("error", StatusText("error") + ": " + e.what());
  }
}

std::string Zusammenfassung(const Ergebnis& e) {
  std::vector<std::string> teile;
  if (!e.Name.empty()) {
    std::string s = "Unterzeichner: " + e.Name;
    // A certificate whose name is its address, in whatever case, shows it once only.
    if (!e.Adresse.empty() && !equalFold(e.Adresse, e.Name)) s += " <" + e.Adresse + ">";
    teile.push_back(s);
  }
  if (!e.Aussteller.empty()) teile.push_back("Aussteller: " + e.Aussteller);
  if (e.GueltigBis) {
    std::chrono::year_month_day d{*e.GueltigBis};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", unsigned(d.day()), unsigned(d.month()), int(d.year()));
    teile.push_back(std::string("gültig bis ") + buf);
  }
  if (!e.Meldung.empty()) teile.push_back(e.Meldung);
  std::string s = join(teile, "; ");
  // A text of 255 characters stays whole; one of 256 becomes 254 and the ellipsis, so the result
  // never exceeds 255.
  if (runeCount(s) >= 256) s = ersteZeichen(s, 254) + "…";
  return s;
}

}  // namespace kh::smime

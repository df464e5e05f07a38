// PAdES baseline B signature of generated PDFs: a signature field with a
// CMS (CAdES, detached, SHA-256, signing-certificate-v2, certificate
// chain) over the whole file except the signature value. The document is
// rewritten by qpdf with everything it holds (PDF/A metadata, output intent,
// embedded files); the signature value is filled into the reserved space
// afterwards.
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/x509.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/error.h"
#include "common/strings.h"
#include "pdfgen/pdfgen.h"
#include "pdfsig/pdfsig.h"
#include "schriften/schriften.h"
#include "settings/settings.h"
#include "zertifikat/zertifikat.h"
#include "common/uhr.h"
#include "common/log.h"

namespace kh::pdfsig {

namespace {

// Signs a PDF by writing it once with placeholders and patching the result in place. SignIfEnabled
// checks the settings, the material and the certificate's dates; signieren then adds the field and
// writes the file with this dummy byte range and a signature value of zeros. It puts in the real
// offsets, has cmsSignieren sign all bytes outside the value and fills the hex of the result into
// the gap. No patch may change the length, or the offsets would be wrong. The outcome goes to
// pdfsigProtokoll if it is to be recorded; on failure the caller gets the unsigned input back.
constexpr const char* kBytePlatzhalter = "1111111111 1111111111 1111111111";

template <class T, void (*F)(T*)>
struct SigFrei {
  void operator()(T* p) const { F(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SigFrei<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509SigPtr = std::unique_ptr<X509, SigFrei<X509, X509_free>>;
using PKeySigPtr = std::unique_ptr<EVP_PKEY, SigFrei<EVP_PKEY, EVP_PKEY_free>>;
using BioSigPtr = std::unique_ptr<BIO, SigFrei<BIO, BIO_free_all>>;
using EssPtr = std::unique_ptr<ESS_SIGNING_CERT_V2, SigFrei<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>>;

// Reports the oldest queued error and empties the queue, so a leftover entry can't be taken for
// the cause of a later failure.
std::string opensslFehler() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "unbekannter Fehler";
  char b[256];
  ERR_error_string_n(e, b, sizeof b);
  return b;
}

X509SigPtr zertAusDER(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509SigPtr x(d2i_X509(nullptr, &p, long(der.size())));
  if (!x) throw Error("Zertifikat nicht lesbar: " + opensslFehler());
  return x;
}

// The detached CMS over the data.
std::string cmsSignieren(const zertifikat::Geparst& g, const std::string& daten) {
  X509SigPtr cert = zertAusDER(g.Zertifikat.DER);
  const unsigned char* kp = reinterpret_cast<const unsigned char*>(g.Schluessel.DER.data());
  PKeySigPtr key(d2i_AutoPrivateKey(nullptr, &kp, long(g.Schluessel.DER.size())));
  if (!key) throw Error("privater Schlüssel nicht lesbar: " + opensslFehler());
  // CMS_PARTIAL keeps the structure open until CMS_final, so the attribute and the chain can still
  // be added. CMS_DETACHED leaves the document out of the result, and CMS_BINARY hashes its bytes
  // without line end conversion, which would break the digest.
  const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) throw Error("CMS: " + opensslFehler());
  CMS_SignerInfo* si = CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags);
  if (!si) throw Error("CMS-Signierer: " + opensslFehler());
  // ESS signing-certificate-v2 binds the signer's certificate (SHA-256).
  EssPtr sc(OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), cert.get(), nullptr, 0));
  if (!sc) throw Error("signing-certificate-v2: " + opensslFehler());
  // The first call only measures, the second writes. The attribute must be added before CMS_final,
  // because the signature covers the signed attributes.
  int n = i2d_ESS_SIGNING_CERT_V2(sc.get(), nullptr);
  std::string der(std::size_t(n > 0 ? n : 0), '\0');
  unsigned char* dp = reinterpret_cast<unsigned char*>(der.data());
  if (n <= 0 || i2d_ESS_SIGNING_CERT_V2(sc.get(), &dp) != n ||
      !CMS_signed_add1_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, der.data(), n))
    throw Error("signing-certificate-v2: " + opensslFehler());
  // CMS_add1_signer has already put in the signer's own certificate, so only the chain is left.
  // CMS_add1_cert takes its own reference, so c may be freed after each round.
  for (const auto& k : g.Kette) {
    X509SigPtr c = zertAusDER(k.DER);
    if (!CMS_add1_cert(cms.get(), c.get())) throw Error("Zertifikatskette: " + opensslFehler());
  }
  BioSigPtr in(BIO_new_mem_buf(daten.data(), int(daten.size())));
  if (!in || !CMS_final(cms.get(), in.get(), nullptr, flags)) throw Error("CMS: " + opensslFehler());
  int len = i2d_CMS_ContentInfo(cms.get(), nullptr);
  if (len <= 0) throw Error("CMS: " + opensslFehler());
  std::string out(std::size_t(len), '\0');
  unsigned char* op = reinterpret_cast<unsigned char*>(out.data());
  i2d_CMS_ContentInfo(cms.get(), &op);
  return out;
}

std::string zeitText(std::time_t t, const char* fmt) {
  std::tm tm = uhr::lokal(t);
  char b[64];
  std::strftime(b, sizeof b, fmt, &tm);
  return b;
}

std::string pdfZeitUTC(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "D:%Y%m%d%H%M%SZ", &tm);
  return b;
}

// The visible field: signer, time, reason and place, drawn with the built-in
// Liberation Sans so that the appearance embeds its font (PDF/A).
std::string sichtbarerStempel(const Config& c, double wPt, double hPt, const std::string& zeit) {
  pdfgen::Dokument d;
  d.AddFont("Arial", "", schriften::Datei("LiberationSans", "Regular"));
  d.AddFont("Arial", "B", schriften::Datei("LiberationSans", "Bold"));
  d.SetAutoPageBreak(false, 0);
  d.SetMargins(0, 0, 0);
  d.AddPage();
  const double k = 72.0 / 25.4;
  double w = wPt / k, h = hPt / k;
  d.SetDrawColor(60, 60, 60);
  d.SetLineWidth(0.2);
  d.Rect(0.1, 0.1, w - 0.2, h - 0.2);
  std::vector<std::pair<std::string, std::string>> zeilen = {
      {"B", "Digital signiert" + (trim(c.SignerName).empty() ? std::string() : " von " + trim(c.SignerName))},
      {"", "Datum: " + zeit}};
  if (!trim(c.Reason).empty()) zeilen.push_back({"", "Grund: " + trim(c.Reason)});
  if (!trim(c.Location).empty()) zeilen.push_back({"", "Ort: " + trim(c.Location)});
  double zh = std::max(1.0, (h - 2) / double(zeilen.size()));
  // The default field is 60 points or 21.2 mm high. With four lines zh is (21.2 - 2) / 4 = 4.8 mm,
  // or 13.6 points; divided by 1.3 that is 10.4, which is cut to 10.
  double pt = std::clamp(zh * k / 1.3, 4.0, 10.0);
  d.SetXY(1, 1);
  for (auto& [stil, text] : zeilen) {
    d.SetFont("Arial", stil, pt);
    d.SetX(1);
    d.Cell(w - 2, zh, text, "", 2);
  }
  return d.Output();
}

std::string signieren(const Config& c, const zertifikat::Geparst& g, const std::string& pdf) {
  std::time_t jetzt = uhr::jetztSekunden();
  std::size_t kettenGroesse = g.Zertifikat.DER.size();
  for (const auto& k : g.Kette) kettenGroesse += k.DER.size();
  // Room for the DER form of the CMS, in bytes. Three certificates of 2000 bytes each give 6000 *
  // 2 + 8192 = 20192; up to 4096 bytes of certificates the minimum of 16384 applies. The size must
  // be settled before writing, since the gap can't grow afterwards.
  const std::size_t platz = std::max<std::size_t>(16384, kettenGroesse * 2 + 8192);

  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("dokument", pdf.data(), pdf.size());
  if (q.isEncrypted()) throw Error("verschlüsselte PDFs werden nicht signiert");
  std::vector<QPDFPageObjectHelper> seiten = QPDFPageDocumentHelper(q).getAllPages();
  if (seiten.empty()) throw Error("das PDF hat keine Seite");
  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle acro = root.getKey("/AcroForm");
  if (!acro.isDictionary()) {
    acro = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/AcroForm", acro);
  }
  QPDFObjectHandle felder = acro.getKey("/Fields");
  if (!felder.isArray()) {
    felder = QPDFObjectHandle::newArray();
    acro.replaceKey("/Fields", felder);
  }
  acro.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
  std::string name;
  // Field names must differ within a form, so the first free number is taken: if Signatur1 exists,
  // this one becomes Signatur2.
  for (int i = 1;; ++i) {
    name = "Signatur" + std::to_string(i);
    bool frei = true;
    for (int j = 0; j < felder.getArrayNItems(); ++j) {
      QPDFObjectHandle f = felder.getArrayItem(j);
      if (f.isDictionary() && f.getKey("/T").isString() && f.getKey("/T").getUTF8Value() == name) frei = false;
    }
    if (frei) break;
  }

  QPDFObjectHandle sig = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  sig.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
  sig.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
  sig.replaceKey("/SubFilter", QPDFObjectHandle::newName("/ETSI.CAdES.detached"));
  sig.replaceKey("/ByteRange", QPDFObjectHandle::parse(std::string("[0 ") + kBytePlatzhalter + "]"));
  // For a dictionary of type /Sig with a /ByteRange, qpdf writes /Contents as a hex string, so
  // these zero bytes come out as 2 * platz digits that can be found again.
  sig.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(platz, '\0')));
  sig.replaceKey("/M", QPDFObjectHandle::newString(pdfZeitUTC(jetzt)));
  if (!trim(c.SignerName).empty()) sig.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(trim(c.SignerName)));
  if (!trim(c.Reason).empty()) sig.replaceKey("/Reason", QPDFObjectHandle::newUnicodeString(trim(c.Reason)));
  if (!trim(c.Location).empty()) sig.replaceKey("/Location", QPDFObjectHandle::newUnicodeString(trim(c.Location)));
  if (!trim(c.Contact).empty()) sig.replaceKey("/ContactInfo", QPDFObjectHandle::newUnicodeString(trim(c.Contact)));

  // Page numbers count from 1. A number past the end lands on the last page: page 5 of 3 gives
  // min(5, 3) - 1 = index 2. An invisible field sits on the first page.
  std::size_t seitenIndex = c.Visible ? std::min<std::size_t>(std::size_t(std::max(c.VisiblePage, 1)), seiten.size()) - 1 : 0;
  QPDFPageObjectHelper& seite = seiten[seitenIndex];
  // Field and widget are one dictionary: /FT, /T and /V belong to the form field, most of the rest
  // to the annotation on the page. That is why it is listed both in /Annots and in /Fields below.
  QPDFObjectHandle widget = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  widget.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  widget.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
  widget.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
  widget.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
  widget.replaceKey("/V", sig);
  widget.replaceKey("/F", QPDFObjectHandle::newInteger(132));  // print, locked
  widget.replaceKey("/P", seite.getObjectHandle());
  QPDFObjectHandle::Rectangle r(0, 0, 0, 0);
  std::string stempel;  // read by stempelPdf until the document is written
  // Declared after stempel, so it is destroyed before the bytes it reads. It must also live until
  // the write, because streams copied with copyForeignObject may still fetch their data from it.
  std::unique_ptr<QPDF> stempelPdf;
  QPDFObjectHandle ap;
  if (c.Visible) {
    r = QPDFObjectHandle::Rectangle(std::min(c.LowerLeftX, c.UpperRightX), std::min(c.LowerLeftY, c.UpperRightY),
                                    std::max(c.LowerLeftX, c.UpperRightX), std::max(c.LowerLeftY, c.UpperRightY));
  }
  double w = r.urx - r.llx, h = r.ury - r.lly;
  // A field under 10 points in either direction is treated as invisible: it gets an empty form and
  // a zero rectangle, and the document is signed all the same.
  if (c.Visible && w >= 10 && h >= 10) {
    stempel = sichtbarerStempel(c, w, h, zeitText(jetzt, "%d.%m.%Y %H:%M:%S"));
    stempelPdf = std::make_unique<QPDF>();
    stempelPdf->processMemoryFile("stempel", stempel.data(), stempel.size());
    QPDFObjectHandle fo =
        q.copyForeignObject(QPDFPageDocumentHelper(*stempelPdf).getAllPages().at(0).getFormXObjectForPage());
    // Only the corner of the A4 page the stamp was drawn on.
    const double hoehe = 297 * 72.0 / 25.4;
    // PDF counts upward from the lower edge, while the stamp stands at the top left. With h = 60
    // the box runs from 781.89 to 841.89.
    fo.getDict().replaceKey("/BBox", QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(0, hoehe - h, w, hoehe)));
    ap = fo;
  } else {
    ap = QPDFObjectHandle::newStream(&q, "");
    ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 0 0]"));
    r = QPDFObjectHandle::Rectangle(0, 0, 0, 0);
  }
  widget.replaceKey("/Rect", QPDFObjectHandle::newFromRectangle(r));
  QPDFObjectHandle apDict = QPDFObjectHandle::newDictionary();
  apDict.replaceKey("/N", ap);
  widget.replaceKey("/AP", apDict);
  QPDFObjectHandle annots = seite.getObjectHandle().getKey("/Annots");
  if (!annots.isArray()) {
    annots = QPDFObjectHandle::newArray();
    seite.getObjectHandle().replaceKey("/Annots", annots);
  }
  annots.appendItem(widget);
  felder.appendItem(widget);

  QPDFWriter wtr(q);
  wtr.setOutputMemory();
  // Inside a compressed object stream the signature dictionary couldn't be found as text. The
  // decode level keeps qpdf from unpacking the existing streams.
  wtr.setObjectStreamMode(qpdf_o_disable);
  wtr.setDecodeLevel(qpdf_dl_none);
  wtr.write();
  auto buf = wtr.getBufferSharedPointer();
  std::string out(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());

  // Reserved places of the byte range and the signature value.
  std::size_t br = out.find(kBytePlatzhalter);
  // A second match, say in the text of an uncompressed page, would leave open which place to
  // patch, so it ends in an error rather than a guess.
  if (br == std::string::npos || out.find(kBytePlatzhalter, br + 1) != std::string::npos)
    throw Error("Platzhalter der Signatur nicht gefunden");
  std::size_t brAnfang = out.rfind('[', br), brEnde = out.find(']', br);
  const std::string leer = "<" + std::string(platz * 2, '0') + ">";
  std::size_t inhalt = out.find(leer, br);
  if (brAnfang == std::string::npos || brEnde == std::string::npos || inhalt == std::string::npos)
    throw Error("Platzhalter der Signatur nicht gefunden");
  std::size_t nach = inhalt + leer.size();
  char bereich[96];
  // Covered are the bytes before inhalt and those from nach to the end; the gap includes the angle
  // brackets. With inhalt 5000, platz 16384 and 40000 bytes in all, nach is 5000 + 32770 = 37770
  // and the last number 2230.
  std::snprintf(bereich, sizeof bereich, "[0 %zu %zu %zu", inhalt, nach, out.size() - nach);
  std::string br2 = bereich;
  if (br2.size() + 1 > brEnde - brAnfang + 1) throw Error("Bytebereich passt nicht");
  // Blanks fill the space up to the closing bracket, which stays where it is, so nothing after it
  // moves.
  br2.append(brEnde - brAnfang - br2.size(), ' ');
  out.replace(brAnfang, br2.size(), br2);

  // The byte range has to be final by now, as it lies in the signed part itself.
  std::string cms = cmsSignieren(g, out.substr(0, inhalt) + out.substr(nach));
  if (cms.size() > platz) throw Error("die Signatur ist größer als der reservierte Platz");
  std::string hex = toUpper(hexLower(cms));
  // Writing starts after the opening bracket. Unused digits stay 0; the DER data states its own
  // length, so a reader knows where it ends.
  out.replace(inhalt + 1, hex.size(), hex);
  return out;
}

// Failures to store are logged and swallowed, so they can't spoil a signature that has been made.
// A repeated outcome other than "signed" keeps its old time, which then tells when the run of
// equal outcomes began.
void pdfsigProtokoll(const db::DB& db, const std::string& status, const std::string& meldung) {
  try {
    // An outcome that is the stored one (signing switched off, the usual
    // case, or the same fault again) writes nothing: a download stays a
    // read. A signature made is recorded with its time every time.
    if (status != "signed") {
      std::string alterStatus, alteMeldung;
      for (const auto& z : db.query("SELECT `key`, `value` FROM `settings` WHERE `key` IN "
                                    "('pdf_signature_last_status', 'pdf_signature_last_message')")) {
        const std::string wert = z.at(1).isNull() ? "" : z.at(1).asString();
        (z.get<std::string>(0) == "pdf_signature_last_status" ? alterStatus : alteMeldung) = wert;
      }
      if (alterStatus == status && alteMeldung == meldung) return;
    }
    // one statement for the three
    settings::SetMehrere(db, {{"pdf_signature_last_status", status},
                              {"pdf_signature_last_message", meldung},
                              {"pdf_signature_last_signed_at", zeitText(uhr::jetztSekunden(), "%Y-%m-%d %H:%M:%S")}});
  } catch (const std::exception& ex) {
    log::line(log::kFehler, std::string("Stand der PDF-Signatur speichern: ") + ex.what());
  }
}

}  // namespace

std::string SignIfEnabled(const db::DB& db, const std::string& key, const std::string& pdf, bool vermerken) {
  const auto protokoll = [&](const db::DB& d, const std::string& status, const std::string& meldung) {
    if (vermerken) return pdfsigProtokoll(d, status, meldung);
    if (status == "error") log::line(log::kWarnung, "PDF-Signatur (ohne Vermerk): " + meldung);
  };
  // Switched off (the usual case): the stored material is not read for it.
  if (settings::Get(db, "pdf_signature_enabled", "0") != "1") {
    protokoll(db, "disabled", "Automatische PDF-Signatur ist derzeit deaktiviert.");
    return pdf;
  }
  Config c;
  try {
    c = LoadConfig(db, key);
  } catch (const std::exception& e) {
    protokoll(db, "error", e.what());
    return pdf;
  }
  // LoadConfig reads the switch again, so it may have been turned off since the first check.
  if (!c.Enabled) {
    protokoll(db, "disabled", "Automatische PDF-Signatur ist derzeit deaktiviert.");
    return pdf;
  }
  if (trim(c.CertPEM).empty() || trim(c.KeyPEM).empty()) {
    protokoll(db, "missing_material",
              !c.MaterialFehler.empty() ? c.MaterialFehler : "Es sind noch kein Zertifikat und privater Schlüssel hinterlegt.");
    return pdf;
  }
  try {
    zertifikat::Geparst g = zertifikat::Material{c.CertPEM, c.KeyPEM, c.ChainPEM, c.Passphrase}.Parsen();
    zertifikat::Info i = zertifikat::Beschreiben(g.Zertifikat, uhr::jetzt());
    // Both throws end in the catch below, so a date problem is reported as an error with its
    // prefix and the input is returned unsigned.
    if (i.Abgelaufen) throw Error("Das Zertifikat ist abgelaufen.");
    if (i.NochNicht) throw Error("Das Zertifikat ist noch nicht gültig.");
    std::string out = signieren(c, g, pdf);
    protokoll(db, "signed", "PDF erfolgreich elektronisch signiert.");
    return out;
  } catch (const std::exception& e) {
    protokoll(db, "error", std::string("PDF-Signatur fehlgeschlagen: ") + e.what());
    return pdf;
  }
}

}  // namespace kh::pdfsig

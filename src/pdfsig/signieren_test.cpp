/*
 * Runs SignIfEnabled on a generated two-page PDF/A and reads the recorded outcome back from the
 * settings of a private database copy. One test walks through the outcomes that must return the
 * input unchanged. The other signs with a three-level certificate chain and lets qpdf, poppler and
 * OpenSSL judge the file. Steps within a test build on each other, because settings and key
 * material written earlier stay in the database for the calls that follow.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <cstdio>
#include <regex>

#include "geheim/geheim.h"
#include "pdfa/pdfa.h"
#include "pdfgen/pdfgen.h"
#include "pdfgen/testhilfe.h"
#include "pdfsig/pdfsig.h"
#include "pruefung/vorlage.h"
#include "schriften/schriften.h"
#include "settings/settings.h"
#include "testutil/testutil.h"
#include "zertifikat/testmaterial.h"

namespace kh::pdfsig {
namespace {

using pdfgen::testhilfe::ausfuehren;

// Shared by material(), which stores the record under this key, and by the SignIfEnabled calls
// that have to read it again.
const std::string kSchluesselSig = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Signieren : ::testing::Test {
  // Declared before db, so the database handle is destroyed before the directory that holds its
  // file.
  testutil::TempDir dir;
  db::DB db;
  Signieren() {
    std::filesystem::copy_file(pruefung::installierteVorlage(), dir.file("p.db"));
    db = db::OpenSQLiteScratch(dir.file("p.db"));
  }
  void material(const zertifikat::test::Ausweis& a, const std::string& kette = "") {
    geheim::Schreiben(db, kSchluesselSig, "pdf_signature",
                      {{"cert_pem", a.CertPEM}, {"key_pem", a.KeyPEM}, {"chain_pem", kette}, {"passphrase", ""}});
  }
  std::string status() {
    return settings::Get(db, "pdf_signature_last_status", "") + "|" +
           settings::Get(db, "pdf_signature_last_message", "");
  }
};

// A ZUGFeRD-like PDF/A with the invoice XML, two pages.
std::string rechnungPdfA(const std::string& xml) {
  pdfgen::Dokument d;
  // PDF/A demands embedded fonts, so the text uses a font loaded from a file; the pdffonts check
  // after signing relies on this.
  d.AddFont("Arial", "", schriften::Datei("LiberationSans", "Regular"));
  for (int i = 1; i <= 2; ++i) {
    d.AddPage();
    d.SetFont("Arial", "", 12);
    d.Cell(0, 10, "Rechnung Seite " + std::to_string(i), "", 1);
  }
  return pdfa::PDFA3(d.Output(), xml, {}, pdfa::Angaben{"Rechnung", "Test", "KontorBuchhaus"});
}

TEST_F(Signieren, AusgeschaltetOhneMaterialAbgelaufen) {
  // Kept in a variable because the unsigned outcomes are compared with it byte for byte.
  const std::string pdf = rechnungPdfA("<Invoice/>");
  EXPECT_EQ(SignIfEnabled(db, kSchluesselSig, pdf), pdf);
  EXPECT_EQ(status(), "disabled|Automatische PDF-Signatur ist derzeit deaktiviert.");
  // The time is recorded even though nothing was signed. A text such as "2026-03-02 07:00:00" has
  // 10 + 1 + 8 = 19 characters.
  EXPECT_EQ(settings::Get(db, "pdf_signature_last_signed_at", "").size(), 19u);
  // The same outcome again writes nothing: a download stays a read.
  {
    size_t schreibend = 0;
    // Counts every statement that does not start with SELECT. The counter is declared before the
    // observer and so outlives it, and the block ends the observation before the next
    // settings::Set.
    db::AnweisungenBeobachten z([&](std::string_view sql, const db::Params&) {
      if (!sql.starts_with("SELECT")) ++schreibend;
    });
    EXPECT_EQ(SignIfEnabled(db, kSchluesselSig, pdf), pdf);
    EXPECT_EQ(schreibend, 0u);
  }

  // Stays on for the rest of the test, so the outcomes below depend on the stored material and the
  // document alone.
  settings::Set(db, "pdf_signature_enabled", "1");
  EXPECT_EQ(SignIfEnabled(db, kSchluesselSig, pdf), pdf);
  EXPECT_EQ(status(), "missing_material|Es sind noch kein Zertifikat und privater Schlüssel hinterlegt.");

  // The validity runs from 25 hours ago (90000 s) to one hour ago (3600 s), so the certificate was
  // valid once and is expired now.
  material(zertifikat::test::erzeugen({.VonSekunden = -90000, .BisSekunden = -3600}));
  EXPECT_EQ(SignIfEnabled(db, kSchluesselSig, pdf), pdf);
  EXPECT_EQ(status(), "error|PDF-Signatur fehlgeschlagen: Das Zertifikat ist abgelaufen.");

  // A document that cannot be read stays as it is and is recorded as error.
  material(zertifikat::test::erzeugen({.CN = "Signierer"}));
  EXPECT_EQ(SignIfEnabled(db, kSchluesselSig, "kein PDF"), "kein PDF");
  // Only the six characters "error|" are compared; the wording after the bar is left open.
  EXPECT_EQ(status().substr(0, 6), "error|");
}

TEST_F(Signieren, PadesMitKetteSichtbarUndPdfAErhalten) {
  auto ca = zertifikat::test::erzeugen({.CN = "Test-Wurzel", .KeyUsage = "critical,keyCertSign,cRLSign", .CA = true});
  auto zwischen = zertifikat::test::erzeugen(
      {.CN = "Test-Zwischen", .KeyUsage = "critical,keyCertSign,cRLSign", .CA = true, .Serie = 2}, &ca);
  auto signierer = zertifikat::test::erzeugen(
      {.CN = "Tischlerei Holzwurm", .KeyUsage = "critical,digitalSignature,nonRepudiation", .Serie = 3}, &zwischen);
  // Only the intermediate is stored as chain. The root reaches OpenSSL through ca.pem alone, so
  // the verification below succeeds only if the signature itself carries the intermediate.
  material(signierer, zwischen.CertPEM);
  settings::Set(db, "pdf_signature_enabled", "1");
  settings::Set(db, "pdf_signature_visible", "1");
  settings::Set(db, "pdf_signature_page", "2");
  settings::Set(db, "pdf_signature_signer_name", "Hans Wurm");
  settings::Set(db, "pdf_signature_location", "Astdorf");

  const std::string xml = "<?xml version=\"1.0\"?><Invoice>Müller &amp; Söhne</Invoice>";
  const std::string signiert = SignIfEnabled(db, kSchluesselSig, rechnungPdfA(xml));
  EXPECT_EQ(status(), "signed|PDF erfolgreich elektronisch signiert.");
  testutil::writeFile(dir.path() / "s.pdf", signiert);
  testutil::writeFile(dir.path() / "ca.pem", ca.CertPEM);
  const std::string f = dir.file("s.pdf");
  // qpdf exits with 3 on mere warnings, so 0 demands a file without errors and without warnings.
  EXPECT_EQ(ausfuehren("qpdf --check " + f).first, 0);

  // poppler checks the signature over its byte range.
  std::string ps = ausfuehren("pdfsig " + f + " 2>&1").second;
  EXPECT_NE(ps.find("Signature is Valid"), std::string::npos) << ps;
  EXPECT_NE(ps.find("ETSI.CAdES.detached"), std::string::npos) << ps;

  // OpenSSL verifies the CMS over the byte range against the test root.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(signiert, m, std::regex(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])")));
  // The range names two stretches as offset and length. With [0 1000 9000 500], a = 1000 is where
  // the gap for the signature starts, b = 9000 is where the signed bytes resume and c = 500 is how
  // many follow.
  std::size_t a = std::stoul(m[2]), b = std::stoul(m[3]), c = std::stoul(m[4]);
  // The second stretch must reach the end of the file (9000 + 500 = 9500), otherwise trailing
  // bytes would be outside the signature.
  EXPECT_EQ(b + c, signiert.size());
  // The gap includes both angle brackets. These are assertions that stop the test, since the
  // offsets below make sense only if they hold.
  ASSERT_EQ(signiert[a], '<');
  ASSERT_EQ(signiert[b - 1], '>');
  // Drops the two brackets: 9000 - 1000 - 2 = 7998 hex digits, which give 3999 bytes.
  std::string hex = signiert.substr(a + 1, b - a - 2);
  std::string der;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) der.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  testutil::writeFile(dir.path() / "sig.der", der);  // DER ignores the zero padding after the end
  // The signed content is everything except the gap, joined without a separator; one byte more or
  // less would change the digest.
  std::string inhalt = signiert.substr(0, a) + signiert.substr(b);
  testutil::writeFile(dir.path() / "inhalt.bin", inhalt);
  // -binary keeps OpenSSL from translating line ends in the content, and -purpose any lifts the
  // S/MIME purpose check that cms applies by default.
  std::string verify = "openssl cms -verify -binary -inform DER -in " + dir.file("sig.der") + " -content " +
                       dir.file("inhalt.bin") + " -CAfile " + dir.file("ca.pem") + " -purpose any -out /dev/null 2>&1";
  auto [rc, ausgabe] = ausfuehren(verify);
  EXPECT_EQ(rc, 0) << ausgabe;
  std::string cms = ausfuehren("openssl cms -cmsout -print -inform DER -in " + dir.file("sig.der")).second;
  for (const char* t : {"id-smime-aa-signingCertificateV2", "sha256", "Test-Zwischen", "messageDigest"})
    EXPECT_NE(cms.find(t), std::string::npos) << t;

  // One changed byte in the signed range breaks the signature.
  inhalt[inhalt.size() / 2] ^= 0x01;
  // The command reads the same path again, so overwriting the file is enough. s.pdf is not touched
  // and serves the checks below intact.
  testutil::writeFile(dir.path() / "inhalt.bin", inhalt);
  EXPECT_NE(ausfuehren(verify).first, 0);

  // PDF/A, the embedded invoice and the visible stamp on page 2 stay.
  EXPECT_EQ(ausfuehren("qpdf --show-attachment=xrechnung.xml " + f).second, xml);
  EXPECT_NE(ausfuehren("pdfinfo -meta " + f).second.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);
  // Checked after signing because the visible stamp adds text of its own, whose font must be
  // embedded too.
  EXPECT_TRUE(pdfgen::testhilfe::alleSchriftenEingebettet(ausfuehren("pdffonts " + f).second));
  std::string seite2 = ausfuehren("pdftotext -f 2 -l 2 " + f + " -").second;
  EXPECT_NE(seite2.find("Digital signiert von Hans Wurm"), std::string::npos) << seite2;
  EXPECT_NE(seite2.find("Ort: Astdorf"), std::string::npos) << seite2;
  // The stamp fills the field (335, 70)–(535, 130): the word lies inside it
  // at a readable size.
  std::string box = ausfuehren("pdftotext -bbox -f 2 -l 2 " + f + " - | grep '>Digital<'").second;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // If grep finds no word, box is empty and sscanf does not return 4; the assertion then stops
  // before the zero coordinates are compared.
  ASSERT_EQ(std::sscanf(box.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1, &y1), 4)
      << box;
  EXPECT_GE(x0, 335);
  // PDF counts y from the bottom, pdftotext from the top. On an A4 page 842 points high the field
  // from 70 to 130 becomes 712 to 772, widened by one point of rounding on each side.
  EXPECT_GE(y0, 842 - 130 - 1);
  EXPECT_LE(y1, 842 - 70 + 1);
  EXPECT_GT(y1 - y0, 5) << box;
  // The rendered page goes to the build directory, not the temporary one, for viewing by eye; no
  // check depends on it.
  std::filesystem::create_directories(testutil::binaryDir() / "artefakte");
  ausfuehren("pdftoppm -r 60 -png -f 2 -l 2 " + f + " " + (testutil::binaryDir() / "artefakte" / "signatur").string());
}

}  // namespace
}  // namespace kh::pdfsig

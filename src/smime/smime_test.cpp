/*
 * Tests signing from the outside, by giving the finished mail to the openssl command-line tool and
 * comparing what it accepts and extracts; the status texts are tested directly. Each test makes
 * its own certificates with z::test::erzeugen, which takes the issuer as second argument, and
 * Parsen turns them into the form Signieren expects. The fixture keeps the files of a test in a
 * temporary directory. The tests that use it need a shell and an openssl program in the search
 * path.
 */
#include "smime/smime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/error.h"
#include "common/strings.h"
#include "testutil/testutil.h"
#include "zertifikat/testmaterial.h"

namespace kh::smime {
namespace {

namespace z = zertifikat;

// Keys are compared exactly, so upper case counts as unknown and gives an empty text.
TEST(Smime, StatusTexte) {
  for (std::string key : {"none", "valid", "invalid", "mismatch", "untrusted", "encrypted", "error"})
    EXPECT_FALSE(StatusText(key).empty()) << key;
  EXPECT_EQ(StatusText("valid"), "Signatur gültig");
  EXPECT_EQ(StatusText("VALID"), "");
  EXPECT_EQ(StatusText(""), "");
}

class Signatur : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  // Runs in the temporary directory, so arguments name files without a path. The result is the
  // status from std::system, to be compared with 0 only. Each call overwrites err.txt, so it must
  // be read before the next one.
  int openssl(const std::string& args) {
    std::string cmd = "cd '" + dir.path().string() + "' && openssl " + args + " 2>err.txt";
    return std::system(cmd.c_str());
  }
};

// A signed message verifies against the issuing CA with the openssl tool,
// its content is the canonical entity, and a changed byte breaks it.
TEST_F(Signatur, PrueftMitOpenSSLGegenDieCA) {
  // Both kinds of key are expected to announce sha-256, so neither run takes the Ed25519 branch of
  // Signieren.
  for (bool rsa : {false, true}) {
    z::test::Ausweis wurzel = z::test::erzeugen({.CN = "Wurzel-CA", .CA = true, .RSA = rsa});
    z::test::Ausweis zwischen = z::test::erzeugen({.CN = "Zwischen-CA", .CA = true, .RSA = rsa, .Serie = 2}, &wurzel);
    z::test::Ausweis blatt = z::test::erzeugen({.CN = "Versand",
                                                .EMails = {"rechnung@example.de"},
                                                .KeyUsage = "digitalSignature",
                                                .ExtKeyUsage = "emailProtection",
                                                .RSA = rsa,
                                                .Serie = 3},
                                               &zwischen);
    // The third field carries the chain. Only the intermediate goes in; the root reaches the tool
    // through -CAfile alone.
    z::Geparst m = z::Material{blatt.CertPEM, blatt.KeyPEM, zwischen.CertPEM, ""}.Parsen();
    // LF and CR LF are mixed on purpose, so the test fails if the line ends are not unified before
    // signing. The last line end must disappear, as the expected text below shows.
    std::string entitaet =
        "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe\n"
        "zweite Zeile\r\n";
    Signiert s = Signieren(m, entitaet);
    EXPECT_TRUE(startsWith(s.ContentType,
                           "multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256; boundary=\""));
    // Entitaet begins with its Content-Type line, so it can follow the mail's own headers without
    // a blank line.
    std::string mail = "From: rechnung@example.de\r\nTo: kunde@example.de\r\nSubject: Test\r\nMIME-Version: 1.0\r\n" +
                       s.Entitaet();
    testutil::writeFile(dir.file("mail.eml"), mail);
    testutil::writeFile(dir.file("ca.pem"), wurzel.CertPEM);
    ASSERT_EQ(openssl("cms -verify -in mail.eml -CAfile ca.pem -out inhalt.txt"), 0)
        << testutil::readFile(dir.file("err.txt"));
    std::string kanonisch =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\n"
        "zweite Zeile";
    EXPECT_EQ(testutil::readFile(dir.file("inhalt.txt")), kanonisch);
    // The signature carries signer and chain: verification needs only the root.
    ASSERT_EQ(openssl("cms -verify -in mail.eml -CAfile ca.pem -certsout certs.pem -out /dev/null"), 0);
    // The two are the leaf and the intermediate certificate.
    EXPECT_EQ(z::Zertifikate(testutil::readFile(dir.file("certs.pem"))).size(), 2u);

    std::string geaendert = mail;
    // Both words have six letters, so the structure and length of the mail stay the same and only
    // signed bytes differ.
    geaendert.replace(geaendert.find("zweite"), 6, "dritte");
    testutil::writeFile(dir.file("geaendert.eml"), geaendert);
    EXPECT_NE(openssl("cms -verify -in geaendert.eml -CAfile ca.pem -out /dev/null"), 0);
    // Another root does not confirm it.
    testutil::writeFile(dir.file("fremd.pem"), z::test::erzeugen({.CN = "Fremd", .CA = true}).CertPEM);
    // The content is intact here; the check fails on the chain alone.
    EXPECT_NE(openssl("cms -verify -in mail.eml -CAfile fremd.pem -out /dev/null"), 0);
  }
}

TEST_F(Signatur, LeererTextBehaeltDieLeerzeileNachDenKoepfen) {
  z::test::Ausweis wurzel = z::test::erzeugen({.CN = "Wurzel-CA", .CA = true});
  z::test::Ausweis blatt = z::test::erzeugen(
      {.CN = "Versand", .KeyUsage = "digitalSignature", .ExtKeyUsage = "emailProtection", .Serie = 3}, &wurzel);
  z::Geparst m = z::Material{blatt.CertPEM, blatt.KeyPEM, "", ""}.Parsen();
  // Of the three line ends, the first closes the header, the second is the blank line and the
  // third is an empty body line. Only the third may be dropped.
  Signiert s = Signieren(m, "Content-Type: text/plain; charset=utf-8\r\n\r\n\r\n");
  std::string mail = "From: a@example.de\r\nTo: b@example.de\r\nSubject: Leer\r\nMIME-Version: 1.0\r\n" + s.Entitaet();
  // The third CR LF in this pattern is the one Signieren writes before the boundary, not the one
  // from the input.
  EXPECT_NE(mail.find("charset=utf-8\r\n\r\n\r\n--"), std::string::npos) << mail;
  testutil::writeFile(dir.file("leer.eml"), mail);
  testutil::writeFile(dir.file("ca.pem"), wurzel.CertPEM);
  ASSERT_EQ(openssl("cms -verify -in leer.eml -CAfile ca.pem -out leer.txt"), 0) << testutil::readFile(dir.file("err.txt"));
  EXPECT_EQ(testutil::readFile(dir.file("leer.txt")), "Content-Type: text/plain; charset=utf-8\r\n\r\n");
}

TEST(Smime, JedeSignaturHatEigeneGrenze) {
  // Without an issuer or a chain, Signieren receives an empty Kette and must still sign.
  z::test::Ausweis a = z::test::erzeugen({.CN = "A"});
  z::Geparst m = z::Material{a.CertPEM, a.KeyPEM, "", ""}.Parsen();
  Signiert s1 = Signieren(m, "Content-Type: text/plain\r\n\r\nx\r\n");
  Signiert s2 = Signieren(m, "Content-Type: text/plain\r\n\r\nx\r\n");
  // The inputs are identical, so the difference can only come from the random boundary.
  EXPECT_NE(s1.ContentType, s2.ContentType);
  EXPECT_TRUE(endsWith(s1.Rumpf, "--\r\n"));
  // Broken material is reported, not signed.
  z::Geparst kaputt = m;
  // These bytes are no DER key, so d2i_AutoPrivateKey returns null and fehler throws.
  kaputt.Schluessel.DER = "kein Schlüssel";
  EXPECT_THROW(Signieren(kaputt, "Content-Type: text/plain\r\n\r\nx\r\n"), Error);
}

}  // namespace
}  // namespace kh::smime

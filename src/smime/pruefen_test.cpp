// The check of incoming mail against what `openssl cms -verify` says of the
// same message, for mails signed by `openssl cms -sign`.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/strings.h"
#include "common/utf8.h"
#include "common/uhr.h"
#include "smime/smime.h"
#include "testutil/testutil.h"

namespace kh::smime {
namespace {

// Fixture that builds a small certificate world with the openssl command line tool, which must
// therefore be installed. googletest creates a new fixture object for each test, so SetUp
// generates fresh keys and files in a separate directory every time. The helpers then sign a
// message, ask openssl for its verdict and supply the trusted CA.
class Pruefung : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  int sh(const std::string& cmd) {
    // The command's output is discarded, so a failure shows only as its exit code, or as -1 when
    // the shell did not exit normally.
    int rc = std::system(("cd '" + dir.path().string() + "' && " + cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string lesen(const std::string& n) { return testutil::readFile(dir.path() / n); }
  void SetUp() override {
    // A CA, a signer for rechnung@lieferant.example, and a second CA the
    // check does not know.
    ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Test CA' -keyout ca.key -out ca.pem"),
              0);
    ASSERT_EQ(sh("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Fremde CA' -keyout fca.key -out "
                 "fca.pem"),
              0);
    // The address in subjectAltName is the one the tests expect to match the From header. The file
    // has to exist before the two x509 calls below, which read it.
    testutil::writeFile(dir.path() / "ext.cnf",
                        "subjectAltName=email:rechnung@lieferant.example\nkeyUsage=digitalSignature\n"
                        "extendedKeyUsage=emailProtection\n");
    ASSERT_EQ(sh("openssl req -newkey rsa:2048 -nodes -subj '/CN=Lieferant GmbH' -keyout s.key -out s.csr"), 0);
    ASSERT_EQ(sh("openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 -extfile ext.cnf "
                 "-out s.pem"),
              0);
    // Signs the same request as above, so s.pem and fs.pem hold the same key and subject and
    // differ in their issuer. The untrusted case thus tests the chain and nothing else.
    ASSERT_EQ(sh("openssl x509 -req -in s.csr -CA fca.pem -CAkey fca.key -CAcreateserial -days 10 -extfile ext.cnf "
                 "-out fs.pem"),
              0);
    testutil::writeFile(dir.path() / "teil.txt",
                        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\nAnbei die "
                        "Rechnung.\n--b1\nContent-Type: application/pdf; name=\"r.pdf\"\nContent-Disposition: "
                        "attachment; filename=\"r.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b1--\n");
  }
  // A signed mail: From header, then what openssl wrote.
  std::string mail(const std::string& cmsArgs, const std::string& von = "Lieferant <rechnung@lieferant.example>") {
    // EXPECT instead of ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a string. Each call overwrites signiert.eml, which is harmless as the
    // content is returned as a copy.
    EXPECT_EQ(sh("openssl cms " + cmsArgs + " -in teil.txt -out signiert.eml"), 0);
    return "From: " + von + "\r\nSubject: Rechnung\r\n" + lesen("signiert.eml");
  }
  // What openssl cms -verify says (0 = verified) with the CA as trust.
  int opensslUrteil(const std::string& roh) {
    testutil::writeFile(dir.path() / "pruef.eml", roh);
    // Only ca.pem is given as trust, matching pool(). The From header plays no part in this
    // verdict.
    return sh("openssl cms -verify -in pruef.eml -CAfile ca.pem -out /dev/null");
  }
  Zertifikatspool pool() { return Vertrauen(lesen("ca.pem")); }
};

TEST_F(Pruefung, StatusJudgedAsOpensslJudges) {
  const std::string sign = "-sign -signer s.pem -inkey s.key";
  std::string gueltig = mail(sign);
  std::string veraendert = gueltig;
  size_t p = veraendert.find("Anbei die");
  ASSERT_NE(p, std::string::npos);
  // Replaces one letter by another of the same length, so the MIME structure stays intact and only
  // the signed content differs. The text can be found because the default form carries it in the
  // clear beside the signature.
  veraendert[p] = 'a';
  std::string fremdeCA = mail("-sign -signer fs.pem -inkey s.key");
  std::string andererAbsender = mail(sign, "jemand@anders.example");
  // With -nodetach the content sits inside the signature structure instead of in a readable part
  // of its own.
  std::string opak = mail(sign + " -nodetach");
  struct Fall {
    const char* name;
    std::string roh;
    std::string status;
    int openssl;  // 0: verified, else refused
  } faelle[] = {
      {"gültig", gueltig, "valid", 0},
      {"verändert", veraendert, "invalid", 4},
      {"unbekannte CA", fremdeCA, "untrusted", 4},
      {"anderer Absender", andererAbsender, "mismatch", 0},
      {"opak", opak, "valid", 0},
  };
  const auto jetzt = uhr::jetzt();
  for (const auto& f : faelle) {
    Ergebnis e = Pruefen(f.roh, pool(), f.roh.substr(6, f.roh.find("\r\n") - 6), jetzt);
    EXPECT_EQ(e.Status, f.status) << f.name << ": " << e.Meldung;
    // Only verified or refused is compared, so the exact exit code does not matter. "mismatch"
    // goes with 0, as the signature itself verifies and only the sender differs.
    EXPECT_EQ(opensslUrteil(f.roh) == 0, f.openssl == 0) << f.name;
  }
  Ergebnis e = Pruefen(gueltig, pool(), "rechnung@lieferant.example", jetzt);
  EXPECT_EQ(e.Name, "Lieferant GmbH");
  EXPECT_EQ(e.Adresse, "rechnung@lieferant.example");
  EXPECT_EQ(e.Aussteller, "Test CA");
  // For the detached form Inhalt stays empty; the opaque case below expects it filled.
  EXPECT_TRUE(e.Inhalt.empty());
  std::string z = Zusammenfassung(e);
  EXPECT_TRUE(z.starts_with("Unterzeichner: Lieferant GmbH <rechnung@lieferant.example>; Aussteller: Test CA; gültig "
                            "bis "))
      << z;
  EXPECT_TRUE(z.ends_with("; Signatur gültig")) << z;
  // The opaque form carries its signed content, with CR LF line ends.
  Ergebnis o = Pruefen(opak, pool(), "rechnung@lieferant.example", jetzt);
  EXPECT_NE(o.Inhalt.find("Content-Disposition: attachment; filename=\"r.pdf\"\r\n"), std::string::npos) << o.Inhalt;
  // Past the certificate's validity the chain is no longer confirmed.
  EXPECT_EQ(Pruefen(gueltig, pool(), "rechnung@lieferant.example", jetzt + std::chrono::hours(24 * 40)).Status,
            "untrusted");
}

TEST_F(Pruefung, UnsignedEncryptedAndForeignProtocols) {
  ASSERT_EQ(sh("openssl cms -encrypt -in teil.txt -out verschl.eml s.pem"), 0);
  const std::string verschluesselt = "From: a@b.example\r\n" + lesen("verschl.eml");
  struct Fall {
    const char* name;
    std::string roh;
    const char* status;
  } faelle[] = {
      {"unsigniert", "From: a@b.example\r\nContent-Type: text/plain\r\n\r\nHallo\r\n", "none"},
      {"kaputter Kopf", "keine Kopfzeile\r\n\r\n", "none"},
      {"verschlüsselt", verschluesselt, "encrypted"},
      {"PGP", "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=x\r\n\r\n--x\r\n\r\na\r\n"
              "--x\r\n\r\nb\r\n--x--\r\n",
       "error"},
      {"Signatur unlesbar", "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; "
                            "boundary=x\r\n\r\n--x\r\n\r\na\r\n--x\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                            "AAAA\r\n--x--\r\n",
       "error"},
  };
  // A header that cannot be parsed counts as "none", like an unsigned mail, whereas a
  // multipart/signed mail with a foreign protocol or an unreadable signature is an "error". "AAAA"
  // is well-formed Base64 but holds no signature.
  for (const auto& f : faelle) EXPECT_EQ(Pruefen(f.roh, pool(), "a@b.example", uhr::jetzt()).Status, f.status) << f.name;
}

TEST(Zusammenfassung, OhneNameUndLangGekuerzt) {
  Ergebnis e;
  e.Aussteller = "CA";
  e.Meldung = "nicht signiert";
  // With neither name nor address the whole signer part is missing, and without an expiry no
  // "gültig bis" appears.
  EXPECT_EQ(Zusammenfassung(e), "Aussteller: CA; nicht signiert");
  e.Name = "rechnung@x.example";
  e.Adresse = "RECHNUNG@x.example";
  // Name and address differ only in case here, so the address is not repeated in angle brackets.
  EXPECT_EQ(Zusammenfassung(e), "Unterzeichner: rechnung@x.example; Aussteller: CA; nicht signiert");
  e.Meldung = std::string(300, 'x');
  std::string z = Zusammenfassung(e);
  // The limit counts characters, not bytes: the ellipsis is one of the 255 although it takes three
  // bytes in UTF-8.
  EXPECT_EQ(runeCount(z), 255u);
  EXPECT_TRUE(z.ends_with("xx…"));
}

}  // namespace
}  // namespace kh::smime

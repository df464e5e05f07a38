#include "zertifikat/zertifikat.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/error.h"
#include "common/strings.h"
#include "testutil/testutil.h"
#include "zertifikat/pem.h"
#include "zertifikat/testmaterial.h"

namespace kh::zertifikat {
namespace {

using test::Ausweis;
using test::Vorgabe;

std::string fehlerVon(const Material& m) {
  try {
    m.Parsen();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Runs the openssl command line in a temporary folder.
class MitOpenSSL : public ::testing::Test {
 protected:
  testutil::TempDir dir;
  void sh(const std::string& cmd) {
    std::string full = "cd '" + dir.path().string() + "' && " + cmd + " 2>openssl.err";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd << "\n" << testutil::readFile(dir.file("openssl.err"));
  }
  std::string datei(const std::string& name) { return testutil::readFile(dir.file(name)); }
  void ablegen(const std::string& name, const std::string& inhalt) { testutil::writeFile(dir.file(name), inhalt); }
};

TEST(Zertifikat, PEMBloeckeUndZertifikateInText) {
  Ausweis a = test::erzeugen({.CN = "A"});
  Ausweis b = test::erzeugen({.CN = "B"});
  std::string kaputt = "-----BEGIN CERTIFICATE-----\nTWVpbiBIdW5k\n-----END CERTIFICATE-----\n";
  std::string text = "Vorspann\n" + a.CertPEM + "dazwischen\n" + a.KeyPEM + kaputt +
                     "-----BEGIN CERTIFICATE-----\n%%%kein base64\n-----END CERTIFICATE-----\n" + b.CertPEM;
  auto z = Zertifikate(text);
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(Beschreiben(z[0], std::chrono::system_clock::now()).Inhaber, "A");
  EXPECT_EQ(Beschreiben(z[1], std::chrono::system_clock::now()).Inhaber, "B");
  // Re-encoding gives the same blocks.
  EXPECT_EQ(ZertifikatePEM(z), a.CertPEM + b.CertPEM);
  EXPECT_TRUE(Zertifikate("").empty());
  EXPECT_EQ(ZertifikatePEM({}), "");
  // Windows line ends and the headers of legacy keys are understood.
  std::string crlf;
  for (char c : a.CertPEM) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Zertifikate(crlf).size(), 1u);
  auto bl = pemBloecke("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: X,1\n\nQUJD\n"
                       "-----END RSA PRIVATE KEY-----\n");
  ASSERT_EQ(bl.size(), 1u);
  EXPECT_EQ(bl[0].Kopf["Proc-Type"], "4,ENCRYPTED");
  EXPECT_EQ(bl[0].Bytes, "ABC");
}

TEST(Zertifikat, VorhandenBrauchtZertifikatUndSchluessel) {
  EXPECT_FALSE((Material{"", "k", "", ""}).Vorhanden());
  EXPECT_FALSE((Material{"c", " \n", "", ""}).Vorhanden());
  EXPECT_TRUE((Material{"c", "k", "", ""}).Vorhanden());
}

TEST(Zertifikat, ParsenMeldungen) {
  Ausweis a = test::erzeugen({.CN = "A"});
  Ausweis b = test::erzeugen({.CN = "B"});
  std::string unbekannt = "-----BEGIN PRIVATE KEY-----\nTWVpbiBIdW5k\n-----END PRIVATE KEY-----\n";
  struct Fall {
    Material m;
    std::string meldung;
  } faelle[] = {
      {{"", a.KeyPEM, "", ""}, "Das Zertifikat ist kein gültiger PEM-Block."},
      {{a.KeyPEM, a.KeyPEM, "", ""}, "Das Zertifikat ist kein gültiger PEM-Block."},
      {{a.CertPEM, "nur Text", "", ""}, "Im privaten Schlüssel wurde kein PEM-Block gefunden."},
      {{a.CertPEM, b.CertPEM, "", ""}, "Im privaten Schlüssel wurde kein PEM-Block gefunden."},
      {{a.CertPEM, unbekannt, "", ""}, "Unbekanntes oder nicht unterstütztes Schlüsselformat."},
      {{a.CertPEM, b.KeyPEM, "", ""}, "Zertifikat und privater Schlüssel passen nicht zusammen."},
      {{a.CertPEM, a.KeyPEM, "", ""}, ""},
      // A passphrase given for an unencrypted key does no harm.
      {{a.CertPEM, a.KeyPEM, "", "egal"}, ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehlerVon(f.m), f.meldung) << f.m.CertPEM.substr(0, 30);
}

TEST(Zertifikat, KetteOhneDoppelteUndOhneSignaturzertifikat) {
  Ausweis wurzel = test::erzeugen({.CN = "Wurzel", .CA = true});
  Ausweis zwischen = test::erzeugen({.CN = "Zwischen", .CA = true, .Serie = 2}, &wurzel);
  Ausweis blatt = test::erzeugen({.CN = "Blatt", .Serie = 3}, &zwischen);
  Material m{blatt.CertPEM + zwischen.CertPEM, blatt.KeyPEM,
             zwischen.CertPEM + blatt.CertPEM + wurzel.CertPEM + wurzel.CertPEM, ""};
  Geparst g = m.Parsen();
  EXPECT_EQ(ZertifikatePEM({g.Zertifikat}), blatt.CertPEM);
  ASSERT_EQ(g.Kette.size(), 2u);
  EXPECT_EQ(ZertifikatePEM(g.Kette), zwischen.CertPEM + wurzel.CertPEM);
  // The key comes back as unencrypted PKCS#8.
  EXPECT_EQ(SchluesselPEM(g.Schluessel), blatt.KeyPEM);
}

TEST_F(MitOpenSSL, VerschluesseltePKCS8Schluessel) {
  Ausweis a = test::erzeugen({.CN = "Verschluesselt"});
  ablegen("k.pem", a.KeyPEM);
  // Every cipher with every pseudo-random function that is allowed.
  int n = 0;
  for (std::string chiffre : {"aes-128-cbc", "aes-192-cbc", "aes-256-cbc", "des-ede3-cbc"}) {
    for (std::string prf : {"hmacWithSHA1", "hmacWithSHA256", "hmacWithSHA384", "hmacWithSHA512"}) {
      std::string name = "e" + std::to_string(n++) + ".pem";
      sh("openssl pkcs8 -topk8 -in k.pem -v2 " + chiffre + " -v2prf " + prf + " -passout pass:Geheim1 -out " + name);
      std::string enc = datei(name);
      ASSERT_TRUE(startsWith(enc, "-----BEGIN ENCRYPTED PRIVATE KEY-----"));
      Geparst g = Material{a.CertPEM, enc, "", "Geheim1"}.Parsen();
      EXPECT_EQ(SchluesselPEM(g.Schluessel), a.KeyPEM) << chiffre << " " << prf;
      if (chiffre == "aes-256-cbc" || prf == "hmacWithSHA1") {
        EXPECT_EQ(fehlerVon({a.CertPEM, enc, "", "falsch"}), "Die Passphrase ist falsch oder der Schlüssel beschädigt.")
            << chiffre << " " << prf;
        EXPECT_EQ(fehlerVon({a.CertPEM, enc, "", ""}),
                  "Der Schlüssel ist verschlüsselt, aber es ist keine Passphrase hinterlegt.");
      }
    }
  }
  // What is refused, each with its own message.
  struct Fall {
    std::string optionen;
    std::string meldung;
  } abgelehnt[] = {
      {"-v1 PBE-SHA1-3DES",
       "Das Verschlüsselungsverfahren des Schlüssels wird nicht unterstützt (nur PBES2). Bitte als PKCS#12-Datei "
       "hochladen."},
      {"-scrypt", "Die Schlüsselableitung des Schlüssels wird nicht unterstützt (nur PBKDF2)."},
      {"-v2 aes-256-cbc -v2prf hmacWithSHA224", "Die Hashfunktion der Schlüsselableitung wird nicht unterstützt."},
      {"-v2 camellia-256-cbc", "Das Verschlüsselungsverfahren des Schlüssels wird nicht unterstützt."},
      {"-v2 aes-128-ofb", "Das Verschlüsselungsverfahren des Schlüssels wird nicht unterstützt."},
  };
  for (const auto& f : abgelehnt) {
    sh("openssl pkcs8 -topk8 -in k.pem " + f.optionen + " -passout pass:Geheim1 -out x.pem");
    EXPECT_EQ(fehlerVon({a.CertPEM, datei("x.pem"), "", "Geheim1"}), f.meldung) << f.optionen;
  }
  // The upper bound of rounds itself is still read.
  sh("openssl pkcs8 -topk8 -in k.pem -v2 aes-128-cbc -iter 1 -passout pass:Geheim1 -out eins.pem");
  EXPECT_EQ(fehlerVon({a.CertPEM, datei("eins.pem"), "", "Geheim1"}), "");
  // More rounds than allowed: the structure is built directly, since
  // deriving a key with that many rounds would only slow the test down.
  {
    unsigned char salz[8] = {1, 2, 3, 4, 5, 6, 7, 8}, iv[16] = {0};
    X509_ALGOR* alg = PKCS5_pbe2_set_iv(EVP_aes_128_cbc(), 10000001, salz, 8, iv, NID_hmacWithSHA256);
    ASSERT_NE(alg, nullptr);
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* ziel = nullptr;
    ASN1_OCTET_STRING* daten = nullptr;
    X509_SIG_getm(sig, &ziel, &daten);
    X509_ALGOR_set0(ziel, OBJ_dup(alg->algorithm), V_ASN1_SEQUENCE, ASN1_STRING_dup(alg->parameter->value.sequence));
    ASN1_OCTET_STRING_set(daten, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
    unsigned char* der = nullptr;
    int n = i2d_X509_SIG(sig, &der);
    std::string pem = pemKodieren("ENCRYPTED PRIVATE KEY", std::string(reinterpret_cast<char*>(der), size_t(n)));
    OPENSSL_free(der);
    X509_SIG_free(sig);
    X509_ALGOR_free(alg);
    EXPECT_EQ(fehlerVon({a.CertPEM, pem, "", "x"}),
              "Verschlüsselter Schlüssel nicht lesbar: ungültige Zahl der Ableitungsrunden");
  }
  // A damaged structure.
  std::string kaputt = pemKodieren("ENCRYPTED PRIVATE KEY", "\x30\x03\x02\x01\x01");
  EXPECT_TRUE(startsWith(fehlerVon({a.CertPEM, kaputt, "", "x"}), "Verschlüsselter Schlüssel nicht lesbar: "));
}

TEST_F(MitOpenSSL, AlteSchluesselformate) {
  Ausweis rsa = test::erzeugen({.CN = "RSA", .RSA = true});
  Ausweis ec = test::erzeugen({.CN = "EC"});
  ablegen("rsa.pem", rsa.KeyPEM);
  ablegen("ec.pem", ec.KeyPEM);
  sh("openssl rsa -in rsa.pem -traditional -out rsa1.pem");
  sh("openssl ec -in ec.pem -out sec1.pem");
  sh("openssl ec -in ec.pem -aes128 -passout pass:Alt -out sec1enc.pem");
  sh("openssl rsa -in rsa.pem -traditional -des3 -passout pass:Alt -out rsa1enc.pem");
  ASSERT_TRUE(startsWith(datei("rsa1.pem"), "-----BEGIN RSA PRIVATE KEY-----"));
  ASSERT_TRUE(startsWith(datei("sec1.pem"), "-----BEGIN EC PRIVATE KEY-----"));
  EXPECT_EQ(SchluesselPEM(Material{rsa.CertPEM, datei("rsa1.pem"), "", ""}.Parsen().Schluessel), rsa.KeyPEM);
  EXPECT_EQ(SchluesselPEM(Material{ec.CertPEM, datei("sec1.pem"), "", ""}.Parsen().Schluessel), ec.KeyPEM);
  EXPECT_EQ(SchluesselPEM(Material{ec.CertPEM, datei("sec1enc.pem"), "", "Alt"}.Parsen().Schluessel), ec.KeyPEM);
  EXPECT_EQ(SchluesselPEM(Material{rsa.CertPEM, datei("rsa1enc.pem"), "", "Alt"}.Parsen().Schluessel), rsa.KeyPEM);
  EXPECT_EQ(fehlerVon({ec.CertPEM, datei("sec1enc.pem"), "", ""}),
            "Der Schlüssel ist verschlüsselt, aber es ist keine Passphrase hinterlegt.");
  EXPECT_EQ(fehlerVon({ec.CertPEM, datei("sec1enc.pem"), "", "Neu"}),
            "Die Passphrase ist falsch oder der Schlüssel beschädigt.");
}

TEST_F(MitOpenSSL, PKCS12Dateien) {
  Ausweis ca = test::erzeugen({.CN = "Aussteller-CA", .CA = true});
  Ausweis blatt = test::erzeugen({.CN = "Blatt", .EMails = {"a@b.de"}, .Serie = 9}, &ca);
  ablegen("ca.pem", ca.CertPEM);
  ablegen("blatt.pem", blatt.CertPEM);
  ablegen("k.pem", blatt.KeyPEM);
  sh("openssl pkcs12 -export -inkey k.pem -in blatt.pem -certfile ca.pem -passout pass:P12kw -out neu.p12");
  sh("openssl pkcs12 -export -legacy -inkey k.pem -in blatt.pem -certfile ca.pem -passout pass:P12kw -out alt.p12");
  sh("openssl pkcs12 -export -inkey k.pem -in blatt.pem -passout pass: -out leer.p12");
  sh("openssl pkcs12 -export -nokeys -in blatt.pem -passout pass:P12kw -out ohne.p12");
  for (std::string f : {"neu.p12", "alt.p12"}) {
    Material m = AusPKCS12(datei(f), "P12kw");
    EXPECT_EQ(m.CertPEM, blatt.CertPEM) << f;
    EXPECT_EQ(m.KeyPEM, blatt.KeyPEM) << f;
    EXPECT_EQ(m.ChainPEM, ca.CertPEM) << f;
    EXPECT_EQ(m.Passphrase, "");
    EXPECT_EQ(m.Parsen().Kette.size(), 1u);
  }
  Material leer = AusPKCS12(datei("leer.p12"), "");
  EXPECT_EQ(leer.KeyPEM, blatt.KeyPEM);
  EXPECT_EQ(leer.ChainPEM, "");

  auto meldung = [&](const std::string& bytes, const std::string& kw) -> std::string {
    try {
      AusPKCS12(bytes, kw);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(meldung(datei("neu.p12"), "falsch"), "Das Kennwort der PKCS#12-Datei ist falsch.");
  EXPECT_EQ(meldung(datei("alt.p12"), ""), "Das Kennwort der PKCS#12-Datei ist falsch.");
  EXPECT_EQ(meldung(datei("ohne.p12"), "P12kw"), "Die PKCS#12-Datei enthält keinen verwendbaren Schlüssel.");
  EXPECT_TRUE(startsWith(meldung("kein PKCS#12", "x"), "Die PKCS#12-Datei ließ sich nicht lesen: "));
  EXPECT_TRUE(startsWith(meldung(blatt.CertPEM, "x"), "Die PKCS#12-Datei ließ sich nicht lesen: "));
}

TEST_F(MitOpenSSL, BeschreibenFelder) {
  using namespace std::chrono;
  auto jetzt = system_clock::now();
  Ausweis ca = test::erzeugen({.CN = "Test-CA", .CA = true});
  Ausweis z = test::erzeugen({.CN = "Erika Muster",
                              .EMails = {"Erika@Example.de", "info@example.de"},
                              .SubjektEMail = "erika@example.de",
                              .KeyUsage = "critical,digitalSignature",
                              .ExtKeyUsage = "emailProtection",
                              .Serie = 0x0ABCDEF},
                             &ca);
  Info i = Beschreiben(Zertifikate(z.CertPEM).at(0), jetzt);
  EXPECT_EQ(i.Inhaber, "Erika Muster");
  EXPECT_EQ(i.Aussteller, "Test-CA");
  EXPECT_EQ(i.Seriennummer, "ABCDEF");
  EXPECT_EQ(i.EMails, (std::vector<std::string>{"Erika@Example.de", "info@example.de"}));
  EXPECT_TRUE(i.EMailSchutz);
  EXPECT_TRUE(i.Signatur);
  EXPECT_FALSE(i.Selbstsigniert);
  EXPECT_FALSE(i.Abgelaufen || i.NochNicht || i.LaeuftBald);
  EXPECT_LE(abs(duration_cast<seconds>(i.GueltigAb - (jetzt - hours(1))).count()), 2);
  EXPECT_TRUE(i.PasstZuAdresse("  ERIKA@example.DE "));
  EXPECT_TRUE(i.PasstZuAdresse("info@example.de"));
  EXPECT_FALSE(i.PasstZuAdresse("erika@example.com"));
  EXPECT_FALSE(i.PasstZuAdresse(""));

  // The fingerprint is the one the openssl tool shows.
  ablegen("z.pem", z.CertPEM);
  sh("openssl x509 -in z.pem -noout -fingerprint -sha256 > fp.txt");
  EXPECT_EQ("sha256 Fingerprint=" + i.Fingerabdruck + "\n", datei("fp.txt"));

  struct Fall {
    Vorgabe v;
    bool signatur, schutz, abgelaufen, nochNicht, laeuftBald;
  } faelle[] = {
      {{.KeyUsage = "keyEncipherment"}, false, true, false, false, false},
      {{.KeyUsage = "nonRepudiation"}, true, true, false, false, false},
      {{.ExtKeyUsage = "serverAuth,clientAuth"}, true, false, false, false, false},
      {{.ExtKeyUsage = "anyExtendedKeyUsage"}, true, true, false, false, false},
      {{.ExtKeyUsage = "serverAuth,emailProtection"}, true, true, false, false, false},
      {{.VonSekunden = -400L * 86400, .BisSekunden = -86400}, true, true, true, false, false},
      {{.VonSekunden = 86400, .BisSekunden = 400L * 86400}, true, true, false, true, false},
      {{.BisSekunden = 10L * 86400}, true, true, false, false, true},
      {{.BisSekunden = 31L * 86400}, true, true, false, false, false},
  };
  for (const auto& f : faelle) {
    Info x = Beschreiben(Zertifikate(test::erzeugen(f.v).CertPEM).at(0), jetzt);
    EXPECT_EQ(x.Signatur, f.signatur) << f.v.KeyUsage << f.v.ExtKeyUsage << f.v.BisSekunden;
    EXPECT_EQ(x.EMailSchutz, f.schutz) << f.v.ExtKeyUsage;
    EXPECT_EQ(x.Abgelaufen, f.abgelaufen) << f.v.BisSekunden;
    EXPECT_EQ(x.NochNicht, f.nochNicht) << f.v.VonSekunden;
    EXPECT_EQ(x.LaeuftBald, f.laeuftBald) << f.v.BisSekunden;
    EXPECT_TRUE(x.Selbstsigniert);
  }

  // Without a common name the whole name is shown; subject e-mail
  // attributes follow the alternative names when not already listed.
  Info ohneCN = Beschreiben(
      Zertifikate(test::erzeugen({.CN = "", .Organisation = "Muster GmbH", .SubjektEMail = "post@muster.de"}).CertPEM)
          .at(0),
      jetzt);
  EXPECT_EQ(ohneCN.Inhaber, "emailAddress=post@muster.de,O=Muster GmbH,C=DE");
  EXPECT_EQ(ohneCN.EMails, std::vector<std::string>{"post@muster.de"});
  Info leerzeichenCN = Beschreiben(Zertifikate(test::erzeugen({.CN = "  ", .Organisation = "X"}).CertPEM).at(0), jetzt);
  EXPECT_EQ(leerzeichenCN.Inhaber, "CN=\\ \\ ,O=X,C=DE");
}

}  // namespace
}  // namespace kh::zertifikat

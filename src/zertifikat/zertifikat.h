#pragma once
// Certificate material for signing: reading certificates, private keys
// (PEM, encrypted PKCS#8, PKCS#12), checking that they belong together and
// describing a certificate for the pages. OpenSSL stays inside the .cpp
// files: certificates and keys travel as DER bytes.
#include <boost/describe/class.hpp>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kh::zertifikat {

using Zeit = std::chrono::system_clock::time_point;

// One X.509 certificate (its DER bytes).
struct X509Zertifikat {
  std::string DER;
  bool operator==(const X509Zertifikat&) const = default;
};

// A private key as unencrypted PKCS#8 DER bytes (RSA or elliptic curve).
struct Privatschluessel {
  std::string DER;
};

// Parsed, matching material.
struct Geparst {
  X509Zertifikat Zertifikat;         // the signing certificate
  Privatschluessel Schluessel;       // its private key
  std::vector<X509Zertifikat> Kette; // further certificates, each once, never the first
};

// Material as stored in a credential set or entered in a form.
struct Material {
  std::string CertPEM;
  std::string KeyPEM;
  std::string ChainPEM;
  std::string Passphrase;

  // Certificate and key texts are both non-blank.
  bool Vorhanden() const;
  // Reads certificate, key (decrypted with the passphrase) and chain and
  // checks that key and certificate belong together. Throws kh::Error with
  // the German message for the user.
  Geparst Parsen() const;
};

// What the pages show of a certificate.
struct Info {
  std::string Inhaber;
  std::string Aussteller;
  std::string Seriennummer;   // hexadecimal, capitals
  std::string Fingerabdruck;  // SHA-256, "AB:CD:..."
  Zeit GueltigAb{};
  Zeit GueltigBis{};
  std::vector<std::string> EMails;
  bool EMailSchutz = false;
  bool Signatur = false;
  bool Abgelaufen = false;
  bool NochNicht = false;
  bool LaeuftBald = false;
  bool Selbstsigniert = false;

  // One of EMails equals the address (trimmed, compared in lower case).
  bool PasstZuAdresse(const std::string& adresse) const;
};
BOOST_DESCRIBE_STRUCT(Info, (),
                      (Inhaber, Aussteller, Seriennummer, Fingerabdruck, GueltigAb, GueltigBis, EMails,
                       EMailSchutz, Signatur, Abgelaufen, NochNicht, LaeuftBald, Selbstsigniert,
                       PasstZuAdresse))

// Every PEM block of type "CERTIFICATE" in the text that parses, in order.
std::vector<X509Zertifikat> Zertifikate(std::string_view text);
// The PEM blocks of type "CERTIFICATE" of all certificates, one after the other.
std::string ZertifikatePEM(const std::vector<X509Zertifikat>& zertifikate);
// The key as an unencrypted PKCS#8 PEM block "PRIVATE KEY". Throws kh::Error.
std::string SchluesselPEM(const Privatschluessel& schluessel);
// Reads a PKCS#12 file: certificate PEM of the leaf, key PEM, chain PEM and
// an empty passphrase. Throws kh::Error with the German message.
Material AusPKCS12(std::string_view datei, const std::string& kennwort);
// Describes a certificate at the given time. Throws kh::Error when the DER
// bytes are no certificate.
Info Beschreiben(const X509Zertifikat& zertifikat, Zeit jetzt);

}  // namespace kh::zertifikat

#pragma once
// The TLS material of the HTTPS listeners on disk: the certificate folder,
// the self-signed certificate made when none is installed, loading into a
// server TLS configuration, and the description for the settings page.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ssl_ctx_st;

namespace kh::tlsx {

// The four paths of one certificate folder.
struct Paths {
  std::string Dir;
  std::string Key;   // "server.key": private key, PEM
  std::string Cert;  // "server.crt": certificate, optionally followed by its chain
  std::string CA;    // "ca.crt": optional further chain certificates

  // True when both the key file and the certificate file exist.
  bool Vorhanden() const;
};

Paths NewPaths(const std::string& dir);

// Creates a self-signed certificate for ten years when the key or the
// certificate file is missing; returns whether it did. Throws kh::Error.
bool EnsureSelfSigned(const Paths& p, const std::vector<std::string>& names);

struct PEMPaar {
  std::string cert;  // one "CERTIFICATE" block
  std::string key;   // one "PRIVATE KEY" block (PKCS #8)
};
// A self-signed ECDSA P-256 certificate for the names, valid for the given
// number of calendar years. Throws kh::Error.
PEMPaar SelfSigned(const std::vector<std::string>& names, int jahre);

// Splits names into DNS names and IP addresses: trimmed, empty and repeated
// names skipped, order of first appearance kept.
void aufteilen(const std::vector<std::string>& names, std::vector<std::string>& dns, std::vector<std::string>& ips);

// A loaded server TLS configuration: TLS 1.3 only, the certificate chain,
// application protocols in order of preference.
struct TLSConfig {
  std::shared_ptr<ssl_ctx_st> ctx;  // OpenSSL context, ready for servers
  std::string certChainPEM;         // server certificate and chain, PEM
  std::string keyPEM;               // private key, PEM
  std::vector<std::string> alpn;    // "h2", "http/1.1"
};

// Loads certificate, key and the optional "ca.crt" chain. Throws kh::Error.
std::shared_ptr<TLSConfig> LoadTLSConfig(const Paths& p);

// The installed certificate, described for the settings page.
struct Info {
  bool Vorhanden = false;
  std::string Datei;
  std::string Aussteller;
  std::string Inhaber;
  std::vector<std::string> Hostnamen;
  std::vector<std::string> IPAdressen;
  std::chrono::system_clock::time_point GueltigAb{};
  std::chrono::system_clock::time_point GueltigBis{};
  bool Selbstsigniert = false;
  std::string Fingerabdruck;
  std::string Signatur;
  std::string Schluesselart;
  bool CAVorhanden = false;
  std::string Fehler;

  bool Abgelaufen() const { return Abgelaufen(std::chrono::system_clock::now()); }
  int64_t RestlaufzeitTage() const { return RestlaufzeitTage(std::chrono::system_clock::now()); }
  bool LaeuftBaldAb() const { return LaeuftBaldAb(std::chrono::system_clock::now()); }
  bool Abgelaufen(std::chrono::system_clock::time_point now) const;
  int64_t RestlaufzeitTage(std::chrono::system_clock::time_point now) const;
  bool LaeuftBaldAb(std::chrono::system_clock::time_point now) const;
};

// Never fails; problems go into Fehler.
Info Beschreiben(const Paths& p);

// SHA-256 of the bytes as upper-case hex pairs joined with ":".
std::string fingerabdruck(std::string_view der);

// "%d KiB" of n/1024, "unbekannt" for n <= 0.
std::string KiB(int64_t n);
// The recommended UDP buffer size for HTTP/3 as text ("7168 KiB").
std::string GewuenschtKiB();
inline constexpr int64_t kUDPPufferEmpfohlen = 7340032;

// The host's UDP buffer limits for HTTP/3; this system leaves it empty.
struct UDPPuffer {
  bool Anwendbar = false;
  int64_t RmemMax = 0;
  int64_t WmemMax = 0;
  bool Ausreichend = false;
  std::string Hinweis;
  // The shell lines that raise the limits on a Linux host.
  std::vector<std::string> Befehle() const;
};

}  // namespace kh::tlsx

#pragma once
// S/MIME: signing outgoing MIME entities (detached CMS signature, SHA-256),
// the check of the signature of incoming mail, and the German texts of
// check results.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zertifikat/zertifikat.h"

namespace kh::smime {

// The German text of a check result key ("none", "valid", "invalid",
// "mismatch", "untrusted", "encrypted", "error"); empty for any other key.
std::string StatusText(std::string_view key);

// A signed entity of type "multipart/signed".
struct Signiert {
  // Value of the Content-Type header, with protocol, micalg and boundary.
  std::string ContentType;
  // The body: the signed entity and the "application/pkcs7-signature" part.
  std::string Rumpf;
  // "Content-Type: " + ContentType + CRLF CRLF + Rumpf: a complete MIME entity.
  std::string Entitaet() const;
};

// Signs a complete MIME entity (its own headers such as Content-Type and
// Content-Transfer-Encoding, an empty line, the body) and wraps it as
// "multipart/signed" (protocol "application/pkcs7-signature", micalg
// "sha-256"). Bare LF line ends are turned into CR LF first, since the
// signature covers the canonical form, and the entity is sent in that form;
// line ends at its very end are dropped (they would be read as part of the
// boundary by some readers and as content by others).
// The signature carries the signing certificate and the chain. Use 7-bit
// transfer encodings (base64, quoted-printable) inside the entity so that
// no relay alters the signed bytes. Throws kh::Error.
Signiert Signieren(const zertifikat::Geparst& material, std::string_view entitaet);

// The certificates a check trusts besides the system's roots (DER each).
struct Zertifikatspool {
  std::vector<std::string> DER;
};

// The pool of additionally trusted certificates: every certificate of the
// PEM text (unreadable blocks are skipped). The system's trusted roots are
// added by the check itself; where they are unavailable only these count.
Zertifikatspool Vertrauen(std::string_view pem);

// What the check of a message found.
struct Ergebnis {
  // "none" (not signed, or the structure cannot be read), "valid",
  // "invalid" (changed after signing, or no signer certificate),
  // "mismatch" (valid, but the sender is not in the certificate),
  // "untrusted" (unchanged, issuer chain not confirmed), "encrypted"
  // (enveloped data) or "error" (the signature part cannot be read, or the
  // protocol is not S/MIME).
  std::string Status = "none";
  std::string Meldung;  // German text of the result
  // The signed content of an opaque-signed message, lines ending in CR LF.
  std::string Inhalt;
  std::string Name, Adresse, Aussteller;  // of the signer's certificate
  std::optional<std::chrono::sys_days> GueltigBis;
};

// Checks the S/MIME signature of a raw message as `openssl cms -verify`
// judges it, at the given time, against the system's roots and the pool;
// `absender` is the From header. Never throws.
Ergebnis Pruefen(std::string_view roh, const Zertifikatspool& pool, std::string_view absender,
                 std::chrono::system_clock::time_point zeit);

// One line: "Unterzeichner: Name <address>; Aussteller: …; gültig bis
// DD.MM.YYYY; message", cut to 254 characters and "…" from 256 on.
std::string Zusammenfassung(const Ergebnis& e);

}  // namespace kh::smime

#pragma once
// S/MIME: signing outgoing MIME entities (detached CMS signature, SHA-256)
// and the German texts of check results.
#include <string>
#include <string_view>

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

}  // namespace kh::smime

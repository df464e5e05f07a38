#pragma once
// COSE public keys (RFC 9053) of passkeys and the signature checks with
// them. OpenSSL stays inside cose.cpp.
#include <cstdint>
#include <string_view>

#include "webauthnx/errors.h"

namespace kh::webauthnx::cose {

// The algorithms offered to authenticators, in the order of the options.
inline constexpr int64_t kAlgorithms[] = {-7, -35, -36, -257, -258, -259, -37, -38, -39, -8};
bool Supported(int64_t alg);

// Checks that the bytes are a usable COSE key (type, curve and algorithm
// fit together, the point lies on the curve) and returns its algorithm.
// Throws WebAuthnError.
int64_t KeyAlgorithm(std::string_view coseKey);

// Verifies sig over data with the COSE key; alg is the algorithm the
// signature claims (0: the key's own). Throws WebAuthnError.
void Verify(std::string_view coseKey, std::string_view data, std::string_view sig, int64_t alg = 0);

// Verifies sig over data with the public key of a DER X.509 certificate
// under the COSE algorithm alg (packed attestation with a certificate).
void VerifyWithCertificate(std::string_view certDER, std::string_view data, std::string_view sig, int64_t alg);

// The requirements on a packed attestation certificate: version 3, subject
// OU "Authenticator Attestation", no CA, and, when the certificate names an
// authenticator model (extension 1.3.6.1.4.1.45724.1.1.4), the AAGUID of
// the authenticator data. Throws WebAuthnError.
void CheckPackedCertificate(std::string_view certDER, std::string_view aaguid);

}  // namespace kh::webauthnx::cose

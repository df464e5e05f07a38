// libFuzzer target: the CBOR decoder, the COSE key reader and the
// registration check behind them get arbitrary bytes from the browser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "webauthnx/cbor.h"
#include "webauthnx/cose.h"
#include "webauthnx/passkeys.h"
#include "webauthnx/webauthn.h"

namespace wa = kh::webauthnx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  try {
    wa::cbor::Decode(in);
  } catch (const wa::WebAuthnError&) {
  }
  try {
    size_t used = 0;
    wa::cbor::DecodePrefix(in, used);
    if (used > size) __builtin_trap();
  } catch (const wa::WebAuthnError&) {
  }
  try {
    wa::cose::KeyAlgorithm(in);
  } catch (const wa::WebAuthnError&) {
  }

  // The bytes as attestation object of an otherwise valid answer.
  static const wa::RelyingParty rp = wa::New("http://localhost:8080");
  static const wa::WebAuthnUser user{wa::userHandle(1), "anna", "Anna", {}};
  wa::SessionData s;
  s.Challenge = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  s.UserID = user.ID;
  s.Ceremony = "webauthn.create";
  std::string clientData =
      R"({"type":"webauthn.create","challenge":")" + s.Challenge + R"(","origin":"http://localhost:8080"})";
  std::string answer = R"({"id":"YQ","rawId":"YQ","type":"public-key","response":{"clientDataJSON":")" +
                       kh::base64URLEncode(clientData) + R"(","attestationObject":")" + kh::base64URLEncode(in) +
                       "\"}}";
  try {
    wa::FinishRegistration(rp, user, s, answer);
  } catch (const wa::WebAuthnError&) {
  }
  return 0;
}

#pragma once
#include "common/error.h"

namespace kh::webauthnx {

// A ceremony answer that is refused (bad client data, signature, flags ...).
class WebAuthnError : public Refused {
 public:
  using Refused::Refused;
};

// Malformed CBOR input.
class CBORError : public WebAuthnError {
 public:
  using WebAuthnError::WebAuthnError;
};

}  // namespace kh::webauthnx

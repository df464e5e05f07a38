#pragma once
// Base64 in the standard alphabet (RFC 4648 section 4) and the URL-safe one
// (section 5), for binary values that travel as text.
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);
// Strict decoding of the standard alphabet with padding; nullopt for any
// character outside the alphabet, a wrong length or bad padding.
std::optional<std::string> base64Decode(std::string_view text);

// URL-safe alphabet without padding.
std::string base64URLEncode(std::string_view bytes);
// URL-safe alphabet, padded or not; nullopt when malformed.
std::optional<std::string> base64URLDecode(std::string_view text);

}  // namespace kh

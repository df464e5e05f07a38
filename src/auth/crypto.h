#pragma once
// The small cryptographic building blocks of sign-in and sessions, over
// OpenSSL: HMAC-SHA256, HKDF-SHA256, random bytes, constant-time
// comparison and the two unpadded base64 alphabets.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kh::auth {

// HMAC-SHA256 of data under key (32 bytes).
std::string HMACSHA256(std::string_view key, std::string_view data);

// HKDF-SHA256 (extract and expand) of the input key material; length bytes.
std::string HKDFSHA256(std::string_view ikm, std::string_view salt, std::string_view info, size_t length);

// n bytes of the system's cryptographic random source. A failing source
// ends the process: nothing that relies on these bytes may go on without.
std::string randomBytes(size_t n);

// Equal length and equal bytes; the time does not depend on where two
// texts of the same length differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

// Base64 without padding: URL alphabet ("-", "_") and standard alphabet
// ("+", "/"). Decoding refuses padding and foreign characters; the error
// text names the first bad position ("illegal base64 data at input byte 3").
// The URL form is strict: unused bits of the last character must be zero, so
// that every byte string has exactly one encoding (a cookie cannot be
// varied without changing its bytes).
std::string base64URLEncode(std::string_view bytes);
std::string base64RawEncode(std::string_view bytes);
std::optional<std::string> base64URLDecode(std::string_view text, std::string* err = nullptr);
std::optional<std::string> base64RawDecode(std::string_view text, std::string* err = nullptr);

// Decodes hexadecimal digits of either case; nullopt for odd length or a
// character that is no hex digit.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace kh::auth

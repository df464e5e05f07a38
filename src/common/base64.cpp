/*
 * Converts between bytes and Base64 text, with one encoder and one decoder shared by both
 * alphabets. The public functions choose the alphabet and deal with padding: the encoder appends
 * it on request, while the decoder expects it already stripped. Malformed text gives nullopt, and
 * empty input gives an empty string in both directions.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace kh {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alpha, bool pad) {
  std::string out;
  // The padded length, four characters for every three bytes begun: 4 bytes give 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Through uint8_t, because a char of 0x80 or more may be negative and would spill ones into
    // the higher bits.
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += alpha[v >> 18];
    out += alpha[(v >> 12) & 63];
    out += alpha[(v >> 6) & 63];
    out += alpha[v & 63];
  }
  size_t rest = in.size() - i;
  // One byte fills two characters, the second with four zero bits at its end: "A" is 0x41, which
  // gives 16 and 16, so "QQ==".
  if (rest == 1) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += alpha[v >> 18];
    out += alpha[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += alpha[v >> 18];
    out += alpha[(v >> 12) & 63];
    out += alpha[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded text (padding already removed and checked by the caller).
// Unused low bits of the last character must be zero, as in strict decoders.
std::optional<std::string> decode(std::string_view in, const char* alpha) {
  std::array<int, 256> map;
  map.fill(-1);
  for (int i = 0; i < 64; ++i) map[uint8_t(alpha[i])] = i;
  // A single character left over holds 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = map[uint8_t(c)];
    if (v < 0) return std::nullopt;
    // Old bits run off the top of acc harmlessly: at most the lowest 12 are still in use.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // "QQ" leaves four zero bits and passes; "QR" leaves 0001 and is rejected, so two texts cannot
  // decode to the same byte.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, kStd, true); }

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Counting stops at two, so a third "=" stays in the body and is rejected there.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  if (body.find('=') != std::string_view::npos) return std::nullopt;
  // Padding must complete the last quantum exactly.
  if (pad > 0 && (body.size() + pad) % 4 != 0) return std::nullopt;
  if (pad == 0 && body.size() % 4 != 0) return std::nullopt;
  if (pad > 0 && body.size() % 4 == 1) return std::nullopt;
  if (pad == 1 && body.size() % 4 != 3) return std::nullopt;
  if (pad == 2 && body.size() % 4 != 2) return std::nullopt;
  return decode(body, kStd);
}

std::string base64URLEncode(std::string_view bytes) { return encode(bytes, kURL, false); }

std::optional<std::string> base64URLDecode(std::string_view text) {
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return std::nullopt;
  std::string_view body = text.substr(0, text.size() - pad);
  // Padding may be left out but not be partial: "QQ" and "QQ==" decode alike, "QQ=" is rejected.
  if (pad > 0 && (body.size() + pad) % 4 != 0) return std::nullopt;
  return decode(body, kURL);
}

}  // namespace kh

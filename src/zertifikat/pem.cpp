/*
 * Finds PEM blocks in free text and writes single ones. The reader moves one position through the
 * text, pairs a BEGIN line with the END line of the same type, splits off leading headers and
 * decodes the remaining base64; the writer does the reverse without headers.
 */
#include "zertifikat/pem.h"

#include "common/base64.h"
#include "common/strings.h"

namespace kh::zertifikat {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The rest of the line starting at pos (without CR/LF) and the position of
// the next line.
std::pair<std::string_view, size_t> zeile(std::string_view text, size_t pos) {
  size_t nl = text.find('\n', pos);
  size_t ende = nl == std::string_view::npos ? text.size() : nl;
  std::string_view z = text.substr(pos, ende - pos);
  if (!z.empty() && z.back() == '\r') z.remove_suffix(1);
  return {z, nl == std::string_view::npos ? text.size() : nl + 1};
}

}  // namespace

std::vector<PEMBlock> pemBloecke(std::string_view text) {
  std::vector<PEMBlock> out;
  size_t pos = 0;
  while (true) {
    size_t start = text.find(kBegin, pos);
    if (start == std::string_view::npos) break;
    auto [kopfzeile, naechste] = zeile(text, start);
    // Moved past this BEGIN marker before any check, so that a `continue` resumes behind it
    // instead of finding the same marker again forever.
    pos = start + kBegin.size();
    std::string_view rest = kopfzeile.substr(kBegin.size());
    size_t typEnde = rest.find(kDashes);
    if (typEnde == std::string_view::npos) continue;
    PEMBlock b;
    b.Typ = std::string(rest.substr(0, typEnde));
    std::string endZeile = std::string(kEnd) + b.Typ + std::string(kDashes);
    size_t endPos = text.find(endZeile, naechste);
    if (endPos == std::string_view::npos) continue;
    std::string_view inhalt = text.substr(naechste, endPos - naechste);
    // Headers "Name: value" up to the first empty line, only when the first
    // line is one.
    size_t p = 0;
    auto [erste, nach] = zeile(inhalt, 0);
    // Base64 has no colon, so a colon in the first line tells headers from body. Without headers p
    // stays 0 and the whole content is decoded.
    if (erste.find(':') != std::string_view::npos) {
      while (p < inhalt.size()) {
        auto [z, n] = zeile(inhalt, p);
        p = n;
        std::string t = trim(z);
        if (t.empty()) break;
        size_t c = t.find(':');
        if (c == std::string::npos) break;
        b.Kopf[trim(t.substr(0, c))] = trim(t.substr(c + 1));
      }
    }
    (void)nach;
    std::string b64;
    for (char ch : inhalt.substr(p))
      if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') b64 += ch;
    auto bytes = base64Decode(b64);
    // Set before the decoding result is looked at, so a block with a bad body is skipped together
    // with its END line.
    pos = endPos + endZeile.size();
    if (!bytes) continue;
    b.Bytes = std::move(*bytes);
    out.push_back(std::move(b));
  }
  return out;
}

std::string pemKodieren(std::string_view typ, std::string_view bytes) {
  std::string b64 = base64Encode(bytes);
  std::string out = "-----BEGIN " + std::string(typ) + "-----\n";
  // The last line may be shorter: 100 bytes give 136 characters, hence lines of 64, 64 and 8.
  // Empty input gives no body line.
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  out += "-----END " + std::string(typ) + "-----\n";
  return out;
}

}  // namespace kh::zertifikat

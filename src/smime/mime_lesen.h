#pragma once
// Reading Internet messages (RFC 5322) and MIME entities (RFC 2045-2047,
// RFC 2231) that come from outside: header blocks, media types with their
// parameters, multipart bodies, transfer encodings, encoded words and the
// date header. Every reader is lenient where mail in the wild is, and
// bounded: header blocks and part counts have limits, nothing recurses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kh::smime {

// The header fields of an entity in their order, values unfolded (line
// breaks of folded lines removed, the following white space kept).
struct MimeKopf {
  std::vector<std::pair<std::string, std::string>> Felder;
  // The first value of the field whose name equals `name` ignoring case.
  std::optional<std::string> erster(std::string_view name) const;
};

// Splits an entity at the first empty line (CR LF or LF) into its header
// and body. False when a header line is neither a field, a continuation
// nor the end of the block, or when the block is larger than 1 MiB. An
// entity without any empty line is all header when every line parses.
bool kopfLesen(std::string_view entitaet, MimeKopf& kopf, std::string_view& rumpf);

// A media type ("multipart/mixed") in lower case with its parameters
// (names in lower case; RFC 2231 continuations joined and extended values
// decoded to UTF-8 where their character set is UTF-8, US-ASCII or
// ISO-8859-1).
struct Medientyp {
  std::string Typ;
  std::map<std::string, std::string> Parameter;
  std::string parameter(std::string_view name) const;
};
// Reads a Content-Type or Content-Disposition value; none when its first
// token is missing or the parameter list is malformed. For a disposition
// the "type" is the disposition ("attachment").
std::optional<Medientyp> medientypLesen(std::string_view wert);

// The parts of a multipart body between the delimiter lines of `grenze`,
// each without the line end that belongs to the next delimiter. Stops at
// the closing delimiter, at the end of the body (the open part is then
// dropped: the structure is broken) or after 10,000 parts.
std::vector<std::string_view> multipartTeile(std::string_view rumpf, std::string_view grenze);

// Quoted-printable (RFC 2045 6.7); none for an "=" not followed by two hex
// digits or a line end.
std::optional<std::string> quotedPrintableLesen(std::string_view daten);

// Base64 with every blank, tab, CR and LF removed first; empty for any
// other decoding error.
std::string decodeBase64Loose(std::string_view daten);

// Decodes the encoded words of a header text (B and Q, in UTF-8, ISO-8859-1
// and US-ASCII, where bytes above 127 become U+FFFD); white space between
// two adjacent encoded words is dropped. A text with a word in any other
// character set comes back undecoded; a malformed word stays as it is.
std::string decodeMimeHeaderSafe(std::string_view text);

// A Date header by the rules of RFC 5322 (day name optional, two-digit and
// obsolete zone names accepted) as "YYYY-MM-DD HH:MM:SS" in the offset the
// header states, and the offset in seconds east of UTC; none when it
// cannot be read.
std::optional<std::pair<std::string, int>> mailDatumLesen(std::string_view text);

// The address inside a From header ("Name <a@b>" or "a@b"), lower case;
// empty when there is none.
std::string adresseAusKopf(std::string_view from);

}  // namespace kh::smime

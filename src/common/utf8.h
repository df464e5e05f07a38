#pragma once
// UTF-8 encoding, decoding and validation: the one home for them.
#include <optional>
#include <string>
#include <string_view>

namespace kh {

// Appends the code point as UTF-8; a surrogate or a value beyond U+10FFFF
// becomes U+FFFD.
void appendUTF8(std::string& out, char32_t cp);
// Decodes the code point at i and moves i past it. A byte that starts no
// valid sequence (also an overlong form or a surrogate) is one U+FFFD.
// i must be below s.size().
char32_t nextRune(std::string_view s, size_t& i);
// Whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing beyond U+10FFFF).
bool validUTF8(std::string_view s);
// The number of code points, invalid bytes counted as one each.
size_t runeCount(std::string_view s);

// The text with German umlauts and ß written out ("ä" gives "ae", "ß"
// "ss") and the accented Latin letters of the neighbouring languages
// without their accents ("é" gives "e"), for names that must stay ASCII
// (file names); every other character unchanged.
std::string asciiUmschrift(std::string_view s);

// Windows code page 1252: whether it has the code point, its byte for one,
// and UTF-8 text encoded in it, every code point the page lacks written as
// `ersatz` (the payroll and DATEV files take "?").
bool inCP1252(char32_t cp);
std::optional<unsigned char> cp1252Byte(char32_t cp);
std::string nachCP1252(std::string_view utf8, char ersatz);

// Text that arrives from a form or an import, made fit to keep and to
// print: nullopt when the bytes are no well-formed UTF-8; otherwise the text
// without noncharacters (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF) and control
// characters (C0, DEL, C1) other than tab and the line breaks (line feed,
// carriage return: a field that takes no line break still sees and refuses
// one).
std::optional<std::string> eingabeText(std::string_view s);
// A text field read from an imported file, given the same check: cleaned in
// place as eingabeText does; bytes that are no UTF-8 throw kh::Invalid
// naming where the field stands (`wo`, e.g. «Zeile 3, Feld „Name“»), so that
// the importer refuses that row or the file and stores nothing of it.
void importTextPruefen(std::string& text, std::string_view wo);
// «Zeile 3, Feld „Name“».
std::string importOrt(size_t zeile, std::string_view feld);

}  // namespace kh

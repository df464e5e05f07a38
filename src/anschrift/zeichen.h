#pragma once
// Unicode helpers on UTF-8 text: character classes, case mapping and
// trimming by code points. Invalid bytes count as single characters that are
// neither letters, digits nor white space.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace kh::anschrift {

// Decodes the text into code points (an invalid byte becomes U+FFFD).
std::vector<char32_t> codepoints(std::string_view s);
std::string encode(const std::vector<char32_t>& cps);
using ::kh::appendUTF8;

bool istLetter(char32_t c);
bool istZiffer(char32_t c);  // Unicode decimal digit
bool istLeer(char32_t c);    // Unicode white space

std::string klein(std::string_view s);   // Unicode lower case
std::string gross(std::string_view s);   // Unicode upper case
std::string trimLeer(std::string_view s);  // surrounding Unicode white space removed
// Words split at runs of Unicode white space.
std::vector<std::string> woerter(std::string_view s);
size_t zeichenAnzahl(std::string_view s);
// The first n code points.
std::string zeichenAnfang(std::string_view s, size_t n);
bool enthaeltZiffer(std::string_view s);

}  // namespace kh::anschrift

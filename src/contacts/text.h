#pragma once
// Unicode-aware text helpers of the address book: white space, letter case
// and cutting by characters. Bytes that are not valid UTF-8 pass unchanged.
#include <string>
#include <string_view>

namespace kh::contacts::text {

// Whether the code point is Unicode white space.
bool isSpace(char32_t c);
// Surrounding white space removed.
std::string trim(std::string_view s);
// Every white-space character removed.
std::string removeSpace(std::string_view s);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// Case-folded form for comparisons without case.
std::string fold(std::string_view s);
// The first n characters (not bytes).
std::string cut(std::string_view s, size_t n);

}  // namespace kh::contacts::text

#pragma once
// The lengths of the text columns, from one place: the reference structure
// of the installation's schema that the program carries. Forms take their
// limits from here (maxlength in the page, the same check on the server), so
// that no text longer than its column reaches the database on either engine.
#include <cstdint>
#include <string>
#include <string_view>

namespace kh::schema {

// The length of a VARCHAR column in characters; 0 when the column is none
// or unknown.
int64_t Spaltenlaenge(std::string_view table, std::string_view column);

// "höchstens N Zeichen" when the text (counted in characters, as the
// column counts them) is longer than its column; "" when it fits.
std::string ZuLang(std::string_view table, std::string_view column, std::string_view text);

// A text the program composes itself (a name with a prefix), cut to the
// column's length in characters, so that what fits the form fits the record
// made from it; unchanged for a column of no known length.
std::string AufSpalte(std::string_view table, std::string_view column, std::string text);

}  // namespace kh::schema

#pragma once
// The lengths of the text columns, from one place: the reference structure
// of the installation's schema that the program carries. Forms take their
// limits from here (maxlength in the page, the same check on the server), so
// that no text longer than its column reaches the database on either engine.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kh::schema {

// The length of a VARCHAR column in characters; 0 when the column is none
// or unknown.
int64_t Spaltenlaenge(std::string_view table, std::string_view column);

// The limit of a TEXT column in bytes of UTF-8, as MariaDB counts it
// (TEXT 65,535, MEDIUMTEXT 16,777,215, LONGTEXT 4,294,967,295); 0 when the
// column is none of them or unknown. SQLite would store more: both engines
// take the same limit, so that one answer holds on either.
int64_t Textgrenze(std::string_view table, std::string_view column);

// The limit a form field of the column declares (maxlength): the VARCHAR
// length in characters, else the TEXT limit in bytes; 0 for neither.
int64_t Feldgrenze(std::string_view table, std::string_view column);

// The values an enumeration column admits, in the schema's order; empty
// when the column is no enumeration or unknown.
const std::vector<std::string>& Werteliste(std::string_view table, std::string_view column);

// "höchstens N Zeichen" when the text is longer than its column: a VARCHAR
// counted in characters, as the column counts them; a TEXT column counted in
// UTF-8 bytes, the message then saying that umlauts count more than once;
// "" when it fits.
std::string ZuLang(std::string_view table, std::string_view column, std::string_view text);

// A text the program composes itself (a name with a prefix), cut to the
// column's length in characters, so that what fits the form fits the record
// made from it; unchanged for a column of no known length.
std::string AufSpalte(std::string_view table, std::string_view column, std::string text);

}  // namespace kh::schema

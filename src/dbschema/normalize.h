#pragma once
// Internal normalising steps of the structure reading. Only the package and
// its tests include this header.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbschema/dbschema.h"

namespace kh::db {
class Value;
}

namespace kh::dbschema {

// Sets Class, Length, Prec, Scale and Unsigned of c from a declared type.
void classify(std::string_view declared, Column& c);

// Canonical text of a default value ("NULL" for a NULL default).
std::string normDefault(std::string_view raw);

// Drops trailing zeros (and then a trailing point) of a decimal number.
std::string normNumber(std::string_view n);

// "RESTRICT" for empty, "NO ACTION" and "RESTRICT"; else upper-cased.
std::string normAction(std::string_view a);

// CHECK constraints of a CREATE statement, normalised and sorted.
std::vector<std::string> extractChecks(std::string_view createSQL);

// Values in single quotes ('' stands for one quote), sorted.
std::vector<std::string> quotedValues(std::string_view text);

// The column and the value list of a check "col IN (...)", if it is one.
std::optional<std::pair<std::string, std::string>> matchInList(const std::string& check);

// Whether the text is a plain decimal number ([+-]digits[.digits]).
bool isNumber(std::string_view s);

// Removes backticks (and double quotes when asked), collapses every run of
// white space to one blank and trims.
std::string squeeze(std::string_view s, bool dropDoubleQuotes);

// Text of a catalogue value: NULL empty, bytes as text, integers in decimal.
std::string asString(const db::Value& v);

}  // namespace kh::dbschema

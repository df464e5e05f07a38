#pragma once
// The XML readers of the program (bank statements, the settings transfer)
// say what is wrong with a file in German, with its line: the cause is told
// from the parser's error number, never in the library's own words.
#include <string>

namespace kh {

// The cause of a parser error by its number (libxml2's xmlParserErrors,
// whose values are fixed by its ABI), in German; a general sentence with
// the number for one without a text of its own.
std::string XmlFehlerUrsache(int code);

// "Zeile L, Spalte S: <Ursache>" (without the column when it is 0).
std::string XmlFehlerText(int code, int zeile, int spalte);

}  // namespace kh

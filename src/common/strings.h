#pragma once
// Small text helpers shared by every package.
#include <string>
#include <string_view>
#include <vector>

namespace kh {

std::string trim(std::string_view s);
// The same without a copy: the view without the blanks at either end.
std::string_view trimView(std::string_view s);
std::string toLower(std::string_view s);  // ASCII only
std::string toUpper(std::string_view s);  // ASCII only
// A part of a file name: every run of characters outside A-Z, a-z, 0-9, "_"
// and "-" becomes one "_" ("INV-2026/0003" gives "INV-2026_0003").
std::string dateinameTeil(std::string_view s);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Every occurrence of from replaced by to, left to right, never inside a
// replacement; an empty from leaves the text as it is.
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
// Go's %q: the text in double quotes with backslash escapes for quotes,
// backslashes and control characters.
std::string quote(std::string_view s);
// The first n characters (code points, not bytes) of a UTF-8 text.
std::string ersteZeichen(std::string_view s, size_t n);
// Runs of ASCII white space collapsed to one blank, none at either end.
std::string collapseSpace(std::string_view s);
// A text cell of a file for spreadsheets: one that starts with "=", "+",
// "-", "@", a tab or a carriage return would be read as a formula, so it
// gets a leading apostrophe; a plain number such as "-12,50" stays as it is.
std::string ohneFormel(std::string_view s);
// One text cell of a delimited file that leaves the house (a list, an
// export, a DATEV file), whoever typed or sent the text: never a formula
// (ohneFormel), then in double quotes with every quote doubled, always
// (immer) or when it holds the separator, a quote or a line break.
std::string csvZelle(std::string_view s, char trenner = ';', bool immer = false);
// Equal when ASCII letters are compared without regard to case (header
// names, tag names, SQL type words); other bytes must match exactly.
bool equalFold(std::string_view a, std::string_view b);
// Appends s as a quoted JSON string. Plain escapes quotes, backslashes and
// control characters; HtmlSafe also "<", ">", "&", U+2028 and U+2029, so
// that the text can never read as markup or end a script where it is
// embedded. Invalid UTF-8 passes through byte by byte.
enum class JsonArt { Plain, HtmlSafe };
void jsonString(std::string& out, std::string_view s, JsonArt art = JsonArt::Plain);
std::string jsonString(std::string_view s, JsonArt art = JsonArt::Plain);
// Whether the text is one plain e-mail address as a form takes it: a local
// part, one "@", a domain, no blanks, no control characters
// (a line break would end a mail header), no "<>()[],;:\\\"".
bool mailAdresseGueltig(std::string_view s);
// Lower-case hexadecimal form of bytes.
std::string hexLower(std::string_view bytes);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace kh

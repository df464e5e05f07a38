#pragma once
// TrueType font files built into the executable, so that PDF output needs
// no fonts installed on the machine: the Liberation fonts 2.1.5 (SIL Open
// Font License 1.1) in the families "LiberationSans", "LiberationSerif" and
// "LiberationMono", each in the styles "Regular", "Bold", "Italic" and
// "BoldItalic".
#include <string>
#include <string_view>

namespace kh::schriften {

// The bytes of the TrueType file of that family and style (names are
// case-sensitive). Each font is unpacked once on first use and kept for the
// life of the process; the returned bytes are shared and never change.
// Throws kh::Error for a family or style without a file.
std::string_view Datei(const std::string& familie, const std::string& stil);

// Number of fonts unpacked so far (for tests).
std::size_t zwischenspeicherGroesse();

}  // namespace kh::schriften

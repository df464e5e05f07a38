#pragma once
// Text helpers of the number and date readers.
#include <optional>
#include <string>
#include <string_view>

namespace kh::fmtde {

// s without leading and trailing Unicode white space (ASCII blanks and
// controls, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
std::string trimSpace(std::string_view s);
// s without ordinary blanks, no-break spaces (U+00A0) and narrow no-break
// spaces (U+202F).
std::string removeBlanks(std::string_view s);
// A plain decimal number: optional sign, digits with an optional "."
// decimal point, optional exponent, nothing else (no blanks, no hex, no
// "Inf"/"NaN"). Too large a value fails; too small a value reads as 0.
std::optional<double> parsePlainDecimal(std::string_view s);
// The short German sign of a unit code as a quantity is written with it
// ("HUR" "Std.", "MTK" "m²"); an unknown code comes back trimmed.
std::string EinheitKurz(std::string_view code);
// The month of a date "YYYY-MM-..." in words: "November 2026"; "" for
// anything else.
std::string MonatJahr(std::string_view datum);
// The short month of "YYYY-MM..." with the year's last two digits, as a
// chart axis or a table of months shows it: "Mär 26", "Dez 26"; "" for
// anything else.
std::string MonatKurzJahr(std::string_view datum);

}  // namespace kh::fmtde

#pragma once
// Pieces of the coloured payment icons of the list pages: the colour style
// that lets only plain colour values through, and the icon element itself.
#include <string>
#include <string_view>

namespace kh::web {

// ' style="color:<colour>"' for a "#rgb", "#rrggbb" or a colour name of 3
// to 20 ASCII letters (after trimming); empty for anything else.
std::string symbolFarbeStil(std::string_view farbe);

// The icon element: an i element of class "bi bi-<klasse>", the colour
// style, title and aria-label; outside text escaped. An icon without a
// class yields the bare class "bi bi-".
std::string symbolElement(std::string_view klasse, std::string_view farbe, std::string_view titel);

// The placeholder shown where there is no payment method: a muted em dash.
std::string symbolLeer();

}  // namespace kh::web

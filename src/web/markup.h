#pragma once
// The light text markup users may write in free texts (task descriptions,
// newsletter bodies): headings, bullet, numbered and check lists, quotes,
// bold, italic, underlined, struck-through and code text, and links. The
// raw text is stored; these functions render it when it is shown.
//
// Everything typed reaches the HTML only escaped; the markup of the result
// is a fixed set of elements, and links accept http, https and mailto only.
#include <string>
#include <string_view>

#include "common/strings.h"

namespace kh::web {

// A message as HTML (template "mitVerweisen"): escaped, with the places of
// the program it names as links ("Buchhaltung › Geschäftsjahre").
std::string mitVerweisen(std::string_view text);
// The whole text as HTML (template "textFormatiert"); empty for a blank text.
std::string textFormatiert(std::string_view text);

// One line rendered inline: code, links, bare web addresses, emphasis.
std::string textInline(std::string_view line);

// The text with the markup removed, as plain text (template "textKlar").
std::string textOhneAuszeichnung(std::string_view text);

// The first n code points of a UTF-8 text: kh::ersteZeichen.
using kh::ersteZeichen;

}  // namespace kh::web

#pragma once
// Reading and writing GAEB DA XML files of version 3.x.
#include <string>
#include <string_view>
#include <vector>

#include "gaeb/gaeb.h"

namespace kh::gaeb {

// The largest file read: 64 MiB.
inline constexpr size_t kMaxDateiGroesse = 64u * 1024u * 1024u;

// Reads a bill of quantities of the phases 81 to 86. Throws kh::Invalid
// with a German message (beginning in lower case) for a file it does not
// read: too large, an older format, GAEB DA XML 2.x or another major
// version, a quantity determination, a trade document, no bill, no
// positions, or XML that cannot be read.
Dokument Lesen(std::string_view daten);

// An image a long text carries embedded: its media type and its data in
// base64.
struct Bild {
  std::string Typ, Base64;
};
// The embedded images of a long text's markup as read (Knoten::TextXML):
// every "Image" or "image" element whose own text is base64 and whose
// attribute "Type" (or "type", "MimeType") names PNG, JPEG or GIF, as a
// media type or a file ending. Images by reference and other types are
// left out. Throws kh::Invalid for markup that does not read.
std::vector<Bild> BilderAus(std::string_view textXML);

// Writes the document as a file of the phase (81, 82, 83, 84, 86 or 89,
// with or without the X) in version "3.3" or "3.2" (anything else: 3.3).
// Throws kh::Invalid "GAEB-Phase X… kann nicht geschrieben werden" for
// another phase.
std::string Schreiben(const Dokument& d, std::string_view phase, std::string_view version);

}  // namespace kh::gaeb

#pragma once
// QR codes as small PNG images (grey scale, black modules on white, with
// the quiet zone around them), for pages and PDFs that show a code as a
// picture.
#include <string>
#include <string_view>

namespace kh::qrbild {

// The text (its bytes, 8-bit mode) as QR code of edge × edge pixels with a
// quiet zone of four modules; each pixel takes the module it falls into.
// level is one of 'L', 'M', 'Q', 'H'. Throws kh::Error when the text does
// not fit or the edge is below the code's modules.
std::string qrPNG(std::string_view text, char level, int edge);

// The same with whole pixels per module: the image is (modules + 2 × quiet)
// × pixelsPerModule pixels wide and high.
std::string qrPNGModule(std::string_view text, char level, int pixelsPerModule, int quiet = 4);

}  // namespace kh::qrbild

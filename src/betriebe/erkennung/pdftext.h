#pragma once
// The text layer of a PDF file: the lines of its first four pages in
// reading order, read with the PDF object reader and our own content-stream
// interpreter and font decoding.
#include <string>
#include <vector>

namespace kh::betriebe {

// Files larger than this are not read (exactly this size still is).
inline constexpr long long PDFTextMaxBytes = 26214400;
// Glyphs collected per page, counted as they are shown.
inline constexpr size_t PDFTextMaxGlyphen = 200000;

// Every line of pages 1 to 4, each followed by a line feed; may be empty.
// Throws kh::Error: the file system's error, "Datei zu groß für die
// Textauswertung", the reader's error ("encrypted PDF: invalid password",
// "malformed PDF: ...") or "PDF nicht lesbar: ..." for a failure outside a
// content stream.
std::string PDFText(const std::string& path);

// One shown character code, and the grouping of them into lines (exposed
// for the tests of the line rules).
struct pdfGlyphe {
  std::string S;
  double X = 0, Y = 0, W = 0, FontSize = 0;
};
std::vector<std::string> textZeilen(const std::vector<pdfGlyphe>& glyphen);

}  // namespace kh::betriebe

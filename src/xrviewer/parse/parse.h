#pragma once
// The e-invoice reader's entry: the bytes of one file (XML, a PDF with an
// embedded e-invoice, or a ZIP container) read into one Document with
// findings. Problems in the content of a readable document are findings;
// only input that cannot be read at all is an error.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "xrviewer/model/model.h"

namespace kh::xrviewer::parse {

// "not a supported electronic document"; recognised inside wrapped errors
// with kh::errorIs<ErrUnsupported>.
class ErrUnsupported : public kh::Error {
 public:
  ErrUnsupported();
};
std::exception_ptr unsupportedError();

// Reads any supported input: "%PDF" goes to the PDF road, the ZIP
// local-header signature to the ZIP road, everything else is XML. Throws
// kh::Error when the input cannot be read as a document.
model::Document Bytes(std::string_view name, std::string_view data);
// As Bytes, taking over the caller's bytes (no copy for SourceXML).
model::Document Bytes(std::string_view name, std::string&& data);
// Reads XML only.
model::Document fromXML(std::string_view name, std::string_view data);
model::Document fromXML(std::string_view name, std::string&& data);

// Splits payment-terms text into the plain text and the machine-readable
// cash-discount terms ("#SKONTO#TAGE=14#PROZENT=2.00#").
std::pair<std::string, std::vector<model::Skonto>> parseTerms(std::string_view text);

// Appends a document note; "#ABC#text" keeps only the text behind the
// subject code.
void addNote(model::Document& doc, std::string_view text);
// The first text that is not blank, trimmed; "" when none.
std::string firstNonEmpty(const std::vector<std::string>& texts);
// The non-blank parts, trimmed, joined with sep.
std::string joinNonEmpty(std::string_view sep, const std::vector<std::string>& parts);

// The known names of the embedded e-invoice of a PDF.
bool knownInvoiceName(std::string_view lowerBaseName);

}  // namespace kh::xrviewer::parse

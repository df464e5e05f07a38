#pragma once
// The business-rule checks of a read e-document: the mandatory data of
// EN 16931 and XRechnung, the arithmetic of totals, tax rows and lines,
// the form of the payment data and the XRechnung version. Every problem is
// appended to the document's findings (after those of reading); nothing
// else of the document changes and nothing fails.
#include <string_view>

#include "xrviewer/model/model.h"

namespace kh::xrviewer::check {

// Runs every check once and appends the findings. Calling it twice lists
// every finding twice.
void Run(model::Document& doc);

// The IBAN check of ISO 13616 (blanks removed, upper case, 15 to 34
// characters, remainder 1 modulo 97); country and national length are not
// checked.
bool ValidIBAN(std::string_view iban);

// Whether a VAT identifier has an acceptable form: "DE" and nine digits for
// German ones, otherwise two letters and 2 to 13 characters of digits,
// capital letters, "+", "*" and ".". Blanks are ignored, case too.
bool looksLikeVATID(std::string_view id);

}  // namespace kh::xrviewer::check

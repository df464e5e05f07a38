#pragma once
// Steps shared by the statement readers.
#include <string>
#include <string_view>

#include "finance/bankimport/bankimport.h"

namespace kh::finance::leser {

// Marks the line as a return when its purpose (plus the extra text) names
// one, and takes the first known reason code from that text.
void ruecklaeuferAusText(BankImportTx& t, std::string_view extra);
// True when the text passes the creditor identifier check.
bool glaeubigerGueltig(const std::string& id);
// A decimal number; false for text that is none (also "inf" and "nan").
bool zahlLesen(std::string_view s, double& v);
// The text in UTF-8 after its declared character set (XML declaration): the
// bytes themselves (without a byte order mark) when the parser can read them
// as they are, else the text written into `puffer`. A large statement is
// thus not copied before it is read.
std::string_view xmlAlsUtf8(std::string_view bytes, std::string& puffer);

}  // namespace kh::finance::leser

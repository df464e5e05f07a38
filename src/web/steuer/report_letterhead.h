#pragma once
// The letterhead of the finance report PDFs: the organisation's settings,
// with a business's name and address as the fallback title.
#include <string>

#include "betriebe/stamm/betrieb.h"
#include "finance/report_pdf.h"

namespace kh::web {

class Server;

// Never fails; missing settings leave fields empty. b may be nullptr.
finance::ReportLetterhead reportLetterhead(Server& s, const betriebe::Betrieb* b);
// "Street, postcode city" in one line (either part alone when the other is missing).
std::string orgAddressLineForReport(const betriebe::Betrieb& b);

}  // namespace kh::web

#pragma once
// The hand booking: the form (empty, from a statement line, or filled with a
// reversed booking for its re-entry), the posting in one transaction with
// the statement line it books, the paper-receipt preview.
#include <string>

#include "finance/ledger.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

void handleBookingNewForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleBookingCreate(Server& s, httpd::Request& r, httpd::Response& w);
void handleBookingPaperReceiptPreview(Server& s, httpd::Request& r, httpd::Response& w);
void handleCashbookEntry(Server& s, httpd::Request& r, httpd::Response& w);

// Blanks removed, upper case.
std::string financeNormalizeIban(const std::string& iban);
std::string financeBuildTransferNote(const std::string& holder, const std::string& iban, const std::string& bic,
                                     const std::string& bank, const std::string& label);
// The form values of the re-entry of a reversed booking.
tmpl::Map bookingRecreateValues(const finance::Booking& b, int64_t betriebID);
// A rate as the form shows it: two decimals, trailing zeros and point removed.
std::string satzText(double satz);

}  // namespace kh::web

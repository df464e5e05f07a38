#pragma once
// The direct-debit mandate and the two switches that the customer master
// form saves beside the customer record.
#include <cstdint>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

// Saves the mandate of the form (only with "sepa_enabled"): nothing when
// IBAN, account holder or signature date is empty; otherwise updates the
// customer's active mandate of that business or creates one. The business
// must be one the user may see, and 0 ("alle Betriebe") needs a user who
// sees every business. Returns the warning to show, empty when nothing
// failed.
std::string saveSepaFromCustomerForm(Server& s, int64_t customerID, httpd::Request& r);

// The steps after a stored customer: mandate, EPC-QR switch, newsletter
// objection. Each failing step gives one warning text; none stops the others.
std::vector<std::string> kundenNebenschritte(Server& s, int64_t customerID, httpd::Request& r, bool epcQrAus);

}  // namespace kh::web

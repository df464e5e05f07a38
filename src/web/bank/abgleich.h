#pragma once
// The reconciliation page: a statement file compared with the booked
// movements of the bank's ledger account, without changing anything.
#include <cstdint>
#include <string_view>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBankReconcile(Server& s, httpd::Request& r, httpd::Response& w);

// The tolerance in days: unreadable or negative gives 5, above 30 gives 30.
int64_t abgleichToleranz(std::string_view text);

}  // namespace kh::web

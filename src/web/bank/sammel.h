#pragma once
// One statement line for several documents: the line's amount divided among
// the chosen documents in the order given, one payment each, all in one
// transaction with the line's "booked" mark.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBankImportLinkMultiple(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

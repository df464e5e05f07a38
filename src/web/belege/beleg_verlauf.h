#pragma once
// The page "Verlauf und Buchungen" of a sales document: its time line and,
// for users who may see the bookkeeping, its postings with the
// reconciliation of the receivable or payable against the document.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBelegAudit(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

#pragma once
// The bank import list (all statement lines that need attention, in four
// tabs with filters and paging, the import runs, the upload and the parked
// upload) and the page of one import run; the small line and run actions:
// ignoring, taking back, deleting ignored lines, clearing and hiding runs.
#include <cstdint>
#include <string>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBankImportList(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportView(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportIgnore(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportUnignore(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportDeleteIgnored(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportDeletePending(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportArchive(Server& s, httpd::Request& r, httpd::Response& w);
void handleBankImportBulkBook(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

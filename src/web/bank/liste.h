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

// Whether a run is hidden from the list by itself: not archived, no open
// line, and its last activity (the later of the import and the latest
// booking of its lines; "" when unknown) lies more than 72 hours back.
bool importlaufAutoAusgeblendet(bool archiviert, int64_t offen, const std::string& importiert,
                                const std::string& letzteBuchung);

}  // namespace kh::web

#pragma once
// The bank import list (all statement lines that need attention, in four
// tabs with filters and paging, the import runs, the upload and the parked
// upload) and the page of one import run; the small line and run actions:
// ignoring, taking back, deleting ignored lines, clearing and hiding runs.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "httpd/http.h"
#include "web/render.h"

namespace kh::web {

class Server;

// Where the list of one embedding points: the path of its links and filter
// form, the parameters every link carries, the account filter and whether
// the page fixes it (then it is neither offered nor a link parameter).
struct BiNav {
  std::string Action = "/finance/bank-import";
  std::vector<std::pair<std::string, std::string>> Params;
  int64_t Konto = 0;
  bool KontoFest = false;
};
// The list's own navigation; inside the payments page its tab.
BiNav bankImportNavStandard(httpd::Request& r);
// The view data of the list for one embedding (throws when the bank
// accounts cannot be read; a failing line query is shown on the page).
PageData bankImportViewDataMit(Server& s, httpd::Request& r, const BiNav& nav);
PageData bankImportCloneViewData(Server& s, httpd::Request& r);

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

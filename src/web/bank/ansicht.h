#pragma once
// The view data of the bank import list, shared by the list itself, the
// bank tab of the payments page and the PayPal import page, which differ
// only in their navigation; and the test that keeps the unattended booking
// run away from lines that belong to an open document.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "finance/bankimport/autobuchung.h"
#include "httpd/http.h"
#include "web/render.h"

namespace kh::web {

class Server;

// The navigation of one embedding of the list.
struct BiNav {
  std::string Action = "/finance/bank-import";                // target of the filter form and every link
  std::vector<std::pair<std::string, std::string>> Params;  // fixed parameters every link carries
  int64_t Konto = 0;                                          // bank account filter, 0 = all
  bool KontoFest = false;                                     // the page fixes the account
};

// "/finance/bank-import", or the payments page's bank tab when the request
// comes from there ("ptab" = "bank_import", with its "betrieb").
BiNav bankImportNavStandard(httpd::Request& r);
// The whole view data for the navigation: accounts, runs, the lines of the
// chosen tab and page with their rows, the data of the booking forms. The
// page is always built; what fails to load is named on it (LinesError,
// LaeufeFehler) instead of showing an empty list.
PageData bankImportViewDataMit(Server& s, httpd::Request& r, const BiNav& nav);
PageData bankImportCloneViewData(Server& s, httpd::Request& r);

// The test for the unattended booking run, loaded with the open items of
// the user's businesses: "" lets the line be booked by rule, else the
// reason ("passt zu Rechnung RE-1").
finance::AutoBookExclusion bankImportBelegAusschluss(Server& s, httpd::Request& r);

// Whether a run is hidden from the list by itself: not archived, no open
// line, and its last activity (the later of the import and the latest
// booking of its lines; "" when unknown) lies more than 72 hours back.
bool importlaufAutoAusgeblendet(bool archiviert, int64_t offen, const std::string& importiert,
                                const std::string& letzteBuchung);

}  // namespace kh::web

#pragma once
// The report pages: the overview that starts the reports, the annual
// statement (page and self-contained HTML download), the net-worth
// statement (page and PDF), the inventory PDF and the forward to the
// consolidated EÜR. Every figure counts the bookings of the user's
// businesses (and those of none, as the journal does).
#include <string>
#include <vector>

#include "finance/ledger.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleReportsIndex(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsAnnual(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsAnnualDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsEuerAll(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsVermoegen(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsVermoegenPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleReportsInventory(Server& s, httpd::Request& r, httpd::Response& w);

// The selectable years, newest first: this year, the year of the month due
// now, the years of the fiscal years and of the bookings. A failed query
// drops its years.
std::vector<int> reportsAvailableYears(Server& s);
// The last month of a year's reports as the forms propose it: today's
// month in the running year, 12 for any other year.
int reportsVorgabeBisMonat(int jahr);
// The year the reports page opens on: the year before in January, else the
// running year.
int reportsVorgabeJahr();

// The rows of one account list of the HTML download.
std::string reportsAnnualRowsHTML(const std::vector<finance::AnnualReportRow>& rows);
// The whole HTML download of the annual statement.
std::string reportsAnnualHTML(const finance::AnnualReport& rep, int year);

}  // namespace kh::web

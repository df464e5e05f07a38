#pragma once
// The tax report pages: the advance VAT return with its saving, exports and
// detail, the recapitulative statement, and the EÜR detail pages with their
// spreadsheets.
#include <string>
#include <utility>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleVatReturn(Server& s, httpd::Request& r, httpd::Response& w);
void handleVatReturnSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuer(Server& s, httpd::Request& r, httpd::Response& w);

void handleVatReturnCsv(Server& s, httpd::Request& r, httpd::Response& w);
void handleVatReturnPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleVatReturnAudit(Server& s, httpd::Request& r, httpd::Response& w);
void handleVatReturnDetail(Server& s, httpd::Request& r, httpd::Response& w);

void handleZM(Server& s, httpd::Request& r, httpd::Response& w);

void handleEuerCategoryDetail(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerIncomeDetail(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerAudit(Server& s, httpd::Request& r, httpd::Response& w);
void handleEuerPdf(Server& s, httpd::Request& r, httpd::Response& w);

void handleGesamtStatistik(Server& s, httpd::Request& r, httpd::Response& w);

// The report period of a query: "date_from" and "date_to" when both are
// given (as they stand), else the year (1990 to 2100, else this year).
std::pair<std::string, std::string> berichtZeitraum(httpd::Request& r);
// "01.01.2026 bis 31.12.2026".
std::string bwaPeriodLabel(const std::string& von, const std::string& bis);

// A CSV row: fields with ; " LF CR TAB blank or backslash are quoted (quotes
// doubled), joined by ";", ended by LF.
std::string ustvaCsvZeile(const std::vector<std::string>& felder);
// "%.2f" with a decimal comma: 1234.5 → "1234,50", −3 → "-3,00".
std::string csvNum(double v);
// A query in standard URL encoding, keys in byte order.
std::string sortierteQuery(const std::vector<std::pair<std::string, std::string>>& werte);

}  // namespace kh::web

#pragma once
// The statistics page of one business, a tax group or all businesses of
// the user: the sales overview, the EÜR and the BWA tab, and the PDF and
// spreadsheet of one business's statistics.
#include <set>
#include <string>
#include <vector>

#include "betriebe/belege/umsatzstatistik.h"
#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleStatistics(Server& s, httpd::Request& r, httpd::Response& w);
void handleStatisticsPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleStatisticsOds(Server& s, httpd::Request& r, httpd::Response& w);

// The business of a single-business export: the parameter betrieb (an id
// of the user's active businesses), else the current business cookie, else
// the first. Refuses "all", tax-group keys and unknown ids.
betriebe::Betrieb statisticsBetriebFromRequest(Server& s, httpd::Request& r);

// The selectable years, newest first: this year and the last, the selected
// one, and the years of documents, bookings and incoming invoices (of the
// business, or of all when consolidated).
std::vector<int> verfuegbareJahre(Server& s, bool consolidated, const betriebe::Betrieb* betrieb, int selected,
                                  int current);

// "statistik_<slug or id>_<year>.ods", reduced to characters that are safe
// in a header and a file system.
std::string statisticsOdsName(const betriebe::Betrieb& b, int year);

// The statistics workbook of nine sheets: key figures, turnover per month,
// quarter and year, articles, categories, customers, payments and stock.
// It places the record's values only; the business name is not written.
std::string StatisticsODS(const betriebe::Statistics& st, const std::string& betriebName, const std::string& from,
                          const std::string& to);

}  // namespace kh::web

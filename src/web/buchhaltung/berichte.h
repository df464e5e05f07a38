#pragma once
// Fiscal years, the annual report, the totals and balances list, the cash
// book and the account journal: the books as a whole, confined to the
// businesses the user may see.
#include <cstdint>
#include <string>
#include <vector>

#include "finance/ledger.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleFiscalYears(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceAnnualReport(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceBalances(Server& s, httpd::Request& r, httpd::Response& w);
void handleCashbook(Server& s, httpd::Request& r, httpd::Response& w);
void handleAccountJournal(Server& s, httpd::Request& r, httpd::Response& w);
void handleAccountJournalByPath(Server& s, httpd::Request& r, httpd::Response& w);
// The same reports as PDF under the settings letterhead.
void handleFinanceAnnualPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceBalancesPdf(Server& s, httpd::Request& r, httpd::Response& w);
void handleCashbookPdf(Server& s, httpd::Request& r, httpd::Response& w);

struct JahresZeitraum {
  int Jahr = 0, MonatVon = 1, MonatBis = 12;
  std::string Von, Bis;
};
// year, month_from and through_month (1..12), exchanged when reversed;
// missing or unreadable ones as every year's report opens (berichtsjahr,
// January, berichtsjahrBisMonat).
JahresZeitraum jahresZeitraum(httpd::Request& r);
// The same from the values of a posted form.
JahresZeitraum jahresZeitraum(const httpd::Values& werte);
// The cash account of the request: the asked one, else the first till,
// else the first whose name holds "kasse", else the first; 0 without cash
// accounts.
int64_t kassenkontoWahl(const std::vector<finance::CashAccount>& konten, int64_t gewuenscht);

}  // namespace kh::web

#pragma once
// The journal page and its spreadsheet export, and the small helpers the
// ledger pages share: today's date and the current year, the period of the
// cost-centre pages, file-name parts and the return target of the booking
// pages.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "finance/ledger.h"
#include "httpd/http.h"
#include "web/steuer/vat_return_selection.h"
#include "web/dateiname.h"

namespace kh::web {

class Server;

void handleFinanceJournal(Server& s, httpd::Request& r, httpd::Response& w);
void handleFinanceJournalExport(Server& s, httpd::Request& r, httpd::Response& w);

std::string todayISO();
std::string currentYearStart();
std::string currentYearEnd();

// A date typed as YYYY-MM-DD that names a day of the calendar, or the
// fallback. The dates of the ledger pages reach queries and file names.
std::string datumOder(std::string_view text, const std::string& fallback);

struct KostenstellenZeitraum {
  int Jahr = 0, MonatVon = 1, MonatBis = 12;
  std::string Von, Bis;
};
KostenstellenZeitraum costCenterPeriodFromRequest(httpd::Request& r);

// The trimmed target when it is a same-site path without backslash, else
// the fallback.
std::string internerRuecksprung(std::string_view ziel, std::string_view fallback);

// The journal filter of the request (both routes), with the businesses the
// signed-in user may see.
finance::ListFilter journalFilter(Server& s, httpd::Request& r);
// "buchungsjournal[_label]_YYYYMMDD_YYYYMMDD.ods"
std::string journalDateiname(const std::string& label, const std::string& von, const std::string& bis);
// The spreadsheet of the whole filtered journal: one sheet "Journal", or
// with an account "Soll-Buchungen" and "Haben-Buchungen".
std::string journalTabelle(const std::vector<finance::Booking>& rows, const finance::ListFilter& f,
                           const std::string& kontoLabel, const std::string& bankName,
                           const std::string& typLabel);

}  // namespace kh::web

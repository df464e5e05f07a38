#pragma once
// The period a tax or payroll page opens on: the one that is due now, the
// last that has ended. On 1 January that is December (and the fourth
// quarter) of the year before, never the empty month that has just begun.
#include <chrono>
#include <string>
#include <utility>

namespace kh::web {

struct FaelligesQuartal {
  int Jahr = 0, Quartal = 0;
};

// The last month that has ended, of the business day of now.
std::chrono::year_month faelligerMonat();
// The last quarter that has ended.
FaelligesQuartal faelligesQuartal();

// The one rule of the period every year's report opens on (reports page,
// EÜR, BWA, statistics, the annual statement, their PDFs and files) when
// the request names none: in January the year just ended, after that the
// running year; the running year through today's month (its postings so
// far, December's on 31 December), any other year whole.
int berichtsjahr();
int berichtsjahrBisMonat(int jahr);
// First and last day (YYYY-MM-DD) of a year's report as it opens.
std::pair<std::string, std::string> berichtsjahrZeitraum(int jahr);

}  // namespace kh::web

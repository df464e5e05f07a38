#pragma once
// Monthly averages of the European Central Bank's euro reference rates for
// foreign-currency incoming invoices, computed from the table
// exchange_rates, which is filled on demand from the ECB's rate files.
#include <string>

#include "db/db.h"

namespace kh::betriebe::eingang {

struct ExchangeRateResult {
  double Rate = 0;  // units of the currency per 1 EUR, six decimals
  std::string Month;
  int DaysUsed = 0;
  std::string Source;
};

// The setting that holds the base address of the ECB's web server.
inline constexpr const char* kEcbBasisSetting = "ecb_base_url";
inline constexpr const char* kEcbBasisStandard = "https://www.ecb.europa.eu";

// The average of the month of the reference date (year-month-day).
// caFile: an extra CA file for the download (empty: the system's store).
ExchangeRateResult FetchMonthlyAverage(const db::DB& db, const std::string& currency, const std::string& referenceDate,
                                       const std::string& caFile = "");

// Stores the rates of the code from an ECB rate file for the days of
// first … last; throws when the XML cannot be read.
void storeRatesFromXML(const db::DB& db, const std::string& xml, const std::string& code, const std::string& first,
                       const std::string& last);
void upsertExchangeRate(const db::DB& db, const std::string& code, const std::string& day, double rate);

}  // namespace kh::betriebe::eingang

#pragma once
// What the business form carries beyond the master fields: reading and
// saving it after the master data were stored, and the page data of the
// further tabs.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "betriebe/artikel/standardsaetze.h"
#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::web {

class Server;

// One entry of an account picker.
struct accOption {
  int64_t ID = 0;
  std::string AccountNumber;
  std::string Name;
  std::string Label;  // number, blank, name
};
BOOST_DESCRIBE_STRUCT(accOption, (), (ID, AccountNumber, Name, Label))

// Active accounts of the type (empty: every type) ordered by number, less
// those blocked for everyone and those assigned only to other businesses.
std::vector<accOption> kontenFuerBetrieb(Server& s, const std::string& typ, int64_t betriebID);

// The hourly-rate and travel-cost rows of the form (list fields with the
// prefix, "std_rate" or "std_travel").
std::vector<betriebe::BetriebHourlyRate> stundensaetzeAusFormular(httpd::Request& r, const std::string& prefix);
std::vector<betriebe::BetriebTravelCost> anfahrtAusFormular(httpd::Request& r, const std::string& prefix);

// Saves every extra section of the form after the business was stored;
// returns one warning per failed step, in step order.
std::vector<std::string> processBetriebSaveExtras(Server& s, httpd::Request& r, int64_t betriebID);
// The proposed default expense account (id and "number name").
std::pair<int64_t, std::string> aufwandskontoVorschlag(Server& s, int64_t currentID, int64_t betriebID);
// The VAT-rate choices of the vehicle and premise-cost forms: standard,
// reduced (when it differs from standard) and free, labelled with today's rates.
tmpl::Value betriebVatRoleOptions(Server& s, int64_t betriebID);
// The page data of the further tabs.
tmpl::Map betriebFormExtras(Server& s, int64_t betriebID, const std::string& tab, const std::string& pdfTab,
                            int64_t openPremise);

}  // namespace kh::web

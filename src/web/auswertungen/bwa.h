#pragma once
// The short business analysis (BWA) of one business, a tax group or all
// businesses for a year or a free range, with its monthly course, and its
// two downloads (spreadsheet and PDF).
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "httpd/http.h"
#include "vat/vat.h"

namespace kh::web {

class Server;

void handleBwaOds(Server& s, httpd::Request& r, httpd::Response& w);
void handleBwaPdf(Server& s, httpd::Request& r, httpd::Response& w);

struct bwaAuswahl {
  vat::BWAResult Bwa;
  std::string Label;
  std::string Von, Bis;
};

// Thrown when the EÜR of a chosen business cannot be computed: a BWA
// without that business would look complete.
class BwaUnvollstaendig : public Error {
 public:
  using Error::Error;
};

// The businesses of "betrieb" (an id, "all" or a tax-group key) and the
// period of "year", "date_from" and "date_to". Throws Invalid "kein
// aktiver Betrieb" (or the business list's error) and BwaUnvollstaendig.
bwaAuswahl bwaFromRequest(Server& s, httpd::Request& r, bool mitMonatsverlauf);

// The course month by month (at most 36 months visited); empty when a day
// does not read or the first is not before the last. Throws
// BwaUnvollstaendig when a business's EÜR of a month fails.
std::vector<vat::BWAMonth> bwaMonths(Server& s, const std::vector<int64_t>& ids, bool klein, const std::string& von,
                                     const std::string& bis);

}  // namespace kh::web

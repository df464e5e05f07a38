/*
 * Joins a business's street and town into one line and passes it with the trimmed name, or no
 * business at all, to the finance letterhead builder.
 */
#include "web/steuer/report_letterhead.h"

#include "common/strings.h"
#include "web/server.h"

namespace kh::web {

std::string orgAddressLineForReport(const betriebe::Betrieb& b) {
  const std::string strasse = trim(b.AddressLine1.value_or(""));
  // With both parts missing, the joining blank is trimmed away and ort is empty.
  const std::string ort = trim(b.PostalCode.value_or("") + " " + b.City.value_or(""));
  if (strasse.empty()) return ort;
  if (ort.empty()) return strasse;
  return strasse + ", " + ort;
}

finance::ReportLetterhead reportLetterhead(Server& s, const betriebe::Betrieb* b) {
  std::optional<finance::ReportBusiness> rb;
  if (b) rb = finance::ReportBusiness{trim(b->Name), orgAddressLineForReport(*b)};
  return finance::reportLetterhead(s.DB, rb);
}

}  // namespace kh::web

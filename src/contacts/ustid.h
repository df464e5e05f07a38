#pragma once
// Further VAT identification numbers of contacts (beside the main one in
// contacts.vat_id), so that invoices under any of them find the contact.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace kh::contacts {

struct WeitereUStID {
  int64_t ID = 0;
  int64_t ContactID = 0;
  std::string Land;      // the first two characters of the identifier
  std::string UStID;     // normalised
  std::string Herkunft;  // where it came from, at most 150 characters
};
BOOST_DESCRIBE_STRUCT(WeitereUStID, (), (ID, ContactID, Land, UStID, Herkunft))

// Trimmed, upper-cased, without blanks, full stops, hyphens and no-break spaces.
std::string NormalizeUStID(std::string_view s);
// Throws kh::Error when the normalised text is no VAT identifier shape
// (country prefix and 2 to 13 further characters); the message quotes the
// text as passed.
void UStIDPruefen(const std::string& s);

}  // namespace kh::contacts

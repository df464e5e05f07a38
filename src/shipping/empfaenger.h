#pragma once
// Recipients of parcels built from a customer with one of its addresses or
// from an address-book contact, and country names read as two-letter codes.
#include <optional>
#include <string>

#include "shipping/versand.h"

namespace kh::betriebe {
struct Customer;
struct CustomerAddress;
}  // namespace kh::betriebe
namespace kh::contacts {
struct Contact;
}

namespace kh::shipping {

// Two letters as they stand (upper-cased); a known country name its code;
// anything else, also an empty text, "DE".
std::string normCountry(const std::string& text);
// With an address its names (else the customer's) and its street; without
// one the customer's main address. Absent customer: empty address.
Address RecipientFromCustomerAddress(const betriebe::Customer* c, const betriebe::CustomerAddress* a);
Address RecipientFromContact(const contacts::Contact* c);

}  // namespace kh::shipping

#pragma once
// Recipients of parcels built from a customer with one of its addresses or
// from an address-book contact, and country names read as two-letter codes.
#include <exception>
#include <optional>
#include <vector>
#include <cstdint>
#include <string>

#include "shipping/versand.h"

namespace kh::betriebe {
struct Customer;
struct CustomerAddress;
class CustomerRepository;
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

// A delivery address typed as free text: names, street line, postcode line
// ("D-12345 Ort", "CH 8001 Zürich"), optionally a country line.
Address ParseFreeTextAddress(const std::string& text);

// The recipient of a sales document and where it came from.
struct DocumentRecipient {
  Address Anschrift;
  std::string Source;  // "correction", "override", "shop_order", "customer_shipping", "customer_billing"
  int64_t CustomerID = 0, ShopOrderID = 0, AddressID = 0;
  std::string Issue;
  std::string SourceLabel() const;
};

// The first of: the stored correction, the document's own delivery
// address, the shop order's, the chosen customer address, the customer's
// default. Throws only when the document cannot be read (db::NoRows for an
// unknown id); customers may be null.
DocumentRecipient RecipientForDocument(const db::DB& db, const betriebe::CustomerRepository* customers,
                                       int64_t documentID);
// The same with a customer the caller has read (the document's, as a rule):
// that one is not read again.
DocumentRecipient RecipientForDocument(const db::DB& db, const betriebe::CustomerRepository* customers,
                                       int64_t documentID, const betriebe::Customer& kunde);
// The recipients of many documents, in their order: the documents and their
// shop orders read together, each customer once. What RecipientForDocument
// would throw for a document is its error.
struct EmpfaengerErgebnis {
  DocumentRecipient Empfaenger;
  std::exception_ptr Fehler;
};
std::vector<EmpfaengerErgebnis> RecipientsForDocuments(const db::DB& db, const betriebe::CustomerRepository* customers,
                                                       const std::vector<int64_t>& documentIDs);

}  // namespace kh::shipping

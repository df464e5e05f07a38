#pragma once
// Which electronic address (EAS scheme and identifier) the business
// documents print for seller and buyer.
#include <string>
#include <utility>

namespace kh::betriebe {

struct Betrieb;

// The customer fields the buyer's address is chosen from; the customer
// record fills it (a customer of the installation, not of one business).
struct KundeAdressfelder {
  std::string ElectronicAddress;
  std::string ElectronicAddressScheme;
  std::string LeitwegID;
  std::string VatID;
  std::string BillingEmail;
  std::string Email;
};

// Scheme and identifier; both empty for none.
std::pair<std::string, std::string> ElektronischeAdresseBetrieb(const Betrieb* b);
std::pair<std::string, std::string> ElektronischeAdresseKunde(const KundeAdressfelder* k);

}  // namespace kh::betriebe

#pragma once
// The parts of the DHL Parcel DE adapter that the tests look at directly.
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shipping/adapter.h"

namespace kh::shipping {

std::unique_ptr<Adapter> NewDHLAdapter(const Connection& c, const Credentials& cr, const Settings& s);
// The Parcel DE adapter sending only the bearer token (no API key, no basic authentication).
std::unique_ptr<Adapter> NewDHLAdapterMitToken(const Connection& c, const Credentials& cr, const Settings& s,
                                               const std::string& bearer);
std::unique_ptr<Adapter> NewDHLGkvAdapter(const Connection& c, const Credentials& cr, const Settings& s);

// The installation's DHL developer application and the sandbox test
// user's password, set at program start from the configuration file.
struct DHLAnwendung {
  std::string SandboxClientID, SandboxClientSecret, ClientID, ClientSecret, SandboxPasswort;
};
void SetzeDHLInstallation(DHLAnwendung a);
DHLAnwendung DHLInstallation();
// The connection's own application when both values are set (flag true),
// else the installation's for sandbox or production.
std::tuple<std::string, std::string, bool> DHLAppCredentials(bool sandbox, const std::string& ownID,
                                                             const std::string& ownSecret);
// "V62KP" → "62"; "01" for anything else.
std::string gkvVerfahren(const std::string& produkt);
// The 14-digit billing number for a product (and a profile, when found). Throws Invalid.
std::string dhlGkvAbrechnungsnummer(const Settings& s, bool sandbox, const std::string& produkt,
                                    const ProductProfile* profil);
// DHL's property path in German: shipments[0].consignee.postalCode → "Empfänger PLZ".
std::string dhlFeldname(std::string_view property);
bool dhlNichtLeitcodierbar(const std::vector<std::string>& texte);
std::string dhlMessages(const std::vector<std::string>& texte);
// The query of an order, keys in alphabetical order.
std::string dhlOrderQuery(bool validate, bool mustEncode, const std::string& labelFormat);
std::string dhlConsigneeJSON(const Address& a);

}  // namespace kh::shipping

#pragma once
// The parts of the DHL Parcel DE adapter that the tests look at directly.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shipping/adapter.h"

namespace kh::shipping {

std::unique_ptr<Adapter> NewDHLAdapter(const Connection& c, const Credentials& cr, const Settings& s);
// DHL's property path in German: shipments[0].consignee.postalCode → "Empfänger PLZ".
std::string dhlFeldname(std::string_view property);
bool dhlNichtLeitcodierbar(const std::vector<std::string>& texte);
std::string dhlMessages(const std::vector<std::string>& texte);
// The query of an order, keys in alphabetical order.
std::string dhlOrderQuery(bool validate, bool mustEncode, const std::string& labelFormat);
std::string dhlConsigneeJSON(const Address& a);

}  // namespace kh::shipping

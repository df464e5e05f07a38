#pragma once
// The records of shipping as the page templates read them.
#include "shipping/api.h"
#include "shipping/shipments.h"
#include "shipping/versand.h"
#include "tmpl/value.h"

namespace kh::web {

tmpl::Map anschriftWerte(const shipping::Address& a);
tmpl::Map verbindungWerte(const shipping::Connection& c);
tmpl::Map apiWerte(const shipping::APIInfo& a);
// The whole API table in its order.
tmpl::List apiListe();
tmpl::Map sendungWerte(const shipping::Shipment& s);
// Three decimals with a comma for a weight above 0, else "".
std::string gewichtText(double kg);

}  // namespace kh::web

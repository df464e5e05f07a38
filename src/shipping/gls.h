#pragma once
// The parts of the GLS adapter that the tests and the Hermes adapter use.
#include <memory>
#include <string>

#include "shipping/adapter.h"

namespace kh::shipping {

std::unique_ptr<Adapter> NewGLSAdapter(const Connection& c, const Credentials& cr, const Settings& s);
// The carrier's error text of a JSON answer, else "Anfrage abgelehnt: " and the start of the body.
std::string jsonErrorText(const std::string& body);
std::string glsShipmentJSON(const LabelRequest& r, const std::string& contactID);
// Empties the process-wide token cache of the OAuth carriers (for tests).
void TokenCachesLeeren();

}  // namespace kh::shipping

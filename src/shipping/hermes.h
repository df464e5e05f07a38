#pragma once
// The parts of the Hermes HSI adapter that the tests look at directly.
#include <memory>
#include <string>
#include <utility>

#include "shipping/adapter.h"

namespace kh::shipping {

std::unique_ptr<Adapter> HermesAdapterFactory(const Connection& c, const Credentials& cr, const Settings& s);
// First and last name of a person's line: the last word is the last name.
std::pair<std::string, std::string> splitPerson(const std::string& text);
// A label answer: the PDF or ZPL itself, base64 in "data", "label" or "b64", or base64 alone.
std::string hermesLabelBytes(const std::string& body);
std::string hermesOrderJSON(const LabelRequest& r, const std::string& clientNumber);

}  // namespace kh::shipping

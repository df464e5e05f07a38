#pragma once
// Deutsche Post INTERNETMARKE: the built-in price list, the price overrides
// of a connection and the adapter that buys one stamp per shipment.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shipping/adapter.h"

namespace kh::shipping {

struct PostProdukt {
  const char* nummer;
  const char* name;
  int cent;
  int gramm;
  bool international;
};
// The price list valid from 1 January 2026, in the order the pages offer it.
const std::vector<PostProdukt>& PostProdukte();

std::unique_ptr<Adapter> NewPostInternetmarkeAdapter(const Connection& c, const Credentials& cr, const Settings& s);

// The price of a product number in cents: the connection's override, else
// the price list's; found false for neither.
std::pair<int64_t, bool> PostPreis(const std::string& nummer, const Settings& s);
// The readable lines of the setting "preise" ("290=2,75", one per line or
// separated by ";"), product number to cents.
std::map<std::string, int64_t> PostPreiseAbweichend(const Settings& s);
// The lines of such a text that cannot be used, trimmed, in input order.
std::vector<std::string> PostPreiseFehlerhaft(const std::string& text);
// 275 → "2,75 €".
std::string centText(int64_t cent);

}  // namespace kh::shipping

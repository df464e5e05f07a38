#pragma once
// The parts of the DPD adapters that the tests look at directly.
#include <memory>
#include <string>

#include "shipping/adapter.h"

namespace kh::shipping {

std::unique_ptr<Adapter> NewDPDCloudAdapter(const Connection& c, const Credentials& cr, const Settings& s);
// DPD's error list of an answer ("id code: message; ..."), empty when none.
std::string dpdCloudErrorText(const std::string& body);
// Kilograms with at most three decimals, without trailing zeros ("1.25", "2").
std::string dpdGewichtText(double kg);
std::string dpdCloudOrderJSON(const LabelRequest& r);

}  // namespace kh::shipping

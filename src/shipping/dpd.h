#pragma once
// The parts of the DPD adapters that the tests look at directly.
#include <chrono>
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

std::unique_ptr<Adapter> NewDPDWebConnectAdapter(const Connection& c, const Credentials& cr, const Settings& s);
// XML character data; broken UTF-8 and characters XML forbids become U+FFFD.
std::string dpdXmlEsc(const std::string& s);
// The trimmed own text of the first element of that local name; empty when none.
std::string dpdXmlText(const std::string& xml, const std::string& name);
// 02:30 local time of the day, or of the next day when that has passed.
std::chrono::system_clock::time_point dpdTokenAblauf(std::chrono::system_clock::time_point jetzt);
std::string dpdStoreOrdersBody(const LabelRequest& r, const std::string& depot);
void DPDTokenCacheLeeren();

}  // namespace kh::shipping

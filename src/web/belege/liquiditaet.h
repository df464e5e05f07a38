#pragma once
// The liquidity preview page: horizon and minimum balance chosen by the
// user, the weekly bars scaled to the largest amount.
#include <cstdint>
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleLiquiditaet(Server& s, httpd::Request& r, httpd::Response& w);

// The horizon in days: 30, 60, 90, 180 or 365; anything else is 90.
int liquiditaetTage(const std::string& wert);
// The minimum balance as a German number; an empty value falls back to the
// stored setting, an unreadable one counts as 0.
double liquiditaetMindestbestand(const std::string& wert, const std::string& einstellung, std::string* fehler = nullptr);

// One week of the forecast as the bar chart needs it.
struct LiquiditaetWoche {
  double Bestand = 0, Ein = 0, Aus = 0;
};
// Bar heights in pixels (at most 140): |Bestand| against the largest
// absolute balance, receipt or payment of all weeks (at least 1).
std::vector<int64_t> liquiditaetHoehen(const std::vector<LiquiditaetWoche>& wochen);

}  // namespace kh::web

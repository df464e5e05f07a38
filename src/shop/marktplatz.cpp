#include "shop/marktplatz.h"

#include <boost/json.hpp>
#include <cctype>
#include <ctime>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {
std::mutex endpunkteMu;
MarktplatzEndpunkte& endpunkte() {
  static MarktplatzEndpunkte e;
  return e;
}
}  // namespace

void MarktplatzEndpunkteSetzen(const MarktplatzEndpunkte& e) {
  std::lock_guard l(endpunkteMu);
  endpunkte() = e;
}

MarktplatzEndpunkte marktplatzEndpunkte() {
  std::lock_guard l(endpunkteMu);
  return endpunkte();
}

std::pair<std::string, bool> tokenCache::get() {
  std::lock_guard l(mu);
  if (!token.empty() && uhr::jetzt() < expiry) return {token, true};
  return {"", false};
}

void tokenCache::set(const std::string& t, long lifetime) {
  std::lock_guard l(mu);
  token = t;
  expiry = uhr::jetzt() + std::chrono::seconds((lifetime > 0 ? lifetime : 3600) - 60);
}

void tokenCache::leeren() {
  std::lock_guard l(mu);
  token.clear();
  expiry = {};
}

std::chrono::system_clock::time_point tokenCache::ablauf() {
  std::lock_guard l(mu);
  return expiry;
}

void FensterAbdeckung::beginnen(uhr::Zeitpunkt fensterBeginn) {
  beginn_ = fensterBeginn;
  letzter_.reset();
  aufsteigend_ = true;
  vollstaendig_ = false;
}

void FensterAbdeckung::genommen(const std::string& schluessel) {
  const auto t = lokalLesen(ortsZeit(schluessel));
  if (!t || (letzter_ && *t < *letzter_)) aufsteigend_ = false;
  if (t) letzter_ = t;
}

std::optional<uhr::Zeitpunkt> FensterAbdeckung::bis() const {
  if (vollstaendig_) return std::nullopt;
  if (aufsteigend_ && letzter_ && *letzter_ > beginn_) return letzter_;
  return beginn_;
}

std::string marketplaceErrorText(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    const auto& o = v.as_object();
    if (auto* e = o.if_contains("errors"); e && e->is_array() && !e->as_array().empty()) {
      const auto& erst = e->as_array().front();
      if (erst.is_object()) {
        std::string m = stringOf(erst.as_object().if_contains("message"));
        if (m.empty()) m = stringOf(erst.as_object().if_contains("code"));
        if (!m.empty()) return m;
      }
    }
    for (const char* k : {"error_description", "error", "message"}) {
      std::string m = stringOf(o.if_contains(k));
      if (!m.empty()) return m;
    }
  }
  return ohneFehlermeldung(body, "Marktplatz");
}

std::vector<OrderItem> marktplatzZeile(const std::string& externalID, const std::string& name,
                                       const std::string& unitCode, double gross, double tax) {
  const double g = RoundN(gross, 2), t = RoundN(tax, 2);
  if (g == 0) return {};
  const double net = RoundN(g - t, 2);
  OrderItem it;
  it.ExternalID = externalID;
  it.Name = name;
  it.UnitCode = unitCode;
  it.Qty = 1;
  it.UnitPriceNet = it.LineNet = net;
  it.UnitPriceGross = it.LineGross = g;
  it.LineTax = t;
  it.TaxRate = (net != 0 && t != 0) ? RoundN(t / net * 100, 2) : 0;
  it.TaxUnknown = t == 0;
  return {it};
}

std::pair<std::string, std::string> splitFullName(const std::string& name) {
  std::vector<std::string> woerter;
  std::string w;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) woerter.push_back(std::move(w));
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) woerter.push_back(std::move(w));
  if (woerter.empty()) return {"", ""};
  std::string vor;
  for (size_t i = 0; i + 1 < woerter.size(); ++i) vor += (i ? " " : "") + woerter[i];
  return {vor, woerter.back()};
}

std::string marktplatzBasis(const std::string& base, const std::string& standard) {
  std::string b = trim(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b.empty() ? standard : b;
}

std::string marktplatzUTC(uhr::Zeitpunkt t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm u{};
  gmtime_r(&s, &u);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u);
  return buf;
}

std::pair<std::string, long> anmeldeAntwort(const std::string& body, const std::string& label,
                                            const std::string& ohneToken) {
  json::object o;
  decodeResponse(body, o, label);
  std::string token = stringOf(o.if_contains("access_token"));
  if (token.empty()) throw Error(ohneToken);
  return {token, static_cast<long>(ganzzahlOf(o.if_contains("expires_in")))};
}

}  // namespace kh::shop

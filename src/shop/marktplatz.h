#pragma once
// What the two marketplace clients (Amazon, eBay) share: their addresses
// as the installation configures them, the cache of one access token, the
// reading of marketplace error answers and two builders of the order
// normalisers.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/uhr.h"
#include "shop/model.h"

namespace kh::shop {

// Set once at start-up from the configuration; the defaults are the
// marketplaces' own hosts. Client secrets and refresh tokens go only to
// AmazonAnmeldung and to the eBay sign-in.
struct MarktplatzEndpunkte {
  std::string AmazonAnmeldung = "https://api.amazon.com/auth/o2/token";
  std::string AmazonAPI = "https://sellingpartnerapi-eu.amazon.com";
  std::string EbayAPI = "https://api.ebay.com";
  // The eBay token endpoint's base; empty: the connection's base address.
  std::string EbayAnmeldung;
  // An extra CA for the peers' certificates; the clients of the shop
  // systems (Gambio, Magento, Shopware, WooCommerce) trust it as well.
  std::string CAFile;
};
void MarktplatzEndpunkteSetzen(const MarktplatzEndpunkte& e);
MarktplatzEndpunkte marktplatzEndpunkte();

// The scope addresses of the eBay Sell Fulfillment API.
inline constexpr const char* kEbayScopeLesen = "https://api.ebay.com/oauth/api_scope/sell.fulfillment.readonly";
inline constexpr const char* kEbayScopeSchreiben = "https://api.ebay.com/oauth/api_scope/sell.fulfillment";

// One access token and its end; a token counts 60 seconds less than the
// marketplace grants, so that it never runs out during a request.
class tokenCache {
 public:
  std::pair<std::string, bool> get();
  // lifetime in seconds; 0 or less counts as 3600.
  void set(const std::string& token, long lifetime);
  // Forgets the token (tests; the next request signs in again).
  void leeren();
  // The instant until which the token counts (tests).
  uhr::Zeitpunkt ablauf();

 private:
  std::mutex mu;
  std::string token;
  uhr::Zeitpunkt expiry;
};

// How far a pull by a time window took every order: the window's start,
// and the window keys (creation or change time) of the orders taken in the
// order of the answers. When the answers come oldest first, every order
// before the last key taken is in; in any other order only the window's
// start is sure.
class FensterAbdeckung {
 public:
  void beginnen(uhr::Zeitpunkt fensterBeginn);
  // The key of an order taken, as the marketplace writes it (UTC).
  void genommen(const std::string& schluessel);
  // The pull read the window to its end.
  void abgeschlossen() { vollstaendig_ = true; }
  std::optional<uhr::Zeitpunkt> bis() const;

 private:
  uhr::Zeitpunkt beginn_{};
  std::optional<uhr::Zeitpunkt> letzter_;
  bool aufsteigend_ = true, vollstaendig_ = false;
};

// One line of a marketplace error answer.
std::string marketplaceErrorText(const std::string& body);
// No or one order line for a charge of the marketplace (shipping, fees).
std::vector<OrderItem> marktplatzZeile(const std::string& externalID, const std::string& name,
                                       const std::string& unitCode, double gross, double tax);
// (first names, last name)
std::pair<std::string, std::string> splitFullName(const std::string& name);
// A base address without surrounding blanks and trailing "/", else the default.
std::string marktplatzBasis(const std::string& base, const std::string& standard);
// An instant in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string marktplatzUTC(uhr::Zeitpunkt t);
// The sign-in answer's token and lifetime; throws kh::Error under the label,
// or with ohneToken when the answer holds no token.
std::pair<std::string, long> anmeldeAntwort(const std::string& body, const std::string& label,
                                            const std::string& ohneToken);

}  // namespace kh::shop

#pragma once
// The client of an Amazon seller account on the Selling Partner API: the
// order pull for invoicing (Orders API 2026-01-01), the shipment
// confirmation and the feed requests of the invoice upload. Articles and
// stock stay in the Amazon portal and are refused here.
#include <boost/json/fwd.hpp>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shop/adapter.h"
#include "shop/marktplatz.h"

namespace kh::shop {

inline constexpr const char* kAmazonMarktplatzDE = "A1PA6795UKMFR9";
inline constexpr const char* kAmazonIncludedData = "BUYER,RECIPIENT,PROCEEDS,FULFILLMENT,PACKAGES,TAX";

// Query parameters by key, sent in key order.
using MarktplatzAbfrage = std::map<std::string, std::vector<std::string>>;

// The canonical form of an Amazon order status text.
std::string AmazonStatus(const std::string& status);
// (carrier code, carrier name) of a shipment confirmation.
std::pair<std::string, std::string> amazonVersanddienst(const std::string& carrier);

// The six (amount, tax) pairs of an order item, all gross: ITEM, SHIPPING,
// GIFT_WRAP, COD_FEE, OTHER, DISCOUNT.
struct AmazonBetrag {
  double Betrag = 0, Steuer = 0;
};
using AmazonBetraege = std::array<AmazonBetrag, 6>;
AmazonBetraege amazonBetraege(const boost::json::object& item);
Address amazonAnschrift(const boost::json::object* a);
std::vector<OrderItem> amazonPositionen(const std::string& orderID, const std::vector<const boost::json::object*>& items);
Order normalizeAmazonOrder2026(const boost::json::object& o);

class AmazonAdapter : public Adapter, public StatusMelder, public Hinweisgeber {
 public:
  AmazonAdapter(int timeoutSekunden, const Credentials& c);

  std::vector<OrderStatus> ListOrderStatuses() override;
  std::vector<Order> PullOrders(const OrderFilters& f, int64_t limit) override;
  std::vector<Product> PullProducts(int64_t offset, int64_t limit) override;
  PushResult PushProduct(const ProductPush& p) override;
  PushResult PushStock(const std::string& externalID, double quantity) override;
  ConnectionTestResult TestConnection() override;
  PushResult MeldeStatus(const StatusMeldung& m) override;
  std::string Hinweis() override { return hinweis; }

  // The access token, from the cache or a new sign-in. Throws kh::Error.
  std::string accessToken();
  // The body of a 200 answer; throws kh::Error with the German text.
  std::string get(const std::string& path, const MarktplatzAbfrage& query = {});
  // (status, body) of a JSON request; the status is the caller's to judge.
  std::pair<long, std::string> senden(const std::string& method, const std::string& path,
                                      const boost::json::value& body);
  // One order of the Orders API as the API gives it.
  boost::json::object bestellung2026(const std::string& orderID);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& marketplace() const { return marketplace_; }
  tokenCache& tok() { return tok_; }

 private:
  std::string hinweis;
  std::string endpoint_, lwaURL_, clientID_, clientSecret_, refreshToken_, marketplace_, caFile_;
  long timeout_ = 30;
  tokenCache tok_;
};

std::unique_ptr<Adapter> NewAmazonAdapter(int timeoutSekunden, const Credentials& c);

}  // namespace kh::shop

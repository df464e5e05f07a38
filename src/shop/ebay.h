#pragma once
// The client of an eBay seller account on the Sell Fulfillment API: the
// order pull for invoicing, the shipment report and the reading of the
// shipments entered at eBay. Articles and stock stay in the eBay portal
// and are refused here.
#include <boost/json/fwd.hpp>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shop/adapter.h"
#include "shop/marktplatz.h"
#include "shop/nachlese.h"

namespace kh::shop {

// (currency, value) of an eBay amount object; anything else gives ("", 0).
std::pair<std::string, double> ebayAmount(const boost::json::value* v);
std::string ebayVersanddienst(const std::string& carrier);
Order normalizeEbayOrder(const boost::json::object& o);

// eBay answers order pages up to this offset: a pull of more orders stops
// there and goes on at the next pull.
inline constexpr int64_t kEbayHoechsterOffset = 10000;

class EbayAdapter : public Adapter, public StatusMelder, public SendungsLeser, public Fortsetzer, public Hinweisgeber {
 public:
  EbayAdapter(int timeoutSekunden, const Credentials& c);

  std::vector<OrderStatus> ListOrderStatuses() override;
  std::vector<Order> PullOrders(const OrderFilters& f, int64_t limit) override;
  std::vector<Product> PullProducts(int64_t offset, int64_t limit) override;
  PushResult PushProduct(const ProductPush& p) override;
  PushResult PushStock(const std::string& externalID, double quantity) override;
  ConnectionTestResult TestConnection() override;
  PushResult MeldeStatus(const StatusMeldung& m) override;
  std::map<std::string, std::vector<ShopSendung>> SendungenLesen(const std::vector<std::string>& ids) override;
  std::optional<std::string> Fortsetzung() override { return fortsetzung_; }
  std::string Hinweis() override { return hinweis_; }
  // Tests stand in for eBay's bound with a smaller one.
  void offsetGrenzeSetzen(int64_t n) { offsetGrenze_ = n; }

  // The read token (orders, labels) and the write token (shipment reports).
  std::string accessToken();
  std::string schreibToken();
  // The body of a 200 answer; query ready-encoded (may be empty). Throws kh::Error.
  std::string get(const std::string& path, const std::string& query = "");

  const std::string& baseURL() const { return baseURL_; }
  tokenCache& tok() { return tok_; }
  tokenCache& tokSchreiben() { return tokSchreiben_; }

 private:
  std::string anmelden(tokenCache& cache, const std::string& scope, bool schreiben);
  // The connection's own pull, by parts of its window of change times.
  std::vector<Order> regelAbruf(const OrderFilters& f);

  std::string baseURL_, anmeldeBasis_, clientID_, clientSecret_, refreshToken, scope_, caFile_;
  // Whether requests may reach the own network (the administrators' setting).
  bool innenErlaubt_ = false;
  long timeout_ = 30;
  tokenCache tok_, tokSchreiben_;
  std::optional<std::string> fortsetzung_;
  std::string hinweis_;
  // eBay's clock, by the answers of the running pull.
  ShopUhr uhr_;
  int64_t offsetGrenze_ = kEbayHoechsterOffset;
};

std::unique_ptr<Adapter> NewEbayAdapter(int timeoutSekunden, const Credentials& c);

}  // namespace kh::shop

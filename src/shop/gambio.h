#pragma once
// The client of a Gambio shop: the bridge script "api.php" on the shop
// server, one action per request, the token in "X-VM-Token" and as bearer.
#include <boost/json/fwd.hpp>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shop/adapter.h"

namespace kh::shop {

// One bridge exchange: status (0 without answer), the answer object when
// one was read, and a failure text otherwise.
struct BridgeAntwort {
  long Status = 0;
  std::shared_ptr<boost::json::object> Objekt;
  std::string Fehler;
};

// Yes or no in a bridge answer: true, a number other than 0, or a text
// other than "", "0" and "false" (in any letter case).
bool bridgeFlag(const boost::json::object* o, const char* key);
std::string errorMessage(const BridgeAntwort& a, const std::string& fallback);
// Repairs unit prices of a pulled order that hold line totals.
void fixLineVsUnitPrices(Order& o);

class GambioAdapter : public Adapter,
                      public StatusMelder,
                      public StornoMelder,
                      public SendungsLeser,
                      public StockAdjuster,
                      public Hinweisgeber,
                      public Zurueckhalter {
 public:
  explicit GambioAdapter(const Credentials& c);

  std::vector<OrderStatus> ListOrderStatuses() override;
  std::vector<Order> PullOrders(const OrderFilters& f, int64_t limit) override;
  std::vector<Product> PullProducts(int64_t offset, int64_t limit) override;
  PushResult PushProduct(const ProductPush& p) override;
  PushResult PushStock(const std::string& externalID, double quantity) override;
  ConnectionTestResult TestConnection() override;

  PushResult MeldeStatus(const StatusMeldung& m) override;
  StornoAntwort MeldeStorno(const StornoMeldung& m) override;
  std::map<std::string, std::vector<ShopSendung>> SendungenLesen(const std::vector<std::string>& ids) override;
  double AdjustStock(const std::string& externalID, double delta) override;
  std::string Hinweis() override { return hinweis_; }
  std::pair<std::vector<ZurueckgehalteneBestellung>, std::vector<std::string>> Zurueckgehalten() override {
    return {zurueckgehalten_, statusFilter};
  }

  const std::string& baseURL() const { return baseURL_; }
  BridgeAntwort request(const std::string& method, const std::string& action,
                        std::vector<std::pair<std::string, std::string>> query, const std::string& body = {});

 private:
  std::string baseURL_, apiToken;
  // The extra CA of the installation for the shop's certificate.
  std::string caFile_;
  // Whether requests may reach the own network (the administrators' setting).
  bool innenErlaubt_ = false;
  std::string hinweis_;
  std::vector<ZurueckgehalteneBestellung> zurueckgehalten_;
  std::vector<std::string> statusFilter;
};

// The client of a connection, as BuildAdapter makes it.
std::unique_ptr<Adapter> NewGambioAdapter(const Credentials& c);

}  // namespace kh::shop

#pragma once
// The client of a Shopware 6 shop: its Admin API below "/api", signed in as
// an integration with the client-credentials grant; the bearer token is
// shared by the operations of one client under a mutex.
#include <boost/json/fwd.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shop/adapter.h"
#include "shop/nachlese.h"

namespace kh::shop {

// The numbers before a deleted mark that the pull asks for to find where to go on.
inline constexpr int kShopwareMarkenVorgaenger = 50;
// The most orders one search of the order pull asks for.
inline constexpr int64_t kShopwareSeite = 100;

struct ShopAntwort;

// The order a pull's mark stands on: its running number (0: none the shop
// knows) and its creation time as the shop writes it.
struct SwMarke {
  int64_t Lauf = 0;
  std::string Erstellt;
};

class ShopwareAdapter : public Adapter,
                        public StatusMelder,
                        public StornoMelder,
                        public SendungsLeser,
                        public BestandsZielAnpasser,
                        public Fortsetzer,
                        public Hinweisgeber {
 public:
  ShopwareAdapter(int timeoutSekunden, const Credentials& c);

  std::vector<OrderStatus> ListOrderStatuses() override;
  std::vector<Order> PullOrders(const OrderFilters& f, int64_t limit) override;
  std::vector<Product> PullProducts(int64_t offset, int64_t limit) override;
  PushResult PushProduct(const ProductPush& p) override;
  PushResult PushStock(const std::string& externalID, double quantity) override;
  ConnectionTestResult TestConnection() override;

  PushResult MeldeStatus(const StatusMeldung& m) override;
  StornoAntwort MeldeStorno(const StornoMeldung& m) override;
  std::map<std::string, std::vector<ShopSendung>> SendungenLesen(const std::vector<std::string>& ids) override;
  double AdjustStockZiel(const BestandsZiel& z, double delta) override;
  std::optional<std::string> Fortsetzung() override { return fortsetzung_; }
  std::string Hinweis() override { return hinweis_; }

  const std::string& baseURL() const { return baseURL_; }

  // The bearer token, signing in when there is none or it ran out; neu
  // drops the stored one first. Throws kh::Error.
  std::string accessToken(bool neu = false);
  // One request below "/api" (body as JSON text, empty: none). An answer
  // 401 signs in once more and repeats the request once. Throws kh::Error
  // on a sign-in or transport failure; the status is not judged.
  ShopAntwort request(const std::string& method, const std::string& path, const std::string& body = {});
  // POST "/search/<entity>"; the "data" list. Throws kh::Error.
  boost::json::array search(const std::string& entity, const boost::json::object& criteria);

  // The moment from which the token is fetched anew (for the tests).
  std::chrono::steady_clock::time_point tokenExpiry();

  void swUebergang(const std::string& entity, const std::string& id, const std::string& ziel,
                   const std::string& kommentar);

 private:
  // The latest order holding this number (else the nearest one before it):
  // its running number (autoIncrement) and creation time; Lauf 0 when the
  // shop knows none. Throws kh::Error.
  SwMarke markenNummer(const std::string& nummer);
  boost::json::object swBestellung(const std::string& id);
  std::map<std::string, double> swBestaende(const std::vector<std::string>& ids);
  std::pair<std::string, double> defaultTax();
  double defaultTaxRate();
  std::string defaultCurrencyID();

  std::string baseURL_, clientID_, clientSecret_;
  // The extra CA of the installation for the shop's certificate.
  std::string caFile_;
  // Whether requests may reach the own network (the administrators' setting).
  bool innenErlaubt_ = false;
  long timeout_ = 30;
  std::mutex mu_;
  std::string token_;
  std::chrono::steady_clock::time_point tokenExpiry_{};
  // Where the changed orders of the last regular pull stopped.
  std::optional<std::string> fortsetzung_;
  // The shop's clock, by the answers of the running pull.
  ShopUhr uhr_;
  // The note of the last pull (the look-back stopped at its cap).
  std::string hinweis_;
};

std::string shopwareErrorText(const std::string& body);
std::string shopwareZeitpunkt(const std::string& lokal);
std::string shopwareName(const boost::json::value& entity);
std::string shopwareText(const boost::json::object& entity, const std::string& key);
std::pair<double, double> shopwarePrice(const boost::json::object& entity);
Address shopwareAddress(const boost::json::value* v);
std::vector<OrderItem> shopwareZeilen(const boost::json::value& price, const std::string& taxStatus, double menge,
                                      const OrderItem& vorlage);
Order normalizeShopwareOrder(const boost::json::object& order);
Product normalizeShopwareProduct(const boost::json::object& product);
const boost::json::object* swLetzte(const boost::json::object& o, const std::string& key);
std::vector<std::string> swPositionen(const boost::json::object& order);

// The client of a connection, as BuildAdapter makes it.
std::unique_ptr<Adapter> NewShopwareAdapter(int timeoutSekunden, const Credentials& c);

}  // namespace kh::shop

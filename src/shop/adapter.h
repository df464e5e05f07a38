#pragma once
// The one contract of every shop client, its optional capabilities and the
// registry by platform. Callers reach a platform only through BuildAdapter
// and these interfaces; a client lives for one run and is used by one task
// at a time. Operations that return a value record (PushResult,
// ConnectionTestResult, StornoAntwort) report failures only through OK and
// Message; the others throw kh::Error with a German message.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "shop/model.h"

namespace kh::shop {

struct Connection;
struct Credentials;
class Repository;

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual std::vector<OrderStatus> ListOrderStatuses() = 0;
  // limit: the largest page or number of orders wanted; below 1 the client
  // chooses. Callers drop duplicates and orders below FromNumber themselves.
  virtual std::vector<Order> PullOrders(const OrderFilters& f, int64_t limit) = 0;
  // From position offset (0 first), at most limit articles.
  virtual std::vector<Product> PullProducts(int64_t offset, int64_t limit) = 0;
  virtual PushResult PushProduct(const ProductPush& p) = 0;
  // The absolute stock of the article with that id.
  virtual PushResult PushStock(const std::string& externalID, double quantity) = 0;
  // Reading requests only.
  virtual ConnectionTestResult TestConnection() = 0;
};

// A failure after part of the answer had been read: the error of the
// operation (its text and kind those of the cause) with what was read
// before, so that a caller may keep that part. PullOrders throws it as
// TeilErgebnis<std::vector<Order>>, SendungenLesen as
// TeilErgebnis<std::map<std::string, std::vector<ShopSendung>>>.
template <class T>
class TeilErgebnis : public Error {
 public:
  TeilErgebnis(const std::string& msg, T bisher, std::exception_ptr cause = nullptr)
      : Error(msg, std::move(cause)), Bisher(std::move(bisher)) {}
  T Bisher;
};
using BestellungenBisher = TeilErgebnis<std::vector<Order>>;
using SendungenBisher = TeilErgebnis<std::map<std::string, std::vector<ShopSendung>>>;

// Optional capabilities: a caller asks with Faehigkeit<T>(adapter).
class StatusMelder {
 public:
  virtual ~StatusMelder() = default;
  virtual PushResult MeldeStatus(const StatusMeldung& m) = 0;
};
class StornoMelder {
 public:
  virtual ~StornoMelder() = default;
  virtual StornoAntwort MeldeStorno(const StornoMeldung& m) = 0;
};
class SendungsLeser {
 public:
  virtual ~SendungsLeser() = default;
  // Order external id to its labels; orders without labels may be missing.
  virtual std::map<std::string, std::vector<ShopSendung>> SendungenLesen(const std::vector<std::string>& externalIDs) = 0;
};
class StockAdjuster {
 public:
  virtual ~StockAdjuster() = default;
  // Changes the stock by delta (negative: removal); the new stock.
  virtual double AdjustStock(const std::string& externalID, double delta) = 0;
};
class BestandsZielAnpasser {
 public:
  virtual ~BestandsZielAnpasser() = default;
  virtual double AdjustStockZiel(const BestandsZiel& ziel, double delta) = 0;
};
class BestandsZielSender {
 public:
  virtual ~BestandsZielSender() = default;
  // Preferred to PushStock by the stock push.
  virtual PushResult PushStockZiel(const BestandsZiel& ziel, double quantity) = 0;
};
class Hinweisgeber {
 public:
  virtual ~Hinweisgeber() = default;
  // A note about the last order pull (empty: none).
  virtual std::string Hinweis() = 0;
};
// A client that keeps its own place in the shop's changes (a change time
// and a tie-breaker, a part of a marketplace's time window): after a pull
// with OrderFilters::Fortsetzen, the text from which the next regular pull
// goes on. The caller stores it with the connection once the orders of the
// pull are in, so that a pull cut off before that is read again.
class Fortsetzer {
 public:
  virtual ~Fortsetzer() = default;
  // Empty optional: the last pull was none of the connection's own (by
  // hand, by number): what is stored stays.
  virtual std::optional<std::string> Fortsetzung() = 0;
};
class Zurueckhalter {
 public:
  virtual ~Zurueckhalter() = default;
  // The orders the last pull held back and the filter's status values.
  virtual std::pair<std::vector<ZurueckgehalteneBestellung>, std::vector<std::string>> Zurueckgehalten() = 0;
};

// The capability of the same object, or nullptr.
template <class F>
F* Faehigkeit(Adapter& a) {
  return dynamic_cast<F*>(&a);
}

// The request time-out in seconds that BuildAdapter passes to the clients.
inline constexpr int kAnfrageZeitSekunden = 30;

// A client's constructor as the registry keeps it: the whole access data
// (BaseURL set to the connection's) and the time-out in seconds. The
// factory chooses which fields it uses (e.g. the Gambio token is APIToken,
// else Password).
using AdapterFactory = std::function<std::unique_ptr<Adapter>(const Credentials&, int timeoutSeconds)>;

// The built-in clients stand in the table of adapter.cpp; tests add their
// own platform or replace a built-in one, which unregistering brings back.
// Not for concurrent use with BuildAdapter.
void RegisterAdapter(const std::string& platform, AdapterFactory f);
void UnregisterAdapter(const std::string& platform);

// The client of a stored connection, chosen by Platform exactly; nullptr
// (no error) for a platform without client ("shopify", "other"). Performs
// no request. Throws kh::Error when the stored access data cannot be opened.
std::unique_ptr<Adapter> BuildAdapter(const Repository& repo, const Connection& c);

}  // namespace kh::shop

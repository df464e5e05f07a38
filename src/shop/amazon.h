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
#include "shop/nachlese.h"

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

// One invoice or credit note for Amazon's VAT invoice upload.
struct AmazonRechnung {
  std::string OrderID, InvoiceNumber;
  bool Gutschrift = false;
  std::string TransactionID;
  double Brutto = 0, Steuer = 0;
  std::string PDF;
};

// The processing state of an uploaded feed. Fertig false: ask again later
// (Meldung then says why when a finished feed's report could not be read).
struct FeedStandErgebnis {
  bool Fertig = false, Angenommen = false;
  std::string Meldung;
};

// (errors, summary, readable) of a processing report in JSON or XML; a
// report that names no error count is not readable.
struct BerichtAuswertung {
  int Fehler = 0;
  std::string Zusammenfassung;
  bool Lesbar = false;
};
BerichtAuswertung berichtAuswerten(const std::string& text);
// A feed option without characters outside letters, digits, blanks and ,/\-_;:#.
std::string feedWert(const std::string& s);
// "119.00"
std::string betragFeed(double betrag);
// Whether a feed's upload or report address may be used: https, or plain
// http to a local test server ("127.0.0.1:" and a port).
bool feedAdresseErlaubt(const std::string& url);

// Amazon's refusal of a window that ends less than two minutes before now by
// Amazon's clock: this program's clock is ahead of Amazon's.
class AmazonUhrVoraus : public Error {
 public:
  using Error::Error;
};

// The list requests of one order pull at most; of one that reads a part of
// one second, which cannot be narrowed further.
inline constexpr int kAmazonSeitenJeAbruf = 50, kAmazonSeitenUnteilbar = 1000;

class AmazonAdapter : public Adapter, public StatusMelder, public Hinweisgeber, public Fortsetzer {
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
  std::optional<std::string> Fortsetzung() override { return fortsetzung_; }

  // The access token, from the cache or a new sign-in. Throws kh::Error.
  std::string accessToken();
  // The body of a 200 answer; throws kh::Error with the German text.
  std::string get(const std::string& path, const MarktplatzAbfrage& query = {});
  // (status, body) of a JSON request; the status is the caller's to judge.
  std::pair<long, std::string> senden(const std::string& method, const std::string& path,
                                      const boost::json::value& body);
  // The feed id of an uploaded invoice; throws kh::Error with the German text.
  std::string RechnungHochladen(const AmazonRechnung& r);
  FeedStandErgebnis FeedStand(const std::string& feedID);
  // The text of a processing report; throws kh::Error when it cannot be fetched.
  std::string feedBericht(const std::string& dokumentID);
  // One order of the Orders API as the API gives it.
  boost::json::object bestellung2026(const std::string& orderID);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& marketplace() const { return marketplace_; }
  tokenCache& tok() { return tok_; }

 private:
  // The connection's own pull, by parts of its window of change times, by
  // the clock jetzt.
  std::vector<Order> regelAbruf(const OrderFilters& f);
  std::vector<Order> regelAbruf(const OrderFilters& f, uhr::Zeitpunkt jetzt);
  std::string hinweis;
  std::optional<std::string> fortsetzung_;
  // Amazon's clock, by the answers of the running pull.
  ShopUhr uhr_;
  std::string endpoint_, lwaURL, clientID_, clientSecret_, refreshToken, marketplace_, caFile_;
  // Whether requests may reach the own network (the administrators' setting).
  bool innenErlaubt_ = false;
  long timeout_ = 30;
  tokenCache tok_;
};

std::unique_ptr<Adapter> NewAmazonAdapter(int timeoutSekunden, const Credentials& c);

}  // namespace kh::shop

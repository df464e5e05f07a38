#pragma once
// The client of a Magento 2 shop: its REST interface below "/rest/V1",
// with an integration token or, failing that, an administrator token asked
// for with the stored user name and password.
#include <boost/json/fwd.hpp>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shop/adapter.h"

namespace kh::shop {

struct ShopAntwort;

// Every path of the client begins here, but for the order list's "/rest/all/V1".
inline constexpr const char* kMagentoRest = "/rest/V1";
// The most pages of already known, changed orders that one pull reads.
inline constexpr int64_t kMagentoGeaendertSeiten = 10;

// One filter of a Magento search: field, value, condition type.
struct MagentoFilter {
  std::string Feld, Wert, Bedingung;
};
using Abfrage = std::vector<std::pair<std::string, std::string>>;

Abfrage magentoCriteria(int64_t seite, int64_t groesse, const std::vector<MagentoFilter>& filter,
                        const std::string& sortFeld = {}, const std::string& richtung = {});
std::string magentoErrorText(const std::string& body);
Address magentoAddress(const boost::json::value* v);
Order normalizeMagentoOrder(const boost::json::object& o);
std::string magentoAttr(const boost::json::object& produkt, const std::string& code);
Product normalizeMagentoProduct(const boost::json::object& o);
std::string mgVersanddienst(const std::string& name);
// What the shop still holds open of an order's total: its "total_due" where
// the order names one (also 0), else the grand total less what is invoiced.
double mgOffenerBetrag(const boost::json::object& order);
// The UTC text "YYYY-MM-DD HH:MM:SS" of a local date-time text; "" when it does not read.
std::string magentoUTC(const std::string& lokal);

class MagentoAdapter : public Adapter,
                       public StatusMelder,
                       public StornoMelder,
                       public SendungsLeser,
                       public BestandsZielAnpasser,
                       public BestandsZielSender,
                       public Fortsetzer,
                       public Hinweisgeber {
 public:
  MagentoAdapter(int timeoutSekunden, const Credentials& c);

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
  PushResult PushStockZiel(const BestandsZiel& z, double quantity) override;
  // Where the changed orders of the margin stopped at their cap (empty:
  // read to their end); the note that says so.
  std::optional<std::string> Fortsetzung() override { return fortsetzung_; }
  std::string Hinweis() override { return hinweis_; }

  const std::string& baseURL() const { return baseURL_; }

  // The bearer token; an administrator token is asked for once (again
  // when neu). Throws kh::Error.
  std::string accessToken(bool neu = false);
  // One request; an answer 401 to an administrator token signs in once more
  // and repeats the request once. Throws kh::Error only without an answer.
  ShopAntwort request(const std::string& method, const std::string& path, const Abfrage& query = {},
                      const std::string& body = {});

  double magentoKlassenSatz(const std::string& klasse);
  std::string magentoSKU(const std::string& id, const std::string& parent, const std::string& sku);

 private:
  // The entity id of the order holding this number; "" when the shop knows
  // none. Throws kh::Error.
  std::string markenID(const std::string& nummer);

  struct magentoAttribut {
    std::string code, label;
    std::map<std::string, std::string> werte;
  };
  void magentoSteuerLesen();
  const magentoAttribut& magentoAttributWerte(const std::string& id);
  std::vector<ProductVariant> magentoVarianten(const boost::json::object& p, double satz);
  boost::json::object mgBestellung(const std::string& id);
  void mgVermerk(const std::string& id, const std::string& text, const std::string& status,
                 const boost::json::object& order);
  void mgSendungAnhaengen(const std::string& id, const std::vector<Sendungsnummer>& nummern);
  std::pair<bool, double> mgBestand(const std::string& sku);

  std::string baseURL_, token_, username_, password_;
  // The extra CA of the installation for the shop's certificate.
  std::string caFile_;
  // Whether requests may reach the own network (the administrators' setting).
  bool innenErlaubt_ = false;
  bool adminToken_ = false;
  long timeout_ = 30;
  bool steuerGelesen = false;
  std::map<std::string, double> klassenSaetze;
  std::map<std::string, magentoAttribut> attribute_;
  std::map<std::string, std::string> skuJeID;
  std::optional<std::string> fortsetzung_;
  std::string hinweis_;
};

// The client of a connection, as BuildAdapter makes it.
std::unique_ptr<Adapter> NewMagentoAdapter(int timeoutSekunden, const Credentials& c);

}  // namespace kh::shop

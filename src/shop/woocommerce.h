#pragma once
// The client of a WooCommerce shop: its REST interface below "/wp-json"
// ("/wc/v3" and the routes of the shipment-tracking plug-ins), consumer key
// and secret as query values of every request.
#include <boost/json/fwd.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shop/adapter.h"

namespace kh::shop {

struct ShopAntwort;

class WooCommerceAdapter : public Adapter,
                           public StatusMelder,
                           public StornoMelder,
                           public SendungsLeser,
                           public BestandsZielAnpasser,
                           public BestandsZielSender {
 public:
  WooCommerceAdapter(int timeoutSekunden, const Credentials& c);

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

  const std::string& baseURL() const { return baseURL_; }

  // One request below "/wp-json"; body as JSON text (empty: none).
  ShopAntwort requestRoute(const std::string& method, const std::string& route,
                           std::vector<std::pair<std::string, std::string>> query, const std::string& body = {});

  // Reads the shop's tax and weight settings once.
  void wooSteuerLesen();
  double wooArtikelSatz(const std::string& taxStatus, const std::string& taxClass);
  double wooVariantenSatz(const std::string& variationID, double produktSatz);
  std::pair<double, double> wooNettoBrutto(double preis, double satz);
  double wooGewichtKg(const std::string& gewicht);

 private:
  struct Quelle {
    std::string route;
    bool verwaltet = false;
    double bestand = 0;
  };
  // Remembers the tax class of a variation met in a catalogue pull.
  void merkeVariantenKlasse(const std::string& variationID, const std::string& klasse);
  // markenID: the id of the mark's order (0: none known); orders after it
  // by id are taken, and the mark follows their ids.
  std::vector<Order> bestellSeiten(int64_t limit, bool geaendert, const OrderFilters& f, int64_t markenID = 0);
  // The orders above the mark's id, walked down from the newest; nullopt
  // when the walk meets no order at or below the mark within its pages.
  std::optional<std::vector<Order>> neueUeberDerMarke(int64_t limit, const OrderFilters& f, int64_t markenID);
  std::vector<Order> bestellungNachNummer(const std::string& nummer);
  // The id of the nearest order numbered before nummer (0: none found).
  int64_t idVorDerNummer(const std::string& nummer);
  boost::json::object wooBestellung(const std::string& id);
  void wooStatusSetzen(const std::string& id, const std::string& status);
  void wooNotiz(const std::string& id, const std::string& text, bool kunde);
  bool wooSendungsverfolgung(const std::string& id, const std::vector<Sendungsnummer>& nummern);
  Quelle wooBestandsQuelle(const std::string& externalID, const std::string& parentID);

  std::string baseURL_, consumerKey, consumerSecret;
  // The extra CA of the installation for the shop's certificate.
  std::string caFile_;
  // Whether requests may reach the own network (the administrators' setting).
  bool innenErlaubt_ = false;
  long timeout_ = 30;
  bool steuerGelesen = false;
  bool preiseInklSteuer = false;
  std::map<std::string, double> klassenSaetze;
  std::map<std::string, std::string> variantenKlassen;
  double gewichtsFaktor = 1;
};

// ---- pure parts, beside the adapter for its tests --------------------------

std::string wooErrorText(long status, const std::string& body, const std::string& fehler);
// What failed and why: "… (HTTP n): " and the shop's text, or, when no
// answer came, the client's reason in words (never "HTTP 0"). Without
// `was`: "HTTP n: …", or "Keine Antwort des Shops (…)".
std::string wooAnfrageFehler(const std::string& was, const ShopAntwort& a);
bool wooKeineRoute(long status, const std::string& body, const std::string& fehler);
std::string formatWooDate(const std::string& datum, bool tagesende);
std::string wooStatusName(const std::string& slug, const std::string& name);
bool matchesAllowedStatus(const boost::json::object& order, const std::vector<std::string>& erlaubt);
std::string wooBestandsPfad(const std::string& externalID, const std::string& parentID);

using WooSteuersaetze = std::map<std::string, double>;
struct wooSteuerAnteil {
  double satz = 0;
  double steuer = 0;
};
WooSteuersaetze wooSteuersaetze(const boost::json::value& taxLines);
std::vector<wooSteuerAnteil> wooSteuerAnteile(const boost::json::value& taxes, const WooSteuersaetze& t,
                                              bool& vollstaendig);
bool wooPositionsSatz(const boost::json::value& taxes, const WooSteuersaetze& t, double& satz);
std::vector<OrderItem> wooNebenkosten(const boost::json::object& order, const WooSteuersaetze& t);
std::vector<OrderItem> wooKostenzeilen(const std::string& id, const std::string& art, const std::string& name,
                                       const boost::json::object& zeile, const WooSteuersaetze& t);
Address wooAnschrift(const boost::json::value* v);
std::string wooUstID(const boost::json::object& order);
std::vector<OrderItemAttribute> wooPositionsMerkmale(const boost::json::value& meta);
Order normalizeWooOrder(const boost::json::object& order);
ProductVariant normalizeWooVariant(const boost::json::object& v, const boost::json::object& p, bool standard);

// The client of a connection, as BuildAdapter makes it.
std::unique_ptr<Adapter> NewWooCommerceAdapter(int timeoutSekunden, const Credentials& c);

}  // namespace kh::shop

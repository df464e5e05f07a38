#pragma once
// The client of a WooCommerce shop: its REST interface below "/wp-json"
// ("/wc/v3" and the routes of the shipment-tracking plug-ins), consumer key
// and secret as query values of every request.
#include <boost/json/fwd.hpp>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shop/adapter.h"
#include "shop/nachlese.h"

namespace kh::shop {

struct ShopAntwort;

// A place in the orders by their change time: the second (site time,
// "YYYY-MM-DDTHH:MM:SS") up to which they were taken, of those changed in
// it the first Anzahl by id (the last with LetzteID), and whether that
// second is read to its end.
struct WooOrt {
  std::string Zeit;
  int64_t Anzahl = 0, LetzteID = 0;
  bool Voll = false;
};
// Where the regular pull of a WooCommerce shop stands: of the new orders,
// the mark's order id and how many orders (by id) lie up to it; of the
// changed orders, the place up to which they were taken (its fields inline,
// as older pulls stored them); and the place of the look-back behind it
// (none: read again from the margin before the place).
struct WooStand {
  int64_t Marke = 0, Vor = 0;
  std::string Zeit;
  int64_t Anzahl = 0, LetzteID = 0;
  bool Voll = false;
  std::optional<WooOrt> Nachlese;

  WooOrt ort() const { return {Zeit, Anzahl, LetzteID, Voll}; }
  void ort(const WooOrt& o) { Zeit = o.Zeit, Anzahl = o.Anzahl, LetzteID = o.LetzteID, Voll = o.Voll; }
};
WooStand wooStandLesen(const std::string& text);
std::string wooStandText(const WooStand& s);

// Orders a page of the order list holds at most; the pages the walk down
// from the newest order reads before it looks up where the mark stands.
inline constexpr int64_t kWooSeite = 100, kWooSeitenAbwaerts = 10;

class WooCommerceAdapter : public Adapter,
                           public StatusMelder,
                           public StornoMelder,
                           public SendungsLeser,
                           public BestandsZielAnpasser,
                           public BestandsZielSender,
                           public Fortsetzer,
                           public Hinweisgeber {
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
  std::optional<std::string> Fortsetzung() override { return fortsetzung_; }
  std::string Hinweis() override { return hinweis_; }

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
  std::vector<Order> bestellSeiten(int64_t limit, const OrderFilters& f, int64_t markenID = 0);
  // The orders above the mark's id, from the place the last pull left
  // (stand), else walked down from the newest, else from the mark's place
  // looked up; nullopt when none of these finds the mark. Leaves the place
  // of the last order taken in stand.
  std::optional<std::vector<Order>> neueUeberDerMarke(int64_t limit, const OrderFilters& f, int64_t markenID,
                                                      WooStand& stand);
  // The orders after the mark by id, from the place vor (the number of
  // orders up to the mark); nullopt when that place no longer holds.
  std::optional<std::vector<Order>> neueAbPosition(int64_t limit, const OrderFilters& f, int64_t markenID, int64_t vor,
                                                   WooStand& stand);
  // The id of the order at that place by id (-1: none); the number of
  // orders whose id is at most markenID.
  int64_t idAnPosition(int64_t position);
  int64_t positionNach(int64_t markenID);
  // The changed orders from ort on, at most limit of them besides those of
  // this pull already taken (neu, by id), appended to out; ort moves along.
  // With bis (a second, inclusive) the look-back's reading up to there: its
  // orders come as read again, limit counts every order read, and nothing
  // lies ahead of the clock. Whether it read to the end (not stopped at
  // the limit).
  bool geaenderteSeiten(int64_t limit, const OrderFilters& f, const std::set<int64_t>& neu, WooOrt& ort,
                        std::vector<Order>& out, const std::string* bis = nullptr);
  // One page of the order list; another status than 200 or an answer that
  // does not read is an error (kh::Error).
  boost::json::array bestellListe(std::vector<std::pair<std::string, std::string>> query);
  // The look-back behind the stored place, from its own place up to its
  // edge (see shop/nachlese.h), appended to out (those out holds already
  // left out); nach: the stand after this pull's changed orders, whose
  // look-back place it sets.
  void nachlesen(const OrderFilters& f, const WooStand& vorher, WooStand& nach, std::vector<Order>& out);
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
  // Where the last regular pull left the new and the changed orders.
  std::optional<std::string> fortsetzung_;
  // The shop's clock, by the answers of the running pull; the note of the
  // last pull (the look-back stopped at its cap).
  ShopUhr uhr_;
  std::string hinweis_;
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

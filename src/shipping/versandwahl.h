#pragma once
// The shipping method and parcel weight proposed for a sales document from
// its articles' weights and preferred methods.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shipping/versand.h"

namespace kh::shipping {

struct Versandwahl {
  std::optional<Connection> Verbindung;
  Sendungsart Art;
  std::string Bezeichnung;
  bool AusArtikeln = false;
  double GewichtKg = 0;
  int64_t OhneGewicht = 0;
  double HoechstKg = 0;
  std::string Grund, Warnung;

  // The weight of the articles, else the connection's default weight, else the fallback.
  double PaketGewicht(double fallbackKg) const;
};

// Throws the database's errors (also of the default-connection lookup).
Versandwahl BelegVersandwahl(const Repository& repo, int64_t betriebID, int64_t documentID);
// The same for many documents (business and document each), in their order:
// their items read together, each connection and method looked up once.
std::vector<Versandwahl> BelegVersandwahlen(const Repository& repo,
                                            const std::vector<std::pair<int64_t, int64_t>>& belege);
// What the labels for ticked documents first ask of each document.
struct VersandBeleg {
  int64_t ID = 0, BetriebID = 0;
  std::string Number;
  bool IsLocked = false, ShippingExcluded = false;
};
// The documents found among the ids, in one statement per 500.
std::vector<VersandBeleg> VersandBelege(const db::DB& db, const std::vector<int64_t>& ids);

// The connection's default method: its default profile, else its product.
Sendungsart StandardSendungsart(const Connection* c);

}  // namespace kh::shipping

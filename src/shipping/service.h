#pragma once
// Issuing and cancelling labels, and the weights around them.
#include <filesystem>
#include <string>
#include <vector>

#include "anschrift/anschrift.h"
#include "shipping/adapter.h"
#include "shipping/shipments.h"

namespace kh::shipping {

struct IssueRequest {
  const Connection* Verbindung = nullptr;
  const betriebe::Betrieb* Betrieb = nullptr;
  Address Recipient, Sender;  // an empty sender: the connection's effective one
  Parcel Paket;               // weight 0: the connection's default weight
  std::string Product, ProfileKey, LabelFormat;
  int64_t DocumentID = 0, CustomerID = 0, ContactID = 0, ShopOrderID = 0, CreatedBy = 0;
  std::string Leitcodierung;
};

// A label refused because of the recipient address.
class AnschriftFehler : public Invalid {
 public:
  AnschriftFehler(std::string meldung, bool nichtLeitcodierbar, std::vector<std::string> probleme, Address empfaenger);
  std::string Meldung;
  bool NichtLeitcodierbar = false;
  std::vector<std::string> Probleme;
  Address Empfaenger;
};

// Buys the label, writes its file and records the shipment. A label for a
// document is claimed by a pending row first, so that a second request
// for the same document is refused while one runs; a crash leaves the
// pending row, never a paid label unknown here.
Shipment IssueLabel(const Repository& repo, const Kontext& k, const std::filesystem::path& uploads,
                    const IssueRequest& req);
// Cancels at the carrier and marks the shipment cancelled. The row is
// claimed ("cancelling") before the carrier is asked, so the carrier hears
// of it once; a refused cancellation gives the row back as created.
// Throws the refusal; for a cancelled label "der Paketschein ist bereits storniert".
Shipment CancelShipment(const Repository& repo, const Kontext& k, int64_t shipmentID, int64_t userID);

struct LabelDatei {
  std::filesystem::path Pfad;
  std::string Name;  // download name, only [A-Za-z0-9_-] from the tracking number
  bool Vorhanden = false;
};
LabelDatei LabelFile(const Shipment& s, const std::filesystem::path& uploads);

std::pair<Address, anschrift::Ergebnis> BereinigeAnschrift(const Address& a);
std::string AnschriftHinweis(const LabelResult* r);

// kg × 1000 to the nearest whole gram, halves away from zero.
double rundeGramm(double kg);
// "2,5 kg".
std::string KgText(double kg);
// Throws Invalid when the weight is above the maximum of the profile or product.
void pruefeHoechstgewicht(const std::string& profileKey, const std::string& product, const std::vector<Option>& products,
                          double weightKg, const Settings& s);

}  // namespace kh::shipping

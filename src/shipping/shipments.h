#pragma once
// Shipment records: every parcel label the system knows of, issued here
// through a carrier connection or taken over from a shop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shipping/versand.h"

namespace kh::shipping {

// Statuses of a shipment. "pending": claimed for a label that is being
// asked at the carrier; "cancelling": a cancellation on its way. Both are
// passing states; a row left in one by a crash is listed for checking.
inline constexpr const char* kStatusCreated = "created";
inline constexpr const char* kStatusCancelled = "cancelled";
inline constexpr const char* kStatusError = "error";
inline constexpr const char* kStatusPending = "pending";
inline constexpr const char* kStatusCancelling = "cancelling";

struct Shipment {
  int64_t ID = 0, BetriebID = 0, CarrierID = 0;
  std::optional<int64_t> DocumentID, CustomerID, ContactID, ShopOrderID;
  std::string Status;
  std::optional<std::string> TrackingNumber, CarrierShipmentID, TrackingURL, LabelDownloadedAt, NotifySentAt;
  std::string NotifySentTo;
  int64_t NotifyCount = 0;
  std::optional<std::string> ProductCode;
  std::optional<double> WeightKg;
  std::optional<int64_t> LengthCm, WidthCm, HeightCm;
  std::optional<std::string> Reference;
  Address Recipient;
  std::optional<std::string> SenderJSON, LabelPath;
  std::string LabelFormat;
  std::optional<std::string> ErrorMessage;
  std::optional<int64_t> CreatedBy;
  std::string CreatedAt;
  std::optional<std::string> CancelledAt;
  std::optional<int64_t> CancelledBy;
  std::string Source;
  std::optional<int64_t> ShopConnectionID;
  std::string ShopName, ShopPlatform;
  std::optional<std::string> ExternalRef, SyncedAt, AddressWarning;
  std::string CarrierName, Carrier, APIType;
  std::string CustomerName, CustomerNumber, ContactName, DocumentNumber, DocumentType;
  std::optional<int64_t> RelatedDocumentID;
  std::string RelatedDocumentNumber, RelatedDocumentType, CreatedByName;

  bool AusShop() const { return Source == "shop"; }
  Address Sender() const;
};

struct ShipmentFilter {
  int64_t BetriebID = 0, CarrierID = 0;
  std::string Carrier;
  std::string Status;  // "undownloaded": created and never downloaded
  std::string Search, DateFrom, DateTo;
  int64_t DocumentID = 0, CustomerID = 0;
  std::string Source;
  bool NurBetriebe = false;
  std::vector<int64_t> BetriebIDs;
  std::string Sort;
  bool Desc = false;
  int64_t Limit = 0, Offset = 0;  // Limit below 1: no paging
};

struct ShipmentListe {
  std::vector<Shipment> Rows;
  int64_t Total = 0;
};

// The rows and the number of all rows matching the filter.
ShipmentListe ListShipments(const db::DB& db, const ShipmentFilter& f);
// Throws db::NoRows for an unknown id.
Shipment GetShipment(const db::DB& db, int64_t id);
// The shipments of the ids in their order, read in a few statements;
// unknown ids are left out.
std::vector<Shipment> GetShipments(const db::DB& db, const std::vector<int64_t>& ids);
// Sets a created shipment cancelled; does nothing to any other status.
void MarkCancelled(const db::DB& db, int64_t id, int64_t userID);
void MarkLabelDownloaded(const db::DB& db, const std::vector<int64_t>& ids);

// Carrier code of a carrier name as a shop writes it ("DHL Paket" → "dhl").
std::string CarrierAusName(std::string_view name);
// Public tracking link; empty for an unknown code or an empty number.
std::string TrackingURL(std::string_view carrier, std::string_view number);

// Address as stored JSON and back.
std::string AddressToJSON(const Address& a);
Address AddressFromJSON(std::string_view json);

// A created label of a document as the document lists show it.
struct BelegSendung {
  int64_t DocumentID = 0;
  std::string Carrier;  // the carrier's name, else the stored code, else ""
  std::string TrackingNumber, TrackingURL;
  std::string Source;  // "kh" when none is stored
};
// The created labels of the documents, oldest first; one statement.
std::vector<BelegSendung> ErstellteSendungenDerBelege(const db::DB& db, const std::vector<int64_t>& documentIDs);

// The notice of a shipment to its recipient, as the rows record it.
// Records a notice sent at the time to the address (one more notice).
void BenachrichtigungVermerken(const db::DB& db, int64_t shipmentID, const std::string& zeit, const std::string& an);
// Claims the still unnotified shipment for an automatic notice; false when
// another request claimed it first or it was notified.
bool BenachrichtigungBeanspruchen(const db::DB& db, int64_t shipmentID, const std::string& zeit,
                                  const std::string& an);
// Gives a claim back whose notice could not be sent, while the row is still
// as the claim left it.
void BenachrichtigungFreigeben(const db::DB& db, int64_t shipmentID, const std::string& zeit, int64_t anzahl);
// Counts the claimed notice as sent.
void BenachrichtigungGezaehlt(const db::DB& db, int64_t shipmentID);

}  // namespace kh::shipping

#pragma once
// A business's shop connections in `shop_connections`, their settings and
// their access data, which are kept sealed by the credential store's
// format (purpose "shop") and opened only to build a client.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"

namespace kh::shop {

// The access data of a connection. JSON keys "base_url" (never stored),
// "api_token", "consumer_key", "consumer_secret", "username", "password";
// all omitted when empty.
struct Credentials {
  std::string BaseURL;  // always the connection's BaseURL after DecryptCredentials
  std::string APIToken;
  std::string ConsumerKey;
  std::string ConsumerSecret;
  std::string Username;
  std::string Password;
  // Not stored: whether the client may reach hosts inside the own network,
  // the administrators' setting that BuildAdapter reads for every run.
  bool InnenErlaubt = false;

  // No secret field set (BaseURL does not count).
  bool IsEmpty() const;
};

// A note on an order of the connection that asks the user to act (a
// document the shop cancelled or refunded, a payment not booked), open
// until the user marks it done or its document is gone, cancelled (or, for
// a payment, paid).
struct OffenerHinweis {
  int64_t ID = 0;  // the order's row in shop_orders
  std::string Bestellung, Text, Zeit;
  int64_t BelegID = 0;
  std::string BelegNummer, BelegTyp;
};

// One row of shop_connections.
struct Connection {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Name;
  std::string Platform;  // gambio, woocommerce, shopware, magento, amazon, ebay, shopify, other
  std::string BaseURL;
  std::string AuthType;  // "basic" for WooCommerce, "apikey" for the others
  std::optional<std::string> CredentialsEnc, CredentialsIV;
  std::optional<std::string> LastSyncAt, LastSyncStatus, LastSyncMessage;
  bool SyncProducts = false;
  bool SyncStock = false;
  std::string StockOwner;  // "kh" or "shop"
  bool PaypalAutopay = false;
  bool SyncOrders = false;
  std::string SyncMode;  // "manual" or "auto"
  int64_t SyncIntervalMinutes = 0;
  std::optional<std::string> LastOrderNumber;
  std::optional<std::string> LastOrderSyncAt;
  // Where the next regular order pull goes on, as the connection's client
  // keeps its place in the shop's changes (Fortsetzer); its own text.
  std::optional<std::string> OrderPullFortsetzung;
  std::optional<std::string> OrderStatusFilter;
  std::optional<int64_t> DefaultWarehouseID;
  bool IsActive = false;
  std::string StatusOnPaid;
  std::string StatusOnShipped;
  std::string StatusPushSince;
  std::string InvoiceUploadSince;
  std::string StatusOnCancelled;  // empty: the shop's own cancelled status; "-": no report
  bool PositionsbeschreibungAus = false;  // item_description_enabled = 0
  bool SendungsabgleichAus = false;       // sync_shipments = 0
  // Filled by Repository::LadeRueckmeldeStand.
  int64_t RueckmeldeFehlerAnzahl = 0;
  std::vector<std::string> RueckmeldeFehler;
  int64_t ImportFehlerAnzahl = 0;
  std::vector<std::string> ImportFehler;
  // The open notes asking the user to act: their number and the latest few.
  int64_t HinweisAnzahl = 0;
  std::vector<OffenerHinweis> Hinweise;

  bool StatusGewaehlt(const std::string& value) const;
  bool StatusRueckmeldungAktiv() const;
  // Cancellations are reported unless StatusOnCancelled is "-".
  bool StornoRueckmeldungAktiv() const;
  // Amazon with the invoice upload switched on.
  bool RechnungsUploadAktiv() const;
  // Active, and status feedback, cancellation feedback or invoice upload on.
  bool RueckmeldungNoetig() const;
  std::string SyncIntervallText() const;
  std::string SyncIntervallEinheit() const;
  int64_t SyncIntervallWert() const;
  bool SyncFaellig(std::chrono::system_clock::time_point now) const;
  bool StockOwnerShop() const;
};

struct ConnectionInput {
  int64_t BetriebID = 0;
  std::string Name, Platform, BaseURL;
  bool SyncProducts = false, SyncStock = false;
  std::string StockOwner;
  bool PaypalAutopay = false, SyncOrders = false;
  std::string SyncMode;
  int64_t SyncIntervalMinutes = 0;
  std::string OrderStatusFilter;
  int64_t DefaultWarehouseID = 0;
  bool IsActive = false;
  std::string StatusOnPaid, StatusOnShipped, StatusOnCancelled;
  bool PositionsbeschreibungAus = false, SendungsabgleichAus = false;
  Credentials Zugang;
  // Replace the stored access data by Zugang even when it is empty (the
  // connection then has none); otherwise an empty Zugang keeps them.
  bool ZugangErsetzen = false;
};

class Repository {
 public:
  Repository(db::DB db, std::string encryptionKey) : DB(std::move(db)), EncryptionKey(std::move(encryptionKey)) {}

  db::DB DB;
  std::string EncryptionKey;  // app.encryption_key, 64 hex digits

  // All businesses for 0 or less; by name. Throws kh::Error.
  std::vector<Connection> List(int64_t betriebID) const;
  std::vector<Connection> DueForAutoSync(std::chrono::system_clock::time_point now) const;
  // Throws db::NoRows for an unknown id.
  Connection Get(int64_t id) const;
  // Returns the id. Throws kh::Invalid for bad input, kh::Error otherwise.
  int64_t Save(int64_t id, const ConnectionInput& in) const;
  void Delete(int64_t id) const;
  void UpdateSyncResult(int64_t id, const std::string& status, const std::string& message,
                        const std::string& lastOrderNumber) const;
  // The time mark of the last order pull (empty: kept), and where the next
  // one goes on (empty optional: kept; empty text: from the time mark), in
  // one transaction.
  void MarkOrderPull(int64_t id, std::optional<std::chrono::system_clock::time_point> t,
                     const std::optional<std::string>& fortsetzung) const;
  void LadeRueckmeldeStand(std::vector<Connection>& connections) const;
  // The open notes of a connection, latest first, at most `hoechstens`.
  std::vector<OffenerHinweis> OffeneHinweise(int64_t connectionID, int64_t hoechstens) const;
  int64_t OffeneHinweiseAnzahl(int64_t connectionID) const;
  // Marks the note of that order done; false when the connection has no
  // open note there.
  bool HinweisErledigt(int64_t connectionID, int64_t orderRowID) const;
  // The access data with the connection's BaseURL. Throws kh::Error when
  // stored data cannot be opened (wrong or missing installation key,
  // changed data), so that a shop is never called with empty access data.
  Credentials DecryptCredentials(const Connection& c) const;
};

// A sync result that could not be stored (the disk full, the database
// server away): stored once the database takes writes again (tried with the
// next lease taken and the scheduler's minute), unless a later result of
// the connection was stored first, so that its card does not keep the
// outcome of the run before.
// Kept in the file of the database (db/nachtrag.h), so that the result of a
// run of the cron command stands on the card after the command has ended.
void SyncErgebnisNachholen(const Repository& repo, int64_t id, const std::string& status, const std::string& message,
                           const std::string& lastOrderNumber);
// Registers how such a result kept in that file is stored (once; the start
// of a process and the first result kept call it).
void NachtragsartAnmelden();

std::string normalizeStockOwner(const std::string& s);
// The trimmed status text of the connection's column (status_on_paid,
// status_on_shipped, status_on_cancelled); throws schema::WertFehler naming
// the field when it is longer than the column.
std::string statusWert(const std::string& s, std::string_view spalte);
// The interval rule: 0 or less 60, below 5 five, above 10080 10080.
int64_t intervallMinuten(int64_t stored);
// The checks of Save, then the base address (https, or http only to the
// machine itself, since tokens travel in headers and queries). Throws kh::Invalid.
void validateConnection(const ConnectionInput& in);
// "YYYY-MM-DD HH:MM:SS" (or with "T") read as local time; nullopt when unreadable.
std::optional<std::chrono::system_clock::time_point> lokalLesen(const std::string& s);
// Local date-time text of a value read from a date-time column.
std::string normalizeDateTime(const db::Value& v);
// Credentials as stored JSON (BaseURL left out, empty keys omitted) and back.
std::string credentialsAlsJSON(const Credentials& c);
Credentials credentialsAusJSON(std::string_view json);

}  // namespace kh::shop

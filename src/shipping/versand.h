#pragma once
// The carrier connections of the businesses (one configured access to one
// carrier API each) and the shipping methods they offer, as the article
// form and the article data table name and pick them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"

namespace kh::shipping {

struct Address {
  std::string Name1, Name2, Addition, Street, HouseNo, Zip, City, Country, Email, Phone;
};

struct Connection {
  int64_t ID = 0;
  int64_t BetriebID = 0;
  std::string Name;
  std::string Carrier;  // "dhl", "dpd", "hermes", "gls", "post"
  std::string APIType;  // "dhl_gkv", "dhl_parcel_de", ...
  bool IsDefault = false, IsActive = false, Sandbox = false;
  std::optional<std::string> BaseURL, CredentialsEnc, CredentialsIV, SettingsJSON;
  Address Sender;  // Addition stays empty
  std::optional<std::string> LastTestAt, LastTestStatus, LastTestMessage;
};

// The form value of a shipping method: the connection id, "|" and the
// trimmed option; empty when the id is 0 or less or the option is blank.
std::string SendungsartWert(int64_t connectionID, std::string_view option);
// The connection id and option of such a value: split at the first "|";
// {0, ""} unless the part before is an integer above 0 and the trimmed rest
// is not empty.
std::pair<int64_t, std::string> ParseSendungsartWert(std::string_view wert);

// One shipping method of a connection.
struct Sendungsart {
  int64_t ConnectionID = 0;
  std::string Option;  // the carrier's product code
  std::string Label;
  double MaxKg = 0;  // 0: no weight limit
  std::string Wert() const { return SendungsartWert(ConnectionID, Option); }
};

// The shipping methods of one connection, as offered in a picker.
struct SendungsartGruppe {
  int64_t ConnectionID = 0;
  std::string Label;
  std::vector<Sendungsart> Arten;
};

// The methods a connection offers: the products of its API type. The
// product lists arrive with the carrier adapters; until then a connection
// offers none, and stored choices are still named by their option.
std::vector<Sendungsart> SendungsartenDerVerbindung(const Connection& c);

class Repository {
 public:
  explicit Repository(db::DB db, std::string encryptionKey = {})
      : DB(std::move(db)), EncryptionKey(std::move(encryptionKey)) {}

  // Connections of the business (all businesses for 0 or less): defaults
  // first, then active ones, then by name.
  std::vector<Connection> ListConnections(int64_t betriebID) const;
  std::vector<Connection> ActiveConnections(int64_t betriebID) const;
  // Throws db::NoRows for an unknown id.
  Connection GetConnection(int64_t id) const;
  // The active default connection, else the first active one.
  std::optional<Connection> DefaultConnection(int64_t betriebID) const;

  // One group per connection that is active or has the id given, labelled
  // with the connection's name, " · " and its business's name when more than
  // one business has connections, and " (inaktiv)" for an inactive one;
  // sorted by label.
  std::vector<SendungsartGruppe> Sendungsarten(int64_t einschliessenID) const;

  struct Fund {
    std::optional<Sendungsart> art;        // the method with that option
    std::optional<Connection> verbindung;  // the connection, when it exists
  };
  Fund SendungsartFinden(int64_t connectionID, std::string_view option) const;

  // The one method of an active connection named by the text: "method" or
  // "connection: method" (the connection by its label or plain name, the
  // method by its label or option, case ignored). Throws Invalid when no
  // method or more than one matches.
  Sendungsart SendungsartNachBezeichnung(std::string_view text) const;

  // "Name: method" for a known method, "Name: option" for a known connection,
  // "Schnittstelle #id: option" for an unknown one; empty for no choice.
  std::string SendungsartBezeichnung(int64_t connectionID, std::string_view option) const;
  // Reads all connections once; the function labels as SendungsartBezeichnung.
  std::function<std::string(int64_t, std::string_view)> SendungsartBezeichner() const;

  db::DB DB;
  std::string EncryptionKey;
};

}  // namespace kh::shipping

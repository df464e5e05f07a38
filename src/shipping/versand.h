#pragma once
// The carrier connections of the businesses (one configured access to one
// carrier API each) and the shipping methods they offer, as the article
// form and the article data table name and pick them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/db.h"

namespace kh::shipping {

struct Address {
  std::string Name1, Name2, Addition, Street, HouseNo, Zip, City, Country, Email, Phone;

  bool IsEmpty() const;
  // Field by field: this address's value when it is not blank, else the other's.
  Address Merge(const Address& other) const;
  // Throws ValidationError naming the role ("Absender", "Empfänger") and
  // what is missing.
  void Validate(const std::string& role) const;
};

// "Absender: Name, PLZ fehlt".
class ValidationError : public Invalid {
 public:
  ValidationError(std::string role, std::vector<std::string> missing);
  std::string Role;
  std::vector<std::string> Missing;
};

struct APIInfo;

// Access data of a connection; in clear only in memory.
struct Credentials {
  std::string APIKey, Username, Password, ClientID, ClientSecret, PartnerName, PartnerToken;
  // The field of the JSON key ("api_key", "username", ...); empty for others.
  std::string Get(std::string_view key) const;
  void Set(std::string_view key, std::string value);
  bool IsEmpty() const;
};

// A named choice of product and contract data, picked per label by its key.
struct ProductProfile {
  std::string Key, Label, Product, Participation, BillingNumber;
  bool IsDefault = false;
  double MaxWeightKg = 0;
};

struct Settings {
  std::string Product, LabelFormat;
  double DefaultWeightKg = 0;
  std::string BillingNumber, ReturnBillingNumber, SendingDepot, ContactID, ClientNumber;
  std::map<std::string, std::string> Extra;
  std::vector<ProductProfile> ProductProfiles;
  std::map<std::string, double> ProductMaxWeightsKg;

  std::string Get(std::string_view key) const;
  void Set(std::string_view key, std::string value);
  // "streng": no label for an address the carrier cannot route; "hinweis":
  // the label is made and the address offered for correction.
  std::string Leitcodierung() const;
  const ProductProfile* ProfileByKey(std::string_view key) const;
  const ProductProfile* DefaultProfile() const;
  // The profile's maximum when above 0, else the product's; 0: none.
  double HoechstgewichtFuer(std::string_view profileKey, std::string_view product) const;
  double HoechstgewichtProdukt(std::string_view product) const;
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

  // The API type's row of the API table; an empty row for an unknown type.
  const APIInfo& Info() const;
  // The own base address without trailing "/", else the API's test or
  // production address.
  std::string EffectiveBaseURL() const;
};

// What SaveConnection stores.
struct ConnectionInput {
  int64_t BetriebID = 0;
  std::string Name, APIType;
  bool IsDefault = false, IsActive = false, Sandbox = false;
  std::string BaseURL;
  Credentials Creds;
  Settings Einstellungen;
  Address Sender;
};

// A blank text passes; https to any host; http only to localhost,
// 127.0.0.1 and ::1. Throws Invalid.
void validateBaseURL(const std::string& url);
void validateConnection(const ConnectionInput& in);
// Settings as stored JSON and back; damaged JSON gives what could be read.
std::string SettingsToJSON(const Settings& s);
Settings SettingsFromJSON(std::string_view json);
// The stored settings with the API's product maximum weights where the
// connection sets none.
Settings SettingsDerVerbindung(const Connection& c);
std::string CredentialsToJSON(const Credentials& c);
Credentials CredentialsFromJSON(std::string_view json);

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
  std::string Product, ProfileKey;  // the carrier product; the profile for "profil:" options
  double MaxKg = 0;  // 0: no weight limit
  std::string Wert() const { return SendungsartWert(ConnectionID, Option); }
};

// The shipping methods of one connection, as offered in a picker.
struct SendungsartGruppe {
  int64_t ConnectionID = 0;
  std::string Label;
  std::vector<Sendungsart> Arten;
};

// The methods a connection offers: its product profiles ("profil:" and the
// key) when it has any, else the products of its API type.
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

  // Creates (id 0 or less) or updates a connection; returns its id. The
  // first active connection of a business becomes its default.
  int64_t SaveConnection(int64_t id, const ConnectionInput& in) const;
  void SetDefault(int64_t id) const;
  // True when shipments point to the connection and it was only deactivated.
  bool DeleteConnection(int64_t id) const;
  void UpdateTestResult(int64_t id, const std::string& status, const std::string& message) const;
  // Never fails: the stored settings plus the API's product maximum weights.
  Settings DecodeSettings(const Connection& c) const;
  // Empty credentials when none are stored; throws kh::Error naming the
  // connection when stored ones cannot be opened. Rows of the older format
  // are sealed again on the way.
  Credentials DecryptCredentials(const Connection& c) const;

  db::DB DB;
  std::string EncryptionKey;

 private:
  // The stored form of the access data: the sealed value.
  std::string encryptCredentials(const Credentials& c) const;
};

}  // namespace kh::shipping

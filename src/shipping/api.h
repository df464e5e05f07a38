#pragma once
// The fixed description of the seven carrier API types: what the
// connection form asks for, which products and label formats they offer and
// where their production and test systems live; and the carrier error all
// adapters report.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kh::shipping {

struct Option {
  std::string Value, Label;
  double MaxKg = 0;  // 0: no maximum weight
};

// One input of the connection form.
struct FieldInfo {
  bool Advanced = false;
  std::string Key, Label;
  bool Secret = false, Required = false;
  std::string Help;
  std::string Type;  // "", "select", "textarea"
  std::vector<Option> Options;
};

struct APIInfo {
  std::string Type, Carrier, Label, Audience, Description, ProdURL, SandboxURL;
  bool EndpointsVerified = false, LocalCancelOnly = false;
  std::vector<FieldInfo> CredentialFields, SettingFields;
  std::vector<Option> Products, LabelFormats;
};

// The seven API types in the order the pages list them.
const std::vector<APIInfo>& APIs();
// The row of a type; nullptr for an unknown one.
const APIInfo* FindAPI(std::string_view type);

// "DHL", "Deutsche Post", "Sonstige" for "other" and "", any other code unchanged.
std::string carrierDisplayName(std::string_view carrier);

// A refusal of a carrier's interface. The message is what the user reads:
// raw data of the answer in it (JSON, XML, a web page) goes to the log
// instead, a status without words is said in German, a bare code is named
// as the carrier's code. For a refused sign-in or access, a time-out, too
// many requests or a failure of the carrier (401, 403, 408, 429, 5xx) the
// carrier's own words (mostly English: "Invalid credentials", "Internal
// Server Error") go to the log and the user reads the German meaning of the
// status; an error the carrier names by its code on a 5xx (DPD's business
// errors come as HTTP 500) is a refusal that keeps its code and words.
class APIError : public Error {
 public:
  // The adapter's own German text for a refusal (a sign-in hint), shown as
  // it is; the carrier's words of the same answer go to the log.
  struct EigenerText {
    std::string Text, Worte;
  };
  APIError(std::string carrier, int status, std::string message, bool anschrift = false, bool nichtLeitcodierbar = false);
  APIError(std::string carrier, int status, EigenerText eigen);
  std::string Carrier;
  int StatusCode = 0;
  std::string Message;
  // The carrier's words as they came, for an adapter that reacts to them
  // (DPD's expired token); not for the user.
  std::string Worte;
  bool Anschrift = false, NichtLeitcodierbar = false;

 private:
  APIError(std::string carrier, int status, bool anschrift, bool nichtLeitcodierbar, std::string bereinigt,
           std::string worte);
};

// The carrier's words as APIError shows them, for an adapter that reports a
// refusal in a text of its own ("… fehlgeschlagen (HTTP 500): <this>").
std::string traegerTextFuerNutzer(const std::string& carrier, int status, const std::string& worte);

// Two-letter codes of 33 countries as ISO alpha-3; others trimmed and upper-cased.
std::string alpha3(std::string_view code);
// A DHL shipment reference: 8 to 35 bytes, blanks appended when shorter.
std::string dhlRefNo(std::string_view ref);

}  // namespace kh::shipping

// Carrier connections: checking, saving, defaults, deleting, and the
// sealed access data.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <boost/json.hpp>
#include <memory>

#include "common/aussenziel.h"
#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "geheim/geheim.h"
#include "settings/settings.h"
#include "shipping/api.h"
#include "shipping/versand.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// The name the access data are sealed under: a value of another purpose
// (shop connections, the credential store) does not open here.
const char* const kSiegelName = "shipping";

bool blank(const std::string& s) { return trim(s).empty(); }

// A missing key and a value of another type both read as an empty string, so callers see an unset
// field, not an error.
std::string text(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}
double number(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_number()) return 0;
  return it->value().to_number<double>();
}
// Loses nothing: text() gives an empty string for a missing key. putNumber and number() pair up
// the same way with 0.
void putText(json::object& o, std::string_view key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
void putNumber(json::object& o, std::string_view key, double v) {
  if (v != 0) o[key] = v;
}

db::Value nullIfEmpty(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

}  // namespace

// ---- addresses ------------------------------------------------------------

bool Address::IsEmpty() const {
  // Tests the raw fields: a City of two spaces makes the address non-empty here, though Merge and
  // Validate treat it as missing.
  return Name1.empty() && Name2.empty() && Addition.empty() && Street.empty() && HouseNo.empty() && Zip.empty() &&
         City.empty() && Country.empty() && Email.empty() && Phone.empty();
}

// Decides field by field: a value of this address wins, untrimmed, and a blank one is taken from
// o. The result can combine the street of one with the house number of the other.
Address Address::Merge(const Address& o) const {
  auto m = [](const std::string& a, const std::string& b) { return blank(a) ? b : a; };
  Address r;
  r.Name1 = m(Name1, o.Name1);
  r.Name2 = m(Name2, o.Name2);
  r.Addition = m(Addition, o.Addition);
  r.Street = m(Street, o.Street);
  r.HouseNo = m(HouseNo, o.HouseNo);
  r.Zip = m(Zip, o.Zip);
  r.City = m(City, o.City);
  r.Country = m(Country, o.Country);
  r.Email = m(Email, o.Email);
  r.Phone = m(Phone, o.Phone);
  return r;
}

// Collects the gaps before throwing, so one message names them together. The house number is not
// required; of the country only the length of two bytes is checked.
void Address::Validate(const std::string& role) const {
  std::vector<std::string> fehlt;
  if (blank(Name1)) fehlt.push_back("Name");
  if (blank(Street)) fehlt.push_back("Straße");
  if (blank(Zip)) fehlt.push_back("PLZ");
  if (blank(City)) fehlt.push_back("Ort");
  if (trim(Country).size() != 2) fehlt.push_back("Land (2-stellig)");
  if (!fehlt.empty()) throw ValidationError(role, std::move(fehlt));
}

namespace {
std::string validationText(const std::string& role, const std::vector<std::string>& missing) {
  std::string s = role + ": ";
  for (size_t i = 0; i < missing.size(); ++i) s += (i ? ", " : "") + missing[i];
  return s + " fehlt";
}
}  // namespace

// The base class is initialised before the members, so validationText reads both arguments before
// they are moved from.
ValidationError::ValidationError(std::string role, std::vector<std::string> missing)
    : Invalid(validationText(role, missing)), Role(std::move(role)), Missing(std::move(missing)) {}

// ---- credentials and settings --------------------------------------------

namespace {
// Get, Set, IsEmpty and both JSON functions loop over the table of these, so a Credentials field
// without an entry would be neither saved nor found.
struct CredFeld {
  const char* key;
  std::string Credentials::*feld;
};
// The keys are part of the sealed text: after renaming one, stored values would read back as
// empty. They must stay distinct, because Set moves its value without leaving the loop.
const CredFeld kCredFelder[] = {{"api_key", &Credentials::APIKey},
                                {"username", &Credentials::Username},
                                {"password", &Credentials::Password},
                                {"client_id", &Credentials::ClientID},
                                {"client_secret", &Credentials::ClientSecret},
                                {"partner_name", &Credentials::PartnerName},
                                {"partner_token", &Credentials::PartnerToken}};
}  // namespace

std::string Credentials::Get(std::string_view key) const {
  for (const auto& f : kCredFelder)
    if (key == f.key) return this->*f.feld;
  return {};
}
void Credentials::Set(std::string_view key, std::string value) {
  for (const auto& f : kCredFelder)
    if (key == f.key) this->*f.feld = std::move(value);
}
bool Credentials::IsEmpty() const {
  for (const auto& f : kCredFelder)
    if (!(this->*f.feld).empty()) return false;
  return true;
}

std::string CredentialsToJSON(const Credentials& c) {
  json::object o;
  for (const auto& f : kCredFelder) putText(o, f.key, c.*f.feld);
  return json::serialize(o);
}

Credentials CredentialsFromJSON(std::string_view text) {
  Credentials c;
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  if (ec || !v.is_object()) return c;
  // The parameter text hides the helper of that name, hence the qualified call.
  for (const auto& f : kCredFelder) c.*f.feld = shipping::text(v.get_object(), f.key);
  return c;
}

// "leitcodierung" is answered with the resolved mode, not the stored text: after setting "STRENG"
// it can return "hinweis". Names without a field of their own come from Extra, where Set puts
// them.
std::string Settings::Get(std::string_view key) const {
  if (key == "contact_id") return ContactID;
  if (key == "client_number") return ClientNumber;
  if (key == "leitcodierung") return Leitcodierung();
  if (key == "sending_depot") return SendingDepot;
  if (key == "billing_number") return BillingNumber;
  if (key == "return_billing_number") return ReturnBillingNumber;
  auto it = Extra.find(std::string(key));
  return it == Extra.end() ? std::string() : it->second;
}

void Settings::Set(std::string_view key, std::string value) {
  if (key == "contact_id") ContactID = std::move(value);
  else if (key == "client_number") ClientNumber = std::move(value);
  else if (key == "sending_depot") SendingDepot = std::move(value);
  else if (key == "billing_number") BillingNumber = std::move(value);
  else if (key == "return_billing_number") ReturnBillingNumber = std::move(value);
  else Extra[std::string(key)] = std::move(value);
}

// "streng" and "hinweis" are matched exactly, apart from outer spaces, and win over "must_encode".
// Anything else, such as "STRENG" or nothing, falls back: a "must_encode" of "1" means "streng",
// otherwise the result is "hinweis".
std::string Settings::Leitcodierung() const {
  auto extra = [&](const char* k) {
    auto it = Extra.find(k);
    return it == Extra.end() ? std::string() : trim(it->second);
  };
  const std::string l = extra("leitcodierung");
  if (l == "streng" || l == "hinweis") return l;
  return extra("must_encode") == "1" ? "streng" : "hinweis";
}

// The argument is trimmed, the stored keys are not. The result points into ProductProfiles and
// becomes invalid when that vector changes or the Settings object goes away.
const ProductProfile* Settings::ProfileByKey(std::string_view key) const {
  const std::string k = trim(key);
  // Without this an empty key would match a profile that was saved with an empty key.
  if (k.empty()) return nullptr;
  for (const auto& p : ProductProfiles)
    if (p.Key == k) return &p;
  return nullptr;
}

// The first flagged profile wins; without a flag the first in the list does, so the order of
// ProductProfiles matters. Only an empty list gives nullptr.
const ProductProfile* Settings::DefaultProfile() const {
  for (const auto& p : ProductProfiles)
    if (p.IsDefault) return &p;
  return ProductProfiles.empty() ? nullptr : &ProductProfiles.front();
}

// A positive limit of the profile beats that of the product. Otherwise the product passed in
// decides, not the one named in the profile; 0 means that no positive limit is stored.
double Settings::HoechstgewichtFuer(std::string_view profileKey, std::string_view product) const {
  if (const ProductProfile* p = ProfileByKey(profileKey); p && p->MaxWeightKg > 0) return p->MaxWeightKg;
  return HoechstgewichtProdukt(product);
}

double Settings::HoechstgewichtProdukt(std::string_view product) const {
  auto it = ProductMaxWeightsKg.find(trim(product));
  return it != ProductMaxWeightsKg.end() && it->second > 0 ? it->second : 0;
}

// Leaves out unset fields and empty lists, so default settings give "{}". A key renamed here must
// be renamed in SettingsFromJSON too, which skips unknown keys silently.
std::string SettingsToJSON(const Settings& s) {
  json::object o;
  putText(o, "product", s.Product);
  putText(o, "label_format", s.LabelFormat);
  putNumber(o, "default_weight_kg", s.DefaultWeightKg);
  putText(o, "billing_number", s.BillingNumber);
  putText(o, "return_billing_number", s.ReturnBillingNumber);
  putText(o, "sending_depot", s.SendingDepot);
  putText(o, "contact_id", s.ContactID);
  putText(o, "client_number", s.ClientNumber);
  if (!s.Extra.empty()) {
    json::object e;
    for (const auto& [k, v] : s.Extra) e[k] = v;
    o["extra"] = std::move(e);
  }
  if (!s.ProductProfiles.empty()) {
    json::array a;
    for (const auto& p : s.ProductProfiles) {
      json::object po;
      po["key"] = p.Key;
      po["label"] = p.Label;
      po["product"] = p.Product;
      putText(po, "participation", p.Participation);
      putText(po, "billing_number", p.BillingNumber);
      if (p.IsDefault) po["is_default"] = true;
      putNumber(po, "max_weight_kg", p.MaxWeightKg);
      a.push_back(std::move(po));
    }
    o["product_profiles"] = std::move(a);
  }
  if (!s.ProductMaxWeightsKg.empty()) {
    json::object m;
    for (const auto& [k, v] : s.ProductMaxWeightsKg) m[k] = v;
    o["product_max_weights_kg"] = std::move(m);
  }
  return json::serialize(o);
}

// Text that does not parse gives default settings; an entry of the wrong type is passed over while
// the rest is still read.
Settings SettingsFromJSON(std::string_view t) {
  Settings s;
  boost::system::error_code ec;
  auto v = json::parse(t, ec);
  if (ec || !v.is_object()) return s;
  const auto& o = v.get_object();
  s.Product = text(o, "product");
  s.LabelFormat = text(o, "label_format");
  s.DefaultWeightKg = number(o, "default_weight_kg");
  s.BillingNumber = text(o, "billing_number");
  s.ReturnBillingNumber = text(o, "return_billing_number");
  s.SendingDepot = text(o, "sending_depot");
  s.ContactID = text(o, "contact_id");
  s.ClientNumber = text(o, "client_number");
  if (auto it = o.find("extra"); it != o.end() && it->value().is_object())
    for (const auto& kv : it->value().get_object())
      if (kv.value().is_string()) s.Extra[std::string(kv.key())] = std::string(kv.value().get_string());
  if (auto it = o.find("product_profiles"); it != o.end() && it->value().is_array())
    for (const auto& pv : it->value().get_array()) {
      if (!pv.is_object()) continue;
      const auto& po = pv.get_object();
      ProductProfile p;
      p.Key = text(po, "key");
      p.Label = text(po, "label");
      p.Product = text(po, "product");
      p.Participation = text(po, "participation");
      p.BillingNumber = text(po, "billing_number");
      if (auto d = po.find("is_default"); d != po.end() && d->value().is_bool()) p.IsDefault = d->value().get_bool();
      p.MaxWeightKg = number(po, "max_weight_kg");
      s.ProductProfiles.push_back(std::move(p));
    }
  if (auto it = o.find("product_max_weights_kg"); it != o.end() && it->value().is_object())
    for (const auto& kv : it->value().get_object())
      if (kv.value().is_number()) s.ProductMaxWeightsKg[std::string(kv.key())] = kv.value().to_number<double>();
  return s;
}

// ---- connections ----------------------------------------------------------

const APIInfo& Connection::Info() const {
  // Stands in for an unknown APIType, so callers can loop over its lists without a null check;
  // static because a reference is returned.
  static const APIInfo leer;
  const APIInfo* a = FindAPI(APIType);
  return a ? *a : leer;
}

// An own address beats the sandbox switch and loses its trailing slashes: a path of "/dhl//" ends
// as "/dhl". An unknown interface without an own address gives an empty string.
std::string Connection::EffectiveBaseURL() const {
  if (BaseURL && !blank(*BaseURL)) {
    std::string b = trim(*BaseURL);
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
  }
  const APIInfo* a = FindAPI(APIType);
  if (!a) return {};
  return Sandbox ? a->SandboxURL : a->ProdURL;
}

void validateBaseURL(const std::string& url) {
  const std::string u = trim(url);
  if (u.empty()) return;
  // Without "://" there is no scheme; curl would guess one.
  if (u.find("://") == std::string::npos) throw Invalid("die Basis-URL muss mit https:// beginnen");
  // The smart pointer frees the handle on the throws below. CURLU_NON_SUPPORT_SCHEME lets schemes
  // pass that libcurl does not support, so the scheme test further down rejects them with its own
  // message.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
  if (!h || curl_url_set(h.get(), CURLUPART_URL, u.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw Invalid("die Basis-URL ist keine gültige Adresse");
  char* scheme = nullptr;
  char* host = nullptr;
  // libcurl allocates both strings, so they are copied and released with curl_free before the next
  // throw. A failed call leaves the pointer null, which counts as empty.
  curl_url_get(h.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(h.get(), CURLUPART_HOST, &host, 0);
  std::string s = scheme ? toLower(scheme) : std::string(), hst = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (hst.empty()) throw Invalid("die Basis-URL ist keine gültige Adresse");
  if (s == "https") return;
  if (s == "http") {
    // Plain http passes for these hosts only. The port is not part of the host, so it does not
    // matter; other loopback addresses do not match.
    if (hst == "localhost" || hst == "127.0.0.1" || hst == "::1" || hst == "[::1]") return;
    throw Invalid("die Basis-URL muss mit https:// beginnen (http nur gegen 127.0.0.1 oder localhost)");
  }
  throw Invalid("die Basis-URL muss mit https:// beginnen");
}

// Stops at the first problem, so the order decides which message appears: a blank name is reported
// before an unknown interface. SaveConnection relies on the type check when it dereferences
// FindAPI.
void validateConnection(const ConnectionInput& in) {
  if (in.BetriebID <= 0) throw Invalid("bitte einen Betrieb wählen");
  if (blank(in.Name)) throw Invalid("bitte eine Bezeichnung angeben");
  const APIInfo* a = FindAPI(in.APIType);
  if (!a) throw Invalid("unbekannte Schnittstelle");
  for (const auto& f : a->CredentialFields)
    if (f.Required && blank(in.Creds.Get(f.Key))) throw Invalid(a->Label + ": " + f.Label + " fehlt");
  for (const auto& f : a->SettingFields)
    if (f.Required && blank(in.Einstellungen.Get(f.Key))) throw Invalid(a->Label + ": " + f.Label + " fehlt");
  validateBaseURL(in.BaseURL);
  const std::string land = trim(in.Sender.Country);
  if (!land.empty() && land.size() != 2) throw Invalid("Absender-Land als 2-stelliger ISO-Code (z. B. DE)");
}

// The key is checked first, so a missing or malformed one gives its own message. The name must
// equal the one DecryptCredentials opens with, or the value could not be read back.
std::string Repository::encryptCredentials(const Credentials& c) const {
  geheim::SchluesselVerlangen(EncryptionKey);
  return geheim::Versiegeln(EncryptionKey, kSiegelName, CredentialsToJSON(c));
}

// An id of 0 or less creates a row, a positive one updates that row; the id is returned. Checks
// and sealing run before the transaction, so rejected input or a bad key changes no row.
int64_t Repository::SaveConnection(int64_t id, const ConnectionInput& in) const {
  validateConnection(in);
  if (const std::string basis = trim(in.BaseURL); !basis.empty()) {
    // An own base address reaches no host inside the own network unless the
    // administrators allow it; every request checks again when it connects.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
    char* host = nullptr;
    if (h && curl_url_set(h.get(), CURLUPART_URL, basis.c_str(), 0) == CURLUE_OK &&
        curl_url_get(h.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string hst = host;
      curl_free(host);
      // IPv6 hosts arrive in brackets and are passed on bare: "[::1]" has 5 characters, and
      // substr(1, 3) leaves "::1".
      if (hst.size() > 2 && hst.front() == '[') hst = hst.substr(1, hst.size() - 2);
      netz::ausgehendesZielPruefen(hst, settings::AusgehendInnenErlaubt(DB));
    }
  }
  const APIInfo& api = *FindAPI(in.APIType);
  const std::string sealed = encryptCredentials(in.Creds);
  const std::string settings = SettingsToJSON(in.Einstellungen);
  const std::string land = toUpper(trim(in.Sender.Country));
  return DB.transaction([&](db::Tx& tx) {
    bool standard = in.IsDefault;
    // An active connection becomes the default unasked if its Betrieb has no other active one: the
    // first gets n = 0, the second n = 1. The row itself is not counted; a new one passes 0 as id.
    if (!standard && in.IsActive) {
      const auto n = tx.queryRow(
                           "SELECT COUNT(*) FROM `shipping_carriers` WHERE `betrieb_id` = ? AND `is_active` = 1 AND "
                           "`id` <> ?",
                           {in.BetriebID, id > 0 ? id : int64_t{0}})
                         .get<int64_t>(0);
      standard = n == 0;
    }
    // Must run before the row is written, otherwise it would clear the flag just set. Both share
    // one transaction, so a failed write also brings the old default back.
    if (standard) tx.exec("UPDATE `shipping_carriers` SET `is_default` = 0 WHERE `betrieb_id` = ?", {in.BetriebID});
    const auto& s = in.Sender;
    // The order matches the columns of both statements below; a new column has to go into all
    // three at the same place. The carrier comes from the API entry, not the input. credentials_iv
    // stays NULL because only the older form uses it.
    db::Params p = {in.BetriebID,
                    trim(in.Name),
                    api.Carrier,
                    in.APIType,
                    standard ? 1 : 0,
                    in.IsActive ? 1 : 0,
                    in.Sandbox ? 1 : 0,
                    nullIfEmpty(trim(in.BaseURL)),
                    db::Value(sealed),
                    db::Value(),
                    db::Value(settings),
                    nullIfEmpty(trim(s.Name1)),
                    nullIfEmpty(trim(s.Name2)),
                    nullIfEmpty(trim(s.Street)),
                    nullIfEmpty(trim(s.HouseNo)),
                    nullIfEmpty(trim(s.Zip)),
                    nullIfEmpty(trim(s.City)),
                    nullIfEmpty(land),
                    nullIfEmpty(trim(s.Email)),
                    nullIfEmpty(trim(s.Phone))};
    if (id <= 0) {
      try {
        return tx
            .exec(
                "INSERT INTO `shipping_carriers` (`betrieb_id`, `name`, `carrier`, `api_type`, `is_default`, "
                "`is_active`, `sandbox`, `base_url`, `credentials_enc`, `credentials_iv`, `settings_json`, "
                "`sender_name1`, `sender_name2`, `sender_street`, `sender_house_no`, `sender_zip`, `sender_city`, "
                "`sender_country`, `sender_email`, `sender_phone`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?)",
                p)
            .lastInsertId;
      } catch (const std::exception&) {
        // Has to leave by exception: if control went on, the UPDATE below would run with an id of
        // 0 or less.
        rethrowWrapped("Schnittstelle konnte nicht angelegt werden");
      }
    }
    p.push_back(id);
    try {
      tx.exec(
          "UPDATE `shipping_carriers` SET `betrieb_id` = ?, `name` = ?, `carrier` = ?, `api_type` = ?, "
          "`is_default` = ?, `is_active` = ?, `sandbox` = ?, `base_url` = ?, `credentials_enc` = ?, "
          "`credentials_iv` = ?, `settings_json` = ?, `sender_name1` = ?, `sender_name2` = ?, `sender_street` = ?, "
          "`sender_house_no` = ?, `sender_zip` = ?, `sender_city` = ?, `sender_country` = ?, `sender_email` = ?, "
          "`sender_phone` = ? WHERE `id` = ?",
          p);
    } catch (const std::exception&) {
      rethrowWrapped("Schnittstelle konnte nicht gespeichert werden");
    }
    return id;
  });
}

// Loads the connection first to learn its Betrieb; an unknown id throws there, before a default is
// cleared. The chosen connection is activated as well.
void Repository::SetDefault(int64_t id) const {
  const Connection c = GetConnection(id);
  DB.transaction([&](db::Tx& tx) {
    tx.exec("UPDATE `shipping_carriers` SET `is_default` = 0 WHERE `betrieb_id` = ?", {c.BetriebID});
    tx.exec("UPDATE `shipping_carriers` SET `is_default` = 1, `is_active` = 1 WHERE `id` = ?", {id});
  });
}

// Returns true when the connection was kept and switched off, false when it was deleted. The
// default flag goes along with deactivation, and no other connection takes it over.
bool Repository::DeleteConnection(int64_t id) const {
  // A connection with labels, or with a label on its way, stays as an inactive one.
  const auto n = DB.queryRow("SELECT (SELECT COUNT(*) FROM `shipping_shipments` WHERE `carrier_id` = ?) + (SELECT "
                             "COUNT(*) FROM `shipping_label_claims` WHERE `carrier_id` = ?)",
                             {id, id})
                     .get<int64_t>(0);
  if (n > 0) {
    DB.exec("UPDATE `shipping_carriers` SET `is_active` = 0, `is_default` = 0 WHERE `id` = ?", {id});
    return true;
  }
  // Products lose the preferred carrier and its option together, in the same transaction as the
  // delete, so none is left pointing to a deleted connection.
  DB.transaction([&](db::Tx& tx) {
    tx.exec(
        "UPDATE `products` SET `preferred_shipping_carrier_id` = NULL, `preferred_shipping_option` = NULL WHERE "
        "`preferred_shipping_carrier_id` = ?",
        {id});
    tx.exec("DELETE FROM `shipping_carriers` WHERE `id` = ?", {id});
  });
  return false;
}

void Repository::UpdateTestResult(int64_t id, const std::string& status, const std::string& message) const {
  DB.exec(
      "UPDATE `shipping_carriers` SET `last_test_at` = CURRENT_TIMESTAMP, `last_test_status` = ?, "
      "`last_test_message` = ? WHERE `id` = ?",
      {status, message, id});
}

Settings Repository::DecodeSettings(const Connection& c) const { return SettingsDerVerbindung(c); }

// A positive stored weight wins; a missing, zero or negative one is filled from MaxKg, if the
// interface has a limit for that product. The additions are in the returned value, nothing is
// written to the database.
Settings SettingsDerVerbindung(const Connection& c) {
  Settings s;
  if (c.SettingsJSON && !blank(*c.SettingsJSON)) s = SettingsFromJSON(*c.SettingsJSON);
  for (const auto& o : c.Info().Products) {
    if (o.MaxKg <= 0) continue;
    auto it = s.ProductMaxWeightsKg.find(o.Value);
    if (it == s.ProductMaxWeightsKg.end() || it->second <= 0) s.ProductMaxWeightsKg[o.Value] = o.MaxKg;
  }
  return s;
}

// No stored text gives empty credentials, the prefix "v2:" marks the sealed form, and anything
// else is taken for the older form with its separate IV. Despite const it can write to the
// database; c keeps the text it was loaded with.
Credentials Repository::DecryptCredentials(const Connection& c) const {
  if (!c.CredentialsEnc || c.CredentialsEnc->empty()) return {};
  const std::string nenne = "Zugangsdaten der Schnittstelle " + quote(c.Name) + " lassen sich nicht öffnen";
  if (startsWith(*c.CredentialsEnc, "v2:")) {
    geheim::Geoeffnet g;
    try {
      g = geheim::Oeffnen(EncryptionKey, kSiegelName, *c.CredentialsEnc);
    } catch (const std::exception&) {
      rethrowWrapped(nenne + " (app.encryption_key prüfen)");
    }
    Credentials cr = CredentialsFromJSON(g.Klartext);
    if (g.NeuVersiegeln) {
      // Sealed before the additional key was loaded: sealed again with it,
      // only when nobody saved the connection meanwhile.
      DB.exec("UPDATE `shipping_carriers` SET `credentials_enc` = ? WHERE `id` = ? AND `credentials_enc` = ?",
              {encryptCredentials(cr), c.ID, *c.CredentialsEnc});
    }
    return cr;
  }
  auto klar = c.CredentialsIV ? geheim::AltOeffnen(EncryptionKey, *c.CredentialsEnc, *c.CredentialsIV) : std::nullopt;
  if (!klar) throw Error(nenne + " (app.encryption_key prüfen)");
  Credentials cr = CredentialsFromJSON(*klar);
  // The older form has no integrity check: sealed again at once, the
  // guard keeps a save made meanwhile.
  DB.exec(
      "UPDATE `shipping_carriers` SET `credentials_enc` = ?, `credentials_iv` = NULL WHERE `id` = ? AND "
      "`credentials_enc` = ?",
      {encryptCredentials(cr), c.ID, *c.CredentialsEnc});
  // A second call with the same c opens the old text again; its UPDATE then matches no row,
  // because the column already holds the new text.
  return cr;
}

}  // namespace kh::shipping

// GLS ShipIT: a client-credentials token kept in the process-wide cache,
// one shipment with its label per request, cancellation by track id.
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>

#include "common/base64.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/http.h"
#include "shipping/adapter.h"
#include "shipping/gls.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// A cached token together with the moment up to which oauthTokenLesen may still hand it out.
// token() sets that moment ahead of the carrier's own expiry, so a cached token is dropped before
// the carrier stops accepting it.
struct oauthToken {
  std::string token;
  std::chrono::system_clock::time_point expires;
};

// The mutex and the map are function-local statics, built on first use, so no other static
// initialiser can reach them too early. Every access to oauthTokenCache() has to hold this lock.
std::mutex& cacheLock() {
  static std::mutex m;
  return m;
}
std::map<std::string, oauthToken>& oauthTokenCache() {
  static std::map<std::string, oauthToken> c;
  return c;
}

std::string schnitt(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// obj, mem and txt pass null along, so a nested lookup needs no check at each level: a missing or
// wrongly typed part ends as null or as an empty string. The pointers lead into the parsed value,
// which must outlive them.
const json::object* obj(const json::value* v) { return v && v->is_object() ? &v->get_object() : nullptr; }
const json::value* mem(const json::object* o, const char* k) {
  if (!o) return nullptr;
  auto it = o->find(k);
  return it == o->end() ? nullptr : &it->value();
}
std::string txt(const json::object* o, const char* k) {
  const json::value* v = mem(o, k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Optional fields are left out when empty instead of being sent as empty strings. Name1 and Name2
// are trimmed before the cut to 40, so surrounding blanks do not use up the limit.
json::object glsAddr(const Address& a) {
  json::object o;
  o["Name1"] = schnitt(trim(a.Name1), 40);
  if (const std::string n2 = schnitt(trim(a.Name2), 40); !n2.empty()) o["Name2"] = n2;
  o["CountryCode"] = toUpper(a.Country);
  o["ZIPCode"] = a.Zip;
  o["City"] = a.City;
  o["Street"] = a.Street;
  if (!a.HouseNo.empty()) o["StreetNumber"] = a.HouseNo;
  if (!a.Email.empty()) o["eMail"] = a.Email;
  if (!a.Phone.empty()) o["MobilePhoneNumber"] = a.Phone;
  return o;
}

class glsAdapter : public Adapter {
 public:
  glsAdapter(const Connection& c, Credentials cr, Settings s) : c_(c), cr_(std::move(cr)), s_(std::move(s)) {}

  // The contact ID is checked first because a token request alone would not show that it is
  // missing. Forcing a new token makes the test use the stored credentials even when a cached
  // token is still valid.
  void Test(const Kontext& k) override {
    if (trim(s_.ContactID).empty()) throw Invalid("GLS: Contact-ID fehlt in den Versandeinstellungen");
    token(k, true);
  }

  // Failures fall into two groups. Until a parcel is found in the answer an APIError is thrown;
  // after that a missing label is reported as EtikettFehlt, which carries the ids so that the
  // registered parcel is not lost.
  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    if (trim(s_.ContactID).empty()) throw Invalid("GLS: Contact-ID fehlt in den Versandeinstellungen");
    const HttpResponse a = authed(k, "POST", pfad("path_shipments"), glsShipmentJSON(r, s_.ContactID));
    if (a.Status >= 400) throw APIError("gls", static_cast<int>(a.Status), jsonErrorText(a.Body));
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    if (ec || !v.is_object()) throw APIError("gls", 0, "Antwort nicht lesbar: " + anfang(a.Body, 200));
    const json::object* created = obj(mem(&v.get_object(), "CreatedShipment"));
    const json::value* parcels = mem(created, "ParcelData");
    const json::value* prints = mem(created, "PrintData");
    if (!parcels || !parcels->is_array() || parcels->get_array().empty())
      throw APIError("gls", 0, "Antwort ohne Paketdaten/Etikett: " + anfang(a.Body, 300));
    const json::object* parcel = obj(&parcels->get_array()[0]);
    LabelResult out;
    const std::string nummer = txt(parcel, "ParcelNumber"), track = txt(parcel, "TrackID");
    // Each id falls back when blank: the tracking number to the parcel's TrackID, the carrier id
    // to the TrackID of the whole shipment. With no ParcelNumber and the TrackID "AB12", both
    // fields become "AB12". Cancel looks at CarrierShipmentID first.
    out.TrackingNumber = trim(nummer).empty() ? track : nummer;
    out.CarrierShipmentID = trim(track).empty() ? txt(created, "TrackID") : track;
    // The parcel is registered at GLS from here on, with or without its label.
    const json::object* print =
        prints && prints->is_array() && !prints->get_array().empty() ? obj(&prints->get_array()[0]) : nullptr;
    auto bytes = base64Decode(txt(print, "Data"));
    if (!bytes || bytes->empty()) {
      out.RawResponse = anfang(a.Body, 2000);
      // The answer itself is no message for the user: it goes to the log.
      if (!print)
        log::line(log::kWarnung, "GLS: Antwort ohne Etikett (" + out.TrackingNumber + "): " + anfang(a.Body, 2000));
      throw EtikettFehlt(print ? "Antwort enthält kein Etikett"
                               : "Antwort ohne Etikett (die Antwort des Paketdienstes steht im Server-Protokoll)",
                         std::move(out));
    }
    out.Label = std::move(*bytes);
    // The format is taken from the answer, not from the request. Any text containing "ZPL" in
    // either case counts as ZPL; everything else, a missing field included, counts as PDF.
    out.LabelFormat = toUpper(txt(print, "LabelFormat")).find("ZPL") != std::string::npos ? "ZPL" : "PDF";
    out.RawResponse = anfang(a.Body, 2000);
    return out;
  }

  void Cancel(const Kontext& k, const Shipment& s) override {
    std::string id = s.CarrierShipmentID.value_or("");
    if (trim(id).empty()) id = s.TrackingNumber.value_or("");
    if (trim(id).empty()) throw Invalid("GLS: keine Track-ID zum Stornieren");
    std::string p = pfad("path_cancel");
    const std::string seg = pfadSegment(id);
    // Every placeholder is replaced; 9 is the length of "{trackId}". The search resumes behind the
    // inserted text, so that text is never scanned again.
    for (size_t pos = p.find("{trackId}"); pos != std::string::npos; pos = p.find("{trackId}", pos + seg.size()))
      p.replace(pos, 9, seg);
    const HttpResponse a = authed(k, "POST", p, "");
    if (a.Status >= 400) throw APIError("gls", static_cast<int>(a.Status), jsonErrorText(a.Body));
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    const std::string result = ec ? std::string() : txt(obj(&v), "result");
    const std::string gross = toUpper(result);
    // A status below 400 without a readable result counts as cancelled, and so does a pending
    // cancellation. Any other result text is treated as a refusal and shown to the user.
    if (result.empty() || gross == "CANCELLED" || gross == "CANCELLATION_PENDING") return;
    throw APIError("gls", 0, "Storno nicht bestätigt: " + result);
  }

 private:
  // A non-blank setting overrides the built-in path. The last return answers for every key not
  // tested above it, so a new key needs its own branch.
  std::string pfad(const std::string& key) const {
    const std::string v = trim(s_.Get(key));
    if (!v.empty()) return v;
    if (key == "path_token") return "/oauth2/v2/token";
    if (key == "path_shipments") return "/shipit/v1/shipments";
    return "/shipit/v1/shipments/cancel/{trackId}";
  }

  // The prefix keeps GLS entries apart from those of other carriers in the shared map. The base
  // URL and client ID keep different endpoints and accounts apart.
  std::string schluessel() const { return "gls|" + c_.EffectiveBaseURL() + "|" + cr_.ClientID; }

  // With erzwingen set the cache is not read, but the new token is still stored and replaces the
  // old one for later callers.
  std::string token(const Kontext& k, bool erzwingen) {
    // Taken before the request, so the time spent waiting for the answer counts against the
    // token's lifetime.
    const auto jetzt = std::chrono::system_clock::now();
    if (!erzwingen)
      if (std::string t = oauthTokenLesen(schluessel()); !t.empty()) return t;
    HttpRequest r;
    r.Method = "POST";
    r.URL = c_.EffectiveBaseURL() + pfad("path_token");
    r.Body = "grant_type=client_credentials";
    r.SetHeader("Content-Type", "application/x-www-form-urlencoded");
    r.SetHeader("Accept", "application/json");
    r.Basic = true;
    r.BasicUser = cr_.ClientID;
    r.BasicPassword = cr_.ClientSecret;
    const HttpResponse a = doRequest(k, std::move(r));
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    const json::object* o = ec ? nullptr : obj(&v);
    const std::string t = txt(o, "access_token");
    if (a.Status >= 400 || t.empty()) throw APIError("gls", static_cast<int>(a.Status), jsonErrorText(a.Body));
    int64_t sek = 0;
    if (const json::value* e = mem(o, "expires_in"); e && e->is_number()) sek = e->to_number<int64_t>();
    // The entry ends 60 seconds early so that a token does not run out during a request: an
    // expires_in of 3600 gives 3540 seconds. If the field is absent or not a number, sek stays 0
    // and 30 minutes are assumed.
    const auto ablauf = sek > 60 ? jetzt + std::chrono::seconds(sek - 60) : jetzt + std::chrono::minutes(30);
    oauthTokenSpeichern(schluessel(), t, ablauf);
    return t;
  }

  // The callback hands the choice between a cached and a new token to mitBearerToken, whose flag
  // goes straight into token() as erzwingen.
  HttpResponse authed(const Kontext& k, const std::string& method, const std::string& p, const std::string& body) {
    return mitBearerToken(k, jsonRequest(method, c_.EffectiveBaseURL() + p, body),
                          [&](bool neu) { return token(k, neu); }, "GLS");
  }

  // Held by reference, so the Connection given to the factory must outlive the adapter.
  // Credentials and settings are the adapter's own copies.
  const Connection& c_;
  Credentials cr_;
  Settings s_;
};

}  // namespace

// Used by the Hermes adapter as well. The first non-blank top-level text wins, in the order of the
// key list; only then is the "errors" array read, and last comes the start of the body.
// {"errors":["a",{"detail":"b"}]} gives "a; b".
std::string jsonErrorText(const std::string& body) {
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    const json::object& o = v.get_object();
    for (const char* k : {"message", "error_description", "detail", "title", "error", "errorMessage"})
      if (const json::value* m = mem(&o, k); m && m->is_string() && !trim(std::string(m->get_string())).empty())
        return std::string(m->get_string());
    if (const json::value* e = mem(&o, "errors"); e && e->is_array()) {
      std::vector<std::string> texte;
      for (const auto& el : e->get_array()) {
        if (el.is_string()) {
          texte.emplace_back(el.get_string());
        } else if (el.is_object()) {
          // The break takes at most one text from each element, so an error with both a message
          // and a detail is not listed twice.
          for (const char* k : {"message", "detail", "description"})
            if (const json::value* m = mem(&el.get_object(), k); m && m->is_string()) {
              texte.emplace_back(m->get_string());
              break;
            }
        }
      }
      if (!texte.empty()) {
        std::string out;
        for (size_t i = 0; i < texte.size(); ++i) out += (i ? "; " : "") + texte[i];
        return out;
      }
    }
  }
  return "Anfrage abgelehnt: " + anfang(body, 300);
}

// Blank product and label format become "PARCEL" and "PDF". A blank reference is left out of both
// the unit and the shipment.
std::string glsShipmentJSON(const LabelRequest& r, const std::string& contactID) {
  const std::string ref = schnitt(trim(r.Paket.Reference), 40);
  json::object unit{{"Weight", r.Paket.WeightKg}};
  if (!ref.empty()) unit["ShipmentUnitReference"] = json::array{ref};
  json::object shipment{{"Product", trim(r.Product).empty() ? std::string("PARCEL") : r.Product},
                        {"Consignee", {{"Address", glsAddr(r.Recipient)}}},
                        {"Shipper", {{"ContactID", contactID}, {"AlternativeShipperAddress", glsAddr(r.Sender)}}},
                        {"ShipmentUnit", json::array{std::move(unit)}}};
  if (!ref.empty()) shipment["ShipmentReference"] = json::array{ref};
  const std::string format = toUpper(trim(r.LabelFormat).empty() ? std::string("PDF") : r.LabelFormat);
  json::object o{{"Shipment", std::move(shipment)},
                 {"PrintingOptions", {{"ReturnLabels", {{"TemplateSet", "NONE"}, {"LabelFormat", format}}}}}};
  return json::serialize(o);
}

// Letters, digits and - _ . ~ stay; every other byte becomes % and two hex digits, so "A/1" turns
// into "A%2F1" and an id cannot add a path level. The unsigned char matters for bytes above 127,
// which would otherwise reach isalnum as negative values.
std::string pfadSegment(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(static_cast<char>(ch));
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", ch);
      out += b;
    }
  }
  return out;
}

// An empty string means "no usable token", both for an unknown key and for an expired one. Expired
// entries stay in the map until they are overwritten or the cache is cleared.
std::string oauthTokenLesen(const std::string& key) {
  std::lock_guard<std::mutex> l(cacheLock());
  auto it = oauthTokenCache().find(key);
  if (it == oauthTokenCache().end() || std::chrono::system_clock::now() >= it->second.expires) return {};
  return it->second.token;
}

void oauthTokenSpeichern(const std::string& key, const std::string& token, std::chrono::system_clock::time_point expires) {
  std::lock_guard<std::mutex> l(cacheLock());
  oauthTokenCache()[key] = {token, expires};
}

// Empties the cache for all carriers that share it, so the next unforced token() call of each
// adapter has to request a new one.
void TokenCachesLeeren() {
  std::lock_guard<std::mutex> l(cacheLock());
  oauthTokenCache().clear();
}

std::unique_ptr<Adapter> NewGLSAdapter(const Connection& c, const Credentials& cr, const Settings& s) {
  return std::make_unique<glsAdapter>(c, cr, s);
}

}  // namespace kh::shipping

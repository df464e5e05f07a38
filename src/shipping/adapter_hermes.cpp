// Hermes HSI: a password-grant token in the shared cache, shipment orders
// with the label inline or fetched, cancellation by deleting the order.
#include <boost/json.hpp>
#include <chrono>

#include "common/base64.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "httpd/http.h"
#include "shipping/adapter.h"
#include "shipping/gls.h"
#include "shipping/hermes.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// Accepts null, so token() can pass a failed parse straight in. Null, a non-object, a missing key
// and a non-string all give an empty string.
std::string hermesText(const json::value* v, const char* k) {
  if (!v || !v->is_object()) return {};
  auto it = v->get_object().find(k);
  return it != v->get_object().end() && it->value().is_string() ? std::string(it->value().get_string())
                                                                : std::string();
}

// Standard base64 up to the first fault: only the length is looked at.
std::string base64BisFehler(const std::string& s) {
  if (auto d = base64Decode(s)) return *d;
  std::string gut;
  // Base64 comes in groups of four characters, so the length is first rounded down to a multiple
  // of four and then shortened by one group until a prefix decodes. Ten characters are tried as 8,
  // then 4. If none decodes the result is empty, which CreateLabel treats as no inline label.
  for (size_t n = s.size() / 4 * 4; n >= 4; n -= 4)
    if (auto d = base64Decode(s.substr(0, n))) return *d;
  return gut;
}

// With a Name2, that is taken as the person and Name1 as the company; without one, Name1 is the
// person. Name1 "X GmbH" and Name2 "A B C" give the company "X GmbH", firstName "A B" and lastName
// "C".
json::object hermesAddr(const Address& a) {
  const auto [vor, nach] = splitPerson(a.Name2.empty() ? a.Name1 : a.Name2);
  json::object o;
  if (!vor.empty()) o["firstName"] = vor;
  o["lastName"] = nach;
  if (!a.Name2.empty() && !a.Name1.empty()) o["company"] = a.Name1;
  o["street"] = a.Street;
  if (!a.HouseNo.empty()) o["houseNumber"] = a.HouseNo;
  o["postcode"] = a.Zip;
  o["city"] = a.City;
  o["countryCode"] = toUpper(a.Country);
  if (!a.Email.empty()) o["email"] = a.Email;
  if (!a.Phone.empty()) o["phoneNumber"] = a.Phone;
  return o;
}

class hermesAdapter : public Adapter {
 public:
  hermesAdapter(const Connection& c, Credentials cr, Settings s) : c_(c), cr_(std::move(cr)), s_(std::move(s)) {}

  // Forces a new token, so stored credentials are really tried instead of a cached token being
  // accepted.
  void Test(const Kontext& k) override { token(k, true); }

  // The order is placed by the first request. Once the answer holds a shipmentID, a missing label
  // no longer ends in an APIError but in EtikettFehlt with the ids, so the caller still knows
  // which order exists.
  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    const std::string format = toUpper(r.LabelFormat).empty() ? std::string("PDF") : toUpper(r.LabelFormat);
    const HttpResponse a = authed(k, "POST", pfad("path_orders"), hermesOrderJSON(r, s_.ClientNumber));
    if (a.Status >= 400) throw APIError("hermes", static_cast<int>(a.Status), jsonErrorText(a.Body));
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    if (ec || !v.is_object()) throw APIError("hermes", 0, "Antwort nicht lesbar: " + anfang(a.Body, 200));
    const std::string sendung = hermesText(&v, "shipmentID"), auftrag = hermesText(&v, "shipmentOrderID");
    if (sendung.empty())
      throw APIError("hermes", 0, "keine Sendungsnummer in der Antwort: " + anfang(a.Body, 300));
    std::string label;
    if (auto it = v.get_object().find("label"); it != v.get_object().end())
      if (const std::string d = hermesText(&it->value(), "data"); !d.empty()) label = base64BisFehler(d);
    // The label is fetched separately only when the answer held none that could be decoded, and
    // only with an order id, since the label path is built from it.
    if (label.empty() && !auftrag.empty()) {
      std::string p = pfad("path_label");
      const std::string seg = pfadSegment(auftrag);
      for (size_t pos = p.find("{id}"); pos != std::string::npos; pos = p.find("{id}", pos + seg.size()))
        p.replace(pos, 4, seg);
      // The query is simply appended, so a path_label setting must not bring a query of its own.
      p += "?format=" + httpd::queryEscape(format);
      // An Error here must not leave the method, because the order already exists and its ids
      // would be lost. A status of 400 or more likewise just leaves the label empty.
      try {
        const HttpResponse l = authed(k, "GET", p, "");
        if (l.Status < 400) label = hermesLabelBytes(l.Body);
      } catch (const Error& e) {
        // Judged below as a missing label; the cause goes to the log.
        log::line(log::kWarnung, std::string("Hermes: Etikett nicht abrufbar: ") + e.what());
      }
    }
    LabelResult out;
    out.TrackingNumber = sendung;
    // The order id is preferred because Cancel puts this value behind the orders path. The
    // shipment number stands in only when the order id is blank.
    out.CarrierShipmentID = trim(auftrag).empty() ? sendung : auftrag;
    if (label.empty()) {
      out.RawResponse = anfang(a.Body, 2000);
      throw EtikettFehlt("Antwort enthält kein Etikett", std::move(out));
    }
    out.Label = std::move(label);
    // Derived from the requested format, not from the bytes received: a request containing "ZPL"
    // is recorded as ZPL, all others as PDF.
    out.LabelFormat = format.find("ZPL") != std::string::npos ? "ZPL" : "PDF";
    out.RawResponse = anfang(a.Body, 2000);
    return out;
  }

  // The outcome is judged by the status alone; the body is read only for the error text.
  void Cancel(const Kontext& k, const Shipment& s) override {
    std::string id = s.CarrierShipmentID.value_or("");
    if (trim(id).empty()) id = s.TrackingNumber.value_or("");
    if (trim(id).empty()) throw Invalid("Hermes: keine Auftragskennung zum Stornieren");
    const HttpResponse a = authed(k, "DELETE", pfad("path_orders") + "/" + pfadSegment(id), "");
    if (a.Status >= 400) throw APIError("hermes", static_cast<int>(a.Status), jsonErrorText(a.Body));
  }

 private:
  // As in the GLS adapter, a non-blank setting wins and the last return serves every key not named
  // before it.
  std::string pfad(const std::string& key) const {
    const std::string v = trim(s_.Get(key));
    if (!v.empty()) return v;
    if (key == "path_token") return "/oauth2/token";
    if (key == "path_orders") return "/shipping/v1/shipmentorders";
    return "/shipping/v1/shipmentorders/{id}/label";
  }

  // The user name is part of the key because a password grant issues the token for a user: two
  // users of one client must not share an entry.
  std::string schluessel() const { return "hermes|" + c_.EffectiveBaseURL() + "|" + cr_.ClientID + "|" + cr_.Username; }

  std::string token(const Kontext& k, bool erzwingen) {
    if (!erzwingen)
      if (std::string t = oauthTokenLesen(schluessel()); !t.empty()) return t;
    const auto jetzt = std::chrono::system_clock::now();
    HttpRequest r;
    r.Method = "POST";
    r.URL = c_.EffectiveBaseURL() + pfad("path_token");
    // Both values are escaped because a & or = inside a password would otherwise break up the form
    // body.
    r.Body = "grant_type=password&password=" + httpd::queryEscape(cr_.Password) +
             "&username=" + httpd::queryEscape(cr_.Username);
    r.SetHeader("Content-Type", "application/x-www-form-urlencoded");
    r.SetHeader("Accept", "application/json");
    r.Basic = true;
    r.BasicUser = cr_.ClientID;
    r.BasicPassword = cr_.ClientSecret;
    const HttpResponse a = doRequest(k, std::move(r));
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    // Null after a parse error, so the lookups below find nothing and the answer is rejected for
    // its missing token.
    const json::value* o = ec ? nullptr : &v;
    const std::string t = hermesText(o, "access_token");
    if (a.Status >= 400 || t.empty()) {
      std::string m = trim(hermesText(o, "error_description"));
      if (m.empty()) m = hermesText(o, "error");
      if (m.empty()) m = "Token-Anfrage abgelehnt: " + anfang(a.Body, 200);
      throw APIError("hermes", static_cast<int>(a.Status), m);
    }
    int64_t sek = 0;
    if (o && o->is_object())
      if (auto it = o->get_object().find("expires_in"); it != o->get_object().end() && it->value().is_number())
        sek = it->value().to_number<int64_t>();
    // 60 seconds are taken off the stated lifetime, so 3600 becomes 3540. Without a numeric
    // expires_in the token is kept for 10 minutes.
    oauthTokenSpeichern(schluessel(), t,
                        sek > 60 ? jetzt + std::chrono::seconds(sek - 60) : jetzt + std::chrono::minutes(10));
    return t;
  }

  HttpResponse authed(const Kontext& k, const std::string& method, const std::string& p, const std::string& body) {
    return mitBearerToken(k, jsonRequest(method, c_.EffectiveBaseURL() + p, body),
                          [&](bool neu) { return token(k, neu); }, "Hermes");
  }

  // Only a reference: the Connection must live at least as long as the adapter.
  const Connection& c_;
  Credentials cr_;
  Settings s_;
};

}  // namespace

// The last word becomes the second part and all words before it the first, joined by single
// blanks. One word gives an empty first part, blank text two empty ones.
std::pair<std::string, std::string> splitPerson(const std::string& text) {
  std::vector<std::string> woerter;
  std::string w;
  // The added blank closes the last word, which would otherwise never be pushed.
  for (char ch : trim(text) + " ") {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!w.empty()) woerter.push_back(w);
      w.clear();
    } else {
      w.push_back(ch);
    }
  }
  if (woerter.empty()) return {};
  std::string vor;
  for (size_t i = 0; i + 1 < woerter.size(); ++i) vor += (i ? " " : "") + woerter[i];
  return {vor, woerter.back()};
}

// Tries the possible forms in turn: a raw PDF or a ZPL text starting with ^, a JSON object with
// base64 in one of three fields, then the whole body as base64. Empty means no label was
// recognised. The raw forms come first because they need no decoding.
std::string hermesLabelBytes(const std::string& body) {
  if ((body.size() > 4 && body.compare(0, 4, "%PDF") == 0) || (!body.empty() && body[0] == '^')) return body;
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    for (const char* k : {"data", "label", "b64"}) {
      const std::string t = hermesText(&v, k);
      if (t.empty()) continue;
      if (auto d = base64Decode(t); d && !d->empty()) return *d;
    }
  }
  auto d = base64Decode(trim(body));
  return d ? *d : std::string();
}

std::string hermesOrderJSON(const LabelRequest& r, const std::string& clientNumber) {
  std::string ref = trim(r.Paket.Reference);
  if (ref.size() > 30) ref.resize(30);
  // Adding 0.5 before the cast rounds to whole grams: 1.2346 kg gives 1235.1 and so 1235.
  json::object parcel{{"weightGrams", static_cast<int64_t>(r.Paket.WeightKg * 1000 + 0.5)}, {"reference", ref}};
  // Dimensions are sent only as a complete set; one missing or zero side drops all three.
  if (r.Paket.LengthCm > 0 && r.Paket.WidthCm > 0 && r.Paket.HeightCm > 0)
    parcel["dimensions"] = {
        {"lengthCm", r.Paket.LengthCm}, {"widthCm", r.Paket.WidthCm}, {"heightCm", r.Paket.HeightCm}};
  json::object o{{"clientNumber", clientNumber},
                 {"sender", hermesAddr(r.Sender)},
                 {"receiver", hermesAddr(r.Recipient)},
                 {"parcel", std::move(parcel)},
                 {"service", {{"product", trim(r.Product).empty() ? std::string("PARCEL") : r.Product}}},
                 {"labelFormat", r.LabelFormat.empty() ? std::string("PDF") : toUpper(r.LabelFormat)}};
  return json::serialize(o);
}

std::unique_ptr<Adapter> HermesAdapterFactory(const Connection& c, const Credentials& cr, const Settings& s) {
  return std::make_unique<hermesAdapter>(c, cr, s);
}

}  // namespace kh::shipping

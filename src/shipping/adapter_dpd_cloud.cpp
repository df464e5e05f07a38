// DPD Cloud Service (REST): labels through "/setOrder"; DPD has no cancel
// call, a cancellation is recorded locally only.
#include <boost/json.hpp>
#include <cstdio>
#include <ctime>

#include "common/base64.h"
#include "common/error.h"
#include "common/uhr.h"
#include "common/strings.h"
#include "shipping/adapter.h"
#include "shipping/dpd.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// Looks for an ErrorDataList in this object first and then, depth first, in nested objects,
// returning the first text found. Entries are joined with "; ", so ID 7 with code "X" and message
// "bad zip" reads "7 X: bad zip". An empty result means that no error was found.
std::string fehlerIn(const json::object& o) {
  if (auto it = o.find("ErrorDataList"); it != o.end() && it->value().is_array() && !it->value().get_array().empty()) {
    std::string out;
    for (const auto& e : it->value().get_array()) {
      // Entries that are not objects are skipped; a list holding nothing else leaves out empty,
      // and the search goes on in the nested objects.
      if (!e.is_object()) continue;
      const auto& eo = e.get_object();
      auto t = [&](const char* k) {
        auto f = eo.find(k);
        return f != eo.end() && f->value().is_string() ? std::string(f->value().get_string()) : std::string();
      };
      int64_t id = 0;
      if (auto f = eo.find("ErrorID"); f != eo.end() && f->value().is_number()) id = f->value().to_number<int64_t>();
      std::string msg = t("ErrorMsgLong");
      // The short message stands in when the long one is missing or empty.
      if (msg.empty()) msg = t("ErrorMsgShort");
      out += (out.empty() ? "" : "; ") + std::to_string(id) + " " + t("ErrorCode") + ": " + msg;
    }
    if (!out.empty()) return out;
  }
  for (const auto& kv : o)
    if (kv.value().is_object())
      if (std::string f = fehlerIn(kv.value().get_object()); !f.empty()) return f;
  return {};
}

// Holds no session: anfrage puts the credentials into the headers of each request, so there is no
// sign-in step and nothing to renew.
class dpdCloudAdapter : public Adapter {
 public:
  dpdCloudAdapter(const Connection& c, Credentials cr) : c_(c), cr_(std::move(cr)) {}

  // A success status alone is not enough, since DPD can report an error list in the body of such
  // an answer. That case is thrown with status 0 in place of the HTTP status.
  void Test(const Kontext& k) override {
    const HttpResponse a = doRequest(k, anfrage("GET", "/ZipCodeRules", ""));
    const std::string f = dpdCloudErrorText(a.Body);
    if (a.Status < 400) {
      if (f.empty()) return;
      throw APIError("dpd", 0, f);
    }
    throw APIError("dpd", static_cast<int>(a.Status), f);
  }

  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    const HttpResponse a = doRequest(k, anfrage("POST", "/setOrder", dpdCloudOrderJSON(r)));
    if (a.Status >= 400) {
      std::string f = dpdCloudErrorText(a.Body);
      // A body without a readable error list, such as a proxy's HTML page, is quoted from its
      // start so that the message is not empty.
      if (f.empty()) f = anfang(a.Body, 300);
      throw APIError("dpd", static_cast<int>(a.Status), f);
    }
    boost::system::error_code ec;
    json::value v = json::parse(a.Body, ec);
    // Must be declared before antwort and live as long, because antwort points at it when the body
    // is not a JSON object. That way the pointer is never null and the lookups below simply find
    // nothing.
    const json::object leer;
    const json::object* antwort = ec || !v.is_object() ? &leer : &v.get_object();
    // Accepts three layouts: the fields under LabelResponse, under setOrderResponse with
    // LabelResponse inside, or directly at the top level. If no wrapper matches, antwort stays on
    // the top object.
    if (auto it = antwort->find("LabelResponse"); it != antwort->end() && it->value().is_object()) {
      antwort = &it->value().get_object();
    } else if (auto s = antwort->find("setOrderResponse"); s != antwort->end() && s->value().is_object()) {
      const auto& so = s->value().get_object();
      if (auto l = so.find("LabelResponse"); l != so.end() && l->value().is_object()) antwort = &l->value().get_object();
    }
    // Searches the whole body, not just antwort, so an error list outside the chosen object is
    // found as well. It runs before the Ack test because its text says more than "not confirmed".
    if (const std::string f = dpdCloudErrorText(a.Body); !f.empty()) throw APIError("dpd", 0, f);
    // Only a JSON boolean true counts as confirmed; a missing Ack or one sent as a string leaves
    // this false and the order is reported as failed.
    bool ack = false;
    if (auto it = antwort->find("Ack"); it != antwort->end() && it->value().is_bool()) ack = it->value().get_bool();
    if (!ack) throw APIError("dpd", 0, "Auftrag nicht bestätigt: " + anfang(a.Body, 300));
    std::string nr;
    // Only the first entry is read, as dpdCloudOrderJSON puts a single order into each request.
    // The emptiness test has to precede the access to element 0.
    if (auto it = antwort->find("LabelDataList"); it != antwort->end() && it->value().is_array() &&
                                                  !it->value().get_array().empty() &&
                                                  it->value().get_array()[0].is_object()) {
      const auto& e = it->value().get_array()[0].get_object();
      if (auto p = e.find("ParcelNo"); p != e.end() && p->value().is_string()) nr = std::string(p->value().get_string());
    } else {
      throw Error("Antwort enthält kein Etikett");
    }
    std::string pdf;
    if (auto it = antwort->find("LabelPDF"); it != antwort->end() && it->value().is_string())
      pdf = std::string(it->value().get_string());
    auto bytes = base64Decode(pdf);
    LabelResult out;
    out.TrackingNumber = out.CarrierShipmentID = nr;
    // DPD has confirmed the order by now, so a missing or undecodable PDF must not lose the parcel
    // number: the exception carries the result with it. The test of the decoding result comes
    // before the access through it.
    if (pdf.empty() || !bytes || bytes->empty()) {
      out.RawResponse = anfang(a.Body, 2000);
      throw EtikettFehlt("Antwort enthält kein Etikett", std::move(out));
    }
    out.Label = std::move(*bytes);
    out.LabelFormat = "PDF";
    out.RawResponse = anfang(a.Body, 2000);
    return out;
  }

  // DPD Cloud has no cancel call: the label stays valid at DPD.
  void Cancel(const Kontext&, const Shipment&) override {}

 private:
  // Shared by both calls, so the version, language and credential headers stay the same for the
  // test and for real orders.
  HttpRequest anfrage(const std::string& method, const std::string& pfad, const std::string& body) const {
    HttpRequest r = jsonRequest(method, c_.EffectiveBaseURL() + pfad, body);
    r.SetHeader("Version", "100");
    r.SetHeader("Language", "de_DE");
    r.SetHeader("PartnerCredentials-Name", cr_.PartnerName);
    r.SetHeader("PartnerCredentials-Token", cr_.PartnerToken);
    r.SetHeader("UserCredentials-cloudUserID", cr_.Username);
    r.SetHeader("UserCredentials-Token", cr_.Password);
    return r;
  }

  // Only referenced: the Connection has to outlive the adapter.
  const Connection& c_;
  Credentials cr_;
};

}  // namespace

// Empty can mean "no error" as well as "not a JSON object", so callers must also look at the HTTP
// status or the Ack field.
std::string dpdCloudErrorText(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec || !v.is_object()) return {};
  return fehlerIn(v.get_object());
}

// Writes at most three decimals without trailing zeros: 2.5 goes through "2.500" to "2.5", and 10
// through "10.000" and "10." to "10". The decimal point stops the loop, so the zero of the 10
// itself is kept.
std::string dpdGewichtText(double kg) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", kg);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string dpdCloudOrderJSON(const LabelRequest& r) {
  // One reading of the clock serves both the ship date and the fallback reference, so they cannot
  // fall on different days around midnight.
  const auto jetzt = uhr::jetzt();
  const std::string datum = uhr::zeitText(jetzt, "%Y-%m-%d");
  const std::string stempel = uhr::zeitText(jetzt, "%Y%m%d-%H%M%S");
  std::string ref = trim(r.Paket.Reference);
  if (ref.size() > 35) ref.resize(35);
  // A blank reference is replaced by the time stamp, which has 15 characters and so fits the limit
  // of 35 applied above.
  if (ref.empty()) ref = stempel;
  const Address& e = r.Recipient;
  json::object adresse{{"Company", e.Name1},
                       {"Gender", ""},
                       {"Salutation", ""},
                       {"Name", e.Name2.empty() ? e.Name1 : e.Name2},
                       {"FirstName", ""},
                       {"LastName", ""},
                       {"Street", e.Street},
                       {"HouseNo", e.HouseNo},
                       {"Country", toUpper(e.Country)},
                       {"ZipCode", e.Zip},
                       {"City", e.City},
                       {"State", ""},
                       {"Mail", e.Email},
                       {"Phone", e.Phone}};
  json::object paket{{"ShipService", r.Product.empty() ? std::string("Classic") : r.Product},
                     {"Weight", dpdGewichtText(r.Paket.WeightKg)},
                     {"Content", "Ware"},
                     {"YourInternalID", ref},
                     {"Reference1", ref},
                     {"Reference2", ""}};
  // The parts are moved, so adresse and paket must not be read after this line.
  json::object auftrag{{"ShipAddress", std::move(adresse)}, {"ParcelShopID", 0}, {"ParcelData", std::move(paket)}};
  json::object o{{"OrderAction", "startOrder"},
                 {"OrderSettings",
                  {{"ShipDate", datum},
                   {"LabelSize", r.LabelFormat.empty() ? std::string("PDF_A6") : r.LabelFormat},
                   {"LabelStartPosition", "UpperLeft"}}},
                 {"OrderDataList", json::array{std::move(auftrag)}}};
  return json::serialize(o);
}

// The settings are part of the common signature but are not used; product and label size come from
// the request.
std::unique_ptr<Adapter> NewDPDCloudAdapter(const Connection& c, const Credentials& cr, const Settings&) {
  return std::make_unique<dpdCloudAdapter>(c, cr);
}

}  // namespace kh::shipping

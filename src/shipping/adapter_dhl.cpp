// DHL Parcel DE Shipping v2: labels, checks and cancellations through
// "/orders" with API key and the business portal's system user.
#include <boost/json.hpp>
#include <charconv>
#include <tuple>

#include "anschrift/anschrift.h"
#include "common/base64.h"
#include "common/error.h"
#include "common/strings.h"
#include "httpd/http.h"
#include "shipping/adapter.h"
#include "shipping/dhl.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace json = boost::json;

namespace {

// Sent with orders and with cancellations alike.
const char* const kProfil = "STANDARD_GRUPPENPROFIL";

// A member by name, case ignored, as DHL's answers are read leniently.
const json::value* member(const json::value* v, std::string_view name) {
  // Null and values that are not objects are accepted and give null, so lookups can be chained
  // without a check at each step. The result points into the parsed answer and is valid only as
  // long as that lives.
  if (!v || !v->is_object()) return nullptr;
  for (const auto& kv : v->get_object())
    if (equalFold(kv.key(), name)) return &kv.value();
  return nullptr;
}
// A member that is absent or not a string gives "", so a shipment number sent as a JSON number
// would count as absent.
std::string textOf(const json::value* v, std::string_view name) {
  const json::value* m = member(v, name);
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}
// A fraction is cut off; an absent member or a text gives 0. As 0 lies below the error limit of
// 400, CreateLabel asks for a shipment number as well before it speaks of success.
int64_t zahlOf(const json::value* v, std::string_view name) {
  const json::value* m = member(v, name);
  if (!m) return 0;
  if (m->is_int64()) return m->get_int64();
  if (m->is_uint64()) return static_cast<int64_t>(m->get_uint64());
  if (m->is_double()) return static_cast<int64_t>(m->get_double());
  return 0;
}

struct Meldung {
  std::string property, state, message;
};

// Never fails: without a list the result is empty, and a text absent from an entry becomes "".
// Entries of every state are kept, and validationListe chooses among them.
std::vector<Meldung> meldungen(const json::value* item) {
  std::vector<Meldung> out;
  const json::value* l = member(item, "validationMessages");
  if (!l || !l->is_array()) return out;
  for (const auto& m : l->get_array())
    out.push_back({textOf(&m, "property"), textOf(&m, "validationState"), textOf(&m, "validationMessage")});
  return out;
}

// Billing numbers are often typed in groups: "12 34 01" becomes "123401".
std::string ohneBlanks(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch != ' ' && ch != '\t') out.push_back(ch);
  return out;
}

}  // namespace

// Turns the path of a field into words for the user: "shipments[0].consignee.postalCode" loses its
// first part and becomes "Empfänger PLZ". Names not in the table stay as DHL sent them.
std::string dhlFeldname(std::string_view property) {
  std::string p = trim(property);
  if (startsWith(p, "shipments[")) {
    size_t i = 10;
    while (i < p.size() && std::isdigit(static_cast<unsigned char>(p[i]))) ++i;
    // The prefix goes only if at least one digit and then "]." follow; otherwise the text is left
    // whole.
    if (i > 10 && i + 1 < p.size() + 1 && p.compare(i, 2, "].") == 0) p = p.substr(i + 2);
  }
  const std::pair<const char*, const char*> ersetzen[] = {
      {"consignee", "Empfänger"}, {"shipper", "Absender"},           {".postalCode", " PLZ"},
      {".city", " Ort"},          {".addressStreet", " Straße"},     {".addressHouse", " Hausnummer"},
      {".name1", " Name"},        {".country", " Land"},             {".postNumber", " Postnummer"},
      {".lockerID", " Packstation"}, {".retailID", " Filiale"},      {"billingNumber", "Abrechnungsnummer"},
      {"product", "Produkt"}};
  // The pairs run in table order, and each replaces only its first occurrence.
  for (const auto& [von, nach] : ersetzen)
    if (auto pos = p.find(von); pos != std::string::npos) p.replace(pos, std::string_view(von).size(), nach);
  return p;
}

// Searches for parts of words in lower case, in German and English: "leitcod" finds
// "Leitcodierung" as well as "nicht leitcodierbar". One matching text is enough.
bool dhlNichtLeitcodierbar(const std::vector<std::string>& texte) {
  for (const auto& t : texte) {
    const std::string l = toLower(t);
    for (const char* w : {"leitcod", "routing code", "routingcode", "not encodable", "cannot be encoded",
                          "could not be encoded"})
      if (l.find(w) != std::string::npos) return true;
  }
  return false;
}

// Blank texts are skipped, so callers can pass all they have: "Bad Request", "" and "PLZ falsch"
// give "Bad Request - PLZ falsch". The result is never empty.
std::string dhlMessages(const std::vector<std::string>& texte) {
  std::string out;
  for (const auto& t : texte) {
    const std::string s = trim(t);
    if (s.empty()) continue;
    out += (out.empty() ? "" : " - ") + s;
  }
  return out.empty() ? "Anfrage abgelehnt" : out;
}

// The label format carries either a file type or a print format. Empty gives PDF with 910-300-700,
// "zpl" gives ZPL2 with the same print format, and "910-300-600" gives PDF with just that print
// format.
std::string dhlOrderQuery(bool validate, bool mustEncode, const std::string& labelFormat) {
  const std::string f = toUpper(labelFormat);
  const std::string doc = f == "ZPL" || f == "ZPL2" ? "ZPL2" : "PDF";
  std::string print = labelFormat;
  if (print.empty() || doc == "ZPL2") print = "910-300-700";
  return "docFormat=" + httpd::queryEscape(doc) + "&includeDocs=include&mustEncode=" +
         (mustEncode ? "true" : "false") + "&printFormat=" + httpd::queryEscape(print) +
         "&validate=" + (validate ? "true" : "false");
}

namespace {

// The consignee object of an order: an address, a Packstation or a post office.
json::object dhlEmpfaenger(const Address& a) {
  // The address check finds out which kind of recipient the free fields describe and extracts the
  // station's number and the customer's post number; the address fields themselves are sent as
  // entered.
  anschrift::Ergebnis e =
      anschrift::Pruefen({a.Name1, a.Name2, a.Addition, a.Street, a.HouseNo, a.Zip, a.City, a.Country});
  std::string name = trim(a.Name1);
  // The post number may have been typed into the name field. If fewer than three bytes remain
  // without it, that field held no name and the second line is used: "12345678" gives way to
  // Name2, while "Laden 12345678" is kept as it is.
  if (!e.Postnummer.empty() && a.Name1.find(e.Postnummer) != std::string::npos) {
    std::string ohne = a.Name1;
    // The search starts over after each removal. It ends only because the post number is not
    // empty, which the condition above ensures: an empty text would be found forever.
    for (size_t p = ohne.find(e.Postnummer); p != std::string::npos; p = ohne.find(e.Postnummer))
      ohne.erase(p, e.Postnummer.size());
    if (trim(ohne).size() < 3) name = trim(a.Name2);
  }
  int64_t nummer = 0;
  {
    // The whole text must be a number: "12a" and "" both give 0, and with 0 the recipient is sent
    // as an ordinary address.
    auto [ptr, ec] = std::from_chars(e.Nummer.data(), e.Nummer.data() + e.Nummer.size(), nummer);
    if (ec != std::errc() || ptr != e.Nummer.data() + e.Nummer.size()) nummer = 0;
  }
  json::object o;
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) o[k] = v;
  };
  // A Packstation needs its number and the post number; a post office needs only its number, and
  // the post number is added when known. Whatever fails these tests goes out with street and house
  // number.
  if (e.Art == "packstation" && nummer > 0 && !e.Postnummer.empty()) {
    put("name", name);
    o["lockerID"] = nummer;
    put("postNumber", e.Postnummer);
  } else if (e.Art == "postfiliale" && nummer > 0) {
    put("name", name);
    o["retailID"] = nummer;
    put("postNumber", e.Postnummer);
  } else {
    put("name1", a.Name1);
    put("name2", a.Name2);
    put("addressStreet", a.Street);
    put("addressHouse", a.HouseNo);
    put("additionalAddressInformation1", a.Addition);
  }
  o["postalCode"] = a.Zip;
  o["city"] = a.City;
  o["country"] = alpha3(a.Country);
  // Repeats the choice made above, so both must change together. A Packstation gets neither e-mail
  // nor phone, a post office the e-mail only, an ordinary address both.
  if (!(e.Art == "packstation" && nummer > 0 && !e.Postnummer.empty())) {
    put("email", a.Email);
    if (!(e.Art == "postfiliale" && nummer > 0)) put("phone", a.Phone);
  }
  return o;
}

}  // namespace

// The same object that shipment() puts into an order, as text and without sending anything.
std::string dhlConsigneeJSON(const Address& a) { return json::serialize(dhlEmpfaenger(a)); }

namespace {

// The sender is a plain address, with no station forms. Name, street, postcode, city and country
// are present even when empty; the other fields are left out then.
json::object dhlAddr(const Address& a) {
  json::object o;
  o["name1"] = a.Name1;
  if (!a.Name2.empty()) o["name2"] = a.Name2;
  o["addressStreet"] = a.Street;
  if (!a.HouseNo.empty()) o["addressHouse"] = a.HouseNo;
  o["postalCode"] = a.Zip;
  o["city"] = a.City;
  o["country"] = alpha3(a.Country);
  if (!a.Email.empty()) o["email"] = a.Email;
  if (!a.Phone.empty()) o["phone"] = a.Phone;
  return o;
}

// Each public call builds one request, sends it and judges the answer itself; nothing is
// remembered between calls. Orders, address checks and tests share shipment() and post(), while
// Cancel has no body to send and goes straight to doRequest.
class dhlAdapter : public Adapter, public AnschriftPruefer {
 public:
  dhlAdapter(const Connection& c, Credentials cr, Settings s, std::string bearer = {})
      : c_(c), cr_(std::move(cr)), s_(std::move(s)), bearer_(std::move(bearer)) {}

  // HTTP success alone says little here: post() also returns refused orders, as long as the answer
  // lists items. The status inside the item decides between a label, an order without a label and
  // a refusal.
  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    if (trim(s_.BillingNumber).empty()) throw Invalid("DHL: Abrechnungsnummer fehlt in den Versandeinstellungen");
    const std::string modus = leitcodierung(r);
    const auto [antwort, body] = post(k, dhlOrderQuery(false, modus == "streng", r.LabelFormat), shipment(r));
    const json::value* items = member(&antwort, "items");
    if (!items || !items->is_array() || items->get_array().empty())
      throw APIError("dhl", 0, "unerwartete Antwort: " + anfang(body, 200));
    // post() sends exactly one shipment, so the first item is the one that matters.
    const json::value& item = items->get_array()[0];
    const json::value* status = member(&item, "sstatus");
    const int64_t code = zahlOf(status, "statusCode");
    const std::string nr = textOf(&item, "shipmentNo");
    const auto liste = validationListe(meldungen(&item));
    if (code < 400 && !nr.empty()) {
      const json::value* label = member(&item, "label");
      auto bytes = base64Decode(textOf(label, "b64"));
      LabelResult out;
      out.TrackingNumber = nr;
      out.CarrierShipmentID = nr;
      // DHL has registered the shipment although the label is absent or not valid base64. The
      // number travels with the exception, so the caller can still cancel it.
      if (!bytes || bytes->empty()) {
        out.RawResponse = anfang(body, 4000);
        throw EtikettFehlt("Antwort enthält kein Etikett", std::move(out));
      }
      out.Label = std::move(*bytes);
      out.LabelFormat = toUpper(textOf(label, "fileFormat")).find("ZPL") != std::string::npos ? "ZPL" : "PDF";
      // The full answer contains the label once more as base64, so only its start is kept.
      out.RawResponse = anfang(body, 4000);
      out.Hinweise = liste;
      std::string alle;
      for (size_t i = 0; i < liste.size(); ++i) alle += (i ? " " : "") + liste[i];
      // A label can exist and still be unroutable: unless the mode is "streng", the order goes out
      // with mustEncode=false and DHL may only warn. The flag passes this on with the finished
      // label.
      out.NichtLeitcodierbar = dhlNichtLeitcodierbar({alle, textOf(status, "detail")});
      return out;
    }
    std::string detail = textOf(status, "detail");
    // The title is usually vaguer, so it is used only when there is no detail. The validation
    // messages are added in either case.
    if (trim(detail).empty()) detail = textOf(status, "title");
    const std::string vt = join(liste, "; ");
    throw APIError("dhl", static_cast<int>(code), dhlMessages({detail, vt}),
                   anschriftBetroffen(meldungen(&item), textOf(status, "detail")),
                   dhlNichtLeitcodierbar({textOf(status, "detail"), vt}));
  }

  // DHL checks the order without creating anything ("validate"), routing
  // codes required, so that a refusal names what a label would meet.
  AnschriftPruefung PruefeAnschrift(const Kontext& k, const LabelRequest& r) override {
    if (trim(s_.BillingNumber).empty()) throw Invalid("DHL: Abrechnungsnummer fehlt in den Versandeinstellungen");
    // The address may be checked before anything is weighed. 1 kg is put in on a copy, so that a
    // weight of 0 does not cause a refusal of its own.
    LabelRequest q = r;
    if (q.Paket.WeightKg <= 0) q.Paket.WeightKg = 1;
    AnschriftPruefung out;
    json::value antwort;
    std::string body;
    try {
      std::tie(antwort, body) = post(k, dhlOrderQuery(true, true, ""), shipment(q));
    } catch (const APIError& e) {
      // post() throws a 400 only when the answer has no items. It is then taken as a refusal with
      // OK still false and its text as the note. Other codes, such as 401 or 500, say nothing
      // about the address and go on to the caller.
      if (e.StatusCode != 400) throw;
      out.Hinweise = {e.Message};
      return out;
    }
    const json::value* items = member(&antwort, "items");
    if (!items || !items->is_array() || items->get_array().empty())
      throw APIError("dhl", 0, "unerwartete Antwort: " + anfang(body, 200));
    const json::value& item = items->get_array()[0];
    const json::value* status = member(&item, "sstatus");
    const int64_t code = zahlOf(status, "statusCode");
    const auto ms = meldungen(&item);
    out.Hinweise = validationListe(ms);
    // Accepted addresses can still carry warnings, which are returned in Hinweise with OK set.
    out.OK = code < 400;
    if (out.OK) return out;
    const std::string detail = textOf(status, "detail"), titel = textOf(status, "title");
    out.NichtLeitcodierbar = dhlNichtLeitcodierbar({join(out.Hinweise, " "), detail});
    // A refusal for another reason, such as the billing number, is thrown, so that the user does
    // not go looking for a mistake in the address.
    if (!anschriftBetroffen(ms, detail))
      throw APIError("dhl", static_cast<int>(code), dhlMessages({detail, titel, join(out.Hinweise, "; ")}));
    // A refusal is never returned without a reason to show.
    if (out.Hinweise.empty()) out.Hinweise = {dhlMessages({detail, titel})};
    return out;
  }

  // Sends a made-up order of 1 kg with validate=true, so credentials, billing number and product
  // are tried without creating a shipment. mustEncode is off, because routing is not what is being
  // tested. A status of 400 or more inside the item fails the test even if HTTP reported success.
  void Test(const Kontext& k) override {
    LabelRequest r;
    r.Sender = r.Recipient = Address{"Test", "", "", "Sträßchensweg", "10", "53113", "Bonn", "DE", "", ""};
    r.Paket.WeightKg = 1;
    const auto [antwort, body] = post(k, dhlOrderQuery(true, false, ""), shipment(r));
    const json::value* items = member(&antwort, "items");
    if (!items || !items->is_array() || items->get_array().empty())
      throw APIError("dhl", 0, "unerwartete Antwort: " + anfang(body, 200));
    const json::value& item = items->get_array()[0];
    const json::value* status = member(&item, "sstatus");
    if (zahlOf(status, "statusCode") < 400) return;
    throw APIError("dhl", static_cast<int>(zahlOf(status, "statusCode")),
                   dhlMessages({textOf(status, "detail"), textOf(status, "title"),
                                join(validationListe(meldungen(&item)), "; ")}));
  }

  // Any status below 400 counts as cancelled, and the answer is not read then. A blank number is
  // refused before a request is built.
  void Cancel(const Kontext& k, const Shipment& s) override {
    const std::string nr = trim(s.TrackingNumber.value_or(""));
    if (nr.empty()) throw Invalid("DHL: keine Sendungsnummer zum Stornieren");
    HttpRequest req = anfrage("DELETE", std::string("profile=") + kProfil + "&shipment=" + httpd::queryEscape(nr), "");
    const HttpResponse a = doRequest(k, std::move(req));
    if (a.Status < 400) return;
    // With an error code passed in, parse does not throw. For a body that is not JSON the lookups
    // below get null, and the text becomes "Anfrage abgelehnt".
    boost::system::error_code ec;
    const json::value v = json::parse(a.Body, ec);
    const json::value* st = ec ? nullptr : member(&v, "status");
    std::string text = dhlMessages({textOf(st, "detail"), textOf(st, "title")});
    const json::value* items = ec ? nullptr : member(&v, "items");
    // The item's own reason is more exact than the overall status, so it is put in front of it.
    if (items && items->is_array() && !items->get_array().empty()) {
      const json::value* is = member(&items->get_array()[0], "sstatus");
      text = dhlMessages({textOf(is, "detail"), textOf(is, "title"), text});
    }
    throw APIError("dhl", static_cast<int>(a.Status), text);
  }

 private:
  // The request overrides the connection only with exactly one of the two words. Anything else,
  // including "" or "Streng", leaves the connection's setting in force.
  std::string leitcodierung(const LabelRequest& r) const {
    const std::string l = trim(r.Leitcodierung);
    return l == "streng" || l == "hinweis" ? l : s_.Leitcodierung();
  }

  // The refusal concerns the address: a message about the consignee, or
  // any text saying the address cannot be routed.
  static bool anschriftBetroffen(const std::vector<Meldung>& ms, const std::string& detail) {
    for (const auto& m : ms)
      if (toLower(m.property).find("consignee") != std::string::npos) return true;
    std::vector<std::string> texte{detail};
    for (const auto& m : ms) texte.push_back(m.message);
    return dhlNichtLeitcodierbar(texte);
  }

  static std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
    return out;
  }

  // Keeps errors and warnings and drops every other state. Each becomes "field: message", such as
  // "Empfänger PLZ: ungültig".
  static std::vector<std::string> validationListe(const std::vector<Meldung>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) {
      if (!equalFold(m.state, "Error") && !equalFold(m.state, "Warning")) continue;
      std::string t = dhlFeldname(m.property) + ": " + m.message;
      // Without a field name the text would begin with the separator, which is cut off here.
      if (startsWith(t, ": ")) t = t.substr(2);
      out.push_back(trim(t));
    }
    return out;
  }

  // The product profile's own billing number replaces the general one if it is not blank. An
  // unknown profile key gives no profile, and the general number stays.
  json::object shipment(const LabelRequest& r) const {
    std::string abrechnung = ohneBlanks(s_.BillingNumber);
    if (const ProductProfile* p = s_.ProfileByKey(r.ProfileKey); p && !trim(p->BillingNumber).empty())
      abrechnung = ohneBlanks(p->BillingNumber);
    json::object o;
    o["product"] = r.Product.empty() ? std::string("V01PAK") : r.Product;
    o["billingNumber"] = abrechnung;
    if (const std::string ref = dhlRefNo(r.Paket.Reference); !ref.empty()) o["refNo"] = ref;
    o["shipper"] = dhlAddr(r.Sender);
    o["consignee"] = dhlEmpfaenger(r.Recipient);
    json::object details;
    // Boost.JSON turns a braced list made up only of pairs that start with a string into an
    // object, so this is {"uom":"kg","value":...} and not an array.
    details["weight"] = {{"uom", "kg"}, {"value", r.Paket.WeightKg}};
    // All three measures or none: with one of them at 0 the whole block is left out.
    if (r.Paket.LengthCm > 0 && r.Paket.WidthCm > 0 && r.Paket.HeightCm > 0)
      details["dim"] = {{"uom", "cm"},
                        {"length", r.Paket.LengthCm},
                        {"width", r.Paket.WidthCm},
                        {"height", r.Paket.HeightCm}};
    o["details"] = std::move(details);
    return o;
  }

  // Signs the request in one of two ways, never both: the bearer token if there is one, otherwise
  // the API key together with Basic authentication of the system user. An empty query adds no "?".
  HttpRequest anfrage(const std::string& method, const std::string& query, std::string body) const {
    HttpRequest r =
        jsonRequest(method, c_.EffectiveBaseURL() + "/orders" + (query.empty() ? "" : "?" + query), std::move(body));
    r.SetHeader("Accept-Language", "de-DE");
    if (!bearer_.empty()) {
      r.SetHeader("Authorization", "Bearer " + bearer_);
      return r;
    }
    r.SetHeader("dhl-api-key", cr_.APIKey);
    r.Basic = true;
    r.BasicUser = cr_.Username;
    r.BasicPassword = cr_.Password;
    return r;
  }

  // Returns the parsed answer together with its text, which callers need for messages and for the
  // stored raw answer. It throws for refused credentials and for errors without items; a refused
  // item is left to the caller.
  std::pair<json::value, std::string> post(const Kontext& k, const std::string& query, json::object shipment) const {
    json::object body;
    body["profile"] = kProfil;
    body["shipments"] = json::array{std::move(shipment)};
    HttpResponse a = doRequest(k, anfrage("POST", query, json::serialize(body)));
    boost::system::error_code ec;
    json::value v = json::parse(a.Body, ec);
    // An answer that is not JSON becomes an empty object, so the item lookup finds nothing and the
    // caller or the code below quotes the raw text instead.
    if (ec) v = json::object();
    // Comes before the look at the items, because with refused access nothing in the answer would
    // be about the order.
    if (a.Status == 401 || a.Status == 403) {
      std::string hinweis = umgebungsHinweis(a.Body);
      if (hinweis.empty()) hinweis = "Zugangsdaten abgelehnt (API-Key oder GKP-Benutzer/Passwort prüfen)";
      throw APIError("dhl", static_cast<int>(a.Status), APIError::EigenerText{hinweis, anfang(a.Body, 300)});
    }
    // A 400 that lists items is returned like a success: its validation messages name the faulty
    // field, which the overall status does not.
    const json::value* items = member(&v, "items");
    // The answer holds the label: moved out, not copied.
    if (a.Status < 400 || (items && items->is_array() && !items->get_array().empty()))
      return {std::move(v), std::move(a.Body)};
    const json::value* st = member(&v, "status");
    std::string m = trim(textOf(st, "detail"));
    if (m.empty()) m = trim(textOf(st, "title"));
    if (m.empty()) m = anfang(a.Body, 300);
    throw APIError("dhl", static_cast<int>(a.Status), m);
  }

  // Recognises one particular refusal: the DHL application lacks the product for the environment
  // in use. Any other text gives "", and post() falls back to its general sentence about the
  // credentials.
  std::string umgebungsHinweis(const std::string& body) const {
    if (toLower(body).find("no apiproduct match") == std::string::npos) return {};
    const std::string e = c_.Sandbox ? "Sandbox" : "Production";
    const std::string u = c_.Sandbox ? "Customer (Integration) Testing" : "Production (Europe) bzw. (Global)";
    return "Ihre DHL-Anwendung ist für die " + e + " nicht freigeschaltet. " +
           "Im DHL Developer-Portal unter „My Apps“ muss die App das Produkt " + "„Parcel DE Shipping“ in der Umgebung " +
           u + " abonniert haben.";
  }

  // A reference, not a copy: the connection has to stay alive as long as the adapter. Credentials
  // and settings are copies of its own.
  const Connection& c_;
  Credentials cr_;
  Settings s_;
  std::string bearer_;
};

}  // namespace

// The factory registered as "dhl_parcel_de". Without a token, requests are signed with the API key
// and the system user.
std::unique_ptr<Adapter> NewDHLAdapter(const Connection& c, const Credentials& cr, const Settings& s) {
  return std::make_unique<dhlAdapter>(c, cr, s);
}

// Uses the given token for every request; the API key and the user's password are not sent then.
// The token is never renewed here, so after it expires post() reports the 401 as refused
// credentials and a new adapter is needed.
std::unique_ptr<Adapter> NewDHLAdapterMitToken(const Connection& c, const Credentials& cr, const Settings& s,
                                               const std::string& bearer) {
  return std::make_unique<dhlAdapter>(c, cr, s, bearer);
}

}  // namespace kh::shipping

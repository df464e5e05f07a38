// DPD Web Connect (SOAP): sign-in by getAuth with the token cached until
// the next 02:30, one consignment per label by storeOrders; no cancel call.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "common/base64.h"
#include "common/error.h"
#include "common/uhr.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "shipping/adapter.h"
#include "shipping/dpd.h"
#include "shipping/shipments.h"

namespace kh::shipping {
namespace {

// Ends in a slash on purpose: the service name and its version are appended directly to form the
// namespace of the sign-in, the header and the order.
const std::string kNS = "http://dpd.com/common/service/types/";

// The result of one sign-in. The depot is kept with the token because CreateLabel needs it when
// the settings name no sending depot.
struct dpdToken {
  std::string token, depot;
  std::chrono::system_clock::time_point expires;
};
std::mutex& dpdLock() {
  static std::mutex m;
  return m;
}
// Shared by all Web Connect adapters in the process, so a token outlives the adapter that fetched
// it. Access needs dpdLock().
std::map<std::string, dpdToken>& dpdTokenCache() {
  static std::map<std::string, dpdToken> c;
  return c;
}

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Walks the siblings and their children in document order and collects the trimmed text of
// matching elements. libxml2 keeps the prefix apart from the name, so "message" also matches
// "ns:message". Only direct text and CDATA count, not the text of child elements. A null node
// simply ends the loop.
void sammle(xmlNode* n, const std::string& name, std::vector<std::string>& out, bool nurErstes) {
  for (; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) {
      std::string t;
      for (xmlNode* c = n->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
          t += reinterpret_cast<const char*>(c->content);
      out.push_back(trim(t));
      if (nurErstes) return;
    }
    sammle(n->children, name, out, nurErstes);
    // Stops the outer levels as well once a deeper call has found the first match; otherwise later
    // siblings would add more.
    if (nurErstes && !out.empty()) return;
  }
}

// Unparsable XML gives an empty list, just like a missing element. The strings are copies, so the
// tree can be freed before they are returned. XML_PARSE_NONET keeps the parser from loading
// anything over the network.
std::vector<std::string> texte(const std::string& xml, const std::string& name, bool nurErstes) {
  std::vector<std::string> out;
  xmlDoc* d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) return out;
  sammle(xmlDocGetRootElement(d), name, out, nurErstes);
  xmlFreeDoc(d);
  return out;
}

// Leaves the element out completely when the value is blank. Values must come in unescaped, since
// escaping happens here.
std::string optXML(const char* tag, const std::string& v) {
  if (trim(v).empty()) return {};
  return std::string("<") + tag + ">" + dpdXmlEsc(v) + "</" + tag + ">";
}

// Values are cut before they are escaped. The other way round, the limit of 35 could fall in the
// middle of an entity and break the XML. The second name, email and phone vanish when blank, while
// the other elements are written even if empty.
std::string dpdWCAddress(const char* tag, const Address& a) {
  std::string s = std::string("<") + tag + ">";
  s += "<name1>" + dpdXmlEsc(cut(trim(a.Name1), 35)) + "</name1>";
  s += optXML("name2", cut(trim(a.Name2), 35));
  s += "<street>" + dpdXmlEsc(cut(trim(a.Street), 35)) + "</street>";
  s += "<houseNo>" + dpdXmlEsc(cut(trim(a.HouseNo), 8)) + "</houseNo>";
  s += "<country>" + dpdXmlEsc(toUpper(a.Country)) + "</country>";
  s += "<zipCode>" + dpdXmlEsc(a.Zip) + "</zipCode>";
  s += "<city>" + dpdXmlEsc(cut(trim(a.City), 35)) + "</city>";
  s += optXML("email", a.Email);
  s += optXML("phone", a.Phone);
  return s + "</" + tag + ">";
}

// Both parts must be finished XML, as nothing is escaped here. The sign-in passes no header
// because it has no token yet.
std::string huelle(const std::string& kopf, const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
         "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">" +
         kopf + "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

// The plain text search spares parsing ordinary answers. It is case-sensitive, so the lower-case
// "faults" element of an order answer does not trigger it; CreateLabel handles that one. Code
// "E1", faultstring "Rejected" and message "bad zip" become "E1 Rejected: bad zip".
std::string soapFault(const std::string& antwort) {
  if (antwort.find("Fault") == std::string::npos) return {};
  std::string t = dpdXmlText(antwort, "faultstring");
  if (const std::string m = dpdXmlText(antwort, "errorMessage"); !m.empty()) t = trim(t + ": " + m);
  if (const std::string c = dpdXmlText(antwort, "errorCode"); !c.empty()) t = c + " " + t;
  return t.empty() ? "SOAP-Fehler" : t;
}

// Signs in for a token, then sends orders with it. Tokens live in the shared cache and not in the
// object, so a freshly made adapter can continue with an earlier sign-in.
class dpdWebConnectAdapter : public Adapter {
 public:
  dpdWebConnectAdapter(const Connection& c, Credentials cr, Settings s) : c_(c), cr_(std::move(cr)), s_(std::move(s)) {}

  // Forces a real sign-in, because a cached token would prove nothing about the password as it is
  // now. The new token replaces the cached one.
  void Test(const Kontext& k) override { login(k, true); }
  void Cancel(const Kontext&, const Shipment&) override {}  // Web Connect has no cancel call

  LabelResult CreateLabel(const Kontext& k, const LabelRequest& r) override {
    dpdToken t = login(k, false);
    // A depot in the settings takes precedence over the one returned at sign-in.
    const std::string depot = trim(s_.SendingDepot).empty() ? t.depot : trim(s_.SendingDepot);
    const std::string body = dpdStoreOrdersBody(r, depot);
    std::string antwort;
    try {
      antwort = soap(k, "/ShipmentService/V4_5/", "storeOrders", kopf(t.token), body);
    } catch (const APIError& e) {
      // Only an error whose text mentions the token leads to a new sign-in; anything else is
      // passed on unchanged. This covers a token that DPD rejects before its computed expiry.
      if (toLower(e.Worte).find("token") == std::string::npos) throw;
      dpdToken neu;
      try {
        neu = login(k, true);
      } catch (const Error& le) {
        log::line(log::kWarnung, std::string("DPD: erneute Anmeldung fehlgeschlagen: ") + le.what());
        // Reports the original rejection, with the sign-in failure left in the log. A bare throw
        // would pass on the inner exception here instead.
        throw e;
      }
      // Stands outside the inner try, so a second failure reaches the caller and there is no third
      // attempt.
      antwort = soap(k, "/ShipmentService/V4_5/", "storeOrders", kopf(neu.token), body);
    }
    const auto meldungen = texte(antwort, "message", false);
    // Order errors can arrive in an answer without a SOAP fault. Both conditions are needed:
    // message elements alone are not treated as an error.
    if (!meldungen.empty() && antwort.find("<faults>") != std::string::npos) {
      std::string m;
      for (size_t i = 0; i < meldungen.size(); ++i) m += (i ? "; " : "") + meldungen[i];
      throw APIError("dpd", 0, m);
    }
    const std::string nr = dpdXmlText(antwort, "parcelLabelNumber");
    if (nr.empty()) throw APIError("dpd", 0, "keine Paketscheinnummer in der Antwort: " + anfang(antwort, 300));
    const std::string pdfText = dpdXmlText(antwort, "parcellabelsPDF");
    std::string b64;
    // XML may carry the base64 text wrapped over several lines, so white space is removed before
    // decoding.
    for (char ch : pdfText)
      if (!std::isspace(static_cast<unsigned char>(ch))) b64.push_back(ch);
    auto pdf = base64Decode(b64);
    std::string roh = antwort;
    // Replaces the PDF text with a short mark, so the 2000 characters kept of the answer are not
    // used up by it. The emptiness test is essential: an empty search text matches at each
    // position and the loop would keep inserting.
    if (!pdfText.empty())
      for (size_t p = roh.find(pdfText); p != std::string::npos; p = roh.find(pdfText, p + 1))
        roh.replace(p, pdfText.size(), "…PDF…");
    LabelResult out;
    out.TrackingNumber = nr;
    out.CarrierShipmentID = dpdXmlText(antwort, "mpsId");
    // The parcel number has already been assigned, so the exception takes the result along and the
    // number is not lost with the label.
    if (!pdf || pdf->empty()) {
      out.RawResponse = anfang(roh, 2000);
      throw EtikettFehlt("Antwort enthält kein Etikett", std::move(out));
    }
    out.Label = std::move(*pdf);
    out.LabelFormat = "PDF";
    out.RawResponse = anfang(roh, 2000);
    return out;
  }

 private:
  // The cache is shared, so the key has to keep connections apart. Base address and user name
  // belong to it so that a change of either leads to a new sign-in.
  std::string schluessel() const {
    return std::to_string(c_.ID) + "|" + c_.EffectiveBaseURL() + "|" + cr_.Username;
  }

  std::string kopf(const std::string& token) const {
    return "<soapenv:Header><ns:authentication xmlns:ns=\"" + kNS + "Authentication/2.0\"><delisId>" +
           dpdXmlEsc(cr_.Username) + "</delisId><authToken>" + dpdXmlEsc(token) +
           "</authToken><messageLanguage>de_DE</messageLanguage></ns:authentication></soapenv:Header>";
  }

  std::string soap(const Kontext& k, const std::string& pfad, const std::string& aktion, const std::string& kopf,
                   const std::string& body) const {
    HttpRequest r;
    r.Method = "POST";
    r.URL = c_.EffectiveBaseURL() + pfad;
    r.Body = huelle(kopf, body);
    r.SetHeader("Content-Type", "text/xml; charset=utf-8");
    r.SetHeader("SOAPAction", aktion);
    const HttpResponse a = doRequest(k, std::move(r));
    // Looks for a fault before the status, since SOAP 1.1 sends faults with HTTP 500 and their
    // text says more than the status. CreateLabel relies on this text to recognize a rejected
    // token.
    if (const std::string f = soapFault(a.Body); !f.empty()) throw APIError("dpd", static_cast<int>(a.Status), f);
    if (a.Status < 400) return a.Body;
    throw APIError("dpd", static_cast<int>(a.Status), anfang(a.Body, 300));
  }

  // Returns a copy, so the caller can use the token without holding the lock. With erzwingen set,
  // the cache is not read but still updated.
  dpdToken login(const Kontext& k, bool erzwingen) {
    // Read before the request, so a sign-in that runs past 02:30 gets that same 02:30 as its end
    // and is not taken as valid for another day.
    const auto jetzt = std::chrono::system_clock::now();
    if (!erzwingen) {
      // The guard ends with this block: the network call then runs without the lock, and the
      // second guard below would otherwise block on the same non-recursive mutex.
      std::lock_guard<std::mutex> l(dpdLock());
      auto it = dpdTokenCache().find(schluessel());
      if (it != dpdTokenCache().end() && jetzt < it->second.expires) return it->second;
    }
    const std::string body = "<ns:getAuth xmlns:ns=\"" + kNS + "LoginService/2.0\"><delisId>" +
                             dpdXmlEsc(cr_.Username) + "</delisId><password>" + dpdXmlEsc(cr_.Password) +
                             "</password><messageLanguage>de_DE</messageLanguage></ns:getAuth>";
    const std::string a = soap(k, "/LoginService/V2_0/", "getAuth", "", body);
    dpdToken t{dpdXmlText(a, "authToken"), dpdXmlText(a, "depot"), dpdTokenAblauf(jetzt)};
    // Throws before the cache is written, so an empty token is never stored.
    if (t.token.empty()) throw APIError("dpd", 0, "Anmeldung ohne Token beantwortet: " + anfang(a, 200));
    std::lock_guard<std::mutex> l(dpdLock());
    dpdTokenCache()[schluessel()] = t;
    return t;
  }

  const Connection& c_;
  Credentials cr_;
  Settings s_;
};

}  // namespace

// Escapes text for use in element content. Characters that need no escape are copied byte for byte
// from the input, so valid UTF-8 stays unchanged.
std::string dpdXmlEsc(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t vor = i;
    char32_t cp = nextRune(s, i);
    // nextRune reports broken bytes as U+FFFD, but the text may also contain that character
    // itself. Only the genuine one is three bytes long with exactly this encoding, so the
    // comparison tells the two apart.
    const bool kaputt = cp == 0xFFFD && !(i - vor == 3 && s.compare(vor, 3, "\xEF\xBF\xBD") == 0);
    // XML 1.0 forbids these control characters even as references, and a single one would make the
    // whole request malformed. Each is replaced by U+FFFD, so "A", 0x01, "B" still has three
    // characters.
    if (kaputt || (cp < 0x20 && cp != 0x9 && cp != 0xA && cp != 0xD) || cp == 0xFFFE || cp == 0xFFFF) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      // Tab and line breaks are written as references because a parser may otherwise normalize
      // them; a bare carriage return would be read as a line feed.
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: out.append(s, vor, i - vor);
    }
  }
  return out;
}

// A missing element, an empty one and unparsable XML all give an empty string, so callers treat
// empty as "not supplied".
std::string dpdXmlText(const std::string& xml, const std::string& name) {
  auto t = texte(xml, name, true);
  return t.empty() ? std::string() : t.front();
}

std::chrono::system_clock::time_point dpdTokenAblauf(std::chrono::system_clock::time_point jetzt) {
  // DPD's tokens end at 02:30 German time, whatever zone the server runs in.
  std::tm lt = uhr::lokal(jetzt);
  lt.tm_hour = 2;
  lt.tm_min = 30;
  lt.tm_sec = 0;
  // A value of -1 leaves it to the conversion to work out whether summer time applies at 02:30,
  // instead of keeping the flag of the current time.
  lt.tm_isdst = -1;
  auto ablauf = uhr::ausLokal(lt);
  // At 01:00 the result is 02:30 of the same day; at 14:00 that time has passed, so a day is
  // added. Exactly 02:30 counts as passed too, so the result is always later than jetzt.
  if (ablauf <= jetzt) ablauf += std::chrono::hours(24);
  return ablauf;
}

std::string dpdStoreOrdersBody(const LabelRequest& r, const std::string& depot) {
  std::string volumen;
  // The volume is sent only if all three sides are known. Each takes three digits with leading
  // zeros, so 40 x 30 x 20 gives "040030020"; otherwise the text stays empty and optXML drops the
  // element.
  if (r.Paket.LengthCm > 0 && r.Paket.WidthCm > 0 && r.Paket.HeightCm > 0) {
    char v[40];
    std::snprintf(v, sizeof v, "%03lld%03lld%03lld", static_cast<long long>(r.Paket.LengthCm),
                  static_cast<long long>(r.Paket.WidthCm), static_cast<long long>(r.Paket.HeightCm));
    volumen = v;
  }
  const std::string ref = cut(trim(r.Paket.Reference), 35);
  // Adding 0.5 before the cast rounds to the nearest gram: 1.2346 kg gives 1235, where plain
  // truncation would give 1234.
  const int64_t gramm = static_cast<int64_t>(r.Paket.WeightKg * 1000 + 0.5);
  // The reference goes in twice, for the consignment and for the parcel, and both elements
  // disappear when it is blank. Paper format and product fall back to "A6" and "CL".
  return "<ns:storeOrders xmlns:ns=\"" + kNS + "ShipmentService/4.5\">\n<printOptions><printOption><paperFormat>" +
         dpdXmlEsc(r.LabelFormat.empty() ? std::string("A6") : r.LabelFormat) +
         "</paperFormat><startPosition>UPPER_LEFT</startPosition></printOption><printerLanguage>PDF</printerLanguage>"
         "</printOptions>\n<order><generalShipmentData><sendingDepot>" +
         dpdXmlEsc(depot) + "</sendingDepot><product>" +
         dpdXmlEsc(r.Product.empty() ? std::string("CL") : r.Product) + "</product>" +
         optXML("mpsCustomerReferenceNumber1", ref) + dpdWCAddress("sender", r.Sender) +
         dpdWCAddress("recipient", r.Recipient) + "</generalShipmentData>\n<parcels><weight>" +
         std::to_string(gramm) + "</weight>" + optXML("volume", volumen) + optXML("customerReferenceNumber1", ref) +
         "</parcels>\n<productAndServiceData><orderType>consignment</orderType></productAndServiceData></order>"
         "</ns:storeOrders>";
}

// Takes effect on existing adapters too, since they keep no token of their own: the next label of
// each connection signs in again.
void DPDTokenCacheLeeren() {
  std::lock_guard<std::mutex> l(dpdLock());
  dpdTokenCache().clear();
}

// Credentials and settings are copied, but the Connection is only referenced and must outlive the
// returned adapter.
std::unique_ptr<Adapter> NewDPDWebConnectAdapter(const Connection& c, const Credentials& cr, const Settings& s) {
  return std::make_unique<dpdWebConnectAdapter>(c, cr, s);
}

}  // namespace kh::shipping

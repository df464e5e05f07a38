// The Amazon client: construction, sign-in at the login service, the GET
// and JSON requests with the access token, the refusals of catalogue and
// stock, and the shipment confirmation.
#include "shop/amazon.h"

#include <boost/json.hpp>
#include <cmath>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "shop/connection.h"
#include "shop/shophttp.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

const char* const kUserAgent = "KontorBuchhaus/1.0 (Language=C++)";

// Both sides of the tracking number comparison in MeldeStatus pass through here, so that blanks,
// tabs and letter case make no difference: "00 34 ab" and "0034AB" both give "0034AB".
std::string azOhneLeerGross(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return toUpper(out);
}

// A key with several values becomes one pair for each value, so the key is repeated in the query
// text. A key with an empty list of values is left out altogether.
std::string azAbfrageText(const MarktplatzAbfrage& q) {
  std::vector<std::pair<std::string, std::string>> paare;
  for (const auto& [k, werte] : q)
    for (const auto& v : werte) paare.emplace_back(k, v);
  return formKodiert(paare);
}

}  // namespace

// Performs no request and refuses nothing: missing access data shows up only when accessToken has
// to sign in. The platform-neutral fields are given their Amazon meaning here: ConsumerKey and
// ConsumerSecret are the client's id and secret, APIToken is the refresh token and Username the
// marketplace id.
AmazonAdapter::AmazonAdapter(int timeoutSekunden, const Credentials& c) {
  const MarktplatzEndpunkte e = marktplatzEndpunkte();
  endpoint_ = marktplatzBasis(c.BaseURL, e.AmazonAPI);
  lwaURL = e.AmazonAnmeldung;
  caFile_ = e.CAFile;
  innenErlaubt_ = c.InnenErlaubt;
  clientID_ = c.ConsumerKey;
  clientSecret_ = c.ConsumerSecret;
  refreshToken = c.APIToken;
  marketplace_ = trim(c.Username);
  if (marketplace_.empty()) marketplace_ = kAmazonMarktplatzDE;
  // A time-out below 1 second counts as not given and becomes 30.
  timeout_ = timeoutSekunden >= 1 ? timeoutSekunden : 30;
}

// The cache is asked first, so the access data is checked and the login service called only when
// no valid token is at hand. A token enters the cache only after a 200 answer has been read; a
// failed sign-in stores nothing, and the next call tries again.
std::string AmazonAdapter::accessToken() {
  if (auto [t, ok] = tok_.get(); ok) return t;
  if (clientID_.empty() || clientSecret_.empty() || refreshToken.empty())
    throw Invalid("Client-ID, Client-Secret und Refresh-Token werden benötigt");
  ShopAnfrage a;
  a.Method = "POST";
  a.URL = lwaURL;
  a.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  a.Body = formKodiert({{"grant_type", "refresh_token"},
                        {"refresh_token", refreshToken},
                        {"client_id", clientID_},
                        {"client_secret", clientSecret_}});
  a.MitBody = true;
  // Sign-in and the answers to senden are short, so both set this smaller bound. get leaves the
  // bound at its default, because a page can carry a hundred orders with all their data.
  a.MaxAntwort = kAntwortKlein;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  auto r = shopSenden(a);
  // A filled Fehler means that there is no answer to judge, so it is looked at before the status.
  if (!r.Fehler.empty()) throw Error("Amazon-Anmeldeserver nicht erreichbar: " + r.Fehler);
  if (r.Status != 200)
    throw Error("Amazon-Anmeldung fehlgeschlagen (HTTP " + std::to_string(r.Status) +
                "): " + marketplaceErrorText(r.Body));
  auto [token, lebensdauer] = anmeldeAntwort(r.Body, "Amazon-Anmeldung", "Amazon-Anmeldung: die Antwort enthielt kein access_token");
  tok_.set(token, lebensdauer);
  return token;
}

std::string AmazonAdapter::get(const std::string& path, const MarktplatzAbfrage& query) {
  const std::string token = accessToken();
  ShopAnfrage a;
  a.URL = endpoint_ + path;
  if (!query.empty()) a.URL += "?" + azAbfrageText(query);
  a.Headers = {{"x-amz-access-token", token}, {"Accept", "application/json"}, {"User-Agent", kUserAgent}};
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  // These are the answer headers that the code below reads: those that name a waiting time, for a
  // 429, and the one that shows Amazon's clock.
  a.Koepfe = marktplatzWartekoepfe();
  a.Koepfe.push_back(ShopUhr::kKopf);
  auto r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("Amazon nicht erreichbar: " + r.Fehler);
  // The clock is read before the status is judged, so that a refused request measures it too.
  // regelAbruf needs that: after AmazonUhrVoraus it asks again by the clock which this very
  // refusal named.
  if (auto d = r.Koepfe.find(ShopUhr::kKopf); d != r.Koepfe.end()) uhr_.antwort(d->second);
  // The rate limit has its own error type, which carries the waiting time. regelAbruf catches it
  // apart from other failures, keeps the orders read so far and stores the time before which it
  // should not ask again.
  if (r.Status == 429)
    throw Anfragegrenze("Amazon-Abruf: Anfragegrenze erreicht (HTTP 429) - bitte später erneut abrufen",
                        marktplatzWartezeit(r.Koepfe));
  if (r.Status != 200) {
    const std::string text = marketplaceErrorText(r.Body);
    // Amazon measures the end of a window by its own clock: a refusal of
    // an end two minutes and more before this program's now means that
    // this program's clock is ahead.
    if (r.Status == 400 && toLower(text).find("two minutes before now") != std::string::npos)
    {
      // Amazon's own words go to the log; the message says it once, in German.
      log::line(log::kWarnung, "Amazon lehnt das Ende des Abrufzeitraums ab: " + text);
      // The type matters more than the text here: the outer regelAbruf catches this class alone
      // and repeats the pull once. Thrown as a plain Error, the refusal would end the pull at
      // once.
      throw AmazonUhrVoraus("Amazon-Abruf (HTTP 400): Amazon nimmt das Ende des Abrufzeitraums nicht an, weil es nach "
                            "Amazons Uhr weniger als zwei Minuten zurückliegt – die Uhr dieses Rechners geht vor; bitte "
                            "die Systemzeit stellen");
    }
    throw Error("Amazon-Abruf (HTTP " + std::to_string(r.Status) + "): " + text);
  }
  return std::move(r.Body);
}

// Unlike get, this throws only when the sign-in fails or no answer arrives. A 4xx or 5xx, a 429
// included, comes back as a normal pair, and uhr_ is not touched.
std::pair<long, std::string> AmazonAdapter::senden(const std::string& method, const std::string& path,
                                                   const json::value& body) {
  const std::string token = accessToken();
  ShopAnfrage a;
  a.Method = method;
  a.URL = endpoint_ + path;
  a.Body = json::serialize(body);
  a.MitBody = true;
  a.Headers = {{"x-amz-access-token", token},
               {"Content-Type", "application/json"},
               {"Accept", "application/json"},
               {"User-Agent", kUserAgent}};
  a.MaxAntwort = kAntwortKlein;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  auto r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("Amazon nicht erreichbar: " + r.Fehler);
  return {r.Status, std::move(r.Body)};
}

// Returns no value record, so by the contract of Adapter the refusal is thrown; PushStock and
// PushProduct put theirs into the message of a PushResult.
std::vector<Product> AmazonAdapter::PullProducts(int64_t, int64_t) {
  throw Error(ErrorKind::Invalid,
              "Amazon: Artikelabruf ist über diese Schnittstelle nicht vorgesehen (nur Bestellabruf für die "
              "Rechnungslegung)");
}

namespace {
PushResult azNichtVorgesehen(const char* was) {
  PushResult r;
  r.Message = std::string("Amazon: ") + was +
              " ist über diese Schnittstelle nicht vorgesehen. Die Anbindung dient der Rechnungslegung "
              "(Bestellabruf); Artikel und Bestände werden im Marktplatz-Portal gepflegt.";
  return r;
}
}  // namespace

PushResult AmazonAdapter::PushStock(const std::string&, double) { return azNichtVorgesehen("die Bestandsrückmeldung"); }
PushResult AmazonAdapter::PushProduct(const ProductPush&) { return azNichtVorgesehen("die Artikelanlage"); }

// Known carriers are matched without regard to case and outer blanks: " dhl" gives ("DHL", "").
// Anything else gives "Other" with a name, and MeldeStatus sends a carrierName only if that second
// part is filled.
std::pair<std::string, std::string> amazonVersanddienst(const std::string& carrier) {
  const std::string t = trim(carrier);
  const std::string u = toUpper(t);
  if (u == "DHL" || u == "DPD" || u == "GLS" || u == "UPS") return {u, ""};
  if (u == "HERMES") return {"Hermes", ""};
  if (u == "POST" || u == "DEUTSCHE POST") return {"Deutsche Post", ""};
  return {"Other", versanddienstName(t)};
}

// Reads the order from Amazon first and confirms only what is still missing there, so that a
// repeated call for the same shipment sends no second confirmation. Failures of the reading and of
// the sending end in the returned record and are not thrown.
PushResult AmazonAdapter::MeldeStatus(const StatusMeldung& m) {
  PushResult r;
  r.ExternalID = m.ExternalID;
  auto fertig = [&](bool ok, std::string text) {
    r.OK = ok;
    r.Message = std::move(text);
    return r;
  };
  // Only a shipment with at least one tracking number is reported. Other occasions count as done,
  // so the caller sees OK and no failure.
  if (m.Anlass != "versand" || m.Tracking.empty())
    return fertig(true, "Amazon verwaltet die Zahlung selbst - nichts zu melden.");
  json::object o;
  try {
    o = bestellung2026(m.ExternalID);
  } catch (const std::exception& e) {
    return fertig(false, e.what());
  }
  const json::object* ful = objektIn(&o, "fulfillment");
  if (ful && toUpper(stringOf(ful->if_contains("fulfilledBy"))) == "AMAZON")
    return fertig(true, "Versand durch Amazon - nichts zu melden.");

  // vergeben holds the package ids already in use, bekannt the tracking numbers Amazon knows
  // already. The first keeps the new id unique, the second filters the numbers to report.
  std::set<std::string> vergeben, bekannt;
  if (auto* p = o.if_contains("packages"); p && p->is_array())
    for (const auto& pv : p->as_array()) {
      if (!pv.is_object()) continue;
      const auto& po = pv.as_object();
      if (auto* ref = po.if_contains("packageReferenceId")) {
        // A number comes back as its decimal text, so 2 and "2" are one id.
        std::string s = ref->is_number() ? std::to_string(static_cast<long long>(floatOf(*ref))) : stringOf(*ref);
        if (!s.empty()) vergeben.insert(s);
      }
      std::string tn = azOhneLeerGross(stringOf(po.if_contains("trackingNumber")));
      if (!tn.empty()) bekannt.insert(tn);
    }
  // The pointers refer into m.Tracking, which outlives this call.
  std::vector<const Sendungsnummer*> neu;
  for (const auto& t : m.Tracking)
    if (!bekannt.count(azOhneLeerGross(t.Code))) neu.push_back(&t);
  if (neu.empty()) return fertig(true, "Bei Amazon bereits als versendet gemeldet.");
  // The status is judged only after the tracking numbers: a shipped order is a success even if a
  // number is new, a cancelled one is a failure.
  const std::string status = AmazonStatus(ful ? stringOf(ful->if_contains("fulfillmentStatus")) : "");
  if (status == "SHIPPED") return fertig(true, "Bei Amazon bereits als versendet gemeldet.");
  if (status == "CANCELLED") return fertig(false, "Die Bestellung ist bei Amazon storniert.");

  json::array positionen;
  if (auto* it = o.if_contains("orderItems"); it && it->is_array())
    for (const auto& iv : it->as_array()) {
      if (!iv.is_object()) continue;
      const auto& io = iv.as_object();
      const json::object* f = objektIn(&io, "fulfillment");
      // What is still open of the item: 3 ordered and 1 fulfilled leave 2. Items without an id or
      // with nothing open are left out of the package.
      const double offen = std::trunc(floatOf(io.if_contains("quantityOrdered")) -
                                      (f ? floatOf(f->if_contains("quantityFulfilled")) : 0));
      const std::string id = stringOf(io.if_contains("orderItemId"));
      if (!id.empty() && offen > 0)
        positionen.push_back(json::object{{"orderItemId", id}, {"quantity", static_cast<int64_t>(offen)}});
    }
  if (positionen.empty()) return fertig(false, "Die Bestellung hat bei Amazon keine offenen Positionen.");

  // The smallest free number from 1 on: with "1" and "2" in use the package becomes "3".
  int ref = 1;
  while (vergeben.count(std::to_string(ref))) ++ref;
  // One call confirms one package, which takes the first new number and all open items. The other
  // numbers are only named in the message below.
  const auto [code, name] = amazonVersanddienst(neu.front()->Carrier);
  json::object paket{{"packageReferenceId", std::to_string(ref)}, {"carrierCode", code}};
  if (!name.empty()) paket["carrierName"] = name;
  paket["trackingNumber"] = neu.front()->Code;
  paket["shipDate"] = marktplatzUTC(uhr::jetzt());
  paket["orderItems"] = std::move(positionen);
  json::object body{{"marketplaceId", marketplace_}, {"packageDetail", std::move(paket)}};
  long st = 0;
  std::string antwort;
  try {
    std::tie(st, antwort) =
        senden("POST", "/orders/v0/orders/" + pfadSegment(m.ExternalID) + "/shipmentConfirmation", body);
  } catch (const std::exception& e) {
    return fertig(false, e.what());
  }
  if (st != 200 && st != 204)
    return fertig(false, "Versandbestätigung an Amazon fehlgeschlagen (HTTP " + std::to_string(st) +
                             "): " + marketplaceErrorText(antwort));
  std::string text = "Versand an Amazon gemeldet.";
  // With three new numbers the text lists the second and the third; the loop starts at 1 because
  // the first went out with the package.
  if (neu.size() > 1) {
    text += " Weitere Sendungsnummern (";
    for (size_t i = 1; i < neu.size(); ++i) text += (i > 1 ? ", " : "") + neu[i]->Code;
    text += ") bitte bei Amazon den Paketen zuordnen.";
  }
  return fertig(true, text);
}

std::unique_ptr<Adapter> NewAmazonAdapter(int timeoutSekunden, const Credentials& c) {
  return std::make_unique<AmazonAdapter>(timeoutSekunden, c);
}

}  // namespace kh::shop

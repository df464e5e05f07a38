// The SumUp API client: token, transaction history of a period and the
// details of each sale; dates in the application's local time.
#include <boost/json.hpp>

#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

#include "common/strings.h"
#include "finance/provider/provider_http.h"
#include "finance/provider/provider_json.h"
#include "finance/sumup/sumup.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::finance {

namespace json = boost::json;
using money::RoundN;

namespace {

// Guards `endpunkt`, which SumupEndpunktSetzen writes and each request reads through aktuell().
std::mutex endpunktMutex;
SumupEndpunkt endpunkt;

// Returns a copy, so the lock is held for the copy only and not while a request runs.
SumupEndpunkt aktuell() {
  std::lock_guard lock(endpunktMutex);
  return endpunkt;
}

// A JSON number, or a text that reads wholly as a decimal number.
std::optional<double> zahl(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_double()) return v->as_double();
  if (v->is_int64()) return double(v->as_int64());
  if (v->is_uint64()) return double(v->as_uint64());
  if (v->is_string()) {
    std::string s(v->as_string());
    try {
      size_t n = 0;
      double d = std::stod(s, &n);
      // stod stops at the first character it can't use, so the length check refuses "12 EUR". It
      // also follows the C locale, which may take a comma as the decimal point, hence the separate
      // test for one.
      if (n == s.size() && std::isfinite(d) && s.find(',') == std::string::npos) return d;
    } catch (const std::exception&) {
      // a text that is no number is no amount
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Brings a VAT rate to percent: a value up to 1 counts as a fraction, so 0.19 gives 19 while 19
// stays 19. Zero, negative values and results above 100 give no rate.
std::optional<double> normRate(const json::value* v) {
  auto r = zahl(v);
  if (!r || *r <= 0) return std::nullopt;
  double x = *r <= 1 ? *r * 100 : *r;
  if (x > 100) return std::nullopt;
  return RoundN(x, 2);
}

// Returns the HTTP status and the body if that is a JSON object. Status 0 means that no answer
// came; a status with an empty second part means that the answer was no JSON object. The callers
// must check both.
std::pair<long, std::optional<json::object>> apiGet(const std::string& pfad, const std::string& token) {
  HttpAnfrage a;
  a.Basis = aktuell().Basis;
  a.Pfad = pfad;
  a.Kopfzeilen = {"Authorization: Bearer " + token, "Accept: application/json"};
  a.TimeoutSekunden = 30;
  HttpAntwort r;
  try {
    r = httpSenden(a, aktuell().CAFile);
  } catch (const HttpTransportFehler&) {
    // the service cannot be reached: no figures, as the caller shows
    return {0, std::nullopt};
  }
  boost::system::error_code ec;
  json::value v = json::parse(r.Body, ec);
  if (ec || !v.is_object()) return {r.Status, std::nullopt};
  return {r.Status, v.as_object()};
}

// An API key is itself the bearer token and takes precedence, without any request. Only without
// one are client id and secret exchanged for a token, and every failure on that way is thrown,
// since nothing can be fetched without a token.
std::string getAccessToken(const std::string& apiKey, const std::string& clientID, const std::string& secret) {
  if (!trim(apiKey).empty()) return trim(apiKey);
  if (clientID.empty() || secret.empty()) throw Error("keine API-Zugangsdaten hinterlegt");
  HttpAnfrage a;
  a.Methode = "POST";
  a.Basis = aktuell().Basis;
  a.Pfad = "/token";
  a.Body = formKodieren({{"client_id", clientID}, {"client_secret", secret}, {"grant_type", "client_credentials"}});
  a.Kopfzeilen = {"Content-Type: application/x-www-form-urlencoded"};
  a.TimeoutSekunden = 30;
  HttpAntwort r;
  try {
    r = httpSenden(a, aktuell().CAFile);
  } catch (const HttpTransportFehler&) {
    rethrowWrapped("SumUp-Anfrage fehlgeschlagen");
  }
  boost::system::error_code ec;
  json::value v = json::parse(r.Body, ec);
  // A body that is no JSON object becomes an empty one, so the lookups below simply find nothing
  // and the raw body can still serve as the error text.
  json::object o = (!ec && v.is_object()) ? v.as_object() : json::object{};
  if (r.Status >= 400) {
    std::string text;
    for (const char* k : {"error_description", "message", "error"})
      if (auto* x = jsonFeld(o, k); x && x->is_string() && !x->as_string().empty()) {
        text = std::string(x->as_string());
        break;
      }
    if (text.empty()) text = r.Body.empty() ? "unbekannter Fehler" : r.Body;
    throw Error("SumUp-API-Fehler (" + std::to_string(r.Status) + "): " + text);
  }
  auto* t = jsonFeld(o, "access_token");
  if (!t || !t->is_string() || t->as_string().empty()) throw Error("SumUp lieferte kein Access-Token zurück");
  return std::string(t->as_string());
}

// Takes the first entry of `vat_rates` if it holds a usable rate, otherwise computes the rate from
// gross and tax: `amount` 119 and `vat_amount` 19 give 19 / 100 * 100 = 19. The result is the
// default for products without a rate of their own.
std::optional<double> deriveTxRate(const json::object& o) {
  if (auto* vr = jsonFeld(o, "vat_rates"); vr && vr->is_array() && !vr->as_array().empty()) {
    const auto& erst = vr->as_array()[0];
    if (erst.is_object())
      if (auto* r = jsonFeld(erst.as_object(), "rate"))
        if (auto n = normRate(r)) return n;
  }
  auto a = zahl(jsonFeld(o, "amount")), v = zahl(jsonFeld(o, "vat_amount"));
  if (a && v && *a > 0 && *v > 0 && *a - *v > 0) return RoundN(*v / (*a - *v) * 100, 2);
  return std::nullopt;
}

// The first of the single fields that reads as a number wins, even when it is 0; the `fees` list
// is summed only when none does. The sign is kept here and removed in bauen().
double extractAPIFee(const json::object& o) {
  for (const char* k : {"fee_amount", "fee", "transaction_fee"})
    if (auto n = zahl(jsonFeld(o, k))) return *n;
  double s = 0;
  if (auto* f = jsonFeld(o, "fees"); f && f->is_array())
    for (const auto& e : f->as_array()) {
      if (e.is_object()) s += zahl(jsonFeld(e.as_object(), "amount")).value_or(0);
      else s += zahl(&e).value_or(0);
    }
  return s;
}

// Turns the products into lines with gross, net and tax. Entries that are no object or come to no
// positive gross are left out, so the result may be empty, which bauen() handles.
std::vector<Item> buildItemsFromProducts(const json::array& produkte, std::optional<double> txRate) {
  std::vector<Item> out;
  for (const auto& p : produkte) {
    if (!p.is_object()) continue;
    const auto& o = p.as_object();
    double q = 1;
    if (auto n = zahl(jsonFeld(o, "quantity")); n && *n > 0) q = *n;
    // A `vat_rate` of the product decides even when normRate refuses it, as with 0; the rate of
    // the sale applies only where the field is absent.
    std::optional<double> r = jsonFeld(o, "vat_rate") ? normRate(jsonFeld(o, "vat_rate")) : txRate;
    double g = 0;
    // The first field present decides, in this order, and is brought to the gross of the whole
    // line. For two pieces at 19 %, a `total_with_vat` of 23.80, a `price_with_vat` of 11.90, a
    // `total_price` of 20 and a `price` of 10 all give 23.80.
    for (const char* k : {"total_with_vat", "price_with_vat", "total_price", "price"}) {
      auto* v = jsonFeld(o, k);
      if (!v || v->is_null()) continue;
      double x = zahl(v).value_or(0);
      std::string key = k;
      if (key == "total_with_vat") g = x;
      else if (key == "price_with_vat") g = x * q;
      else if (key == "total_price") g = r ? x * (1 + *r / 100) : x;
      else g = r ? x * q * (1 + *r / 100) : x * q;
      break;
    }
    g = RoundN(g, 2);
    if (g <= 0) continue;
    // Net keeps four decimals so that rounding doesn't add up over many lines: 10.00 at 19 % gives
    // 8.4034 net and 1.60 tax. bauen() rounds the sums to cents.
    double net = r ? RoundN(g / (1 + *r / 100), 4) : g;
    std::string text = trim(jsonText(jsonFeld(o, "name")));
    if (text.empty()) text = trim(jsonText(jsonFeld(o, "description")));
    out.push_back({text, q, g, net, RoundN(g - net, 2), r});
  }
  return out;
}

std::string cut255(const std::string& s) {
  if (s.size() <= 255) return s;
  // The limit counts bytes. If byte 255 continues a UTF-8 character, the loop goes back to the
  // start of that character, which is then dropped whole.
  size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // whole characters only
  return s.substr(0, n);
}

// Builds the transaction from its lines: gross, net and the totals per rate are sums over them.
// The `amount` of the sale counts only when no product gives a line, and then as a single line
// with the rate of the sale.
Transaction bauen(const std::string& code, const json::object& o) {
  std::optional<double> satz = deriveTxRate(o);
  std::vector<Item> items;
  if (auto* p = jsonFeld(o, "products"); p && p->is_array()) items = buildItemsFromProducts(p->as_array(), satz);
  if (items.empty()) {
    double g = RoundN(zahl(jsonFeld(o, "amount")).value_or(0), 2);
    double net = satz ? RoundN(g / (1 + *satz / 100), 2) : g;
    items.push_back({jsonText(jsonFeld(o, "product_summary")), 1, g, net, RoundN(g - net, 2), satz});
  }
  Transaction t;
  t.TransactionCode = code;
  std::string ts = jsonText(jsonFeld(o, "timestamp"));
  auto zeitpunkt = rfc3339Zeitpunkt(ts);
  // Without a readable timestamp the sale gets the current time.
  t.TxDate = ortszeitText(zeitpunkt ? *zeitpunkt : static_cast<std::time_t>(uhr::jetztSekunden()));
  std::vector<std::string> keys;
  std::map<std::string, size_t> gruppe;
  double g = 0, n = 0;
  std::vector<std::string> texte;
  for (const auto& it : items) {
    char buf[32];
    if (it.Rate) std::snprintf(buf, sizeof buf, "%.2f", *it.Rate);
    std::string key = it.Rate ? buf : "null";
    // The rate as text with two decimals is the key, which avoids comparing doubles; lines without
    // a rate share "null". The map holds the position in TaxBreakdown, so the groups keep the
    // order of their first line.
    auto [pos, neu] = gruppe.emplace(key, t.TaxBreakdown.size());
    if (neu) t.TaxBreakdown.push_back({it.Rate, 0, 0, 0});
    auto& e = t.TaxBreakdown[pos->second];
    e.Gross += it.Gross;
    e.Net += it.Net;
    e.Tax += it.Tax;
    g += it.Gross;
    n += it.Net;
    std::string d = trim(it.Description);
    if (!d.empty() && std::find(texte.begin(), texte.end(), d) == texte.end()) texte.push_back(d);
  }
  for (auto& e : t.TaxBreakdown) e.Gross = RoundN(e.Gross, 2), e.Net = RoundN(e.Net, 2), e.Tax = RoundN(e.Tax, 2);
  t.AmountGross = RoundN(g, 2);
  t.AmountNet = RoundN(n, 2);
  t.Fee = RoundN(std::fabs(extractAPIFee(o)), 2);
  t.Currency = jsonText(jsonFeld(o, "currency"));
  if (t.Currency.empty()) t.Currency = "EUR";
  t.PaymentType = jsonText(jsonFeld(o, "payment_type"));
  t.ProductSummary = cut255(texte.empty() ? jsonText(jsonFeld(o, "product_summary")) : join(texte, ", "));
  // Only a sale with a single group has one rate; with mixed rates TaxRate stays empty and
  // TaxBreakdown tells them apart.
  if (t.TaxBreakdown.size() == 1) t.TaxRate = t.TaxBreakdown[0].Rate;
  t.Items = std::move(items);
  return t;
}

const size_t kLimit = 1000;

// The history of a period; a full answer is read again in two halves.
void history(const std::string& token, std::chrono::system_clock::time_point von,
             std::chrono::system_clock::time_point bis, std::vector<json::object>& out) {
  std::string pfad = "/v0.1/me/transactions/history?" +
                     formKodieren({{"limit", std::to_string(kLimit)}, {"newest_time", utcText(bis)},
                                   {"oldest_time", utcText(von)}});
  auto [status, o] = apiGet(pfad, token);
  // Any failure here ends the whole fetch, so a list with gaps is never returned as if it were
  // full. An unreachable service shows as status 0.
  if (status != 200) throw Error("API HTTP " + std::to_string(status) + " (Transaktionsliste)");
  auto* items = o ? jsonFeld(*o, "items") : nullptr;
  if (!items || !items->is_array()) throw Error("unerwartete API-Antwort (Liste)");
  if (items->as_array().size() >= kLimit) {
    auto dauer = std::chrono::duration_cast<std::chrono::seconds>(bis - von);
    // Below two seconds the period can't be halved any further, so the recursion ends with an
    // error instead of dropping payments.
    if (dauer.count() < 2) throw Error("mehr als " + std::to_string(kLimit) + " SumUp-Zahlungen in einer Sekunde");
    auto mitte = von + dauer / 2;
    history(token, von, mitte, out);
    // The second half starts one second after the middle, so no second is asked for twice. From 0
    // to 10 the halves are 0 to 5 and 6 to 10, which leaves no gap because both ends are whole
    // seconds.
    history(token, mitte + std::chrono::seconds{1}, bis, out);
    return;
  }
  for (const auto& e : items->as_array())
    if (e.is_object()) out.push_back(e.as_object());
}

}  // namespace

// Takes effect with the next request, even within a fetch already running, since each request
// reads the endpoint anew.
void SumupEndpunktSetzen(const SumupEndpunkt& e) {
  std::lock_guard lock(endpunktMutex);
  endpunkt = e;
}

SumupAbruf FetchTransactions(const std::string& apiKey, const std::string& clientID, const std::string& clientSecret,
                             std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end,
                             const std::set<std::string>& knownCodes) {
  std::string token = getAccessToken(apiKey, clientID, clientSecret);
  std::vector<json::object> liste;
  // Cut to whole seconds, which the halving in history() relies on.
  history(token, std::chrono::time_point_cast<std::chrono::seconds>(start),
          std::chrono::time_point_cast<std::chrono::seconds>(end), liste);
  SumupAbruf erg;
  std::set<std::string> gesehen;
  for (auto& e : liste) {
    std::string code = jsonText(jsonFeld(e, "transaction_code"));
    std::string status = toUpper(jsonText(jsonFeld(e, "status"))), typ = toUpper(jsonText(jsonFeld(e, "type")));
    auto betrag = zahl(jsonFeld(e, "amount"));
    // Every sale that passes costs a request of its own, so known codes are dropped first. The
    // insert into `gesehen` stands last: a refused entry doesn't reserve its code, and a later
    // successful one with the same code still counts.
    if (code.empty() || status != "SUCCESSFUL" || !(typ.empty() || typ == "PAYMENT" || typ == "SALE") || !betrag ||
        *betrag <= 0 || knownCodes.count(code) || !gesehen.insert(code).second)
      continue;
    auto [st, d] = apiGet("/v0.1/me/transactions?" + formKodieren({{"transaction_code", code}}), token);
    // The details overwrite list fields of the same name and add the others. Without them the sale
    // is still built from the list entry, and an HTTP answer that brought no details leaves a
    // note.
    if (st == 200 && d) {
      for (const auto& [k, v] : *d) e[k] = v;
    } else if (st != 0) {
      erg.Hinweise.push_back("Detailabruf " + code + ": HTTP " + std::to_string(st));
    }
    erg.Transaktionen.push_back(bauen(code, e));
  }
  std::stable_sort(erg.Transaktionen.begin(), erg.Transaktionen.end(),
                   [](const auto& a, const auto& b) { return a.TxDate < b.TxDate; });
  return erg;
}

}  // namespace kh::finance

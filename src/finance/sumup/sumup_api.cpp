// The SumUp API client: token, transaction history of a period and the
// details of each sale; dates in the application's local time.
#include <boost/json.hpp>

#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

#include "common/strings.h"
#include "finance/provider/provider_http.h"
#include "finance/sumup/sumup.h"
#include "money/money.h"

namespace kh::finance {

namespace json = boost::json;
using money::RoundN;

namespace {

std::mutex endpunktMutex;
SumupEndpunkt endpunkt;

SumupEndpunkt aktuell() {
  std::lock_guard lock(endpunktMutex);
  return endpunkt;
}

std::string sumupStr(const json::value* v) {
  if (!v || v->is_null()) return "";
  if (v->is_string()) return std::string(v->as_string());
  return json::serialize(*v);
}

const json::value* feld(const json::object& o, std::string_view k) {
  auto it = o.find(k);
  return it == o.end() ? nullptr : &it->value();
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
      if (n == s.size() && std::isfinite(d) && s.find(',') == std::string::npos) return d;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<double> normRate(const json::value* v) {
  auto r = zahl(v);
  if (!r || *r <= 0) return std::nullopt;
  double x = *r <= 1 ? *r * 100 : *r;
  if (x > 100) return std::nullopt;
  return RoundN(x, 2);
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The instant of an RFC 3339 timestamp as local date and time.
std::string lokaleZeit(const std::string& ts) {
  int Y, M, D, h, m, s;
  char rest[32] = {0};
  if (std::sscanf(ts.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%31s", &Y, &M, &D, &h, &m, &s, rest) < 6) return "";
  std::string z = rest;
  if (!z.empty() && z[0] == '.') {
    size_t i = 1;
    while (i < z.size() && std::isdigit(static_cast<unsigned char>(z[i]))) ++i;
    z = z.substr(i);
  }
  long off = 0;
  if (z == "Z" || z == "z") off = 0;
  else if (z.size() == 6 && (z[0] == '+' || z[0] == '-') && z[3] == ':')
    off = (std::stol(z.substr(1, 2)) * 3600 + std::stol(z.substr(4, 2)) * 60) * (z[0] == '-' ? -1 : 1);
  else
    return "";
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  std::time_t t = timegm(&tm) - off;
  std::tm lt{};
  localtime_r(&t, &lt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

std::string jetztLokal() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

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
    return {0, std::nullopt};
  }
  boost::system::error_code ec;
  json::value v = json::parse(r.Body, ec);
  if (ec || !v.is_object()) return {r.Status, std::nullopt};
  return {r.Status, v.as_object()};
}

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
  json::object o = (!ec && v.is_object()) ? v.as_object() : json::object{};
  if (r.Status >= 400) {
    std::string text;
    for (const char* k : {"error_description", "message", "error"})
      if (auto* x = feld(o, k); x && x->is_string() && !x->as_string().empty()) {
        text = std::string(x->as_string());
        break;
      }
    if (text.empty()) text = r.Body.empty() ? "unbekannter Fehler" : r.Body;
    throw Error("SumUp-API-Fehler (" + std::to_string(r.Status) + "): " + text);
  }
  auto* t = feld(o, "access_token");
  if (!t || !t->is_string() || t->as_string().empty()) throw Error("SumUp lieferte kein Access-Token zurück");
  return std::string(t->as_string());
}

std::optional<double> deriveTxRate(const json::object& o) {
  if (auto* vr = feld(o, "vat_rates"); vr && vr->is_array() && !vr->as_array().empty()) {
    const auto& erst = vr->as_array()[0];
    if (erst.is_object())
      if (auto* r = feld(erst.as_object(), "rate"))
        if (auto n = normRate(r)) return n;
  }
  auto a = zahl(feld(o, "amount")), v = zahl(feld(o, "vat_amount"));
  if (a && v && *a > 0 && *v > 0 && *a - *v > 0) return RoundN(*v / (*a - *v) * 100, 2);
  return std::nullopt;
}

double extractAPIFee(const json::object& o) {
  for (const char* k : {"fee_amount", "fee", "transaction_fee"})
    if (auto n = zahl(feld(o, k))) return *n;
  double s = 0;
  if (auto* f = feld(o, "fees"); f && f->is_array())
    for (const auto& e : f->as_array()) {
      if (e.is_object()) s += zahl(feld(e.as_object(), "amount")).value_or(0);
      else s += zahl(&e).value_or(0);
    }
  return s;
}

std::vector<Item> buildItemsFromProducts(const json::array& produkte, std::optional<double> txRate) {
  std::vector<Item> out;
  for (const auto& p : produkte) {
    if (!p.is_object()) continue;
    const auto& o = p.as_object();
    double q = 1;
    if (auto n = zahl(feld(o, "quantity")); n && *n > 0) q = *n;
    std::optional<double> r = feld(o, "vat_rate") ? normRate(feld(o, "vat_rate")) : txRate;
    double g = 0;
    for (const char* k : {"total_with_vat", "price_with_vat", "total_price", "price"}) {
      auto* v = feld(o, k);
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
    double net = r ? RoundN(g / (1 + *r / 100), 4) : g;
    std::string text = trim(sumupStr(feld(o, "name")));
    if (text.empty()) text = trim(sumupStr(feld(o, "description")));
    out.push_back({text, q, g, net, RoundN(g - net, 2), r});
  }
  return out;
}

std::string cut255(const std::string& s) {
  if (s.size() <= 255) return s;
  size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // whole characters only
  return s.substr(0, n);
}

Transaction bauen(const std::string& code, const json::object& o) {
  std::optional<double> satz = deriveTxRate(o);
  std::vector<Item> items;
  if (auto* p = feld(o, "products"); p && p->is_array()) items = buildItemsFromProducts(p->as_array(), satz);
  if (items.empty()) {
    double g = RoundN(zahl(feld(o, "amount")).value_or(0), 2);
    double net = satz ? RoundN(g / (1 + *satz / 100), 2) : g;
    items.push_back({sumupStr(feld(o, "product_summary")), 1, g, net, RoundN(g - net, 2), satz});
  }
  Transaction t;
  t.TransactionCode = code;
  std::string ts = sumupStr(feld(o, "timestamp"));
  t.TxDate = lokaleZeit(ts);
  if (t.TxDate.empty()) t.TxDate = jetztLokal();
  std::vector<std::string> keys;
  std::map<std::string, size_t> gruppe;
  double g = 0, n = 0;
  std::vector<std::string> texte;
  for (const auto& it : items) {
    char buf[32];
    if (it.Rate) std::snprintf(buf, sizeof buf, "%.2f", *it.Rate);
    std::string key = it.Rate ? buf : "null";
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
  t.Currency = sumupStr(feld(o, "currency"));
  if (t.Currency.empty()) t.Currency = "EUR";
  t.PaymentType = sumupStr(feld(o, "payment_type"));
  t.ProductSummary = cut255(texte.empty() ? sumupStr(feld(o, "product_summary")) : join(texte, ", "));
  if (t.TaxBreakdown.size() == 1) t.TaxRate = t.TaxBreakdown[0].Rate;
  t.Items = std::move(items);
  return t;
}

const size_t kLimit = 1000;

// The history of a period; a full answer is read again in two halves.
void history(const std::string& token, std::chrono::system_clock::time_point von,
             std::chrono::system_clock::time_point bis, std::vector<json::object>& out) {
  std::string pfad = "/v0.1/me/transactions/history?" +
                     formKodieren({{"limit", std::to_string(kLimit)}, {"newest_time", rfc3339(bis)},
                                   {"oldest_time", rfc3339(von)}});
  auto [status, o] = apiGet(pfad, token);
  if (status != 200) throw Error("API HTTP " + std::to_string(status) + " (Transaktionsliste)");
  auto* items = o ? feld(*o, "items") : nullptr;
  if (!items || !items->is_array()) throw Error("unerwartete API-Antwort (Liste)");
  if (items->as_array().size() >= kLimit) {
    auto dauer = std::chrono::duration_cast<std::chrono::seconds>(bis - von);
    if (dauer.count() < 2) throw Error("mehr als " + std::to_string(kLimit) + " SumUp-Zahlungen in einer Sekunde");
    auto mitte = von + dauer / 2;
    history(token, von, mitte, out);
    history(token, mitte + std::chrono::seconds{1}, bis, out);
    return;
  }
  for (const auto& e : items->as_array())
    if (e.is_object()) out.push_back(e.as_object());
}

}  // namespace

void SumupEndpunktSetzen(const SumupEndpunkt& e) {
  std::lock_guard lock(endpunktMutex);
  endpunkt = e;
}

SumupAbruf FetchTransactions(const std::string& apiKey, const std::string& clientID, const std::string& clientSecret,
                             std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end,
                             const std::set<std::string>& knownCodes) {
  std::string token = getAccessToken(apiKey, clientID, clientSecret);
  std::vector<json::object> liste;
  history(token, std::chrono::time_point_cast<std::chrono::seconds>(start),
          std::chrono::time_point_cast<std::chrono::seconds>(end), liste);
  SumupAbruf erg;
  std::set<std::string> gesehen;
  for (auto& e : liste) {
    std::string code = sumupStr(feld(e, "transaction_code"));
    std::string status = toUpper(sumupStr(feld(e, "status"))), typ = toUpper(sumupStr(feld(e, "type")));
    auto betrag = zahl(feld(e, "amount"));
    if (code.empty() || status != "SUCCESSFUL" || !(typ.empty() || typ == "PAYMENT" || typ == "SALE") || !betrag ||
        *betrag <= 0 || knownCodes.count(code) || !gesehen.insert(code).second)
      continue;
    auto [st, d] = apiGet("/v0.1/me/transactions?" + formKodieren({{"transaction_code", code}}), token);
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

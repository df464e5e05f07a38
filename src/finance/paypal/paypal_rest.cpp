// The PayPal REST client: OAuth token with the transaction-search
// permission, transactions of a period in 30-day windows and pages of 100,
// the balance, and the connection test. No token is kept.
#include <boost/json.hpp>

#include <ctime>
#include <mutex>

#include "common/log.h"
#include "common/strings.h"
#include "finance/paypal/paypal.h"
#include "finance/provider/provider_http.h"
#include "finance/provider/provider_json.h"
#include "money/money.h"
#include "common/uhr.h"

namespace kh::finance {

namespace json = boost::json;

namespace {

// Talks to the PayPal REST API and turns its JSON into PaypalTransaction records, a balance or a
// test result. The calls that read transactions or the balance first get a token through
// PaypalTokenFuerTransaktionen, which retries once if the search permission is missing; senden
// then sends each request to the host configured for the mode. Failures travel as exceptions, with
// PaypalOhneTransaktionssuche set apart for the missing permission, and PaypalTestConnection turns
// them into messages. The shared state is the endpoint setting, which this mutex guards.
std::mutex endpunkteMutex;
PaypalEndpunkte endpunkte;

// Returns a copy, so the lock is released before a request starts and a slow answer does not block
// other threads.
PaypalEndpunkte aktuelleEndpunkte() {
  std::lock_guard lock(endpunkteMutex);
  return endpunkte;
}

const char* const kScope = "https://uri.paypal.com/services/reporting/search/read";

// Anything but the exact word "sandbox" counts as Live, an empty mode included. paypalAPIBase uses
// the same test, so the label in a message fits the host that was called.
std::string modusLabel(const std::string& mode) { return mode == "sandbox" ? "Sandbox" : "Live"; }

std::string strVon(const json::object& o, std::string_view k) {
  auto it = o.find(k);
  if (it == o.end() || !it->value().is_string()) return "";
  return std::string(it->value().as_string());
}

// Prefers the most telling field: the OAuth description, then the message, then the bare error
// name. Without any of them the raw body is shown, cut after 300 bytes so that an HTML error page
// does not flood the message.
std::string fehlerText(const std::string& body, const json::object& o) {
  for (const char* k : {"error_description", "message", "name"}) {
    std::string v = strVon(o, k);
    if (!v.empty()) return v;
  }
  if (body.empty()) return "unbekannter Fehler";
  if (body.size() > 300) return body.substr(0, 300) + " …";
  return body;
}

// Basis is overwritten here, so callers set just the path and cannot direct a request with
// credentials to another host.
HttpAntwort senden(HttpAnfrage a, const std::string& mode) {
  a.Basis = paypalAPIBase(mode);
  return httpSenden(a, aktuelleEndpunkte().CAFile);
}

// Follows the keys through nested objects and returns nullptr as soon as one is missing or a value
// on the way is no object. The last value may be of any kind, so callers that need an object check
// for it. The pointer leads into o and is valid only as long as o lives unchanged.
const json::value* pfad(const json::object& o, std::initializer_list<std::string_view> teile) {
  const json::object* cur = &o;
  const json::value* v = nullptr;
  for (auto t : teile) {
    if (!cur) return nullptr;
    auto it = cur->find(t);
    if (it == cur->end()) return nullptr;
    v = &it->value();
    cur = v->is_object() ? &v->as_object() : nullptr;
  }
  return v;
}

// Entries without transaction_info, an ID or a date are dropped, since the later steps need the ID
// as key and the date for the line. Other missing fields stay empty or get a default.
std::optional<PaypalTransaction> normalisieren(const json::object& e) {
  const json::value* info = pfad(e, {"transaction_info"});
  if (!info || !info->is_object()) return std::nullopt;
  const json::object& ti = info->as_object();
  auto text = [&](std::initializer_list<std::string_view> p) { return trim(jsonText(pfad(ti, p))); };
  PaypalTransaction t;
  t.PaypalTransactionID = text({"transaction_id"});
  std::string datum = text({"transaction_initiation_date"});
  if (datum.empty()) datum = text({"transaction_updated_date"});
  if (t.PaypalTransactionID.empty() || datum.empty()) return std::nullopt;
  double brutto = paypalParseAmount(jsonText(pfad(ti, {"transaction_amount", "value"})));
  double gebuehr = paypalParseAmount(jsonText(pfad(ti, {"fee_amount", "value"})));
  t.Currency = toUpper(jsonText(pfad(ti, {"transaction_amount", "currency_code"})));
  if (t.Currency.empty()) t.Currency = "EUR";
  t.InvoiceNumber = text({"invoice_id"});
  // The invoice number of the transaction itself goes first; the one from the cart is a
  // substitute.
  if (t.InvoiceNumber.empty()) {
    if (const json::value* ci = pfad(e, {"cart_info"}); ci && ci->is_object())
      t.InvoiceNumber = trim(jsonText(pfad(ci->as_object(), {"invoice_id"})));
  }
  std::vector<std::string> teile;
  for (auto k : {"transaction_subject", "transaction_note", "custom_field"})
    if (auto v = text({k}); !v.empty()) teile.push_back(v);
  // The number is often the subject as well. uniqueJoin keeps one copy, so subject RE-9 with
  // invoice RE-9 gives the reference "RE-9".
  if (!t.InvoiceNumber.empty()) teile.push_back(t.InvoiceNumber);
  t.Reference = uniqueJoin(teile, " · ");
  if (const json::value* pi = pfad(e, {"payer_info"}); pi && pi->is_object()) {
    const json::object& po = pi->as_object();
    if (const json::value* pn = pfad(po, {"payer_name"}); pn && pn->is_object()) {
      t.CounterpartyName = trim(jsonText(pfad(pn->as_object(), {"alternate_full_name"})));
      if (t.CounterpartyName.empty())
        t.CounterpartyName = trim(jsonText(pfad(pn->as_object(), {"given_name"})) + " " +
                                  jsonText(pfad(pn->as_object(), {"surname"})));
    }
    t.CounterpartyEmail = trim(jsonText(pfad(po, {"email_address"})));
  }
  // An instant that can be read is turned into local time, so a payment shortly before midnight
  // UTC may fall on the next day. Other text is kept as it came.
  if (auto inst = rfc3339Zeitpunkt(datum)) t.TransactionDate = ortszeitText(*inst);
  else t.TransactionDate = datum;
  if (const json::value* eb = pfad(ti, {"ending_balance"}); eb && eb->is_object()) {
    std::string wert = trim(jsonText(pfad(eb->as_object(), {"value"})));
    if (!wert.empty()) {
      std::string w = toUpper(jsonText(pfad(eb->as_object(), {"currency_code"})));
      // A balance in another currency than the transaction is not taken over, because the record
      // has a single currency field to explain its amounts. A balance without a currency is
      // assumed to match.
      if (w.empty() || w == t.Currency) t.Guthaben = money::Round2(paypalParseAmount(wert));
    }
  }
  t.EventCode = jsonText(pfad(ti, {"transaction_event_code"}));
  t.Status = jsonText(pfad(ti, {"transaction_status"}));
  t.PaypalReferenceID = text({"paypal_reference_id"});
  // The API gives the fee with its sign, so the net is a sum: 100.00 + (-2.84) = 97.16. bruttoDer
  // relies on this relation when the gross is zero.
  t.Amount = money::Round2(brutto + gebuehr);
  t.FeeAmount = money::Round2(gebuehr);
  t.GrossAmount = money::Round2(brutto);
  return t;
}

// The text begins with kOhneTransaktionssuche and a colon, the prefix that PaypalFehlertext takes
// off again; the two must keep the same form.
[[noreturn]] void ohneSuche(const std::string& mode) {
  throw PaypalOhneTransaktionssuche(std::string(kOhneTransaktionssuche) + ": " + paypalTransaktionssucheHinweis(mode));
}

}  // namespace

void PaypalEndpunkteSetzen(const PaypalEndpunkte& e) {
  std::lock_guard lock(endpunkteMutex);
  endpunkte = e;
}

std::string paypalAPIBase(const std::string& mode) {
  auto e = aktuelleEndpunkte();
  return mode == "sandbox" ? e.Sandbox : e.Live;
}

// A decimal comma is accepted, so "10,50" gives 10.5. The whole text must be consumed: "1.234,56"
// becomes "1.234.56", where reading stops after 1.234, and the result is 0. Infinity and NaN also
// give 0, so sums stay finite.
double paypalParseAmount(const std::string& s) {
  std::string t = s;
  std::replace(t.begin(), t.end(), ',', '.');
  try {
    size_t n = 0;
    double v = std::stod(t, &n);
    if (n != t.size() || !std::isfinite(v)) return 0;
    return v;
  } catch (const std::exception&) {
    // a value that is no number is read as 0, as the API leaves empty amounts
    return 0;
  }
}

// Keeps the first of equal pieces and the order of the rest. The comparison is exact, and empty
// pieces are kept, so callers filter them out beforehand.
std::string uniqueJoin(const std::vector<std::string>& teile, const std::string& sep) {
  std::vector<std::string> kept;
  for (const auto& t : teile)
    if (std::find(kept.begin(), kept.end(), t) == kept.end()) kept.push_back(t);
  return join(kept, sep);
}

// Returns the token and the scopes granted with it. Blanks around ID and secret, as copying leaves
// them, are cut off; if one of them is then empty, the call throws before anything is sent.
std::pair<std::string, std::string> paypalTokenHolen(const std::string& clientID, const std::string& secret,
                                                     const std::string& mode) {
  std::string id = trim(clientID), geheim = trim(secret);
  if (id.empty() || geheim.empty())
    throw Error("für dieses PayPal-Konto sind keine API-Zugangsdaten hinterlegt (Client-ID und Secret)");
  HttpAnfrage a;
  a.Methode = "POST";
  a.Pfad = "/v1/oauth2/token";
  a.Body = "grant_type=client_credentials";
  a.BasicUser = id;
  a.BasicPasswort = geheim;
  a.Kopfzeilen = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  a.TimeoutSekunden = 45;
  a.MaxBody = 1 << 20;
  HttpAntwort r;
  try {
    r = senden(a, mode);
  } catch (const HttpTransportFehler&) {
    rethrowWrapped("PayPal ist nicht erreichbar");
  }
  json::object o = jsonObjekt(r.Body);
  // Handled before the general error because the usual cause is a credential or mode mix-up, which
  // the bare API text would not explain.
  if (r.Status == 401)
    throw Error("PayPal-Authentifizierung fehlgeschlagen (401 – Client Authentication failed). Der OAuth-Aufruf an " +
                paypalAPIBase(mode) + " wurde abgelehnt. Bitte prüfen: (1) Modus passt zu den Zugangsdaten – dieses "
                "Konto ist auf „" + modusLabel(mode) + "“ gestellt; Sandbox-Zugangsdaten funktionieren NUR im Modus "
                "Sandbox, Live-Zugangsdaten NUR im Modus Live. (2) Client-ID und Secret stammen aus derselben REST-App "
                "im PayPal-Developer-Dashboard. (3) Das Secret wurde vollständig und ohne Leerzeichen kopiert (im "
                "Zweifel im Dashboard neu erzeugen und erneut speichern).");
  // Redirect answers also come through here. Without an access_token in the body they end in the
  // error below.
  if (r.Status < 400) {
    std::string token = strVon(o, "access_token");
    if (token.empty()) throw Error("PayPal lieferte kein Access-Token zurück");
    return {token, strVon(o, "scope")};
  }
  throw Error("PayPal-API-Fehler (" + std::to_string(r.Status) + "): " + fehlerText(r.Body, o));
}

// Asks PayPal to invalidate the token, with the same credentials that obtained it. A refusal or a
// transport failure is thrown; the caller decides what that means.
void paypalTokenBeenden(const std::string& clientID, const std::string& secret, const std::string& mode,
                        const std::string& token) {
  HttpAnfrage a;
  a.Methode = "POST";
  a.Pfad = "/v1/oauth2/token/terminate";
  a.Body = formKodieren({{"token", token}, {"token_type_hint", "ACCESS_TOKEN"}});
  a.BasicUser = trim(clientID);
  a.BasicPasswort = trim(secret);
  a.Kopfzeilen = {"Content-Type: application/x-www-form-urlencoded"};
  a.TimeoutSekunden = 30;
  HttpAntwort r = senden(a, mode);
  if (r.Status >= 400) throw Error("HTTP " + std::to_string(r.Status));
}

// Compares whole words of the list, so a scope that merely contains the wanted text does not
// count. An empty list is accepted: the answer then says nothing about permissions, and a missing
// one shows up as a 403 on the request itself.
bool paypalHatScope(const std::string& scopes, const std::string& wanted) {
  if (trim(scopes).empty()) return true;
  std::string w;
  // The loop runs one step past the end so that the last word, which no blank follows, is compared
  // too.
  for (size_t i = 0; i <= scopes.size(); ++i) {
    if (i == scopes.size() || std::isspace(static_cast<unsigned char>(scopes[i]))) {
      if (w == wanted) return true;
      w.clear();
    } else {
      w += scopes[i];
    }
  }
  return false;
}

// Failures of the first login reach the caller unchanged, since they concern the credentials.
// Failures of the retry are caught and end in the missing-permission error, as does a second token
// that still lacks the scope.
std::string PaypalTokenFuerTransaktionen(const std::string& clientID, const std::string& secret,
                                         const std::string& mode) {
  auto [token, scope] = paypalTokenHolen(clientID, secret, mode);
  if (paypalHatScope(scope, kScope)) return token;
  try {
    // The old token has to go first, as a newly enabled permission comes only with a new token. If
    // ending it fails, no second login is tried.
    paypalTokenBeenden(clientID, secret, mode, token);
    auto [t2, s2] = paypalTokenHolen(clientID, secret, mode);
    if (paypalHatScope(s2, kScope)) return t2;
  } catch (const std::exception& e) {
    // The help text below says what to do; the retry's own failure is logged only.
    log::line(log::kHinweis, std::string("PayPal: neues Token mit Transaktionssuche nicht erhalten: ") + e.what());
  }
  ohneSuche(mode);
}

std::string paypalTransaktionssucheHinweis(const std::string& mode) {
  return "PayPal verweigert den Abruf der Zahlungen (403 – „Authorization failed due to insufficient permissions“): "
         "Der REST-App fehlt die Berechtigung „Transaction Search“. So beheben: (1) developer.paypal.com → Apps & "
         "Credentials → oben auf „" +
         modusLabel(mode) +
         "“ umschalten (Live und Sandbox haben getrennte Einstellungen) → die App mit dieser Client-ID öffnen. (2) "
         "Unter „Features“ bzw. „Other features“ das Häkchen bei „Transaction Search“ setzen und speichern. (3) Das "
         "geht nur mit einem PayPal-Geschäftskonto. PayPal stellt die neue Berechtigung erst mit einem neuen Token "
         "aus. Der KontorBuchhaus verwirft dazu das alte Token und fordert ein neues an; greift die Änderung trotzdem "
         "noch nicht, kann es nach dem Aktivieren bis zu neun Stunden dauern. Bis dahin lassen sich die Zahlungen per "
         "CSV-Export aus PayPal einlesen (Aktivitäten → Berichte).";
}

// Gives the text for display, without the marker that ohneSuche puts in front. A null pointer
// gives an empty text.
std::string PaypalFehlertext(const std::exception_ptr& e) {
  if (!e) return "";
  std::string t = errorText(e);
  std::string prefix = std::string(kOhneTransaktionssuche) + ": ";
  if (t.rfind(prefix, 0) == 0) return t.substr(prefix.size());
  return t;
}

// Hands over each transaction as soon as its page is read, so op may have received some before a
// later request throws. Equal start and end still give one request; a start after the end gives
// none.
void paypalFetchTransactionsEach(const std::string& token, const std::string& mode,
                                 std::chrono::system_clock::time_point start,
                                 std::chrono::system_clock::time_point end,
                                 const std::function<void(const PaypalTransaction&)>& op) {
  using namespace std::chrono;
  // Cut to whole seconds, because the windows are joined in steps of one second.
  auto fensterStart = time_point_cast<seconds>(start);
  auto ende = time_point_cast<seconds>(end);
  while (fensterStart <= ende) {
    // Both ends belong to the window, so the next one begins a second later and no second is asked
    // for twice. From 1 January 00:00:00 the first window ends on 31 January 00:00:00 and the
    // second begins at 00:00:01 that day.
    auto fensterEnde = std::min(fensterStart + days{30}, ende);
    for (int seite = 1;; ++seite) {
      HttpAnfrage a;
      a.Pfad = "/v1/reporting/transactions?" +
               formKodieren({{"balance_affecting_records_only", "Y"},
                             {"end_date", utcText(fensterEnde)},
                             {"fields", "transaction_info,payer_info,cart_info"},
                             {"page", std::to_string(seite)},
                             {"page_size", "100"},
                             {"start_date", utcText(fensterStart)}});
      a.Kopfzeilen = {"Authorization: Bearer " + token, "Accept: application/json",
                      "PayPal-Enforce-ISO8601-Format: true"};
      a.TimeoutSekunden = 45;
      HttpAntwort r;
      try {
        r = senden(a, mode);
      } catch (const HttpTransportFehler&) {
        rethrowWrapped("PayPal-Anfrage fehlgeschlagen");
      }
      boost::system::error_code ec;
      json::value v = json::parse(r.Body, ec);
      // Broken JSON is an error of its own only in a successful answer. An error answer goes on
      // with an empty object, so that its status and raw body are reported instead.
      if ((ec || !v.is_object()) && r.Status < 400)
        throw Error("PayPal-Antwort ist kein gültiges JSON: " + (ec ? ec.message() : std::string("kein Objekt")));
      json::object o = (!ec && v.is_object()) ? v.as_object() : json::object{};
      // Must stand before the general check, which would turn the missing permission into a plain
      // Error that callers cannot tell apart.
      if (r.Status == 403) ohneSuche(mode);
      if (r.Status >= 400) throw Error("PayPal-API-Fehler (" + std::to_string(r.Status) + "): " + fehlerText(r.Body, o));
      int n = 0;
      if (auto it = o.find("transaction_details"); it != o.end() && it->value().is_array())
        for (const auto& e : it->value().as_array()) {
          if (!e.is_object()) continue;
          if (auto t = normalisieren(e.as_object())) {
            op(*t);
            ++n;
          }
        }
      if (n < 100) break;
    }
    fensterStart = fensterEnde + seconds{1};
  }
}

// Collects the whole period in memory. If any request throws, the transactions gathered so far are
// lost with the exception, so a caller gets the full list or none.
std::vector<PaypalTransaction> PaypalFetchTransactions(const std::string& token, const std::string& mode,
                                                       std::chrono::system_clock::time_point start,
                                                       std::chrono::system_clock::time_point end) {
  std::vector<PaypalTransaction> out;
  paypalFetchTransactionsEach(token, mode, start, end, [&](const PaypalTransaction& t) { out.push_back(t); });
  return out;
}

std::vector<PaypalTransaction> PaypalAPIAbrufen(const std::string& clientID, const std::string& secret,
                                                const std::string& mode, std::chrono::system_clock::time_point start,
                                                std::chrono::system_clock::time_point end) {
  return PaypalFetchTransactions(PaypalTokenFuerTransaktionen(clientID, secret, mode), mode, start, end);
}

// Goes through three stages: login, a token with the search permission, and a fetch of the last 24
// hours. A failed login gives neither flag; a failure in a later stage sets the second flag,
// meaning that the credentials work but the fetch does not.
PaypalTestErgebnis PaypalTestConnection(const std::string& clientID, const std::string& secret,
                                        const std::string& mode) {
  try {
    // The token is not used further. This call exists to tell wrong credentials from a missing
    // permission, which the next stage could not separate.
    paypalTokenHolen(clientID, secret, mode);
  } catch (const std::exception& e) {
    return {false, false, e.what()};
  }
  auto warnung = [&](const std::exception_ptr& e) {
    return PaypalTestErgebnis{false, true,
                              "Anmeldung bei PayPal erfolgreich (Modus " + modusLabel(mode) +
                                  "), der Abruf der Zahlungen aber nicht. " + PaypalFehlertext(e)};
  };
  std::string token;
  try {
    token = PaypalTokenFuerTransaktionen(clientID, secret, mode);
  } catch (const std::exception&) {
    return warnung(std::current_exception());
  }
  try {
    auto now = uhr::jetzt();
    PaypalFetchTransactions(token, mode, now - std::chrono::hours{24}, now);
  } catch (const std::exception&) {
    return warnung(std::current_exception());
  }
  return {true, false,
          "PayPal-Verbindung erfolgreich (Modus " + modusLabel(mode) +
              "): Anmeldung und Abruf der Zahlungen funktionieren."};
}

// Returns the EUR balance and the local time it applies to. The current time passed in is used
// when the answer holds no readable time.
std::pair<double, std::string> paypalGuthabenAusAntwort(const std::string& body,
                                                        std::chrono::system_clock::time_point now) {
  json::object o = jsonObjekt(body);
  std::time_t zeit = std::chrono::system_clock::to_time_t(now);
  for (const char* k : {"as_of_time", "last_refresh_time"}) {
    auto it = o.find(k);
    if (it == o.end()) continue;
    std::string v = trim(jsonText(&it->value()));
    if (v.empty()) continue;
    if (auto t = rfc3339Zeitpunkt(v)) zeit = *t;
    // The first filled field decides, even if it could not be read as a time.
    break;
  }
  if (auto it = o.find("balances"); it != o.end() && it->value().is_array()) {
    for (const auto& e : it->value().as_array()) {
      if (!e.is_object()) continue;
      const auto& eo = e.as_object();
      auto c = eo.find("currency");
      if (c == eo.end() || toUpper(jsonText(&c->value())) != "EUR") continue;
      // The total balance is preferred; the available one serves when the total is missing or
      // empty. A reported "0.00" is a valid balance and is returned.
      for (const char* k : {"total_balance", "available_balance"}) {
        auto b = eo.find(k);
        if (b == eo.end() || !b->value().is_object()) continue;
        auto w = b->value().as_object().find("value");
        if (w == b->value().as_object().end()) continue;
        std::string wert = trim(jsonText(&w->value()));
        if (wert.empty()) continue;
        return {money::Round2(paypalParseAmount(wert)), ortszeitText(zeit)};
      }
    }
  }
  throw Error("PayPal hat kein Euro-Guthaben gemeldet");
}

std::pair<double, std::string> PaypalGuthabenAbrufen(const std::string& clientID, const std::string& secret,
                                                     const std::string& mode) {
  std::string token = PaypalTokenFuerTransaktionen(clientID, secret, mode);
  HttpAnfrage a;
  a.Pfad = "/v1/reporting/balances?currency_code=EUR";
  a.Kopfzeilen = {"Authorization: Bearer " + token, "Accept: application/json"};
  a.TimeoutSekunden = 30;
  a.MaxBody = 1 << 20;
  HttpAntwort r;
  try {
    r = senden(a, mode);
  } catch (const HttpTransportFehler&) {
    rethrowWrapped("PayPal-Anfrage fehlgeschlagen");
  }
  // A 403 stays a plain Error here, with PayPal's own text, unlike in the transaction search.
  if (r.Status >= 400)
    throw Error("PayPal-Guthaben (" + std::to_string(r.Status) + "): " + fehlerText(r.Body, jsonObjekt(r.Body)));
  return paypalGuthabenAusAntwort(r.Body, uhr::jetzt());
}

}  // namespace kh::finance

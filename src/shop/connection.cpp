/*
 * Reads, checks and stores shop connections, and keeps what their sync runs leave behind: results,
 * the point where the next order pull goes on, open notes and errors. A row passes from the shared
 * column list through scanConnection() into a Connection, which then decides for itself whether it
 * is due. Save() does its checks before it writes and seals the access data; DecryptCredentials()
 * opens them again and renews older seals on the way. A result that could not be stored is queued
 * and written later, unless a newer one got there first. The pull position lives in `settings`,
 * not in the connection's row, so reading and deleting must cover both tables.
 */
#include "shop/connection.h"

#include "schema/regel.h"

#include <boost/json.hpp>

#include <ctime>
#include <map>
#include <mutex>

#include "common/aussenziel.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "common/utf8.h"
#include "db/lauf.h"
#include "db/nachtrag.h"
#include "geheim/geheim.h"
#include "schema/regel.h"
#include "settings/settings.h"
#include "shipping/versand.h"
#include "shop/anbindungszahlen.h"
#include "shop/shophttp.h"

namespace json = boost::json;

namespace kh::shop {
namespace {

// Goes into sealing and opening alike. Access data already stored were sealed under this name, so
// it has to stay as it is.
const char* const kSiegelName = "shop";

// The order is a contract with scanConnection(), which reads by position from 0 (`id`) to 29
// (`invoice_upload_since`). A new column belongs at the end; one put in the middle would shift
// every later field.
const char* const kSpalten =
    "`id`, `betrieb_id`, `name`, `platform`, `base_url`, `auth_type`, `credentials_enc`, `credentials_iv`, "
    "`last_sync_at`, `last_sync_status`, `last_sync_message`, `sync_products`, `sync_stock`, `sync_orders`, "
    "`sync_mode`, `last_order_number`, `order_status_filter`, `default_warehouse_id`, `stock_owner`, "
    "`paypal_autopay`, `is_active`, `status_on_paid`, `status_on_shipped`, `status_push_since`, "
    "`sync_interval_minutes`, `status_on_cancelled`, `item_description_enabled`, `sync_shipments`, "
    "`last_order_sync_at`, `invoice_upload_since`";

// Keeps NULL apart from a text, which normalizeDateTime() alone does not: it turns NULL into an
// empty string.
std::optional<std::string> optZeit(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return normalizeDateTime(v);
}

Connection scanConnection(const db::Row& r) {
  Connection c;
  c.ID = r.get<int64_t>(0);
  c.BetriebID = r.get<int64_t>(1);
  c.Name = r.get<std::string>(2);
  c.Platform = r.get<std::string>(3);
  c.BaseURL = r.get<std::string>(4);
  c.AuthType = r.get<std::string>(5);
  c.CredentialsEnc = r.opt<std::string>(6);
  c.CredentialsIV = r.opt<std::string>(7);
  c.LastSyncAt = optZeit(r.at(8));
  c.LastSyncStatus = r.opt<std::string>(9);
  c.LastSyncMessage = r.opt<std::string>(10);
  c.SyncProducts = r.get<bool>(11);
  c.SyncStock = r.get<bool>(12);
  c.SyncOrders = r.get<bool>(13);
  c.SyncMode = r.get<std::string>(14);
  c.LastOrderNumber = r.opt<std::string>(15);
  c.OrderStatusFilter = r.opt<std::string>(16);
  // Without a warehouse the field keeps its default; Save() in turn stores NULL for ids of 0 or
  // less.
  if (!r.at(17).isNull()) c.DefaultWarehouseID = r.get<int64_t>(17);
  c.StockOwner = r.get<std::string>(18);
  c.PaypalAutopay = r.get<bool>(19);
  c.IsActive = r.get<bool>(20);
  c.StatusOnPaid = r.get<std::string>(21);
  c.StatusOnShipped = r.get<std::string>(22);
  // An empty text stands for NULL here, and StatusRueckmeldungAktiv() tests for just that.
  c.StatusPushSince = normalizeDateTime(r.at(23));
  c.SyncIntervalMinutes = r.get<int64_t>(24);
  c.StatusOnCancelled = r.get<std::string>(25);
  // The column says "on", the field says "off". NULL counts as on, so the field becomes true just
  // for a stored 0. The shipment flag below works the same way.
  c.PositionsbeschreibungAus = !r.at(26).isNull() && !r.get<bool>(26);
  c.SendungsabgleichAus = !r.at(27).isNull() && !r.get<bool>(27);
  c.LastOrderSyncAt = optZeit(r.at(28));
  c.InvoiceUploadSince = normalizeDateTime(r.at(29));
  return c;
}

// The setting that holds where a connection's next order pull goes on; a
// value the pulls keep moving ("_last_"), no setting of the user's.
constexpr std::string_view kFortsetzungPraefix = "shop_abruf_last_fortsetzung_";

// Reading, storing and deleting build the key here, so they meet at the same row: connection 7
// uses "shop_abruf_last_fortsetzung_7".
std::string fortsetzungSchluessel(int64_t id) { return std::string(kFortsetzungPraefix) + std::to_string(id); }

// One statement for all connections read, not one for each.
void fortsetzungenLaden(const db::DB& db, std::vector<Connection>& cs) {
  if (cs.empty()) return;
  std::map<std::string, std::string> werte;
  // To LIKE, the underscores of the prefix match any character, so other keys could come along.
  // They do no harm, because the map is searched for the exact key of each connection.
  for (const auto& r : db.query("SELECT `key`, `value` FROM `settings` WHERE `key` LIKE ?",
                                {std::string(kFortsetzungPraefix) + "%"}))
    if (!r.at(1).isNull()) werte[r.get<std::string>(0)] = r.get<std::string>(1);
  if (werte.empty()) return;
  // A missing or blank value leaves the field unset, which means the next pull has no position to
  // go on from.
  for (auto& c : cs)
    if (auto it = werte.find(fortsetzungSchluessel(c.ID)); it != werte.end() && !trim(it->second).empty())
      c.OrderPullFortsetzung = trim(it->second);
}

// Common path of the list queries. The SQL has to select exactly kSpalten, since the rows go to
// scanConnection() by position.
std::vector<Connection> lesen(const db::DB& db, const std::string& sql, const db::Params& p) {
  std::vector<Connection> out;
  for (const auto& r : db.query(sql, p)) out.push_back(scanConnection(r));
  fortsetzungenLaden(db, out);
  return out;
}

db::Value nullWennLeer(const std::string& s) { return s.empty() ? db::Value() : db::Value(s); }

// Empty fields are left out of the sealed JSON; feldText() turns a missing key back into an empty
// string, so nothing is lost between writing and reading.
void textFeld(json::object& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}

std::string feldText(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_string() ? std::string(it->value().get_string()) : std::string();
}

}  // namespace

// "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DDTHH:MM:SS") read as local time.
std::optional<uhr::Zeitpunkt> lokalLesen(const std::string& s) {
  // The skipped character between date and time may be a blank or a T, and it does not count among
  // the six numbers expected. Text after the seconds is ignored; anything shorter than 19
  // characters gives no time.
  std::tm tm{};
  if (s.size() < 19 ||
      std::sscanf(s.c_str(), "%4d-%2d-%2d%*c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return std::nullopt;
  // std::tm counts years from 1900 and months from 0, so 2026-07 becomes 126 and 6.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // A negative value leaves it to the conversion to find out whether summer time applied. A fixed
  // 0 would put times in summer an hour off.
  tm.tm_isdst = -1;
  return uhr::ausLokal(tm);
}

// The base address does not count. Save() takes an empty result as "no new access data entered"
// and then keeps the stored ones, unless replacing was asked for.
bool Credentials::IsEmpty() const {
  return APIToken.empty() && ConsumerKey.empty() && ConsumerSecret.empty() && Username.empty() && Password.empty();
}

// The base address is not part of the sealed text: it has its own column, and DecryptCredentials()
// adds it from there. `InnenErlaubt` is not stored either.
std::string credentialsAlsJSON(const Credentials& c) {
  json::object o;
  textFeld(o, "api_token", c.APIToken);
  textFeld(o, "consumer_key", c.ConsumerKey);
  textFeld(o, "consumer_secret", c.ConsumerSecret);
  textFeld(o, "username", c.Username);
  textFeld(o, "password", c.Password);
  return json::serialize(o);
}

Credentials credentialsAusJSON(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  // With the error code passed in, a parse failure does not throw by itself. A text that parses to
  // something other than an object is refused as well, before get_object() relies on the type.
  if (ec || !v.is_object()) throw Error("die Zugangsdaten sind kein JSON-Objekt");
  const auto& o = v.get_object();
  Credentials c;
  c.APIToken = feldText(o, "api_token");
  c.ConsumerKey = feldText(o, "consumer_key");
  c.ConsumerSecret = feldText(o, "consumer_secret");
  c.Username = feldText(o, "username");
  c.Password = feldText(o, "password");
  return c;
}

// NULL becomes an empty text. Otherwise the result has at most second precision, so "2026-07-01
// 10:00:00.123" loses its last four characters.
std::string normalizeDateTime(const db::Value& v) {
  if (v.isNull()) return {};
  std::string s = v.asString();
  // MariaDB may hand a DATETIME with fractions; the form stays seconds.
  if (s.size() > 19 && s[19] == '.') s.resize(19);
  return s;
}

// Case and surrounding blanks do not matter, and anything other than "shop" falls back to "kh".
// Save() uses it before writing and StockOwnerShop() when reading, so an odd stored value is
// judged in the same way.
std::string normalizeStockOwner(const std::string& s) { return equalFold(trim(s), "shop") ? "shop" : "kh"; }

std::string statusWert(const std::string& s, std::string_view spalte) {
  // a status longer than its column is refused by name, never shortened
  // into one the shop does not know
  return schema::WertPruefen("shop_connections", spalte, trim(s));
}

// Used on saving and on reading, so a value outside the range in the table still acts as a valid
// one. 0 or less means unset and gives 60, 3 is raised to 5, 20000 is cut to 10080, which is one
// week. The test for 0 has to come before the one for 5.
int64_t intervallMinuten(int64_t stored) {
  if (stored <= 0) return 60;
  if (stored < 5) return 5;
  if (stored > 10080) return 10080;
  return stored;
}

// Stops at the first problem with an Invalid error that names it. Nothing is written or changed
// here, so Save() can call it first.
void validateConnection(const ConnectionInput& in) {
  if (trim(in.Name).empty()) throw Invalid("bitte einen Namen angeben");
  static const char* const plattformen[] = {"ebay",    "other",    "amazon",  "gambio",
                                            "magento", "shopify", "shopware", "woocommerce"};
  bool bekannt = false;
  // The comparison is exact: "Shopware" with a capital is refused. Later code compares the stored
  // name in the same lower-case spelling.
  for (const char* p : plattformen) bekannt = bekannt || in.Platform == p;
  if (!bekannt) throw Invalid("ungültige Plattform");
  if (trim(in.BaseURL).empty()) throw Invalid("bitte eine Basis-URL angeben");
  if (in.BetriebID <= 0) throw Invalid("bitte einen Betrieb zuordnen");
  shipping::validateBaseURL(in.BaseURL);
}

// Tells whether a status is named in the comma-separated filter. Without a filter the answer is
// false, not "everything selected", so a caller that treats a missing filter as no restriction has
// to test for that itself.
bool Connection::StatusGewaehlt(const std::string& value) const {
  if (!OrderStatusFilter) return false;
  for (const auto& e : split(*OrderStatusFilter, ',')) {
    // Blanks around an entry are ignored, so "processing, completed" matches "completed". Apart
    // from Amazon the case has to agree.
    const std::string t = trim(e);
    if (t == value) return true;
    // Amazon names its statuses in several spellings (Unshipped, UNSHIPPED).
    if (Platform == "amazon" && !t.empty() && equalFold(t, trim(value))) return true;
  }
  return false;
}

// A status for paid or shipped and a start time are both needed. The status for cancelled orders
// does not count, just as in Save(), which sets and clears the start time by the same rule.
bool Connection::StatusRueckmeldungAktiv() const {
  return (!StatusOnPaid.empty() || !StatusOnShipped.empty()) && !StatusPushSince.empty();
}

// Works on the clamped interval, so the text shows what the scheduler really uses. 90 gives "alle
// 90 Minuten", 60 "jede Stunde", 120 "alle 2 Stunden".
std::string Connection::SyncIntervallText() const {
  const int64_t m = intervallMinuten(SyncIntervalMinutes);
  if (m % 60 != 0) return "alle " + std::to_string(m) + " Minuten";
  if (m == 60) return "jede Stunde";
  return "alle " + std::to_string(m / 60) + " Stunden";
}

// Belongs with SyncIntervallWert(): both split at whole hours, so the pair reads 90 "min" or 2
// "h". Changing the test in one of them would make the form show and save a different interval.
std::string Connection::SyncIntervallEinheit() const {
  return intervallMinuten(SyncIntervalMinutes) % 60 != 0 ? "min" : "h";
}

int64_t Connection::SyncIntervallWert() const {
  const int64_t m = intervallMinuten(SyncIntervalMinutes);
  return m % 60 != 0 ? m : m / 60;
}

// Due half a minute before the interval is over: after a run at 10:00:00 with 60 minutes, from
// 10:59:30 on. Otherwise a scheduler tick a few seconds early would put the run off to its next
// turn. A connection without a readable last run is due at once.
bool Connection::SyncFaellig(std::chrono::system_clock::time_point now) const {
  if (!IsActive || !SyncOrders || SyncMode != "auto") return false;
  if (LastSyncAt && !trim(*LastSyncAt).empty())
    if (auto t = lokalLesen(trim(*LastSyncAt)))
      return now >= *t + std::chrono::minutes(intervallMinuten(SyncIntervalMinutes)) - std::chrono::seconds(30);
  return true;
}

bool Connection::StockOwnerShop() const { return normalizeStockOwner(StockOwner) == "shop"; }

// A business id of 0 or less lists the connections of all businesses. Ordering by id after the
// name keeps connections of the same name in a stable order.
std::vector<Connection> Repository::List(int64_t betriebID) const {
  // A sync result that waits for the database (SyncErgebnisNachholen) is
  // stored before the connections are shown or run again.
  db::nachholen();
  try {
    if (betriebID > 0)
      return lesen(DB, std::string("SELECT ") + kSpalten +
                           " FROM `shop_connections` WHERE `betrieb_id` = ? ORDER BY `name`, `id`",
                   {betriebID});
    return lesen(DB, std::string("SELECT ") + kSpalten + " FROM `shop_connections` ORDER BY `name`, `id`", {});
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Verbindungen konnten nicht geladen werden");
  }
}

// The query narrows to active, automatic connections that sync orders; whether the interval has
// passed is decided in SyncFaellig(), because clamping and the half-minute allowance are written
// there and not in SQL.
std::vector<Connection> Repository::DueForAutoSync(std::chrono::system_clock::time_point now) const {
  std::vector<Connection> alle;
  try {
    alle = lesen(DB,
                 std::string("SELECT ") + kSpalten +
                     " FROM `shop_connections` WHERE `is_active` = 1 AND `sync_orders` = 1 AND `sync_mode` = "
                     "'auto' ORDER BY `name`, `id`",
                 {});
  } catch (const std::exception&) {
    rethrowWrapped("fällige Shop-Verbindungen konnten nicht geladen werden");
  }
  std::vector<Connection> out;
  // Due connections are moved out of `alle`, which is not used afterwards.
  for (auto& c : alle)
    if (c.SyncFaellig(now)) out.push_back(std::move(c));
  return out;
}

Connection Repository::Get(int64_t id) const {
  // A list of one, so that the pull position is loaded by the same function as for List().
  // Database errors pass through without the added message the list methods give.
  std::vector<Connection> eine{
      scanConnection(DB.queryRow(std::string("SELECT ") + kSpalten + " FROM `shop_connections` WHERE `id` = ?", {id}))};
  fortsetzungenLaden(DB, eine);
  return std::move(eine.front());
}

namespace {

// A base address as two connections would share it: trimmed, lower case,
// without scheme, user part, the scheme's own port and trailing slashes,
// every name of the machine itself (localhost, 127.x.x.x, ::1) as one, and
// without the REST ending a WooCommerce address may be given with. So
// http://localhost:8080 and http://127.0.0.1:8080/ are one shop.
std::string adresseVergleich(const std::string& url) {
  // The result is meant for comparing, not for calling: the path is lower-cased too and the scheme
  // is gone, so the same host under http and https counts as one shop.
  std::string t = toLower(trim(url));
  std::string schema;
  if (auto p = t.find("://"); p != std::string::npos) {
    schema = t.substr(0, p);
    t.erase(0, p + 3);
  }
  // The host ends at the first slash, question mark or hash. Cutting there first keeps an @ or a
  // colon in the path or query from being taken for a user part or a port.
  const size_t ende = t.find_first_of("/?#");
  std::string host = t.substr(0, ende), rest = ende == std::string::npos ? "" : t.substr(ende);
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  std::string port;
  // An IPv6 address contains colons itself, so its port is looked for behind the closing bracket:
  // "[::1]:8080" gives host "::1" and port "8080". The plain search for the last colon would split
  // the address.
  if (startsWith(host, "[")) {
    const size_t zu = host.find(']');
    if (zu != std::string::npos) {
      if (zu + 1 < host.size() && host[zu + 1] == ':') port = host.substr(zu + 2);
      host = host.substr(1, zu - 1);
    }
  } else if (auto d = host.rfind(':'); d != std::string::npos) {
    port = host.substr(d + 1);
    host.erase(d);
  }
  // A port is dropped just when it belongs to the scheme given: 443 with https goes, 443 with http
  // stays. Without a scheme the port is kept.
  if ((schema == "http" && port == "80") || (schema == "https" && port == "443")) port.clear();
  if (host == "localhost" || host == "::1" || startsWith(host, "127.") || endsWith(host, ".localhost")) host = "localhost";
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  // Slashes are removed before this, so that "/wp-json/wc/v3/" is recognised, and again after it
  // for what stood in front of the ending. At most one ending is taken off.
  for (const char* wp : {"/wp-json/wc/v3", "/wp-json"})
    if (endsWith(rest, wp)) {
      rest.erase(rest.size() - std::string(wp).size());
      break;
    }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return host + (port.empty() ? "" : ":" + port) + rest;
}

}  // namespace

// Creates a connection when the id is 0 or less and otherwise updates the one given; returns its
// id. Checks, normalising and sealing come before the single write, so a refused input leaves the
// row as it was.
int64_t Repository::Save(int64_t id, const ConnectionInput& in) const {
  validateConnection(in);
  // A base address inside the own network is refused unless the
  // administrators allow such hosts; every request checks again.
  netz::ausgehendesZielPruefen(adresseHost(trim(in.BaseURL)), settings::AusgehendInnenErlaubt(DB));
  // Two connections to one shop would pull every order twice and bill it
  // twice. Marketplaces share their endpoint among all sellers: their
  // accounts are told apart by the access data.
  if (in.Platform != "amazon" && in.Platform != "ebay") {
    // Addresses are compared in normalised form, which SQL cannot do, so the other shops' rows are
    // read and converted one by one. The connection being saved is left out, otherwise it would
    // collide with itself; inactive ones do count.
    const std::string eigene = adresseVergleich(in.BaseURL);
    for (const auto& r : DB.query("SELECT `id`, `name`, `base_url` FROM `shop_connections` WHERE `id` <> ? AND "
                                  "`platform` NOT IN ('amazon', 'ebay') ORDER BY `id`",
                                  {id > 0 ? id : int64_t(0)}))
      if (adresseVergleich(r.get<std::string>(2)) == eigene)
        throw Invalid("für diese Shop-Adresse besteht bereits die Verbindung „" + r.get<std::string>(1) +
                      "“ – eine zweite würde jede Bestellung noch einmal abrufen und berechnen");
  }
  // The marketplaces keep articles in their portal and refuse their pull:
  // product sync stays off there, whatever the form sent.
  const bool artikel = in.SyncProducts && in.Platform != "amazon" && in.Platform != "ebay";
  // Derived from the platform, not taken from the input: WooCommerce uses "basic", the rest
  // "apikey".
  const std::string auth = in.Platform == "woocommerce" ? "basic" : "apikey";
  // Anything but "auto" is stored as "manual", so an unknown mode does not start scheduled runs.
  const std::string modus = in.SyncMode == "auto" ? "auto" : "manual";
  const std::string owner = normalizeStockOwner(in.StockOwner);
  const std::string paid = statusWert(in.StatusOnPaid, "status_on_paid"),
                    shipped = statusWert(in.StatusOnShipped, "status_on_shipped"),
                    cancelled = statusWert(in.StatusOnCancelled, "status_on_cancelled");
  schema::ZeilePruefen("shop_connections", {{"name", trim(in.Name)}, {"order_status_filter", trim(in.OrderStatusFilter)}});
  // The cancelled status alone does not switch the status reports on. This flag decides below
  // whether the start time is set, kept or cleared.
  const bool rueckmeldung = !paid.empty() || !shipped.empty();
  const int64_t intervall = intervallMinuten(in.SyncIntervalMinutes);
  // Stays empty when no access data were entered. The key is demanded first, so a missing one is
  // reported before anything is sealed.
  std::optional<std::string> siegel;
  if (!in.Zugang.IsEmpty()) {
    geheim::SchluesselVerlangen(EncryptionKey);
    siegel = geheim::Versiegeln(EncryptionKey, kSiegelName, credentialsAlsJSON(in.Zugang));
  }
  // Three cases for an update: new access data replace the old; none entered but replacing asked
  // for stores NULL and so removes them; otherwise the stored ones stay. Without the last case,
  // editing just the name would wipe the access data.
  const bool ersetzen = siegel.has_value() || in.ZugangErsetzen;
  const db::Value lager = in.DefaultWarehouseID > 0 ? db::Value(in.DefaultWarehouseID) : db::Value();
  const db::Value filter = nullWennLeer(trim(in.OrderStatusFilter));
  if (id <= 0) {
    try {
      // The IV column is NULL because the present seal needs no separate one. If the shop is to
      // follow this stock, the mark starts at the newest stock movement, so movements recorded
      // earlier lie behind it. `owner` and `rueckmeldung` are bound once more at the end for the
      // two CASE expressions.
      auto r = DB.exec(
          "INSERT INTO `shop_connections` (`betrieb_id`, `name`, `platform`, `base_url`, `auth_type`, "
          "`credentials_enc`, `credentials_iv`, `sync_products`, `sync_stock`, `stock_owner`, `paypal_autopay`, "
          "`sync_orders`, `sync_mode`, `sync_interval_minutes`, `order_status_filter`, `default_warehouse_id`, "
          "`is_active`, `status_on_paid`, `status_on_shipped`, `status_on_cancelled`, `item_description_enabled`, "
          "`sync_shipments`, `status_push_since`, `stock_push_after_id`) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CASE WHEN ? = 1 THEN CURRENT_TIMESTAMP ELSE NULL END, "
          "CASE WHEN ? = 'shop' THEN (SELECT COALESCE(MAX(`id`), 0) FROM `stock_movements`) ELSE NULL END)",
          {in.BetriebID, in.Name, in.Platform, in.BaseURL, auth, siegel, artikel, in.SyncStock, owner,
           in.PaypalAutopay, in.SyncOrders, modus, intervall, filter, lager, in.IsActive, nullWennLeer(paid),
           nullWennLeer(shipped), nullWennLeer(cancelled), !in.PositionsbeschreibungAus, !in.SendungsabgleichAus,
           rueckmeldung, owner});
      return r.lastInsertId;
    } catch (const std::exception&) {
      rethrowWrapped("Shop-Verbindung konnte nicht angelegt werden");
    }
  }
  try {
    // The stock mark has to be assigned before `stock_owner`: MariaDB works through SET from left
    // to right, so a later CASE would already see the new owner. The mark moves to the newest
    // movement when the owner changes to "shop" or no mark exists, and is kept otherwise. The
    // report start time is likewise kept once set, so saving again does not move it; it is cleared
    // when neither status is left.
    DB.exec(
        "UPDATE `shop_connections` SET `stock_push_after_id` = CASE WHEN ? = 'shop' AND (`stock_owner` <> 'shop' OR "
        "`stock_push_after_id` IS NULL) THEN (SELECT COALESCE(MAX(`id`), 0) FROM `stock_movements`) ELSE "
        "`stock_push_after_id` END, `status_push_since` = CASE WHEN ? = 0 THEN NULL WHEN `status_push_since` IS "
        "NOT NULL THEN `status_push_since` ELSE CURRENT_TIMESTAMP END, `betrieb_id` = ?, `name` = ?, `platform` = "
        "?, `base_url` = ?, `auth_type` = ?, `credentials_enc` = CASE WHEN ? = 1 THEN ? ELSE `credentials_enc` "
        "END, `credentials_iv` = CASE WHEN ? = 1 THEN NULL ELSE `credentials_iv` END, `sync_products` = ?, "
        "`sync_stock` = ?, `stock_owner` = ?, `paypal_autopay` = ?, `sync_orders` = ?, `sync_mode` = ?, "
        "`sync_interval_minutes` = ?, `order_status_filter` = ?, `default_warehouse_id` = ?, `is_active` = ?, "
        "`status_on_paid` = ?, `status_on_shipped` = ?, `status_on_cancelled` = ?, `item_description_enabled` = ?, "
        "`sync_shipments` = ? WHERE `id` = ?",
        {owner, rueckmeldung, in.BetriebID, in.Name, in.Platform, in.BaseURL, auth, ersetzen, siegel, ersetzen,
         artikel, in.SyncStock, owner, in.PaypalAutopay, in.SyncOrders, modus, intervall, filter, lager, in.IsActive, nullWennLeer(paid), nullWennLeer(shipped), nullWennLeer(cancelled),
         !in.PositionsbeschreibungAus, !in.SendungsabgleichAus, id});
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Verbindung konnte nicht aktualisiert werden");
  }
  return id;
}

void Repository::Delete(int64_t id) const {
  try {
    // One transaction for both tables, so the pull position does not outlive its connection and
    // the connection does not lose its position if the delete fails.
    DB.transaction([&](db::Tx& tx) {
      tx.exec("DELETE FROM `shop_connections` WHERE `id` = ?", {id});
      tx.exec("DELETE FROM `settings` WHERE `key` = ?", {fortsetzungSchluessel(id)});
    });
  } catch (const std::exception&) {
    rethrowWrapped("Shop-Verbindung konnte nicht gelöscht werden");
  }
}

// Writes the result of a run that could reach the database. The time is set whatever the status
// says, so SyncFaellig() waits a full interval after a failed run too.
void Repository::UpdateSyncResult(int64_t id, const std::string& status, const std::string& message,
                                  const std::string& lastOrderNumber) const {
  // An empty order number means the run brought none and leaves the stored one in place; the value
  // is bound twice, for the test and for the assignment.
  DB.exec(
      "UPDATE `shop_connections` SET `last_sync_at` = ?, `last_sync_status` = ?, `last_sync_message` = ?, "
      "`last_order_number` = CASE WHEN ? = '' THEN `last_order_number` ELSE ? END WHERE `id` = ?",
      {uhr::jetztText(), status, message, lastOrderNumber, lastOrderNumber, id});
}

namespace {

// Links queued entries to the function that writes them. Entries still waiting carry this name, so
// changing it would leave them without their function.
constexpr const char* kNachtragsart = "shop_sync_ergebnis";

// Stored unless a later result of the connection was stored first.
void ergebnisNachtragen(const db::DB& db, const boost::json::object& o) {
  // The fields are read in full before the update, so an entry with a missing or mistyped one is
  // reported as invalid and changes nothing.
  int64_t id = 0;
  std::string um, status, message, nummer;
  try {
    id = o.at("id").to_number<int64_t>();
    um = std::string(o.at("um").as_string());
    status = std::string(o.at("status").as_string());
    message = std::string(o.at("meldung").as_string());
    nummer = std::string(o.at("nummer").as_string());
  } catch (const std::exception& e) {
    throw Error(ErrorKind::Invalid, std::string("kein Ergebnis einer Shop-Synchronisation: ") + e.what());
  }
  // The time of the run decides: an entry from 10:00 is dropped if the row already shows 10:05. As
  // the comparison is strict, writing the same entry a second time changes nothing.
  db.exec("UPDATE `shop_connections` SET `last_sync_at` = ?, `last_sync_status` = ?, `last_sync_message` = ?, "
          "`last_order_number` = CASE WHEN ? = '' THEN `last_order_number` ELSE ? END WHERE `id` = ? AND "
          "(`last_sync_at` IS NULL OR `last_sync_at` < ?)",
          {um, status, message, nummer, nummer, id, um});
}

}  // namespace

// May be called repeatedly and from several threads; the registration runs once. If it throws, the
// next call tries again.
void NachtragsartAnmelden() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { db::NachtragsartAnmelden(kNachtragsart, ergebnisNachtragen); });
}

// Queues a result for later. The time is taken now and not when the entry is written, since
// ergebnisNachtragen() compares it with results stored in between.
void SyncErgebnisNachholen(const Repository& repo, int64_t id, const std::string& status, const std::string& message,
                           const std::string& lastOrderNumber) {
  NachtragsartAnmelden();
  // The keys have to match those ergebnisNachtragen() reads. The last argument names the
  // connection, so entries of different connections have different labels.
  db::NachtragVormerken(repo.DB, kNachtragsart,
                        {{"id", id}, {"um", uhr::jetztText()}, {"status", status}, {"meldung", message},
                         {"nummer", lastOrderNumber}},
                        "shop_connections.sync_result#" + std::to_string(id));
}

// Both optional values mean "leave alone" when absent. For the position there is a third case: a
// blank text deletes it, which says the pull is complete. A pull that stopped midway passes the
// position and may leave the time out.
void Repository::MarkOrderPull(int64_t id, std::optional<std::chrono::system_clock::time_point> t,
                               const std::optional<std::string>& fortsetzung) const {
  // Time and position are written together. If one were stored without the other, the next pull
  // could start from a time that does not fit its position.
  DB.transaction([&](db::Tx& tx) {
    if (t)
      tx.exec("UPDATE `shop_connections` SET `last_order_sync_at` = ? WHERE `id` = ?",
              {uhr::zeitText(*t, "%Y-%m-%d %H:%M:%S"), id});
    if (fortsetzung && !trim(*fortsetzung).empty())
      settings::SetTx(tx, fortsetzungSchluessel(id), *fortsetzung);
    else if (fortsetzung)
      tx.exec("DELETE FROM `settings` WHERE `key` = ?", {fortsetzungSchluessel(id)});
  });
}

namespace {

// The open notes of a connection: set, and their document still standing
// (not cancelled or refunded; a payment's note also not paid), or the note
// of a draft the user deleted, which says what became of it until it is
// marked done. Read by the index on the connection and the note's time.
constexpr const char* kOffeneHinweise =
    " FROM `shop_orders` o LEFT JOIN `documents` d ON d.`id` = o.`document_id` WHERE o.`shop_connection_id` = ? AND "
    "o.`action_note_at` IS NOT NULL AND ((d.`id` IS NULL AND o.`action_note_kind` = 'geloescht') OR (d.`id` IS NOT "
    "NULL AND d.`status` NOT IN ('cancelled', 'refunded', 'written_off') AND d.`cancelled_by_document_id` IS NULL AND "
    "(o.`action_note_kind` IS NULL OR o.`action_note_kind` <> 'zahlung' OR (d.`status` <> 'paid' AND d.`paid_amount` "
    "< d.`total_gross` - 0.005))))";

}  // namespace

// Newest notes first, at most as many as asked for. An order without a number is shown by its
// external id, and a document id of 0 marks the note of a deleted draft. For payment notes half a
// cent is allowed for: with a total of 37.19, 37.18 paid keeps the note open, 37.19 closes it.
std::vector<OffenerHinweis> Repository::OffeneHinweise(int64_t connectionID, int64_t hoechstens) const {
  std::vector<OffenerHinweis> out;
  for (const auto& r : DB.query(std::string("SELECT o.`id`, COALESCE(NULLIF(o.`external_number`, ''), o.`external_id`), "
                                            "o.`action_note`, o.`action_note_at`, COALESCE(d.`id`, 0), "
                                            "COALESCE(d.`document_number`, ''), COALESCE(d.`document_type`, '')") +
                                    kOffeneHinweise + " ORDER BY o.`action_note_at` DESC, o.`id` DESC LIMIT ?",
                                {connectionID, hoechstens})) {
    OffenerHinweis h;
    h.ID = r.get<int64_t>(0);
    h.Bestellung = r.get<std::string>(1);
    h.Text = r.get<std::string>(2);
    h.Zeit = normalizeDateTime(r.at(3));
    h.BelegID = r.get<int64_t>(4);
    h.BelegNummer = r.get<std::string>(5);
    h.BelegTyp = r.get<std::string>(6);
    out.push_back(std::move(h));
  }
  return out;
}

// Shares its tables and conditions with OffeneHinweise(), so the number shown and the list cannot
// disagree about what is open.
int64_t Repository::OffeneHinweiseAnzahl(int64_t connectionID) const {
  return DB.queryRow(std::string("SELECT COUNT(*)") + kOffeneHinweise, {connectionID}).get<int64_t>(0);
}

// Clears the note but keeps the order's row. The connection id in the condition keeps a row of
// another connection from being touched, and the result is false when the note was already
// cleared.
bool Repository::HinweisErledigt(int64_t connectionID, int64_t orderRowID) const {
  return DB.exec("UPDATE `shop_orders` SET `action_note` = NULL, `action_note_kind` = NULL, `action_note_at` = NULL "
                 "WHERE `id` = ? AND `shop_connection_id` = ? AND `action_note_at` IS NOT NULL",
                 {orderRowID, connectionID})
             .rowsAffected > 0;
}

// Fills notes, import errors and report errors into connections already loaded. Each group has its
// own try block: if one cannot be read, it is logged and shown as empty while the other two still
// appear, so the list of connections does not fail over it.
void Repository::LadeRueckmeldeStand(std::vector<Connection>& connections) const {
  for (auto& c : connections) {
    c.HinweisAnzahl = 0;
    c.Hinweise.clear();
    try {
      // A count and the latest three; the rest on the list of open notes.
      c.HinweisAnzahl = OffeneHinweiseAnzahl(c.ID);
      if (c.HinweisAnzahl > 0) c.Hinweise = OffeneHinweise(c.ID, 3);
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Shop " + c.Name + ": offene Hinweise nicht lesbar: " + e.what());
      c.HinweisAnzahl = 0;
      c.Hinweise.clear();
    }
    // Cleared before reading, because the report count below is added up in two steps and the
    // lines are appended; a second call would otherwise count twice.
    c.RueckmeldeFehlerAnzahl = 0;
    c.RueckmeldeFehler.clear();
    c.ImportFehlerAnzahl = 0;
    c.ImportFehler.clear();
    try {
      // A count and the first four lines: a shop that fails every order
      // must not make the list read all of them.
      c.ImportFehlerAnzahl =
          DB.queryRow("SELECT COUNT(*) FROM `shop_orders` WHERE `shop_connection_id` = ? AND `import_error` IS NOT NULL",
                      {c.ID})
              .get<int64_t>(0);
      if (c.ImportFehlerAnzahl > 0)
        for (const auto& r : DB.query(
                 "SELECT COALESCE(NULLIF(`external_number`, ''), `external_id`), `import_error` FROM `shop_orders` "
                 "WHERE `shop_connection_id` = ? AND `import_error` IS NOT NULL ORDER BY `id` LIMIT 4",
                 {c.ID}))
          c.ImportFehler.push_back("Bestellung " + r.get<std::string>(0) + ": " + r.get<std::string>(1));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Shop " + c.Name + ": Importfehler nicht lesbar: " + e.what());
      c.ImportFehler.clear();
      c.ImportFehlerAnzahl = 0;
    }
    try {
      // Pending stock matters just where the shop follows this stock. The articles share one line,
      // with MAX picking a single error text to stand for them, but each counts towards the total.
      if (c.StockOwnerShop()) {
        auto r = DB.queryRow(
            "SELECT COUNT(*), MAX(`last_error`) FROM `shop_stock_pending` WHERE `shop_connection_id` = ? AND "
            "`last_error` IS NOT NULL",
            {c.ID});
        // With a count of 0 the MAX is NULL, so the text is read inside this condition.
        if (r.get<int64_t>(0) > 0) {
          c.RueckmeldeFehlerAnzahl += r.get<int64_t>(0);
          c.RueckmeldeFehler.push_back("Bestand von " + std::to_string(r.get<int64_t>(0)) +
                                       " Artikel(n) noch nicht an den Shop gemeldet: " + r.get<std::string>(1));
        }
      }
      const int64_t gescheitert =
          DB.queryRow(
                "SELECT COUNT(*) FROM `shop_orders` WHERE `shop_connection_id` = ? AND `shop_push_message` IS NOT NULL",
                {c.ID})
              .get<int64_t>(0);
      c.RueckmeldeFehlerAnzahl += gescheitert;
      // Up to four lines in all: when the stock line is present, three orders follow, otherwise
      // four. The latest orders come first, while the import errors above start with the oldest.
      if (gescheitert > 0 && c.RueckmeldeFehler.size() < 4)
        for (const auto& r : DB.query(
                 "SELECT COALESCE(`external_number`, `external_id`), `shop_push_message` FROM `shop_orders` WHERE "
                 "`shop_connection_id` = ? AND `shop_push_message` IS NOT NULL ORDER BY `id` DESC LIMIT " +
                     std::to_string(4 - c.RueckmeldeFehler.size()),
                 {c.ID}))
          c.RueckmeldeFehler.push_back("Bestellung " + r.get<std::string>(0) + ": " + r.get<std::string>(1));
    } catch (const std::exception& e) {
      log::line(log::kWarnung, "Shop " + c.Name + ": Rückmeldefehler nicht lesbar: " + e.what());
      // The failure may have come after the first step, so count and lines are reset together and
      // do not show half a result.
      c.RueckmeldeFehlerAnzahl = 0;
      c.RueckmeldeFehler.clear();
    }
  }
}

// Opens the stored access data and, where the seal is of an older kind, writes a new one, so this
// read can change the row. The Connection passed in keeps its old sealed text.
Credentials Repository::DecryptCredentials(const Connection& c) const {
  Credentials leer;
  leer.BaseURL = c.BaseURL;
  // Having no access data is not an error: the result then holds just the base address.
  if (!c.CredentialsEnc || c.CredentialsEnc->empty()) return leer;
  const std::string nenne = "Zugangsdaten der Shop-Verbindung " + quote(c.Name) + " lassen sich nicht öffnen";
  Credentials cr;
  // The prefix tells the two stored forms apart. Opening and reading the JSON share one try block,
  // so a failure of either ends in the same message pointing to the key.
  if (startsWith(*c.CredentialsEnc, "v2:")) {
    geheim::Geoeffnet g;
    try {
      g = geheim::Oeffnen(EncryptionKey, kSiegelName, *c.CredentialsEnc);
      cr = credentialsAusJSON(g.Klartext);
    } catch (const std::exception&) {
      rethrowWrapped(nenne + " (app.encryption_key prüfen)");
    }
    // The old sealed text in the condition guards the write: if someone saved new access data
    // since the row was read, no row matches and theirs remain.
    if (g.NeuVersiegeln)
      DB.exec("UPDATE `shop_connections` SET `credentials_enc` = ? WHERE `id` = ? AND `credentials_enc` = ?",
              {geheim::Versiegeln(EncryptionKey, kSiegelName, credentialsAlsJSON(cr)), c.ID, *c.CredentialsEnc});
  } else {
    // The older form keeps its IV in a separate column and cannot be opened without it; a missing
    // IV gives the same error as a failed opening.
    auto klar = c.CredentialsIV ? geheim::AltOeffnen(EncryptionKey, *c.CredentialsEnc, *c.CredentialsIV) : std::nullopt;
    if (!klar) throw Error(nenne + " (app.encryption_key prüfen)");
    try {
      cr = credentialsAusJSON(*klar);
    } catch (const std::exception&) {
      rethrowWrapped(nenne);
    }
    // The older form has no integrity check: sealed again at once; the
    // guard keeps a save made meanwhile.
    DB.exec(
        "UPDATE `shop_connections` SET `credentials_enc` = ?, `credentials_iv` = NULL WHERE `id` = ? AND "
        "`credentials_enc` = ?",
        {geheim::Versiegeln(EncryptionKey, kSiegelName, credentialsAlsJSON(cr)), c.ID, *c.CredentialsEnc});
  }
  // The sealed JSON has no base address, so it is taken from the connection's current row. A
  // changed address thus applies without sealing again.
  cr.BaseURL = c.BaseURL;
  return cr;
}

// Counts inactive connections too.
int64_t ShopAnbindungenAnzahl(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `shop_connections`").get<int64_t>(0);
}

// One active Amazon connection with a start time for the invoice upload is enough; a connection
// that is switched off does not count, even if its start time is still set.
bool AmazonRechnungsuploadAktiv(const db::DB& db) {
  return db.queryRow("SELECT COUNT(*) FROM `shop_connections` WHERE `platform` = 'amazon' AND "
                     "`invoice_upload_since` IS NOT NULL AND `is_active` = 1")
             .get<int64_t>(0) > 0;
}

}  // namespace kh::shop

// The shop connection list, the form for new and existing connections with
// the access data fields of each platform, saving, deleting, the connection
// test, the order statuses read from the shop, and the removal of a
// customer's shop link.
#include <algorithm>
#include <charconv>

#include "shop/verbindungsnamen.h"
#include "auth/service.h"
#include "betriebe/kunden/kunden.h"
#include "betriebe/lager/lagerorte.h"
#include "betriebe/stamm/betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "fmtde/fmtde.h"
#include "httpd/helpers.h"
#include "shop/adapter.h"
#include "shop/connection.h"
#include "shop/rechnungsupload.h"
#include "tmpl/describe.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/betrieb_zugriff.h"
#include "web/render.h"
#include "web/server.h"
#include "web/shop/shop.h"
#include "web/zugriff.h"

namespace kh::shop {
// tmpl::toValue reads these member lists to build page values, so a member missing here does not
// reach a page that way. Boost.Describe looks the lists up through the namespace of the type,
// which is why they stand in kh::shop.
BOOST_DESCRIBE_STRUCT(Connection, (),
                      (ID, BetriebID, Name, Platform, BaseURL, LastSyncAt, LastSyncStatus, LastSyncMessage,
                       SyncProducts, SyncStock, SyncOrders, StockOwner, PaypalAutopay, SyncMode, SyncIntervalMinutes,
                       LastOrderNumber, OrderStatusFilter, DefaultWarehouseID, IsActive, StatusOnPaid, StatusOnShipped,
                       StatusOnCancelled, InvoiceUploadSince, PositionsbeschreibungAus, SendungsabgleichAus,
                       ImportFehlerAnzahl, ImportFehler, RueckmeldeFehlerAnzahl, RueckmeldeFehler, HinweisAnzahl,
                       Hinweise, SyncIntervallText,
                       SyncIntervallWert, SyncIntervallEinheit, StockOwnerShop, StatusGewaehlt))
BOOST_DESCRIBE_STRUCT(OrderStatus, (), (Value, Label, Count))
BOOST_DESCRIBE_STRUCT(OffenerHinweis, (), (ID, Bestellung, Text, Zeit, BelegID, BelegNummer, BelegTyp))
}  // namespace kh::shop

namespace kh::web {

namespace {

const char* const kShopListe = "/betriebe/shop";

// One access data field of the form: the form field, the record field it
// fills, and whether it is a secret (never written into a page).
struct ZugangsFeld {
  // Also the key under which handleShopSave looks for the posted value, so it must match the input
  // name in the page.
  const char* formular;
  // A pointer to member: one loop in handleShopSave can fill the record for every platform with
  // neu.*feld.wert, without knowing the field.
  std::string shop::Credentials::*wert;
  // A filled field with this flag also tells handleShopSave that a secret was typed anew, which
  // decides about its closing warning.
  bool geheim;
};

// The access data fields of a platform; any platform without its own
// fields ("shopify", "other", unknown) takes user name and password.
std::vector<ZugangsFeld> zugangsFelder(const std::string& plattform) {
  using C = shop::Credentials;
  // The marketplaces borrow general record members: the marketplace ID is kept in Username and the
  // refresh token in APIToken. zugangFuerSeite therefore hands the marketplace ID to the page as
  // "Username".
  if (plattform == "amazon" || plattform == "ebay")
    return {{"market_client_id", &C::ConsumerKey, false},
            {"market_client_secret", &C::ConsumerSecret, true},
            {"market_refresh_token", &C::APIToken, true},
            {"market_marketplace_id", &C::Username, false}};
  if (plattform == "gambio") return {{"api_token", &C::APIToken, true}};
  if (plattform == "magento")
    return {{"magento_token", &C::APIToken, true},
            {"shop_username", &C::Username, false},
            {"shop_password", &C::Password, true}};
  if (plattform == "shopware")
    return {{"shopware_client_id", &C::ConsumerKey, false}, {"shopware_client_secret", &C::ConsumerSecret, true}};
  if (plattform == "woocommerce")
    return {{"consumer_key", &C::ConsumerKey, false}, {"consumer_secret", &C::ConsumerSecret, true}};
  // The fallback keeps the list from ever being empty. Whether the platform is an allowed one is
  // not decided here but in shopEingabeFehler.
  return {{"shop_username", &C::Username, false}, {"shop_password", &C::Password, true}};
}

// What the form shows of stored access data: the identifiers, never a
// secret.
tmpl::Map zugangFuerSeite(const shop::Credentials& c) {
  // The three members are named one by one instead of passing the whole record, so a secret added
  // to Credentials later does not slip into the page. The secrets can stay blank there because
  // handleShopSave reads a blank field as unchanged.
  return tmpl::Map{{"BaseURL", c.BaseURL}, {"ConsumerKey", c.ConsumerKey}, {"Username", c.Username}};
}

// The message goes as a one-shot flash, never in the address.
void zurListe(httpd::Response& w, httpd::Request& r, const std::string& art, const std::string& text) {
  // An empty text redirects without a message.
  if (!text.empty()) flash::Set(w, r, art, text);
  // With 303 the browser fetches the list by GET, so reloading it does not send the form again.
  httpd::redirect(w, r, kShopListe, 303);
}

// The connection of the path's "id" with access to its business checked;
// nullopt after answering 404 or 403.
std::optional<shop::Connection> verbindungAusAdresse(Server& s, httpd::Request& r, httpd::Response& w) {
  // A missing or unreadable number in the path gets the same 404 as an unknown connection.
  const auto id = r.pathInt("id");
  if (!id) {
    nichtGefunden(w);
    return std::nullopt;
  }
  std::optional<shop::Connection> c;
  try {
    c = shop::Repository(s.DB, s.EncryptionKey).Get(*id);
  } catch (const db::NoRows&) {
    nichtGefunden(w);
    return std::nullopt;
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Shop-Verbindung laden");
    return std::nullopt;
  }
  // The access check has to follow the loading, because the business is known only from the stored
  // record.
  if (!requireBetriebAccess(s, r, c->BetriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  // For the callers nullopt means that the response is already written: they must return at once
  // and write nothing more.
  return c;
}

// The stored access data; empty (but for the address) when they cannot be
// opened, which is logged.
shop::Credentials gespeicherterZugang(const shop::Repository& repo, const shop::Connection& c) {
  // Access data that cannot be opened must not block the edit form: it still appears, with the
  // address filled in and the other access fields empty, so that new data can be entered.
  try {
    return repo.DecryptCredentials(c);
  } catch (const std::exception& e) {
    log::line(log::kWarnung, "Shop-Verbindung " + std::to_string(c.ID) + ": " + e.what());
    shop::Credentials leer;
    leer.BaseURL = c.BaseURL;
    return leer;
  }
}

// The page data every form handler shares; the handler's own entries win.
PageData shopFormContext(Server& s, httpd::Request& r, PageData eigene) {
  // Needs a signed-in user in the request, since the result of userFromContext is dereferenced
  // without a test.
  PageData d;
  d["User"] = tmpl::toValue(*userFromContext(r));
  // The two selections are loaded in separate try blocks: if one fails, the form still appears
  // with the other, and the cause goes to the log.
  try {
    d["Betriebe"] = tmpl::toValue(betriebeListe(s, r, true));
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Betriebe für die Shop-Verbindung laden: ") + e.what());
    d["Betriebe"] = tmpl::List{};
  }
  tmpl::List lager;
  try {
    auto alle = betriebe::WarehouseRepository(s.DB).ListAll();
    // Only warehouses whose IDs this user may use stay in the selection. handleShopSave checks the
    // posted choice again, because a posted ID need not come from this list.
    nurNutzbare(nutzbareIDs(s, r, "warehouses"), alle, [](const auto& l) { return l.ID; });
    // A warehouse without a business is passed with BetriebID 0. handleShopSave follows the same
    // idea and compares businesses only when the ID is above 0.
    for (const auto& l : alle)
      lager.push_back(tmpl::Map{{"ID", l.ID}, {"Code", l.Code}, {"Name", l.Name}, {"BetriebID", l.BetriebID.value_or(0)}});
  } catch (const std::exception& e) {
    log::line(log::kHinweis, std::string("Lager für die Shop-Verbindung laden: ") + e.what());
  }
  d["Warehouses"] = std::move(lager);
  // Copied last, so that an entry of the handler replaces a shared one of the same key.
  for (auto& [k, v] : eigene) d[k] = std::move(v);
  return d;
}

// The common end of the new form, the edit form and the status refresh. Connection, Credentials
// and Neu are set here and replace entries of those names in eigene.
void formularZeigen(Server& s, httpd::Request& r, httpd::Response& w, const shop::Connection& c,
                    const shop::Credentials& z, PageData eigene) {
  eigene["Connection"] = tmpl::toValue(c);
  eigene["Credentials"] = zugangFuerSeite(z);
  // New or existing is told by the ID alone: stored connections have IDs from 1 up, the same
  // border handleShopSave uses.
  eigene["Neu"] = c.ID <= 0;
  render(s, w, r, "betriebe_shop_form", shopFormContext(s, r, std::move(eigene)));
}

// Reads a whole number and gives 0 for whatever is not entirely one: " 12 " gives 12, while "12a",
// "+5", an empty text and a number too large for 64 bits give 0. Callers cannot tell a typed 0
// from unreadable input.
int64_t ganzzahl(const std::string& s) {
  int64_t v = 0;
  const std::string t = trim(s);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Comparing the end pointer is what refuses "12a"; from_chars alone would stop after 12 and
  // report success.
  return ec == std::errc() && p == t.data() + t.size() ? v : 0;
}

// Browsers send nothing for an unticked box, so a missing field means off. What counts is that
// some value is not empty, not what it says: "0" would be on too.
bool schalter(const httpd::Request& r, const char* name) {
  auto it = r.postForm.find(name);
  if (it == r.postForm.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [](const std::string& v) { return !v.empty(); });
}

// The form of the address that is stored and compared. Without it, a slash added at the end would
// look like a new shop in handleShopSave and drop the stored access data.
std::string ohneSchraegstrich(std::string s) {
  s = trim(s);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

namespace {

// What the form cannot take, before anything is written: the platform, the
// mode, the stock owner, the business and the default warehouse by their
// columns' rules, the interval as a whole number of minutes (5 to 10080) or
// hours (1 to 168), each named by the page's label; a value that is none is
// named, not replaced by the default. The refusals joined, "" when all are
// taken.
std::string shopEingabeFehler(Server& s, const httpd::Request& r) {
  Ablehnungen fehler;
  fehler.pruefen([&] { regelnPruefen(r, "shop_connections", "betriebe_shop_form", {}, &s); });
  const Feldlabels label("betriebe_shop_form", r.path);
  const std::string einheit = trim(ersterWert(r.form, "sync_interval_unit"));
  // An empty unit is accepted and counts as minutes. With an unknown unit the number is not
  // checked at all, because its range depends on the unit.
  if (!einheit.empty() && einheit != "min" && einheit != "h") {
    fehler.hinzu("„" + label("sync_interval_unit", "Einheit") + "“: «" + einheit +
                 "» ist keiner der möglichen Werte (min, h).");
  } else {
    const bool stunden = einheit == "h";
    // Both upper limits are the same span, since 168 hours are 10080 minutes; only the lower ones
    // differ, 5 minutes against 1 hour.
    fehler.pruefen([&] {
      fmtde::formGanzzahlImBereich(ersterWert(r.form, "sync_interval_value"), label("sync_interval_value", "Intervall"),
                                   stunden ? 1 : 5, stunden ? 168 : 10080);
    });
  }
  return fehler.text();
}

}  // namespace

// Turns number and unit into minutes and never refuses: unreadable, zero or negative input gives
// 60. "2" with "h" gives 120, "3" in minutes is raised to 5. Refusing is left to
// shopEingabeFehler, which handleShopSave runs before it stores the result.
int64_t syncIntervallAusFormular(const std::string& wert, const std::string& einheit) {
  const std::string t = trim(wert);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v <= 0) return 60;
  // The limit is applied before multiplying, so that a huge number of hours cannot overflow. The
  // result is the same, as the clamp cuts it anyway: 200 hours become 12000 and then 10080
  // minutes.
  if (einheit == "h") v = v > 10080 ? 10080 * 60 : v * 60;
  return std::clamp<int64_t>(v, 5, 10080);
}

// Keeps the conversion next to the member list of Connection, so a caller needs no description of
// the struct.
tmpl::Value shopVerbindungenWert(std::vector<shop::Connection> connections) {
  return tmpl::toValue(std::move(connections));
}

// A betriebID of 0 or less asks for all businesses, and the connections are then filtered by the
// user's access. A positive ID is not checked here, so the caller must pass one the user may see.
std::vector<shop::Connection> shopVerbindungenLaden(Server& s, const httpd::Request& r, int64_t betriebID) {
  shop::Repository repo(s.DB, s.EncryptionKey);
  std::vector<shop::Connection> liste = repo.List(betriebID);
  if (betriebID <= 0)
    std::erase_if(liste, [&](const shop::Connection& c) { return !requireBetriebAccess(s, r, c.BetriebID); });
  // Runs after the filter, so the additional state is loaded just for the connections that are
  // returned.
  repo.LadeRueckmeldeStand(liste);
  return liste;
}

void handleShopList(Server& s, httpd::Request& r, httpd::Response& w) {
  // Stays 0 when there is no current business, which switches shopVerbindungenLaden to its
  // filtered list of all businesses.
  int64_t betrieb = 0;
  try {
    betrieb = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // no current business: the connections of every business the user sees
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Shop-Verbindungen laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  std::vector<shop::Connection> liste;
  try {
    liste = shopVerbindungenLaden(s, r, betrieb);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Shop-Verbindungen laden: ") + e.what());
    return httpd::httpError(w, "interner Fehler", 500);
  }
  PageData d;
  d["ShopPage"] = true;
  d["Connections"] = shopVerbindungenWert(std::move(liste));
  seitenMeldungen(w, r, d);
  render(s, w, r, "betriebe_shop_list", std::move(d));
}

void handleShopNewForm(Server& s, httpd::Request& r, httpd::Response& w) {
  // Only starting values for the page; nothing is stored before handleShopSave.
  shop::Connection c;
  c.Platform = "gambio";
  c.SyncMode = "manual";
  c.SyncOrders = c.SyncProducts = c.SyncStock = c.IsActive = true;
  c.StockOwner = "kh";
  try {
    c.BetriebID = currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // no current business: the form asks for one
  } catch (const std::exception& e) {
    // Other failures are merely logged as well, because the user can still choose the business in
    // the form.
    log::line(log::kWarnung, std::string("Aktueller Betrieb der neuen Shop-Verbindung: ") + e.what());
  }
  PageData d;
  seitenMeldungen(w, r, d);
  formularZeigen(s, r, w, c, shop::Credentials{}, std::move(d));
}

void handleShopEditForm(Server& s, httpd::Request& r, httpd::Response& w) {
  auto c = verbindungAusAdresse(s, r, w);
  if (!c) return;
  const shop::Credentials z = gespeicherterZugang(shop::Repository(s.DB, s.EncryptionKey), *c);
  PageData d;
  seitenMeldungen(w, r, d);
  if (c->Platform == "amazon") {
    // The upload switch and the newest uploads of the connection.
    tmpl::List uploads;
    // A failure here costs only the upload part of the page; the connection itself can still be
    // edited.
    try {
      d["InvoiceUploadSince"] = shop::RechnungsUploadSeit(s.DB, c->ID);
      for (const auto& u : shop::RechnungsUploads(s.DB, c->ID, 0, 30))
        uploads.push_back(tmpl::Map{{"DocumentID", u.DocumentID},
                                    {"DocumentNumber", u.DocumentNumber},
                                    {"DocType", u.DocType},
                                    {"OrderID", u.OrderID},
                                    {"Status", u.Status},
                                    {"StatusText", u.StatusText()},
                                    {"Message", u.Message},
                                    {"FeedID", u.FeedID},
                                    {"SubmittedAt", u.SubmittedAt}});
    } catch (const std::exception& e) {
      log::line(log::kFehler, "Amazon-Übertragungen der Verbindung " + std::to_string(c->ID) + ": " + e.what());
    }
    // Set after a failure too, with the entries read so far, so the page has a list in either
    // case.
    d["AmazonUploads"] = std::move(uploads);
  }
  formularZeigen(s, r, w, *c, z, std::move(d));
}

// First come the checks that answer by themselves, then the record is put together, then the input
// is validated, and only then is it saved. The order matters: a refusal must leave the stored
// connection untouched.
void handleShopSave(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  // An ID of 1 or more changes that connection, a smaller one creates a new one. On nullopt the
  // handler ends without an answer of its own.
  const auto verbindung = formularDatensatz(s, w, r, "shop");
  if (!verbindung) return;
  const int64_t id = *verbindung;
  if (!formularBetriebErlaubt(s, w, r, "betrieb_id")) return;
  const auto& f = r.postForm;
  const std::string plattform = ersterWert(f, "platform");
  const std::string basis = ohneSchraegstrich(ersterWert(f, "base_url"));

  // The multiple choice wins over the plain text field: the values "3" and "5" become "3,5". The
  // text field counts only when no non-blank choice was sent.
  std::vector<std::string> gewaehlt;
  if (auto it = f.find("order_status_filter[]"); it != f.end())
    for (const auto& v : it->second)
      if (!trim(v).empty()) gewaehlt.push_back(trim(v));
  const std::string filter = gewaehlt.empty() ? trim(ersterWert(f, "order_status_filter")) : join(gewaehlt, ",");

  shop::Repository repo(s.DB, s.EncryptionKey);
  shop::Credentials alt;
  // Stored secrets stay only while they go to the same shop: a changed
  // address or platform would hand them to whoever runs the new address.
  bool zielGeaendert = false;
  // For a new connection alt stays empty and zielGeaendert false, so just the typed access data
  // count and no warning about dropped data follows.
  if (id >= 1) {
    try {
      const shop::Connection c = repo.Get(id);
      // Both addresses are compared without surrounding blanks and closing slashes, so a mere
      // difference in spelling there keeps the secrets.
      zielGeaendert = c.Platform != plattform || ohneSchraegstrich(c.BaseURL) != basis;
      if (!zielGeaendert) alt = gespeicherterZugang(repo, c);
    } catch (const db::NoRows&) {
      // no stored connection: nothing to keep
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Shop-Verbindung laden");
    }
  }
  shop::Credentials neu;
  bool geheimnisNeu = false;
  for (const auto& feld : zugangsFelder(plattform)) {
    const std::string wert = ersterWert(f, feld.formular);
    // Since the page never shows a secret, a blank field must mean "keep". Typing a new
    // consumer_key and leaving consumer_secret blank thus joins the new key with the stored
    // secret. After a change of shop alt is empty, and the blank field stays empty.
    if (!trim(wert).empty()) {
      neu.*feld.wert = wert;
      if (feld.geheim) geheimnisNeu = true;
    } else {
      neu.*feld.wert = alt.*feld.wert;
    }
  }

  shop::ConnectionInput in;
  in.BetriebID = ganzzahl(ersterWert(f, "betrieb_id"));
  in.Name = ersterWert(f, "name");
  in.Platform = plattform;
  in.BaseURL = basis;
  in.SyncProducts = schalter(r, "sync_products");
  in.SyncStock = schalter(r, "sync_stock");
  in.SyncOrders = schalter(r, "sync_orders");
  in.PaypalAutopay = schalter(r, "paypal_autopay");
  in.IsActive = schalter(r, "is_active");
  in.StockOwner = trim(ersterWert(f, "stock_owner"));
  in.SyncMode = ersterWert(f, "sync_mode");
  in.SyncIntervalMinutes =
      syncIntervallAusFormular(ersterWert(f, "sync_interval_value"), ersterWert(f, "sync_interval_unit"));
  in.OrderStatusFilter = filter;
  // Negative or unreadable input becomes 0, which means no default warehouse and skips the check
  // against the business below.
  in.DefaultWarehouseID = std::max<int64_t>(0, ganzzahl(ersterWert(f, "default_warehouse_id")));
  in.StatusOnPaid = ersterWert(f, "status_on_paid");
  in.StatusOnShipped = ersterWert(f, "status_on_shipped");
  in.StatusOnCancelled = ersterWert(f, "status_on_cancelled");
  // An unticked box looks just like a box the form never had. This marker field tells them apart:
  // without it both switches below stay false, with it a missing tick sets them to true, because
  // they are stored as "off" switches.
  const bool beschreibungsFormular = f.count("item_description_form") > 0;
  in.PositionsbeschreibungAus = beschreibungsFormular && !schalter(r, "item_description_enabled");
  in.SendungsabgleichAus = beschreibungsFormular && !schalter(r, "sync_shipments");
  in.Zugang = neu;
  // True only if platform or address changed; neu then holds nothing but what was typed in this
  // request.
  in.ZugangErsetzen = zielGeaendert;

  const std::string zurueck = id >= 1 ? "/betriebe/shop/" + std::to_string(id) + "/edit" : "/betriebe/shop/new";
  // The connection belongs to a business of the user, and its default
  // warehouse to the connection's business: stock of another business's
  // warehouse could not be booked for its orders.
  try {
    // The business returned here replaces the posted one and must be settled before the warehouse
    // is compared with it.
    in.BetriebID = betriebFuerNeuenDatensatz(s, r, in.BetriebID);
  } catch (const Refused& e) {
    return httpd::httpError(w, e.what(), 403);
  }
  if (!auswahlErlaubt(s, w, r, "warehouses", in.DefaultWarehouseID)) return;
  int64_t gespeichert = 0;
  try {
    // Refusals are thrown as Invalid so that they share one way out with errors of Save: a message
    // and the redirect back to the form.
    if (auto m = laengenFehler(f, "betriebe_shop_form"); !m.empty()) throw Invalid(m);
    if (auto m = shopEingabeFehler(s, r); !m.empty()) throw Invalid(m);
    if (in.DefaultWarehouseID > 0) {
      const auto lager = betriebDesDatensatzes(s, "warehouse", in.DefaultWarehouseID);
      if (!lager.found) throw Invalid("Das Standardlager gibt es nicht.");
      // A warehouse without a business passes and may serve connections of any business.
      if (lager.betriebID > 0 && lager.betriebID != in.BetriebID)
        throw Invalid("Das Standardlager gehört zu einem anderen Betrieb als die Shop-Verbindung.");
    }
    // The returned ID is needed from here on, since a new connection has none before.
    gespeichert = repo.Save(id, in);
  } catch (const std::exception& e) {
    // Plain refusals such as Invalid are only shown to the user; foreign exceptions and internal
    // errors also go to the log. The static_cast is valid because the dynamic_cast before it has
    // already confirmed the type.
    if (dynamic_cast<const Error*>(&e) == nullptr || static_cast<const Error&>(e).kind() == ErrorKind::Internal)
      log::line(log::kFehler, std::string("Shop-Verbindung speichern: ") + e.what());
    flash::Set(w, r, "error", e.what());
    return httpd::redirect(w, r, zurueck, 303);
  }
  // As with the switches above, the marker field shows that the form contained the upload box, so
  // other forms do not turn the upload off. It comes after Save because it needs the stored ID.
  if (plattform == "amazon" && f.count("amazon_form")) {
    try {
      shop::SetzeRechnungsUpload(s.DB, gespeichert, !trim(ersterWert(f, "invoice_upload")).empty());
    } catch (const std::exception& e) {
      // The connection stands; only the switch did not change.
      log::line(log::kFehler, "Rechnungsupload der Verbindung " + std::to_string(gespeichert) + ": " + e.what());
      flash::Set(w, r, "error",
                 "Die Verbindung ist gespeichert, der Rechnungsupload an Amazon konnte aber nicht umgestellt werden.");
      return httpd::redirect(w, r, "/betriebe/shop/" + std::to_string(gespeichert) + "/edit", 303);
    }
  }
  protokollieren(s, r, id >= 1 ? "update" : "create", "shop_connection", std::to_string(gespeichert));
  // With a secret typed anew the change is complete and the plain redirect follows; the warning is
  // for the case in which the connection has lost its secrets.
  if (zielGeaendert && !geheimnisNeu)
    return zurListe(w, r, "warning",
                    "Basis-URL oder Plattform geändert: die bisherigen Zugangsdaten wurden verworfen. Bitte die "
                    "Zugangsdaten der Shop-Verbindung „" +
                        trim(in.Name) + "“ neu eingeben.");
  httpd::redirect(w, r, kShopListe, 303);
}

void handleShopDelete(Server& s, httpd::Request& r, httpd::Response& w) {
  auto c = verbindungAusAdresse(s, r, w);
  if (!c) return;
  if (!formularPruefen(s, w, r)) return;
  try {
    // Imported orders refer to their connection, so one with orders is kept and the user gets a
    // warning instead.
    if (shop::BestellungenDerVerbindung(s.DB, c->ID) > 0)
      return zurListe(w, r, "warning", "Verbindung hat importierte Bestellungen und kann nicht gelöscht werden");
    shop::Repository(s.DB, s.EncryptionKey).Delete(c->ID);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Shop-Verbindung löschen: ") + e.what());
    return httpd::httpError(w, e.what(), 500);
  }
  // Reached only after the deletion went through, so the record of actions holds no failed
  // attempts.
  protokollieren(s, r, "delete", "shop_connection", std::to_string(c->ID));
  httpd::redirect(w, r, kShopListe, 303);
}

namespace {
// The most open notes the list shows at once.
constexpr int64_t kHinweiseJeSeite = 500;
}  // namespace

void handleShopHinweise(Server& s, httpd::Request& r, httpd::Response& w) {
  auto c = verbindungAusAdresse(s, r, w);
  if (!c) return;
  const shop::Repository repo(s.DB, s.EncryptionKey);
  PageData d;
  try {
    // Counted apart from the list, which is cut at kHinweiseJeSeite: with 620 open notes the page
    // gets 620 as the number, but 500 entries.
    d["Anzahl"] = repo.OffeneHinweiseAnzahl(c->ID);
    d["Hinweise"] = tmpl::toValue(repo.OffeneHinweise(c->ID, kHinweiseJeSeite));
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Offene Hinweise der Shop-Verbindung laden");
  }
  d["Connection"] = tmpl::toValue(*c);
  d["Hoechstens"] = kHinweiseJeSeite;
  seitenMeldungen(w, r, d);
  render(s, w, r, "betriebe_shop_hinweise", std::move(d));
}

void handleShopHinweisErledigt(Server& s, httpd::Request& r, httpd::Response& w) {
  auto c = verbindungAusAdresse(s, r, w);
  if (!c) return;
  if (!formularPruefen(s, w, r)) return;
  const auto bestellung = r.pathInt("order");
  const std::string zurueck = "/betriebe/shop/" + std::to_string(c->ID) + "/hinweise";
  bool erledigt = false;
  try {
    // The test of bestellung comes first and guards the dereference; a path without a valid order
    // number ends in the same warning as a note already done. The connection ID goes along because
    // access was checked for that connection.
    erledigt = bestellung && shop::Repository(s.DB, s.EncryptionKey).HinweisErledigt(c->ID, *bestellung);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, "Hinweis als erledigt vermerken");
  }
  // Recorded only if the note really changed, so a second click leaves no further entry.
  if (erledigt) protokollieren(s, r, "shop_note_done", "shop_connection", std::to_string(c->ID));
  flash::Set(w, r, erledigt ? "success" : "warning",
             erledigt ? "Hinweis als erledigt vermerkt." : "Der Hinweis war schon erledigt.");
  httpd::redirect(w, r, zurueck, 303);
}

void handleShopTest(Server& s, httpd::Request& r, httpd::Response& w) {
  auto c = verbindungAusAdresse(s, r, w);
  if (!c) return;
  shop::Repository repo(s.DB, s.EncryptionKey);
  std::unique_ptr<shop::Adapter> a;
  try {
    a = shop::BuildAdapter(repo, *c);
  } catch (const std::exception& e) {
    return zurListe(w, r, "error", e.what());
  }
  // Two different failures end in the list: an exception while the adapter is built shows its own
  // text, an empty pointer means there is no adapter for the platform.
  if (!a) return zurListe(w, r, "error", "Unbekannte Plattform");
  const shop::ConnectionTestResult t = a->TestConnection();
  // A failure names the connection it belongs to.
  zurListe(w, r, t.OK ? "success" : "error", t.OK ? t.Message : "Shop „" + c->Name + "“: " + t.Message);
}

// Answers with the form itself instead of a redirect, because the statuses read are not stored and
// exist only in this page. A failed call still shows the form, with the error in it.
void handleShopRefreshStatuses(Server& s, httpd::Request& r, httpd::Response& w) {
  auto c = verbindungAusAdresse(s, r, w);
  if (!c) return;
  shop::Repository repo(s.DB, s.EncryptionKey);
  PageData d;
  std::vector<shop::OrderStatus> statuses;
  try {
    auto a = shop::BuildAdapter(repo, *c);
    if (!a) {
      d["Error"] = "Statusabruf fehlgeschlagen: unbekannte Plattform " + c->Platform;
    } else {
      statuses = a->ListOrderStatuses();
      if (statuses.empty())
        d["Warning"] = std::string("Keine Bestellstatus aus dem Shop gefunden.");
      else
        d["Success"] = std::to_string(statuses.size()) + " Bestellstatus aus dem Shop gelesen.";
    }
  } catch (const std::exception& e) {
    d["Error"] = std::string("Statusabruf fehlgeschlagen: ") + e.what();
  }
  if (!statuses.empty()) d["AvailableOrderStatuses"] = tmpl::toValue(statuses);
  // The form is built from the stored connection, so entries typed but not saved before the
  // refresh are not carried over.
  formularZeigen(s, r, w, *c, gespeicherterZugang(repo, *c), std::move(d));
}

void handleShopCustomerUnlink(Server& s, httpd::Request& r, httpd::Response& w) {
  const auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  int64_t kunde = 0;
  try {
    // Unlink returns the customer the link belonged to, which leads back to that customer's form.
    // If it fails no customer is known, and the redirect goes to the customer list.
    kunde = s.ShopCustomerMappings->Unlink(*id);
  } catch (const std::exception& e) {
    // A link that no longer exists is an ordinary case, for instance after a second click: the
    // user is told, but nothing is logged.
    if (dynamic_cast<const NotFound*>(&e) == nullptr)
      log::line(log::kFehler, std::string("Shop-Verknüpfung entfernen: ") + e.what());
    flash::Set(w, r, "error", e.what());
    return httpd::redirect(w, r, "/betriebe/customers", 303);
  }
  protokollieren(s, r, "unlink", "shop_customer_mapping", std::to_string(*id));
  flash::Set(w, r, "success", "Shop-Verknüpfung entfernt. Beim nächsten Sync wird der Kunde ggf. neu angelegt.");
  httpd::redirect(w, r, "/betriebe/customers/" + std::to_string(kunde) + "/edit", 303);
}

}  // namespace kh::web

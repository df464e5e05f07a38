// The Magento client: sign-in, request layer, search queries, connection
// test, statuses, the order pull and the order mapping.
#include "shop/magento.h"

#include <boost/json.hpp>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/marktplatz.h"
#include "shop/shophttp.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

// Signs in to a Magento shop, reads its orders over REST and turns each one into the program's own
// Order. The calls to the shop's data go through request, which takes its token from accessToken
// and hands HTTP error statuses back for the caller to judge. PullOrders looks up the mark's
// entity id, reads the new orders, then the changed older ones, and passes each item through
// normalizeMagentoOrder. The adapter keeps the token between calls, while fortsetzung_ and
// hinweis_ describe just the latest PullOrders call. The small JSON readers accept a null object
// and answer with an empty value, so the mapping can ask for fields without checking first.
std::string mgText(const json::object* o, std::string_view k) {
  if (!o) return "";
  auto* v = o->if_contains(k);
  return v ? stringOf(*v) : std::string();
}
// A missing key and a null object both give 0, so a caller that must tell "zero" from "not sent"
// has to test with contains, as mgOffenerBetrag does.
double mgZahl(const json::object* o, std::string_view k) {
  if (!o) return 0;
  auto* v = o->if_contains(k);
  return v ? floatOf(*v) : 0;
}
// The pointer refers into the parsed document and is valid only as long as that document lives. A
// missing key or a value of another type gives null, which mgText and mgZahl accept.
const json::object* mgObj(const json::object* o, std::string_view k) {
  if (!o) return nullptr;
  auto* v = o->if_contains(k);
  return v && v->is_object() ? &v->as_object() : nullptr;
}
// The %g format drops trailing zeros: 19.0 becomes "19" and 5.5 stays "5.5". The text goes into
// the name and the ID of discount lines.
std::string mgSatz(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

}  // namespace

MagentoAdapter::MagentoAdapter(int timeoutSekunden, const Credentials& c) {
  // Users may enter the bare shop address or the REST address. Trailing slashes go first, then a
  // closing /rest, /rest/V1 or /rest/all/V1 is cut off, because the request paths bring their own
  // /rest part and it would otherwise stand there twice.
  std::string b = trim(c.BaseURL);
  while (!b.empty() && b.back() == '/') b.pop_back();
  static const std::regex rest("/rest(/[A-Za-z0-9_-]+)?(/V1)?/?$");
  baseURL_ = std::regex_replace(b, rest, "");
  caFile_ = marktplatzEndpunkte().CAFile;
  innenErlaubt_ = c.InnenErlaubt;
  token_ = trim(c.APIToken);
  username_ = c.Username;
  password_ = c.Password;
  timeout_ = timeoutSekunden > 0 ? timeoutSekunden : 30;
}

// Returns the token at hand or signs in with user name and password. A configured integration
// token takes precedence, and neu has no effect on it, since only a token obtained here sets
// adminToken_. Throws when there is neither a token nor a complete pair of credentials.
std::string MagentoAdapter::accessToken(bool neu) {
  if (neu && adminToken_) token_.clear();
  if (!token_.empty()) return token_;
  if (username_.empty() || password_.empty())
    throw Error("weder Integrations-Token noch Administrator-Zugangsdaten hinterlegt");
  ShopAnfrage a;
  a.Method = "POST";
  a.URL = baseURL_ + kMagentoRest + "/integration/admin/token";
  a.Headers = {{"Content-Type", "application/json"}};
  a.Body = json::serialize(json::object{{"username", username_}, {"password", password_}});
  a.MitBody = true;
  a.MaxAntwort = kAntwortKlein;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  auto r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("Magento nicht erreichbar: " + r.Fehler);
  if (r.Status != 200)
    throw Error("Magento-Anmeldung fehlgeschlagen (HTTP " + std::to_string(r.Status) +
                "): " + magentoErrorText(r.Body));
  // A successful sign-in answers with a bare JSON string, the token in quotes, so the body must be
  // parsed and not used as it stands. An object, an empty string or broken JSON counts as a failed
  // sign-in.
  boost::system::error_code ec;
  json::value v = json::parse(r.Body, ec);
  if (ec || !v.is_string() || v.as_string().empty()) throw Error("Magento-Anmeldung: keine gültige Antwort");
  token_ = std::string(v.as_string());
  adminToken_ = true;
  return token_;
}

// Throws only when the transport or the sign-in fails. Other HTTP statuses, including a second
// 401, come back in the answer, so each caller has to check Status before it decodes the body.
ShopAntwort MagentoAdapter::request(const std::string& method, const std::string& path, const Abfrage& query,
                                    const std::string& body) {
  ShopAnfrage a;
  a.Method = method;
  a.URL = baseURL_ + path + (query.empty() ? "" : "?" + formKodiert(query));
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  if (!body.empty()) {
    a.Body = body;
    a.MitBody = true;
  }
  ShopAntwort r;
  // An administrator token the shop dropped before its time gets one fresh
  // sign-in and one repeat; an integration token is what it is.
  for (int versuch = 0; versuch < 2; ++versuch) {
    const std::string token = accessToken(versuch > 0);
    // The headers are built anew in each round because the token may have changed. The assignment
    // also drops Content-Type, which therefore has to be added again for a request with a body.
    a.Headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    if (!body.empty()) a.Headers.emplace_back("Content-Type", "application/json");
    r = shopSenden(a);
    if (!r.Fehler.empty()) throw Error("Magento nicht erreichbar: " + r.Fehler);
    if (r.Status != 401 || !adminToken_) break;
  }
  return r;
}

// Prefers the message field of Magento's JSON error object; for a body that is not JSON, or has no
// such text, ohneFehlermeldung supplies the wording.
std::string magentoErrorText(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec && v.is_object())
    if (std::string m = mgText(&v.as_object(), "message"); !m.empty()) return m;
  return ohneFehlermeldung(body, "Magento");
}

// Builds the query for one page of a search; pages count from 1. An empty sortFeld leaves the
// sorting out, and an empty richtung means ascending.
Abfrage magentoCriteria(int64_t seite, int64_t groesse, const std::vector<MagentoFilter>& filter,
                        const std::string& sortFeld, const std::string& richtung) {
  Abfrage q = {{"searchCriteria[currentPage]", std::to_string(seite)},
               {"searchCriteria[pageSize]", std::to_string(groesse)}};
  for (size_t i = 0; i < filter.size(); ++i) {
    // Each filter gets a group of its own, because Magento joins groups with AND but the filters
    // inside one group with OR. The second filter, for example, gets keys starting with
    // searchCriteria[filter_groups][1][filters][0]. This also allows two conditions on one field
    // to form a range.
    const std::string k = "searchCriteria[filter_groups][" + std::to_string(i) + "][filters][0]";
    q.emplace_back(k + "[field]", filter[i].Feld);
    q.emplace_back(k + "[value]", filter[i].Wert);
    q.emplace_back(k + "[condition_type]", filter[i].Bedingung);
  }
  if (!sortFeld.empty()) {
    q.emplace_back("searchCriteria[sortOrders][0][field]", sortFeld);
    q.emplace_back("searchCriteria[sortOrders][0][direction]", richtung.empty() ? "ASC" : richtung);
  }
  return q;
}

std::string magentoUTC(const std::string& lokal) { return lokalAlsUTC(lokal, "%Y-%m-%d %H:%M:%S"); }

// Reports an Error as text in the result instead of passing it on. OK is set only after the body
// has been decoded; an empty store list still counts as a connection, with an empty store code in
// the message.
ConnectionTestResult MagentoAdapter::TestConnection() {
  ConnectionTestResult r;
  try {
    auto a = request("GET", "/rest/V1/store/storeConfigs");
    if (a.Status != 200) {
      r.Message = "HTTP " + std::to_string(a.Status) + ": " + magentoErrorText(a.Body);
      return r;
    }
    json::array arr;
    decodeResponse(a.Body, arr, "Magento-Store-Konfiguration");
    std::string code;
    if (!arr.empty() && arr.front().is_object()) code = mgText(&arr.front().as_object(), "code");
    r.OK = true;
    r.Message = "Verbindung zu Magento hergestellt (Store: " + code + ").";
  } catch (const Error& e) {
    r.Message = e.what();
  }
  return r;
}

std::vector<OrderStatus> MagentoAdapter::ListOrderStatuses() {
  auto a = request("GET", "/rest/V1/order/statuses");
  if (a.Status != 200)
    throw Error("Magento-Statusliste (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
  boost::system::error_code ec;
  json::value v = json::parse(a.Body, ec);
  std::vector<OrderStatus> out;
  // The statuses are accepted in two shapes: an object that maps code to label, or an array of
  // objects with status and label. A code without a label serves as its own label. An empty object
  // matches neither branch and ends in the error below, while an empty array gives an empty list.
  if (!ec && v.is_object() && !v.as_object().empty()) {
    for (const auto& [k, w] : v.as_object()) {
      std::string label = stringOf(w);
      out.push_back({std::string(k), label.empty() ? std::string(k) : label, 0});
    }
    return out;
  }
  if (!ec && v.is_array()) {
    for (const auto& e : v.as_array()) {
      if (!e.is_object()) continue;
      const std::string s = mgText(&e.as_object(), "status");
      if (s.empty()) continue;
      std::string label = mgText(&e.as_object(), "label");
      out.push_back({s, label.empty() ? s : label, 0});
    }
    return out;
  }
  const DecodeFehler fehler{"die Antwort passt in kein bekanntes Format", 0};
  antwortProtokollieren("Magento-Statusliste", a.Body, fehler);
  throw Error("Magento-Statusliste: " + describeResponse(a.Body, fehler));
}

// Pulls by exact number, from the beginning, or after a mark, in this order of precedence. The
// date and status filters apply in all three cases. Only a pull after a mark goes on to the
// changed older orders.
std::vector<Order> MagentoAdapter::PullOrders(const OrderFilters& f, int64_t limit) {
  // Both are cleared first so that an early return or an exception leaves nothing from the
  // previous pull for the caller to read.
  fortsetzung_.reset();
  hinweis_.clear();
  std::vector<MagentoFilter> filter;
  const std::string exakt = trim(f.ExactNumber), seit = trim(f.SinceNumber);
  // Magento keeps created_at in UTC: the local day's bounds go over in UTC,
  // so that orders within the offset hours of midnight stay in their day.
  if (!f.DateFrom.empty()) {
    // If the conversion yields nothing, the local text is sent instead, so the day's bound is kept
    // and no empty filter value goes out.
    std::string u = magentoUTC(f.DateFrom + " 00:00:00");
    filter.push_back({"created_at", u.empty() ? f.DateFrom + " 00:00:00" : u, "gteq"});
  }
  if (!f.DateTo.empty()) {
    std::string u = magentoUTC(f.DateTo + " 23:59:59");
    filter.push_back({"created_at", u.empty() ? f.DateTo + " 23:59:59" : u, "lteq"});
  }
  std::vector<std::string> status;
  // Blank entries are dropped. If none remain, no status filter is sent and orders come regardless
  // of their status.
  for (const auto& s : f.AllowedStatuses)
    if (!trim(s).empty()) status.push_back(trim(s));
  if (!status.empty()) filter.push_back({"status", join(status, ","), "in"});
  const int64_t groesse = limit < 1 ? 50 : limit;

  std::vector<Order> out;
  // One page of the search, by the shop's running id (entity_id, a number
  // column) or by the order number (a text column, which the shop compares
  // as text); the number of orders it held. `folge`: the orders are those
  // after the mark, and the mark follows their entity ids.
  auto seite = [&](const std::vector<MagentoFilter>& mit, int64_t nr, const std::string& sortFeld, bool nachCursor,
                   bool folge) {
    // Ascending order makes a full page hold the lowest ids, so a later pull can go on after the
    // last of them without leaving a gap.
    auto a = request("GET", "/rest/all/V1/orders", magentoCriteria(nr, groesse, mit, sortFeld, "ASC"));
    if (a.Status != 200)
      throw Error("Magento-Bestellabruf (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
    json::object o;
    decodeResponse(a.Body, o, "Magento-Bestellabruf");
    size_t n = 0;
    if (auto* items = o.if_contains("items"); items && items->is_array())
      for (const auto& e : items->as_array()) {
        if (!e.is_object()) continue;
        // Counted before the cursor check, so the number tells how much the shop sent and not how
        // much was kept. The loop over changed orders relies on it to recognise the last page.
        ++n;
        Order ord = normalizeMagentoOrder(e.as_object());
        // The shop's text comparison lets orders through that are not after the mark: with mark
        // 1000, "999" is greater as text. They are sorted out here by compareExternalNumber.
        if (nachCursor && compareExternalNumber(ord.ExternalNumber, seit) <= 0) continue;
        if (folge) ord.Folge = laufendeID(ord.ExternalID);
        out.push_back(std::move(ord));
      }
    return n;
  };
  auto mitFilter = [&](MagentoFilter erst) {
    std::vector<MagentoFilter> v{std::move(erst)};
    v.insert(v.end(), filter.begin(), filter.end());
    return v;
  };

  // An exact number ignores the mark and leaves fortsetzung_ unset, so looking up a single order
  // does not disturb the progress of the regular pulls.
  if (!exakt.empty()) {
    seite(mitFilter({"increment_id", exakt, "eq"}), 1, "increment_id", false, false);
    return out;
  }
  const bool regulaer = f.NachDerMarke();
  if (seit.empty()) {
    seite(filter, 1, "entity_id", false, regulaer);
    return out;
  }
  // The mark is an order number; the shop's filter on the number compares
  // text (10000 before 9999), so the pull goes on after the mark's entity
  // id. Only when the shop no longer knows the mark's order does it fall
  // back to the number.
  const std::string marke = markenID(seit);
  // The new orders come first and on their own: changed older ones, however
  // many, never push them off the page, and the mark moves by them.
  if (!marke.empty())
    seite(mitFilter({"entity_id", marke, "gt"}), 1, "entity_id", false, regulaer);
  else
    seite(mitFilter({"increment_id", seit, "gt"}), 1, "increment_id", true, false);
  const std::string geaendert = magentoUTC(f.ChangedSince);
  // Carries the saved position over unchanged, so that it is not lost when the pull ends on the
  // next line without reading changed orders.
  if (f.Fortsetzen) fortsetzung_ = f.Fortsetzung;
  if (geaendert.empty()) return out;
  // Then the orders up to the mark changed since then (the margin of 48
  // hours before the last pull), page by page by entity id, at most
  // kMagentoGeaendertSeiten pages in one pull: a regular pull that stops
  // there goes on after the last order it read at the next pull, says so,
  // and starts the margin afresh once it has read it to its end.
  int64_t nach = 0;
  // An empty or unreadable position leaves nach at 0, and the changed orders are then read from
  // the start.
  if (f.Fortsetzen) {
    boost::system::error_code ec;
    const json::value v = json::parse(f.Fortsetzung, ec);
    if (!ec && v.is_object()) nach = ganzzahlOf(v.as_object().if_contains("geaendert_nach"));
  }
  std::vector<MagentoFilter> alt =
      mitFilter(marke.empty() ? MagentoFilter{"increment_id", seit, "lteq"} : MagentoFilter{"entity_id", marke, "lteq"});
  alt.push_back({"updated_at", geaendert, "gteq"});
  // Together with the upper bound at the mark this gives a range: with nach 40 and mark id 500,
  // ids 41 to 500 are read. The filter stays fixed during the loop although nach moves on, because
  // the page number does the advancing; changing both would skip orders.
  if (nach > 0) alt.push_back({"entity_id", std::to_string(nach), "gt"});
  bool fertig = false;
  for (int64_t nr = 1; nr <= kMagentoGeaendertSeiten && !fertig; ++nr) {
    const size_t vorher = out.size();
    // A page with fewer orders than asked for is the last one.
    fertig = seite(alt, nr, "entity_id", false, false) < size_t(groesse);
    // Only the orders this page added may move nach. The new orders already in out have ids beyond
    // the mark, and counting them would make the next pull skip the remaining changed ones.
    for (size_t i = vorher; i < out.size(); ++i) nach = std::max(nach, laufendeID(out[i].ExternalID));
  }
  if (f.Fortsetzen) {
    // An empty text says the changed orders were read to the end, so the next pull starts afresh.
    // It differs from the unset state, which says this pull has no position to report.
    fortsetzung_ = fertig ? std::string() : json::serialize(json::object{{"geaendert_nach", nach}});
    if (!fertig)
      hinweis_ = "Geänderte Bestellungen werden noch gelesen (höchstens " +
                 std::to_string(kMagentoGeaendertSeiten * groesse) +
                 " je Abruf) – der nächste Abruf liest nach Bestellung Nr. " + std::to_string(nach) + " weiter.";
  }
  return out;
}

// Finds the entity id of the order that carries the number, or returns an empty text if the shop
// has none. The date and status filters are left out on purpose of the search, so the mark is
// found even when its order no longer matches them. An HTTP error throws and is not taken for "not
// found".
std::string MagentoAdapter::markenID(const std::string& nummer) {
  // Several store views may carry one number: the latest order holds it.
  auto a = request("GET", "/rest/all/V1/orders",
                   magentoCriteria(1, 1, {{"increment_id", nummer, "eq"}}, "entity_id", "DESC"));
  if (a.Status != 200)
    throw Error("Magento-Bestellabruf (HTTP " + std::to_string(a.Status) + "): " + magentoErrorText(a.Body));
  json::object o;
  decodeResponse(a.Body, o, "Magento-Bestellabruf");
  if (auto* items = o.if_contains("items"); items && items->is_array())
    for (const auto& e : items->as_array())
      if (e.is_object())
        if (const std::string id = mgText(&e.as_object(), "entity_id"); laufendeID(id) > 0) return id;
  return {};
}

// Anything but an object gives an empty address, without the country default that applies to a
// real one.
Address magentoAddress(const json::value* v) {
  Address a;
  if (!v || !v->is_object()) return a;
  const auto& o = v->as_object();
  if (auto* s = o.if_contains("street"); s && s->is_array()) {
    std::vector<std::string> zeilen;
    for (const auto& z : s->as_array()) zeilen.push_back(stringOf(z));
    // Blank lines go first, so that "Hauptstr.", "", "5" is seen as street and number. A single
    // line is split. A second line that starts with a digit is taken as the house number;
    // otherwise the first line is split and the second, such as "Hinterhaus", is not read as a
    // number.
    zeilen = nonEmpty(zeilen);
    static const std::regex ziffer("^\\d");
    if (zeilen.size() == 1)
      std::tie(a.Street, a.HouseNumber) = splitShopwareStreet(zeilen[0]);
    else if (zeilen.size() >= 2 && std::regex_search(zeilen[1], ziffer)) {
      a.Street = zeilen[0];
      a.HouseNumber = zeilen[1];
    } else if (zeilen.size() >= 2) {
      std::tie(a.Street, a.HouseNumber) = splitShopwareStreet(zeilen[0]);
    }
  } else if (s) {
    std::tie(a.Street, a.HouseNumber) = splitShopwareStreet(stringOf(*s));
  }
  a.FirstName = mgText(&o, "firstname");
  a.LastName = mgText(&o, "lastname");
  a.Company = mgText(&o, "company");
  a.ZipCode = mgText(&o, "postcode");
  a.City = mgText(&o, "city");
  a.State = mgText(&o, "region");
  a.Country = mgText(&o, "country_id");
  if (a.Country.empty()) a.Country = "DE";
  return a;
}

// Uses the shop's own open amount if it is sent, otherwise the total less what was invoiced:
// 119.00 - 119.00 = 0. The caller treats up to 0.004 as nothing due, which absorbs floating-point
// remainders below half a cent.
double mgOffenerBetrag(const json::object& o) {
  return o.contains("total_due") ? mgZahl(&o, "total_due") : mgZahl(&o, "grand_total") - mgZahl(&o, "total_invoiced");
}

Order normalizeMagentoOrder(const json::object& o) {
  Order r;
  r.ExternalID = mgText(&o, "entity_id");
  r.ExternalNumber = mgText(&o, "increment_id");
  r.OrderDate = ortsZeit(mgText(&o, "created_at"));
  r.Status = mgText(&o, "status");
  r.Currency = mgText(&o, "order_currency_code");
  if (r.Currency.empty()) r.Currency = "EUR";
  r.TotalGross = mgZahl(&o, "grand_total");
  if (const json::object* p = mgObj(&o, "payment")) {
    r.PaymentMethod = mgText(p, "method");
    // The first entry replaces the method code as the display name, unless it is blank or starts
    // with a brace and so looks like raw JSON. The code itself is still kept under
    // payment_method_id.
    if (auto* ai = p->if_contains("additional_information"); ai && ai->is_array() && !ai->as_array().empty()) {
      std::string erst = trim(stringOf(ai->as_array().front()));
      if (!erst.empty() && erst[0] != '{') r.PaymentMethod = erst;
    }
    r.PaymentInfo["payment_method_id"] = mgText(p, "method");
  }
  // Magento books a captured payment (PayPal's among them) as an invoice of
  // the order: invoiced in full, nothing is due. The import reads that as
  // the payment's state; an order the shop names no invoice for keeps none.
  if (r.TotalGross > 0.004 && (o.contains("total_due") || o.contains("total_invoiced")) &&
      mgOffenerBetrag(o) <= 0.004)
    r.PaymentInfo["payment_status"] = "paid";
  r.CustomerComment = mgText(&o, "customer_note");
  const json::object* billing = mgObj(&o, "billing_address");
  auto& c = r.Customer;
  c.ExternalID = mgText(&o, "customer_id");
  c.FirstName = mgText(&o, "customer_firstname");
  c.LastName = mgText(&o, "customer_lastname");
  // Without a first name on the order, both names come from the billing address, so that first and
  // last name stem from one source.
  if (c.FirstName.empty()) {
    c.FirstName = mgText(billing, "firstname");
    c.LastName = mgText(billing, "lastname");
  }
  c.Email = mgText(&o, "customer_email");
  c.VatID = mgText(&o, "customer_taxvat");
  c.Phone = mgText(billing, "telephone");
  if (std::string firma = mgText(billing, "company"); !firma.empty()) c.Company = firma;
  c.Addresses.Billing = magentoAddress(o.if_contains("billing_address"));
  // Billing is the default for shipping and is replaced only if the first shipping assignment
  // holds an address object.
  c.Addresses.Shipping = c.Addresses.Billing;
  if (const json::object* ext = mgObj(&o, "extension_attributes"))
    if (auto* sa = ext->if_contains("shipping_assignments"); sa && sa->is_array() && !sa->as_array().empty() &&
                                                           sa->as_array().front().is_object())
      if (const json::object* ship = mgObj(&sa->as_array().front().as_object(), "shipping"))
        if (auto* adr = ship->if_contains("address"); adr && adr->is_object())
          c.Addresses.Shipping = magentoAddress(adr);

  struct Kind {
    std::string sku, name, produkt;
  };
  // Magento lists a configured product as a parent line with prices and a child line that names
  // the chosen variant. The children are collected by the parent's item_id in a pass of their own,
  // since the second pass needs them when it meets the parent. If a parent has several children,
  // the last one stays.
  std::map<std::string, Kind> kinder;
  const json::array* items = nullptr;
  if (auto* it = o.if_contains("items"); it && it->is_array()) items = &it->as_array();
  if (items)
    for (const auto& e : *items) {
      if (!e.is_object()) continue;
      const auto* z = &e.as_object();
      const std::string parent = mgText(z, "parent_item_id");
      if (!parent.empty()) kinder[parent] = {mgText(z, "sku"), mgText(z, "name"), mgText(z, "product_id")};
    }
  // Discounts are summed per tax rate, because one discount line can carry only one rate.
  struct Gruppe {
    double satz, netto = 0, steuer = 0;
  };
  std::vector<Gruppe> rabatte;
  if (items)
    for (const auto& e : *items) {
      if (!e.is_object()) continue;
      const auto* z = &e.as_object();
      if (!mgText(z, "parent_item_id").empty()) continue;
      OrderItem it;
      double menge = mgZahl(z, "qty_ordered");
      if (menge == 0) menge = mgZahl(z, "qty");
      it.Qty = menge;
      const std::string itemID = mgText(z, "item_id");
      auto k = kinder.find(itemID);
      it.SKU = k != kinder.end() && !k->second.sku.empty() ? k->second.sku : mgText(z, "sku");
      it.ExternalID = itemID;
      it.Name = mgText(z, "name");
      it.UnitCode = "C62";
      it.VariantExternalID = k != kinder.end() && !k->second.produkt.empty() ? k->second.produkt : mgText(z, "product_id");
      if (k != kinder.end() && !trim(k->second.name).empty() && !equalFold(trim(k->second.name), trim(it.Name)))
        it.Attributes.push_back({"Variante", k->second.name});
      const double price = mgZahl(z, "price"), inkl = mgZahl(z, "price_incl_tax"), row = mgZahl(z, "row_total"),
                   taxAmount = mgZahl(z, "tax_amount"), comp = mgZahl(z, "discount_tax_compensation_amount"),
                   rowInkl = mgZahl(z, "row_total_incl_tax");
      double steuer, brutto;
      // The line shows the amount before discount, while tax_amount is the tax after it. Take
      // 100.00 net at 19 % with 11.90 off the gross price: row 100.00, row with tax 119.00,
      // tax_amount 17.10, compensation 1.90. The first branch gives 119.00 - 100.00 = 19.00 tax,
      // the second 17.10 + 1.90 = 19.00.
      if (rowInkl != 0) {
        steuer = rowInkl - row;
        brutto = rowInkl;
      } else {
        steuer = taxAmount + comp;
        brutto = steuer + row;
      }
      double stueckBrutto = inkl;
      // Used when the shop sends no unit price with tax: 119.00 for 2 pieces gives 59.50. A
      // quantity of 0 leaves the price at 0 instead of dividing by it.
      if (inkl == 0 && menge != 0) stueckBrutto = brutto / menge;
      it.UnitPriceNet = price;
      it.UnitPriceGross = RoundN(stueckBrutto, 2);
      it.TaxRate = mgZahl(z, "tax_percent");
      it.LineNet = RoundN(row, 2);
      it.LineTax = RoundN(steuer, 2);
      it.LineGross = RoundN(brutto, 2);
      if (const double rabatt = mgZahl(z, "discount_amount"); rabatt != 0) {
        auto g = std::find_if(rabatte.begin(), rabatte.end(), [&](const Gruppe& x) { return x.satz == it.TaxRate; });
        if (g == rabatte.end()) {
          rabatte.push_back({it.TaxRate});
          // push_back may move the vector's storage, so the iterator has to be taken anew.
          g = rabatte.end() - 1;
        }
        // Splits the discount into net and tax. In the example above, 11.90 - 1.90 = 10.00 net and
        // 19.00 - 17.10 = 1.90 tax.
        g->netto += rabatt - comp;
        g->steuer += steuer - taxAmount;
      }
      r.Items.push_back(std::move(it));
    }
  const std::string beschreibung = trim(mgText(&o, "discount_description"));
  for (const auto& g : rabatte) {
    OrderItem it;
    it.Name = beschreibung.empty() ? "Rabatt" : "Rabatt (" + beschreibung + ")";
    if (rabatte.size() >= 2) {
      std::string s = mgSatz(g.satz);
      // The decimal comma is for the name only; the ID below formats the rate again and keeps the
      // point. As each rate has one group, the rate keeps the IDs within an order apart.
      if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
      it.Name += " – Anteil " + s + " %";
    }
    it.ExternalID = "mg-discount:" + r.ExternalID + ":" + mgSatz(g.satz);
    // Rounding follows the summing, so cent differences of single items do not add up. The example
    // gives -10.00 net, -1.90 tax and -11.90 gross.
    const double n = -RoundN(g.netto, 2), t = -RoundN(g.steuer, 2);
    it.Qty = 1;
    it.UnitCode = "C62";
    it.UnitPriceNet = it.LineNet = n;
    it.LineTax = t;
    it.UnitPriceGross = it.LineGross = RoundN(n + t, 2);
    it.TaxRate = g.satz;
    r.Items.push_back(std::move(it));
  }
  // The shipping discount may include tax, and the compensation adds that share back. With 10.00
  // net, 5.95 discount and 0.95 compensation, 5.00 net remains.
  const double versand = mgZahl(&o, "shipping_amount") - mgZahl(&o, "shipping_discount_amount") +
                         mgZahl(&o, "shipping_discount_tax_compensation_amount");
  const double versandSteuer = mgZahl(&o, "shipping_tax_amount");
  // Amounts below half a cent would round to 0.00, so free shipping adds no line. Tax alone is
  // enough to create one.
  if (std::fabs(versand) >= 0.005 || std::fabs(versandSteuer) >= 0.005) {
    OrderItem it;
    const std::string d = trim(mgText(&o, "shipping_description"));
    it.Name = d.empty() ? "Versandkosten" : "Versandkosten (" + d + ")";
    it.ExternalID = "mg-shipping:" + r.ExternalID;
    it.Qty = 1;
    it.UnitCode = "LS";
    // The rate is worked out from the amounts: 0.95 / 5.00 * 100 = 19. With a net amount of 0 it
    // is set to 0 to avoid the division.
    it.TaxRate = versand == 0 ? 0 : RoundN(versandSteuer / versand * 100, 2);
    it.UnitPriceNet = it.LineNet = RoundN(versand, 2);
    it.LineTax = RoundN(versandSteuer, 2);
    it.UnitPriceGross = it.LineGross = RoundN(RoundN(versand, 2) + versandSteuer, 2);
    r.Items.push_back(std::move(it));
  }
  return r;
}

std::unique_ptr<Adapter> NewMagentoAdapter(int timeoutSekunden, const Credentials& c) { return std::make_unique<MagentoAdapter>(timeoutSekunden, c); }

}  // namespace kh::shop

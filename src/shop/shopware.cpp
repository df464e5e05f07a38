// The Shopware client: sign-in, request and search layer, connection test,
// order states and the order pull.
#include "shop/shopware.h"
#include "shop/abruf.h"

#include <boost/json.hpp>
#include <ctime>
#include <regex>
#include <set>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "shop/marktplatz.h"
#include "shop/shophttp.h"
#include "common/log.h"
#include "shop/connection.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;

namespace {

json::object swEquals(const std::string& feld, json::value wert) {
  return {{"type", "equals"}, {"field", feld}, {"value", std::move(wert)}};
}
json::object swRange(const std::string& feld, json::object parameter) {
  return {{"type", "range"}, {"field", feld}, {"parameters", std::move(parameter)}};
}
// The order's running number as the shop writes it (a number; text of
// digits read as well); 0 when it has none.
int64_t swLaufnummer(const json::object& order) {
  const json::value* v = order.if_contains("autoIncrement");
  if (!v) return 0;
  if (v->is_int64()) return v->as_int64() > 0 ? v->as_int64() : 0;
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  return laufendeID(stringOf(*v));
}
json::object swMulti(json::array queries) {
  return {{"type", "multi"}, {"operator", "or"}, {"queries", std::move(queries)}};
}

}  // namespace

ShopwareAdapter::ShopwareAdapter(int timeoutSekunden, const Credentials& c) {
  std::string b = trim(c.BaseURL);
  while (!b.empty() && b.back() == '/') b.pop_back();
  static const std::regex ende("/api/?$");
  baseURL_ = std::regex_replace(b, ende, "");
  caFile_ = marktplatzEndpunkte().CAFile;
  innenErlaubt_ = c.InnenErlaubt;
  clientID_ = c.ConsumerKey.empty() ? c.Username : c.ConsumerKey;
  clientSecret_ = c.ConsumerSecret.empty() ? c.Password : c.ConsumerSecret;
  timeout_ = timeoutSekunden > 0 ? timeoutSekunden : 30;
}

std::chrono::steady_clock::time_point ShopwareAdapter::tokenExpiry() {
  std::lock_guard<std::mutex> l(mu_);
  return tokenExpiry_;
}

std::string ShopwareAdapter::accessToken(bool neu) {
  // Held during the sign-in, so that operations running at the same time
  // wait for one sign-in instead of each signing in.
  std::lock_guard<std::mutex> l(mu_);
  if (neu) token_.clear();
  if (!token_.empty() && std::chrono::steady_clock::now() < tokenExpiry_) return token_;
  ShopAnfrage a;
  a.Method = "POST";
  a.URL = baseURL_ + "/api/oauth/token";
  a.Headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  a.Body = json::serialize(json::object{
      {"grant_type", "client_credentials"}, {"client_id", clientID_}, {"client_secret", clientSecret_}});
  a.MitBody = true;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  a.MaxAntwort = kAntwortKlein;
  ShopAntwort r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("Shopware nicht erreichbar: " + r.Fehler);
  if (r.Status != 200)
    throw Error("Shopware-Anmeldung fehlgeschlagen (HTTP " + std::to_string(r.Status) +
                "): " + shopwareErrorText(r.Body));
  boost::system::error_code ec;
  json::value v = json::parse(r.Body, ec);
  std::string token;
  int64_t dauer = 0;
  if (!ec && v.is_object()) {
    if (auto* t = v.as_object().if_contains("access_token"); t && t->is_string()) token = std::string(t->as_string());
    if (auto* e = v.as_object().if_contains("expires_in")) dauer = ganzzahlOf(e);
  }
  if (token.empty()) throw Error("Shopware-Anmeldung: keine gültige Antwort");
  if (dauer <= 0) dauer = 600;
  token_ = token;
  tokenExpiry_ = std::chrono::steady_clock::now() + std::chrono::seconds(dauer - 30);
  return token_;
}

ShopAntwort ShopwareAdapter::request(const std::string& method, const std::string& path, const std::string& body) {
  ShopAnfrage a;
  a.Method = method;
  a.URL = baseURL_ + "/api" + path;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  if (!body.empty()) {
    a.Body = body;
    a.MitBody = true;
  }
  ShopAntwort r;
  // A token the shop revoked before its time gets one fresh sign-in and
  // one repeat; a second 401 is the caller's to judge.
  for (int versuch = 0; versuch < 2; ++versuch) {
    const std::string token = accessToken(versuch > 0);
    a.Headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
    if (!body.empty()) a.Headers.emplace_back("Content-Type", "application/json");
    a.Koepfe = {ShopUhr::kKopf};
    r = shopSenden(a);
    if (auto d = r.Koepfe.find(ShopUhr::kKopf); d != r.Koepfe.end()) uhr_.antwort(d->second);
    if (!r.Fehler.empty()) throw Error("Shopware nicht erreichbar: " + r.Fehler);
    if (r.Status != 401) break;
  }
  return r;
}

json::array ShopwareAdapter::search(const std::string& entity, const json::object& criteria) {
  auto r = request("POST", "/search/" + entity, json::serialize(criteria));
  if (r.Status != 200)
    throw Error("Shopware " + entity + "-Suche (HTTP " + std::to_string(r.Status) + "): " + shopwareErrorText(r.Body));
  json::value v;
  decodeResponse(r.Body, v, "Shopware " + entity + "-Suche");
  if (v.is_object())
    if (auto* d = v.as_object().if_contains("data"); d && d->is_array()) return d->as_array();
  return {};
}

std::string shopwareErrorText(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    const auto& o = v.as_object();
    if (auto* e = o.if_contains("errors"); e && e->is_array() && !e->as_array().empty()) {
      const auto& f = e->as_array().front();
      if (f.is_object()) {
        auto t = [&](const char* k) {
          auto* x = f.as_object().if_contains(k);
          return x ? stringOf(*x) : std::string();
        };
        const std::string title = t("title"), detail = t("detail");
        if (!title.empty() || !detail.empty()) return title + (detail.empty() ? "" : ": " + detail);
      }
    }
    for (const char* k : {"error_description", "error"})
      if (auto* x = o.if_contains(k))
        if (std::string s = stringOf(*x); !s.empty()) return s;
  }
  return ohneFehlermeldung(body, "Shopware");
}

std::string shopwareZeitpunkt(const std::string& lokal) { return lokalAlsUTC(lokal, "%Y-%m-%dT%H:%M:%S.000+00:00"); }

ConnectionTestResult ShopwareAdapter::TestConnection() {
  ConnectionTestResult r;
  if (clientID_.empty() || clientSecret_.empty()) {
    r.Message = "Access key ID und Secret access key fehlen.";
    return r;
  }
  try {
    auto a = request("GET", "/_info/version");
    if (a.Status != 200) {
      r.Message = "HTTP " + std::to_string(a.Status) + ": " + shopwareErrorText(a.Body);
      return r;
    }
    json::value v;
  decodeResponse(a.Body, v, "Shopware-Konfiguration");
    std::string version;
    if (v.is_object())
      if (auto* x = v.as_object().if_contains("version")) version = stringOf(*x);
    r.OK = true;
    r.Version = version;
    r.Message = "Verbindung zu Shopware " + (version.empty() ? std::string("6") : version) + " hergestellt.";
  } catch (const Error& e) {
    r.Message = e.what();
  }
  return r;
}

std::vector<OrderStatus> ShopwareAdapter::ListOrderStatuses() {
  json::object c{{"limit", 50},
                 {"associations", json::object{{"stateMachine", json::object{}}}},
                 {"filter", json::array{swEquals("stateMachine.technicalName", "order.state")}},
                 {"sort", json::array{json::object{{"field", "technicalName"}, {"order", "ASC"}}}}};
  std::vector<OrderStatus> out;
  for (const auto& e : search("state-machine-state", c)) {
    if (!e.is_object()) continue;
    const auto& o = e.as_object();
    auto* tn = o.if_contains("technicalName");
    const std::string name = tn ? stringOf(*tn) : "";
    if (name.empty()) continue;
    std::string label = shopwareName(e);
    out.push_back({name, label.empty() ? name : label, 0});
  }
  return out;
}

namespace {

// A place in the orders by a time the shop writes (their change time, or
// the creation time of orders never changed): the time as the shop writes
// it and the running number of the last order taken at that time (-1: none
// yet, every order of that time is still to come; kSwGanz: all of it taken).
inline constexpr int64_t kSwGanz = -2;
struct SwOrt {
  std::string Zeit;
  int64_t Lauf = -1;
};

// The place of a regular pull: where its changed orders stand, and where
// its look-back stands by change time and, for orders never changed, by
// creation time (none stored: read again from the margin before the place).
struct SwStelle {
  SwOrt Geaendert;
  std::optional<SwOrt> Nachlese, NachleseNeu;
};

std::optional<SwOrt> swOrtLesen(const json::object* o, const char* zeit, const char* lauf) {
  if (!o) return std::nullopt;
  SwOrt s{textIn(o, zeit), ganzzahlOf(o->if_contains(lauf))};
  if (s.Zeit.empty()) return std::nullopt;
  return s;
}

std::optional<SwStelle> swStelleLesen(const std::string& text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const json::object& o = v.as_object();
  auto g = swOrtLesen(&o, "geaendert", "lauf");
  if (!g) return std::nullopt;
  SwStelle s{*g, swOrtLesen(objektIn(&o, "nachlese"), "zeit", "lauf"),
             swOrtLesen(objektIn(&o, "nachlese_neu"), "zeit", "lauf")};
  return s;
}

std::string swStelleText(const SwStelle& s) {
  json::object o{{"geaendert", s.Geaendert.Zeit}, {"lauf", s.Geaendert.Lauf}};
  if (s.Nachlese) o["nachlese"] = json::object{{"zeit", s.Nachlese->Zeit}, {"lauf", s.Nachlese->Lauf}};
  if (s.NachleseNeu) o["nachlese_neu"] = json::object{{"zeit", s.NachleseNeu->Zeit}, {"lauf", s.NachleseNeu->Lauf}};
  return json::serialize(o);
}

// An instant as the order filters of the shop take it (UTC, milliseconds).
std::string swZeit(uhr::Zeitpunkt t) {
  std::string u = marktplatzUTC(t);
  return u.substr(0, u.size() - 1) + ".000+00:00";
}

}  // namespace

std::vector<Order> ShopwareAdapter::PullOrders(const OrderFilters& f, int64_t limit) {
  fortsetzung_.reset();
  hinweis_.clear();
  uhr_.neu();
  if (limit < 1) limit = 50;
  const int64_t seite = std::min<int64_t>(limit, kShopwareSeite);
  json::object assoz{
      {"lineItems", json::object{}},
      {"currency", json::object{}},
      {"stateMachineState", json::object{}},
      {"orderCustomer", json::object{}},
      {"billingAddress", json::object{{"associations", json::object{{"country", json::object{}}}}}},
      {"deliveries",
       json::object{{"associations",
                     json::object{{"shippingOrderAddress",
                                   json::object{{"associations", json::object{{"country", json::object{}}}}}}}}}},
      {"transactions", json::object{{"associations", json::object{{"paymentMethod", json::object{}},
                                                                  {"stateMachineState", json::object{}}}}}}};
  const std::string exakt = trim(f.ExactNumber), seit = trim(f.SinceNumber);
  // The filters every search of the pull carries: the period and the states.
  json::array grund;
  if (!f.DateFrom.empty() || !f.DateTo.empty()) {
    json::object p;
    // The period is one of local days; Shopware keeps the order time in UTC,
    // so the day's bounds go over converted (an order at 00:28 in Berlin is
    // 23:28 UTC of the day before).
    auto grenze = [](const std::string& tag, const char* zeit, const char* rest) {
      const std::string u = lokalAlsUTC(tag + " " + zeit, "%Y-%m-%dT%H:%M:%S");
      return (u.empty() ? tag + "T" + zeit : u) + rest;
    };
    if (!f.DateFrom.empty()) p["gte"] = grenze(f.DateFrom, "00:00:00", ".000+00:00");
    if (!f.DateTo.empty()) p["lte"] = grenze(f.DateTo, "23:59:59", ".999+00:00");
    grund.push_back(swRange("orderDateTime", std::move(p)));
  }
  json::array status;
  for (const auto& s : f.AllowedStatuses)
    if (!trim(s).empty()) status.push_back(swEquals("stateMachineState.technicalName", json::value(trim(s))));
  if (!status.empty()) grund.push_back(swMulti(std::move(status)));
  auto suchen = [&](json::array filter, json::array sort, int64_t n, int64_t nr = 1) {
    json::object c{{"limit", n}, {"page", nr}, {"sort", std::move(sort)}, {"associations", assoz}};
    for (const auto& g : grund) filter.push_back(g);
    if (!filter.empty()) c["filter"] = std::move(filter);
    return search("order", c);
  };
  const json::object nachNummerSortiert{{"field", "orderNumber"}, {"order", "ASC"}, {"naturalSorting", true}};
  const json::object nachLaufnummer{{"field", "autoIncrement"}, {"order", "ASC"}};

  std::vector<Order> out;
  if (!exakt.empty()) {
    for (const auto& e : suchen({swEquals("orderNumber", json::value(exakt))}, {nachNummerSortiert}, limit)) {
      if (!e.is_object()) continue;
      out.push_back(normalizeShopwareOrder(e.as_object()));
      if (static_cast<int64_t>(out.size()) >= limit) break;
    }
    return out;
  }
  // New orders: after the mark's running number (autoIncrement, the order
  // the shop wrote its orders in), page by page from there. The order
  // number is a text column to the shop: its range filter compares text
  // (100000 before 99999) while the mark compares digits by value; only
  // when the shop no longer knows the mark's order nor one before it does
  // the pull fall back to the number.
  const SwMarke marke = seit.empty() ? SwMarke{} : markenNummer(seit);
  const bool nachNummer = !seit.empty() && marke.Lauf == 0;
  const bool regulaer = f.NachDerMarke();
  std::set<std::string> genommen;
  if (nachNummer) {
    for (const auto& e : suchen({swRange("orderNumber", {{"gt", seit}})}, {nachNummerSortiert}, limit)) {
      if (!e.is_object()) continue;
      Order o = normalizeShopwareOrder(e.as_object());
      if (compareExternalNumber(o.ExternalNumber, seit) <= 0) continue;
      genommen.insert(o.ExternalID);
      out.push_back(std::move(o));
      if (static_cast<int64_t>(out.size()) >= limit) break;
    }
  } else {
    for (int64_t nach = marke.Lauf; static_cast<int64_t>(out.size()) < limit;) {
      const int64_t n = std::min<int64_t>(seite, limit - static_cast<int64_t>(out.size()));
      json::array filter;
      if (nach > 0) filter.push_back(swRange("autoIncrement", {{"gt", nach}}));
      const json::array treffer = suchen(std::move(filter), {nachLaufnummer}, n);
      const int64_t vorher = nach;
      for (const auto& e : treffer) {
        if (!e.is_object()) continue;
        const int64_t lauf = swLaufnummer(e.as_object());
        Order o = normalizeShopwareOrder(e.as_object());
        if (regulaer && lauf > marke.Lauf) o.Folge = lauf;
        nach = std::max(nach, lauf);
        genommen.insert(o.ExternalID);
        out.push_back(std::move(o));
      }
      // A short page is the last; one that moved nothing on (orders
      // without running number) would be asked for again and again.
      if (static_cast<int64_t>(treffer.size()) < n || nach == vorher) break;
    }
  }
  const size_t neuGenommen = out.size();
  // Changed orders: by their change time, the running number breaking ties,
  // from where the last regular pull left them (else from ChangedSince),
  // page by page. A pull that stops at its limit goes on from the exact
  // order where it stopped, however many orders changed at one moment, and
  // new orders never wait behind older changed ones. Orders never changed
  // have no change time and come as new orders only.
  const auto jetzt = uhr_.jetzt();
  std::optional<SwStelle> gespeichert;
  if (f.Fortsetzen && !trim(f.Fortsetzung).empty()) gespeichert = swStelleLesen(f.Fortsetzung);
  std::optional<SwStelle> stelle = gespeichert;
  if (!stelle)
    if (std::string ab = shopwareZeitpunkt(f.ChangedSince); !ab.empty()) stelle = SwStelle{SwOrt{ab, -1}, {}, {}};
  // The orders after a place by a time: later, or at its time after its
  // running number.
  auto nachDem = [](const char* feld, const SwOrt& o) {
    if (o.Lauf == kSwGanz) return swRange(feld, {{"gt", o.Zeit}});
    if (o.Lauf < 0) return swRange(feld, {{"gte", o.Zeit}});
    return swMulti({swRange(feld, {{"gt", o.Zeit}}),
                    json::object{{"type", "multi"},
                                 {"operator", "and"},
                                 {"queries", json::array{swEquals(feld, json::value(o.Zeit)),
                                                         swRange("autoIncrement", {{"gt", o.Lauf}})}}}});
  };
  // The look-back behind the stored place: the orders changed, and those
  // never changed by their creation time, from its places up to its edge,
  // oldest first, at most kNachleseHoechstens in one pull, compared with
  // what is stored. Its places move on as far as it read.
  auto nachlesen = [&](const SwStelle& vorher, SwStelle& nachher) {
    const auto ort = marktplatzZeitLesen(vorher.Geaendert.Zeit);
    if (!ort) return;
    int64_t rest = kNachleseHoechstens;
    // One pass over the orders by `feld` from `von` up to `kante`; whether
    // it read that far.
    auto durchgang = [&](const char* feld, bool nieGeaendert, SwOrt& von, uhr::Zeitpunkt kante) {
      if (const auto v = marktplatzZeitLesen(von.Zeit); v && *v >= kante && von.Lauf == kSwGanz) return true;
      const std::string bis = swZeit(kante);
      const json::array sort{json::object{{"field", feld}, {"order", "ASC"}}, nachLaufnummer};
      while (rest > 0) {
        const int64_t n = std::min<int64_t>(kShopwareSeite, rest);
        json::array filter{nachDem(feld, von), swRange(feld, {{"lte", bis}})};
        if (nieGeaendert) filter.push_back(swEquals("updatedAt", json::value(nullptr)));
        const json::array treffer = suchen(std::move(filter), sort, n);
        bool weiter = false;
        for (const auto& e : treffer) {
          if (!e.is_object()) continue;
          const SwOrt hier{textIn(&e.as_object(), feld), swLaufnummer(e.as_object())};
          if (hier.Zeit.empty()) continue;
          weiter = weiter || hier.Zeit != von.Zeit || hier.Lauf != von.Lauf;
          von = hier;
          --rest;
          Order o = normalizeShopwareOrder(e.as_object());
          o.Rueckblick = true;
          if (genommen.insert(o.ExternalID).second) out.push_back(std::move(o));
        }
        // A page that moved nothing on (orders of one time without running
        // number) ends the pass as read.
        if (static_cast<int64_t>(treffer.size()) < n || !weiter) return true;
      }
      return false;
    };
    // The pass from von (the look-back's place) up to the edge of the place
    // platz, von moved on as far as it read (platzDanach: the place after
    // this pull).
    auto weiterVon = [&](SwOrt& von, uhr::Zeitpunkt platz, uhr::Zeitpunkt platzDanach, const char* feld,
                         bool nieGeaendert) {
      const auto kante = NachleseKante(platz, jetzt);
      bool fertig = false;
      try {
        fertig = durchgang(feld, nieGeaendert, von, kante);
      } catch (const std::exception& e) {
        // The orders of this pull stand; the look-back goes on next time
        // from the last order it read.
        log::line(log::kWarnung, std::string("Shopware: Nachlesen hinter der letzten Stelle abgebrochen: ") + e.what());
        if (hinweis_.empty())
          hinweis_ = std::string("Nachlesen der Änderungen kurz vor der letzten Stelle abgebrochen (") + e.what() +
                     ") – der nächste Abruf liest an dieser Stelle weiter.";
        rest = 0;
        return;
      }
      if (fertig) {
        von = SwOrt{swZeit(NachleseWeiter(kante, true, kante, platz, platzDanach, jetzt)), kSwGanz};
      } else if (hinweis_.empty()) {
        hinweis_ = NachleseHinweis(marktplatzZeitLesen(von.Zeit).value_or(kante));
      }
    };
    // No place of its own yet: from the margin before the pull's place.
    SwOrt von = vorher.Nachlese.value_or(SwOrt{swZeit(std::min(*ort, jetzt) - kRueckblick), -1});
    weiterVon(von, *ort, marktplatzZeitLesen(nachher.Geaendert.Zeit).value_or(*ort), "updatedAt", false);
    nachher.Nachlese = von;
    // New orders listed late lie below the mark, maybe created after it,
    // and have no change time: by their creation time, up to the margin.
    if (marke.Lauf > 0)
      if (const auto erstellt = marktplatzZeitLesen(marke.Erstellt)) {
        SwOrt neu = vorher.NachleseNeu.value_or(SwOrt{swZeit(std::min(*erstellt, jetzt) - kRueckblick), -1});
        weiterVon(neu, jetzt, jetzt, "createdAt", true);
        nachher.NachleseNeu = neu;
      }
  };
  if (!seit.empty() && stelle) {
    // New orders taken above are read again only when they changed; they
    // do not count against the limit, so that as many changes still come.
    const int64_t lesen = limit + static_cast<int64_t>(neuGenommen);
    int64_t gelesen = 0, geaendertGenommen = 0;
    const json::array sortierung{json::object{{"field", "updatedAt"}, {"order", "ASC"}}, nachLaufnummer};
    SwOrt such = stelle->Geaendert;
    bool voraus = false;
    while (!voraus && geaendertGenommen < limit && gelesen < lesen) {
      const int64_t n = std::min<int64_t>(seite, lesen - gelesen);
      const json::array treffer = suchen({nachDem("updatedAt", such)}, sortierung, n);
      bool weiter = false;
      for (const auto& e : treffer) {
        if (!e.is_object()) continue;
        const std::string geaendert = textIn(&e.as_object(), "updatedAt");
        if (geaendert.empty()) continue;
        const SwOrt hier{geaendert, swLaufnummer(e.as_object())};
        weiter = weiter || hier.Zeit != such.Zeit || hier.Lauf != such.Lauf;
        such = hier;
        ++gelesen;
        Order o = normalizeShopwareOrder(e.as_object());
        // A change time ahead of the shop's own clock holds the place
        // before it; the order and those after it come again with every
        // pull until their time.
        if (const auto t = marktplatzZeitLesen(geaendert); t && ZeitVoraus(*t, jetzt)) voraus = true;
        if (voraus)
          o.Rueckblick = true;
        else
          stelle->Geaendert = hier;
        if (genommen.count(o.ExternalID)) continue;
        genommen.insert(o.ExternalID);
        out.push_back(std::move(o));
        if (++geaendertGenommen >= limit) break;
      }
      if (static_cast<int64_t>(treffer.size()) < n || !weiter) break;
    }
    // The look-back behind the stored place (not behind one from
    // ChangedSince, which lies before the last pull already).
    if (gespeichert) nachlesen(*gespeichert, *stelle);
    if (f.Fortsetzen) fortsetzung_ = swStelleText(*stelle);
  } else if (f.Fortsetzen) {
    fortsetzung_ = f.Fortsetzung;
  }
  return out;
}

SwMarke ShopwareAdapter::markenNummer(const std::string& nummer) {
  // Shopware keeps order numbers unique per sales channel at most: the
  // latest order holding the number counts.
  json::object c{{"limit", 1},
                 {"page", 1},
                 {"filter", json::array{swEquals("orderNumber", json::value(nummer))}},
                 {"sort", json::array{json::object{{"field", "autoIncrement"}, {"order", "DESC"}}}}};
  for (const auto& e : search("order", c))
    if (e.is_object())
      if (const int64_t lauf = swLaufnummer(e.as_object()); lauf > 0)
        return {lauf, textIn(&e.as_object(), "createdAt")};
  // The mark's order was deleted in the shop: the pull goes on after the
  // running number of the nearest order before it, not by the number as
  // text (10000 before 9999), which would pass over new orders.
  // Each earlier number is asked for as the shop writes it (9999 before
  // 10000) and kept at the mark's width (09999), for a shop that pads its
  // numbers.
  json::array vorgaenger;
  std::string nr = trim(nummer);
  for (int i = 0; i < kShopwareMarkenVorgaenger; ++i) {
    nr = vorgaengerNummer(nr);
    if (nr.empty() || nr == trim(nummer) || nr.find_first_not_of("0123456789") != std::string::npos) break;
    vorgaenger.push_back(swEquals("orderNumber", json::value(nr)));
    const size_t ziffer = nr.find_first_not_of('0');
    const std::string ohneNullen = ziffer == std::string::npos ? "0" : nr.substr(ziffer);
    if (ohneNullen != nr) vorgaenger.push_back(swEquals("orderNumber", json::value(ohneNullen)));
  }
  if (vorgaenger.empty()) return {};
  c["filter"] = json::array{swMulti(std::move(vorgaenger))};
  for (const auto& e : search("order", c))
    if (e.is_object())
      if (const int64_t lauf = swLaufnummer(e.as_object()); lauf > 0)
        return {lauf, textIn(&e.as_object(), "createdAt")};
  return {};
}

std::unique_ptr<Adapter> NewShopwareAdapter(int timeoutSekunden, const Credentials& c) { return std::make_unique<ShopwareAdapter>(timeoutSekunden, c); }

}  // namespace kh::shop

// The eBay client: sign-in with two tokens of different scope, the GET with
// the read token, the order pull and its normalisation, the refusals, the
// shipment report and the reading of shipments.
#include "shop/ebay.h"

#include <boost/json.hpp>
#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <cmath>
#include <cstdio>

#include "common/base64.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/abruf.h"
#include "shop/connection.h"
#include "shop/shophttp.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

const char* const kEbayOrders = "/sell/fulfillment/v1/order";

// Drops the currency and turns a null object, a missing key or a value of another shape into 0, so
// callers can add amounts up without checking each one first.
double ebWert(const json::object* o, std::string_view k) { return ebayAmount(o ? o->if_contains(k) : nullptr).second; }

// Hands the refusal back as a result with a message, so a push that eBay does not offer ends
// without a request and without an exception. PullProducts has no such result type and throws
// instead.
PushResult ebNichtVorgesehen(const char* was) {
  PushResult r;
  r.Message = std::string("eBay: ") + was +
              " ist über diese Schnittstelle nicht vorgesehen. Die Anbindung dient der Rechnungslegung "
              "(Bestellabruf); Artikel und Bestände werden im Marktplatz-Portal gepflegt.";
  return r;
}

}  // namespace

// A value that is null or no object gives an empty currency and 0. The caller cannot tell a
// missing amount from a real zero by the number alone; only the currency hints at it.
std::pair<std::string, double> ebayAmount(const json::value* v) {
  if (!v || !v->is_object()) return {"", 0};
  const auto& o = v->as_object();
  return {stringOf(o.if_contains("currency")), floatOf(o.if_contains("value"))};
}

// Compares without regard to case or outer blanks, so " hermes " becomes "Hermes" and "Deutsche
// Post" becomes "DeutschePost". An empty or unlisted carrier becomes "Other", so the shipment
// report has a code in every case.
std::string ebayVersanddienst(const std::string& carrier) {
  const std::string u = toUpper(trim(carrier));
  if (u == "DHL" || u == "DPD" || u == "GLS" || u == "UPS") return u;
  if (u == "HERMES") return "Hermes";
  if (u == "POST" || u == "DEUTSCHE POST") return "DeutschePost";
  return "Other";
}

// Only takes over settings; the first request goes out with the first call that needs a token.
EbayAdapter::EbayAdapter(int timeoutSekunden, const Credentials& c) {
  const MarktplatzEndpunkte e = marktplatzEndpunkte();
  baseURL_ = marktplatzBasis(c.BaseURL, e.EbayAPI);
  // Takes baseURL_ as an argument, so it must come after the line that sets baseURL_.
  anmeldeBasis_ = marktplatzBasis(e.EbayAnmeldung, baseURL_);
  caFile_ = e.CAFile;
  innenErlaubt_ = c.InnenErlaubt;
  clientID_ = c.ConsumerKey;
  clientSecret_ = c.ConsumerSecret;
  refreshToken = c.APIToken;
  scope_ = kEbayScopeLesen;
  // Zero and negative values count as not set and become 30 seconds; 1 is the smallest value taken
  // as given.
  timeout_ = timeoutSekunden >= 1 ? timeoutSekunden : 30;
}

// Returns the cached token while the cache still yields one, and otherwise trades the refresh
// token for a new access token of the given scope. The credentials are checked only on that second
// path. The flag schreiben changes nothing in the request, only the wording of a refusal. Failures
// throw before the cache is touched.
std::string EbayAdapter::anmelden(tokenCache& cache, const std::string& scope, bool schreiben) {
  if (auto [t, ok] = cache.get(); ok) return t;
  if (clientID_.empty() || clientSecret_.empty() || refreshToken.empty())
    throw Invalid("App-ID, Cert-ID und Refresh-Token werden benötigt");
  ShopAnfrage a;
  a.Method = "POST";
  a.URL = anmeldeBasis_ + "/identity/v1/oauth2/token";
  a.Headers = {{"Content-Type", "application/x-www-form-urlencoded"},
               {"Authorization", "Basic " + base64Encode(clientID_ + ":" + clientSecret_)}};
  a.Body = formKodiert({{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"scope", scope}});
  a.MitBody = true;
  a.MaxAntwort = kAntwortKlein;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  auto r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("eBay-Anmeldeserver nicht erreichbar: " + r.Fehler);
  if (r.Status != 200) {
    // The server's own words are kept in both messages. When signing in to write, a text that
    // mentions "scope" in any case, such as OAuth's invalid_scope, gets the hint that the refresh
    // token has to be created anew with the wider scope.
    std::string text = marketplaceErrorText(r.Body);
    if (!schreiben) throw Error("eBay-Anmeldung fehlgeschlagen (HTTP " + std::to_string(r.Status) + "): " + text);
    if (toLower(text).find("scope") != std::string::npos)
      text += " - das Refresh-Token erlaubt keine Versandmeldung; bitte bei eBay mit dem Bereich „sell.fulfillment“ neu "
              "erzeugen";
    throw Error("eBay-Anmeldung für die Versandmeldung fehlgeschlagen (HTTP " + std::to_string(r.Status) + "): " + text);
  }
  auto [token, lebensdauer] = anmeldeAntwort(r.Body, "eBay-Anmeldung", "eBay-Anmeldung: die Antwort enthielt kein access_token");
  cache.set(token, lebensdauer);
  return token;
}

// Reading and writing keep separate caches. With a shared one, a token fetched for reading could
// be handed to the shipment report, whose scope it lacks.
std::string EbayAdapter::accessToken() { return anmelden(tok_, scope_, false); }
std::string EbayAdapter::schreibToken() { return anmelden(tokSchreiben_, kEbayScopeSchreiben, true); }

// Every read of this client goes through here: it signs in if needed, sends the GET and returns
// the raw body of a 200. A 429 leaves as Anfragegrenze with the waiting time, so that regelAbruf
// can keep its place; the other failures leave as Error.
std::string EbayAdapter::get(const std::string& path, const std::string& query) {
  const std::string token = accessToken();
  ShopAnfrage a;
  a.URL = baseURL_ + path + (query.empty() ? "" : "?" + query);
  a.Headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}};
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  // Names the answer headers needed further down: those for the waiting time after a 429 and the
  // one that tells eBay's clock.
  a.Koepfe = marktplatzWartekoepfe();
  a.Koepfe.push_back(ShopUhr::kKopf);
  auto r = shopSenden(a);
  if (!r.Fehler.empty()) throw Error("eBay nicht erreichbar: " + r.Fehler);
  // Stands before the status checks, so that a refused request also tells the clock. regelAbruf
  // relies on this when it stores its place after a 429.
  if (auto d = r.Koepfe.find(ShopUhr::kKopf); d != r.Koepfe.end()) uhr_.antwort(d->second);
  // eBay's own words for it are English; the limit is said as Amazon's is.
  if (r.Status == 429)
    throw Anfragegrenze("eBay-Abruf: Anfragegrenze erreicht (HTTP 429) - bitte später erneut abrufen",
                        marktplatzWartezeit(r.Koepfe));
  // Only 200 counts as success, so a body that is returned comes from an answered read.
  if (r.Status != 200)
    throw Error("eBay-Abruf (HTTP " + std::to_string(r.Status) + "): " + marketplaceErrorText(r.Body));
  // Body is a member of r, not a local variable of its own, so a plain return would copy it.
  return std::move(r.Body);
}

// Asks for a single order, which tries the sign-in, the scope and the order endpoint in one go.
// Any exception becomes the message, so the caller sees a result and no throw.
ConnectionTestResult EbayAdapter::TestConnection() {
  ConnectionTestResult r;
  try {
    get(kEbayOrders, "limit=1");
    r.OK = true;
    r.Message = "Verbindung zur eBay Sell-API hergestellt.";
  } catch (const std::exception& e) {
    r.Message = e.what();
  }
  return r;
}

std::vector<OrderStatus> EbayAdapter::ListOrderStatuses() {
  return {{"NOT_STARTED", "Versand nicht begonnen", 0},
          {"IN_PROGRESS", "Versand begonnen", 0},
          {"FULFILLED", "Versand abgeschlossen", 0}};
}

namespace {

// Borrows the form encoder by encoding the value under the dummy key x and cutting off the two
// characters "x=": "A|B" becomes "x=A%7CB" and then "A%7CB".
std::string ebEsc(const std::string& s) { return formKodiert({{"x", s}}).substr(2); }

// Starts with a comma because it is appended to a date filter that is already there. Blank entries
// are dropped: "NOT_STARTED", " " and "IN_PROGRESS" give the encoded form of
// ",orderfulfillmentstatus:{NOT_STARTED|IN_PROGRESS}". With nothing left the result is empty and
// the status is not narrowed.
std::string ebStatusFilter(const OrderFilters& f) {
  std::vector<std::string> stati;
  for (const auto& s : f.AllowedStatuses)
    if (std::string t = trim(s); !t.empty()) stati.push_back(t);
  return stati.empty() ? std::string() : ",orderfulfillmentstatus:%7B" + ebEsc(join(stati, "|")) + "%7D";
}

// The orders of a list answer, normalised, each with its key of the window
// (its change or creation time), and the answer's total.
struct EbSeite {
  std::vector<Order> Orders;
  // Runs parallel to Orders: the same index belongs to the same order, so both must grow together.
  std::vector<std::string> Schluessel;
  // Counts what the whole filter matches, not what this page holds. That is why a page of one
  // order is enough to count a window.
  int64_t Gesamt = 0;
};
EbSeite ebSeite(const std::string& body, bool nachErstellung = false) {
  json::object a;
  decodeResponse(body, a, "eBay-Bestellabruf");
  EbSeite s;
  for (const json::object* o : objekteIn(&a, "orders")) {
    s.Orders.push_back(normalizeEbayOrder(*o));
    // The key must be the date the window is filtered by, since regelAbruf compares it with the
    // stored place.
    s.Schluessel.push_back(textIn(o, nachErstellung ? "creationDate" : "lastModifiedDate"));
  }
  s.Gesamt = ganzzahlOf(a.if_contains("total"));
  return s;
}

}  // namespace

// Reads one window and then the look-back behind it, and leaves the place for the next pull in
// fortsetzung_ and a note for the user in hinweis_. It first counts the window, shortens it if
// eBay would not page through it, and then reads it page by page. The place moves only through the
// lambda stelle.
std::vector<Order> EbayAdapter::regelAbruf(const OrderFilters& f) {
  // The window ends by eBay's clock, as the pull before found it.
  const auto gespeichert = marktplatzStelleLesen(f.Fortsetzung);
  const int64_t versatz = gespeichert ? gespeichert->Versatz : 0;
  const auto jetzt = uhr::jetzt() + std::chrono::seconds(versatz);
  // Set before the first request: if a call below throws out of this method, the old place stands
  // and the next pull tries the same window again.
  fortsetzung_ = f.Fortsetzung;
  std::string warum;
  std::optional<MarktplatzFenster> w = marktplatzRegelFenster(f, jetzt, "eBay", warum);
  // Without a window nothing is requested; the reason goes out as the note and the place stays as
  // it was.
  if (!w) {
    hinweis_ = warum;
    return {};
  }
  constexpr int64_t kSeite = 200;
  const std::string stati = ebStatusFilter(f);
  // Parts of the window from its start up to just before their end (eBay
  // counts to the millisecond): each order lies in exactly one part.
  auto filter = [&](bool nachErstellung, uhr::Zeitpunkt von, uhr::Zeitpunkt bis) {
    // The brackets include both ends, hence the millisecond taken off: a part from 10:00:00 to
    // 10:05:00 asks up to 10:04:59.999, and the next part starts at 10:05:00 without overlap.
    return std::string(nachErstellung ? "creationdate" : "lastmodifieddate") + ":%5B" +
           ebEsc(marktplatzUTCms(von) + "..") + ebEsc(marktplatzUTCms(bis - std::chrono::milliseconds(1))) + "%5D" +
           stati;
  };
  // Reads w at the time of the call, so a later change of w->Von applies to the pages that follow.
  auto seite = [&](uhr::Zeitpunkt bis, int64_t offset, int64_t n) {
    return get(kEbayOrders, "filter=" + filter(w->NachErstellung, w->Von, bis) + "&limit=" + std::to_string(n) +
                                "&offset=" + std::to_string(offset));
  };
  std::vector<Order> out;
  // The earliest time for the next request, filled in when a 429 names a wait, and stored with the
  // place by stelle.
  std::optional<uhr::Zeitpunkt> nichtVor;
  // The look-back's place, as stored until this pull moves it.
  const std::optional<MarktplatzStelle> nachlese = marktplatzNachleseLesen(f.Fortsetzung);
  // Starts as the old look-back place, so that an early exit that stores the main place does not
  // lose it.
  std::optional<MarktplatzStelle> nachleseNeu = nachlese;
  // Captures nichtVor and nachleseNeu by reference and writes their current values, so both must
  // be up to date before it is called. An empty bis means that the next window has no fixed end.
  auto stelle = [&](uhr::Zeitpunkt ab, std::optional<uhr::Zeitpunkt> bis, int64_t offset = 0, int64_t gesamt = 0) {
    MarktplatzStelle s;
    s.Ab = ab;
    s.Bis = bis;
    s.NichtVor = nichtVor;
    s.Offset = offset;
    s.Gesamt = gesamt;
    // Keeps the clock difference of the pull before if no answer of this pull told the time;
    // otherwise the next window would forget it.
    s.Versatz = uhr_.gemessen() ? uhr_.versatz().count() : versatz;
    fortsetzung_ = marktplatzStandText(s, nachleseNeu);
  };
  // The part read from the start of the window up to its end.
  auto teil = [&] { return w->Teil ? std::optional<uhr::Zeitpunkt>(w->Bis) : std::nullopt; };
  int64_t offset = 0, total = 0;
  // Stopped by a refusal: the part goes on at the offset the pages before
  // covered, less the orders that left it since (changed later, they come
  // in a later part), so that none slips below the offset.
  auto begrenzt = [&](const Anfragegrenze& e) {
    if (e.Sekunden > 0) nichtVor = jetzt + std::chrono::seconds(e.Sekunden);
    hinweis_ = "eBay begrenzt gerade die Anfragen (HTTP 429): " +
               (out.empty() ? std::string("noch keine Bestellung abgerufen")
                            : std::to_string(out.size()) + " Bestellung(en) abgerufen") +
               ", der Abruf geht beim nächsten Lauf an dieser Stelle weiter.";
    // The total is stored along with the offset, because the next pull needs the difference
    // between the two counts to correct the offset. At offset 0 no page is covered and the start
    // of the part is enough.
    if (offset > 0)
      stelle(w->Von, w->Bis, offset, total);
    else
      stelle(w->Von, teil());
    // out is captured by reference, so a plain return would copy the whole list.
    return std::move(out);
  };
  // eBay names how many orders a part holds: the longest part from the
  // window's start that eBay pages through to its end, found by halving,
  // is read in this pull, the rest in the next ones. One second that holds
  // more is read up to eBay's bound.
  auto anzahl = [&](uhr::Zeitpunkt bis) { return ebSeite(seite(bis, 0, 1)).Gesamt; };
  // An offset means something only within the same part, so resuming needs both the offset and the
  // stored end. The pointer leads into w, which must not be assigned anew while it is in use.
  const MarktplatzStelle* fortsetzen =
      w->Gespeichert && w->Gespeichert->Offset > 0 && w->Gespeichert->Bis ? &*w->Gespeichert : nullptr;
  if (w->Leer) {
    // Nothing new has reached the cap: the place stays, the look-back may read.
  } else try {
    if (fortsetzen) {
      // The part a refusal stopped, from where its pages had reached.
      w->Bis = *fortsetzen->Bis;
      w->Teil = true;
      total = anzahl(w->Bis);
      // Example: stopped at offset 400 of 900, now 890 are counted. Ten orders have left the part,
      // so reading goes on at 390. If the count has grown, the inner max makes the correction 0;
      // the outer one stops the offset from falling below 0.
      offset = std::max<int64_t>(0, fortsetzen->Offset - std::max<int64_t>(0, fortsetzen->Gesamt - total));
    } else {
      // This first count also brings eBay's clock, which the check below needs; before an answer
      // there is nothing measured.
      total = anzahl(w->Bis);
      // eBay's clock, named by its answer, runs behind what the pull
      // before knew: the window ends by it, so that its place never runs
      // ahead of what eBay has listed.
      if (const auto kappe = std::chrono::time_point_cast<std::chrono::seconds>(uhr_.jetzt() - kMarktplatzNachlauf);
          uhr_.gemessen() && kappe < w->Bis) {
        // By eBay's clock the window has no settled time yet. The place stays at its start and the
        // pull ends without orders and without the look-back.
        if (kappe <= w->Von) {
          stelle(w->Von, std::nullopt);
          return out;
        }
        w->Bis = kappe;
        // The end now comes from the clock and not from too many orders, so no rest has to be
        // announced. The count must be taken again, as the earlier one covered the longer window.
        w->Teil = false;
        total = anzahl(w->Bis);
      }
    }
    if (!fortsetzen && total > offsetGrenze_) {
      // Halving keeps two facts: from w->Von up to passt there are at most offsetGrenze_ orders,
      // and up to zuViel there are more. Each step moves one of the two and remembers its count.
      // An hour takes at most 12 counts until the two are one second apart.
      uhr::Zeitpunkt passt = w->Von, zuViel = w->Bis;
      int64_t inPasst = 0, inZuViel = total;
      while (zuViel - passt > std::chrono::seconds(1)) {
        const uhr::Zeitpunkt mitte = passt + std::chrono::duration_cast<std::chrono::seconds>(zuViel - passt) / 2;
        const int64_t n = anzahl(mitte);
        if (n <= offsetGrenze_) {
          passt = mitte;
          inPasst = n;
        } else {
          zuViel = mitte;
          inZuViel = n;
        }
      }
      if (inPasst == 0) {
        // Nothing before the second that holds more than eBay pages
        // through: that second is read now, up to eBay's bound.
        w->Von = passt;
        w->Bis = zuViel;
        total = inZuViel;
      } else {
        w->Bis = passt;
        total = inPasst;
      }
      // Marks that orders remain behind the end, which makes stelle keep the end on a stop and the
      // note announce the rest.
      w->Teil = true;
    }
  } catch (const Anfragegrenze& e) {
    return begrenzt(e);
  }
  // Taken only now, after the end of the window is final.
  const bool eineSekunde = w->Bis - w->Von <= std::chrono::seconds(1);
  // The total is the count from before the paging and is not refreshed. Pages stop at eBay's bound
  // even if the part holds more, which after the halving happens only for a single second.
  while (offset < std::min(total, offsetGrenze_)) {
    EbSeite weitere;
    try {
      weitere = ebSeite(seite(w->Bis, offset, kSeite), w->NachErstellung);
    } catch (const Anfragegrenze& e) {
      return begrenzt(e);
    } catch (const std::exception& e) {
      // With no orders in hand the error goes to the caller, and fortsetzung_ still holds the old
      // place. With some in hand it becomes a log line and a note.
      if (out.empty()) throw;
      // The part is read again by the next pull, the orders so far stand.
      log::line(log::kWarnung, "eBay-Bestellabruf nach " + std::to_string(out.size()) + " Bestellungen abgebrochen: " + e.what());
      hinweis_ = "Abruf nach " + std::to_string(out.size()) + " Bestellungen abgebrochen (" + e.what() +
                 ") - der Rest folgt beim nächsten Abruf.";
      stelle(w->Von, teil());
      return out;
    }
    // An empty page ends the part although the count promised more; the offset would not move and
    // the loop would ask for the same page forever.
    if (weitere.Orders.empty()) break;
    // Moves by what the page really held, not by the page size, so a short page leaves no gap.
    offset += static_cast<int64_t>(weitere.Orders.size());
    for (size_t i = 0; i < weitere.Orders.size(); ++i) {
      // The stored place's own second is read again: what it brings that
      // is known already is no new order.
      if (const auto t = marktplatzZeitLesen(weitere.Schluessel[i]); t && w->Gespeichert && *t <= w->Gespeichert->Ab)
        weitere.Orders[i].Rueckblick = true;
      out.push_back(std::move(weitere.Orders[i]));
    }
  }
  if (total > offsetGrenze_ && eineSekunde)
    hinweis_ = "eBay gibt je Abfrage höchstens " + std::to_string(offsetGrenze_) + " Bestellungen heraus: " +
               std::to_string(total - offsetGrenze_) + " Bestellung(en), die in derselben Sekunde (" +
               uhr::zeitText(w->Von, "%d.%m.%Y %H:%M:%S") + ") geändert wurden, sind nicht abrufbar.";
  else if (w->Teil)
    hinweis_ = "Abruf nach " + std::to_string(out.size()) + " Bestellungen beendet (höchstens " +
               std::to_string(offsetGrenze_) + " je Abruf) - der Rest folgt beim nächsten Abruf.";
  // The look-back behind the stored place, from its own place up to its
  // edge, page by page by offset, at most kNachleseHoechstens orders in one
  // pull; a part it did not finish goes on at its offset next time.
  if (w->Gespeichert) {
    const auto shopJetzt = uhr_.jetzt();
    const std::optional<MarktplatzFenster> wn = marktplatzNachleseFenster(*w, nachlese, shopJetzt);
    FensterEnde ende = FensterEnde::Fertig;
    int64_t ab = 0, gesamt = 0;
    std::string grund;
    if (wn) {
      std::set<std::string> genommen;
      // Orders of the main window are entered first, so that the look-back does not deliver them a
      // second time.
      for (const auto& o : out) genommen.insert(o.ExternalID);
      auto nachleseSeite = [&](int64_t von, int64_t n) {
        // Filters by change time even when the main window went by creation time.
        return ebSeite(get(kEbayOrders, "filter=" + filter(false, wn->Von, wn->Bis) + "&limit=" + std::to_string(n) +
                                            "&offset=" + std::to_string(von)));
      };
      try {
        gesamt = nachleseSeite(0, 1).Gesamt;
        // A part stopped before goes on at its offset, less the orders that
        // left it since.
        if (nachlese && nachlese->Offset > 0 && nachlese->Bis && *nachlese->Bis == wn->Bis)
          ab = std::max<int64_t>(0, nachlese->Offset - std::max<int64_t>(0, nachlese->Gesamt - gesamt));
        // ab is the position in eBay's list and goes into the next place; gelesen counts only this
        // pull and is held against the cap. The cap is checked at the head of the loop, so Kappe
        // is reported only when orders are left.
        for (int64_t gelesen = 0; ab < std::min(gesamt, offsetGrenze_);) {
          if (gelesen >= kNachleseHoechstens) {
            ende = FensterEnde::Kappe;
            break;
          }
          // The last page is cut to what the cap still allows, so it is reached exactly and not
          // overshot.
          EbSeite seiteR = nachleseSeite(ab, std::min<int64_t>(kSeite, kNachleseHoechstens - gelesen));
          if (seiteR.Orders.empty()) break;
          ab += static_cast<int64_t>(seiteR.Orders.size());
          gelesen += static_cast<int64_t>(seiteR.Orders.size());
          for (auto& o : seiteR.Orders) {
            // A known order is left out but has already counted towards ab, because the offset
            // must cover eBay's list and not just what was new.
            if (!genommen.insert(o.ExternalID).second) continue;
            o.Rueckblick = true;
            out.push_back(std::move(o));
          }
        }
      } catch (const Anfragegrenze& e) {
        // Only the look-back stops here. The main window is already read and its place still moves
        // at the end, where stelle also stores this waiting time.
        if (e.Sekunden > 0) nichtVor = jetzt + std::chrono::seconds(e.Sekunden);
        ende = FensterEnde::Abgebrochen;
        // Appended, because the main window may already have left a note that the user should
        // still see.
        hinweis_ += std::string(hinweis_.empty() ? "" : " ") +
                    "eBay begrenzt gerade die Anfragen (HTTP 429): die Änderungen kurz vor der letzten Stelle werden "
                    "beim nächsten Lauf nachgelesen.";
      } catch (const std::exception& e) {
        // The orders of this pull stand; the look-back goes on where it stood.
        log::line(log::kWarnung, std::string("eBay: Nachlesen hinter der letzten Stelle abgebrochen: ") + e.what());
        ende = FensterEnde::Abgebrochen;
        hinweis_ += std::string(hinweis_.empty() ? "" : " ") + "Nachlesen der Änderungen kurz vor der letzten Stelle " +
                    "abgebrochen (" + e.what() + ").";
      }
    }
    // ende changes only inside the block that has a window, so the other branch can use wn without
    // a check, while a missing wn always lands here.
    if (ende == FensterEnde::Fertig) {
      nachleseNeu = marktplatzNachleseWeiter(*w, nachlese, wn, ende, FensterAbdeckung{}, 1, w->Bis, shopJetzt);
    } else {
      // On in the same window, from where its pages reached.
      MarktplatzStelle n;
      n.Ab = wn->Von;
      n.Bis = wn->Bis;
      n.Offset = ab;
      n.Gesamt = gesamt;
      // Without a covered page the total has nothing to correct, so both go back to 0 and the next
      // pull starts this look-back window from its beginning.
      if (ab == 0) n.Offset = n.Gesamt = 0;
      nachleseNeu = n;
      if (ende == FensterEnde::Kappe) hinweis_ += std::string(hinweis_.empty() ? "" : " ") + NachleseHinweis(wn->Von);
    }
  }
  // The next pull starts where this window ended, with an open end; after a halving, that is where
  // the rest begins. It must follow the look-back, whose place and waiting time are written along
  // with it.
  stelle(w->Bis, std::nullopt);
  return out;
}

// Clears note, place and clock first, since they are members and would otherwise carry over from
// the last pull. A continuing pull without number or dates goes to regelAbruf, which ignores the
// limit. The other requests are answered here and leave no place behind.
std::vector<Order> EbayAdapter::PullOrders(const OrderFilters& f, int64_t limit) {
  hinweis_.clear();
  fortsetzung_.reset();
  uhr_.neu();
  if (f.Fortsetzen && trim(f.ExactNumber).empty() && trim(f.DateFrom).empty() && trim(f.DateTo).empty())
    return regelAbruf(f);
  // No limit (0 or less): the whole window up to eBay's offset bound, so
  // that no order of it is left behind; above 1000 the limit counts as 100.
  if (limit > 1000) limit = 100;
  // A limit of 0 gives no bound, 500 stays 500 and 1500 has become 100 by now.
  const int64_t grenze = limit > 0 ? limit : std::numeric_limits<int64_t>::max();
  // Appends the page's orders to out until max is reached, a negative max meaning no bound. It
  // returns how many the page held, how many were taken, and eBay's total; the caller needs the
  // first two apart to see whether the limit cut the page.
  auto seiteLesen = [&](const std::string& body, std::vector<Order>& out, int64_t max) {
    json::object a;
    decodeResponse(body, a, "eBay-Bestellabruf");
    auto orders = objekteIn(&a, "orders");
    size_t n = 0;
    for (const json::object* o : orders) {
      if (max >= 0 && static_cast<int64_t>(out.size()) >= max) break;
      out.push_back(normalizeEbayOrder(*o));
      ++n;
    }
    return std::make_tuple(orders.size(), n, ganzzahlOf(a.if_contains("total")));
  };
  std::vector<Order> out;
  // An order number overrides dates, change time and status. One request is enough, and its errors
  // go straight to the caller.
  if (const std::string nr = trim(f.ExactNumber); !nr.empty()) {
    seiteLesen(get(kEbayOrders, "orderIds=" + ebEsc(nr)), out, -1);
    return out;
  }
  std::string filter;
  const std::string seit = lokalAlsUTC(f.ChangedSince, "%Y-%m-%dT%H:%M:%S.000Z");
  // Covers whole UTC days: from midnight of the first day to the last millisecond of DateTo, or
  // open-ended if DateTo is blank.
  auto erstellt = [&](const std::string& von) {
    std::string s = "creationdate:%5B" + ebEsc(von + "T00:00:00.000Z..");
    if (!trim(f.DateTo).empty()) s += ebEsc(f.DateTo + "T23:59:59.999Z");
    return s + "%5D";
  };
  // A start date wins over ChangedSince; if both are missing, the orders created in the last 30
  // days are read. DateTo counts only where the filter goes by creation time.
  if (!trim(f.DateFrom).empty()) {
    filter = erstellt(f.DateFrom);
  } else if (!seit.empty()) {
    filter = "lastmodifieddate:%5B" + ebEsc(seit + "..") + "%5D";
  } else {
    // Keeps just the first ten characters, the day, because erstellt adds its own time of day.
    filter = erstellt(marktplatzUTC(uhr::jetzt() - std::chrono::hours(24 * 30)).substr(0, 10));
  }
  filter += ebStatusFilter(f);

  // A limit of 250 reads two pages of up to 200: all of the first are taken and 50 of the second,
  // where seiteLesen stops.
  const int64_t groesse = std::min<int64_t>(grenze, 200);
  int64_t offset = 0;
  bool weitere = true;
  while (offset < offsetGrenze_ && static_cast<int64_t>(out.size()) < grenze) {
    std::string body;
    try {
      body = get(kEbayOrders, "filter=" + filter + "&limit=" + std::to_string(groesse) + "&offset=" + std::to_string(offset));
    } catch (const std::exception& e) {
      if (out.empty()) throw;
      // The orders collected so far stand; the next pull fetches the rest.
      log::line(log::kWarnung, "eBay-Bestellabruf nach " + std::to_string(out.size()) + " Bestellungen abgebrochen: " + e.what());
      hinweis_ = "Abruf nach " + std::to_string(out.size()) + " Bestellungen abgebrochen (" + e.what() +
                 ") - der Rest folgt beim nächsten Abruf.";
      return out;
    }
    auto [aufSeite, genommen, total] = seiteLesen(body, out, grenze);
    // Complete when a page is empty or when a fully taken page reaches the total: offset 200 plus
    // 37 orders on the page meets a total of 237. A page cut by the limit is not complete, so
    // weitere stays true.
    if (aufSeite == 0 || (genommen == aufSeite && offset + static_cast<int64_t>(aufSeite) >= total)) {
      weitere = false;
      break;
    }
    offset += static_cast<int64_t>(aufSeite);
    if (offset >= total) break;
  }
  // Only an unlimited pull announces a rest; a caller that set a limit expects to get no more than
  // that.
  if (weitere && limit <= 0 && offset >= offsetGrenze_)
    hinweis_ = "Abruf nach " + std::to_string(out.size()) + " Bestellungen beendet (höchstens " +
               std::to_string(offsetGrenze_) + " je Abruf) - der Rest folgt beim nächsten Abruf.";
  return out;
}

// Builds the order from eBay's answer without further requests. The amounts are split so that item
// lines, shipping and the tax eBay collects itself do not count twice.
Order normalizeEbayOrder(const json::object& o) {
  Order r;
  r.ExternalID = textIn(&o, "orderId");
  r.ExternalNumber = textIn(&o, "legacyOrderId");
  if (r.ExternalNumber.empty()) r.ExternalNumber = r.ExternalID;
  r.OrderDate = ortsZeit(textIn(&o, "creationDate"));
  r.Status = textIn(&o, "orderFulfillmentStatus");
  r.PaymentMethod = "eBay";
  if (std::string p = textIn(&o, "orderPaymentStatus"); !p.empty()) r.PaymentInfo["payment_status"] = p;
  const json::object* summe = objektIn(&o, "pricingSummary");
  auto [waehrung, gesamt] = ebayAmount(summe ? summe->if_contains("total") : nullptr);
  // An order without a total has no currency either and is taken as EUR, with a gross total of 0.
  r.Currency = waehrung.empty() ? "EUR" : waehrung;
  r.TotalGross = gesamt;

  // Filled from the first fulfilment instruction only. If that is missing, it stays null, and the
  // customer gets the buyer's username as last name and no address.
  const json::object* shipTo = nullptr;
  if (auto* fsi = o.if_contains("fulfillmentStartInstructions");
      fsi && fsi->is_array() && !fsi->as_array().empty() && fsi->as_array()[0].is_object())
    shipTo = objektIn(objektIn(&fsi->as_array()[0].as_object(), "shippingStep"), "shipTo");
  const json::object* buyer = objektIn(&o, "buyer");
  Customer& c = r.Customer;
  if (buyer) c.ExternalID = "ebay:" + textIn(buyer, "username");
  if (shipTo) {
    std::tie(c.FirstName, c.LastName) = splitFullName(textIn(shipTo, "fullName"));
    if (auto* m = shipTo->if_contains("email"); m && m->is_string()) c.Email = std::string(m->as_string());
    c.Phone = textIn(objektIn(shipTo, "primaryPhone"), "phoneNumber");
    if (const json::object* a = objektIn(shipTo, "contactAddress")) {
      Address ad;
      std::tie(ad.Street, ad.HouseNumber) = splitShopwareStreet(textIn(a, "addressLine1"));
      ad.ZipCode = textIn(a, "postalCode");
      ad.City = textIn(a, "city");
      ad.State = textIn(a, "stateOrProvince");
      ad.Country = textIn(a, "countryCode");
      if (ad.Country.empty()) ad.Country = "DE";
      ad.AdditionalInfo = textIn(a, "addressLine2");
      // The delivery address is the only one read here, so it serves for the invoice as well.
      c.Addresses.Billing = c.Addresses.Shipping = ad;
    }
  } else {
    c.LastName = textIn(buyer, "username");
  }
  // Covers both paths, a missing name as well as a missing username, so the customer has a last
  // name in any case.
  if (c.LastName.empty()) c.LastName = "eBay-Käufer";
  r.CustomerComment = textIn(&o, "buyerCheckoutNotes");

  // Collected over all lines: shipping becomes a row of its own, and the tax collected by eBay is
  // taken off the order total at the end.
  double versand = 0, eingezogen = 0;
  for (const json::object* li : objekteIn(&o, "lineItems")) {
    OrderItem it;
    it.ExternalID = textIn(li, "lineItemId");
    it.SKU = textIn(li, "sku");
    it.Name = textIn(li, "title");
    it.Qty = floatOf(li->if_contains("quantity"));
    it.UnitCode = "C62";
    it.MarketplaceID = textIn(li, "legacyItemId");
    for (const json::object* va : objekteIn(li, "variationAspects"))
      it.Attributes.push_back({textIn(va, "name"), textIn(va, "value")});
    const double kosten = ebWert(li, "lineItemCost"), total = ebWert(li, "total");
    double tax = 0, coll = 0, ship = 0;
    for (const json::object* t : objekteIn(li, "taxes")) tax += ebWert(t, "amount");
    for (const json::object* t : objekteIn(li, "ebayCollectAndRemitTaxes")) coll += ebWert(t, "amount");
    if (const json::object* dc = objektIn(li, "deliveryCost")) {
      ship = ebWert(dc, "shippingCost");
      // The discount lowers shipping whichever sign it comes with: 4.99 with a discount of 1.00 or
      // -1.00 gives 3.99.
      if (const double rabatt = ebWert(dc, "discountAmount"); rabatt != 0) ship -= std::fabs(rabatt);
    }
    // Example: a total of 128.99 with 4.99 shipping and 5.00 collected tax leaves 119.00 gross.
    // Without a total, the cost of 100.00 plus 19.00 tax gives the same. A tax of 19.00 then
    // leaves 100.00 net.
    const double gross = total != 0 ? total - ship - coll : kosten + tax;
    const double net = gross - tax;
    // The rate is worked out from the amounts: 19.00 on 100.00 net gives 19.00 percent. Without
    // tax or with a net of 0 or less it is 0, which also prevents a division by zero.
    it.TaxRate = (net > 0 && tax > 0) ? RoundN(tax / net * 100, 2) : 0;
    it.LineNet = RoundN(net, 2);
    it.LineTax = RoundN(tax, 2);
    it.LineGross = RoundN(gross, 2);
    // A quantity of 0 leaves the unit prices untouched instead of dividing by it. Net keeps four
    // decimals, so 100.00 for 3 pieces is 33.3333 each, while gross is rounded to 39.67 out of
    // 119.00.
    if (it.Qty != 0) {
      it.UnitPriceNet = RoundN(net / it.Qty, 4);
      it.UnitPriceGross = RoundN(gross / it.Qty, 2);
    }
    // A priced line without tax may just mean that eBay named none, so the rate of 0 is marked as
    // not known.
    it.TaxUnknown = tax == 0 && gross != 0;
    versand += ship;
    eingezogen += coll;
    r.Items.push_back(std::move(it));
  }
  // Shipping was taken out of each line above and comes back here once, as a sum. The ID is formed
  // from the order's, so the row has the same one at every pull.
  for (auto& z : marktplatzZeile("ebay-shipping:" + r.ExternalID, "Versandkosten", "LS", versand, 0))
    r.Items.push_back(std::move(z));
  // The lines already exclude this tax, so the total has to as well: 128.99 less 5.00 is 123.99,
  // which is 119.00 for the item plus 4.99 shipping. The amount taken off is kept as text in
  // PaymentInfo.
  if (eingezogen != 0) {
    r.TotalGross = RoundN(r.TotalGross - eingezogen, 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", eingezogen);
    r.PaymentInfo["ebay_collected_tax"] = buf;
  }
  return r;
}

// Throws instead of returning an empty list, which would look like a shop without products.
std::vector<Product> EbayAdapter::PullProducts(int64_t, int64_t) {
  throw Error(ErrorKind::Invalid,
              "eBay: Artikelabruf ist über diese Schnittstelle nicht vorgesehen (nur Bestellabruf für die "
              "Rechnungslegung)");
}
PushResult EbayAdapter::PushStock(const std::string&, double) { return ebNichtVorgesehen("die Bestandsrückmeldung"); }
PushResult EbayAdapter::PushProduct(const ProductPush&) { return ebNichtVorgesehen("die Artikelanlage"); }

// Reads the order first, then signs in for writing and posts one shipment for all its lines.
// Failed reads, sign-ins and posts come back as a result with a message.
PushResult EbayAdapter::MeldeStatus(const StatusMeldung& m) {
  PushResult r;
  r.ExternalID = m.ExternalID;
  auto fertig = [&](bool ok, std::string text) {
    r.OK = ok;
    r.Message = std::move(text);
    return r;
  };
  // Counts as success without a request, since eBay has nothing to be told here. It also ensures
  // that m.Tracking[0] exists further down.
  if (m.Anlass != "versand" || m.Tracking.empty())
    return fertig(true, "eBay verwaltet die Zahlung selbst - nichts zu melden.");
  const std::string pfad = std::string(kEbayOrders) + "/" + pfadSegment(m.ExternalID);
  json::object o;
  try {
    decodeResponse(get(pfad), o, "eBay-Bestellung");
  } catch (const std::exception& e) {
    return fertig(false, e.what());
  }
  // Lets the same report be repeated: an order that eBay lists as fully shipped gets no second
  // shipment.
  if (textIn(&o, "orderFulfillmentStatus") == "FULFILLED") return fertig(true, "Bei eBay bereits als versendet gemeldet.");
  // eBay wants each line by its ID with a quantity; the ordered quantity is sent, and lines
  // without an ID are left out.
  json::array positionen;
  for (const json::object* li : objekteIn(&o, "lineItems"))
    if (std::string id = textIn(li, "lineItemId"); !id.empty())
      positionen.push_back(
          json::object{{"lineItemId", id}, {"quantity", ganzzahlOf(li->if_contains("quantity"))}});
  if (positionen.empty()) return fertig(false, "Die Bestellung hat bei eBay keine Positionen.");
  // Carrier and number come from the first tracking entry. The list of lines is moved in and is
  // empty afterwards.
  json::object body{{"lineItems", std::move(positionen)},
                    {"shippedDate", marktplatzUTCms(uhr::jetzt())},
                    {"shippingCarrierCode", ebayVersanddienst(m.Tracking[0].Carrier)},
                    {"trackingNumber", m.Tracking[0].Code}};
  std::string token;
  try {
    // Fetched only now, so that the cases settled above do not need a refresh token with the wider
    // scope.
    token = schreibToken();
  } catch (const std::exception& e) {
    return fertig(false, e.what());
  }
  ShopAnfrage a;
  a.Method = "POST";
  a.URL = baseURL_ + pfad + "/shipping_fulfillment";
  a.Headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  a.Body = json::serialize(body);
  a.MitBody = true;
  a.MaxAntwort = kAntwortKlein;
  a.TimeoutSekunden = timeout_;
  a.CAFile = caFile_;
  a.InnenErlaubt = innenErlaubt_;
  auto antwort = shopSenden(a);
  if (!antwort.Fehler.empty()) return fertig(false, "eBay nicht erreichbar: " + antwort.Fehler);
  if (antwort.Status == 200 || antwort.Status == 201 || antwort.Status == 204)
    return fertig(true, "Versand an eBay gemeldet.");
  return fertig(false, "Versandmeldung an eBay fehlgeschlagen (HTTP " + std::to_string(antwort.Status) +
                           "): " + marketplaceErrorText(antwort.Body));
}

// Sends one request per order, in the order of the IDs. An ID that is missing from the result was
// not read, while an ID with an empty list was read and has no shipments.
std::map<std::string, std::vector<ShopSendung>> EbayAdapter::SendungenLesen(const std::vector<std::string>& ids) {
  std::map<std::string, std::vector<ShopSendung>> out;
  for (const auto& id : ids) {
    std::string body;
    try {
      body = get(std::string(kEbayOrders) + "/" + pfadSegment(id) + "/shipping_fulfillment");
    } catch (const std::exception& e) {
      // A failure at the first order is an error for the caller; later ones end the reading and
      // keep what is there.
      if (out.empty()) throw;
      // What was read stands; the next reconciliation reads the rest.
      log::line(log::kWarnung, "eBay-Versandmeldungen ab Bestellung " + id + " nicht gelesen: " + e.what());
      return out;
    }
    json::object a;
    try {
      decodeResponse(body, a, "eBay-Versandmeldungen");
    } catch (const std::exception& e) {
      // An unreadable answer ends the reading with what was read before.
      log::line(log::kWarnung, e.what());
      return out;
    }
    // Creates the entry only after the answer was decoded, and does so even if no shipment
    // follows; this is what sets "none" apart from "not read".
    auto& liste = out[id];
    for (const json::object* f : objekteIn(&a, "fulfillments"))
      liste.push_back({textIn(f, "shipmentTrackingNumber"), textIn(f, "shippingCarrierCode"), "",
                       shopDatum({textIn(f, "shippedDate")}), "ebay:" + textIn(f, "fulfillmentId")});
  }
  return out;
}

std::unique_ptr<Adapter> NewEbayAdapter(int timeoutSekunden, const Credentials& c) {
  return std::make_unique<EbayAdapter>(timeoutSekunden, c);
}

}  // namespace kh::shop

// The order side of the Amazon client: connection test, status list, the
// order pull of the Orders API 2026-01-01 and the normalisation of one
// Amazon order into the platform-neutral order.
#include <boost/json.hpp>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <set>

#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/abruf.h"
#include "shop/amazon.h"
#include "shop/connection.h"
#include "shop/shophttp.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {

const char* const kOrdersPfad = "/orders/2026-01-01/orders";

// Follows the names one level at a time, so {"price", "unitPrice"} ends at the object unitPrice
// inside price. An empty list gives o itself.
const json::object* azPfad(const json::object* o, std::initializer_list<std::string_view> teile) {
  for (auto t : teile) o = objektIn(o, t);
  return o;
}

// The end of a day ("T23:59:59Z" in UTC), never later than the cap.
std::string tagesEnde(const std::string& datum, uhr::Zeitpunkt kappe) {
  std::tm tm{};
  const std::string t = trim(datum) + "T23:59:59Z";
  char* e = strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // A date that cannot be read, or that has text left over behind it, gives the cap, so the query
  // still gets a valid end.
  if (!e || *e) return marktplatzUTC(kappe);
  // timegm takes the broken-down time as UTC, whatever the time zone of the machine. For today's
  // date the result still lies ahead, and the cap is taken in its place.
  const auto ende = std::chrono::system_clock::from_time_t(timegm(&tm));
  return marktplatzUTC(ende > kappe ? kappe : ende);
}

}  // namespace

// Blanks, hyphens and underscores are dropped for the lookup only: "PartiallyShipped",
// "partially-shipped" and "PARTIALLY_SHIPPED" all meet the same entry. A status that is not in the
// table stays as it is, trimmed and in capitals, and an empty one stays empty. Filters and orders
// both go through here, so their values can be compared.
std::string AmazonStatus(const std::string& status) {
  static const std::map<std::string, std::string> tabelle = {
      {"pendingavailability", "PENDING_AVAILABILITY"},
      {"pending", "PENDING"},
      {"unshipped", "UNSHIPPED"},
      {"partiallyshipped", "PARTIALLY_SHIPPED"},
      {"shipped", "SHIPPED"},
      {"canceled", "CANCELLED"},
      {"cancelled", "CANCELLED"},
      {"unfulfillable", "UNFULFILLABLE"},
  };
  const std::string t = trim(status);
  std::string k;
  for (char c : t)
    if (c != '_' && c != ' ' && c != '-') k += c;
  auto it = tabelle.find(toLower(k));
  return it != tabelle.end() ? it->second : toUpper(t);
}

// A fixed list, without a request. Its keys are written as AmazonStatus returns them, so a status
// picked here matches the one in a pulled order.
std::vector<OrderStatus> AmazonAdapter::ListOrderStatuses() {
  return {{"PENDING", "Zahlung ausstehend", 0}, {"UNSHIPPED", "Nicht versandt", 0},
          {"PARTIALLY_SHIPPED", "Teilweise versandt", 0}, {"SHIPPED", "Versandt", 0},
          {"CANCELLED", "Storniert", 0}, {"UNFULFILLABLE", "Nicht erfüllbar", 0}};
}

// Asks for at most one order of the last 24 hours, which tries sign-in, access rights and
// marketplace in one go. The body is ignored: a day without orders passes as well, since get
// throws for anything but a 200.
ConnectionTestResult AmazonAdapter::TestConnection() {
  ConnectionTestResult r;
  try {
    get(kOrdersPfad, {{"marketplaceIds", {marketplace()}},
                      {"createdAfter", {marktplatzUTC(uhr::jetzt() - std::chrono::hours(24))}},
                      {"maxResultsPerPage", {"1"}}});
    r.OK = true;
    r.Message = "Verbindung zur Amazon SP-API hergestellt (Marktplatz " + marketplace() + ", Orders API 2026-01-01).";
  } catch (const std::exception& e) {
    r.Message = e.what();
  }
  return r;
}

// Serves the pull by number and MeldeStatus. The answer wraps the order in "order"; if that is
// missing, null or no object, this throws, so callers never work on an empty order.
json::object AmazonAdapter::bestellung2026(const std::string& orderID) {
  const std::string body =
      get(std::string(kOrdersPfad) + "/" + pfadSegment(orderID), {{"includedData", {kAmazonIncludedData}}});
  json::object o;
  decodeResponse(body, o, "Amazon-Bestellung");
  auto* b = o.if_contains("order");
  if (!b || b->is_null() || !b->is_object()) throw Error("Amazon-Bestellung " + orderID + ": leere Antwort");
  return b->as_object();
}

std::vector<Order> AmazonAdapter::regelAbruf(const OrderFilters& f) {
  // Amazon's clock is the one its windows are judged by: a window refused
  // because this program's clock is ahead is asked again once, by Amazon's
  // clock as its answer names it.
  // The pull before named Amazon's clock: by it from the start.
  const auto gespeichert = marktplatzStelleLesen(f.Fortsetzung);
  // The stored offset is Amazon's clock minus this program's: with -180 stored, the window is
  // computed from a now three minutes earlier. Without a stored place the offset is 0.
  const std::chrono::seconds vorher(gespeichert ? gespeichert->Versatz : 0);
  try {
    return regelAbruf(f, uhr::jetzt() + vorher);
  } catch (const AmazonUhrVoraus&) {
    // A second try makes sense only if Amazon's clock was measured and lies further back than the
    // offset already used. With 0 used and -150 measured the pull is repeated; with 0 used and 5
    // measured the same refusal would come again, so it is passed on.
    if (!uhr_.gemessen() || uhr_.versatz() >= vorher) throw;
    log::line(log::kInfo, "Amazon: Abruf nach Amazons Uhr (" + std::to_string(uhr_.versatz().count()) + " s)");
    const auto jetzt = uhr_.jetzt();
    // Runs inside the handler, so a second refusal leaves this method and cannot start a third
    // try.
    return regelAbruf(f, jetzt);
  }
}

// Works in a fixed order: find the window, read it, compute the next place from how the reading
// ended, read the look-back behind the stored place, and last write both places into fortsetzung_.
// What the reading has shown decides how far the place moves.
std::vector<Order> AmazonAdapter::regelAbruf(const OrderFilters& f, uhr::Zeitpunkt jetzt) {
  // The old text stands until the last step replaces it. A pull that finds no window, or that
  // throws midway, thus leaves the place where it was.
  fortsetzung_ = f.Fortsetzung;
  hinweis.clear();
  std::string warum;
  const std::optional<MarktplatzFenster> w = marktplatzRegelFenster(f, jetzt, "Amazon", warum);
  // Without a window nothing is asked; the reason becomes the note to the user and the stored
  // place stays.
  if (!w) {
    hinweis = warum;
    return {};
  }
  MarktplatzAbfrage grund{{"marketplaceIds", {marketplace()}},
                          {"includedData", {kAmazonIncludedData}},
                          {"maxResultsPerPage", {"100"}}};
  std::vector<std::string> stati;
  for (const auto& s : f.AllowedStatuses) {
    std::string a = AmazonStatus(s);
    // Duplicates are looked for after normalising, so "Shipped" and "SHIPPED" give one value. An
    // empty list sets no filter at all.
    if (!a.empty() && std::find(stati.begin(), stati.end(), a) == stati.end()) stati.push_back(a);
  }
  // The values go out as one parameter joined by commas, not as a repeated key.
  if (!stati.empty()) grund["fulfillmentStatuses"] = {join(stati, ",")};
  // Both ends given, the end two minutes and more before now, as Amazon
  // asks: the same window answers the same orders on every page. Amazon
  // counts both ends in; the part ends a millisecond before the next one
  // begins, so that every order lies in one part only, however finely
  // Amazon keeps its times.
  auto fensterAbfrage = [&](bool nachErstellung, uhr::Zeitpunkt von, uhr::Zeitpunkt bis) {
    MarktplatzAbfrage q = grund;
    q[nachErstellung ? "createdAfter" : "lastUpdatedAfter"] = {marktplatzUTC(von)};
    // A part that ends at 10:15:00.000 is asked up to 10:14:59.999, and the next part begins at
    // 10:15:00.
    q[nachErstellung ? "createdBefore" : "lastUpdatedBefore"] = {marktplatzUTCms(bis - std::chrono::milliseconds(1))};
    return q;
  };
  std::vector<Order> out;
  // Shared by the main reading and the look-back, so an order that both of them meet is handed
  // over once.
  std::set<std::string> genommen;
  std::optional<uhr::Zeitpunkt> nichtVor;
  // One window page by page, at most `seiten` pages: how it ended, what
  // its answers showed and the pages read. Orders of the look-back, and
  // those of the stored place's own second, come as read again. Stopped by
  // a refusal or a failed page (after the first), the orders read stand.
  struct Gelesen {
    // Kappe is the preset because running out of pages is the one way to leave the loop without
    // setting an ending.
    FensterEnde ende = FensterEnde::Kappe;
    FensterAbdeckung d;
    int seiten = 0;
    bool begrenzt = false;  // stopped by Amazon's rate limit
    std::string abbruch;    // else the failure that stopped it
  };
  // Adds to out and genommen directly and returns only how the reading went. Both the main window
  // and the look-back use it; nachlese marks all orders as read again and keeps failures from
  // being thrown.
  auto lesen = [&](const MarktplatzFenster& fw, int seiten, bool nachlese) {
    Gelesen g;
    g.d.beginnen(fw.Von);
    MarktplatzAbfrage q = fensterAbfrage(fw.NachErstellung, fw.Von, fw.Bis);
    // Must be the time the window filters by. The coverage in g.d is measured by this field, and
    // the other one would place the next start wrongly.
    const char* schluessel = fw.NachErstellung ? "createdTime" : "lastUpdatedTime";
    for (; g.seiten < seiten; ++g.seiten) {
      std::string body;
      try {
        body = get(kOrdersPfad, q);
      } catch (const Anfragegrenze& e) {
        // The rate limit is not thrown even when no order has been read yet: the pull ends
        // normally, so that the waiting time can be stored with the place.
        g.ende = FensterEnde::Abgebrochen;
        // Counted from the clock this pull runs by. Without a stated waiting time nichtVor stays
        // empty.
        if (e.Sekunden > 0) nichtVor = jetzt + std::chrono::seconds(e.Sekunden);
        g.begrenzt = true;
        break;
      } catch (const std::exception& e) {
        // A failure before the first order is an error of the whole pull, and AmazonUhrVoraus
        // reaches the outer regelAbruf this way. In the look-back it only stops the reading, since
        // the main reading is already done and must not be lost.
        if (out.empty() && !nachlese) throw;
        g.ende = FensterEnde::Abgebrochen;
        g.abbruch = e.what();
        break;
      }
      json::object a;
      decodeResponse(body, a, "Amazon-Bestellabruf");
      g.d.neueSeite();
      for (const json::object* o : objekteIn(&a, "orders")) {
        Order b = normalizeAmazonOrder2026(*o);
        const std::string k = textIn(o, schluessel);
        // Noted before the check for duplicates, because an order already taken still shows how
        // far the window has been read.
        g.d.genommen(k);
        // The stored place's own second is read again: what it brings that
        // is known already is no new order.
        if (const auto t = marktplatzZeitLesen(k); nachlese || (t && fw.Gespeichert && *t <= fw.Gespeichert->Ab))
          b.Rueckblick = true;
        // The first copy is kept. An order that changes while the pages are being read can turn up
        // on two of them.
        if (!genommen.insert(b.ExternalID).second) continue;
        out.push_back(std::move(b));
      }
      const std::string next = textIn(objektIn(&a, "pagination"), "nextToken");
      if (next.empty()) {
        g.ende = FensterEnde::Fertig;
        break;
      }
      // Only the token is added; window, status filter and page size stay the same on all pages.
      q["paginationToken"] = {next};
    }
    return g;
  };
  // A part of one second cannot be narrowed further: it is read to its end.
  const int seiten = w->unteilbar() ? kAmazonSeitenUnteilbar : kAmazonSeitenJeAbruf;
  Gelesen haupt;
  // An empty window is never read and must count as finished; the preset of Gelesen would report a
  // page limit that was not reached.
  haupt.ende = FensterEnde::Fertig;
  if (!w->Leer) haupt = lesen(*w, seiten, false);
  if (haupt.ende == FensterEnde::Abgebrochen)
    hinweis = haupt.begrenzt
                  ? "Amazon begrenzt gerade die Anfragen (HTTP 429): " +
                        (out.empty() ? std::string("noch keine Bestellung abgerufen")
                                     : std::to_string(out.size()) + " Bestellung(en) abgerufen") +
                        ", der Abruf geht beim nächsten Lauf an dieser Stelle weiter."
                  : "Abruf nach " + std::to_string(out.size()) + " Bestellungen abgebrochen (" + haupt.abbruch +
                        ") - der Rest folgt beim nächsten Abruf.";
  else if (haupt.ende == FensterEnde::Kappe)
    hinweis = "Abruf nach " + std::to_string(out.size()) + " Bestellungen beendet (höchstens " +
              std::to_string(seiten) + " Seiten je Abruf) - der Rest folgt beim nächsten Abruf.";
  // An empty window keeps the stored place, so Leer may come only together with Gespeichert.
  // Otherwise the share of the page limit used is passed on: the page that ends the loop is not
  // counted in seiten, hence the 1. Ending on the third page gives (2 + 1) / 50 = 0.06.
  MarktplatzStelle stelle = w->Leer ? *w->Gespeichert
                                    : marktplatzNaechste(*w, haupt.ende, haupt.d,
                                                         double(haupt.seiten + 1) / kAmazonSeitenJeAbruf);
  // The look-back behind the stored place, from its own place up to its
  // edge; not after a refusal, which it would only meet again sooner.
  const std::optional<MarktplatzStelle> nachlese = marktplatzNachleseLesen(f.Fortsetzung);
  // Begins as the old place of the look-back, which thus survives when the look-back is skipped
  // below.
  std::optional<MarktplatzStelle> nachleseNeu = nachlese;
  if (haupt.ende != FensterEnde::Abgebrochen && w->Gespeichert) {
    const auto shopJetzt = uhr_.jetzt();
    const std::optional<MarktplatzFenster> wn = marktplatzNachleseFenster(*w, nachlese, shopJetzt);
    Gelesen n;
    // The pages hold 100 orders, so the limit in orders divided by 100 gives the limit in pages. A
    // part that cannot be narrowed gets the larger limit, as in the main reading.
    const int nSeiten = wn && wn->unteilbar() ? kAmazonSeitenUnteilbar : static_cast<int>(kNachleseHoechstens / 100);
    if (wn) n = lesen(*wn, nSeiten, true);
    nachleseNeu = marktplatzNachleseWeiter(*w, nachlese, wn, n.ende, n.d, double(n.seiten + 1) / nSeiten,
                                           stelle.Ab, shopJetzt);
    // wn has to be asked first: without a look-back window n is still at its preset Kappe and
    // would yield a note about a reading that never took place.
    const std::string zusatz =
        !wn || n.ende == FensterEnde::Fertig ? std::string()
        : n.ende == FensterEnde::Kappe       ? NachleseHinweis(nachleseNeu->Ab)
        : n.begrenzt ? "Amazon begrenzt gerade die Anfragen (HTTP 429): die Änderungen kurz vor der letzten "
                               "Stelle werden beim nächsten Lauf nachgelesen."
                             : "Nachlesen der Änderungen kurz vor der letzten Stelle abgebrochen (" + n.abbruch + ").";
    // The note of the main reading stays in front; the one on the look-back is added behind a
    // blank.
    if (!zusatz.empty()) hinweis += std::string(hinweis.empty() ? "" : " ") + zusatz;
    if (n.ende == FensterEnde::Abgebrochen && !n.begrenzt)
      log::line(log::kWarnung, "Amazon: Nachlesen hinter der letzten Stelle abgebrochen: " + n.abbruch);
  }
  // After a real reading the waiting time is overwritten even with nothing, which clears an old
  // one. After an empty window with no new refusal, the stored waiting time goes on.
  if (!w->Leer || nichtVor) stelle.NichtVor = nichtVor;
  // A measurement of this pull comes first, then the stored offset, then 0. The next pull starts
  // from this value, so a wrong clock costs a refused request only once.
  stelle.Versatz = uhr_.gemessen() ? uhr_.versatz().count() : w->Gespeichert ? w->Gespeichert->Versatz : 0;
  fortsetzung_ = marktplatzStandText(stelle, nachleseNeu);
  return out;
}

// Three ways in: a given number fetches just that order, Fortsetzen without dates leads to
// regelAbruf, and anything else is a pull by hand with the filters as given. Only regelAbruf fills
// fortsetzung_.
std::vector<Order> AmazonAdapter::PullOrders(const OrderFilters& f, int64_t limit) {
  hinweis.clear();
  // Stays empty for a pull by number or by hand, which tells the caller to leave the stored place
  // alone.
  fortsetzung_.reset();
  // Drops the measurement of an earlier pull, so that offset and retry rest on the answers of this
  // one.
  uhr_.neu();
  if (const std::string nr = trim(f.ExactNumber); !nr.empty()) return {normalizeAmazonOrder2026(bestellung2026(nr))};
  // The connection's own pull goes on where the last one stopped, in parts
  // of its window that each fit into one pull.
  if (f.Fortsetzen && trim(f.DateFrom).empty() && trim(f.DateTo).empty()) return regelAbruf(f);
  // No limit (0 or less): the whole window, page by page, so that no order
  // of it is left behind; above 500 the limit counts as 100.
  if (limit > 500) limit = 100;
  // The limit also sets the page size below: 20 asks for pages of 20, while 250 asks for pages of
  // 100 and cuts the third after 50 orders.
  const int64_t grenze = limit > 0 ? limit : std::numeric_limits<int64_t>::max();
  MarktplatzAbfrage q{{"marketplaceIds", {marketplace()}},
                      {"includedData", {kAmazonIncludedData}},
                      {"maxResultsPerPage", {std::to_string(std::min<int64_t>(grenze, 100))}}};
  const auto jetzt = uhr::jetzt();
  const auto kappe = jetzt - kMarktplatzNachlauf;
  // A start date comes before ChangedSince and selects by creation; ChangedSince selects by the
  // last change. The two are never sent together.
  if (!trim(f.DateFrom).empty()) {
    q["createdAfter"] = {f.DateFrom + "T00:00:00Z"};
    if (!trim(f.DateTo).empty()) q["createdBefore"] = {tagesEnde(f.DateTo, kappe)};
  } else if (const std::string seit = lokalAlsUTC(f.ChangedSince, "%Y-%m-%dT%H:%M:%SZ"); !seit.empty()) {
    q["lastUpdatedAfter"] = {seit};
  }
  // With neither of them the pull covers the last 30 days by creation, so the query never goes out
  // without a start.
  if (!q.count("createdAfter") && !q.count("lastUpdatedAfter")) {
    q["createdAfter"] = {marktplatzUTC(jetzt - std::chrono::hours(24 * 30))};
    if (!trim(f.DateTo).empty()) q["createdBefore"] = {tagesEnde(f.DateTo, kappe)};
  }
  std::vector<std::string> stati;
  for (const auto& s : f.AllowedStatuses) {
    std::string a = AmazonStatus(s);
    if (!a.empty() && std::find(stati.begin(), stati.end(), a) == stati.end()) stati.push_back(a);
  }
  if (!stati.empty()) q["fulfillmentStatuses"] = {join(stati, ",")};

  std::vector<Order> out;
  // Stays true until a last page has been taken whole; leaving the loop any other way means that
  // orders may remain.
  bool weitere = true;
  int seite = 0;
  for (; seite < kAmazonSeitenJeAbruf && static_cast<int64_t>(out.size()) < grenze; ++seite) {
    std::string body;
    try {
      body = get(kOrdersPfad, q);
    } catch (const std::exception& e) {
      // A failure with nothing read is passed on. Later ones keep the orders read and become a
      // note.
      if (out.empty()) throw;
      hinweis = "Abruf nach " + std::to_string(out.size()) + " Bestellungen abgebrochen (" + e.what() +
                ") - der Rest folgt beim nächsten Abruf.";
      return out;
    }
    json::object a;
    decodeResponse(body, a, "Amazon-Bestellabruf");
    const auto bestellungen = objekteIn(&a, "orders");
    size_t genommen = 0;
    for (const json::object* o : bestellungen) {
      // The limit can fall inside a page. genommen then stays below the size of the page, which
      // the check for completeness below relies on.
      if (static_cast<int64_t>(out.size()) >= grenze) break;
      out.push_back(normalizeAmazonOrder2026(*o));
      ++genommen;
    }
    const std::string next = textIn(objektIn(&a, "pagination"), "nextToken");
    // No further token alone is not enough: a last page cut by the limit still has orders left
    // over, and the next line ends the loop without clearing weitere.
    if (next.empty() && genommen == bestellungen.size()) {
      weitere = false;
      break;
    }
    if (next.empty()) break;
    q["paginationToken"] = {next};
  }
  // Without a limit only the page limit can lead here, and the user should learn of it. Whoever
  // set a limit expects the cut and gets no note.
  if (weitere && limit <= 0)
    hinweis = "Abruf nach " + std::to_string(out.size()) + " Bestellungen beendet (höchstens " +
              std::to_string(kAmazonSeitenJeAbruf) + " Seiten je Abruf) - der Rest folgt beim nächsten Abruf.";
  return out;
}

// No address object gives an address that is empty throughout, country included; only an existing
// object gets the default "DE". The caller tells the two cases apart by street and city.
Address amazonAnschrift(const json::object* a) {
  Address out;
  if (!a) return out;
  std::tie(out.Street, out.HouseNumber) = splitShopwareStreet(textIn(a, "addressLine1"));
  // A separate street name replaces both parts of the split first line, the house number too, even
  // with an empty one. Mixing the two sources could leave the number in twice.
  if (const json::object* x = objektIn(a, "extendedFields"); x && !textIn(x, "streetName").empty()) {
    out.Street = textIn(x, "streetName");
    out.HouseNumber = textIn(x, "streetNumber");
  }
  std::tie(out.FirstName, out.LastName) = splitFullName(textIn(a, "name"));
  out.Company = textIn(a, "companyName");
  out.ZipCode = textIn(a, "postalCode");
  out.City = textIn(a, "city");
  out.State = textIn(a, "stateOrRegion");
  out.Country = toUpper(textIn(a, "countryCode"));
  if (out.Country.empty()) out.Country = "DE";
  std::vector<std::string> zusatz;
  // Only filled lines are joined: "Hinterhof" and "3. Etage" give "Hinterhof, 3. Etage", a single
  // one stands without a comma.
  for (const char* k : {"addressLine2", "addressLine3"})
    if (std::string z = trim(textIn(a, k)); !z.empty()) zusatz.push_back(z);
  out.AdditionalInfo = join(zusatz, ", ");
  return out;
}

// Collects amounts and taxes by kind in a first pass, since the tax comes as a breakdown of its
// own, and assigns the taxes afterwards. The last step turns net amounts into gross ones where the
// total shows that they are net.
AmazonBetraege amazonBetraege(const json::object& item) {
  // These numbers are the positions in AmazonBetraege; amazonPositionen uses 0 for the goods and 1
  // to 5 for the extra lines, so the order must not change.
  enum { ITEM, SHIPPING, GIFT_WRAP, COD_FEE, OTHER, DISCOUNT };
  static const std::map<std::string, int> arten = {
      {"ITEM", ITEM}, {"SHIPPING", SHIPPING}, {"GIFT_WRAP", GIFT_WRAP}, {"COD_FEE", COD_FEE}, {"OTHER", OTHER}};
  AmazonBetraege p{};
  const json::object* proceeds = objektIn(&item, "proceeds");
  double steuerGesamt = 0;
  std::map<std::string, double> steuerJeArt;
  bool detailliert = false;
  for (const json::object* b : objekteIn(proceeds, "breakdowns")) {
    const double betrag = zahlIn(objektIn(b, "subtotal"), "amount");
    const std::string art = toUpper(textIn(b, "type"));
    if (auto it = arten.find(art); it != arten.end()) {
      p[it->second].Betrag += betrag;
    } else if (art == "DISCOUNT") {
      // A discount counts as negative whichever sign it arrives with: 5 and -5 both lower the sum
      // by 5.
      p[DISCOUNT].Betrag -= std::fabs(betrag);
    } else if (art == "TAX") {
      steuerGesamt += betrag;
      for (const json::object* d : objekteIn(b, "detailedBreakdowns")) {
        steuerJeArt[toUpper(textIn(d, "subtype"))] += zahlIn(objektIn(d, "value"), "amount");
        detailliert = true;
      }
    }
  }
  // A kind without a tax entry of its own gets 0. DISCOUNT is missing from arten because its sign
  // is forced here as well.
  if (detailliert) {
    for (const auto& [name, i] : arten) p[i].Steuer = steuerJeArt[name];
    p[DISCOUNT].Steuer = -std::fabs(steuerJeArt["DISCOUNT"]);
  } else {
    // Without details the tax cannot be split, so the goods carry all of it.
    p[ITEM].Steuer = steuerGesamt;
  }
  const double T = zahlIn(objektIn(proceeds, "proceedsTotal"), "amount");
  double A = 0, X = 0;
  for (const auto& e : p) A += e.Betrag, X += e.Steuer;
  // Decides whether the amounts are net. With 100 for the goods, 19 tax and a total of 119, the
  // amounts miss the total by 19 but meet it with the tax, so the goods become 119. Amounts of 119
  // already meet the total and stay. The small tolerances allow for rounding, and without a total
  // or a tax nothing is changed.
  if (X != 0 && T != 0 && std::fabs(T - A) > 0.005 && std::fabs(T - (A + X)) <= 0.015)
    for (auto& e : p) e.Betrag += e.Steuer;
  return p;
}

// Each item gives one line for the goods alone. Shipping, gift wrap, cash on delivery, other costs
// and discounts are summed over all items and follow as lines of the order.
std::vector<OrderItem> amazonPositionen(const std::string& orderID, const std::vector<const json::object*>& items) {
  std::vector<OrderItem> out;
  AmazonBetraege summe{};
  for (const json::object* it : items) {
    OrderItem o;
    const json::object* produkt = objektIn(it, "product");
    o.ExternalID = textIn(it, "orderItemId");
    o.SKU = textIn(produkt, "sellerSku");
    o.Name = textIn(produkt, "title");
    o.MarketplaceID = textIn(produkt, "asin");
    o.Qty = zahlIn(it, "quantityOrdered");
    o.UnitCode = "C62";
    const AmazonBetraege p = amazonBetraege(*it);
    double gross = p[0].Betrag, tax = p[0].Steuer;
    // An item without proceeds falls back on the unit price times the quantity: 2 at 9.99 give
    // 19.98 gross. No tax is known then, which TaxUnknown records below.
    if (gross == 0 && tax == 0) gross = zahlIn(azPfad(produkt, {"price", "unitPrice"}), "amount") * o.Qty;
    const double net = gross - tax;
    // The rate is worked out from the amounts: 119 gross with 19 tax leave 100 net and give 19
    // percent. Without a positive net amount it is 0, which also avoids a division by zero.
    o.TaxRate = (net > 0 && tax != 0) ? RoundN(tax / net * 100, 2) : 0;
    o.LineNet = RoundN(net, 2);
    o.LineTax = RoundN(tax, 2);
    o.LineGross = RoundN(gross, 2);
    // With a quantity of 0 the unit prices keep their defaults, since there is nothing to divide
    // by.
    if (o.Qty != 0) {
      o.UnitPriceNet = RoundN(net / o.Qty, 4);
      o.UnitPriceGross = RoundN(gross / o.Qty, 2);
    }
    // An amount without tax may be untaxed or merely reported without its tax; the flag keeps the
    // rate of 0 from being taken as a fact.
    o.TaxUnknown = tax == 0 && gross != 0;
    // Starts at 1, as position 0 is already in the line of the goods and would count twice.
    for (size_t i = 1; i < p.size(); ++i) summe[i].Betrag += p[i].Betrag, summe[i].Steuer += p[i].Steuer;
    out.push_back(std::move(o));
  }
  struct Extra {
    const char* praefix;
    const char* name;
    const char* einheit;
    size_t art;
  };
  // The last column is the position in summe. The prefix together with the order number gives each
  // extra line an id that is the same at every pull.
  static const Extra extras[] = {{"amz-shipping:", "Versandkosten", "LS", 1},
                                 {"amz-giftwrap:", "Geschenkverpackung", "C62", 2},
                                 {"amz-cod:", "Nachnahmegebühr", "LS", 3},
                                 {"amz-other:", "Sonstige Kosten (Amazon)", "C62", 4},
                                 {"amz-promotion:", "Rabatt (Amazon-Aktion)", "C62", 5}};
  for (const auto& e : extras)
    for (auto& z : marktplatzZeile(e.praefix + orderID, e.name, e.einheit, summe[e.art].Betrag, summe[e.art].Steuer))
      out.push_back(std::move(z));
  return out;
}

// Runs in an order that matters: the buyer's own data first, then the tax registration, then the
// delivery address as a stopgap, and only at the end the placeholder name. Missing parts of the
// answer lead to defaults or notes in PaymentInfo.
Order normalizeAmazonOrder2026(const json::object& o) {
  Order r;
  r.ExternalID = r.ExternalNumber = textIn(&o, "orderId");
  r.PaymentMethod = "Amazon";
  const json::object* ful = objektIn(&o, "fulfillment");
  r.Status = AmazonStatus(textIn(ful, "fulfillmentStatus"));
  const std::string durch = toUpper(textIn(ful, "fulfilledBy"));
  if (!durch.empty()) {
    r.PaymentInfo["fulfilled_by"] = durch;
    // Derived from who ships: "AMAZON" gives AFN, any other filled value MFN; without a value
    // neither key is set.
    r.PaymentInfo["fulfillment_channel"] = durch == "AMAZON" ? "AFN" : "MFN";
  }
  // Only the first payment is named, for example "Amazon (Invoice)"; with none the plain "Amazon"
  // from above stays.
  if (auto ausf = objekteIn(objektIn(&o, "payment"), "paymentExecutions"); !ausf.empty())
    if (std::string m = textIn(ausf.front(), "paymentMethod"); !m.empty()) r.PaymentMethod = "Amazon (" + m + ")";
  const json::object* summe = azPfad(&o, {"proceeds", "grandTotal"});
  r.TotalGross = zahlIn(summe, "amount");
  r.Currency = textIn(summe, "currencyCode");
  if (r.Currency.empty()) r.Currency = "EUR";
  r.OrderDate = ortsZeit(textIn(&o, "createdTime"));
  if (std::string mp = textIn(objektIn(&o, "salesChannel"), "marketplaceId"); !mp.empty()) r.PaymentInfo["marketplace_id"] = mp;
  if (auto* pr = o.if_contains("programs"); pr && pr->is_array()) {
    std::vector<std::string> p;
    for (const auto& v : pr->as_array())
      if (std::string s = stringOf(v); !s.empty()) p.push_back(s);
    if (!p.empty()) r.PaymentInfo["programs"] = join(p, ",");
  }
  Customer& c = r.Customer;
  const json::object* kaeufer = objektIn(&o, "buyer");
  c.Email = textIn(kaeufer, "buyerEmail");
  std::tie(c.FirstName, c.LastName) = splitFullName(textIn(kaeufer, "buyerName"));
  c.Company = textIn(kaeufer, "buyerCompanyName");
  if (std::string po = textIn(kaeufer, "buyerPurchaseOrderNumber"); !po.empty()) r.PaymentInfo["buyer_po"] = po;

  const json::object* lieferObj = azPfad(&o, {"recipient", "deliveryAddress"});
  const Address liefer = amazonAnschrift(lieferObj);
  if (std::string tel = textIn(lieferObj, "phone"); !tel.empty()) c.Phone = tel;
  // The delivery address also serves for billing until a buyer's tax registration with a first
  // address line replaces it.
  Address rechnung = liefer;
  for (const json::object* t : objekteIn(objektIn(&o, "tax"), "taxRegistrations")) {
    // Registrations of others, such as the seller or the marketplace, must not end up as the
    // customer's VAT id. With several for the buyer the last filled value wins.
    if (toUpper(textIn(t, "entityType")) != "BUYER") continue;
    if (std::string n = textIn(t, "taxRegistrationNumber"); !n.empty()) c.VatID = n;
    if (std::string n = textIn(t, "legalName"); !n.empty()) c.Company = n;
    const json::object* ra = objektIn(t, "taxRegistrationAddress");
    if (ra && !textIn(ra, "addressLine1").empty()) rechnung = amazonAnschrift(ra);
  }
  // First and last name are replaced together, so that the buyer's first name never stands beside
  // the recipient's last name.
  if (c.LastName.empty()) {
    c.FirstName = liefer.FirstName;
    c.LastName = liefer.LastName;
  }
  // Has to follow the name step: the recipient's company is taken only if no last name was found
  // there either.
  if (c.Company.empty() && !liefer.Company.empty() && c.LastName.empty()) c.Company = liefer.Company;
  // Street or city decides, not the country, which amazonAnschrift fills with "DE" by itself.
  if (!liefer.Street.empty() || !liefer.City.empty()) {
    c.Addresses.Shipping = liefer;
    c.Addresses.Billing = rechnung;
  } else if (durch != "AMAZON") {
    r.PaymentInfo["hinweis"] = "Lieferanschrift nicht übermittelt - die App braucht die Amazon-Rolle „Direct-to-Consumer Shipping“";
  }
  // Reached only when all sources gave neither name nor company. An earlier note on the missing
  // delivery address stays, as it is the more specific one.
  if (c.LastName.empty() && c.Company.empty()) {
    c.LastName = "Amazon-Käufer";
    if (!r.PaymentInfo.count("hinweis")) r.PaymentInfo["hinweis"] = "Käuferdaten nicht übermittelt (Amazon-Rolle für Käuferdaten fehlt)";
  }
  // Built from the order number, so two orders of the same buyer carry two different customer ids.
  c.ExternalID = "amazon:" + r.ExternalID;
  r.Items = amazonPositionen(r.ExternalID, objekteIn(&o, "orderItems"));
  return r;
}

}  // namespace kh::shop

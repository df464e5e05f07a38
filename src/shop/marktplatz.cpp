/*
 * Decides which stretch of time a marketplace pull reads and where the next one goes on.
 * marktplatzRegelFenster turns the stored place into a window, FensterAbdeckung notes the change
 * times of the orders as they are read, and marktplatzNaechste works out the next place from both.
 * marktplatzNachleseFenster and marktplatzNachleseWeiter do the same for a second read over older
 * time, whose place is stored behind a '#' in the same text. Around this stand helpers for
 * endpoints, cached access tokens, waiting times, order lines, names and error texts. The
 * endpoints and the token cache are shared state behind mutexes.
 */
#include "shop/marktplatz.h"
#include "shop/nachlese.h"

#include <boost/json.hpp>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/error.h"
#include "common/strings.h"
#include "common/uhr.h"
#include "money/money.h"
#include "shop/abruf.h"
#include "shop/connection.h"
#include "shop/import.h"
#include "shop/werte.h"

namespace kh::shop {

namespace json = boost::json;
using money::RoundN;

namespace {
// Guards the single instance below. endpunkte() hands out a bare reference and takes no lock, so
// its callers must hold this mutex.
std::mutex endpunkteMu;
MarktplatzEndpunkte& endpunkte() {
  static MarktplatzEndpunkte e;
  return e;
}
}  // namespace

void MarktplatzEndpunkteSetzen(const MarktplatzEndpunkte& e) {
  std::lock_guard l(endpunkteMu);
  endpunkte() = e;
}

// Returns a copy made under the lock, so a later change of the endpoints does not reach a caller
// that is still working with it.
MarktplatzEndpunkte marktplatzEndpunkte() {
  std::lock_guard l(endpunkteMu);
  return endpunkte();
}

// The flag says whether the token may be used; a missing or expired token gives false, and the
// caller has to sign in anew.
std::pair<std::string, bool> tokenCache::get() {
  std::lock_guard l(mu);
  if (!token.empty() && uhr::jetzt() < expiry) return {token, true};
  return {"", false};
}

void tokenCache::set(const std::string& t, long lifetime) {
  std::lock_guard l(mu);
  token = t;
  // The token is dropped a minute early, so that it does not run out during a request. A lifetime
  // of 0 or less counts as an hour, which leaves 3540 seconds; one of 60 seconds or less is
  // expired at once.
  expiry = uhr::jetzt() + std::chrono::seconds((lifetime > 0 ? lifetime : 3600) - 60);
}

void tokenCache::leeren() {
  std::lock_guard l(mu);
  token.clear();
  expiry = {};
}

std::chrono::system_clock::time_point tokenCache::ablauf() {
  std::lock_guard l(mu);
  return expiry;
}

// Seconds to wait according to the answer's headers, or 0 when they say nothing usable.
// Retry-After goes first. The map compares names exactly, so the headers must be stored as
// marktplatzWartekoepfe spells them.
long marktplatzWartezeit(const std::map<std::string, std::string>& koepfe) {
  if (auto it = koepfe.find("Retry-After"); it != koepfe.end()) {
    const std::string t = trim(it->second);
    // Digits only, and at most six of them, so stol can neither throw nor overflow. Retry-After
    // given as a date fails this test and falls through to the rate.
    if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() < 7) return std::stol(t);
  }
  if (auto it = koepfe.find("x-amzn-RateLimit-Limit"); it != koepfe.end()) {
    char* ende = nullptr;
    const double rate = std::strtod(it->second.c_str(), &ende);
    // The rate is in requests per second, so its inverse is the pause: 0.5 gives 2 seconds, 0.3
    // gives 4 after rounding up. The cap of an hour is applied before the cast to long.
    if (ende != it->second.c_str() && rate > 0) return static_cast<long>(std::ceil(std::min(1.0 / rate, 3600.0)));
  }
  return 0;
}

const std::vector<std::string>& marktplatzWartekoepfe() {
  // The same two names are looked up in marktplatzWartezeit; a new header has to be added in both
  // places.
  static const std::vector<std::string> k = {"Retry-After", "x-amzn-RateLimit-Limit"};
  return k;
}

std::optional<uhr::Zeitpunkt> marktplatzZeitLesen(const std::string& text) {
  const std::string t = trim(text);
  std::tm tm{};
  // Date and time down to the second take 19 characters, as in 2026-07-01T10:00:00. Fractions
  // after that are skipped, and a bare Z at the very end means UTC.
  const char* e = t.size() >= 19 ? strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm) : nullptr;
  if (!e) return std::nullopt;
  while (*e == '.' || (*e >= '0' && *e <= '9')) ++e;
  if (*e == 'Z' && e[1] == '\0') return std::chrono::system_clock::from_time_t(timegm(&tm));
  // another zone: as the shops' helper reads it
  return lokalLesen(ortsZeit(t));
}

namespace {

// Reads a stored time in the marketplace form first and otherwise as a local order date, so both
// spellings are accepted in a place.
std::optional<uhr::Zeitpunkt> stelleZeit(const std::string& t) {
  if (trim(t).empty()) return std::nullopt;
  if (auto z = marktplatzZeitLesen(t)) return z;
  return lokalLesen(normalizeOrderDate(t));
}

}  // namespace

// Takes a place apart at '|': start, end, not before, a field that is not read, offset, total and
// shift. Anything from '#' on belongs to the other place and is cut off first. Without a readable
// start there is no place; other fields that are missing or unreadable fall back to their
// defaults.
std::optional<MarktplatzStelle> marktplatzStelleLesen(const std::string& text) {
  const std::string eigen = text.substr(0, text.find('#'));
  const std::vector<std::string> teile = split(trim(eigen), '|');
  if (teile.empty()) return std::nullopt;
  MarktplatzStelle s;
  const auto ab = stelleZeit(teile[0]);
  if (!ab) return std::nullopt;
  s.Ab = *ab;
  if (teile.size() > 1) s.Bis = stelleZeit(teile[1]);
  if (teile.size() > 2) s.NichtVor = stelleZeit(teile[2]);
  auto zahl = [&](size_t i) {
    if (teile.size() <= i) return int64_t(0);
    const std::string t = trim(teile[i]);
    // Twelve digits fit an int64 with room to spare, so stoll cannot throw. Other text counts as
    // 0.
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return int64_t(0);
    return static_cast<int64_t>(std::stoll(t));
  };
  s.Offset = zahl(4);
  s.Gesamt = zahl(5);
  if (teile.size() > 6) {
    const std::string v = trim(teile[6]);
    // The shift may be negative, so the digit check starts behind a leading minus; a lone "-" is
    // rejected by the length test.
    const size_t z = v.rfind('-', 0) == 0 ? 1 : 0;
    if (v.size() > z && v.size() < 9 && v.find_first_not_of("0123456789", z) == std::string::npos)
      s.Versatz = std::stoll(v);
  }
  // An end that is not after the start is dropped, and an offset and total are kept only together
  // with an end.
  if (s.Bis && *s.Bis <= s.Ab) s.Bis.reset();
  if (!s.Bis) s.Offset = s.Gesamt = 0;
  return s;
}

// The counterpart of marktplatzStelleLesen. The fourth field is written blank to keep the later
// ones at their positions. Trailing blank fields are dropped, but two remain, so a place with just
// a start reads "2026-07-01T10:00:00Z|".
std::string marktplatzStelleText(const MarktplatzStelle& s) {
  std::vector<std::string> teile = {marktplatzUTC(s.Ab), s.Bis ? marktplatzUTC(*s.Bis) : std::string(),
                                    s.NichtVor ? marktplatzUTC(*s.NichtVor) : std::string(),
                                    std::string(),
                                    s.Offset > 0 ? std::to_string(s.Offset) : std::string(),
                                    s.Offset > 0 ? std::to_string(s.Gesamt) : std::string(),
                                    s.Versatz != 0 ? std::to_string(s.Versatz) : std::string()};
  while (teile.size() > 2 && teile.back().empty()) teile.pop_back();
  return join(teile, "|");
}

// Gives nothing both when there is no '#' and when the text behind it has no readable start.
std::optional<MarktplatzStelle> marktplatzNachleseLesen(const std::string& text) {
  const size_t raute = text.find('#');
  if (raute == std::string::npos) return std::nullopt;
  return marktplatzStelleLesen(text.substr(raute + 1));
}

std::string marktplatzStandText(const MarktplatzStelle& stelle, const std::optional<MarktplatzStelle>& nachlese) {
  std::string t = marktplatzStelleText(stelle);
  if (nachlese) t += "#" + marktplatzStelleText(*nachlese);
  return t;
}

// The window of the second read, which runs up to NachleseKante for the main place. It starts at
// its own stored place or, without one, kRueckblick before the earlier of main place and shop
// time. A stored end before that edge makes it a part. Without a stored main place, or when the
// window would be empty, there is nothing to read.
std::optional<MarktplatzFenster> marktplatzNachleseFenster(const MarktplatzFenster& w,
                                                           const std::optional<MarktplatzStelle>& nachlese,
                                                           uhr::Zeitpunkt shopJetzt) {
  if (!w.Gespeichert) return std::nullopt;
  const uhr::Zeitpunkt ort = w.Gespeichert->Ab;
  const uhr::Zeitpunkt kante = NachleseKante(ort, shopJetzt);
  MarktplatzFenster wn;
  wn.Von = nachlese ? nachlese->Ab
                    : uhr::Zeitpunkt(std::chrono::floor<std::chrono::seconds>(std::min(ort, shopJetzt) - kRueckblick));
  wn.Bis = kante;
  if (nachlese && nachlese->Bis && *nachlese->Bis < kante) {
    wn.Bis = *nachlese->Bis;
    wn.Teil = true;
  }
  if (wn.Bis <= wn.Von) return std::nullopt;
  wn.Gespeichert = nachlese;
  return wn;
}

// Where the second read stands after a pull. A window that was cut short or was just a part goes
// on through marktplatzNaechste; otherwise the place is set afresh from the edge. Pass the same
// shopJetzt as to marktplatzNachleseFenster, so that both work out the same edge.
MarktplatzStelle marktplatzNachleseWeiter(const MarktplatzFenster& w, const std::optional<MarktplatzStelle>& nachlese,
                                          const std::optional<MarktplatzFenster>& wn, FensterEnde ende,
                                          const FensterAbdeckung& d, double anteil, uhr::Zeitpunkt stelleNeu,
                                          uhr::Zeitpunkt shopJetzt) {
  MarktplatzStelle s;
  if (wn && (ende != FensterEnde::Fertig || wn->Teil)) {
    s = marktplatzNaechste(*wn, ende, d, anteil);
    // The next part never reaches beyond the edge the next pull has.
    if (s.Bis && *s.Bis >= NachleseKante(stelleNeu, shopJetzt)) s.Bis.reset();
    return s;
  }
  const uhr::Zeitpunkt ort = w.Gespeichert ? w.Gespeichert->Ab : stelleNeu;
  const uhr::Zeitpunkt kante = NachleseKante(ort, shopJetzt);
  s.Ab = NachleseWeiter(kante, true, kante, ort, stelleNeu, shopJetzt);
  // A place read beyond already stays.
  if (!wn && nachlese && nachlese->Ab > s.Ab) s.Ab = nachlese->Ab;
  return s;
}

// Chooses the start of the regular window: the stored place, else ChangedSince, else the last 30
// days by creation date. No window comes back during a pause the marketplace asked for, and then
// hinweis explains it; nor for an empty window without a stored place, and then hinweis stays
// blank.
std::optional<MarktplatzFenster> marktplatzRegelFenster(const OrderFilters& f, uhr::Zeitpunkt jetzt,
                                                        const std::string& marktplatz, std::string& hinweis) {
  hinweis.clear();
  // The window ends kMarktplatzNachlauf before now, cut to whole seconds, the precision in which
  // places are stored.
  const uhr::Zeitpunkt kappe = std::chrono::time_point_cast<std::chrono::seconds>(jetzt - kMarktplatzNachlauf);
  MarktplatzFenster w;
  w.Bis = kappe;
  if (auto s = marktplatzStelleLesen(f.Fortsetzung)) {
    if (s->NichtVor && jetzt < *s->NichtVor) {
      hinweis = marktplatz + " hat um eine Pause der Anfragen bis " +
                uhr::zeitText(*s->NichtVor, "%H:%M:%S") + " Uhr gebeten; der Abruf geht danach an derselben Stelle weiter.";
      return std::nullopt;
    }
    w.Von = s->Ab;
    w.Gespeichert = *s;
    // A stored end counts only while it lies before the cap; otherwise the window simply runs to
    // the cap and is no part.
    if (s->Bis && *s->Bis < kappe) {
      w.Bis = *s->Bis;
      w.Teil = true;
    }
  } else if (auto seit = lokalLesen(f.ChangedSince)) {
    w.Von = *seit;
  } else {
    w.NachErstellung = true;
    w.Von = std::chrono::time_point_cast<std::chrono::seconds>(jetzt - std::chrono::hours(24 * 30));
  }
  // Back-to-back pulls: nothing has reached the cap since the last one.
  if (w.Bis <= w.Von) {
    if (!w.Gespeichert) return std::nullopt;
    // With a stored place the caller still gets a window, marked as empty, because
    // marktplatzNachleseFenster needs its Gespeichert.
    w.Bis = w.Von;
    w.Teil = false;
    w.Leer = true;
  }
  return w;
}

// Has to be called before the first order of a window. The times count as ascending until one of
// them proves otherwise.
void FensterAbdeckung::beginnen(uhr::Zeitpunkt fensterBeginn) {
  beginn_ = fensterBeginn;
  letzter_.reset();
  amEnde_ = aufSeite_ = 0;
  aufsteigend_ = true;
  gestiegen_ = false;
  schluessel_.clear();
}

// Call once per order, in the order of arrival. One unreadable time or one step back ends
// aufsteigend_ for the whole window. amEnde_ counts how many of the last orders share one time:
// after 10:00, 10:00, 10:05 it is 1, after another 10:05 it is 2.
void FensterAbdeckung::genommen(const std::string& schluessel) {
  const auto t = marktplatzZeitLesen(schluessel);
  if (!t || (letzter_ && *t < *letzter_)) aufsteigend_ = false;
  if (t && letzter_ && *t > *letzter_) gestiegen_ = true;
  ++aufSeite_;
  if (t) {
    amEnde_ = letzter_ && *letzter_ == *t ? amEnde_ + 1 : 1;
    letzter_ = t;
    schluessel_.push_back(*t);
  }
}

// The time up to which the window counts as read. If the orders did not come in ascending time,
// that is no further than its beginning.
uhr::Zeitpunkt FensterAbdeckung::sicherBis() const {
  // Keys that only stayed the same tell nothing of the order.
  if (aufsteigend_ && gestiegen_ && letzter_ && *letzter_ > beginn_) return *letzter_;
  return beginn_;
}

std::optional<uhr::Zeitpunkt> FensterAbdeckung::mitte() const {
  if (schluessel_.empty()) return std::nullopt;
  // Works on a copy, because nth_element rearranges what it is given. With an even number the
  // lower of the two middle times is taken: of four, the second.
  std::vector<uhr::Zeitpunkt> k = schluessel_;
  std::nth_element(k.begin(), k.begin() + static_cast<std::ptrdiff_t>((k.size() - 1) / 2), k.end());
  return k[(k.size() - 1) / 2];
}

// Derives the next place from how the window ended. A finished one moves on to its end, one read
// in ascending time goes on from the last time seen, and any other is tried again from the same
// start, as a shorter part if orders were seen or the cap was hit.
MarktplatzStelle marktplatzNaechste(const MarktplatzFenster& w, FensterEnde ende, const FensterAbdeckung& d,
                                    double anteil) {
  MarktplatzStelle s;
  const auto laenge = std::chrono::duration_cast<std::chrono::seconds>(w.Bis - w.Von);
  if (ende == FensterEnde::Fertig) {
    s.Ab = w.Bis;
    // After a part that fitted, one as long as would fill nine tenths of a
    // pull were the orders spread as in this one (at most eight times as
    // long); after one second read to its end, the rest up to the cap.
    if (w.Teil && !w.unteilbar()) {
      // A part that filled 0.3 of a pull is followed by one three times as long, one that filled
      // 0.05 by the maximum of eight times. The lower bound of 1 keeps parts from shrinking after
      // a success.
      const double faktor = anteil > 0 ? std::clamp(0.9 / anteil, 1.0, 8.0) : 8.0;
      s.Bis = w.Bis + std::chrono::seconds(static_cast<int64_t>(laenge.count() * faktor));
    }
    return s;
  }
  const uhr::Zeitpunkt sicher = d.sicherBis();
  if (sicher > w.Von) {
    // Oldest first: on from the last change time taken, within this part;
    // a pull capped inside a tie too large for a page reads that second
    // alone next, to its end.
    s.Ab = sicher;
    if (ende == FensterEnde::Kappe && d.gleichstandUeberSeite() && sicher + std::chrono::seconds(1) < w.Bis)
      s.Bis = std::chrono::time_point_cast<std::chrono::seconds>(sicher) + std::chrono::seconds(1);
    else if (w.Teil)
      s.Bis = w.Bis;
    return s;
  }
  if (ende == FensterEnde::Abgebrochen && !d.mitte()) {
    // Broken off before any order: the same part again.
    s.Ab = w.Von;
    if (w.Teil) s.Bis = w.Bis;
    return s;
  }
  // Nothing to go on from (answered in no time order, or the cap or a
  // refusal came after orders of one second): the part up to the middle
  // change time of the
  // orders read (a part ends before its end), which leaves out the half of
  // them and, where many orders changed at one moment, that moment; the
  // first half of the part when there was none; down to one second, which
  // is then read to its end.
  s.Ab = w.Von;
  std::optional<uhr::Zeitpunkt> bis;
  if (const auto m = d.mitte()) bis = std::chrono::time_point_cast<std::chrono::seconds>(*m);
  // The middle time can lie at or behind the end of the window, which would not shorten it; half
  // the length is used then.
  if (!bis || *bis >= w.Bis) bis = w.Von + laenge / 2;
  // At least one second remains, so the part cannot become empty: half of a one-second window is 0
  // in whole seconds.
  s.Bis = std::max(*bis, w.Von + std::chrono::seconds(1));
  return s;
}

// Looks for a readable message in order of preference: the first entry of "errors" with its
// message or else its code, then the top-level fields. A body that is not JSON, or holds none of
// these, goes to the general fallback text.
std::string marketplaceErrorText(const std::string& body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (!ec && v.is_object()) {
    const auto& o = v.as_object();
    if (auto* e = o.if_contains("errors"); e && e->is_array() && !e->as_array().empty()) {
      const auto& erst = e->as_array().front();
      if (erst.is_object()) {
        std::string m = stringOf(erst.as_object().if_contains("message"));
        if (m.empty()) m = stringOf(erst.as_object().if_contains("code"));
        if (!m.empty()) return m;
      }
    }
    for (const char* k : {"error_description", "error", "message"}) {
      std::string m = stringOf(o.if_contains(k));
      if (!m.empty()) return m;
    }
  }
  return ohneFehlermeldung(body, "Marktplatz");
}

// One extra order line from a gross amount that includes the tax: 11.90 with 1.90 tax becomes
// 10.00 net at 19 %. An amount that rounds to 0 gives no line at all, so the caller can append the
// result as it is. Negative amounts pass through with the same rate.
std::vector<OrderItem> marktplatzZeile(const std::string& externalID, const std::string& name,
                                       const std::string& unitCode, double gross, double tax) {
  const double g = RoundN(gross, 2), t = RoundN(tax, 2);
  if (g == 0) return {};
  const double net = RoundN(g - t, 2);
  OrderItem it;
  it.ExternalID = externalID;
  it.Name = name;
  it.UnitCode = unitCode;
  it.Qty = 1;
  it.UnitPriceNet = it.LineNet = net;
  it.UnitPriceGross = it.LineGross = g;
  it.LineTax = t;
  it.TaxRate = (net != 0 && t != 0) ? RoundN(t / net * 100, 2) : 0;
  // No tax stated is not the same as tax-free, so the rate of 0 is marked as unknown.
  it.TaxUnknown = t == 0;
  return {it};
}

// The last word becomes the surname and the rest the first name: "Eva Maria Muster" gives "Eva
// Maria" and "Muster". A single word is taken as the surname.
std::pair<std::string, std::string> splitFullName(const std::string& name) {
  std::vector<std::string> woerter;
  std::string w;
  for (char c : name) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) woerter.push_back(std::move(w));
      // Needed after the move, which leaves the string in an unspecified state.
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) woerter.push_back(std::move(w));
  if (woerter.empty()) return {"", ""};
  std::string vor;
  for (size_t i = 0; i + 1 < woerter.size(); ++i) vor += (i ? " " : "") + woerter[i];
  return {vor, woerter.back()};
}

// Removes trailing slashes, so that paths can be appended; an address with nothing else in it
// gives the standard one.
std::string marktplatzBasis(const std::string& base, const std::string& standard) {
  std::string b = trim(base);
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b.empty() ? standard : b;
}

std::string marktplatzUTCms(uhr::Zeitpunkt t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::string s = marktplatzUTC(t);
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
  // Cuts off the Z and puts it back behind the milliseconds: 10:00:05Z with 7 ms becomes
  // 10:00:05.007Z.
  return s.substr(0, s.size() - 1) + buf + "Z";
}

std::string marktplatzUTC(uhr::Zeitpunkt t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm u{};
  gmtime_r(&s, &u);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &u);
  return buf;
}

// Reads a sign-in answer into token and lifetime, the two values tokenCache::set takes. A missing
// token throws with the caller's own text. The lifetime is passed on unchecked, as set() replaces
// 0 or less by an hour.
std::pair<std::string, long> anmeldeAntwort(const std::string& body, const std::string& label,
                                            const std::string& ohneToken) {
  json::object o;
  decodeResponse(body, o, label);
  std::string token = stringOf(o.if_contains("access_token"));
  if (token.empty()) throw Error(ohneToken);
  return {token, static_cast<long>(ganzzahlOf(o.if_contains("expires_in")))};
}

}  // namespace kh::shop

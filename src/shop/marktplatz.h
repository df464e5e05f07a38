#pragma once
// What the two marketplace clients (Amazon, eBay) share: their addresses
// as the installation configures them, the cache of one access token, the
// reading of marketplace error answers and two builders of the order
// normalisers.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/uhr.h"
#include "shop/model.h"

namespace kh::shop {

// Set once at start-up from the configuration; the defaults are the
// marketplaces' own hosts. Client secrets and refresh tokens go only to
// AmazonAnmeldung and to the eBay sign-in.
struct MarktplatzEndpunkte {
  std::string AmazonAnmeldung = "https://api.amazon.com/auth/o2/token";
  std::string AmazonAPI = "https://sellingpartnerapi-eu.amazon.com";
  std::string EbayAPI = "https://api.ebay.com";
  // The eBay token endpoint's base; empty: the connection's base address.
  std::string EbayAnmeldung;
  // An extra CA for the peers' certificates; the clients of the shop
  // systems (Gambio, Magento, Shopware, WooCommerce) trust it as well.
  std::string CAFile;
};
void MarktplatzEndpunkteSetzen(const MarktplatzEndpunkte& e);
MarktplatzEndpunkte marktplatzEndpunkte();

// The scope addresses of the eBay Sell Fulfillment API.
inline constexpr const char* kEbayScopeLesen = "https://api.ebay.com/oauth/api_scope/sell.fulfillment.readonly";
inline constexpr const char* kEbayScopeSchreiben = "https://api.ebay.com/oauth/api_scope/sell.fulfillment";

// One access token and its end; a token counts 60 seconds less than the
// marketplace grants, so that it never runs out during a request.
class tokenCache {
 public:
  std::pair<std::string, bool> get();
  // lifetime in seconds; 0 or less counts as 3600.
  void set(const std::string& token, long lifetime);
  // Forgets the token (tests; the next request signs in again).
  void leeren();
  // The instant until which the token counts (tests).
  uhr::Zeitpunkt ablauf();

 private:
  std::mutex mu;
  std::string token;
  uhr::Zeitpunkt expiry;
};

// A marketplace's refusal for too many requests (HTTP 429): its German
// text, and the seconds it asks to wait (0: not said).
class Anfragegrenze : public Conflict {
 public:
  Anfragegrenze(std::string msg, long sekunden) : Conflict(std::move(msg)), Sekunden(sekunden) {}
  long Sekunden;
};
// The wait an answer 429 asks for: "Retry-After" in seconds, else one
// request's share of "x-amzn-RateLimit-Limit" (requests a second); 0: none.
long marktplatzWartezeit(const std::map<std::string, std::string>& koepfe);
// The headers marktplatzWartezeit reads, for ShopAnfrage::Koepfe.
const std::vector<std::string>& marktplatzWartekoepfe();

// An instant the marketplace writes in UTC ("…T…Z", with or without
// fractions of a second; another zone as it says), read to the second.
std::optional<uhr::Zeitpunkt> marktplatzZeitLesen(const std::string& text);

// Where a marketplace's regular pull stands in the change times of its
// orders: every order changed before Ab was taken; Bis, the end of the part
// of the window the next pull asks for (empty: up to the cap); NichtVor,
// the marketplace asked not to be asked again before then; Offset, where within the part from Ab to Bis a pull stopped by a
// refusal goes on (eBay, which counts and pages a part by offset), when the
// part then held Gesamt orders; Versatz, the marketplace's clock against
// this program's in seconds as the last pull's answers named it (its
// windows end by the marketplace's clock). Kept as text
// "Ab|Bis|NichtVor||Offset|Gesamt|Versatz" in UTC, trailing empty fields
// left out (the empty field held a span older pulls kept; an older
// "Ab|Bis|NichtVor" or "Ab|Bis" in local time is read too).
struct MarktplatzStelle {
  uhr::Zeitpunkt Ab{};
  std::optional<uhr::Zeitpunkt> Bis, NichtVor;
  int64_t Offset = 0, Gesamt = 0, Versatz = 0;
};
std::optional<MarktplatzStelle> marktplatzStelleLesen(const std::string& text);
std::string marktplatzStelleText(const MarktplatzStelle& s);
// The whole place of a regular pull: the pull's own, and behind it the
// look-back's (shop/nachlese.h), kept as the two texts joined by "#" (an
// older text holds the pull's place alone).
std::optional<MarktplatzStelle> marktplatzNachleseLesen(const std::string& text);
std::string marktplatzStandText(const MarktplatzStelle& stelle, const std::optional<MarktplatzStelle>& nachlese);

// The latest end of a window asked for now: Amazon refuses an end later
// than two minutes before now, and orders of the last moments may not be
// listed yet; one minute more for the two clocks.
inline constexpr std::chrono::seconds kMarktplatzNachlauf{180};

// The part of its time window a regular pull asks for.
struct MarktplatzFenster {
  uhr::Zeitpunkt Von{}, Bis{};
  bool NachErstellung = false;  // the first pull: by creation time, 30 days back
  bool Teil = false;            // a part that ends before the cap
  // The stored place the window starts from, when there is one: the
  // look-back reads again behind it.
  std::optional<MarktplatzStelle> Gespeichert;
  // Right after another pull nothing has reached the cap: the window is
  // empty (Von and Bis the stored place) and only the look-back may read.
  bool Leer = false;
  // A part that cannot be halved any further: read to its end, whatever
  // the cap of a pull.
  bool unteilbar() const { return Bis - Von <= std::chrono::seconds(1); }
};
// The window of a regular pull at jetzt: from the stored place, else from
// ChangedSince, else the first pull; with the stored place not before the
// cap, an empty one (Leer). None when there is nothing to ask at all (a
// wait the marketplace asked for, hinweis then says so; nothing reached
// the cap and no place stored).
std::optional<MarktplatzFenster> marktplatzRegelFenster(const OrderFilters& f, uhr::Zeitpunkt jetzt,
                                                        const std::string& marktplatz, std::string& hinweis);

// What the answers of a pull by a time window showed: the window keys
// (creation or change time) of the orders taken, in the order of the
// answers. When the answers come oldest first (the keys rose and never
// fell), every order before the last key taken is in; in any other order
// only the window's start is sure.
class FensterAbdeckung {
 public:
  void beginnen(uhr::Zeitpunkt fensterBeginn);
  // The key of an order taken, as the marketplace writes it (UTC).
  void genommen(const std::string& schluessel);
  // The instant before which every order was taken (at least the start).
  uhr::Zeitpunkt sicherBis() const;
  // The middle key of the orders taken (empty: none taken).
  std::optional<uhr::Zeitpunkt> mitte() const;
  // A new page of answers begins.
  void neueSeite() { aufSeite_ = 0; }
  // Whether the orders taken last share one change time from before the
  // last page on: a tie larger than a page at the end of what was read.
  bool gleichstandUeberSeite() const { return letzter_ && amEnde_ > aufSeite_; }

 private:
  uhr::Zeitpunkt beginn_{};
  std::optional<uhr::Zeitpunkt> letzter_;
  bool aufsteigend_ = true, gestiegen_ = false;
  int64_t amEnde_ = 0, aufSeite_ = 0;
  std::vector<uhr::Zeitpunkt> schluessel_;
};

// How a pull left its window: read to its end, stopped at the cap of a
// pull, or broken off (a refusal, a failed page).
enum class FensterEnde { Fertig, Kappe, Abgebrochen };

// Where the next regular pull goes on after the window w, with what the
// answers showed and the share of a pull's requests it took (anteil). A
// part that fitted is followed by a longer one as far as it left room; one
// that did not fit and went nowhere by the part before the middle key read
// (else its first half), down to one second; one broken off without
// progress comes again as it was.
MarktplatzStelle marktplatzNaechste(const MarktplatzFenster& w, FensterEnde ende, const FensterAbdeckung& d,
                                    double anteil);
// The look-back's window of a regular pull whose window is w: from the
// look-back's stored place (none: the margin before the pull's place) up
// to its edge (shop/nachlese.h), as far as a part of it stored before
// reaches; nothing when there is no stored place of the pull or nothing to
// read.
std::optional<MarktplatzFenster> marktplatzNachleseFenster(const MarktplatzFenster& w,
                                                           const std::optional<MarktplatzStelle>& nachlese,
                                                           uhr::Zeitpunkt shopJetzt);
// The look-back's place after a pull: on from the window read (wn, with
// what its answers showed), or, read to its edge, up to the edge, and with
// the pull's place where it had caught up with it (NachleseWeiter).
// stelleNeu: the pull's place after this pull; kein: no window was read
// (caught up already); nachlese: the look-back's stored place.
MarktplatzStelle marktplatzNachleseWeiter(const MarktplatzFenster& w, const std::optional<MarktplatzStelle>& nachlese,
                                          const std::optional<MarktplatzFenster>& wn, FensterEnde ende,
                                          const FensterAbdeckung& d, double anteil, uhr::Zeitpunkt stelleNeu,
                                          uhr::Zeitpunkt shopJetzt);

// One line of a marketplace error answer.
std::string marketplaceErrorText(const std::string& body);
// No or one order line for a charge of the marketplace (shipping, fees).
std::vector<OrderItem> marktplatzZeile(const std::string& externalID, const std::string& name,
                                       const std::string& unitCode, double gross, double tax);
// (first names, last name)
std::pair<std::string, std::string> splitFullName(const std::string& name);
// A base address without surrounding blanks and trailing "/", else the default.
std::string marktplatzBasis(const std::string& base, const std::string& standard);
// An instant in UTC as "YYYY-MM-DDTHH:MM:SSZ", and with its milliseconds
// as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string marktplatzUTC(uhr::Zeitpunkt t);
std::string marktplatzUTCms(uhr::Zeitpunkt t);
// The sign-in answer's token and lifetime; throws kh::Error under the label,
// or with ohneToken when the answer holds no token.
std::pair<std::string, long> anmeldeAntwort(const std::string& body, const std::string& label,
                                            const std::string& ohneToken);

}  // namespace kh::shop

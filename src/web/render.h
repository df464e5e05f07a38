#pragma once
// Page rendering with the shared layout data, the menu counters kept while
// the data stays as read, the per-user quick bar and the fixed not-found page.
//
// render fills the page frame, so that a handler sets only its own keys:
// "User" (the signed-in user of the request, on the main layout; switches
// on the business, counter, menu and quick-bar keys), "CSRFToken", the
// business, menu and flash data. Keys a handler may set that steer render:
// "User" (kept when set), "CSRFToken" (kept when a non-empty text) and
// "HTTPStatus" (an integer above 0 replaces status 200).
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::auth {
struct User;
}

namespace kh::betriebe {
struct Betrieb;
}

namespace boost::json {
class value;
}

namespace kh::web {

class Server;
struct rahmenLage;
struct menuEintrag;

using PageData = tmpl::Map;

// The response header that marks a page of the renderer (value "1").
inline constexpr const char* kSeitenKennung = "X-KH-Seite";

// JSON for a <script type="application/json"> block or a data attribute
// of a page: encoded by httpd::jsonForScript, so that "<", ">", "&" and
// U+2028/U+2029 from stored text never end the element or start markup.
// Every JSON a page carries goes through here or jsonForScript itself.
tmpl::Value skriptJSON(const boost::json::value& v);

// Renders the page into a buffer and sends it (see the header comment).
void render(Server& s, httpd::Response& w, httpd::Request& r, std::string_view name, PageData data = {});
// The request's one-shot messages in the page's own alert fields "Success",
// "Error" and "Warning" (several of a kind joined by a blank) instead of the
// frame's; messages of other kinds stay with the frame. Pages whose alerts
// sit in the page call it; no page takes its messages from the address.
// Pages whose alerts have other names, or more kinds of them, give their
// own pairs of message kind and field.
using MeldungsFelder = std::vector<std::pair<std::string_view, std::string_view>>;
void seitenMeldungen(httpd::Response& w, const httpd::Request& r, PageData& data);
void seitenMeldungen(httpd::Response& w, const httpd::Request& r, PageData& data, const MeldungsFelder& felder);
// A redirect (303) to the address with the message as a one-shot flash of
// the kind ("success", "error", …; none when the text is empty): the
// address carries no text that the next page would show.
void weiterMitMeldung(httpd::Response& w, httpd::Request& r, const std::string& ziel, std::string_view art,
                      std::string_view text);
// Field name to message, for the forms' "Feldfehler" (shown below a field).
tmpl::Map feldfehlerWert(const std::map<std::string, std::string>& fehler);

// One block of a page template alone, as an HTML fragment for a modal: the
// block is built once per process from the page's file; the answer carries
// "Cache-Control: no-store". A template that cannot be built answers 500
// "interner Fehler", a failing block 500 with the given text; both are
// logged under the given name.
void renderFragment(httpd::Response& w, std::string_view seite, std::string_view block, PageData data,
                    std::string_view protokollName, std::string_view fehlertext);

// The counters of the menu and the list pages.
struct menuZahlen {
  int64_t Angebote = 0;
  int64_t Rechnungen = 0;
  int64_t Ueberfaellig = 0;
  int64_t Eingang = 0;
  int64_t Abos = 0;
  int64_t Mahnungen = 0;
  bool operator==(const menuZahlen&) const = default;
};
BOOST_DESCRIBE_STRUCT(menuZahlen, (), (Angebote, Rechnungen, Ueberfaellig, Eingang, Abos, Mahnungen))

// Counters of one business (0 or less: all businesses), kept per database
// handle and business until the database's next commit. While commits come
// faster than that, counters read less than kMenuZahlenFrisch ago still
// serve a browser that wrote nothing since they were read: its own writes
// show at once, other people's within that time, and a server under steady
// writes counts a business once per that time, not once per page. gelesen:
// that business when the caller has read it already.
menuZahlen menuZahlenFuer(Server& s, int64_t betriebID, const betriebe::Betrieb* gelesen = nullptr);
// Empties the cache (the dunning pages call it after changes).
void menuZahlenVergessen();
inline constexpr std::chrono::milliseconds kMenuZahlenFrisch{1000};
// Tests: how long counters serve despite later commits (0: never).
void menuZahlenFrischSetzen(std::chrono::milliseconds d);
// The rule of the counters for any value of this request's page read at
// `gelesen`, though commits came since: it still serves when it was read
// less than kMenuZahlenFrisch ago and this request's browser wrote nothing
// since (the start page's cards hold to it too).
bool gelesenesDientNoch(std::chrono::steady_clock::time_point gelesen);

// What a page read, at which mark of the data and when, per key: the one
// keeper of the rule above for the menu counters and the start page's
// cards. A value serves while the data's mark is the one it was read at,
// or by gelesenesDientNoch; a mark that cannot be told (nullopt) serves
// only by the latter. Bounded like every kept value: emptied at
// `hoechstens` keys.
template <class Schluessel, class Marke, class Wert>
class Gelesenes {
 public:
  explicit Gelesenes(size_t hoechstens) : hoechstens_(hoechstens) {}
  std::optional<Wert> dient(const Schluessel& k, const std::optional<Marke>& jetzt) const {
    std::optional<Eintrag> da;
    {
      std::lock_guard g(mu_);
      if (auto it = m_.find(k); it != m_.end()) da = it->second;
    }
    if (da && ((jetzt && da->marke == jetzt) || gelesenesDientNoch(da->zeit))) return std::move(da->wert);
    return std::nullopt;
  }
  // w, read at `marke`; zeit is taken before the reading, so that a commit
  // during it makes the value stale, never wrong. A value read later than
  // zeit by another request stays.
  void merken(const Schluessel& k, std::optional<Marke> marke, std::chrono::steady_clock::time_point zeit, Wert w) {
    std::lock_guard g(mu_);
    if (m_.size() >= hoechstens_ && !m_.count(k)) m_.clear();
    auto& e = m_[k];
    if (e.zeit <= zeit) e = Eintrag{std::move(marke), zeit, std::move(w)};
  }
  void vergessen() {
    std::lock_guard g(mu_);
    m_.clear();
  }

 private:
  struct Eintrag {
    std::optional<Marke> marke;
    std::chrono::steady_clock::time_point zeit{};
    Wert wert{};
  };
  const size_t hoechstens_;
  mutable std::mutex mu_;
  std::map<Schluessel, Eintrag> m_;
};

// For the span of one request: which browser asks (by its CSRF cookie) and,
// when the request has written, that it did, so that the counters this
// browser is shown next are read after its write.
class MenuZahlenAnfrage {
 public:
  explicit MenuZahlenAnfrage(const httpd::Request& r);
  ~MenuZahlenAnfrage();
  MenuZahlenAnfrage(const MenuZahlenAnfrage&) = delete;
  MenuZahlenAnfrage& operator=(const MenuZahlenAnfrage&) = delete;

 private:
  uint64_t vorher_;
  uint64_t browserVorher_;
  uint64_t eigeneVorherAlt_;
};

// The menu groups of the layout as HTML: they show nothing but what the
// user's rights, the number of businesses, the marks of the path and the
// business menu with its counters decide, so they are rendered once for
// each such combination and kept (bounded, for every thread).
std::shared_ptr<const std::string> menueGruppen(const auth::User& u, const rahmenLage& lage, int64_t anzahlBetriebe,
                                                const std::vector<menuEintrag>& betriebMenue);
// The same for a page: the groups of the frame's page data built so far
// (see betriebMenue), kept by a short key while the database is unchanged.
std::shared_ptr<const std::string> menueGruppenFuer(Server& s, const httpd::Request& r, const tmpl::Map& data,
                                                    const auth::User& u, const rahmenLage& lage,
                                                    int64_t anzahlBetriebe);
// Empties both stores (for tests that compare with a fresh rendering).
void menueGruppenVergessen();

struct schnellleisteDaten {
  std::string Position;  // "unten", "oben" or "aus"
  bool Quittung = false;
  bool Projekte = false;
  bool Kalender = false;
  bool Termin = false;
};
BOOST_DESCRIBE_STRUCT(schnellleisteDaten, (), (Position, Quittung, Projekte, Kalender, Termin))

// One offered quick-bar position (value, label).
struct schnellleisteLageEintrag {
  std::string Wert;
  std::string Text;
};
BOOST_DESCRIBE_STRUCT(schnellleisteLageEintrag, (), (Wert, Text))
const std::vector<schnellleisteLageEintrag>& schnellleisteLagen();

// The stored quick-bar position of the user ("unten" unless a known value).
std::string schnellleisteLage(Server& s, int64_t userID);
schnellleisteDaten schnellleisteFuer(Server& s, const auth::User* u);

// The stand-alone 404 page for every unknown address.
void handleNotFoundPage(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

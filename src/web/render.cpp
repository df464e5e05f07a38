#include "web/render.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "auth/service.h"
#include "auth/session.h"
#include "subscriptions/subscriptions.h"
#include "betriebe/belege/belege.h"
#include "betriebe/eingang/eingang.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/mahnwesen/dunning.h"
#include "common/log.h"
#include "common/stand_je_anfrage.h"
#include "httpd/cookies.h"
#include "common/datenstand.h"
#include "common/error.h"
#include "flash/flash.h"
#include "httpd/helpers.h"
#include "httpd/json.h"
#include "httpd/router.h"
#include "kompakt/kompakt.h"
#include "settings/settings.h"
#include "tmpl/describe.h"
#include "tmpl/tmpl.h"
#include "web/betrieb_zugriff.h"
#include "web/formular_zurueck.h"
#include "web/menue.h"
#include "web/nur_unbeschraenkt.h"
#include "web/server.h"
#include "web/zugriff.h"
#include "web/uploads.h"

namespace kh::web {
namespace {

// The counters of the menu, per server and business (servers and
// businesses seen).
Gelesenes<std::pair<int64_t, int64_t>, Datenstand, menuZahlen> menuZahlenGemerkt{1024};
std::atomic<int64_t> menuZahlenFrischMs{kMenuZahlenFrisch.count()};

// The browsers that wrote lately, by a hash of their CSRF cookie, with the
// time their request ended; only the last kMenuZahlenFrisch matters.
std::mutex schreiberMu;
std::map<uint64_t, std::chrono::steady_clock::time_point> schreiber;
constexpr size_t kSchreiberHoechstens = 4096;
// When the list was emptied while full of recent writers: whoever asks
// about a time before that may have written.
std::chrono::steady_clock::time_point schreiberGeleert{};
// The browser of this thread's request (0: none known, as outside a
// request), and this thread's writes when the request began.
thread_local uint64_t anfrageBrowser = 0;
thread_local uint64_t anfrageEigeneVorher = 0;

// Whether the browser of this thread's request has written since t (in
// this request, or in one that ended after t).
bool browserSchriebSeit(std::chrono::steady_clock::time_point t) {
  if (db::eigeneSchreibvorgaenge() != anfrageEigeneVorher) return true;
  std::lock_guard g(schreiberMu);
  if (schreiberGeleert >= t) return true;
  const auto it = schreiber.find(anfrageBrowser);
  return it != schreiber.end() && it->second >= t;
}
Kept<std::pair<int64_t, int64_t>, std::string> schnellleisteGemerkt;

bool istLoginSeite(std::string_view name) {
  return name == "login" || name == "login_2fa" || name == "logout_bestaetigen";
}

// The counters of one business (id above 0), of all (0) or of none (below
// 0: a user who sees no business counts nothing); a counter that cannot be
// read stays 0 and is logged.
// Each counter on its own: a counter that cannot be read stays 0 and is
// logged, the others are read all the same.
menuZahlen menuZahlenEinzeln(Server& s, int64_t b, const betriebe::Betrieb* gelesen) {
  menuZahlen z;
  try {
    const auto belege = betriebe::NeuesDocumentRepository(s.DB).OffeneBelegeFuerMenue(b);
    z.Rechnungen = belege.Rechnungen;
    z.Angebote = belege.Angebote;
    z.Ueberfaellig = belege.Ueberfaellig;
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Offene Belege zählen: ") + e.what());
  }
  try {
    z.Eingang = betriebe::eingang::IncomingInvoiceRepository(s.DB, s.UploadsDir).OffeneAnzahlFuerMenue(b);
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Menü-Zähler: ") + e.what());
  }
  if (b > 0) {
    try {
      // Counted in SQL, the state alone: the menu must not load every overdue
      // invoice, nor sum the dunning page's figures, per page.
      const betriebe::DunningRepository mahnwesen(s.DB);
      z.Mahnungen = gelesen && gelesen->ID == b ? mahnwesen.FaelligeAnzahl(*gelesen) : mahnwesen.FaelligeAnzahl(b);
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Menü-Zähler Mahnungen: ") + e.what());
    }
  }
  return z;
}

// The counters of one business (id above 0), of all (0) or of none (below
// 0: a user who sees no business counts nothing). The open documents, the
// incoming invoices, the due dunnings and whether a subscription renews
// itself are asked in one statement, as every page shows them; should that
// fail, each is read on its own.
menuZahlen menuZahlenLesen(Server& s, int64_t b, const betriebe::Betrieb* gelesen) {
  menuZahlen z;
  if (b < 0) return z;
  bool abosMoeglich = true;
  try {
    std::vector<db::Einzeilig> fragen = {betriebe::BelegListen::OffeneBelegeFrage(b),
                                         betriebe::eingang::IncomingInvoiceRepository::OffeneAnzahlFrage(b)};
    if (b > 0) {
      fragen.push_back(gelesen && gelesen->ID == b ? betriebe::DunningRepository::FaelligeFrage(*gelesen, s.DB.isMariaDB())
                                                   : betriebe::DunningRepository(s.DB).FaelligeFrage(b));
      fragen.push_back(subscriptions::VerlaengerbareAbosFrage(b));
    }
    const db::Row r = db::EineZeileAus(s.DB, fragen);
    const auto belege = betriebe::BelegListen::OffeneBelegeAus(r, 0);
    z.Rechnungen = belege.Rechnungen;
    z.Angebote = belege.Angebote;
    z.Ueberfaellig = belege.Ueberfaellig;
    z.Eingang = r.get<int64_t>(3);
    if (b > 0) {
      z.Mahnungen = r.get<int64_t>(4);
      abosMoeglich = r.get<int64_t>(5) > 0;
    }
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string("Menü-Zähler gemeinsam lesen, einzeln weiter: ") + e.what());
    z = menuZahlenEinzeln(s, b, gelesen);
  }
  // Without a subscription that renews itself none is due.
  if (b > 0 && abosMoeglich) {
    try {
      z.Abos = int64_t(subscriptions::DueSubscriptionIds(s.DB, b).size());
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Menü-Zähler Abos: ") + e.what());
    }
  }
  return z;
}

}  // namespace

void menuZahlenVergessen() { menuZahlenGemerkt.vergessen(); }

void menuZahlenFrischSetzen(std::chrono::milliseconds d) { menuZahlenFrischMs = d.count(); }

bool gelesenesDientNoch(std::chrono::steady_clock::time_point gelesen) {
  const auto frisch = std::chrono::milliseconds(menuZahlenFrischMs.load());
  return anfrageBrowser != 0 && std::chrono::steady_clock::now() - gelesen < frisch && !browserSchriebSeit(gelesen);
}

menuZahlen menuZahlenFuer(Server& s, int64_t b, const betriebe::Betrieb* gelesen) {
  const std::pair<int64_t, int64_t> key{s.Kennung, b};
  // Mark and time are taken before the reading, so that a commit during
  // it makes the counters stale, never wrong.
  const std::optional<Datenstand> stand = s.datenstand();
  const auto jetzt = std::chrono::steady_clock::now();
  if (auto da = menuZahlenGemerkt.dient(key, stand)) return *da;
  menuZahlen z = menuZahlenLesen(s, b, gelesen);
  menuZahlenGemerkt.merken(key, stand, jetzt, z);
  return z;
}

MenuZahlenAnfrage::MenuZahlenAnfrage(const httpd::Request& r)
    : vorher_(db::eigeneSchreibvorgaenge()), browserVorher_(anfrageBrowser), eigeneVorherAlt_(anfrageEigeneVorher) {
  const auto c = httpd::requestCookie(r, auth::kCSRFCookie);
  anfrageBrowser = c && !c->empty() ? std::max<uint64_t>(1, std::hash<std::string>{}(*c)) : 0;
  anfrageEigeneVorher = vorher_;
}

MenuZahlenAnfrage::~MenuZahlenAnfrage() {
  if (anfrageBrowser != 0 && db::eigeneSchreibvorgaenge() != vorher_) {
    const auto jetzt = std::chrono::steady_clock::now();
    std::lock_guard g(schreiberMu);
    if (schreiber.size() >= kSchreiberHoechstens) {
      const auto frisch = std::chrono::milliseconds(menuZahlenFrischMs.load());
      for (auto it = schreiber.begin(); it != schreiber.end();)
        it = jetzt - it->second >= frisch ? schreiber.erase(it) : std::next(it);
      if (schreiber.size() >= kSchreiberHoechstens) {
        schreiber.clear();
        schreiberGeleert = jetzt;
      }
    }
    schreiber[anfrageBrowser] = jetzt;
  }
  anfrageBrowser = browserVorher_;
  anfrageEigeneVorher = eigeneVorherAlt_;
}


const std::vector<schnellleisteLageEintrag>& schnellleisteLagen() {
  static const std::vector<schnellleisteLageEintrag> v = {
      {"unten", "unten (Vorgabe)"}, {"oben", "oben"}, {"aus", "aus"}};
  return v;
}

std::string schnellleisteLage(Server& s, int64_t userID) {
  std::string v = schnellleisteGemerkt.get(s.datenstand(daten::kEinstellungen), {s.Kennung, userID}, [&] {
    return settings::Get(s.DB, "schnellleiste_" + std::to_string(userID), "unten");
  });
  for (const auto& l : schnellleisteLagen())
    if (l.Wert == v) return v;
  return "unten";
}

schnellleisteDaten schnellleisteFuer(Server& s, const auth::User* u) {
  schnellleisteDaten d;
  if (!u) {
    d.Position = "aus";
    return d;
  }
  d.Position = schnellleisteLage(s, u->ID);
  d.Quittung = u->Can("betriebe.incoming");
  d.Projekte = d.Kalender = u->Can("projects") || u->Can("projects.view");
  d.Termin = u->Can("projects");
  if (!d.Quittung && !d.Projekte && !d.Termin) d.Position = "aus";
  return d;
}

namespace {

std::mutex menueGruppenSperre;
std::map<std::string, std::shared_ptr<const std::string>, std::less<>> menueGruppenGemerkt;
// Far more than the combinations of rights, business counts and path marks
// a running office sees; a full store starts again.
constexpr size_t kMenueGruppenHoechstens = 512;

// Every field of a described record, each closed so that no two records
// give the same text.
template <class T>
void felderAnhaengen(std::string& k, const T& x) {
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto d) {
    using F = std::decay_t<decltype(x.*d.pointer)>;
    const F& v = x.*d.pointer;
    if constexpr (std::is_same_v<F, bool>) {
      k += v ? '1' : '0';
    } else if constexpr (std::is_integral_v<F>) {
      k += std::to_string(v);
      k += ';';
    } else {
      static_assert(std::is_same_v<F, std::string> || std::is_same_v<F, std::string_view>,
                    "a new kind of field needs its place in the key");
      k += v;
      k += '\0';
    }
  });
}

// Everything the groups' output depends on, exactly: the bits of the
// rights, the number of businesses, every field of the path's marks and
// of each business menu entry.
std::string menueGruppenSchluessel(const menueRechte& rechte, const rahmenLage& lage, int64_t anzahlBetriebe,
                                   const std::vector<menuEintrag>& betriebMenue) {
  std::string k;
  // Room for the usual key at once (the path's marks and about twenty
  // entries): growing it copied it several times on every page.
  k.reserve(1024 + 96 * betriebMenue.size());
  k += std::to_string(rechte.Bits);
  k += ':';
  k += std::to_string(anzahlBetriebe);
  k += ':';
  felderAnhaengen(k, lage);
  for (const auto& e : betriebMenue) felderAnhaengen(k, e);
  return k;
}

// The groups by a short key of what decides them, for as long as the
// database is at one version: the business's stored menu order is read at
// a version, everything else is in the key. A hit spares building the
// business menu and the long key of the store above.
struct menueGruppenKurz {
  std::optional<Datenstand> version;
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> gruppen;
};
menueGruppenKurz menueGruppenKurzGemerkt;

}  // namespace

void menueGruppenVergessen() {
  std::lock_guard l(menueGruppenSperre);
  menueGruppenGemerkt.clear();
  menueGruppenKurzGemerkt.gruppen.clear();
}

std::shared_ptr<const std::string> menueGruppenFuer(Server& s, const httpd::Request& r, const tmpl::Map& data,
                                                    const auth::User& u, const rahmenLage& lage,
                                                    int64_t anzahlBetriebe) {
  // Taken before anything is read, so that a commit meanwhile makes what is
  // kept stale, never wrong.
  // The groups follow the rights (in the key) and the business's menu.
  const std::optional<Datenstand> v = s.datenstand(daten::kBetriebe);
  auto bauen = [&] { return menueGruppen(u, lage, anzahlBetriebe, betriebMenue(s, r, data)); };
  if (!v) return bauen();
  std::string k;
  k.reserve(256);
  k += std::to_string(s.Kennung);
  k += ':';
  k += std::to_string(menueRechte::von(u).Bits);
  k += ':';
  k += std::to_string(anzahlBetriebe);
  k += ':';
  felderAnhaengen(k, lage);
  betriebMenueKennungAnhaengen(k, r, data);
  {
    std::lock_guard l(menueGruppenSperre);
    if (menueGruppenKurzGemerkt.version == v)
      if (auto it = menueGruppenKurzGemerkt.gruppen.find(k); it != menueGruppenKurzGemerkt.gruppen.end())
        return it->second;
  }
  auto fertig = bauen();
  std::lock_guard l(menueGruppenSperre);
  auto& m = menueGruppenKurzGemerkt;
  if (m.version != v || m.gruppen.size() >= kMenueGruppenHoechstens) {
    m.gruppen.clear();
    m.version = v;
  }
  m.gruppen.emplace(std::move(k), fertig);
  return fertig;
}

std::shared_ptr<const std::string> menueGruppen(const auth::User& u, const rahmenLage& lage, int64_t anzahlBetriebe,
                                                const std::vector<menuEintrag>& betriebMenue) {
  const menueRechte rechte = menueRechte::von(u);
  std::string k = menueGruppenSchluessel(rechte, lage, anzahlBetriebe, betriebMenue);
  {
    std::lock_guard l(menueGruppenSperre);
    if (auto it = menueGruppenGemerkt.find(k); it != menueGruppenGemerkt.end()) return it->second;
  }
  // Built on first use from the layout every page uses; a template that
  // fails to build is tried again on the next page.
  static const tmpl::Set vorlage = [] {
    tmpl::Builder b(funktionen());
    b.parse("layout.html", webArchiv().read(vorlagenPfad("layout")));
    return std::move(b).build({"layout_menue_gruppen"});
  }();
  tmpl::Map dot{{"User", tmpl::refValue(rechte)},
                {"Rahmen", tmpl::refValue(lage)},
                {"AnzahlBetriebe", anzahlBetriebe},
                {"BetriebMenue", tmpl::refValue(betriebMenue)}};
  auto html = std::make_shared<std::string>();
  vorlage.execute(*html, "layout_menue_gruppen", tmpl::Value(std::move(dot)));
  std::shared_ptr<const std::string> fertig = std::move(html);
  std::lock_guard l(menueGruppenSperre);
  if (menueGruppenGemerkt.size() >= kMenueGruppenHoechstens) menueGruppenGemerkt.clear();
  k.shrink_to_fit();
  menueGruppenGemerkt.emplace(std::move(k), fertig);
  return fertig;
}

void render(Server& s, httpd::Response& w, httpd::Request& r, std::string_view name, PageData data) {
  const tmpl::Set* tpl = nullptr;
  try {
    tpl = seitenVorlage(name);
    if (!tpl) throw Error("Unbekanntes Template: " + std::string(name));
  } catch (const std::exception& e) {
    log::line(log::kFehler, e.what());
    httpd::httpError(w, "interner Fehler", 500);
    return;
  }
  data["CurrentPath"] = r.path;
  data["StaticVersion"] = StaticVersion();
  data["CurrentQuery"] = r.rawQuery;
  data["UploadGrenzeProxy"] = proxyUploadGrenze(s);
  data["UploadGrenzeApp"] = int64_t(httpd::kMaxAnfrage);
  std::optional<rahmenLage> lage;
  if (!istLoginSeite(name)) lage = rahmenLageFuer(r.path, r.rawQuery);

  // The frame of every page on the main layout shows the signed-in user;
  // the handler sets only its own keys. Looked up once: the map's entries
  // stay where they are while the frame adds its keys.
  auto userEintrag = data.find("User");
  if (userEintrag == data.end() && !istLoginSeite(name))
    // The request keeps its user for longer than the page takes.
    if (const auth::User* angemeldet = userFromContext(r))
      userEintrag = data.emplace("User", tmpl::refValue(*angemeldet)).first;
  const bool mitUser = userEintrag != data.end();
  const auth::User* u = mitUser ? tmpl::as<auth::User>(userEintrag->second) : nullptr;
  int64_t anzahlBetriebe = 0;
  if (mitUser) {
    std::shared_ptr<const std::vector<betriebe::Betrieb>> alle;
    bool alleOK = false;
    try {
      alle = betriebeListeGeteilt(s, r, true);
      alleOK = true;
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("Betriebsliste für den Seitenrahmen: ") + e.what());
    }
    std::optional<betriebe::Betrieb> aktuell;
    try {
      aktuell = currentBetrieb(s, r);
    } catch (const KeinAktuellerBetrieb&) {
      // the frame then shows no business
    } catch (const std::exception& e) {
      log::line(log::kFehler, std::string("aktueller Betrieb für den Seitenrahmen: ") + e.what());
    }
    if (aktuell) {
      if (alleOK)
        if (auto a = betriebAnzeigeFuer(*alle, &*aktuell)) data["BetriebAnzeige"] = tmpl::toValue(std::move(*a));
    }
    // Without a current business the counters cover every business, which
    // only a user who may see them all gets.
    int64_t zaehlBetrieb = aktuell ? aktuell->ID : allowedBetriebIDsForRequest(s, r).Restricted ? -1 : 0;
    data["MenuZahlen"] = tmpl::toValue(menuZahlenFuer(s, zaehlBetrieb, aktuell ? &*aktuell : nullptr));
    if (aktuell) data["GaebAktiv"] = gaebAktiv(u, *aktuell);
    if (alleOK) {
      anzahlBetriebe = alle ? int64_t(alle->size()) : 0;
      data["AllBetriebe"] = tmpl::refValue(alle);
    }
    if (aktuell) data["CurrentBetrieb"] = tmpl::toValue(std::move(*aktuell));
  }
  // A page that showed its messages itself leaves the frame the rest.
  if (data.find("Flash") == data.end()) data["Flash"] = tmpl::toValue(flash::Take(w, r));
  {
    auto it = data.find("CSRFToken");
    if (it == data.end() || it->second.kind() != tmpl::Kind::String || it->second.str().empty())
      data["CSRFToken"] = auth::CSRFToken(w, r, s.SecureCookie);
  }
  if (mitUser) {
    if (u && u->Can("settings")) data["EinrichtungOffen"] = einrichtungOffen(s, r);
    if (u) data["Schnellleiste"] = tmpl::toValue(schnellleisteFuer(s, u));
  }
  w.header().set("Content-Type", "text/html; charset=utf-8");
  // Marks a page of ours: the partial loader of app.js swaps in only such
  // answers, never an uploaded or downloaded HTML file.
  w.header().set(kSeitenKennung, "1");
  const char* layout = istLoginSeite(name) ? "layout_login" : "layout";
  int status = 0;
  if (auto st = data.find("HTTPStatus"); st != data.end() && st->second.kind() == tmpl::Kind::Int &&
                                          st->second.integer() > 0 && st->second.integer() < 1000)
    status = int(st->second.integer());
  // A POST answered with its page and an error is the form again: it keeps
  // what was typed.
  std::string fehlerText;
  bool fehlerSeite = status >= 400;
  if (r.method == "POST")
    for (const char* k : {"Error", "Fehler"})
      if (auto f = data.find(k); f != data.end() && f->second.kind() == tmpl::Kind::String && !f->second.str().empty()) {
        fehlerText = f->second.str();
        fehlerSeite = true;
        break;
      }
  std::string out;
  // Room for a usual page at once: growing by doubling copied it several
  // times. A page that knows it is far larger (a table of thousands of
  // rows) says so under "Seitenumfang".
  size_t umfang = 64 << 10;
  if (auto u = data.find("Seitenumfang"); u != data.end() && u->second.kind() == tmpl::Kind::Int &&
                                           u->second.integer() > int64_t(umfang))
    umfang = size_t(std::min<int64_t>(u->second.integer(), int64_t(256) << 20));
  out.reserve(umfang);
  try {
    if (lage) {
      if (mitUser && u) {
        auto gruppen = menueGruppenFuer(s, r, data, *u, *lage, anzahlBetriebe);
        const std::string_view text = *gruppen;
        data["MenueGruppen"] = tmpl::Value::borrowed(text, std::move(gruppen), tmpl::Content::HTML);
      }
      data["Rahmen"] = tmpl::toValue(std::move(*lage));
    }
    tpl->execute(out, layout, tmpl::Value(std::move(data)));
  } catch (const std::exception& e) {
    log::line(log::kFehler, "Template-Fehler (" + std::string(name) + "): " + e.what());
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.writeHeader(500);
    w.write("Die Seite konnte nicht aufgebaut werden (interner Fehler, siehe Protokoll).\n");
    return;
  }
  // The sign-in pages never repeat what was typed.
  if (r.method == "POST" && fehlerSeite && !istLoginSeite(name)) formularWiedergeben(r, fehlerText, out);
  else formularEinsetzen(s, r, out);
  if (mitUser) nurUnbeschraenkteFormulareSperren(s, r, out);
  if (status > 0) w.writeHeader(status);
  w.writeOwned(std::move(out));
}

void renderFragment(httpd::Response& w, std::string_view seite, std::string_view block, PageData data,
                    std::string_view protokollName, std::string_view fehlertext) {
  // Built on first use and kept; a template that failed is tried again
  // only after a restart (it is part of the program).
  static std::mutex sperre;
  static std::map<std::string, std::optional<tmpl::Set>, std::less<>> sets;
  const tmpl::Set* set = nullptr;
  {
    std::lock_guard<std::mutex> l(sperre);
    const std::string schluessel = std::string(seite) + "#" + std::string(block);
    auto it = sets.find(schluessel);
    if (it == sets.end()) {
      std::optional<tmpl::Set> neu;
      try {
        tmpl::Builder b(funktionen());
        b.parse(std::string(seite) + ".html", webArchiv().read(vorlagenPfad(seite)));
        neu = std::move(b).build({std::string(block)});
      } catch (const std::exception& e) {
        log::line(log::kFehler, std::string(protokollName) + ": Vorlage: " + e.what());
      }
      it = sets.emplace(schluessel, std::move(neu)).first;
    }
    if (it->second) set = &*it->second;
  }
  if (!set) return httpd::httpError(w, "interner Fehler", 500);
  std::string html;
  try {
    set->execute(html, block, tmpl::Value(std::move(data)));
  } catch (const std::exception& e) {
    log::line(log::kFehler, std::string(protokollName) + ": " + e.what());
    return httpd::httpError(w, std::string(fehlertext), 500);
  }
  auto& h = w.header();
  h.set("Content-Type", "text/html; charset=utf-8");
  h.set("Cache-Control", "no-store");
  h.set("Content-Length", std::to_string(html.size()));
  w.writeHeader(200);
  w.writeOwned(std::move(html));
}

void handleNotFoundPage(Server&, httpd::Request&, httpd::Response& w) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(404);
  w.write(R"HTML(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Seite nicht gefunden – KontorBuchhaus</title>
<link rel="stylesheet" href="/static/css/bootstrap.min.css">
</head>
<body class="bg-light">
<main class="container py-5">
<div class="card mx-auto text-center shadow-sm" style="max-width: 32rem">
<div class="card-body p-4">
<h1 class="h4 mb-3">Seite nicht gefunden</h1>
<p class="text-muted">Die aufgerufene Adresse existiert nicht.</p>
<a class="btn btn-primary" href="/">Zur Startseite</a>
</div>
</div>
</main>
</body>
</html>
)HTML");
}

tmpl::Value skriptJSON(const boost::json::value& v) { return tmpl::toValue(tmpl::JS{httpd::jsonForScript(v)}); }

void seitenMeldungen(httpd::Response& w, const httpd::Request& r, PageData& data) {
  seitenMeldungen(w, r, data, {{"success", "Success"}, {"error", "Error"}, {"warning", "Warning"}});
}

void seitenMeldungen(httpd::Response& w, const httpd::Request& r, PageData& data, const MeldungsFelder& felder) {
  std::vector<flash::Message> rest;
  for (auto& m : flash::Take(w, r)) {
    std::string feld;
    for (const auto& [art, f] : felder)
      if (m.Type == art) feld = f;
    if (feld.empty()) {
      rest.push_back(std::move(m));
      continue;
    }
    auto it = data.find(feld);
    if (it != data.end() && it->second.kind() == tmpl::Kind::String && !it->second.str().empty())
      it->second = std::string(it->second.str()) + " " + m.Message;
    else
      data[feld] = m.Message;
  }
  data["Flash"] = tmpl::toValue(rest);
}

void weiterMitMeldung(httpd::Response& w, httpd::Request& r, const std::string& ziel, std::string_view art,
                      std::string_view text) {
  if (!text.empty()) flash::Set(w, r, art, text);
  httpd::redirect(w, r, ziel, 303);
}

tmpl::Map feldfehlerWert(const std::map<std::string, std::string>& fehler) {
  tmpl::Map m;
  for (const auto& [k, v] : fehler) m[k] = v;
  return m;
}

}  // namespace kh::web

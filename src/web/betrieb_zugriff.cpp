#include "web/betrieb_zugriff.h"

#include <algorithm>
#include <any>
#include <charconv>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/stamm/betrieb.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/datenstand.h"
#include "flash/flash.h"
#include "fmtde/text.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "schema/datenarten.h"
#include "web/anfrage.h"
#include "web/auswahl.h"
#include "web/server.h"
#include "web/zugriff.h"

namespace kh::web {
namespace {

// A decimal integer, nothing around it (no blanks, no sign but "-").
std::optional<int64_t> dezimal(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A value that is no plain decimal id but that a more lenient reading, as
// handlers use it (a leading "+", Unicode blanks), takes for a number: for a
// user restricted to some businesses it is refused instead of passing
// unchecked to a handler that would act on that number.
bool unlesbar(std::string_view v) {
  if (dezimal(trim(v))) return false;
  std::string t = fmtde::trimSpace(v);
  std::string_view z = t;
  if (!z.empty() && z.front() == '+') z.remove_prefix(1);
  return dezimal(z).has_value();
}

bool eingeschraenkt(Server& s, const httpd::Request& r) { return allowedBetriebIDsForRequest(s, r).Restricted; }

// Whether a restricted user may name a record of the kind whose business is
// `betrieb` (0: none) in a form: one of his businesses, or none where the
// kind's table lets every business read such records.
bool nutzbarNachArt(Server& s, const httpd::Request& r, std::string_view kind, int64_t betrieb) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  return !f.Restricted || schema::BeschraenktLesbar(betriebe::TabellenartDerArt(kind), betrieb, f.IDs);
}

void werteSammeln(const httpd::Values& v, std::vector<std::string>& out) {
  for (const char* name : {"betrieb_id", "betrieb"}) {
    auto it = v.find(name);
    if (it != v.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
}

bool erlaubt(const betriebe::BetriebFreigabe& f, int64_t id) {
  return !f.Restricted || std::find(f.IDs.begin(), f.IDs.end(), id) != f.IDs.end();
}

// Every page reads the user's businesses and the list of businesses; both
// are kept per server while nothing was committed, the list shared rather
// than copied for each use. The active ones are taken from the whole list
// (same order by name): the frame and the current business need both, and
// one statement serves them.
using BetriebsListe = std::shared_ptr<const std::vector<betriebe::Betrieb>>;
struct BetriebsListen {
  BetriebsListe alle, aktive;
};
Kept<std::pair<int64_t, int64_t>, betriebe::BetriebFreigabe> freigabeGemerkt;
Kept<int64_t, BetriebsListen> betriebeGemerkt;

// What the page frame needs of the database for one request (the user's
// businesses and the list of businesses), read once and kept in the request
// for the mark at which it was read: a write of the request itself (a POST
// that renames a business, then draws the page) moves the mark, and the
// next use reads afresh.
struct RahmenSicht {
  std::optional<Datenstand> stand;
  int64_t userID = 0;
  std::optional<betriebe::BetriebFreigabe> freigabe;
  BetriebsListe liste[2];  // all, only active
};
constexpr const char* kRahmenSicht = "web.rahmen";

RahmenSicht& rahmenSicht(Server& s, const httpd::Request& r) {
  auto& anfrage = const_cast<httpd::Request&>(r);
  std::optional<Datenstand> v = s.datenstand(daten::kBetriebe | daten::kZugriff);
  if (std::any* a = const_cast<std::any*>(r.value(kRahmenSicht)))
    if (auto* sicht = std::any_cast<std::shared_ptr<RahmenSicht>>(a)) {
      // Without a mark nothing is kept beyond the single use.
      if (v && (*sicht)->stand == v) return **sicht;
    }
  auto neu = std::make_shared<RahmenSicht>();
  neu->stand = v;
  anfrage.setValue(kRahmenSicht, neu);
  return *neu;
}

BetriebsListe betriebeGelesen(Server& s, const httpd::Request* r, bool onlyActive) {
  auto lesen = [&] {
    const BetriebsListen l = betriebeGemerkt.get(s.datenstand(daten::kBetriebe), s.Kennung, [&] {
      BetriebsListen neu;
      neu.alle = std::make_shared<const std::vector<betriebe::Betrieb>>(s.Betriebe->List(false));
      std::vector<betriebe::Betrieb> aktive;
      for (const auto& b : *neu.alle)
        if (b.IsActive) aktive.push_back(b);
      neu.aktive = std::make_shared<const std::vector<betriebe::Betrieb>>(std::move(aktive));
      return neu;
    });
    return onlyActive ? l.aktive : l.alle;
  };
  if (!r) return lesen();
  RahmenSicht& sicht = rahmenSicht(s, *r);
  BetriebsListe& l = sicht.liste[onlyActive ? 1 : 0];
  if (!l) l = lesen();
  return l;
}

// The business with that id from the kept list; nullopt when there is none.
std::optional<betriebe::Betrieb> betriebGelesen(Server& s, const httpd::Request& r, int64_t id) {
  for (const auto& b : *betriebeGelesen(s, &r, false))
    if (b.ID == id) return b;
  return std::nullopt;
}

}  // namespace

betriebe::BetriebFreigabe allowedBetriebIDsForRequest(Server& s, const httpd::Request& r) {
  const auth::User* u = userFromContext(r);
  if (!u) return {};
  // Read once per request and user: a page asks for it with every list
  // query; a write of the request itself makes it read again.
  RahmenSicht& sicht = rahmenSicht(s, r);
  if (sicht.freigabe && sicht.userID == u->ID) return *sicht.freigabe;
  auto f = freigabeGemerkt.get(s.datenstand(daten::kBetriebe | daten::kZugriff), {s.Kennung, u->ID}, [&] {
    return betriebe::AllowedBetriebIDs(s.DB, u->ID, [u](const std::string& k) { return u->Can(k); });
  });
  sicht.userID = u->ID;
  sicht.freigabe = f;
  return f;
}

bool alleBankkonten(Server& s, const httpd::Request& r) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return true;
  if (!f.IDs.empty()) return false;
  const auth::User* u = userFromContext(r);
  return u && !betriebe::UserBetriebIDs(s.DB, u->ID).Restricted;
}

bool requireBetriebAccess(Server& s, const httpd::Request& r, int64_t betriebID) {
  return erlaubt(allowedBetriebIDsForRequest(s, r), betriebID);
}

int64_t currentBetriebID(Server& s, const httpd::Request& r) { return currentBetrieb(s, r).ID; }

betriebe::Betrieb currentBetrieb(Server& s, const httpd::Request& r) {
  auto f = allowedBetriebIDsForRequest(s, r);
  if (f.Restricted && f.IDs.empty()) throw KeinAktuellerBetrieb("kein Betrieb freigegeben");
  if (auto c = auth::requestCookie(r, kBetriebCookie)) {
    auto id = dezimal(*c);
    // A stale cookie falls back below.
    if (id && *id > 0 && erlaubt(f, *id))
      if (auto b = betriebGelesen(s, r, *id); b && b->IsActive) return *b;
  }
  if (!f.Restricted) {
    // The active business with the lowest id.
    // Copied once, when found: a business record is large.
    const auto alle = betriebeGelesen(s, &r, true);
    const betriebe::Betrieb* erster = nullptr;
    for (const auto& b : *alle)
      if (!erster || b.ID < erster->ID) erster = &b;
    if (!erster) throw KeinAktuellerBetrieb("kein aktiver Betrieb vorhanden");
    return *erster;
  }
  for (int64_t id : f.IDs)
    if (auto b = betriebGelesen(s, r, id); b && b->IsActive) return *b;
  throw KeinAktuellerBetrieb("kein freigegebener Betrieb ist aktiv");
}

void setCurrentBetrieb(httpd::Response& w, int64_t betriebID, bool secure) {
  std::string c = std::string(kBetriebCookie) + "=" + std::to_string(betriebID) +
                  "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax";
  if (secure) c += "; Secure";
  w.header().add("Set-Cookie", c);
}

void handleBetriebSwitch(Server& s, httpd::Request& r, httpd::Response& w) {
  if (!formularPruefen(s, w, r)) return;
  const std::string gewaehlt = r.formValue("betrieb_id");
  auto id = dezimal(gewaehlt);
  if (trim(gewaehlt).empty()) {
    httpd::redirect(w, r, "/dashboard", 303);
    return;
  }
  std::string ziel = httpd::lokalesZiel(r.formValue("redirect_to"), "/dashboard");
  // A business that is not there, or no longer active, is named: the page
  // the choice came from would otherwise go on with the business before.
  auto nein = [&](const std::string& grund) {
    const auto labels = seitenLabels("layout", r.path);
    const auto l = labels.find("betrieb_id");
    flash::Set(w, r, "error",
               "„" + (l == labels.end() ? std::string("Aktiver Betrieb") : l->second) + "“: «" + gewaehlt + "» " + grund);
    httpd::redirect(w, r, ziel, 303);
  };
  if (!id || *id <= 0) return nein("ist keine gültige Auswahl.");
  if (!requireBetriebAccess(s, r, *id)) {
    httpd::redirect(w, r, ziel, 303);
    return;
  }
  try {
    auto b = s.Betriebe->Get(*id);
    if (!b.IsActive) return nein("ist nicht aktiv.");
    setCurrentBetrieb(w, *id, s.SecureCookie);
  } catch (const NotFound&) {
    return nein("gibt es nicht.");
  }
  httpd::redirect(w, r, ziel, 303);
}

bool betriebParameterErlaubt(Server& s, httpd::Request& r) {
  auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return true;
  std::vector<std::string> werte;
  werteSammeln(r.query(), werte);
  if (r.method == "POST" || r.method == "PUT") {
    bool ok = true;
    try {
      httpd::parseAnyForm(&r);
    } catch (const std::exception&) {
      // a body that is no form names no business; the handler answers it
      ok = false;
    }
    if (ok) werteSammeln(r.postForm, werte);
    if (r.multipartForm) werteSammeln(r.multipartForm->value, werte);
  }
  for (const auto& v : werte) {
    auto id = dezimal(trim(v));
    if (!id && unlesbar(v)) return false;
    if (!id || *id <= 0) continue;
    if (!erlaubt(f, *id)) return false;
  }
  // and every record the request names in a field, as its table's
  // declaration lets the user pick it
  return angefragteIDsWaehlbar(s, r, f);
}

namespace {

bool betriebsfeld(std::string_view name) { return betriebsfeldName(name); }

}  // namespace

bool betriebeDerAnfrageVorhanden(Server& s, httpd::Request& r, bool mitFormular) {
  std::vector<int64_t> ids;
  const auto sammeln = [&](const httpd::Values& werte) {
    for (const auto& [name, liste] : werte) {
      if (!betriebsfeld(name)) continue;
      for (const auto& v : liste)
        if (auto id = dezimal(trim(v)); id && *id > 0) ids.push_back(*id);
    }
  };
  sammeln(r.query());
  if (mitFormular) {
    sammeln(r.postForm);
    if (r.multipartForm) sammeln(r.multipartForm->value);
  }
  if (ids.empty()) return true;
  const auto alle = betriebeGelesen(s, &r, false);
  return std::all_of(ids.begin(), ids.end(), [&](int64_t id) {
    return std::any_of(alle->begin(), alle->end(), [&](const betriebe::Betrieb& b) { return b.ID == id; });
  });
}

bool betriebDesFormularsVorhanden(Server& s, httpd::Response& w, httpd::Request& r) {
  if (betriebeDerAnfrageVorhanden(s, r, true)) return true;
  nichtGefunden(w);
  return false;
}

bool formularBetriebErlaubt(Server& s, httpd::Response& w, httpd::Request& r, std::string_view field) {
  auto id = dezimal(trim(r.formValue(field)));
  if (!id && unlesbar(r.formValue(field)) && eingeschraenkt(s, r)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  if (!id || *id <= 0) return true;
  if (requireBetriebAccess(s, r, *id)) return true;
  httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  return false;
}

bool datensatzErlaubt(Server& s, httpd::Response& w, httpd::Request& r, std::string_view kind,
                      std::string_view field) {
  auto id = dezimal(trim(r.formValue(field)));
  if (!id && unlesbar(r.formValue(field)) && eingeschraenkt(s, r)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return false;
  }
  if (!id || *id <= 0 || !eingeschraenkt(s, r)) return true;
  DatensatzBetrieb d;
  try {
    d = betriebDesDatensatzes(s, kind, *id);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Betriebsprüfung " + std::string(kind) + " " + std::to_string(*id));
    return false;
  }
  if (!d.found || nutzbarNachArt(s, r, kind, d.betriebID)) return true;
  httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  return false;
}

std::optional<int64_t> formularDatensatz(Server& s, httpd::Response& w, httpd::Request& r, std::string_view kind,
                                         std::string_view field) {
  const std::string text = fmtde::trimSpace(r.formValue(field));
  if (text.empty() || text == "0") return 0;
  const auto id = dezimal(text);
  if (!id || *id < 1) {
    nichtGefunden(w);
    return std::nullopt;
  }
  DatensatzBetrieb d;
  try {
    // a record of a business, or one of the installation's shared ones
    if (datensatzArten().count(kind))
      d = betriebDesDatensatzes(s, kind, *id);
    else
      d.found = betriebe::DatensatzVorhanden(s.DB, kind, *id);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Datensatz " + std::string(kind) + " " + std::to_string(*id) + " lesen");
    return std::nullopt;
  }
  if (!d.found) {
    nichtGefunden(w);
    return std::nullopt;
  }
  if (!nutzbarNachArt(s, r, kind, d.betriebID)) {
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
    return std::nullopt;
  }
  return *id;
}

bool datensatzBetriebErlaubt(Server& s, const httpd::Request& r, std::string_view kind, std::string_view idText) {
  auto id = dezimal(trim(idText));
  if (!id && unlesbar(idText)) return !eingeschraenkt(s, r);
  if (!id || *id < 1 || !eingeschraenkt(s, r)) return true;
  DatensatzBetrieb d;
  try {
    d = betriebDesDatensatzes(s, kind, *id);
  } catch (const std::exception& e) {
    // Refused, as an unchecked record must be; the cause goes to the log.
    log::line(log::kWarnung, "Betrieb des Datensatzes " + std::string(kind) + " " + std::to_string(*id) +
                                 " nicht lesbar: " + e.what());
    return false;
  }
  return !d.found || nutzbarNachArt(s, r, kind, d.betriebID);
}

namespace {

std::vector<betriebe::Betrieb> nurErlaubte(const betriebe::BetriebFreigabe& f,
                                           const std::vector<betriebe::Betrieb>& alle) {
  std::vector<betriebe::Betrieb> out;
  for (const auto& b : alle)
    if (erlaubt(f, b.ID)) out.push_back(b);
  return out;
}

}  // namespace

std::shared_ptr<const std::vector<betriebe::Betrieb>> betriebeListeGeteilt(Server& s, const httpd::Request& r,
                                                                           bool onlyActive) {
  auto alle = betriebeGelesen(s, &r, onlyActive);
  auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return alle;
  return std::make_shared<const std::vector<betriebe::Betrieb>>(nurErlaubte(f, *alle));
}

int64_t betriebFuerNeuenDatensatz(Server& s, const httpd::Request& r, int64_t gewaehlt) {
  const auto f = allowedBetriebIDsForRequest(s, r);
  if (!f.Restricted) return std::max<int64_t>(0, gewaehlt);
  if (f.IDs.empty()) throw Refused(kKeinBetriebFreigegeben);
  if (gewaehlt > 0) {
    if (!f.erlaubt(gewaehlt)) throw Refused("Keine Berechtigung für diesen Betrieb.");
    return gewaehlt;
  }
  if (f.IDs.size() == 1) return f.IDs.front();
  try {
    return currentBetrieb(s, r).ID;
  } catch (const KeinAktuellerBetrieb&) {
    // none of his businesses is active: the first of them
    return f.IDs.front();
  }
}

Betriebsfeld betriebsfeld(Server& s, const httpd::Request& r) {
  Betriebsfeld out;
  const auto f = allowedBetriebIDsForRequest(s, r);
  out.Betriebe = betriebeListe(s, r, true);
  out.FuerAlle = !f.Restricted;
  out.KeinBetrieb = f.Restricted && f.IDs.empty();
  return out;
}

bool betriebeVorhanden(Server& s, const httpd::Request& r) { return !betriebeGelesen(s, &r, false)->empty(); }

std::vector<betriebe::Betrieb> betriebeListe(Server& s, const httpd::Request& r, bool onlyActive) {
  auto alle = betriebeGelesen(s, &r, onlyActive);
  auto f = allowedBetriebIDsForRequest(s, r);
  return f.Restricted ? nurErlaubte(f, *alle) : *alle;
}

}  // namespace kh::web

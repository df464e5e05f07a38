#pragma once
// Which businesses the signed-in user may see, which business the request
// works on (the cookie current_betrieb_id, changed by the switch form of the
// layout), and whether a business, a business identifier of the request or
// a record belongs to the allowed ones.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "common/error.h"
#include "common/log.h"
#include "httpd/helpers.h"
#include "httpd/http.h"
#include "web/anfrage.h"

namespace kh::betriebe {
struct Betrieb;
}

namespace kh::web {

class Server;

inline constexpr const char* kBetriebCookie = "current_betrieb_id";

betriebe::BetriebFreigabe allowedBetriebIDsForRequest(Server& s, const httpd::Request& r);
// Whether the user reaches every bank account (and their runs and lines):
// without business restriction, or with a role that grants no business
// right (a bank clerk's) while his user names no business, the bank
// accounts being that role's whole work. Throws the database's error.
bool alleBankkonten(Server& s, const httpd::Request& r);
// The user has no current business: none is released to them, none of
// theirs is active, or no business exists yet.
class KeinAktuellerBetrieb : public Refused {
 public:
  using Refused::Refused;
};

// The current business; throws KeinAktuellerBetrieb ("kein Betrieb
// freigegeben", "kein freigegebener Betrieb ist aktiv", "kein aktiver
// Betrieb vorhanden"), or the repository's error when reading fails.
betriebe::Betrieb currentBetrieb(Server& s, const httpd::Request& r);
// Its id, for code that sees only the declaration of the business record
// (the record pages' templates below).
int64_t currentBetriebID(Server& s, const httpd::Request& r);
void setCurrentBetrieb(httpd::Response& w, int64_t betriebID, bool secure);
void handleBetriebSwitch(Server& s, httpd::Request& r, httpd::Response& w);
bool requireBetriebAccess(Server& s, const httpd::Request& r, int64_t betriebID);
// Every business identifier of the request ("betrieb_id", "betrieb") is one
// of the user's, and every record id it names in a field is one he may pick
// (angefragteIDsWaehlbar), a list of businesses ("betriebe", "…_betriebe",
// "…betrieb_ids", betriebsfeldName) among them: a form that binds a record
// to businesses is refused with 403 beyond his own. Throws the database's
// error.
bool betriebParameterErlaubt(Server& s, httpd::Request& r);
// Whether every business the request names (the fields "betrieb",
// "betrieb_id", "…_betrieb_id", "betrieb_ids" and "betriebe" of its query,
// and with mitFormular of the form read so far, a multipart one too) is one
// that exists, for every user; no number and 0 name none. The one reader of
// the business ids a request names: the sign-in wrapper asks it for the
// query of every request that may change state and answers 404; a handler
// whose form carries a business that no field rule of its own checks (a
// hidden field) asks it for the form (betriebDesFormularsVorhanden). A
// business chosen in a form's field is refused by that form, with the
// field named. From the kept list of businesses, no statement of its own.
bool betriebeDerAnfrageVorhanden(Server& s, httpd::Request& r, bool mitFormular);
// The same for the form, answering 404 when it says no.
bool betriebDesFormularsVorhanden(Server& s, httpd::Response& w, httpd::Request& r);
bool formularBetriebErlaubt(Server& s, httpd::Response& w, httpd::Request& r, std::string_view field);
bool datensatzErlaubt(Server& s, httpd::Response& w, httpd::Request& r, std::string_view kind,
                      std::string_view field);
bool datensatzBetriebErlaubt(Server& s, const httpd::Request& r, std::string_view kind, std::string_view idText);
// The stored record a save form names in its field `field` (the hidden id
// of a form for new and stored records): 0 for an empty field or "0" (a
// new record), else the id of an existing record of the kind that the user
// may use. Text that is no id, and an id that names no record, are
// answered 404 (a hand-made post neither creates a record nor reports a
// change that changed nothing), a record of another business 403; nullopt
// then.
std::optional<int64_t> formularDatensatz(Server& s, httpd::Response& w, httpd::Request& r, std::string_view kind,
                                         std::string_view field = "id");
// A user restricted to single businesses whose role and selection grant
// none: told so wherever a record would need one of his businesses.
inline constexpr const char* kKeinBetriebFreigegeben =
    "Ihnen ist kein Betrieb freigegeben. Ein Administrator kann Ihnen in der Benutzerverwaltung einen Betrieb "
    "freigeben.";
// The business a new record of the caller belongs to, from the business
// field of its form (`gewaehlt`, 0 when none was chosen): a user without
// restriction keeps his choice, 0 standing for "für alle Betriebe"; a
// restricted user gets the chosen business when it is one of his (else
// Refused "Keine Berechtigung für diesen Betrieb."), his only business when
// he chose none, the current business when he has several, and Refused
// kKeinBetriebFreigegeben when he has none. Throws the repository's error.
int64_t betriebFuerNeuenDatensatz(Server& s, const httpd::Request& r, int64_t gewaehlt);
// What the business field of a form offers: the user's businesses, and
// whether "für alle Betriebe" may be chosen (only without restriction) or no
// business is granted at all (the form shows kKeinBetriebFreigegeben).
struct Betriebsfeld {
  std::vector<betriebe::Betrieb> Betriebe;
  bool FuerAlle = false;
  bool KeinBetrieb = false;
};
Betriebsfeld betriebsfeld(Server& s, const httpd::Request& r);

// The businesses the user may see, ordered by name; throws the repository's
// error.
std::vector<betriebe::Betrieb> betriebeListe(Server& s, const httpd::Request& r, bool onlyActive);
// The same list shared, not copied: the kept list itself when the user sees
// every business (the page frame refers to it while the page is written).
std::shared_ptr<const std::vector<betriebe::Betrieb>> betriebeListeGeteilt(Server& s, const httpd::Request& r,
                                                                           bool onlyActive);
// Whether any business exists, whoever asks (the setup hint); from the list
// the frame reads anyway.
bool betriebeVorhanden(Server& s, const httpd::Request& r);


// The pages of a record that belongs to one business and is kept on a tab of
// the business form (a vehicle, a premise): loading with the access check,
// creating, changing and deleting share one course; a page names its parts.
template <class Satz, class Eingabe>
struct BetriebsDatensatzSeite {
  const char* art;           // the kind in the audit log ("vehicle")
  const char* formular;      // the template whose fields carry the column lengths
  std::string bezeichnung;   // for messages ("Fahrzeug")
  std::function<Satz(int64_t)> laden;                 // throws NotFound
  std::function<void(httpd::Response&)> verboten;     // the refusal of another business's record
  // The posted form, for the record's business (the references it names
  // are that business's).
  std::function<Eingabe(int64_t betrieb)> werte;
  // Fills in what the form does not carry (for a change: from the stored record); may be empty.
  std::function<void(Eingabe&, int64_t betrieb, const Satz* alt)> ergaenzen;
  std::function<int64_t(int64_t betrieb, const Eingabe&)> anlegen;
  std::function<void(int64_t id, const Eingabe&)> aendern;
  std::function<void(int64_t id)> loeschen;
  // The form again, with the values typed and the message.
  std::function<void(int64_t betrieb, const Satz*, const Eingabe&, const std::string& fehler)> formular_zeigen;
  std::function<std::string(int64_t betrieb)> tab;    // where a saved or deleted record returns to
};

// The record of the address; 404 when there is none, the page's refusal
// when it belongs to a business the user may not see.
template <class Satz, class Eingabe>
bool betriebsDatensatzLaden(Server& s, const httpd::Request& r, httpd::Response& w,
                            const BetriebsDatensatzSeite<Satz, Eingabe>& p, int64_t id, Satz& satz) {
  try {
    satz = p.laden(id);
  } catch (const NotFound&) {
    nichtGefunden(w);
    return false;
  }
  if (!requireBetriebAccess(s, r, satz.BetriebID)) {
    p.verboten(w);
    return false;
  }
  return true;
}

// The form of a stored record, filled with its values.
template <class Satz, class Eingabe, class WerteAus>
void betriebsDatensatzFormular(Server& s, httpd::Request& r, httpd::Response& w,
                               const BetriebsDatensatzSeite<Satz, Eingabe>& p, WerteAus&& werteAus) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  Satz satz;
  try {
    satz = p.laden(*id);
  } catch (const NotFound& e) {
    log::line(log::kHinweis, p.bezeichnung + " " + std::to_string(*id) + " laden: " + e.what());
    return nichtGefunden(w);
  }
  if (!requireBetriebAccess(s, r, satz.BetriebID)) return p.verboten(w);
  p.formular_zeigen(satz.BetriebID, &satz, werteAus(satz), "");
}

// A new record of the current business.
template <class Satz, class Eingabe>
void betriebsDatensatzAnlegen(Server& s, httpd::Request& r, httpd::Response& w,
                              const BetriebsDatensatzSeite<Satz, Eingabe>& p) {
  if (!formularPruefen(s, w, r)) return;
  int64_t betrieb = 0;
  try {
    betrieb = currentBetriebID(s, r);
  } catch (const KeinAktuellerBetrieb&) {
    return httpd::httpError(w, "Bitte zuerst einen Betrieb anlegen und aktivieren.", 400);
  }
  Eingabe in;
  try {
    in = p.werte(betrieb);
    if (auto m = laengenFehler(r.form, p.formular); !m.empty()) throw Invalid(m);
    if (p.ergaenzen) p.ergaenzen(in, betrieb, nullptr);
    const int64_t id = p.anlegen(betrieb, in);
    protokollieren(s, r, "create", p.art, std::to_string(id));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    // a refusal naming a column marks the field by the page's own label
    return p.formular_zeigen(betrieb, nullptr, in, feldMeldung(p.formular, r));
  }
  httpd::redirect(w, r, p.tab(betrieb), 303);
}

template <class Satz, class Eingabe>
void betriebsDatensatzAendern(Server& s, httpd::Request& r, httpd::Response& w,
                              const BetriebsDatensatzSeite<Satz, Eingabe>& p) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  Satz satz;
  // A record that does not exist has no tab to return to.
  if (!betriebsDatensatzLaden(s, r, w, p, *id, satz)) return;
  Eingabe in;
  try {
    in = p.werte(satz.BetriebID);
    if (auto m = laengenFehler(r.form, p.formular); !m.empty()) throw Invalid(m);
    if (p.ergaenzen) p.ergaenzen(in, satz.BetriebID, &satz);
    p.aendern(*id, in);
    protokollieren(s, r, "update", p.art, std::to_string(*id));
  } catch (const std::exception& e) {
    if (errorIsRaw(std::current_exception())) throw;
    satz = p.laden(*id);
    return p.formular_zeigen(satz.BetriebID, &satz, in, feldMeldung(p.formular, r));
  }
  httpd::redirect(w, r, p.tab(satz.BetriebID), 303);
}

template <class Satz, class Eingabe>
void betriebsDatensatzLoeschen(Server& s, httpd::Request& r, httpd::Response& w,
                               const BetriebsDatensatzSeite<Satz, Eingabe>& p) {
  auto id = r.pathInt("id");
  if (!id) return nichtGefunden(w);
  if (!formularPruefen(s, w, r)) return;
  Satz satz;
  if (!betriebsDatensatzLaden(s, r, w, p, *id, satz)) return;
  try {
    p.loeschen(*id);
  } catch (const std::exception&) {
    return fehlerAntwort(s, w, r, p.bezeichnung + " " + std::to_string(*id) + " löschen");
  }
  protokollieren(s, r, "delete", p.art, std::to_string(*id));
  httpd::redirect(w, r, p.tab(satz.BetriebID), 303);
}

}  // namespace kh::web

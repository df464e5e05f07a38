#include "web/zugriff.h"

#include <algorithm>
#include <any>
#include <memory>

#include "auth/service.h"
#include "auth/session.h"
#include "betriebe/belege/beleg_abfragen.h"
#include "betriebe/stamm/datensatz_betrieb.h"
#include "common/datenstand.h"
#include "common/error.h"
#include "common/log.h"
#include "common/strings.h"
#include "flash/flash.h"
#include "httpd/form.h"
#include "httpd/helpers.h"
#include "schema/datenarten.h"
#include "settings/erstpasswort.h"
#include "web/anfrage.h"
#include "web/betrieb_zugriff.h"
#include "web/server.h"

namespace kh::web {
namespace {

// The kind of the document the path names; false when the answer is given
// already (no id in the path: 404; a failed read). A document that is not
// there leaves `art` empty.
bool belegartLesen(Server& s, httpd::Request& r, httpd::Response& w, const std::string& param,
                   std::optional<std::string>& art) {
  auto id = r.pathInt(param);
  if (!id) {
    nichtGefunden(w);
    return false;
  }
  try {
    art = betriebe::BelegartDesBelegs(s.DB, *id);
  } catch (const std::exception&) {
    fehlerAntwort(s, w, r, "Belegart " + std::to_string(*id) + " prüfen");
    return false;
  }
  return true;
}

constexpr const char* kUserKey = "web.user";
constexpr const char* kSIDKey = "web.sid";

// A request that may change state (not GET, HEAD, OPTIONS).
bool aendernd(const httpd::Request& r) { return r.method != "GET" && r.method != "HEAD" && r.method != "OPTIONS"; }

}  // namespace

const std::map<std::string, std::string, std::less<>>& datensatzArten() { return betriebe::BetriebAbfragenJeArt(); }
const std::map<std::string, std::string, std::less<>>& kindArten() { return betriebe::ElternAbfragenJeArt(); }

void withUser(httpd::Request& r, auth::User u) {
  r.setValue(kUserKey, std::make_shared<const auth::User>(std::move(u)));
  r.setValue("web.rahmen", std::any());  // the allowed businesses belong to the user
}

const auth::User* userFromContext(const httpd::Request& r) {
  const std::any* v = r.value(kUserKey);
  if (!v) return nullptr;
  auto* p = std::any_cast<std::shared_ptr<const auth::User>>(v);
  return p ? p->get() : nullptr;
}

std::string sessionIDFromContext(const httpd::Request& r) {
  const std::any* v = r.value(kSIDKey);
  if (!v) return "";
  auto* p = std::any_cast<std::string>(v);
  return p ? *p : "";
}

DatensatzBetrieb betriebDesDatensatzes(Server& s, std::string_view kind, int64_t id) {
  const auto d = betriebe::BetriebDesDatensatzes(s.DB, kind, id);
  return {d.betriebID, d.found};
}

bool erstpasswortGilt(Server& s, const auth::User& u) {
  // Kept while no setting changed: most installations hold no mark, and a
  // page asks nothing for it.
  static Kept<int64_t, std::string> gemerkt;
  const std::string marke = gemerkt.get(s.datenstand(daten::kEinstellungen), s.Kennung,
                                        [&] { return settings::Get(s.DB, settings::kErstpasswort, ""); });
  return settings::ErstpasswortGilt(marke, u.ID, auth::PasswordVersion(u.PasswordHash));
}

Handler requireAuth(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    std::pair<auth::User, auth::SessionData> sitzung;
    try {
      sitzung = s.AuthService->CurrentSession(w, r);
    } catch (const auth::AuthError& e) {
      if (e == auth::ErrSessionExpired) {
        flash::Set(w, r, "warning", "Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.");
      } else if (e == auth::ErrSessionEnded || e == auth::ErrSessionInvalid) {
        flash::Set(w, r, "warning", "Ihre Sitzung wurde beendet. Bitte melden Sie sich erneut an.");
      }
      httpd::redirect(w, r, "/login", 303);
      return;
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Anmeldung prüfen");
    }
    // A generated first password opens the profile only, where the user
    // chooses an own one, and the sign-out.
    if ((r.path != "/profile" && r.path != "/logout") && erstpasswortGilt(s, sitzung.first)) {
      httpd::redirect(w, r, "/profile#passwort", 303);
      return;
    }
    withUser(r, std::move(sitzung.first));
    r.setValue(kSIDKey, sitzung.second.SID);
    // A body whose files found no room on the way in (the temporary folder
    // full) reaches no handler as a form without them: the full disk's
    // answer keeps what was typed and asks for the files again.
    if (const std::string verloren = r.unvollstaendig(); !verloren.empty()) {
      try {
        httpd::parseAnyForm(&r);
      } catch (const std::exception& e) {
        // what came of the form is in place; the answer below says why the rest did not
        log::line(log::kFehler, std::string("Anfrage ohne ihre Dateien: ") + e.what());
      }
      if (!auth::CSRFValid(r, r.formValue("csrf_token"))) return csrfUngueltig(s, w, r);
      return fehlerAntwort(s, w, r, "Anfrage annehmen", "",
                           std::make_exception_ptr(SpeicherVoll("Anfrage: " + verloren, true)));
    }
    bool erlaubt = false;
    try {
      // A business that is not there, named by a request that may change
      // state: nothing may be written for it, whoever asks (a read falls
      // back to the current business).
      if (aendernd(r) && !betriebeDerAnfrageVorhanden(s, r, false)) return nichtGefunden(w);
      erlaubt = betriebParameterErlaubt(s, r);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Betriebe und Datensätze der Anfrage prüfen");
    }
    if (!erlaubt) {
      httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
      return;
    }
    next(r, w);
  };
}

Handler requirePermission(Server& s, std::string key, Handler next) {
  return requireAuth(s, [key = std::move(key), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    if (!auth::Can(userFromContext(r), key)) {
      keineBerechtigung(w);
      return;
    }
    next(r, w);
  });
}

Handler requireAnyPermission(Server& s, std::vector<std::string> keys, Handler next) {
  return requireAuth(s, [keys = std::move(keys), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    const auth::User* u = userFromContext(r);
    for (const auto& k : keys) {
      if (auth::Can(u, k)) {
        next(r, w);
        return;
      }
    }
    keineBerechtigung(w);
  });
}

Handler requireDocTypePermission(Server& s, Handler next) {
  return requireAuth(s, [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    std::optional<std::string> art;
    if (!belegartLesen(s, r, w, "id", art)) return;
    if (!art) {
      nichtGefunden(w);
      return;
    }
    const std::string& type = *art;
    std::string key = type == "offer"           ? "betriebe.offers"
                      : type == "delivery_note" ? "betriebe.delivery_notes"
                                                : "betriebe.invoices";
    if (!auth::Can(userFromContext(r), key)) {
      keineBerechtigung(w);
      return;
    }
    next(r, w);
  });
}

Handler csrfGeschuetzt(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    if (!auth::CSRFValid(r, r.formValue("csrf_token"))) {
      csrfUngueltig(s, w, r);
      return;
    }
    next(r, w);
  };
}

Handler fremdeHerkunftAbweisen(Server& s, Handler next) {
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    const bool lesend = r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS";
    // The share target of the web app manifest: the system's share sheet
    // posts there without our origin when the service worker is not yet
    // active; the handler stores nothing and only explains.
    const bool teilen = r.path == "/betriebe/quittungen/geteilt";
    if (!lesend && !teilen && !httpd::eigeneHerkunft(r, s.BaseURL)) {
      log::line(log::kWarnung, "Anfrage einer fremden Seite abgelehnt: " + r.method + " " + r.path);
      httpd::httpError(w, "Die Anfrage kommt von einer fremden Seite und wurde nicht ausgeführt.", 403);
      return;
    }
    next(r, w);
  };
}

Handler sepaUnbeschraenkt(Server& s, Handler next) { return nurUnbeschraenkt(s, kSepaNurUnbeschraenkt, std::move(next)); }

Handler nurUnbeschraenkt(Server& s, std::string text, Handler next) {
  return [&s, text = std::move(text), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    if (allowedBetriebIDsForRequest(s, r).Restricted) {
      httpd::httpError(w, text, 403);
      return;
    }
    next(r, w);
  };
}

Handler einrichtungAendern(Server& s, const std::string& tabelle, Handler next) {
  if (schema::ArtDerTabelle(tabelle).art != schema::Datenart::Einrichtung)
    throw Error("einrichtungAendern: " + tabelle + " ist keine Einrichtungstabelle");
  return [&s, next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    const bool lesend = r.method == "GET" || r.method == "HEAD";
    if (!lesend && allowedBetriebIDsForRequest(s, r).Restricted) {
      httpd::httpError(w, schema::kEinrichtungNurUnbeschraenkt, 403);
      return;
    }
    next(r, w);
  };
}

Handler betriebsbezogen(Server& s, std::string kind, std::string param, Handler next, bool stammEntfernen,
                        bool meldetFehlendes, bool handlerLiest) {
  // The kind's table and its declaration are found at registration: an
  // unknown kind is a fault of the route table.
  const schema::Tabellenart* art = nullptr;
  try {
    art = &betriebe::TabellenartDerArt(kind);
  } catch (const Error&) {
    throw Error("betriebsbezogen: unbekannte Art " + kind, std::current_exception());
  }
  if (stammEntfernen && art->art != schema::Datenart::Stamm)
    throw Error("betriebsbezogen: " + kind + " ist keine Stammdatenart");
  return [&s, art, kind = std::move(kind), param = std::move(param), next = std::move(next), stammEntfernen,
          meldetFehlendes, handlerLiest](httpd::Request& r, httpd::Response& w) {
    auto id = r.pathInt(param);
    // A business-owned record needs an id; shared master data may be
    // addressed without one (a new record).
    if ((!id || *id <= 0) && art->art == schema::Datenart::Betrieb) {
      nichtGefunden(w);
      return;
    }
    const bool lesend = r.method == "GET" || r.method == "HEAD";
    // A business the path names must be there, for every user: a handler
    // would otherwise write rows for a business that does not exist, or fail
    // on its missing record. Of the other kinds a read of a record that is
    // not there is the handler's to answer (its list, its message); a
    // restricted user's record is read for its business, which also tells
    // whether it is there.
    const auto f = allowedBetriebIDsForRequest(s, r);
    const bool betrieb = art->tabelle == "betriebe";
    const bool mitBetrieb = betrieb || (f.Restricted && art->art == schema::Datenart::Betrieb);
    DatensatzBetrieb d;
    if (mitBetrieb) {
      try {
        d = betriebDesDatensatzes(s, kind, *id);
      } catch (const std::exception&) {
        return fehlerAntwort(s, w, r, "Betriebsprüfung " + kind + " " + std::to_string(*id));
      }
    }
    // A change of a record that is not there is answered here, whoever
    // asks: nothing is changed, so nothing may be logged as changed. A
    // handler that reads the record first answers it itself, where this
    // would be a read of its own.
    if (!lesend && !meldetFehlendes && !(handlerLiest && !mitBetrieb) && id && *id > 0) {
      bool da = d.found;
      if (!mitBetrieb) {
        try {
          da = betriebe::DatensatzVorhanden(s.DB, kind, *id);
        } catch (const std::exception&) {
          return fehlerAntwort(s, w, r, "Datensatz " + kind + " " + std::to_string(*id));
        }
      }
      if (!da) {
        // a forged post is refused as such, whether or not its record exists
        if (!auth::CSRFValid(r, r.formValue("csrf_token")) && !auth::CSRFValid(r, r.header.get("X-CSRF-Token")))
          return csrfUngueltig(s, w, r);
        nichtGefunden(w);
        return;
      }
    }
    if (mitBetrieb && !d.found && betrieb) {
      nichtGefunden(w);
      return;
    }
    // A user who may see every business passes whatever business the
    // record has.
    if (!f.Restricted) {
      next(r, w);
      return;
    }
    switch (art->art) {
      case schema::Datenart::Stamm: {
        // shared master data: changed by every business, but deleted or
        // retired only while no other business's records use it
        if (stammEntfernen && !lesend && id && *id > 0) {
          bool fremd = false;
          try {
            fremd = betriebe::FremdGenutzt(s.DB, art->tabelle, f, *id);
          } catch (const std::exception&) {
            return fehlerAntwort(s, w, r, "Nutzung " + kind + " " + std::to_string(*id));
          }
          if (fremd) {
            httpd::httpError(w, kStammFremdGenutzt, 403);
            return;
          }
        }
        next(r, w);
        return;
      }
      case schema::Datenart::Einrichtung:
      case schema::Datenart::Intern:
        if (lesend) {
          next(r, w);
          return;
        }
        httpd::httpError(w, schema::kEinrichtungNurUnbeschraenkt, 403);
        return;
      case schema::Datenart::Betrieb:
        break;
    }
    // the handler answers for a record that is not there (a read of one)
    const bool erlaubt = !d.found || (lesend ? schema::BeschraenktLesbar(*art, d.betriebID, f.IDs)
                                              : schema::BeschraenktAenderbar(*art, d.betriebID, f.IDs));
    if (erlaubt) {
      next(r, w);
      return;
    }
    httpd::httpError(w, "Keine Berechtigung für diesen Betrieb.", 403);
  };
}

Handler gehoertZu(Server& s, std::string kind, std::string childParam, std::string parentParam, Handler next) {
  if (!kindArten().count(kind)) throw Error("gehoertZu: unbekannte Art " + kind);
  return [&s, kind = std::move(kind), childParam = std::move(childParam),
          parentParam = std::move(parentParam), next = std::move(next)](httpd::Request& r, httpd::Response& w) {
    auto child = r.pathInt(childParam);
    auto parent = r.pathInt(parentParam);
    if (!child || !parent) {
      nichtGefunden(w);
      return;
    }
    std::optional<int64_t> p;
    try {
      p = betriebe::ElternDesDatensatzes(s.DB, kind, *child);
    } catch (const std::exception&) {
      return fehlerAntwort(s, w, r, "Zugehörigkeit " + kind + " " + std::to_string(*child));
    }
    if (!p || *p != *parent) {
      nichtGefunden(w);
      return;
    }
    next(r, w);
  };
}

Handler nurBelegarten(Server& s, std::string param, std::vector<std::string> arten, Handler next) {
  if (arten.empty()) throw Error("nurBelegarten: keine Belegart");
  return [&s, param = std::move(param), arten = std::move(arten), next = std::move(next)](httpd::Request& r,
                                                                                          httpd::Response& w) {
    std::optional<std::string> art;
    if (!belegartLesen(s, r, w, param, art)) return;
    // a document that is not there is the handler's to answer
    if (art && std::find(arten.begin(), arten.end(), *art) == arten.end()) {
      nichtGefunden(w);
      return;
    }
    next(r, w);
  };
}

}  // namespace kh::web

#pragma once
// Access wrappers of the routes: sign-in, permission keys, the permission
// of a sales document's type, the CSRF token of a form, the business of the
// record named in the URL, and the parent of a child record. Each takes the
// inner handler last and returns the wrapped handler; every refusal is
// answered by the wrapper itself.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::auth {
struct User;
}

namespace kh::web {

class Server;
using httpd::Handler;

// Without a valid session: 303 to "/login" (with a warning for an expired
// or ended session). Otherwise the user and the session id go into the
// request, and a business identifier of the request that the user may not
// see is refused with 403.
Handler requireAuth(Server& s, Handler next);
// Whether the user still signs in with a generated first password, which
// opens only the profile (where an own one is chosen) and the sign-out.
bool erstpasswortGilt(Server& s, const auth::User& u);
// requireAuth, then 403 "Keine Berechtigung für diese Aktion." unless the
// user holds the key.
Handler requirePermission(Server& s, std::string key, Handler next);
Handler requireAnyPermission(Server& s, std::vector<std::string> keys, Handler next);
// requireAuth, then the key that belongs to the type of the sales document
// {id}: offers, delivery notes, everything else invoices.
Handler requireDocTypePermission(Server& s, Handler next);
// The form field csrf_token must be valid; no sign-in check of its own.
Handler csrfGeschuetzt(Server& s, Handler next);
// Every request that may change state (not GET, HEAD, OPTIONS) whose Origin
// or Referer names another site is refused with 403 before any handler
// runs, whatever token it carries; same origin and no such header pass
// (and the share target of the manifest, which stores nothing).
Handler fremdeHerkunftAbweisen(Server& s, Handler next);
// SEPA payments span every business: a user restricted to single businesses
// is refused with 403 and the sentence below; placed inside the permission.
inline constexpr const char* kSepaNurUnbeschraenkt =
    "Der SEPA-Zahlungsverkehr umfasst alle Betriebe. Benutzer, die auf einzelne Betriebe beschränkt sind, haben "
    "darauf keinen Zugriff.";
Handler sepaUnbeschraenkt(Server& s, Handler next);
// The same rule for other functions that span every business, with their
// own sentence: 403 with the text for a user restricted to single
// businesses.
Handler nurUnbeschraenkt(Server& s, std::string text, Handler next);
// A route that changes installation-wide configuration of the table (for
// routes without a record id; betriebsbezogen rules those with one): a
// change by a user restricted to single businesses is refused with 403 and
// schema::kEinrichtungNurUnbeschraenkt; reading passes. A table not declared
// installation-wide throws at registration.
Handler einrichtungAendern(Server& s, const std::string& tabelle, Handler next);
// Backups and the settings transfer hold every business's records (and
// every user's sign-in data): only for users who see every business.
inline constexpr const char* kSicherungNurUnbeschraenkt =
    "Datensicherung und Einstellungsübertragung umfassen alle Betriebe. Benutzer, die auf einzelne Betriebe "
    "beschränkt sind, haben darauf keinen Zugriff.";
// The record of that kind named by the URL parameter: a business that is
// not there is answered 404 for every user, before the handler (a record of
// another kind that is not there is the handler's to answer); then, as its
// table's declaration (schema/datenarten.h) rules for a user restricted to
// some businesses: a business-owned record must lie in one of the user's
// businesses to be read, changed or deleted (one without business as the
// table keeps such rows); shared master data passes (its deletion asks its
// uses); installation-wide configuration is read by all and changed by no
// restricted user (403 with kEinrichtungNurUnbeschraenkt). An unknown kind is
// a fault of the route table and throws at registration.
// With stammEntfernen (a route that deletes or retires a master record) a
// restricted user is refused when another business's records use it (403
// kStammFremdGenutzt). A post to a record that does not exist is answered
// 404 for every user, before its handler changes or logs anything, unless
// meldetFehlendes (the handler tells it with its own message) or, for a
// user who sees every business, handlerLiest (the handler's own first read
// of the record answers 404 for it).
Handler betriebsbezogen(Server& s, std::string kind, std::string param, Handler next, bool stammEntfernen = false,
                        bool meldetFehlendes = false, bool handlerLiest = false);
inline constexpr const char* kStammFremdGenutzt =
    "Dieser Datensatz wird auch von einem anderen Betrieb genutzt. Löschen oder deaktivieren kann ihn nur ein "
    "Benutzer ohne Betriebsbeschränkung.";
// A route of one kind of sales document (its address names the kind): a
// document {param} of another kind is answered 404, before the handler
// serves it or marks it downloaded.
Handler nurBelegarten(Server& s, std::string param, std::vector<std::string> arten, Handler next);
// The child record must belong to the parent record; unknown kinds throw at
// registration.
Handler gehoertZu(Server& s, std::string kind, std::string childParam, std::string parentParam, Handler next);

// The business of one record: found false when there is no row; a NULL
// business is 0 with found true. Throws kh::Error "unbekannte Art ..." for
// an unknown kind, and the database's error.
struct DatensatzBetrieb {
  int64_t betriebID = 0;
  bool found = false;
};
DatensatzBetrieb betriebDesDatensatzes(Server& s, std::string_view kind, int64_t id);

// Record kind -> statement yielding its business; child kind -> statement
// yielding its parent id. Only kinds whose tables exist in this build are
// listed; an unlisted kind is refused.
const std::map<std::string, std::string, std::less<>>& datensatzArten();
const std::map<std::string, std::string, std::less<>>& kindArten();

// The signed-in user in the request (set by requireAuth), or nullptr.
void withUser(httpd::Request& r, auth::User u);
const auth::User* userFromContext(const httpd::Request& r);
// The id of the request's session ("" when none).
std::string sessionIDFromContext(const httpd::Request& r);

}  // namespace kh::web

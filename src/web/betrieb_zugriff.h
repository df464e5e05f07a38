#pragma once
// Which businesses the signed-in user may see, which business the request
// works on (the cookie current_betrieb_id, changed by the switch form of the
// layout), and whether a business, a business identifier of the request or
// a record belongs to the allowed ones.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "betriebe/stamm/zugriff.h"
#include "db/db.h"
#include "httpd/http.h"

namespace kh::betriebe {
struct Betrieb;
}

namespace kh::web {

class Server;

inline constexpr const char* kBetriebCookie = "current_betrieb_id";

betriebe::BetriebFreigabe allowedBetriebIDsForRequest(Server& s, const httpd::Request& r);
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
void setCurrentBetrieb(httpd::Response& w, int64_t betriebID, bool secure);
void handleBetriebSwitch(Server& s, httpd::Request& r, httpd::Response& w);
bool requireBetriebAccess(Server& s, const httpd::Request& r, int64_t betriebID);
// " AND column IN (1, 2)" with the allowed ids (no parameters); "" without
// restriction; " AND 1=0" when nothing is allowed or nobody is signed in.
// column is a fixed name of the caller, never request data.
std::pair<std::string, db::Params> betriebSQLFilter(Server& s, const httpd::Request& r, std::string_view column);
bool betriebParameterErlaubt(Server& s, httpd::Request& r);
bool formularBetriebErlaubt(Server& s, httpd::Response& w, httpd::Request& r, std::string_view field);
bool datensatzErlaubt(Server& s, httpd::Response& w, httpd::Request& r, std::string_view kind,
                      std::string_view field);
bool datensatzBetriebErlaubt(Server& s, const httpd::Request& r, std::string_view kind, std::string_view idText);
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

}  // namespace kh::web

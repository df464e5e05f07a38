#pragma once
// The own account of every signed-in user: profile form, the list of open
// sessions, the second factor (TOTP) and the shortcut to the settings of the
// current business.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleProfileForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleProfileSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleSitzungenBeenden(Server& s, httpd::Request& r, httpd::Response& w);
void handleTotpSetupForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleTotpEnable(Server& s, httpd::Request& r, httpd::Response& w);
void handleTotpDisable(Server& s, httpd::Request& r, httpd::Response& w);
void handleBetriebSettingsRedirect(Server& s, httpd::Request& r, httpd::Response& w);

// One row of the session list of the profile page.
struct sitzungAnzeige {
  int64_t ID = 0;
  std::string SID;
  int64_t UserID = 0;
  std::string Angelegt;
  std::string LetzteAktion;
  std::string IP;
  std::string Geraet;  // stored User-Agent
  bool Aktuell = false;
  std::string Bezeichnung;  // readable device name
};
BOOST_DESCRIBE_STRUCT(sitzungAnzeige, (), (ID, SID, UserID, Angelegt, LetzteAktion, IP, Geraet, Aktuell, Bezeichnung))

// The user's open sessions; empty when they cannot be read.
std::vector<sitzungAnzeige> sitzungenFuerProfil(Server& s, const httpd::Request& r, int64_t userID);
// "Chrome unter Windows", "Firefox", "unbekannt" ...
std::string geraetBezeichnung(std::string_view userAgent);
// The idle limit as German text: "einer Stunde", "8 Stunden", "90 Minuten";
// empty for 0 or less.
std::string leerlaufText(int64_t sekunden);

}  // namespace kh::web

#pragma once
// The setup wizard of a fresh installation: five steps from the company
// data to the first business, its letterhead and mail.
#include <optional>

#include "betriebe/stamm/betrieb.h"
#include "httpd/http.h"

namespace kh::web {

class Server;

// The business the wizard works on: the one step 2 created, else the one
// with the smallest id; none before the first business exists.
std::optional<betriebe::Betrieb> einrichtungBetrieb(Server& s);
// The query parameter "schritt" as 1 … 5; 1 for anything else.
int einrichtungSchrittAus(httpd::Request& r);

// The savers of steps 1 to 3; each throws its German message. Step 3
// answers, when footer columns are too long, the warning that everything
// was stored but should be shortened; empty otherwise.
void einrichtungStammdaten(Server& s, httpd::Request& r);
void einrichtungSteuerBank(Server& s, httpd::Request& r);
std::string einrichtungBriefvorlage(Server& s, httpd::Request& r);

void handleEinrichtung(Server& s, httpd::Request& r, httpd::Response& w);
void handleEinrichtungSpeichern(Server& s, httpd::Request& r, httpd::Response& w);
void handleEinrichtungProbeseite(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

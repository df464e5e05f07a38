#pragma once
// Which employees a user gets to see: every page that lists or offers
// employees (personnel, project entries, calendar) asks here, so that the
// rule of the user's businesses is the same everywhere.
#include <vector>

#include "httpd/http.h"
#include "personal/personal.h"

namespace kh::web {

class Server;

// The employees the user of the request may see (those of his businesses
// and, for a user without restriction, those without a business), in the
// order of the repository's List. These throw the repository's error.
std::vector<personal::Employee> mitarbeiterSichtbar(Server& s, const httpd::Request& r, bool nurAktive);
// The same for a choice list, from the repository's ListKurz (only the
// fields it names are filled).
std::vector<personal::Employee> mitarbeiterSichtbarKurz(Server& s, const httpd::Request& r, bool nurAktive);
// The same from the repository's ListNamen.
std::vector<personal::Employee> mitarbeiterSichtbarNamen(Server& s, const httpd::Request& r, bool nurAktive);
// The visible active employees sorted by name byte by byte, from the lean
// list.
std::vector<personal::Employee> mitarbeiterAuswahl(Server& s, const httpd::Request& r);

}  // namespace kh::web

#pragma once
// The page "Info": the program stand and the system it runs on; holders of
// "settings", "settings.view" or "users" also see the technical details
// and the live load of the process.
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleSystemInfo(Server& s, httpd::Request& r, httpd::Response& w);

// The database product and version as shown: "SQLite 3.40.1", "MariaDB
// 10.11.6", "MySQL 8.0.36". For SQLite the text is "SQLite " and the
// reported version (empty when the query failed); for the others the
// reported text of VERSION(), empty stays empty.
std::string dbVersionText(std::string_view dialect, std::string_view reported);

// The version of the build as shown; empty for "dev" or blanks.
std::string versionAnzeige(std::string_view version);

// The program stand: the day of the built commit ("2026-11-23T10:00:00Z")
// as "23.11.2026"; empty when there is none.
std::string programmstandAus(std::string_view erstellt);

}  // namespace kh::web

#pragma once
// The web app manifest, the service worker script and the static files of
// the web archive.
#include <string>

#include "httpd/http.h"
#include "tmpl/value.h"

namespace kh::db {
class DB;
}  // namespace kh::db

namespace kh::web {

class Server;

// The manifest document (indented JSON) with the organisation's name.
std::string manifestJSON(const db::DB& db);
void writeManifest(httpd::Response& w, const db::DB& db);
void handleManifest(Server& s, httpd::Request& r, httpd::Response& w);
void handleServiceWorker(Server& s, httpd::Request& r, httpd::Response& w);
// The address of a static file (path below "static/") under its content
// hash, "/static/css/app.<hash>.css", which the server answers as never
// changing; the plain address for a path the archive does not hold.
std::string staticURL(std::string_view pfad);
// The same as a template value, lent from the table of static files.
tmpl::Value staticURLWert(std::string_view pfad);
// Serves the files below the archive's folder "static" for a path with the
// prefix already stripped; 404 for a missing file or a folder.
httpd::Handler staticFileServer();

}  // namespace kh::web

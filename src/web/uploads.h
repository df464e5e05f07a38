#pragma once
// Stored files by their stored path ("/files/get") and the upload limit of
// a reverse proxy in front of the application: its cached value, the view
// of the settings page, the probe that measures it and the form that
// stores it. The delivery of stored files itself is in httpd/files.h.
#include <boost/describe/class.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "httpd/http.h"

namespace kh::web {

class Server;

// The application's limit per request and the size announced for
// incoming-invoice uploads.
inline constexpr int64_t kUploadApp = 209715200;
inline constexpr int64_t kUploadEingang = 104857600;

// The upload card of the settings page.
struct uploadPruefung {
  int64_t Grenze = 0;        // measured proxy limit in bytes, 0: none known
  std::string Geprueft;      // "YYYY-MM-DD HH:MM:SS" of the measurement, or ""
  int64_t App = kUploadApp;
  int64_t Eingang = kUploadEingang;
  bool ProxyErkannt = false;  // the request came through a proxy
  std::string ProxyKopf;      // the header that showed it
};
BOOST_DESCRIBE_STRUCT(uploadPruefung, (), (Grenze, Geprueft, App, Eingang, ProxyErkannt, ProxyKopf))

// The cached proxy limit, loaded from the settings store on first use.
int64_t proxyUploadGrenze(Server& s);
uploadPruefung uploadPruefungAnsicht(Server& s, const httpd::Request& r);

// GET /files/get?path=uploads/...: a stored file, for a signed-in user who
// holds the permission of its storage area.
void handleUploadFileGet(Server& s, httpd::Request& r, httpd::Response& w);
// POST /settings/upload-probe: counts and drops the raw body.
void handleUploadProbe(Server& s, httpd::Request& r, httpd::Response& w);
// POST /settings/upload-grenze: stores (or discards) a measured limit.
void handleUploadGrenzeSpeichern(Server& s, httpd::Request& r, httpd::Response& w);

// The permission key of the storage area a stored path lies in; none for a
// path outside every area.
std::optional<std::string> speicherbereichRecht(std::string_view storedPath);

// The content type of data by the WHATWG MIME sniffing rules (at most the
// first 512 bytes are looked at).
std::string sniffContentType(std::string_view data);

}  // namespace kh::web

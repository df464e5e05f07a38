#pragma once
// The hourly rates that apply to a document's customer on a date, for the
// editor's hour lines.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBelegStundensaetze(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

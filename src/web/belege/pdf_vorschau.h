#pragma once
// The two-page sample invoice of the business form's PDF tab, laid out
// with the unsaved values and files of the form; nothing is stored.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBetriebPdfVorschau(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

#pragma once
// Copying lines in the editor of a draft: a line duplicated below itself,
// the documents of the business that can serve as a source, their lines,
// and the chosen lines copied into the draft. JSON answers only.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handlePositionVerdoppeln(Server& s, httpd::Request& r, httpd::Response& w);
void handlePositionsquellen(Server& s, httpd::Request& r, httpd::Response& w);
void handlePositionsquelle(Server& s, httpd::Request& r, httpd::Response& w);
void handlePositionenUebernehmen(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

#pragma once
// The forms a user restricted to some businesses is shown but may never
// send: those whose address takes changes only from a user who sees every
// business (an installation-wide setting, a table shared by all businesses).
// They stay on the page, their fields shown but disabled, with the reason
// above them, instead of a form that answers 403 when sent.
#include <string>

#include "httpd/http.h"

namespace kh::web {

class Server;

// Disables, in the page's HTML, every post form whose address is such a
// route, for a restricted user; nothing for anyone else. The routes come
// from the route table (their access: nurUnbeschraenkt, einrichtung).
void nurUnbeschraenkteFormulareSperren(Server& s, const httpd::Request& r, std::string& html);

}  // namespace kh::web

#pragma once
// The cron endpoint: outside schedulers run the automatic jobs over HTTP
// with the cron token instead of a session.
#include "httpd/http.h"

namespace kh::web {

class Server;

// GET /cron/{action}?token=...: plain-text report of the job.
void handleCron(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

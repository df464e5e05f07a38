#pragma once
// The export pages of the subscriptions: the form, the .ods download and
// the preview of the row counts.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleSubscriptionExportForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionExportDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleSubscriptionExportPreview(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

#pragma once
// The document settings shared by all businesses.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleGlobalSettingsPage(Server& s, httpd::Request& r, httpd::Response& w);
void handleGlobalSettingsSave(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

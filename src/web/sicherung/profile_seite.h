#pragma once
// The page of the five backup profiles: save, run now and clear.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleBackupSettingsPage(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupProfileSave(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupProfileTest(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupProfileRun(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupProfileDelete(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

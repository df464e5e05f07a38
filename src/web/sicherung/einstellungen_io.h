#pragma once
// The settings transfer pages of the backup area: the page with the
// preview of what an export carries, the download of the file, and the
// upload that imports one.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleSettingsIO(Server& s, httpd::Request& r, httpd::Response& w);
void handleSettingsExport(Server& s, httpd::Request& r, httpd::Response& w);
// The upload: checked, then shown with what it replaces, to be confirmed.
void handleSettingsImport(Server& s, httpd::Request& r, httpd::Response& w);
// The confirmation: the uploaded file imported.
void handleSettingsImportConfirm(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

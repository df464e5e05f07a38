#pragma once
// The page "Backups": local archives made on request, the backup history
// with downloads, the retention rule of the local backup folder and the
// direct download of the whole database.
#include "httpd/http.h"

namespace kh::web {

class Server;

// The form of a POST of the backup area parsed (400 "ungültige Anfrage")
// and its CSRF token checked; true when the handler may go on.
bool backupFormular(Server& s, httpd::Request& r, httpd::Response& w);

void handleBackupPage(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupCreateArchive(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupHistoryDownload(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupHistoryDelete(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupHistoryDeleteBatch(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupLocalRetention(Server& s, httpd::Request& r, httpd::Response& w);
void handleBackupDownload(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

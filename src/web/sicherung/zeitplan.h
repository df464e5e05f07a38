#pragma once
// The scheduler page: the built-in scheduler switched on and its daily times
// set, the last runs, and the cron address for outside schedulers.
#include <string>
#include <vector>

#include "httpd/http.h"

namespace kh::web {

class Server;

void handleZeitplanSeite(Server& s, httpd::Request& r, httpd::Response& w);
void handleSchedulerSave(Server& s, httpd::Request& r, httpd::Response& w);

// The stored global cron token, made (48 hex digits) when none is stored;
// empty when storing fails.
std::string ensureBackupCronToken(Server& s);
// Every value of the field that is a weekday number 1-7, in the order sent.
std::vector<int> tageAusFormular(httpd::Request& r, const std::string& feld);

}  // namespace kh::web

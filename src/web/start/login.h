/*
 * The Submit handlers and handleLogout answer POST requests, the others show the matching pages on
 * GET; each works on the shared Server and writes its result into the Response.
 */
#pragma once
// Sign-in with password and second factor, and sign-out.
#include "httpd/http.h"

namespace kh::web {

class Server;

void handleLoginForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleLoginSubmit(Server& s, httpd::Request& r, httpd::Response& w);
void handleLoginTwoFactorForm(Server& s, httpd::Request& r, httpd::Response& w);
void handleLoginTwoFactorSubmit(Server& s, httpd::Request& r, httpd::Response& w);
void handleLogoutBestaetigen(Server& s, httpd::Request& r, httpd::Response& w);
void handleLogout(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web

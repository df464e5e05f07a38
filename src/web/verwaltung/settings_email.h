#pragma once
// Outgoing mail account and test mail on the settings page, and the form
// check shared by the mail and certificate forms.
#include <cstdint>
#include <string>

#include "httpd/http.h"
#include "web/render.h"

namespace kh::web {

class Server;


// Adds the data of one e-mail sub-tab ("postausgang", "texte", "smime") to
// the page data of the settings page.
void emailEinstellungenDaten(Server& s, httpd::Request& r, PageData& data, const std::string& emailTab);

// POST /settings/email/smtp: stores the outgoing mail account, optionally
// followed by a connection test.
void handleSettingsSmtpSave(Server& s, httpd::Request& r, httpd::Response& w);
// POST /settings/email/testmail: sends the test message.
void handleSettingsTestmail(Server& s, httpd::Request& r, httpd::Response& w);

}  // namespace kh::web
